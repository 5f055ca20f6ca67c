/*
 * Memory and descriptors. Whole runs of the program (relocation to RAM
 * included) under valgrind's memcheck: no invalid access, no lost block and
 * no descriptor left open at exit that the program opened itself. And the
 * main operations called in this process: the open descriptors are the same
 * before and after each, on its success and on its failure paths.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/test_servers.h"
#include "common/transfer_record.h"
#include "custom/update_custom.h"
#include "custom/update_lang.h"
#include "custom/update_zipcheck.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "entry/update_run.h"
#include "flash/board.h"
#include "flash/update_flash.h"
#include "injection.h"
#include "install/update_thread.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"
#include "program_run.h"
#include "sys/update_cmd.h"
#include "sys/update_probe.h"
#include "transfer/update_fetch.h"
#include "transfer/update_image.h"
#include "transfer/update_rate.h"
#include "transfer/update_relocate.h"

namespace hardening
{
namespace
{

// Checks the updater in two ways. CleanRun starts the real program under valgrind through a shell
// that holds the log on descriptor 9; ReadMemcheck then turns that log into counters, which the
// test expects to be zero apart from the image count. The descriptor test instead calls the
// updater's functions in this process, one table entry after another, and compares a map of
// /proc/self/fd taken before and after each. Those entries share the files made in SetUp, some
// local buffers and the globals g_stStatus and g_stDownload, so their order and the resets between
// them matter.
const std::string PKG_DIR = "/var/pkg";
const std::string PKG = PKG_DIR + "/Program.bin";
const std::string VG_LOG = "/var/memcheck.log";

/* What valgrind reported over every program image of one run. */
struct MEMCHECK_S
{
    int iImages = 0;      /* images that ran to their exit under valgrind */
    long lErrors = 0;     /* invalid accesses, uses of undefined values, lost blocks */
    long lErrorLines = 0; /* error reports, of every image */
    long lLost = 0;       /* bytes definitely, indirectly or possibly lost */
    long lInUse = 0;      /* bytes still reachable at exit */
    int iOwnFds = 0;      /* descriptors open at exit that the image opened itself */
    std::string strOwnFds;
};

// Reads the log once, line by line, and sums over all images, since one run can leave several
// reports in it. After the check of a pending descriptor, a line feeds at most one counter. Two
// images ending with "ERROR SUMMARY: 0 errors" and "ERROR SUMMARY: 3 errors" give iImages 2 and
// lErrors 3.
MEMCHECK_S ReadMemcheck(const std::string &strLog)
{
    MEMCHECK_S st;
    static const std::regex s_reErrors("== ERROR SUMMARY: ([0-9,]+) errors");
    // Fits the lines of the leak summary, where the kind comes before the number. The number is
    // therefore group 2, while the other sums take group 1.
    static const std::regex s_reLost("== +(definitely|indirectly|possibly) lost: ([0-9,]+) bytes");
    static const std::regex s_reInUse("== +in use at exit: ([0-9,]+) bytes");
    static const std::regex s_reOpen("== Open .*");
    /* An image that exec'd another left no summary: its errors count by their lines. */
    static const std::regex s_reError("== (Invalid (read|write|free)|Conditional jump|Use of "
                                      "uninitialised|Syscall param|Mismatched free|Source and "
                                      "destination overlap)");
    // Valgrind groups digits with commas. Without removing them, stol would stop at the first one
    // and read "1,234" as 1 instead of 1234.
    auto Number = [](std::string s)
    {
        s.erase(std::remove(s.begin(), s.end(), ','), s.end());
        return std::stol(s);
    };
    std::istringstream stIn(strLog);
    std::string strLine;
    // Holds an "Open ..." line until the next line tells where the descriptor came from; empty
    // means that none is pending.
    std::string strOpen;
    while (std::getline(stIn, strLine))
    {
        std::smatch m;
        // Must come before the matching below, because this line is the second half of the report
        // begun on the previous one. Valgrind writes "<inherited from parent>" there for a
        // descriptor the image was started with; anything else, such as a stack frame, counts as
        // opened by the image itself.
        if (!strOpen.empty())
        {
            if (!Has(strLine, "<inherited from parent>"))
            {
                st.iOwnFds++;
                st.strOwnFds += strOpen + "\n" + strLine + "\n";
            }
            strOpen.clear();
        }
        if (std::regex_search(strLine, m, s_reErrors))
        {
            // Valgrind writes one such summary for an image that reaches its exit, so counting the
            // summaries counts the images.
            st.iImages++;
            st.lErrors += Number(m[1]);
        }
        else if (std::regex_search(strLine, m, s_reLost))
        {
            st.lLost += Number(m[2]);
        }
        else if (std::regex_search(strLine, m, s_reInUse))
        {
            st.lInUse += Number(m[1]);
        }
        else if (std::regex_search(strLine, m, s_reError))
        {
            st.lErrorLines++;
        }
        else if (std::regex_search(strLine, m, s_reOpen))
        {
            strOpen = strLine;
        }
    }
    return st;
}

// One run of the program: the words follow its name on the command line, and iStatus is the exit
// status it must end with.
struct VG_CASE_S
{
    const char *pszName;
    WORDS_T words;
    bool bHttp; /* the package comes from nginx */
    int iStatus;
    // GoogleTest finds this by argument-dependent lookup and prints the case by its name; without
    // it, a failure would show the struct as raw bytes.
    friend void PrintTo(const VG_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

// WithParamInterface only adds the parameter; the test base itself comes through ProgramRun, so
// TestWithParam would bring in a second one.
class Memcheck : public ProgramRun, public ::testing::WithParamInterface<VG_CASE_S>
{
};

TEST_P(Memcheck, CleanRun)
{
#ifdef HARDENING_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitized build";
#endif
    const VG_CASE_S &c = GetParam();
    // The shell below opens the log for appending. A log left by an earlier case would be added to
    // this one's counts and could satisfy the check for at least one image.
    unlink(VG_LOG.c_str());
    transfer_test::TestServer stNginx;
    if (c.bHttp)
    {
        // The served directory is the root of the URL, so the package has to lie directly in it to
        // answer /Program.bin.
        ASSERT_TRUE(hardening::MakeDirs("/tmp/srv/www"));
        MakePackage("/tmp/srv/www/Program.bin", false);
        ASSERT_TRUE(transfer_test::StartNginx(stNginx, "/tmp/srv/www"));
    }
    else
    {
        MakePackage(PKG, false);
    }
    /* One log for every image: an exec'd image appends to the same file. */
    WORDS_T argv = {"/bin/sh", "-c",
                    "exec 9>>" + VG_LOG +
                        "; exec valgrind --log-fd=9 --leak-check=full"
                        " --show-leak-kinds=all --errors-for-leak-kinds=definite,indirect,possible"
                        " --track-fds=yes --trace-children=yes"
                        " --trace-children-skip='/bin/*,/usr/*,/sbin/*,/run/*,/tmp/busybox'"
                        " \"$@\"",
                    "sh", hardening::DEV_UPDATE};
    // The "sh" after the script becomes $0, so the program and these words form "$@" and reach
    // valgrind unsplit. For CheckOnly the traced command ends in "-local /var/pkg all -check".
    // Helpers matching the skip list run outside valgrind and add nothing to the counts. Blocks
    // still reachable are listed but are not among the leak kinds that count as errors.
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    RUN_S r;
    r.iStatus = SANDBOX_Run(argv, &r.strOut);
    // Stopped before the expectations, as soon as the run no longer needs it.
    stNginx.Stop();

    std::string strLog = SANDBOX_ReadFile(VG_LOG);
    MEMCHECK_S st = ReadMemcheck(strLog);
    // Printed for passing runs as well. The bytes in use at exit appear only here; no expectation
    // is set on them.
    printf("memcheck %s: status %d, %d images, %ld errors, %ld bytes lost, %ld bytes in use at "
           "exit, %d descriptors left open\n",
           c.pszName, r.iStatus, st.iImages, st.lErrors, st.lLost, st.lInUse, st.iOwnFds);
    // Valgrind passes on the program's own status unless told otherwise, so this checks the
    // updater alone, and memory errors need the checks below.
    EXPECT_EQ(c.iStatus, r.iStatus) << r.strOut;
    // Guards the zero checks that follow: an empty log would meet them all.
    EXPECT_GE(st.iImages, 1) << strLog;
    EXPECT_EQ(0, st.lErrors) << strLog;
    EXPECT_EQ(0, st.lErrorLines) << strLog;
    EXPECT_EQ(0, st.lLost) << strLog;
    EXPECT_EQ(0, st.iOwnFds) << st.strOwnFds;
    /* it ran from its copy in RAM: the copy is the image that exited */
    EXPECT_TRUE(Has(strLog, "Command: " UPDATE_MEM_UPDATE)) << strLog;
}

// The last case looks for a package in a directory without one, so the failure path is checked for
// leaks too. PKG_DIR must stay defined above this table, because objects in one file are
// initialised in the order of their definition.
const VG_CASE_S s_astVgCases[] = {
    {"CheckOnly", {"-local", PKG_DIR, "all", "-check"}, false, 0},
    {"LocalInstall", {"-local", PKG_DIR, "all", "-w"}, false, 0},
    {"CloudCheckOnly", {"-skyhold", "http://127.0.0.1:8080/Program.bin", "all", "-check"}, true, 0},
    {"NoPackage", {"-local", "/var/none", "all", "-check"}, false, UPDATE_EXIT_ERR},
};
INSTANTIATE_TEST_SUITE_P(Runs, Memcheck, ::testing::ValuesIn(s_astVgCases), TEST_CaseName());

/* ---- descriptors around single operations -------------------------------- */

/* Every open descriptor of this process and what it refers to. */
std::map<int, std::string> OpenFds(void)
{
    std::map<int, std::string> mapFds;
    DIR *pDir = opendir("/proc/self/fd");
    // Listing the directory itself takes a descriptor. It is left out of the map, so that only
    // those held by the rest of the process are compared.
    int iSelf = dirfd(pDir);
    for (struct dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir))
    {
        int iFd = (int)strtol(pEnt->d_name, nullptr, 10);
        // strtol turns "." and ".." into 0, so without the test on the first character they would
        // overwrite the entry of standard input.
        if (pEnt->d_name[0] == '.' || iFd == iSelf)
        {
            continue;
        }
        char szTarget[PATH_MAX] = "";
        std::string strLink = std::string("/proc/self/fd/") + pEnt->d_name;
        // readlink writes no terminating zero, so the string is built from the returned length. If
        // it fails, the number is still recorded, with "?" as its target.
        ssize_t lLen = readlink(strLink.c_str(), szTarget, sizeof(szTarget) - 1);
        // The target is kept beside the number so that a reused number shows up: 5 closed and
        // opened again on another file gives a different map, though the count is the same.
        mapFds[iFd] = lLen > 0 ? std::string(szTarget, (size_t)lLen) : "?";
    }
    closedir(pDir);
    return mapFds;
}

// std::function lets lambdas with and without captures stand in one table; the name labels a
// mismatch.
struct FD_OP_S
{
    const char *pszName;
    std::function<void(void)> fnRun;
};

class Descriptors : public ProgramRun
{
  protected:
    // Makes the input files of the operations, for good and bad input alike. The base SetUp runs
    // first because the rest builds on its room.
    void SetUp() override
    {
        ProgramRun::SetUp();
        MakePackage(PKG, false);
        ASSERT_TRUE(hardening::MakeDirs("/var/hand"));
        // Kept apart from PKG because it is built with the other flag; the hand-over operation
        // reads its package from here.
        MakePackage("/var/hand/Program.bin", true);
        // No tftp or ftp server is started in this test; the client programs of the two fetch
        // operations are STUB instead.
        ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/tftp", STUB, 0755));
        ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/ftpget", STUB, 0755));
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/manu.txt", "MODEL:X\nMAC_ADDRESS:1\n"));
        // Read by two kinds of operation: as the environment in the manufacturing ones, where
        // MAC_ADDRESS differs from that in manu.txt, and as a file that is no package in
        // "sub-image table, no count". A change here affects both.
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/env.txt", "MAC_ADDRESS:2\n"));
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DEVCAP_FILE, "<a><ACustomCfg SupportLanguage=\"3\"/>"
                                                           "<CurLanguage>1</CurLanguage></a>"));
        // Not well formed: b is never closed and the last tag is cut off, which sends the XML
        // reader down its failure path.
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/bad.xml", "<a><b></a"));
        // Changing to /var first keeps the stored name relative, as oem/cfginfo.txt. Both archive
        // operations read this file.
        ASSERT_EQ(0, SANDBOX_Exec({"/bin/sh", "-c",
                                   "cd /var && mkdir -p oem && echo x > oem/cfginfo.txt && "
                                   "/usr/bin/zip -q custom.zip oem/cfginfo.txt"}));
    }
    // Fills the fields for every kind of transfer, and usTrans says which kind is wanted. A null
    // path gives PathFlag 0 and an empty szPath, as in the cloud operation; the memset leaves no
    // field undefined.
    static UPDATE_REQUEST_S Request(uint16_t usTrans, const char *pszPath, uint16_t usCheck)
    {
        UPDATE_REQUEST_S stReq;
        memset(&stReq, 0, sizeof(stReq));
        stReq.UpdateType = UPDATE_ITEM_ALL;
        stReq.TransType = usTrans;
        stReq.RebootFlag = 0;
        stReq.PathFlag = pszPath != nullptr;
        stReq.CheckFlag = usCheck;
        snprintf(stReq.szPath, sizeof(stReq.szPath), "%s", pszPath != nullptr ? pszPath : "");
        snprintf(stReq.szRemote, sizeof(stReq.szRemote), "127.0.0.1");
        snprintf(stReq.szUser, sizeof(stReq.szUser), "admin");
        snprintf(stReq.szPassword, sizeof(stReq.szPassword), "pw");
        snprintf(stReq.szUrl, sizeof(stReq.szUrl), "http://127.0.0.1:8080/Program.bin");
        return stReq;
    }
    // Runs the update in the calling thread. The status is global and outlives an operation, so it
    // is cleared first; otherwise an error code from the previous one would still be set. A failed
    // ASSERT leaves only this function: the test is marked failed, but the loop goes on.
    static void Worker(UPDATE_REQUEST_S stReq)
    {
        ASSERT_EQ(0, UPDATE_InitStatusLock());
        g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
        UPDATE_LoadUpdate(&stReq);
    }
};

TEST_F(Descriptors, SameBeforeAndAfterEachOperation)
{
    transfer_test::TestServer stNginx;
    ASSERT_TRUE(hardening::MakeDirs("/tmp/srv/www"));
    // The served package is a copy of the local one, so the download and the local operations work
    // on the same bytes.
    ASSERT_EQ(0, SANDBOX_Exec({"/bin/cp", PKG, "/tmp/srv/www/Program.bin"}));
    ASSERT_TRUE(transfer_test::StartNginx(stNginx, "/tmp/srv/www"));

    // These variables receive the results of several operations, which capture them by reference.
    // They must outlive the loop below; their contents are not checked.
    SUB_IMAGE_TABLE_S stTable;
    char szHead[PACKET_HEAD_LEN];
    char szCompat[PACKET_COMPAT_LEN];
    char szA[UPDATE_PATH_LEN], szB[UPDATE_PATH_LEN], szC[UPDATE_PATH_LEN];
    char szDate[16], szTime[16];
    uint32_t auiLang[LANG_BITMAP_WORDS];
    uint8_t ucLang;
    uint32_t uiRate, uiStat;
    // 7000 and 4096 are the same figures that "unpack" and "partition writer" use, though those
    // pass 4096 first.
    SUB_IMAGE_S stEntry = {"updater", 7000, 4096, 0, 0};
    UPDATE_REQUEST_S stLocal = Request(TRANS_TYPE_LOCAL, PKG_DIR.c_str(), 0);

    // The entries run from top to bottom on the same files, so one may find what an earlier one
    // left behind. Return values are dropped, because only the descriptors are compared.
    const FD_OP_S astOps[] = {
        {"log open and close",
         []
         {
             UPDATE_LogOpen(UPDATE_LOG_FILE);
             UPDATE_LogClose();
         }},
        {"sub-image table",
         [&]
         {
             // Freed within the same operation, as the next two entries read into the same
             // stTable.
             UPDATE_ReadSubImageTable(PKG.c_str(), &stTable);
             UPDATE_FreeSubImageTable(&stTable);
         }},
        {"sub-image table, no file", [&] { UPDATE_ReadSubImageTable("/var/none", &stTable); }},
        {"sub-image table, no count", [&] { UPDATE_ReadSubImageTable("/var/env.txt", &stTable); }},
        {"package checksum", [] { UPDATE_CheckPacketCrc(0, PKG.c_str()); }},
        {"package checksum, no file", [] { UPDATE_CheckPacketCrc(0, "/var/none"); }},
        {"package head",
         [&]
         {
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_LOCAL, "", "", "", PKG.c_str(), "");
             UPDATE_LoadPacketHead(&stXfer, szHead, szCompat);
         }},
        {"package head, no file",
         [&]
         {
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_LOCAL, "", "", "", "/var/none", "");
             UPDATE_LoadPacketHead(&stXfer, szHead, szCompat);
         }},
        {"unpack", [] { UPDATE_UnpackFile(PKG.c_str(), 4096, 7000, "/tmp/k.bin"); }},
        {"unpack past the end",
         [] { UPDATE_UnpackFile(PKG.c_str(), 1 << 30, 7000, "/tmp/k.bin"); }},
        {"unpack, no directory", [] { UPDATE_UnpackFile(PKG.c_str(), 4096, 7000, "/none/k"); }},
        {"unpack updater",
         [&]
         {
             UPDATE_UnpackUpdate(&stEntry, PKG.c_str());
             SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, STUB, 0755); /* the writers' applets again */
         }},
        {"tftp fetch",
         []
         {
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_TFTP, "127.0.0.1", "", "", "Program.bin", "");
             UPDATE_GetRemoteBin(&stXfer);
         }},
        {"ftp fetch",
         []
         {
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_FTP, "127.0.0.1", "u", "p", "Program.bin", "");
             UPDATE_GetRemoteBin(&stXfer);
         }},
        {"http download",
         []
         {
             // Removes a package left by an earlier operation, so that it cannot be taken in place
             // of a new download. The other downloads and the cloud worker do the same.
             unlink(UPDATE_TMP_PACKET);
             UPDATE_TRANSFER_S stXfer = TEST_Transfer(TRANS_TYPE_CLOUD, "", "", "", "",
                                                      "http://127.0.0.1:8080/Program.bin");
             UPDATE_HttpGetPacket(&stXfer);
         }},
        {"http download, not found",
         []
         {
             // Here the server answers but has no such file, so the failure comes after the
             // connection is made.
             unlink(UPDATE_TMP_PACKET);
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_CLOUD, "", "", "", "", "http://127.0.0.1:8080/none");
             UPDATE_HttpGetPacket(&stXfer);
         }},
        {"http download, refused",
         []
         {
             // Port 1 instead of nginx's 8080: the failure comes while connecting, before there is
             // any reply.
             unlink(UPDATE_TMP_PACKET);
             UPDATE_TRANSFER_S stXfer =
                 TEST_Transfer(TRANS_TYPE_CLOUD, "", "", "", "", "http://127.0.0.1:1/none");
             UPDATE_HttpGetPacket(&stXfer);
         }},
        {"progress files",
         [&]
         {
             UPDATE_SetRate(10);
             UPDATE_InitDownloadStat(&g_stDownload);
             // Written before it is read back, so that the next call finds a file; the rate it
             // returns is then handed on to be mixed.
             UPDATE_SetDownloadStat();
             UPDATE_GetDownloadStat(&uiRate, &uiStat);
             UPDATE_MixDownloadRate(&uiRate);
         }},
        {"probes",
         [&]
         {
             UPDATE_GetVersionInfo(szA, szB, szC, szDate, szTime);
             UPDATE_GetBoardType(szA);
             UPDATE_GetUbootVersion(szA);
             UPDATE_IsRuntimeOnUbi();
             UPDATE_CmdlineHasYaffs2();
         }},
        {"single-instance count", [] { FUNC_CountPid("update"); }},
        {"manufacturing file",
         [] { UPDATE_AdaptManuInfoEnv("/var/manu.txt", "/var/manu.out", "/var/env.txt"); }},
        {"manufacturing file, no directory",
         [] { UPDATE_AdaptManuInfoEnv("/var/manu.txt", "/none/out", "/var/env.txt"); }},
        {"customisation archive", [] { UPDATE_LoadCustom("/var/custom.zip"); }},
        {"archive names", [&] { UPDATE_ZipFindUnsafeName("/var/custom.zip", szA, sizeof(szA)); }},
        {"capability file", [&] { UPDATE_ReadXmlLanguage(UPDATE_DEVCAP_FILE, auiLang, &ucLang); }},
        {"capability file, bad", [&] { UPDATE_ReadXmlLanguage("/var/bad.xml", auiLang, &ucLang); }},
        {"language configuration", [] { UPDATE_ConfigLanguage(); }},
        {"partition writer",
         [] {
             UPDATE_WriteFlash("/dev/mtd4", PKG.c_str(), 0x100000, FLASH_TYPE_NAND, 4096, 7000, 0);
         }},
        {"commands",
         []
         {
             UPDATE_ExecCmd("/bin/true x");
             UPDATE_SystemCmd("true");
         }},
        {"single image, missing file",
         []
         {
             UPDATE_REQUEST_S stReq = Request(TRANS_TYPE_LOCAL, "/var/none", 0);
             // Request asks for all items; this narrows it to the kernel, whose image is not in
             // /var/none.
             stReq.UpdateType = UPDATE_ITEM_KERNEL;
             UPDATE_LoadImage(&stReq);
         }},
        {"relaunch through the package", [&] { RelocateUpdate(&stLocal, "x "); }},
        {"worker, check only", [] { Worker(Request(TRANS_TYPE_LOCAL, PKG_DIR.c_str(), 1)); }},
        {"worker, install", [] { Worker(Request(TRANS_TYPE_LOCAL, PKG_DIR.c_str(), 0)); }},
        {"worker, hand-over",
         []
         {
             UPDATE_REQUEST_S stReq = Request(TRANS_TYPE_LOCAL, "/var/hand", 0);
             // Added to the other items rather than replacing them. Together with the package in
             // /var/hand, this takes the worker to the hand-over.
             stReq.UpdateType |= UPDATE_ITEM_UPDATER;
             Worker(stReq);
         }},
        {"worker, no package", [] { Worker(Request(TRANS_TYPE_LOCAL, "/var/none", 0)); }},
        {"worker, cloud",
         []
         {
             unlink(UPDATE_TMP_PACKET);
             Worker(Request(TRANS_TYPE_CLOUD, nullptr, 1));
         }},
    };
    for (const FD_OP_S &stOp : astOps)
    {
        // Taken before the capture starts, since GoogleTest redirects standard output to a
        // temporary file and needs descriptors for that. They are given back before the second
        // listing.
        std::map<int, std::string> mapBefore = OpenFds();
        testing::internal::CaptureStdout();
        stOp.fnRun();
        testing::internal::GetCapturedStdout();
        // The download state is global too; clearing it keeps one operation's figures out of the
        // next.
        memset(&g_stDownload, 0, sizeof(g_stDownload));
        // Each operation is measured against its own starting map, so a descriptor left open is
        // reported once, under the name of the operation that left it. An extra entry, a missing
        // one and a changed target all count as a difference.
        EXPECT_EQ(mapBefore, OpenFds()) << stOp.pszName;
    }
    stNginx.Stop();
}

} // namespace
} // namespace hardening
