/*
 * Runs the package fetch against real tftp, FTP and HTTP servers on the loopback address and
 * checks what it leaves behind. The servers offer packages built here under the same file name but
 * with different contents, so the bytes that arrive tell which file was served. Tests mostly go
 * through one loader, which builds a transfer, fills the head and compatibility buffers and closes
 * the captured output before it is examined. Derived fixtures add tables of cases for tool
 * fetches, failing attempts, reuse of an earlier download and local packages. After each test the
 * teardown looks for the password in log and console, and for a file that only a shell running a
 * request value would have made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "common/random_bytes.h"
#include "common/transfer_record.h"
#include "entry/update_defs.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"
#include "transfer_test.h"

using namespace transfer_test;

namespace
{

/* Blanks, ";", "$(...)", back quotes and both quote kinds; each fits the
 * request's 32-byte fields. A shell that ran any part would create kCanary. */
const char *const kCanary = "/tmp/canary";
// The user name is 28 characters and the password 29, so each still leaves room for the closing
// NUL in a 32-byte field. Lengthening either beyond 31 would cut it short and spoil the login
// comparison.
const std::string kUser = "op er;$(touch /tmp/canary)'\"";
const std::string kPassword = "pa ss'`touch /tmp/canary`\";$x";
const std::string kOddDir = "f w;'q'$(touch /tmp/canary)";

std::string TftpRoot()
{
    return std::string(kSrvDir) + "/tftp";
}

std::string FtpRoot()
{
    return std::string(kSrvDir) + "/ftp";
}

/* A package: header text at 0, compatibility list at 256, then data. */
std::string MakePackage(const std::string &strHead, const std::string &strCompat, size_t ulSize,
                        unsigned uiSeed)
{
    // ulSize must cover the head and the compatibility list, as both are overwritten in place.
    // Each replace swaps equal lengths, so the offsets and the total size stay as they were.
    std::string s = TEST_RandomBytes(ulSize, uiSeed);
    // The area is zeroed before the text goes in, so NULs and not random bytes follow the text,
    // and the head reads as a terminated string.
    s.replace(0, PACKET_HEAD_LEN, std::string(PACKET_HEAD_LEN, '\0'));
    s.replace(0, strHead.size(), strHead);
    s.replace(PACKET_HEAD_LEN, PACKET_COMPAT_LEN, std::string(PACKET_COMPAT_LEN, '\0'));
    s.replace(PACKET_HEAD_LEN, strCompat.size(), strCompat);
    return s;
}

// The seeds differ as well as the texts, so the two packages differ in their data too and a
// whole-file comparison cannot mistake one for the other.
const std::string kPkgRoot = MakePackage("root$x$V1.0$1", "NVR-A$NVR-B", 64 * 1024, 11);
const std::string kPkgFw = MakePackage("fw$x$V2.0$2", "NVR-C", 64 * 1024, 12);

/* The servers of every transfer type, started once for the test program. */
class Fetch : public TransferTest
{
  protected:
    // Static because the suite-level set-up has no fixture object to keep them in. The derived
    // fixtures share these same three servers.
    static TestServer s_stTftpd;
    static TestServer s_stFtp;
    static TestServer s_stNginx;
    // GoogleTest builds a new fixture for each test, so both buffers start as zeros. The cases
    // with a package shorter than the head compare the unread tail with NULs.
    char szHead[PACKET_HEAD_LEN] = {};
    char szCompat[PACKET_COMPAT_LEN] = {};

    // GoogleTest calls this for each suite, and the fixtures derived from Fetch are suites of
    // their own. The matching teardown therefore has to stop the servers, or the next suite would
    // find their ports taken.
    static void SetUpTestSuite()
    {
        std::string strCmd = "mkdir -p " + TftpRoot() + "/fw " + FtpRoot() + " " + kSrvDir + "/www";
        ASSERT_EQ(0, system(strCmd.c_str()));
        /* No shell for this name (it spans three directories). */
        std::filesystem::create_directories(FtpRoot() + "/" + kOddDir);
        // In the tftp and FTP trees the root holds kPkgRoot and the subdirectory kPkgFw, under one
        // file name. A fetch that lost the directory would still succeed but bring the wrong
        // bytes. The web root holds kPkgFw, so that kPkgRoot can play the stale copy in the HTTP
        // tests.
        WriteAll(TftpRoot() + "/Program.bin", kPkgRoot);
        WriteAll(TftpRoot() + "/fw/Program.bin", kPkgFw);
        WriteAll(FtpRoot() + "/Program.bin", kPkgRoot);
        WriteAll(FtpRoot() + "/" + kOddDir + "/Program.bin", kPkgFw);
        WriteAll(std::string(kSrvDir) + "/www/Program.bin", kPkgFw);
        ASSERT_TRUE(UseBusyboxTools());
        ASSERT_TRUE(StartTftpd(s_stTftpd, TftpRoot()));
        ASSERT_TRUE(StartFtp(s_stFtp, FtpRoot(), kUser, kPassword));
        ASSERT_TRUE(StartNginx(s_stNginx, std::string(kSrvDir) + "/www"));
    }
    static void TearDownTestSuite()
    {
        s_stNginx.Stop();
        s_stFtp.Stop();
        s_stTftpd.Stop();
    }
    void SetUp() override
    {
        TransferTest::SetUp();
        // A canary left by an earlier test would otherwise make this one fail in TearDown.
        unlink(kCanary);
    }
    /* Whatever the case, the password shows nowhere and no shell ran a value. */
    void TearDown() override
    {
        // Output is complete only after Finish(), so it comes before the checks. Load() has
        // normally called it already, so a second call must do no harm.
        Finish();
        EXPECT_EQ(std::string::npos, Log().find(kPassword)) << "password in the update log";
        EXPECT_EQ(std::string::npos, strOut.find(kPassword)) << "password on the console";
        EXPECT_FALSE(Exists(kCanary)) << "a request value was run by the shell";
        TransferTest::TearDown();
    }

    // For the HTTP type strSrc is the local package copy and strUrl tells where it comes from; for
    // tftp and FTP strSrc is the name on the server. Finish() runs before the return, so callers
    // can examine strOut and Log() at once.
    int32_t Load(int32_t iType, const std::string &strSrc, const std::string &strUrl = "",
                 const std::string &strPassword = kPassword)
    {
        UPDATE_TRANSFER_S stXfer = TEST_Transfer(
            iType, "127.0.0.1", kUser.c_str(), strPassword.c_str(), strSrc.c_str(), strUrl.c_str());
        int32_t iRet = UPDATE_LoadPacketHead(&stXfer, szHead, szCompat);
        Finish();
        return iRet;
    }
    void ExpectHeadOf(const std::string &strPkg)
    {
        // The lengths are given explicitly because both fields hold NULs: a C string comparison
        // would stop at the first and miss wrong padding.
        EXPECT_EQ(strPkg.substr(0, PACKET_HEAD_LEN), std::string(szHead, PACKET_HEAD_LEN));
        EXPECT_EQ(strPkg.substr(PACKET_HEAD_LEN, PACKET_COMPAT_LEN),
                  std::string(szCompat, PACKET_COMPAT_LEN));
    }
};

TestServer Fetch::s_stTftpd;
TestServer Fetch::s_stFtp;
TestServer Fetch::s_stNginx;

/* A fetch by tftp or ftpget that succeeds at the first attempt. */
struct ToolCase
{
    const char *pszName;
    int32_t iType;
    std::string strSrc;
    const std::string *pstrPkg;
    // The whole command as the log shows it, with the password masked.
    const char *pszLoggedCmd;
    friend void PrintTo(const ToolCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class ToolFetch : public Fetch, public ::testing::WithParamInterface<ToolCase>
{
};

TEST_P(ToolFetch, FetchesIntoRamAndReadsHead)
{
    const ToolCase &c = GetParam();
    ASSERT_EQ(0, Load(c.iType, c.strSrc));
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == *c.pstrPkg);
    ExpectHeadOf(*c.pstrPkg);
    std::string strLog = Log();
    EXPECT_NE(std::string::npos, strOut.find("loading Program.bin....\ndone!\n")) << strOut;
    // The newline closes the match, so an argument added at the end of the command fails the test
    // as well.
    EXPECT_NE(std::string::npos, strLog.find(std::string("loading cmd: ") + c.pszLoggedCmd + "\n"))
        << strLog;
    EXPECT_EQ(std::string::npos, strOut.find("loading cmd:")) << "log file only";
    EXPECT_NE(std::string::npos, strLog.find("open file:/tmp/Program.bin\n"));
    EXPECT_NE(std::string::npos, strLog.find("read head:"));
}

// A single quote inside a value is written as '\'' : it closes the quoted string, adds an escaped
// quote and opens a new one. The user name's ending )'" thus appears as )'\''"' in the command.
// The mask is six stars although the password has 29 characters, so its length does not show
// either. TRANS_TYPE_TFTP_ALT must give the same command as TRANS_TYPE_TFTP.
INSTANTIATE_TEST_SUITE_P(
    Servers, ToolFetch,
    ::testing::Values(
        ToolCase{"TftpDirectory", TRANS_TYPE_TFTP, "fw/Program.bin", &kPkgFw,
                 "mkdir -p /tmp;tftp -g -r 'fw/Program.bin' -l /tmp/Program.bin '127.0.0.1' -b "
                 "8192 2>>/var/log/update.log"},
        ToolCase{"TftpRoot", TRANS_TYPE_TFTP, "Program.bin", &kPkgRoot,
                 "mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin '127.0.0.1' -b 8192 "
                 "2>>/var/log/update.log"},
        ToolCase{"TftpAlt", TRANS_TYPE_TFTP_ALT, "fw/Program.bin", &kPkgFw,
                 "mkdir -p /tmp;tftp -g -r 'fw/Program.bin' -l /tmp/Program.bin '127.0.0.1' -b "
                 "8192 2>>/var/log/update.log"},
        ToolCase{"FtpOddValues", TRANS_TYPE_FTP, kOddDir + "/Program.bin", &kPkgFw,
                 "mkdir -p /tmp;ftpget -u 'op er;$(touch /tmp/canary)'\\''\"' -p '******' "
                 "'127.0.0.1' /tmp/Program.bin 'f w;'\\''q'\\''$(touch /tmp/canary)/Program.bin' "
                 "2>>/var/log/update.log"},
        ToolCase{"FtpRoot", TRANS_TYPE_FTP, "Program.bin", &kPkgRoot,
                 "mkdir -p /tmp;ftpget -u 'op er;$(touch /tmp/canary)'\\''\"' -p '******' "
                 "'127.0.0.1' /tmp/Program.bin 'Program.bin' 2>>/var/log/update.log"}),
    CaseName());

// The update log masks the password, so only the server's own log can show that the quoting gave
// back both values byte for byte.
TEST_F(Fetch, FtpAccountArrivesUnchanged)
{
    ASSERT_EQ(0, Load(TRANS_TYPE_FTP, "Program.bin"));
    std::string strLogin = "LOGIN user=[" + kUser + "] pass=[" + kPassword + "]";
    EXPECT_NE(std::string::npos, ReadAll(std::string(kSrvDir) + "/ftp.log").find(strLogin));
}

/* Three failing attempts, one second apart, then the failure. */
struct FailCase
{
    const char *pszName;
    int32_t iType;
    const char *pszSrc;
    const char *pszPassword;
    const char *pszToolError; /* what the tool appends to the log each time */
    friend void PrintTo(const FailCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class ToolFails : public Fetch, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(ToolFails, ThreeAttempts)
{
    const FailCase &c = GetParam();
    // The log starts empty, so the error counts below belong to this load alone.
    WriteAll(UPDATE_LOG_FILE, "");
    EXPECT_EQ(-1, Load(c.iType, c.pszSrc, "", c.pszPassword));
    // Each pause keeps the log as it stood when the pause began. Pause 0 must show the tool's
    // error once, pause 1 twice and pause 2 three times. The final log still shows three, so no
    // fourth attempt follows the last pause.
    ASSERT_EQ(3u, Pauses().size()) << "a pause after each failure";
    for (size_t i = 0; i < Pauses().size(); i++)
    {
        EXPECT_EQ(1u, Pauses()[i].uiSeconds) << "pause " << i;
        EXPECT_EQ((int)i + 1, CountOf(Pauses()[i].strLogBefore, c.pszToolError))
            << "pause " << i << " follows failure " << i + 1;
    }
    EXPECT_NE(std::string::npos,
              strOut.find("loading Program.bin....\nload bin file failed! please "
                          "try again!\nGet remote bin file failed.\n"))
        << strOut;
    EXPECT_EQ(1, CountOf(strOut, "Get remote bin file failed."));
    EXPECT_EQ(3, CountOf(Log(), c.pszToolError)) << Log();
    // TearDown looks for kPassword only, so the case's own password is checked here. The tftp case
    // has one too: a value the tool does not use must not show either.
    EXPECT_EQ(std::string::npos, Log().find(c.pszPassword));
    EXPECT_EQ(std::string::npos, strOut.find(c.pszPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ToolFails,
    ::testing::Values(FailCase{"TftpNoFile", TRANS_TYPE_TFTP, "nothere/Program.bin", "unused pass",
                               "File not found"},
                      FailCase{"FtpWrongPassword", TRANS_TYPE_FTP, "Program.bin",
                               "wrong pass;'$(x)'", "unexpected server response to PASS"}),
    CaseName());

TEST_F(Fetch, CloudDownloadsThenReadsHead)
{
    std::string strUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/Program.bin";
    ASSERT_EQ(0, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, strUrl));
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == kPkgFw);
    ExpectHeadOf(kPkgFw);
    // The download's settings stay in the global g_stDownload after the load, and the status file
    // keeps its final record.
    EXPECT_STREQ(strUrl.c_str(), g_stDownload.szUrl);
    EXPECT_STREQ(UPDATE_TMP_PACKET, g_stDownload.szFile);
    EXPECT_EQ("Stat:0,DownladRate:100", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ(std::string::npos, strOut.find("loading Program.bin")) << "no tool for HTTP";
}

/* What an earlier download from strUrl leaves beside its package. */
void RecordSource(const std::string &strUrl)
{
    // The file holds the bare URL with no newline, the same form a download writes, as the test
    // for another source compares it whole.
    WriteAll(UPDATE_TMP_PACKET_SRC, strUrl);
}

// The copy is kPkgRoot and its recorded source equals the requested URL. Nothing is started here
// to serve that URL, so a load that succeeds with kPkgRoot's head must have used the copy.
TEST_F(Fetch, CloudReusesEarlierPackage)
{
    WriteAll(UPDATE_TMP_PACKET, kPkgRoot);
    RecordSource("http://127.0.0.1:9/Program.bin");
    ASSERT_EQ(0, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, "http://127.0.0.1:9/Program.bin"));
    ExpectHeadOf(kPkgRoot);
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE)) << "no download was set up";
    EXPECT_EQ('\0', g_stDownload.szUrl[0]);
}

/* What a killed download leaves is fetched again; a copy downloaded from
 * the same URL whose download ended, or whose status file is gone, is used
 * as it is. */
struct ReuseCase
{
    const char *pszName;
    const char *pszRecord; /* null: no download record */
    // True when the copy must be replaced by the server's package, false when it must stay.
    bool bFetched;
    friend void PrintTo(const ReuseCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class CloudCopy : public Fetch, public ::testing::WithParamInterface<ReuseCase>
{
};

TEST_P(CloudCopy, FetchedAgainOnlyWhenItsDownloadDidNotEnd)
{
    const ReuseCase &c = GetParam();
    // The copy is cut to 5000 bytes even in the cases that keep it, which shows that the status
    // record decides and not the size or content of the copy.
    WriteAll(UPDATE_TMP_PACKET, kPkgRoot.substr(0, 5000));
    if (c.pszRecord != nullptr)
    {
        WriteAll(UPDATE_DOWNLOAD_FILE, c.pszRecord);
    }
    std::string strUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/Program.bin";
    // The source matches the URL, so a different source cannot be the reason for fetching again.
    RecordSource(strUrl);
    ASSERT_EQ(0, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, strUrl));
    // Checked in both directions: the server's package and the console message must appear
    // together when a fetch is expected, and neither when it is not.
    EXPECT_EQ(c.bFetched, ReadAll(UPDATE_TMP_PACKET) == kPkgFw);
    EXPECT_EQ(c.bFetched, strOut.find("/tmp/Program.bin is from a download that did not end: "
                                      "fetched again\n") != std::string::npos)
        << strOut;
}

// Stat alone does not decide, as it is 0 both for the complete record and for the one at 42. Of
// the two, only the record whose rate reached 100 lets the copy stay.
INSTANTIATE_TEST_SUITE_P(Records, CloudCopy,
                         ::testing::Values(ReuseCase{"NoRecord", nullptr, false},
                                           ReuseCase{"Complete", "Stat:0,DownladRate:100", false},
                                           ReuseCase{"Arriving", "Stat:0,DownladRate:42", true},
                                           ReuseCase{"JustStarted", "Stat:1,DownladRate:0", true}),
                         CaseName());

/* A copy is used again only for the URL it was downloaded from: another
 * URL's package, or one no download of this program made, is fetched anew. */
TEST_F(Fetch, CloudCopyOfAnotherSourceIsFetchedAgain)
{
    std::string strUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/Program.bin";
    // The cast gives both list elements the type const char *; with a plain nullptr the list's
    // element type could not be deduced.
    for (const char *pszSource :
         {"http://127.0.0.1:9/Program.bin", static_cast<const char *>(nullptr)})
    {
        WriteAll(UPDATE_TMP_PACKET, kPkgRoot);
        // The first pass leaves strUrl as the recorded source. Without this unlink the pass with
        // no source would find a matching record and keep kPkgRoot.
        unlink(UPDATE_TMP_PACKET_SRC);
        if (pszSource != nullptr)
        {
            RecordSource(pszSource);
        }
        ASSERT_EQ(0, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, strUrl));
        EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == kPkgFw) << (pszSource ? pszSource : "none");
        EXPECT_EQ(strUrl, ReadAll(UPDATE_TMP_PACKET_SRC)) << "the new copy's source";
    }
}

// The tftp fetch overwrites the copy, so the URL recorded beside it no longer describes it. If the
// record stayed, a later HTTP load of that URL would take the tftp package for its own download.
TEST_F(Fetch, ToolFetchDropsTheDownloadSource)
{
    WriteAll(UPDATE_TMP_PACKET, kPkgFw);
    RecordSource("http://127.0.0.1:9/Program.bin");
    ASSERT_EQ(0, Load(TRANS_TYPE_TFTP, "Program.bin"));
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == kPkgRoot);
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET_SRC)) << "the server's copy is no download of that URL";
}

TEST_F(Fetch, CloudFailureMessages)
{
    std::string strUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/missing";
    // A download that fails returns 2, whereas one that cannot be set up returns -1, as the next
    // test shows. The closing failure message is expected twice here, but once when a tool fails.
    EXPECT_EQ(2, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, strUrl));
    EXPECT_NE(std::string::npos, strOut.find("download version failed.\nGet remote bin file "
                                             "failed.\nGet remote bin file failed.\n"))
        << strOut;
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET_SRC)) << "the source goes with its package";
    // A failed download publishes 101, a value above the 100 of a complete one, so a reader of the
    // rate can tell the two apart.
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
}

TEST_F(Fetch, CloudSetUpFailure)
{
    // A directory at the status file's path cannot be opened for writing, so the set-up fails
    // before any transfer. The expected messages run together because the first two end without a
    // newline.
    ASSERT_EQ(0, mkdir(UPDATE_DOWNLOAD_FILE, 0755));
    EXPECT_EQ(-1, Load(TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, "http://127.0.0.1:9/"));
    EXPECT_NE(std::string::npos,
              strOut.find("failed to openfailed to init download statdownload version failed.\n"))
        << strOut;
}

/* Local packages are read where they lie; nothing is copied or fetched. */
struct LocalCase
{
    const char *pszName;
    int32_t iType;
    // The length the package is cut to, which may end inside the head or the list.
    size_t ulSize;
    friend void PrintTo(const LocalCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class LocalRead : public Fetch, public ::testing::WithParamInterface<LocalCase>
{
};

TEST_P(LocalRead, ReadsHeadInPlace)
{
    const LocalCase &c = GetParam();
    // Built at full size and then cut, because MakePackage needs room for the whole head and list.
    std::string strPkg = MakePackage("local$x$V3$3", "NVR-L", 8192, 13).substr(0, c.ulSize);
    ASSERT_EQ(0, system("mkdir -p '/tmp/usb disk'"));
    std::string strPath = "/tmp/usb disk/Program.bin";
    WriteAll(strPath, strPkg);
    ASSERT_EQ(0, Load(c.iType, strPath));
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    std::string strHead = strPkg.substr(0, PACKET_HEAD_LEN);
    strHead.resize(PACKET_HEAD_LEN, '\0');
    // substr throws when its start lies beyond the end, hence the size test. Cut to 100 bytes, the
    // package gives a head of 100 bytes and 156 NULs, and a list of NULs only. Cut to 1000, it
    // gives the whole head and leaves 744 bytes for the list, with NULs after them.
    std::string strCompat =
        strPkg.size() > PACKET_HEAD_LEN ? strPkg.substr(PACKET_HEAD_LEN, PACKET_COMPAT_LEN) : "";
    strCompat.resize(PACKET_COMPAT_LEN, '\0');
    EXPECT_EQ(strHead, std::string(szHead, sizeof(szHead)));
    EXPECT_EQ(strCompat, std::string(szCompat, sizeof(szCompat)));
    EXPECT_NE(std::string::npos, Log().find("open file:" + strPath + "\n"));
}

// Type 2 is given as a bare number and must be read in place just like TRANS_TYPE_LOCAL.
INSTANTIATE_TEST_SUITE_P(Packages, LocalRead,
                         ::testing::Values(LocalCase{"Whole", TRANS_TYPE_LOCAL, 8192},
                                           LocalCase{"UnparsedType", 2, 8192},
                                           LocalCase{"ShorterThanHead", TRANS_TYPE_LOCAL, 100},
                                           LocalCase{"EndsInCompatList", TRANS_TYPE_LOCAL, 1000}),
                         CaseName());

TEST_F(Fetch, LocalPackageMissing)
{
    EXPECT_EQ(-1, Load(TRANS_TYPE_LOCAL, "/tmp/nowhere/Program.bin"));
    EXPECT_NE(std::string::npos,
              strOut.find("Get version failed (error No such file or directory)\n"));
}

TEST_F(Fetch, LocalPackageUnreadable)
{
    /* a directory is not opened at all */
    ASSERT_EQ(0, system("mkdir -p /tmp/dir/Program.bin"));
    EXPECT_EQ(-1, Load(TRANS_TYPE_LOCAL, "/tmp/dir/Program.bin"));
    // The mode is octal: 40000 marks a directory and 755 is what mkdir gives under a umask of 022,
    // so another umask would change the text. The error is the one for a refused operation, not
    // the one a read of a directory would give.
    EXPECT_NE(std::string::npos, strOut.find("/tmp/dir/Program.bin is not a regular file (mode "
                                             "40755): not read\nGet version failed (error "
                                             "Operation not permitted)\n"))
        << strOut;
}

TEST_F(Fetch, RemoteBinLocalFetchesNothing)
{
    UPDATE_TRANSFER_S stXfer =
        TEST_Transfer(TRANS_TYPE_LOCAL, "127.0.0.1", "u", "p", "Program.bin", "");
    // Calls the fetch step directly and not through Load(), which would go on to read the head.
    // Finish() must then be called here before strOut is compared.
    EXPECT_EQ(0, UPDATE_GetRemoteBin(&stXfer));
    Finish();
    EXPECT_EQ("", strOut);
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
}

} // namespace
