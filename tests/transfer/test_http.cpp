#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "entry/update_defs.h"
#include "sandbox_test.h"
#include "transfer/update_http.h"
#include "transfer/update_rate.h"
#include "transfer_test.h"

using namespace transfer_test;

namespace
{

// This is 1048699 bytes. The stall points used below (100000, 300000 and 700000) must stay smaller
// than it, or those transfers would end before they stall.
const size_t kPkgSize = 1024 * 1024 + 123;

std::string WwwDir()
{
    return std::string(kSrvDir) + "/www";
}

std::string NginxUrl(const std::string &strPath)
{
    return "http://127.0.0.1:" + std::to_string(kNginxPort) + strPath;
}

std::string FaultUrl(const std::string &strPath)
{
    return "http://127.0.0.1:" + std::to_string(kFaultPort) + strPath;
}

// Tests compare a download with a fresh call of this, so Pattern has to give the same bytes for
// the same arguments.
std::string Package()
{
    return Pattern(kPkgSize, 1);
}

/* nginx and the fault server, started once for the test program. */
class Http : public TransferTest
{
  protected:
    // These are static because the suite-wide set-up has no fixture object. The suites derived
    // from Http share them, so one suite must stop the servers before the next starts them on the
    // same ports.
    static TestServer s_stNginx;
    static TestServer s_stFault;

    static void SetUpTestSuite()
    {
        // The literal path has to agree with WwwDir(), which builds its own from kSrvDir; the
        // files written next need the directory.
        ASSERT_EQ(0, system("mkdir -p /tmp/srv/www"));
        WriteAll(WwwDir() + "/pkg", Package());
        // This file and the next lie on both sides of the size limit: exactly the minimum is
        // accepted, one byte less is refused.
        WriteAll(WwwDir() + "/exact", Pattern(UPDATE_HTTP_MIN_SIZE, 2));
        WriteAll(WwwDir() + "/short", Pattern(UPDATE_HTTP_MIN_SIZE - 1, 3));
        ASSERT_TRUE(StartNginx(s_stNginx, WwwDir()));
        // The fault server is handed nginx's base URL as the place it can send a client to, as the
        // /stallto/ path does.
        ASSERT_TRUE(StartFaultHttp(s_stFault, WwwDir(), NginxUrl("")));
    }
    static void TearDownTestSuite()
    {
        s_stFault.Stop();
        s_stNginx.Stop();
    }

    // Runs one transfer to the usual package path and returns its state. Finish() comes before the
    // return, so callers can search strOut and the log straight away.
    int32_t Download(const std::string &strUrl)
    {
        // The init clears the URL and the file name, so it has to run before they are filled in.
        EXPECT_EQ(0, UPDATE_InitDownloadStat(&g_stDownload));
        snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", strUrl.c_str());
        snprintf(g_stDownload.szFile, sizeof(g_stDownload.szFile), "%s", UPDATE_TMP_PACKET);
        int32_t iRet = UPDATE_HttpDownload(&g_stDownload);
        Finish();
        // The limits the program asked for are checked on each download, because the stalls in
        // these tests are cut after a shorter time than the 30 s requested.
        STALL_RULE_S stRule = AskedStallRule();
        EXPECT_EQ(1, stRule.lLimit) << "bytes per second";
        EXPECT_EQ(30, stRule.lTime) << "seconds below the limit that make a stall";
        return iRet;
    }
};

TestServer Http::s_stNginx;
TestServer Http::s_stFault;

/* How a download ends. pszFile: the served file the package copy must equal
 * after a success (null: not compared). */
struct OutcomeCase
{
    const char *pszName;
    bool bNginx;
    const char *pszPath;
    // Expected both as the return value and as uiStat: 0 is success, 2 a file that is too small, 4
    // a failed transfer.
    int32_t iStatus;
    const char *pszFile;
    std::vector<const char *> vecMessages;
    friend void PrintTo(const OutcomeCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one that comes through Http.
class Outcome : public Http, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(Outcome, StatusFilesAndMessages)
{
    const OutcomeCase &c = GetParam();
    std::string strUrl = c.bNginx ? NginxUrl(c.pszPath) : FaultUrl(c.pszPath);
    EXPECT_EQ(c.iStatus, Download(strUrl));
    EXPECT_EQ((uint32_t)c.iStatus, g_stDownload.uiStat);
    // Each message has to reach both the standard output and the log file.
    for (const char *pszMessage : c.vecMessages)
    {
        EXPECT_NE(std::string::npos, strOut.find(pszMessage)) << pszMessage << "\n" << strOut;
        EXPECT_NE(std::string::npos, Log().find(pszMessage)) << pszMessage;
    }
    if (c.iStatus == (int32_t)DOWNLOAD_STAT_OK)
    {
        // Null is used for the accepted error page, which equals no served file;
        // LargeErrorPageIsTheFile looks at its content.
        if (c.pszFile != nullptr)
        {
            EXPECT_TRUE(ReadAll(WwwDir() + "/" + c.pszFile) == ReadAll(UPDATE_TMP_PACKET));
        }
        // The spelling DownladRate belongs to the record's format and must stay the same wherever
        // a record is written or expected.
        EXPECT_EQ("Stat:0,DownladRate:100", ReadAll(UPDATE_DOWNLOAD_FILE));
        // A finished download is half of the whole update: install progress 0 and download rate
        // 100 give (0 + 100) / 2 = 50.
        EXPECT_EQ("50", ReadAll(UPDATE_RATE_FILE));
        EXPECT_EQ(50, g_stStatus.iRate);
        EXPECT_EQ(0, g_stStatus.iErrCode);
    }
    else
    {
        // A failure removes both the partial package and the record, and publishes 101, which no
        // percentage can be.
        EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
        EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
        EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
        EXPECT_EQ(-1, g_stStatus.iErrCode);
    }
}

const char *const kTooSmall = "File too small, maybe no file on website.";

// In "err is 47/302" the first number is libcurl's code and the second the HTTP status. A 404
// alone does not fail the download: its line is printed, then the size decides, so the 500 page
// ends in state 2 and the 20000 page in state 0. Three redirects are followed; the fourth ends in
// libcurl's code 47, too many redirects, and state 4.
INSTANTIATE_TEST_SUITE_P(
    Servers, Outcome,
    ::testing::Values(
        OutcomeCase{"Whole", true, "/pkg", 0, "pkg", {}},
        OutcomeCase{"ExactlyMinimum", true, "/exact", 0, "exact", {}},
        OutcomeCase{"OneBelowMinimum", true, "/short", 2, nullptr, {kTooSmall}},
        OutcomeCase{"NginxNotFound",
                    true,
                    "/missing",
                    2,
                    nullptr,
                    {"Http breakpoint transmission fails. err is 0/404\n", kTooSmall,
                     "Download failed err is[2]\n"}},
        OutcomeCase{"NotFoundPage500",
                    false,
                    "/notfound/500",
                    2,
                    nullptr,
                    {"Http breakpoint transmission fails. err is 0/404\n", kTooSmall}},
        OutcomeCase{"LargeErrorPageAccepted",
                    false,
                    "/notfound/20000",
                    0,
                    nullptr,
                    {"Http breakpoint transmission fails. err is 0/404\n"}},
        OutcomeCase{"NoContentLength", false, "/nolength/200000", 2, nullptr, {kTooSmall}},
        OutcomeCase{"ThreeRedirects", false, "/redirect/3/pkg", 0, "pkg", {}},
        OutcomeCase{"FourRedirects",
                    false,
                    "/redirect/4/pkg",
                    4,
                    nullptr,
                    {"Http breakpoint transmission fails. err is 47/302\n",
                     "Fail to call curl_easy_perform, err:47", "Download failed err is[4]\n"}}),
    CaseName());

TEST_F(Http, LargeErrorPageIsTheFile)
{
    EXPECT_EQ(0, Download(FaultUrl("/notfound/20000")));
    std::string strFile = ReadAll(UPDATE_TMP_PACKET);
    EXPECT_EQ(20000u, strFile.size());
    // Position 0 means that the file begins with the error page, not merely that it contains it.
    EXPECT_EQ(0u, strFile.find("<html><body>404"));
}

TEST_F(Http, RefusedConnection)
{
    // Nothing is expected to listen on port 9. The connection is refused, which is libcurl's code
    // 7, and the HTTP status stays 0 because no response came.
    EXPECT_EQ(4, Download("http://127.0.0.1:9/Program.bin"));
    EXPECT_NE(std::string::npos, strOut.find("Http breakpoint transmission fails. err is 7/0\n"));
    EXPECT_NE(std::string::npos, strOut.find("Fail to call curl_easy_perform, err:7"));
    EXPECT_EQ(std::string::npos, strOut.find("Http error: ")) << "explained for names and TLS only";
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
}

// Both calls give up before any transfer and return -1, which is none of the download states.
TEST_F(Http, CannotStart)
{
    EXPECT_EQ(-1, UPDATE_HttpDownload(nullptr));
    UPDATE_DOWNLOAD_S stDl = {};
    // This context is filled by hand without the init; only the URL and the file name are set and
    // the rest is zero.
    snprintf(stDl.szUrl, sizeof(stDl.szUrl), "%s", NginxUrl("/pkg").c_str());
    // The directory does not exist, so the local file cannot be created even though the URL is
    // good.
    snprintf(stDl.szFile, sizeof(stDl.szFile), "/tmp/no/such/dir/Program.bin");
    EXPECT_EQ(-1, UPDATE_HttpDownload(&stDl));
    Finish();
    // The null call prints the first line and the bad path the second. Searching for them as one
    // text also shows that nothing was printed in between.
    EXPECT_NE(std::string::npos, strOut.find("Invalid param.\nFail to open file\n")) << strOut;
}

/* Transfers cut by the low-speed limit after some data (the program asks
 * for 30 s, curl here waits kStallSec). pszPath names the stall points. */
struct ResumeCase
{
    const char *pszName;
    std::string strPath;
    // Counts the first request too, so one stall point means 2 attempts.
    int iAttempts;
    friend void PrintTo(const ResumeCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Resume : public Http, public ::testing::WithParamInterface<ResumeCase>
{
};

TEST_P(Resume, AppendsTheRest)
{
    const ResumeCase &c = GetParam();
    EXPECT_EQ(0, Download(FaultUrl(c.strPath)));
    // The whole content is compared, since a resume at a wrong offset would repeat or skip bytes
    // while the state still said success.
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == Package()) << "resumed file differs from the source";
    // Each cut attempt prints one line with code 28, libcurl's timeout, and the last attempt
    // prints none: 3 attempts give 2 lines.
    EXPECT_EQ(c.iAttempts - 1, CountOf(strOut, "Http breakpoint transmission fails. err is 28/"))
        << strOut;
    EXPECT_EQ("Stat:0,DownladRate:100", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ(0, g_stStatus.iErrCode);
}

// NearTheEnd stalls at 1048699 - 4000 = 1044699, so the resumed request fetches only 4000 bytes.
// The size check must therefore count the whole package and not the last part.
INSTANTIATE_TEST_SUITE_P(
    Stalls, Resume,
    ::testing::Values(ResumeCase{"Once", "/stall/300000/pkg", 2},
                      ResumeCase{"Twice", "/stall/100000,700000/pkg", 3},
                      /* the rest is shorter than the minimum, the package is not */
                      ResumeCase{"NearTheEnd", "/stall/" + std::to_string(kPkgSize - 4000) + "/pkg",
                                 2}),
    CaseName());

/* The ranged request of the resume is answered by nginx. */
TEST_F(Http, ResumeFromRealServer)
{
    EXPECT_EQ(0, Download(FaultUrl("/stallto/300000/pkg")));
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == Package());
    // Status 206 is Partial Content, the answer to a ranged request. The spaces around it keep the
    // search from matching digits inside a longer number.
    EXPECT_NE(std::string::npos, ReadAll(std::string(kSrvDir) + "/nginx-access.log").find(" 206 "));
}

TEST_F(Http, StallWithoutDataFails)
{
    EXPECT_EQ(4, Download(FaultUrl("/silent")));
    // The 0 after the slash says that no HTTP status had arrived when the time ran out.
    EXPECT_NE(std::string::npos, strOut.find("Http breakpoint transmission fails. err is 28/0\n"));
    EXPECT_NE(std::string::npos, strOut.find("Fail to call curl_easy_perform, err:28"));
    // The server's own log is counted, which would show a second request even if the program
    // printed nothing about it. The trailing space ends the path, so longer paths do not match.
    EXPECT_EQ(1, CountOf(ReadAll(std::string(kSrvDir) + "/fault.log"), "REQUEST /silent "))
        << "no resume without data";
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
}

/* The system's CA bundle, as libcurl reads it by default. */
const char *const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// The server on this port speaks plain http and only its redirect target uses TLS. It runs beside
// the other servers, so the number must differ from theirs.
const unsigned short kRedirectTlsPort = 8446;

std::string TlsUrl(unsigned short usPort, const char *pszHost, const std::string &strPath)
{
    return std::string("https://") + pszHost + ":" + std::to_string(usPort) + strPath;
}

/* fault_http.py over TLS with the test CA's certificate for "localhost" and
 * with a self-signed one, and a plain one whose /moved/ goes to the first.
 * bTrustCa: the test CA is the system's bundle for the test (bound over it
 * in the sandbox's own mount namespace), else the bundle does not know it. */
class HttpTls : public Http
{
  protected:
    static TestServer s_stTls;
    static TestServer s_stSelfSigned;
    static TestServer s_stRedirect;

    static void SetUpTestSuite()
    {
        Http::SetUpTestSuite();
        ASSERT_TRUE(MakeTestTls());
        ASSERT_TRUE(StartFaultHttps(s_stTls, WwwDir(), kFaultTlsPort, "server", FaultUrl("")));
        ASSERT_TRUE(StartFaultHttps(s_stSelfSigned, WwwDir(), kFaultSelfSignedPort, "selfsigned"));
        ASSERT_TRUE(s_stRedirect.Start({"/usr/bin/python3",
                                        std::string(TRANSFER_SCRIPT_DIR) + "/fault_http.py",
                                        std::to_string(kRedirectTlsPort), WwwDir(),
                                        TlsUrl(kFaultTlsPort, "localhost", "")},
                                       std::string(kSrvDir) + "/fault-redirect.log") &&
                    WaitTcp(kRedirectTlsPort));
    }
    static void TearDownTestSuite()
    {
        s_stRedirect.Stop();
        s_stSelfSigned.Stop();
        s_stTls.Stop();
        Http::TearDownTestSuite();
    }

    // Set only once the mount has succeeded, so that TearDown never unmounts something this test
    // did not mount.
    bool bBound = false;
    // Call this before Download(), because libcurl reads the bundle while it sets up the TLS
    // connection.
    void TrustTestCa()
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, mount(TlsFile("ca.crt").c_str(), kSystemBundle, nullptr, MS_BIND, nullptr))
            << strerror(errno);
        bBound = true;
    }
    // gtest runs this also after a fatal failure in the test body, so the bundle is uncovered
    // again in that case too.
    void TearDown() override
    {
        if (bBound)
        {
            umount(kSystemBundle);
        }
        Http::TearDown();
    }
};

TestServer HttpTls::s_stTls;
TestServer HttpTls::s_stSelfSigned;
TestServer HttpTls::s_stRedirect;

/* A refused server or an unknown name: the download fails as any transfer
 * does, and one more line gives libcurl's reason. */
struct RefusalCase
{
    const char *pszName;
    bool bTrustCa;
    std::string strUrl;
    int iCurlCode;
    const char *pszReason;
    int iResponse = 0; /* the last answer's code: a refused redirect's own */
    friend void PrintTo(const RefusalCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Refusal : public HttpTls, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(Refusal, FailsWithTheReason)
{
    const RefusalCase &c = GetParam();
    if (c.bTrustCa)
    {
        TrustTestCa();
    }
    EXPECT_EQ(4, Download(c.strUrl));
    std::string strCode = std::to_string(c.iCurlCode);
    for (const std::string &strLine : {"Http breakpoint transmission fails. err is " + strCode +
                                           "/" + std::to_string(c.iResponse) + "\n",
                                       std::string("Http error: ") + c.pszReason + "\n",
                                       "Fail to call curl_easy_perform, err:" + strCode,
                                       std::string("Download failed err is[4]\n")})
    {
        EXPECT_NE(std::string::npos, strOut.find(strLine)) << strLine << "\n" << strOut;
        EXPECT_NE(std::string::npos, Log().find(strLine)) << strLine;
    }
    EXPECT_EQ(1, CountOf(strOut, "Http error: "));
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
    EXPECT_EQ(-1, g_stStatus.iErrCode);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Refusal,
    ::testing::Values(
        RefusalCase{"UnknownCa", false, TlsUrl(kFaultTlsPort, "localhost", "/file/pkg"), 60,
                    "SSL certificate problem: unable to get local issuer certificate"},
        RefusalCase{"SelfSigned", true, TlsUrl(kFaultSelfSignedPort, "localhost", "/file/pkg"), 60,
                    "SSL certificate problem: self-signed certificate"},
        RefusalCase{"OtherHostName", true, TlsUrl(kFaultTlsPort, "127.0.0.1", "/file/pkg"), 60,
                    "SSL: no alternative certificate subject name matches target host name "
                    "'127.0.0.1'"},
        /* The sandbox has no route to a name server: the name is unknown. */
        RefusalCase{"UnknownHost", false, "http://no-such-host.invalid/pkg", 6,
                    "Could not resolve host: no-such-host.invalid"},
        /* An https download is not moved to plain http (the server's 302
         * names the plain fault server), and no scheme but http and https
         * reads anything. */
        RefusalCase{"RedirectedToHttp", true, TlsUrl(kFaultTlsPort, "localhost", "/moved/pkg"), 1,
                    "Protocol \"http\" not supported or disabled in libcurl", 302},
        RefusalCase{"FileScheme", false, "file:///tmp/srv/www/pkg", 1,
                    "Protocol \"file\" not supported or disabled in libcurl"}),
    CaseName());

/* With the test CA in the bundle: the whole file, a resume over TLS, and an
 * http URL redirected to https. */
struct TlsCase
{
    const char *pszName;
    std::string strUrl;
    // The number of cut attempts expected, and so of lines with code 28; 0 means that the first
    // request brings the whole file.
    int iStalls;
    friend void PrintTo(const TlsCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Tls : public HttpTls, public ::testing::WithParamInterface<TlsCase>
{
};

TEST_P(Tls, DownloadsThePackage)
{
    const TlsCase &c = GetParam();
    // Needed for the redirected case as well: it starts on plain http, but its target's
    // certificate is still verified.
    TrustTestCa();
    EXPECT_EQ(0, Download(c.strUrl));
    EXPECT_TRUE(ReadAll(UPDATE_TMP_PACKET) == Package()) << "downloaded file differs";
    EXPECT_EQ(c.iStalls, CountOf(strOut, "Http breakpoint transmission fails. err is 28/"))
        << strOut;
    // A reason line here would mean that a certificate or a name was refused along the way.
    EXPECT_EQ(std::string::npos, strOut.find("Http error: ")) << strOut;
    EXPECT_EQ("Stat:0,DownladRate:100", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ(0, g_stStatus.iErrCode);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Tls,
    ::testing::Values(
        TlsCase{"Whole", TlsUrl(kFaultTlsPort, "localhost", "/file/pkg"), 0},
        TlsCase{"ResumedAfterStall", TlsUrl(kFaultTlsPort, "localhost", "/stall/300000/pkg"), 1},
        TlsCase{"RedirectedFromHttp",
                "http://localhost:" + std::to_string(kRedirectTlsPort) + "/moved/pkg", 0}),
    CaseName());

/* One progress report: the record written and the value published. */
struct ProgressCase
{
    // Total comes before current, the order in which libcurl passes them to a progress callback.
    curl_off_t llTotal;
    curl_off_t llNow;
    const char *pszRecord;
    const char *pszPublished; /* with the download configured: (0 + rate) / 2 */
    // These rows have no name, so a failure is shown as current/total, such as 42/100.
    friend void PrintTo(const ProgressCase &c, std::ostream *pOs)
    {
        *pOs << c.llNow << "/" << c.llTotal;
    }
};

class Progress : public TransferTest, public ::testing::WithParamInterface<ProgressCase>
{
};

TEST_P(Progress, WritesTruncatedPercentage)
{
    const ProgressCase &c = GetParam();
    // A URL in the global context is what marks a download as configured. Without it the rate
    // would be published unblended.
    snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "http://127.0.0.1/");
    // The state begins as started, while the expected records say Stat:0, so the handler has to
    // change it itself.
    g_stDownload.uiStat = DOWNLOAD_STAT_START;
    // The last two arguments are the upload counts, unused in a download. Returning 0 matters
    // because libcurl aborts a transfer whose progress callback returns anything else.
    EXPECT_EQ(0, UPDATE_HttpProgress(nullptr, c.llTotal, c.llNow, 0, 0));
    EXPECT_EQ(c.pszRecord, ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ(c.pszPublished, ReadAll(UPDATE_RATE_FILE));
}

// Both steps round down: 1 of 3 is 33, published as 33 / 2 = 16, and 999 of 1000 is 99, published
// as 49. So 100 appears only when all bytes are there. A total of 0 must give rate 0 without
// dividing by it.
INSTANTIATE_TEST_SUITE_P(Reports, Progress,
                         ::testing::Values(ProgressCase{100, 42, "Stat:0,DownladRate:42", "21"},
                                           ProgressCase{3, 1, "Stat:0,DownladRate:33", "16"},
                                           ProgressCase{1000, 999, "Stat:0,DownladRate:99", "49"},
                                           ProgressCase{1000, 1000, "Stat:0,DownladRate:100", "50"},
                                           /* length not known yet */
                                           ProgressCase{0, 0, "Stat:0,DownladRate:0", "0"},
                                           ProgressCase{0, 5000, "Stat:0,DownladRate:0", "0"}));

/* Calls of pthread_mutex_lock on the status mutex: this executable wraps
 * the function (--wrap=pthread_mutex_lock), so a test sees a thread arrive
 * at the mutex it holds. */
std::atomic<int> s_iStatusLocks{0};

} // namespace

// With --wrap the linker binds this name to the original function and sends the program's ordinary
// calls to the __wrap_ one. Both need C linkage outside the unnamed namespace, or their symbol
// names would not match.
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *pMutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *pMutex)
{
    if (pMutex == &g_stStatus.stMutex)
    {
        // Counted before the real lock is taken, so a thread that is about to block on the mutex
        // is already visible.
        s_iStatusLocks++;
    }
    return __real_pthread_mutex_lock(pMutex);
}

namespace
{

/* The handler waits for the status mutex before its stores, and does not
 * hold it while it publishes (which takes it again). With the mutex held
 * here, the reporter is looked at once it has arrived at the mutex: what it
 * did before is done, and nothing after can happen until the unlock. */
TEST_F(TransferTest, ProgressTakesStatusMutexForItsStores)
{
    std::atomic<bool> bDone{false};
    g_stDownload.uiStat = DOWNLOAD_STAT_START;
    g_stDownload.uiRate = 0;
    pthread_mutex_lock(&g_stStatus.stMutex);
    // Read after this thread's own lock, which was counted too; only the reporter can raise the
    // number from here on.
    int iLocks = s_iStatusLocks;
    std::thread stReporter(
        [&]
        {
            UPDATE_HttpProgress(nullptr, 10, 5, 0, 0);
            bDone = true;
        });
    // Polls once per millisecond for up to about 60 s. It also stops on bDone, so a handler that
    // never takes the mutex is noticed at once.
    for (int i = 0; i < 60000 && s_iStatusLocks == iLocks && !bDone; i++)
    {
        usleep(1000);
    }
    // These checks use EXPECT because an ASSERT would return with the mutex held and the thread
    // not joined, and destroying a joinable std::thread ends the program.
    EXPECT_GT(s_iStatusLocks, iLocks) << "the reporter never asked for the status mutex";
    EXPECT_FALSE(bDone) << "stored without the status mutex";
    EXPECT_EQ(DOWNLOAD_STAT_START, g_stDownload.uiStat);
    EXPECT_EQ(0u, g_stDownload.uiRate);
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
    pthread_mutex_unlock(&g_stStatus.stMutex);
    // After the join the handler has finished, so its stores and the record can be read without
    // the mutex.
    stReporter.join();
    EXPECT_TRUE(bDone);
    // 5 of 10 bytes, as passed by the reporter thread.
    EXPECT_EQ(50u, g_stDownload.uiRate);
    EXPECT_EQ("Stat:0,DownladRate:50", ReadAll(UPDATE_DOWNLOAD_FILE));
}

TEST(HttpWrite, WritesAllItems)
{
    // An array and not a pointer to a literal, since mkstemp replaces the X characters in place.
    char szPath[] = "/tmp/update_http_writeXXXXXX";
    int iFd = mkstemp(szPath);
    ASSERT_GE(iFd, 0);
    // The stream takes over the descriptor, so the fclose below closes both and iFd must not be
    // closed separately.
    FILE *pFile = fdopen(iFd, "w+b");
    char szData[] = "0123456789";
    // The result counts items as fwrite does: 5 items of 2 bytes give 5, not 10.
    EXPECT_EQ(5u, UPDATE_HttpWrite(szData, 2, 5, pFile));
    // Read through the path while the stream is still open, so data left in its buffer would be
    // missing here.
    EXPECT_EQ("0123456789", ReadAll(szPath)) << "on disk before the handler returns";
    fclose(pFile);
    unlink(szPath);
}

} // namespace
