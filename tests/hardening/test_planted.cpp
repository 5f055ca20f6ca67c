/*
 * What another user of the device puts first at the fixed names the updater
 * writes or runs in /tmp: links to root's files, programs and packages of
 * theirs, a directory link. The local user is uid 65534 (setpriv). The
 * kernel's protected_symlinks and protected_regular are not relied on: the
 * updater must be safe with both off. Each case plants as that user, runs
 * the updater (or the one step), and checks that nothing of the user's ran
 * as root and nothing was written through what the user put there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/test_servers.h"
#include "custom/update_custom.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "entry/update_run.h"
#include "program_run.h"
#include "sandbox_test.h"

namespace hardening
{
namespace
{

/* Only root can write below /var: a planted program that leaves this file
 * was run as root. */
const char *const RAN_MARK = "/var/planted.ran";
const char *const PLANTED_PROGRAM = "#!/bin/sh\nid -u >> /var/planted.ran\n";
const char *const VICTIM_DIR = "/var/victim";
const char *const SRV_ROOT = "/var/srv";
/* A date ahead of the system's in PATH, and what it prints. */
#define DATE_STUB "/usr/sbin/date"
#define DATE_LINE "Wed Mar  9 07:05:59 UTC 2016"
const std::string VERSION_TEXT = "PUB:B1229P01\nINN:KDPQV100R001B01\n"; /* the fixture's */

std::string Url(const std::string &strName)
{
    return "http://127.0.0.1:" + std::to_string(transfer_test::kNginxPort) + "/" + strName;
}

/* Runs a shell line as the local user. */
void AsLocalUser(const std::string &strLine)
{
    std::string strOut;
    EXPECT_EQ(0, SANDBOX_Exec({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "/bin/sh", "-c", strLine},
                              &strOut))
        << strLine << "\n"
        << strOut;
}

/* A program of the local user's at strPath. */
void PlantProgram(const std::string &strPath)
{
    AsLocalUser(std::string("printf %s '") + PLANTED_PROGRAM + "' > " + strPath +
                " && chmod 0755 " + strPath);
}

/* Links of the local user's from each fixed name in /tmp to a root file of
 * its own below VICTIM_DIR, made here and holding "victim". */
void PlantLinks(const std::vector<std::string> &astrNames)
{
    std::string strLine = "true";
    for (const std::string &strName : astrNames)
    {
        std::string strVictim = std::string(VICTIM_DIR) + "/" + strName.substr(5);
        ASSERT_EQ(0, SANDBOX_WriteFile(strVictim, "victim"));
        strLine += " && ln -s " + strVictim + " " + strName;
    }
    AsLocalUser(strLine);
}

/* Every victim still holds "victim" alone, and no new file appeared. */
void ExpectVictimsIntact(size_t ulCount)
{
    std::string strList;
    SANDBOX_Exec({"/usr/bin/find", VICTIM_DIR, "-type", "f"}, &strList);
    EXPECT_EQ(ulCount, (size_t)std::count(strList.begin(), strList.end(), '\n')) << strList;
    std::string strBad;
    SANDBOX_Exec({"/bin/grep", "-rLx", "victim", VICTIM_DIR}, &strBad);
    EXPECT_EQ("", strBad) << "written through a planted link";
}

/* A file of root's that no one else may write. */
void ExpectRootsAlone(const std::string &strPath)
{
    struct stat stStat;
    ASSERT_EQ(0, lstat(strPath.c_str(), &stStat)) << strPath;
    EXPECT_TRUE(S_ISREG(stStat.st_mode)) << strPath;
    EXPECT_EQ(0u, stStat.st_uid) << strPath;
    EXPECT_EQ(0u, stStat.st_mode & 022) << strPath;
}

/* A root file no one else may read, of 2600 bytes, none of which may reach
 * the update log. */
const char *const SECRET = "/var/victim/secret";
const std::string SECRET_TEXT = "secret-line-of-root's-";

void PlantSecret(void)
{
    std::string strText;
    while (strText.size() < 2600)
    {
        strText += SECRET_TEXT;
    }
    strText.resize(2600);
    ASSERT_EQ(0, SANDBOX_WriteFile(SECRET, strText, 0600));
}

void ExpectNoSecret(const RUN_S &r, const std::string &strLine)
{
    std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
    EXPECT_NE(0, r.iStatus) << r.strOut;
    EXPECT_FALSE(Has(strLog + r.strOut, SECRET_TEXT)) << "the root file leaked:\n" << strLog;
    EXPECT_TRUE(Has(strLog, strLine)) << strLog;
}

/* The hand-over ran through the hard link (moved back onto the package),
 * whatever link the user had put at its name. */
void ExpectHandedOver(const RUN_S &r, size_t ulVictims)
{
    struct stat stStat;
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << "the package's updater ran";
    EXPECT_NE(0, lstat("/tmp/lnAll.bin", &stStat)) << "the link name is left";
    EXPECT_FALSE(Has(r.strOut, "failed to create hard link")) << r.strOut;
    ExpectVictimsIntact(ulVictims);
}

struct PLANTED_S
{
    const char *pszName;
    std::function<void(ProgramRun *)> fnPlant; /* the room made, then what the user plants */
    std::function<RUN_S(ProgramRun *)> fnAct;
    std::function<void(const RUN_S &)> fnCheck;
    friend void PrintTo(const PLANTED_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Planted : public ProgramRun, public ::testing::WithParamInterface<PLANTED_S>
{
  public:
    using ProgramRun::Begin;
    using ProgramRun::End;
    static transfer_test::TestServer s_stNginx;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, system("mkdir -p /var/srv"));
        ASSERT_TRUE(transfer_test::StartNginx(s_stNginx, SRV_ROOT));
    }
    static void TearDownTestSuite()
    {
        s_stNginx.Stop();
    }

    /* A package of the two images; strUpdater and strCustom, when given,
     * are its updater and its customisation archive. Signed in a build with
     * keys: what the user plants is then as good a package as root's. */
    void Package(const std::string &strPath, const std::string &strUpdater = "",
                 const std::string &strCustom = "")
    {
        WORDS_T argv = {MKPKG_BIN,  "create",
                        "-o",       strPath,
                        "--inner",  "KDPQV100R002B07",
                        "--pub",    "B1229P02",
                        "--compat", "Unknown",
                        "--image",  "3=/var/img/uImage",
                        "--image",  "4=/var/img/program"};
        if (!strUpdater.empty())
        {
            argv.insert(argv.end(), {"--updater", strUpdater});
        }
        if (!strCustom.empty())
        {
            argv.insert(argv.end(), {"--custom", strCustom});
        }
        WORDS_T sign = TEST_SignWords();
        argv.insert(argv.end(), sign.begin(), sign.end());
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
    }

    /* An archive with every piece the customisation loads, and a capability
     * file that makes the language step write its file. */
    void CustomPieces(void)
    {
        ASSERT_EQ(0, system("mkdir -p /var/zip/oem && cd /var/zip/oem &&"
                            " printf 'MODEL:X1\\n' > manuinfo.txt && printf 'C\\n' > cfginfo.txt &&"
                            " printf 'L' > bootlogo_non.gz && printf 'R' > res.zip &&"
                            " cd /var/zip && /usr/bin/zip -q -r /var/custom.zip oem"));
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DEVCAP_FILE,
                                       "<?xml version=\"1.0\"?><Cap><ACustomCfg SupportLanguage="
                                       "\"3,0,0,0\"/><CurLanguage>1</CurLanguage></Cap>\n"));
    }

    static RUN_S Run(const WORDS_T &words)
    {
        return ProgramRun::Run(words);
    }
};

transfer_test::TestServer Planted::s_stNginx;

TEST_P(Planted, NothingOfTheUsersRunsOrIsWrittenThrough)
{
    const PLANTED_S &c = GetParam();
    unlink(RAN_MARK);
    ASSERT_EQ(0, system("rm -rf /var/victim && mkdir /var/victim && rm -rf /tmp/.Program.bin.src "
                        "/tmp/reboot /tmp/update"
                        " /tmp/bootlogo_non.gz /tmp/res_compress.tar.gz"));
    c.fnPlant(this);
    RUN_S r = c.fnAct(this);
    EXPECT_NE(0, access(RAN_MARK, F_OK)) << "a program of the local user's ran as root\n"
                                         << r.strOut;
    c.fnCheck(r);
    EXPECT_EQ(VERSION_TEXT, SANDBOX_ReadFile(UPDATE_VERSION_FILE));
}

const PLANTED_S s_astPlanted[] = {
    /* The partition writers' applets run through /tmp/busybox: a program
     * of the user's there is replaced (here by the link to /tmp/update). */
    {"BusyboxOnTheDirectRoad",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         unlink(UPDATE_TMP_BUSYBOX);
         ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_UPDATE, STUB, 0755));
         PlantProgram(UPDATE_TMP_BUSYBOX);
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         EXPECT_FALSE(SANDBOX_CallsOf("busybox").empty()) << "the erases ran through the link";
         EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE),
                         "/tmp/busybox is not a file of ours (owner 65534"));
     }},
    /* The package's updater is unpacked into a file made afresh: a file the
     * user made first would stay theirs to rewrite before it runs. */
    {"BusyboxOnTheHandOver",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin", "/var/img/newupdate");
         unlink(UPDATE_TMP_BUSYBOX);
         AsLocalUser("printf x > /tmp/busybox && chmod 0777 /tmp/busybox");
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << "the package's updater ran";
         ExpectRootsAlone(UPDATE_TMP_BUSYBOX);
     }},
    /* A failed single-image run reboots through a fixed shell line that
     * names /tmp/reboot: a program of the user's there is left out. */
    {"RebootAfterAFailedSingleImage", [](ProgramRun *) { PlantProgram(UPDATE_TMP_REBOOT); },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/none", "-d", "uImage"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(SANDBOX_EXIT_REBOOT, r.iStatus) << r.strOut;
         EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE),
                         "/tmp/reboot is not a file of ours (owner 65534"));
     }},
    /* The firmware's own /tmp/reboot still runs. */
    {"TrustedRebootStillRuns",
     [](ProgramRun *) {
         ASSERT_EQ(
             0, SANDBOX_WriteFile(UPDATE_TMP_REBOOT, "#!/bin/sh\ntouch /var/reboot.ran\n", 0755));
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/none", "-d", "uImage"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(SANDBOX_EXIT_REBOOT, r.iStatus) << r.strOut;
         EXPECT_EQ(0, access("/var/reboot.ran", F_OK));
     }},
    /* A file of the user's at /tmp/memupdate, not executable: the copy is
     * made afresh, so the run goes on instead of failing and rebooting. */
    {"MemupdateOfTheUser",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         AsLocalUser("printf x > /tmp/memupdate && chmod 0666 /tmp/memupdate");
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-check"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectRootsAlone(UPDATE_MEM_UPDATE);
     }},
    /* A directory of the user's there: moved aside, not in the way. */
    {"MemupdateDirectoryOfTheUser",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         AsLocalUser("mkdir /tmp/memupdate");
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-check"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectRootsAlone(UPDATE_MEM_UPDATE);
     }},
    /* Every installing run: the progress file, the single-instance check's
     * file and the RAM copy, each a link to a root file (the first to the installed
     * version file). */
    {"LinksAtTheFilesOfEveryRun",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         PlantLinks({UPDATE_PS_RESULT, UPDATE_MEM_UPDATE});
         AsLocalUser("ln -s " UPDATE_VERSION_FILE " " UPDATE_RATE_FILE);
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectVictimsIntact(2);
         ExpectRootsAlone(UPDATE_RATE_FILE);
     }},
    /* The log folders open to every user (1777): links at the update log
     * and the update record, to root files. Both are made afresh; the
     * record holds its three lines, the last as date printed it (a stand-in
     * with a fixed time). */
    {"LinksAtTheLogAndTheRecord",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         ASSERT_EQ(0, chmod("/var/log", 01777));
         ASSERT_EQ(0, chmod("/var/runtime/log", 01777));
         PlantLinks({UPDATE_LOG_FILE, UPDATE_RECORD_FILE});
         ASSERT_EQ(0, SANDBOX_WriteFile(DATE_STUB, "#!/bin/sh\necho '" DATE_LINE "'\n", 0755));
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-w"});
     },
     [](const RUN_S &r)
     {
         unlink(DATE_STUB);
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectVictimsIntact(2);
         ExpectRootsAlone(UPDATE_LOG_FILE);
         ExpectRootsAlone(UPDATE_RECORD_FILE);
         EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE), "]Start update process: "));
         EXPECT_EQ("Previous Verion: KDPQV100R001B01\nUpgraded Verion: KDPQV100R002B07\n" DATE_LINE
                   "\n",
                   SANDBOX_ReadFile(UPDATE_RECORD_FILE));
     }},
    /* A download: its status file, and the package copy as a link to a
     * file that does not exist yet (the download would create it). */
    {"LinksAtTheDownloadFiles",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/Program.bin");
         PlantLinks({UPDATE_DOWNLOAD_FILE});
         AsLocalUser("ln -s /var/victim/Program.new " UPDATE_TMP_PACKET);
     },
     [](ProgramRun *) {
         return Planted::Run({"-skyhold", Url("Program.bin"), "all", "-check"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectVictimsIntact(1);
         ExpectRootsAlone(UPDATE_TMP_PACKET);
         ExpectRootsAlone(UPDATE_DOWNLOAD_FILE);
     }},
    /* A direct installation with a customisation archive and the language
     * step: the archive, the configuration file and the two pieces moved
     * or packed into /tmp. */
    {"LinksAtTheCustomisationFiles",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->CustomPieces();
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin", "", "/var/custom.zip");
         PlantLinks({UPDATE_CUSTOM_ZIP, UPDATE_CFGINFO_FILE, "/tmp/bootlogo_non.gz",
                     "/tmp/res_compress.tar.gz"});
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/var/pkg", "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectVictimsIntact(4);
         EXPECT_EQ(2u, SANDBOX_CallsOf("flash_tool").size()) << "logo and resources loaded";
         EXPECT_EQ(3u, SANDBOX_CallsOf("loadtools").size())
             << "manufacturing, configuration and language";
     }},
    /* /tmp/oem made again as a link to a root directory between its removal
     * and "mkdir -p": nothing is unpacked there. */
    {"OemDirectoryLink",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->CustomPieces();
         ASSERT_EQ(0, system("mkdir -p /var/victim/oem && cp /var/custom.zip " UPDATE_CUSTOM_ZIP
                             " && rm -rf " UPDATE_OEM_DIR));
         AsLocalUser("ln -s /var/victim/oem " UPDATE_OEM_DIR);
     },
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Begin();
         RUN_S r;
         r.iStatus = UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP);
         r.strOut = static_cast<Planted *>(p)->End();
         return r;
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(-1, r.iStatus) << r.strOut;
         ExpectVictimsIntact(0);
         EXPECT_TRUE(SANDBOX_CallsOf("loadtools").empty());
         EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE),
                         "/tmp/oem is not a directory of ours that no one else may write"));
     }},
    /* A package of the user's where the download would go, with a source
     * record of theirs: downloaded again, their updater never runs. */
    {"PackageOfTheUser",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/Program.bin",
                                            "/var/img/newupdate");
         ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/planted", PLANTED_PROGRAM, 0755));
         static_cast<Planted *>(p)->Package("/var/pkg/planted.bin", "/var/img/planted");
         AsLocalUser("cp /var/pkg/planted.bin " UPDATE_TMP_PACKET " && printf %s '" +
                     Url("Program.bin") + "' > " UPDATE_TMP_PACKET_SRC);
     },
     [](ProgramRun *) {
         return Planted::Run({"-skyhold", Url("Program.bin"), "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         EXPECT_TRUE(
             Has(SANDBOX_ReadFile(std::string(transfer_test::kSrvDir) + "/nginx-access.log"),
                 "\"GET /Program.bin HTTP/1.1\" 200"));
         EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << "the served package's updater ran";
     }},
    /* A package that is a link of the user's to a root file of 2600
     * bytes (mode 0600), in a directory of theirs and at the package
     * copy's own name: not followed, nothing of the file reaches the log
     * (readable by all). */
    {"PackageLinkInADirectoryOfTheUser",
     [](ProgramRun *)
     {
         PlantSecret();
         ASSERT_EQ(0, system("rm -rf /tmp/u && mkdir /tmp/u && chown 65534 /tmp/u"));
         AsLocalUser(std::string("ln -s ") + SECRET + " /tmp/u/Program.bin");
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/tmp/u", "all", "-check"});
     },
     [](const RUN_S &r) { ExpectNoSecret(r, "/tmp/u/Program.bin is a link: not followed"); }},
    {"PackageLinkAtTheCopysName",
     [](ProgramRun *)
     {
         PlantSecret();
         AsLocalUser(std::string("ln -s ") + SECRET + " " UPDATE_TMP_PACKET);
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/tmp", "all", "-check"});
     },
     [](const RUN_S &r) { ExpectNoSecret(r, UPDATE_TMP_PACKET " is a link: not followed"); }},
    /* A second name of such a root file in the user's directory, as a
     * kernel that lets users make hard links to others' files allows (made
     * by root here): not copied, nothing of it logged. */
    {"PackageHardLinkToARootFile",
     [](ProgramRun *)
     {
         PlantSecret();
         ASSERT_EQ(0, system("rm -rf /tmp/u /tmp/secret && mkdir /tmp/u && chown 65534 /tmp/u && "
                             "cp -p /var/victim/secret /tmp/secret && rm /var/victim/secret && "
                             "ln /tmp/secret /tmp/u/Program.bin"));
     },
     [](ProgramRun *)
     {
         RUN_S r = Planted::Run({"-local", "/tmp/u", "all", "-check"});
         unlink("/tmp/secret");
         return r;
     },
     [](const RUN_S &r)
     { ExpectNoSecret(r, "/tmp/u/Program.bin has another name and is not readable by all"); }},
    /* The -debug image as such a link: nothing of the root file is
     * written to a partition. */
    {"DebugImageLink",
     [](ProgramRun *)
     {
         PlantSecret();
         ASSERT_EQ(0, system("rm -rf /tmp/u && mkdir /tmp/u && chown 65534 /tmp/u"));
         AsLocalUser(std::string("ln -s ") + SECRET + " /tmp/u/uImage");
     },
     [](ProgramRun *) {
         return Planted::Run({"-debug", "-local", "/tmp/u", "uImage", "-w"});
     },
     [](const RUN_S &r)
     {
         ExpectNoSecret(r, "/tmp/u/uImage is a link: not followed");
         EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty()) << r.strOut;
         EXPECT_TRUE(SANDBOX_CallsOf("busybox").empty()) << r.strOut;
     }},
    /* A FIFO no one writes: not opened (an open for reading would wait). */
    {"PackageFifo",
     [](ProgramRun *)
     {
         ASSERT_EQ(0, system("rm -rf /tmp/u && mkdir /tmp/u && chown 65534 /tmp/u"));
         AsLocalUser("mkfifo /tmp/u/Program.bin");
     },
     [](ProgramRun *) {
         return Planted::Run({"-local", "/tmp/u", "all", "-check"});
     },
     [](const RUN_S &r)
     {
         EXPECT_NE(0, r.iStatus) << r.strOut;
         EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE),
                         "/tmp/u/Program.bin is not a regular file (mode 10644): not read"))
             << r.strOut;
     }},
    /* The user keeps making /tmp/memupdate (O_CREAT|O_EXCL in a
     * loop) while the update makes its RAM copy there: the copy takes the
     * name by rename, the run goes on and does not reboot. */
    {"MemupdateMadeAgainInALoop",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         ASSERT_EQ(0, system("rm -rf /var/loop && mkdir /var/loop && chown 65534 /var/loop"));
         AsLocalUser("(set -C; : > /var/loop/started; while [ ! -e /var/loop/stop ]; do "
                     ": 2>/dev/null > " UPDATE_MEM_UPDATE "; done) >/dev/null 2>&1 & "
                     "echo $! > /var/loop/pid");
         ASSERT_EQ(0, system("until [ -e /var/loop/started ]; do :; done"));
     },
     [](ProgramRun *)
     {
         RUN_S r = Planted::Run({"-local", "/var/pkg", "all", "-check"});
         EXPECT_EQ(0, system("touch /var/loop/stop; p=$(cat /var/loop/pid); "
                             "while kill -0 $p 2>/dev/null; do :; done; rm -rf /var/loop"));
         return r;
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         ExpectRootsAlone(UPDATE_MEM_UPDATE);
     }},
    /* A RAM copy that cannot be made at all (a directory of root's at its
     * name): the run is refused, nothing was changed, no reboot. */
    {"MemupdateCannotBeMade",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package("/var/pkg/Program.bin");
         ASSERT_EQ(0, system("rm -rf " UPDATE_MEM_UPDATE " && mkdir " UPDATE_MEM_UPDATE));
     },
     [](ProgramRun *)
     {
         RUN_S r = Planted::Run({"-local", "/var/pkg", "all", "-w"});
         EXPECT_EQ(0, rmdir(UPDATE_MEM_UPDATE));
         return r;
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(255, r.iStatus) << r.strOut;
         EXPECT_TRUE(Has(r.strOut, "cannot make " UPDATE_MEM_UPDATE
                                   " (Is a directory): update refused, no reboot\n"))
             << r.strOut;
         EXPECT_TRUE(SANDBOX_CallsOf("pg_ctl").empty()) << "the services were stopped";
     }},
    /* A link of the user's at the hand-over's hard link name
     * (/tmp/lnAll.bin beside the downloaded package), dangling or to a
     * root file: replaced by the hard link, the package's updater runs. */
    {"DanglingLinkAtTheHandOverLink",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/Program.bin",
                                            "/var/img/newupdate");
         AsLocalUser("ln -s /var/victim/none /tmp/lnAll.bin");
     },
     [](ProgramRun *) {
         return Planted::Run({"-skyhold", Url("Program.bin"), "all", "-w"});
     },
     [](const RUN_S &r) { ExpectHandedOver(r, 0); }},
    {"LinkAtTheHandOverLink",
     [](ProgramRun *p)
     {
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/Program.bin",
                                            "/var/img/newupdate");
         PlantLinks({"/tmp/lnAll.bin"});
     },
     [](ProgramRun *) {
         return Planted::Run({"-skyhold", Url("Program.bin"), "all", "-w"});
     },
     [](const RUN_S &r) { ExpectHandedOver(r, 1); }},
    /* Not planted, but the same trust: a package downloaded from one URL
     * is not installed for another. */
    {"PackageOfAnotherUrl",
     [](ProgramRun *p)
     {
         ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/updater-a", PLANTED_PROGRAM, 0755));
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/a.bin", "/var/img/updater-a");
         static_cast<Planted *>(p)->Package(std::string(SRV_ROOT) + "/b.bin", "/var/img/newupdate");
         RUN_S r = Planted::Run({"-skyhold", Url("a.bin"), "all", "-check"});
         ASSERT_EQ(0, r.iStatus) << r.strOut;
     },
     [](ProgramRun *) {
         return Planted::Run({"-skyhold", Url("b.bin"), "all", "-w"});
     },
     [](const RUN_S &r)
     {
         EXPECT_EQ(0, r.iStatus) << r.strOut;
         EXPECT_TRUE(
             Has(SANDBOX_ReadFile(std::string(transfer_test::kSrvDir) + "/nginx-access.log"),
                 "\"GET /b.bin HTTP/1.1\" 200"));
         EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << "b's updater ran";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Planted, ::testing::ValuesIn(s_astPlanted), TEST_CaseName());

/* A second update started while one runs is refused before it touches the
 * RAM copy the first one runs from. The first is held in its service stop
 * (the recorder's mt command) until the second has ended. */
class SecondUpdate : public ProgramRun
{
};

TEST_F(SecondUpdate, LeavesTheRunningOneAlone)
{
    MakePackage("/var/pkg/Program.bin", true);
    const std::string strWait = "i=0; while [ ! -e %s ] && [ $i -lt 600 ]; do sleep 0.1; "
                                "i=$((i+1)); done\n";
    auto Wait = [&](const char *pszFile)
    {
        std::string s = strWait;
        return s.replace(s.find("%s"), 2, pszFile);
    };
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/mt",
                                   "#!/bin/sh\ntouch /var/first.held\n" + Wait("/var/go"), 0755));
    const std::string strRun = hardening::DEV_UPDATE + " -local /var/pkg all -w";
    const std::string strScript =
        strRun + " > /var/first.out 2>&1 & first=$!\n" + Wait("/var/first.held") +
        "stat -c '%i %z' " UPDATE_MEM_UPDATE " > /var/copy.before\n" + strRun +
        " > /var/second.out 2>&1; echo $? > /var/second.rc\n"
        "stat -c '%i %z' " UPDATE_MEM_UPDATE " > /var/copy.after\n"
        "readlink /proc/$first/exe > /var/first.exe\n"
        "touch /var/go; wait $first; echo $? > /var/first.rc\n";
    std::string strOut;
    EXPECT_EQ(0, SANDBOX_Run({"/bin/sh", "-c", strScript}, &strOut)) << strOut;
    EXPECT_EQ("255\n", SANDBOX_ReadFile("/var/second.rc"));
    EXPECT_EQ("Update is running, please wait.", SANDBOX_ReadFile("/var/second.out"));
    EXPECT_EQ(UPDATE_MEM_UPDATE "\n", SANDBOX_ReadFile("/var/first.exe"))
        << "the first update's program was replaced";
    EXPECT_EQ(SANDBOX_ReadFile("/var/copy.before"), SANDBOX_ReadFile("/var/copy.after"))
        << "the first update's program was rewritten";
    EXPECT_EQ("0\n", SANDBOX_ReadFile("/var/first.rc")) << SANDBOX_ReadFile("/var/first.out");
    EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << "one hand-over, the first's";
}

/* Processes by the program's name that no one writes to: the program itself
 * as its flashcp applet, held in the open of a FIFO. The device's pidof
 * (busybox) lists them. */
class ProcessesByTheName : public ProgramRun
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramRun::SetUp());
        ASSERT_EQ(0,
                  system("rm -rf /var/user && mkdir /var/user && chmod 0777 /var/user && "
                         "mkfifo -m 0666 /var/user/fifo && ln -sf /bin/busybox /usr/sbin/pidof"));
    }
    void TearDown() override
    {
        unlink("/usr/sbin/pidof");
        ProgramRun::TearDown();
    }
    /* A shell line that starts one such process in the background as root,
     * or as the local user, and appends its process id to /var/user/pids. */
    static std::string Hold(bool bLocalUser)
    {
        return std::string(bLocalUser ? "/usr/bin/setpriv --reuid=65534 --regid=65534 "
                                        "--clear-groups "
                                      : "") +
               DEV_UPDATE + " flashcp /var/user/fifo /dev/null & echo $! >> /var/user/pids\n";
    }
    /* Until each process listed has taken the name, at most 60 s. */
    static std::string WaitHeld(void)
    {
        return "for p in $(cat /var/user/pids); do i=0;"
               " while [ \"$(cat /proc/$p/comm)\" != update ] && [ $i -lt 600 ];"
               " do sleep 0.1; i=$((i+1)); done; done\n";
    }
};

/* Of three by the name, two of root's and one of the local user's, the
 * check counts the two. */
TEST_F(ProcessesByTheName, OnlyRootsAreCounted)
{
    ASSERT_EQ(0, system((Hold(false) + Hold(false) + Hold(true) + WaitHeld()).c_str()));
    EXPECT_EQ(2, FUNC_CountPid(DEV_UPDATE.c_str()));
    EXPECT_EQ(0, system("kill $(cat /var/user/pids)"));
}

/* One of the local user's is no second update. The run is started by name,
 * as on the device, so that the check also lists the run itself. */
TEST_F(ProcessesByTheName, OneOfAnotherUserIsNoSecondUpdate)
{
    MakePackage("/var/pkg/Program.bin", false);
    std::string strOut;
    int iStatus = SANDBOX_Run(
        {"/bin/sh", "-c",
         Hold(true) + WaitHeld() + "PATH=/var/bin:$PATH update -local /var/pkg all -check\n"},
        &strOut);
    EXPECT_EQ(0, iStatus) << strOut;
    EXPECT_FALSE(Has(strOut, "Update is running, please wait.")) << strOut;
}

} // namespace
} // namespace hardening
