/*
 * Every value from outside that reaches a shell line or a device tool, tried
 * with hostile payloads (injection.h): none may run anything (no canary file
 * appears), and each reaches its tool unchanged or is refused with a
 * message. Tools are recording stubs, or busybox tftp and ftpget against the
 * real servers of the transfer tests; everything runs in the sandbox.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/test_servers.h"
#include "common/transfer_record.h"
#include "custom/update_custom.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "injection.h"
#include "package/update_gate.h"
#include "program_run.h"
#include "sandbox_test.h"
#include "transfer/update_fetch.h"
#include "transfer/update_image.h"
#include "transfer/update_relocate.h"
#include "transfer/update_status.h"

namespace hardening
{
namespace
{

const char *const SECRET_MARK = "Pw7"; /* makes each password findable */

/* The words of a text as the relaunch splits it: at blanks, none empty. */
WORDS_T SplitBlanks(const std::string &strText)
{
    WORDS_T astr;
    size_t ulAt = 0;
    while (ulAt < strText.size())
    {
        size_t ulEnd = strText.find(' ', ulAt);
        if (ulEnd == std::string::npos)
        {
            ulEnd = strText.size();
        }
        if (ulEnd > ulAt)
        {
            astr.push_back(strText.substr(ulAt, ulEnd - ulAt));
        }
        ulAt = ulEnd + 1;
    }
    return astr;
}

/* A request value as the command line leaves it: cut to its field. */
std::string Field(const std::string &strValue, size_t ulSize)
{
    return strValue.substr(0, ulSize - 1);
}

/* Every case ends without a canary. */
class Injection : public ProgramRun
{
  protected:
    void TearDown() override
    {
        ProgramRun::TearDown();
        EXPECT_EQ(std::vector<std::string>(), hardening::Canaries());
    }
};

/* ---- the package fetch (tftp and ftpget lines) -------------------------- */

struct FETCH_FIELD_S
{
    const char *pszName;
    int iType;
    int iField; /* 0 server, 1 user, 2 password, 3 server directory */
};

const FETCH_FIELD_S s_astFetchFields[] = {
    {"tftp server", TRANS_TYPE_TFTP, 0}, {"tftp directory", TRANS_TYPE_TFTP, 3},
    {"ftp server", TRANS_TYPE_FTP, 0},   {"ftp user", TRANS_TYPE_FTP, 1},
    {"ftp password", TRANS_TYPE_FTP, 2}, {"ftp directory", TRANS_TYPE_FTP, 3},
};

/* The tool's words for these values (server, user, password, directory),
 * and the password nowhere in the log or on the console. */
void ExpectToolCall(const FETCH_FIELD_S &f, const std::string astrValue[4], const char *pszLocal,
                    const std::string &strRemote, const WORDS_T &call, const std::string &strOut)
{
    WORDS_T want =
        f.iType == TRANS_TYPE_FTP
            ? WORDS_T{"-u", astrValue[1], "-p", astrValue[2], astrValue[0], pszLocal, strRemote}
            : WORDS_T{"-g", "-r", strRemote, "-l", pszLocal, astrValue[0], "-b", "8192"};
    EXPECT_EQ(want, call) << f.pszName;
    if (f.iField == 2)
    {
        EXPECT_EQ(std::vector<std::string>(),
                  hardening::FindSecret("log", SANDBOX_ReadFile(UPDATE_LOG_FILE), astrValue[2]));
        EXPECT_EQ(std::vector<std::string>(),
                  hardening::FindSecret("console", strOut, astrValue[2]));
    }
}

class FetchValue : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

TEST_P(FetchValue, ReachesTheToolUnchanged)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/tftp", STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/ftpget", STUB, 0755));
    for (const FETCH_FIELD_S &f : s_astFetchFields)
    {
        std::string astrValue[4] = {"127.0.0.1", "admin", "qzvep", "fw"};
        astrValue[f.iField] = (f.iField == 2 ? SECRET_MARK : "") + GetParam().strValue;
        std::string strSrc = astrValue[3] + "/" UPDATE_PACKET_NAME;
        SANDBOX_ClearCalls();
        Begin();
        UPDATE_TRANSFER_S stXfer =
            TEST_Transfer(f.iType, astrValue[0].c_str(), astrValue[1].c_str(), astrValue[2].c_str(),
                          strSrc.c_str(), "");
        int iRet = UPDATE_GetRemoteBin(&stXfer);
        std::string strOut = End();

        const char *pszTool = f.iType == TRANS_TYPE_FTP ? "ftpget" : "tftp";
        SANDBOX_CALLS_T calls = SANDBOX_CallsOf(pszTool);
        if (iRet != 0)
        {
            /* refused whole, with a message, before anything ran */
            EXPECT_TRUE(Has(strOut, "load cmd too long.\n")) << f.pszName << "\n" << strOut;
            EXPECT_TRUE(calls.empty()) << f.pszName;
            continue;
        }
        ASSERT_EQ(1u, calls.size()) << f.pszName << "\n" << strOut;
        ExpectToolCall(f, astrValue, UPDATE_TMP_PACKET, strSrc, calls[0], strOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, FetchValue, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

/* ---- the single-image fetch (debug path) -------------------------------- */

class ImageValue : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

TEST_P(ImageValue, ReachesTheToolUnchanged)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/tftp", STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/ftpget", STUB, 0755));
    for (const FETCH_FIELD_S &f : s_astFetchFields)
    {
        UPDATE_REQUEST_S stReq;
        memset(&stReq, 0, sizeof(stReq));
        stReq.UpdateType = UPDATE_ITEM_KERNEL;
        stReq.TransType = (uint16_t)f.iType;
        stReq.PathFlag = 1;
        std::string astrValue[4] = {"127.0.0.1", "admin", "qzvep", "img"};
        astrValue[f.iField] = (f.iField == 2 ? SECRET_MARK : "") + GetParam().strValue;
        char *apszField[4] = {stReq.szRemote, stReq.szUser, stReq.szPassword, stReq.szPath};
        size_t aulSize[4] = {sizeof(stReq.szRemote), sizeof(stReq.szUser), sizeof(stReq.szPassword),
                             sizeof(stReq.szPath)};
        for (int i = 0; i < 4; i++)
        {
            astrValue[i] = Field(astrValue[i], aulSize[i]);
            memcpy(apszField[i], astrValue[i].c_str(), astrValue[i].size() + 1);
        }
        std::string strRemote = astrValue[3] + "/uImage";
        SANDBOX_ClearCalls();
        Begin();
        int iRet = UPDATE_LoadImage(&stReq);
        std::string strOut = End();

        /* The stub fetches nothing: the missing image never reaches the writer. */
        EXPECT_NE(0, iRet) << f.pszName;
        EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty()) << f.pszName;
        EXPECT_TRUE(SANDBOX_CallsOf("busybox").empty()) << f.pszName;
        SANDBOX_CALLS_T calls = SANDBOX_CallsOf(f.iType == TRANS_TYPE_FTP ? "ftpget" : "tftp");
        if (calls.empty())
        {
            EXPECT_TRUE(Has(strOut, "load image file failed! please try again!\n")) << strOut;
            continue;
        }
        ExpectToolCall(f, astrValue, "/tmp/uImage", strRemote, calls[0], strOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, ImageValue, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

/* ---- the relaunch of the package's updater ------------------------------ */

class LaunchValue : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

TEST_P(LaunchValue, DirectoryAndWordsReachTheNewUpdater)
{
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, STUB, 0755));
    const std::string &strValue = GetParam().strValue;
    std::string strPara = "all -w " + strValue + " ";
    Begin();
    int iRet = UPDATE_LaunchUpdate(strValue.c_str(), strPara.c_str());
    std::string strOut = End();
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    if (iRet != 0)
    {
        EXPECT_TRUE(Has(strOut, "Launch update cmd (too long) failed\n")) << strOut;
        EXPECT_TRUE(calls.empty());
        return;
    }
    /* The parameter text is blank-separated by its format: its words, each whole. */
    WORDS_T want = {"update", "-local", strValue, "all", "-w"};
    for (const std::string &s : SplitBlanks(strValue))
    {
        want.push_back(s);
    }
    want.push_back("-loop");
    ASSERT_EQ(1u, calls.size()) << strOut;
    EXPECT_EQ(want, calls[0]);
}

INSTANTIATE_TEST_SUITE_P(Payloads, LaunchValue, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

/* ---- archive member names ----------------------------------------------- */

/* Writes a ZIP archive whose members have exactly these names. */
void MakeZip(const std::string &strPath, const WORDS_T &astrNames)
{
    WORDS_T argv = {"/usr/bin/python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    for n in sys.argv[2:]:\n"
                    "        z.writestr(n, 'member ' + n)\n",
                    strPath};
    argv.insert(argv.end(), astrNames.begin(), astrNames.end());
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
}

struct UNZIP_S
{
    const char *pszName;
    const char *pszLink; /* what /usr/sbin/unzip is, ahead of /usr/bin in PATH; null: Info-ZIP */
    friend void PrintTo(const UNZIP_S &u, std::ostream *pOs)
    {
        *pOs << u.pszName;
    }
};

class ArchiveMembers : public Injection, public ::testing::WithParamInterface<UNZIP_S>
{
  protected:
    void SetUp() override
    {
        Injection::SetUp();
        unlink("/usr/sbin/unzip");
        if (GetParam().pszLink != nullptr)
        {
            ASSERT_EQ(0, symlink(GetParam().pszLink, "/usr/sbin/unzip"));
        }
    }
    void TearDown() override
    {
        unlink("/usr/sbin/unzip");
        Injection::TearDown();
    }
};

TEST_P(ArchiveMembers, NamesAreOnlyNames)
{
    WORDS_T astrNames = {"oem/manuinfo.txt"};
    for (const PAYLOAD_S &p : hardening::PayloadsWithout("/"))
    {
        if (p.strValue.size() < 200)
        {
            astrNames.push_back("oem/" + p.strValue);
        }
    }
    MakeZip(UPDATE_CUSTOM_ZIP, astrNames);
    Begin();
    EXPECT_EQ(0, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP));
    std::string strOut = End();
    /* Each member became one file below /tmp/oem: under its own name, or
     * (Info-ZIP) with its control characters shown as ^X. */
    std::string strFound;
    ASSERT_EQ(0,
              SANDBOX_Exec({"/usr/bin/find", UPDATE_OEM_DIR, "-type", "f", "-print0"}, &strFound));
    EXPECT_EQ(astrNames.size() + 1, /* and the adapted manufacturing file */
              (size_t)std::count(strFound.begin(), strFound.end(), '\0'))
        << strFound;
    for (const std::string &s : astrNames)
    {
        if (s.find_first_of("\n\t") == std::string::npos)
        {
            EXPECT_EQ("member " + s, SANDBOX_ReadFile("/tmp/" + s)) << s;
        }
    }
    /* The device tools see only the fixed names. */
    WORDS_T want = {"/tmp/oem/manuinfoTmp.txt", "ManuInfo"};
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("loadtools");
    ASSERT_EQ(1u, calls.size()) << strOut;
    EXPECT_EQ(want, calls[0]);
}

TEST_P(ArchiveMembers, MembersOutsideTmpAreRefused)
{
    const char *const apszEscape[] = {"../var/escaped", "/var/escaped", "oem/../../var/escaped",
                                      "oem/./../../var/escaped", "oem//../../var/escaped"};
    for (const char *pszEscape : apszEscape)
    {
        ASSERT_EQ(0, system("rm -rf /tmp/oem /var/escaped"));
        SANDBOX_ClearCalls();
        MakeZip(UPDATE_CUSTOM_ZIP, {"oem/manuinfo.txt", pszEscape});
        Begin();
        EXPECT_EQ(-1, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP)) << pszEscape;
        End();
        EXPECT_TRUE(Has(SANDBOX_ReadFile(UPDATE_LOG_FILE),
                        std::string("member \"") + pszEscape + "\" would be unpacked outside /tmp"))
            << pszEscape;
        EXPECT_NE(0, access("/var/escaped", F_OK)) << pszEscape;
        EXPECT_NE(0, access("/tmp/oem/manuinfo.txt", F_OK)) << pszEscape; /* nothing unpacked */
        EXPECT_TRUE(SANDBOX_Calls().empty()) << pszEscape;
    }
}

const UNZIP_S s_astUnzip[] = {{"InfoZip", nullptr}, {"Busybox", "/bin/busybox"}};
INSTANTIATE_TEST_SUITE_P(Tools, ArchiveMembers, ::testing::ValuesIn(s_astUnzip), TEST_CaseName());

/* ---- the program end to end --------------------------------------------- */

/* A directory for the payload below /var/pkg: components of at most 200
 * characters, so that the long payload stays a valid path. */
std::string PackageDir(const std::string &strValue)
{
    std::string strDir = "/var/pkg/";
    for (size_t i = 0; i < strValue.size(); i++)
    {
        if (i > 0 && i % 200 == 0)
        {
            strDir += '/';
        }
        strDir += strValue[i];
    }
    return strDir;
}

class ServerAddress : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

/* Refused before anything is fetched or stopped. */
TEST_P(ServerAddress, IsRefused)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/tftp", STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/ftpget", STUB, 0755));
    const std::string &strValue = GetParam().strValue;
    for (const WORDS_T &words : {WORDS_T{"-tftp", strValue, "all", "-w"},
                                 WORDS_T{"-ftp", strValue, "-u", "u", "-p", "p", "all", "-w"}})
    {
        SANDBOX_ClearCalls();
        RUN_S r = Run(words);
        EXPECT_NE(0, r.iStatus) << words[0];
        EXPECT_TRUE(Has(r.strOut, "invalid remote address: " + Field(strValue, UPDATE_NAME_LEN)))
            << words[0] << "\n"
            << r.strOut;
        EXPECT_TRUE(SANDBOX_CallsOf("tftp").empty() && SANDBOX_CallsOf("ftpget").empty());
        EXPECT_TRUE(SANDBOX_CallsOf("killall").empty()) << "services stopped";
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, ServerAddress, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

class PassThroughWord : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

/* A word this updater does not know goes to the package's updater as it was
 * given, or the command line is refused with a message. */
TEST_P(PassThroughWord, ReachesThePackagesUpdater)
{
    MakePackage("/var/pkg/Program.bin", true);
    const std::string &strValue = GetParam().strValue;
    RUN_S r = Run({"-local", "/var/pkg", "all", "-w", strValue});
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    if (calls.empty())
    {
        EXPECT_NE(0, r.iStatus);
        EXPECT_TRUE(Has(r.strOut, "cannot be passed on") || Has(r.strOut, "too long")) << r.strOut;
        return;
    }
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    WORDS_T want = {"update", "-local", "/var/pkg/", "all", "-w", strValue, "-loop"};
    ASSERT_EQ(1u, calls.size()) << r.strOut;
    EXPECT_EQ(want, calls[0]);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PassThroughWord, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

class LocalDirectory : public Injection, public ::testing::WithParamInterface<PAYLOAD_S>
{
};

/* The package's directory reaches the new updater as one word. */
TEST_P(LocalDirectory, HandOver)
{
    std::string strDir = PackageDir(GetParam().strValue);
    ASSERT_TRUE(hardening::MakeDirs(strDir));
    MakePackage(strDir + "/Program.bin", true);
    RUN_S r = Run({"-local", strDir, "all", "-w"});
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    if (r.iStatus != 0)
    {
        EXPECT_TRUE(calls.empty()) << r.strOut;
        EXPECT_TRUE(Has(r.strOut, "too long")) << r.strOut;
        return;
    }
    WORDS_T want = {"update", "-local", strDir + "/", "all", "-w", "-loop"};
    ASSERT_EQ(1u, calls.size()) << r.strOut;
    EXPECT_EQ(want, calls[0]);
}

/* The package path reaches every writer unchanged, or the update is refused
 * before the first partition is erased. The kernel image carries the
 * payload as its file name in the package table. */
TEST_P(LocalDirectory, DirectInstall)
{
    std::string strDir = PackageDir(GetParam().strValue);
    ASSERT_TRUE(hardening::MakeDirs(strDir));
    std::string strName = GetParam().strValue.substr(0, 200);
    for (char &c : strName)
    {
        c = c == '/' ? '_' : c;
    }
    MakePackage(strDir + "/Program.bin", false, strName);
    RUN_S r = Run({"-local", strDir, "all", "-w"});
    SANDBOX_CALLS_T writes = SANDBOX_CallsOf("nandwrite");
    SANDBOX_CALLS_T erases = SANDBOX_CallsOf("busybox");
    if (r.iStatus != 0)
    {
        EXPECT_TRUE(erases.empty() && writes.empty()) << "flash touched\n" << r.strOut;
        EXPECT_TRUE(Has(r.strOut, "cannot be passed to")) << r.strOut;
        return;
    }
    ASSERT_EQ(2u, writes.size()) << r.strOut; /* the empty web plug-in entry is skipped */
    for (const WORDS_T &w : writes)
    {
        ASSERT_EQ(8u, w.size());
        EXPECT_EQ(strDir + "/Program.bin", w[7]);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, LocalDirectory, ::testing::ValuesIn(hardening::Payloads()),
                         PayloadName());

/* ---- real servers -------------------------------------------------------- */

struct CREDENTIALS_S
{
    const char *pszName;
    const char *pszUser;
    const char *pszPassword;
    const char *pszDir;
    friend void PrintTo(const CREDENTIALS_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class FtpRun : public Injection, public ::testing::WithParamInterface<CREDENTIALS_S>
{
};

/* busybox ftpget against the FTP server: user, password and directory arrive
 * as given, and the password is nowhere in what the run leaves but the
 * server's own record of the login. */
TEST_P(FtpRun, CredentialsArriveAndThePasswordStaysSecret)
{
    const CREDENTIALS_S &c = GetParam();
    const std::string strRoot = "/tmp/srv/ftp";
    std::string strDir = strRoot + "/" + c.pszDir;
    ASSERT_TRUE(hardening::MakeDirs(strDir));
    MakePackage(strDir + "/Program.bin", true);
    UseBusyboxTools();
    transfer_test::TestServer stFtp;
    ASSERT_TRUE(transfer_test::StartFtp(stFtp, strRoot, c.pszUser, c.pszPassword));

    RUN_S r = Run({"-ftp", "127.0.0.1", "-u", c.pszUser, "-p", c.pszPassword, "-path", c.pszDir,
                   "all", "-w"});
    stFtp.Stop();
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(Has(SANDBOX_ReadFile(std::string(transfer_test::kSrvDir) + "/ftp.log"),
                    std::string("LOGIN user=[") + c.pszUser + "] pass=[" + c.pszPassword + "]"));
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    ASSERT_EQ(1u, calls.size()) << r.strOut; /* the package's updater took over */
    EXPECT_EQ(UPDATE_TMP_DIR "/", calls[0][2]);

    /* Every file the run could have written, and its console. */
    EXPECT_EQ(std::vector<std::string>(),
              hardening::FindSecret("console", r.strOut, c.pszPassword));
    std::string strFiles;
    /* The source and build trees may lie below /tmp: they hold the value too. */
    std::string strSource = SANDBOX_SOURCE_DIR, strBuild = SANDBOX_BUILD_DIR;
    SANDBOX_Exec({"/bin/grep", "-rlaF", "--exclude-dir=srv",
                  "--exclude-dir=" + strSource.substr(strSource.rfind('/') + 1),
                  "--exclude-dir=" + strBuild.substr(strBuild.rfind('/') + 1), "--", c.pszPassword,
                  "/tmp", "/var", SANDBOX_OUT_DIR},
                 &strFiles);
    EXPECT_EQ("", strFiles);
}

const CREDENTIALS_S s_astCredentials[] = {
    {"Quotes", "u'x\";touch canary_fu", "p'$(touch canary_fp)`q`\"", "d;$(touch canary_fd)'`y`"},
    {"Globs", "-lcanary_opt", "*?[x]${IFS}&&", "a b|tee canary_fdir"},
};
INSTANTIATE_TEST_SUITE_P(Values, FtpRun, ::testing::ValuesIn(s_astCredentials), TEST_CaseName());

typedef Injection RealServers;

/* busybox tftp against tftpd-hpa: the server directory arrives as given. */
TEST_F(RealServers, TftpDirectoryArrives)
{
    const std::string strRoot = "/tmp/srv/tftp";
    const std::string strDir = "d;$(touch canary_td)'`x`\" &&y";
    ASSERT_TRUE(hardening::MakeDirs(strRoot + "/" + strDir));
    MakePackage(strRoot + "/" + strDir + "/Program.bin", true);
    UseBusyboxTools();
    transfer_test::TestServer stTftp;
    ASSERT_TRUE(transfer_test::StartTftpd(stTftp, strRoot));
    RUN_S r = Run({"-tftp", "127.0.0.1", "-path", strDir, "all", "-w"});
    stTftp.Stop();
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(1u, SANDBOX_CallsOf("busybox").size()) << r.strOut;
}

/* The cloud address goes to libcurl only: an address that is valid reaches
 * the server as written, any other fails the download. */
TEST_F(RealServers, CloudAddress)
{
    const std::string strRoot = "/tmp/srv/www";
    const std::string strPath = "d;x=$(touch${IFS}canary_u1)'&z"; /* all valid in a URL path */
    ASSERT_TRUE(hardening::MakeDirs(strRoot + "/" + strPath));
    MakePackage(strRoot + "/" + strPath + "/Program.bin", false);
    transfer_test::TestServer stNginx;
    ASSERT_TRUE(transfer_test::StartNginx(stNginx, strRoot));

    RUN_S r = Run({"-skyhold",
                   "http://127.0.0.1:" + std::to_string(transfer_test::kNginxPort) + "/" + strPath +
                       "/Program.bin",
                   "all", "-check"});
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(Has(SANDBOX_ReadFile(std::string(transfer_test::kSrvDir) + "/nginx-access.log"),
                    "\"GET /" + strPath + "/Program.bin HTTP/1.1\" 200"));

    ASSERT_EQ(0, system("rm -f " UPDATE_TMP_PACKET " " UPDATE_DOWNLOAD_FILE));
    r = Run({"-skyhold", "http://127.0.0.1:8080/a b\n;touch canary_u2;`touch canary_u3`", "all",
             "-check"});
    EXPECT_NE(0, r.iStatus) << r.strOut;
    stNginx.Stop();
}

} // namespace
} // namespace hardening
