/*
 * bench_http [MiB]: downloads a package (64 MiB by default) from nginx on
 * 127.0.0.1 once with `curl -o` and once through UPDATE_HttpDownload, and
 * prints both times, the write handler's pauses (callbacks x 1 ms) and
 * (ours - pauses) / curl. Writes /tmp/Program.bin and the status files: run
 * it inside the test sandbox.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "entry/update_defs.h"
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

static double Now(void)
{
    struct timespec stTs;
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    return (double)stTs.tv_sec + (double)stTs.tv_nsec / 1e9;
}

extern "C" int __real_nanosleep(const struct timespec *pstReq, struct timespec *pstRem);
extern "C" int __wrap_nanosleep(const struct timespec *pstReq, struct timespec *pstRem)
{
    double dStart = Now();
    int iRet = __real_nanosleep(pstReq, pstRem);
    s_dPausedSec += Now() - dStart;
    s_ulPauses++;
    return iRet;
}

extern "C" int32_t __real__Z22UPDATE_SetDownloadStatv(void);
extern "C" int32_t __wrap__Z22UPDATE_SetDownloadStatv(void)
{
    double dStart = Now();
    int32_t iRet = __real__Z22UPDATE_SetDownloadStatv();
    s_dReportSec += Now() - dStart;
    s_ulReports++;
    return iRet;
}

static off_t SizeOf(const char *pszPath)
{
    struct stat stSt;
    return stat(pszPath, &stSt) == 0 ? stSt.st_size : -1;
}

static int RunCurl(const std::string &strUrl, const std::string &strOut)
{
    pid_t iPid = fork();
    if (iPid == 0)
    {
        execlp("curl", "curl", "-s", "-o", strOut.c_str(), strUrl.c_str(), (char *)nullptr);
        _exit(127);
    }
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

int main(int iArgc, char **apszArgv)
{
    long lMiB = (iArgc > 1) ? strtol(apszArgv[1], nullptr, 10) : 64;
    if (lMiB <= 0)
    {
        fprintf(stderr, "usage: bench_http [MiB]\n");
        return 2;
    }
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
    if (!StartNginx(stNginx, strWww))
    {
        return 1;
    }
    std::string strUrl = "http://127.0.0.1:" + std::to_string(kNginxPort) + "/Program.bin";
    std::string strCurlOut = std::string(kSrvDir) + "/curl.bin";

    double dStart = Now();
    int iCurl = RunCurl(strUrl, strCurlOut);
    double dCurl = Now() - dStart;

    UPDATE_InitDownloadStat(&g_stDownload);
    snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", strUrl.c_str());
    snprintf(g_stDownload.szFile, sizeof(g_stDownload.szFile), "%s", UPDATE_TMP_PACKET);
    s_ulPauses = 0;
    s_dPausedSec = 0.0;
    s_ulReports = 0;
    s_dReportSec = 0.0;
    dStart = Now();
    int32_t iOurs = UPDATE_HttpDownload(&g_stDownload);
    double dOurs = Now() - dStart;
    stNginx.Stop();

    if (iCurl != 0 || iOurs != 0 || SizeOf(strCurlOut.c_str()) != (off_t)ulSize ||
        SizeOf(UPDATE_TMP_PACKET) != (off_t)ulSize)
    {
        fprintf(stderr, "download failed: curl %d, ours %d\n", iCurl, (int)iOurs);
        return 1;
    }
    double dPauses = (double)s_ulPauses * 0.001;
    printf("package                  %ld MiB from nginx on 127.0.0.1\n", lMiB);
    printf("curl -o                  %.3f s\n", dCurl);
    printf("UPDATE_HttpDownload      %.3f s\n", dOurs);
    printf("write callbacks          %lu (x 1 ms = %.3f s; slept %.3f s)\n", s_ulPauses, dPauses,
           s_dPausedSec);
    printf("progress reports         %lu (status files written in %.3f s)\n", s_ulReports,
           s_dReportSec);
    printf("(ours - pauses) / curl   %.2f (target <= 1.2)\n", (dOurs - dPauses) / dCurl);
    printf("(ours - slept) / curl    %.2f\n", (dOurs - s_dPausedSec) / dCurl);
    return 0;
}
