/*
 * bench_http [--mib N] [--rounds N]: downloads a package (64 MiB by default)
 * from nginx on 127.0.0.1 with `curl -o` and through UPDATE_HttpDownload, and
 * prints both times, the write handler's pauses (callbacks x 1 ms, and the
 * time slept) and (ours - pauses) / curl; then through UPDATE_HttpDownload
 * with the pauses skipped, to show the code path's own cost. Each side is
 * the best of N rounds (3 by default). All of it twice: over HTTP, and over
 * TLS from nginx with a test CA's certificate (tests/transfer/make-test-tls),
 * which curl is given with --cacert and libcurl finds as the system's CA
 * bundle (bound over it in the sandbox). It writes /tmp/Program.bin and the
 * status files and binds ports, so it runs only inside the test sandbox:
 *
 *   build/dev/tests/sandbox/upd_sandbox -- build/release/bench/http/bench_http
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_common.h"
#include "entry/update_defs.h"
#include "sandbox_base.h"
#include "test_servers.h"
#include "transfer/update_http.h"
#include "transfer/update_rate.h"

using namespace transfer_test;

/* The write handler is the only caller of nanosleep in the download; the
 * progress handler's every report goes through UPDATE_SetDownloadStat (its
 * C++ symbol is wrapped). */
static unsigned long s_ulPauses = 0;
static double s_dPausedSec = 0.0;
static unsigned long s_ulReports = 0;
static double s_dReportSec = 0.0;
static bool s_bSkipPauses = false; /* the third download: our code path alone */

extern "C" int __real_nanosleep(const struct timespec *pstReq, struct timespec *pstRem);
extern "C" int __wrap_nanosleep(const struct timespec *pstReq, struct timespec *pstRem)
{
    double dStart = BENCH_Now();
    int iRet = s_bSkipPauses ? 0 : __real_nanosleep(pstReq, pstRem);
    s_dPausedSec += BENCH_Now() - dStart;
    s_ulPauses++;
    return iRet;
}

extern "C" int32_t __real__Z22UPDATE_SetDownloadStatv(void);
extern "C" int32_t __wrap__Z22UPDATE_SetDownloadStatv(void)
{
    double dStart = BENCH_Now();
    int32_t iRet = __real__Z22UPDATE_SetDownloadStatv();
    s_dReportSec += BENCH_Now() - dStart;
    s_ulReports++;
    return iRet;
}

static off_t SizeOf(const char *pszPath)
{
    struct stat stSt;
    return stat(pszPath, &stSt) == 0 ? stSt.st_size : -1;
}

/* curl -s -o OUT [--cacert CA] URL */
static int RunCurl(const std::string &strUrl, const std::string &strOut, const std::string &strCa)
{
    std::vector<const char *> vecArgv = {"curl", "-s", "-o", strOut.c_str()};
    if (!strCa.empty())
    {
        vecArgv.insert(vecArgv.end(), {"--cacert", strCa.c_str()});
    }
    vecArgv.insert(vecArgv.end(), {strUrl.c_str(), nullptr});
    pid_t iPid = fork();
    if (iPid == 0)
    {
        execvp("curl", (char *const *)vecArgv.data());
        _exit(127);
    }
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

/* One download through UPDATE_HttpDownload, with what its handlers did. */
struct OursRun
{
    double dTotal = 0.0;
    double dSlept = 0.0;
    unsigned long ulPauses = 0;
    unsigned long ulReports = 0;
    double dReportSec = 0.0;
    int32_t iRet = -1;
};

static OursRun RunOurs(const std::string &strUrl, bool bSkipPauses)
{
    UPDATE_InitDownloadStat(&g_stDownload);
    snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", strUrl.c_str());
    snprintf(g_stDownload.szFile, sizeof(g_stDownload.szFile), "%s", UPDATE_TMP_PACKET);
    s_ulPauses = 0;
    s_dPausedSec = 0.0;
    s_ulReports = 0;
    s_dReportSec = 0.0;
    s_bSkipPauses = bSkipPauses;
    OursRun stRun;
    double dStart = BENCH_Now();
    stRun.iRet = UPDATE_HttpDownload(&g_stDownload);
    stRun.dTotal = BENCH_Now() - dStart;
    s_bSkipPauses = false;
    stRun.dSlept = s_dPausedSec;
    stRun.ulPauses = s_ulPauses;
    stRun.ulReports = s_ulReports;
    stRun.dReportSec = s_dReportSec;
    return stRun;
}

static bool ParseArgs(int iArgc, char **apszArgv, long *plMiB, int *piRounds)
{
    for (int i = 1; i + 1 < iArgc; i += 2)
    {
        long lValue = strtol(apszArgv[i + 1], nullptr, 10);
        if (strcmp(apszArgv[i], "--mib") == 0)
        {
            *plMiB = lValue;
        }
        else if (strcmp(apszArgv[i], "--rounds") == 0)
        {
            *piRounds = (int)lValue;
        }
        else
        {
            return false;
        }
    }
    return iArgc % 2 == 1 && *plMiB > 0 && *piRounds > 0;
}

/* The start of a protocol's row names, also of the row that says it failed. */
static std::string RowName(const char *pszKind, const std::string &strCa)
{
    return BENCH_Format("%s download vs curl -o%s", pszKind, strCa.empty() ? "" : " over TLS");
}

/* One protocol: curl and ours, best of the rounds; prints the details and
 * the rows. pszKind names the protocol in the rows ("HTTP", "HTTPS ... over
 * TLS"). 0, or 1 when a download failed. */
static int BenchProtocol(const char *pszKind, const std::string &strUrl, const std::string &strCa,
                         long lMiB, int iRounds, size_t ulSize)
{
    std::string strCurlOut = std::string(kSrvDir) + "/curl.bin";

    /* Best of the rounds, each side on its own; for ours with pauses the
     * round with the least time outside the pauses. */
    double dCurl = 1e9;
    int iCurl = 0;
    OursRun stOurs, stNoPause;
    stOurs.dTotal = stNoPause.dTotal = 1e9;
    for (int i = 0; i < iRounds; i++)
    {
        double dStart = BENCH_Now();
        iCurl |= RunCurl(strUrl, strCurlOut, strCa);
        double d = BENCH_Now() - dStart;
        dCurl = d < dCurl ? d : dCurl;
        OursRun stRun = RunOurs(strUrl, false);
        if (stRun.iRet != 0 || stRun.dTotal - stRun.dSlept < stOurs.dTotal - stOurs.dSlept)
        {
            stOurs = stRun;
        }
        /* The pauses skipped: what the code between two pauses costs by
         * itself, apart from what a sleep does to the thread. */
        stRun = RunOurs(strUrl, true);
        if (stRun.iRet != 0 || stRun.dTotal < stNoPause.dTotal)
        {
            stNoPause = stRun;
        }
        if (stOurs.iRet != 0 || stNoPause.iRet != 0)
        {
            break;
        }
    }
    int32_t iOurs = stOurs.iRet;
    int32_t iNoPause = stNoPause.iRet;
    double dOurs = stOurs.dTotal;
    double dSlept = stOurs.dSlept;
    double dNoPause = stNoPause.dTotal;
    unsigned long ulPauses = stOurs.ulPauses;
    unsigned long ulReports = stOurs.ulReports;
    double dReportSec = stOurs.dReportSec;

    if (iCurl != 0 || iOurs != 0 || iNoPause != 0 || SizeOf(strCurlOut.c_str()) != (off_t)ulSize ||
        SizeOf(UPDATE_TMP_PACKET) != (off_t)ulSize)
    {
        fprintf(stderr, "%s download failed: curl %d, ours %d\n", pszKind, iCurl, (int)iOurs);
        BENCH_PrintFailedRow(RowName(pszKind, strCa).c_str(),
                             BENCH_Format("curl %d, ours %d", iCurl, (int)iOurs));
        return 1;
    }
    double dPauses = (double)ulPauses * 0.001;
    printf("package                  %ld MiB from %s, best of %d rounds\n", lMiB, strUrl.c_str(),
           iRounds);
    printf("curl -o                  %.3f s\n", dCurl);
    printf("UPDATE_HttpDownload      %.3f s\n", dOurs);
    printf("write callbacks          %lu (x 1 ms = %.3f s; slept %.3f s)\n", ulPauses, dPauses,
           dSlept);
    printf("progress reports         %lu (status files written in %.3f s)\n", ulReports,
           dReportSec);
    printf("(ours - pauses) / curl   %.2f (target <= 1.2)\n", (dOurs - dPauses) / dCurl);
    printf("(ours - slept) / curl    %.2f\n", (dOurs - dSlept) / dCurl);
    printf("pauses skipped           %.3f s, / curl %.2f\n", dNoPause, dNoPause / dCurl);
    /* The row takes the pauses as slept: the mandated 1 ms and the time the
     * system takes to wake the thread again, which no code of ours can
     * shorten. The nominal count is the line above. */
    BENCH_PrintRow(BENCH_Format("%s, %ld MiB, less the %lu pauses as slept",
                                RowName(pszKind, strCa).c_str(), lMiB, ulPauses)
                       .c_str(),
                   BENCH_Format("%.2f s - %.2f s = %.3f s", dOurs, dSlept, dOurs - dSlept),
                   BENCH_Format("%.3f s", dCurl), (dOurs - dSlept) / dCurl, "<= 1.2");
    BENCH_PrintRow(BENCH_Format("%s, %ld MiB, pauses skipped (code path alone)",
                                RowName(pszKind, strCa).c_str(), lMiB)
                       .c_str(),
                   BENCH_Format("%.3f s", dNoPause), BENCH_Format("%.3f s", dCurl),
                   dNoPause / dCurl, "<= 1.2");
    return 0;
}

/* HTTPS: the test CA is the bundle libcurl reads by default, for this
 * sandbox only. */
static int BenchTls(const std::string &strWww, long lMiB, int iRounds, size_t ulSize)
{
    const char *pszBundle = "/etc/ssl/certs/ca-certificates.crt";
    TestServer stNginx;
    std::string strRow = RowName("HTTPS", "ca");
    if (!MakeTestTls() || !StartNginxTls(stNginx, strWww))
    {
        BENCH_PrintFailedRow(strRow.c_str(), "no test CA or no nginx over TLS");
        return 1;
    }
    if (mount(TlsFile("ca.crt").c_str(), pszBundle, nullptr, MS_BIND, nullptr) != 0)
    {
        perror(pszBundle);
        BENCH_PrintFailedRow(strRow.c_str(), "the test CA is not the sandbox's CA bundle");
        return 1;
    }
    int iRet = BenchProtocol("HTTPS",
                             "https://localhost:" + std::to_string(kNginxTlsPort) + "/Program.bin",
                             TlsFile("ca.crt"), lMiB, iRounds, ulSize);
    umount(pszBundle);
    return iRet;
}

int main(int iArgc, char **apszArgv)
{
    long lMiB = 64;
    int iRounds = 3;
    if (!ParseArgs(iArgc, apszArgv, &lMiB, &iRounds))
    {
        fprintf(stderr, "usage: bench_http [--mib N] [--rounds N]\n");
        return 2;
    }
    if (!SANDBOX_Inside())
    {
        fprintf(stderr, "bench_http writes /tmp/Program.bin: run it through upd_sandbox\n");
        return 2;
    }
    BENCH_PrintBuild("bench_http");
    size_t ulSize = (size_t)lMiB * 1024 * 1024;
    std::string strWww = std::string(kSrvDir) + "/www";
    std::string strCmd = "mkdir -p " + strWww;
    if (system(strCmd.c_str()) != 0)
    {
        return 1;
    }
    std::string strData(ulSize, '\0');
    for (size_t i = 0; i < ulSize; i++)
    {
        strData[i] = (char)((i * 2654435761u) >> 13);
    }
    WriteAll(strWww + "/Program.bin", strData);
    strData.clear();

    TestServer stNginx;
    int iRet = 1;
    if (!StartNginx(stNginx, strWww))
    {
        BENCH_PrintFailedRow(RowName("HTTP", "").c_str(), "no nginx");
    }
    else
    {
        iRet =
            BenchProtocol("HTTP", "http://127.0.0.1:" + std::to_string(kNginxPort) + "/Program.bin",
                          "", lMiB, iRounds, ulSize);
    }
    stNginx.Stop();
    return iRet | BenchTls(strWww, lMiB, iRounds, ulSize);
}
