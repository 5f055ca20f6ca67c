/*
 * flashcp against a minimal copy loop on the same MTD device in one run.
 * The loop does only what any copy must: erase the blocks, write the file in
 * 8192-byte chunks, read them back and compare. The ratio of the two times
 * is the applet's own overhead.
 *
 *   bench_flashcp [-n RUNS] [-m MIB] [-u UPDATE_BINARY] DEVICE
 *   bench_flashcp_fake [-n RUNS] [-m MIB]      (RAM-backed stand-in device)
 *
 * Without -u the applet linked into this program runs, in a child process
 * as the partition writer runs it; with -u that binary's applet runs
 * ("BINARY flashcp FILE DEVICE"). Figures are the best of RUNS.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "entry/update_entry.h"
#include "flash/mtd_abi.h"

#ifdef BENCH_FAKE_MTD
#include "fake_mtd.h"
#define BENCH_FAKE_DEV "/dev/bench-fake-nor"
#endif

#define BENCH_CHUNK 8192u
#define BENCH_DEFAULT_MIB 32u

static double BenchNow(void)
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return (double)stNow.tv_sec + (double)stNow.tv_nsec / 1e9;
}

static int BenchFail(const char *pszWhat, const char *pszPath)
{
    fprintf(stderr, "bench_flashcp: %s %s: %s\n", pszWhat, pszPath, strerror(errno));
    return -1;
}

/* Writes uiBytes of xorshift data: cheap to make, no runs that flash likes. */
static int BenchMakeSource(const char *pszPath, uint32_t uiBytes)
{
    int iFd = open(pszPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (iFd < 0)
    {
        return BenchFail("cannot create", pszPath);
    }
    uint32_t auiBuf[BENCH_CHUNK / 4];
    uint32_t uiState = 2463534242u;
    int iRet = 0;
    for (uint32_t uiDone = 0; uiDone < uiBytes && iRet == 0; uiDone += BENCH_CHUNK)
    {
        for (uint32_t &ui : auiBuf)
        {
            uiState ^= uiState << 13;
            uiState ^= uiState >> 17;
            uiState ^= uiState << 5;
            ui = uiState;
        }
        if (write(iFd, auiBuf, sizeof(auiBuf)) != (ssize_t)sizeof(auiBuf))
        {
            iRet = BenchFail("cannot write", pszPath);
        }
    }
    close(iFd);
    return iRet;
}

static int BenchReadAll(int iFd, unsigned char *puc, size_t ulCount)
{
    size_t ulDone = 0;
    while (ulDone < ulCount)
    {
        ssize_t l = read(iFd, puc + ulDone, ulCount - ulDone);
        if (l <= 0)
        {
            return -1;
        }
        ulDone += (size_t)l;
    }
    return 0;
}

/* The reference: erase, write, read back and compare, nothing else. */
static int BenchLoop(const char *pszSrc, const char *pszDev, uint32_t uiBytes)
{
    static unsigned char aucData[BENCH_CHUNK];
    static unsigned char aucBack[BENCH_CHUNK];
    FLASH_MTD_INFO_S stInfo;
    int iRet = -1;
    int iSrc = open(pszSrc, O_RDONLY);
    int iDev = open(pszDev, O_RDWR | O_SYNC);

    memset(&stInfo, 0, sizeof(stInfo));
    if (iSrc < 0 || iDev < 0 || ioctl(iDev, FLASH_MEMGETINFO, &stInfo) < 0 ||
        stInfo.uiEraseSize == 0)
    {
        BenchFail("loop cannot use", pszDev);
        goto out;
    }
    for (FLASH_ERASE_INFO_S stErase = {0, stInfo.uiEraseSize}; stErase.uiStart < uiBytes;
         stErase.uiStart += stInfo.uiEraseSize)
    {
        if (ioctl(iDev, FLASH_MEMERASE, &stErase) < 0)
        {
            BenchFail("loop erase failed on", pszDev);
            goto out;
        }
    }
    for (int iPass = 0; iPass < 2; iPass++)
    {
        if (lseek(iSrc, 0, SEEK_SET) != 0 || lseek(iDev, 0, SEEK_SET) != 0)
        {
            BenchFail("loop cannot seek", pszDev);
            goto out;
        }
        for (uint32_t uiDone = 0; uiDone < uiBytes; uiDone += BENCH_CHUNK)
        {
            if (BenchReadAll(iSrc, aucData, BENCH_CHUNK) != 0)
            {
                BenchFail("loop cannot read", pszSrc);
                goto out;
            }
            int bBad = iPass == 0 ? write(iDev, aucData, BENCH_CHUNK) != (ssize_t)BENCH_CHUNK
                                  : BenchReadAll(iDev, aucBack, BENCH_CHUNK) != 0 ||
                                        memcmp(aucData, aucBack, BENCH_CHUNK) != 0;
            if (bBad)
            {
                BenchFail("loop copy failed on", pszDev);
                goto out;
            }
        }
    }
    iRet = 0;
out:
    if (iDev >= 0)
    {
        close(iDev);
    }
    if (iSrc >= 0)
    {
        close(iSrc);
    }
    return iRet;
}

/* Both sides run in a child process with standard output on /dev/null, so
 * that process start and the applet's progress lines count, the console's
 * speed does not. Returns the child's run time, or a negative value. */
static double BenchChild(const char *pszUpdate, const char *pszSrc, const char *pszDev,
                         uint32_t uiBytes, int bApplet)
{
    char szApplet[] = "flashcp";
    char *apszArgv[] = {(char *)(pszUpdate != nullptr ? pszUpdate : "update"), szApplet,
                        (char *)pszSrc, (char *)pszDev, nullptr};
    fflush(stdout);
    double dStart = BenchNow();
    pid_t iPid = fork();
    if (iPid == 0)
    {
        int iNull = open("/dev/null", O_WRONLY);
        dup2(iNull, STDOUT_FILENO);
        if (!bApplet)
        {
            _exit(BenchLoop(pszSrc, pszDev, uiBytes) == 0 ? 0 : 1);
        }
        if (pszUpdate != nullptr)
        {
            execv(pszUpdate, apszArgv);
            _exit(127);
        }
        int iRet = FLASH_FlashcpMain(3, apszArgv + 1);
        fflush(stdout);
        _exit(iRet);
    }
    int iStatus = 0;
    if (iPid < 0 || waitpid(iPid, &iStatus, 0) != iPid || !WIFEXITED(iStatus) ||
        WEXITSTATUS(iStatus) != 0)
    {
        fprintf(stderr, "bench_flashcp: %s failed (status 0x%x)\n", bApplet ? "flashcp" : "loop",
                (unsigned)iStatus);
        return -1;
    }
    return BenchNow() - dStart;
}

static int BenchCheckDevice(const char *pszDev, uint32_t uiBytes)
{
    FLASH_MTD_INFO_S stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    int iDev = open(pszDev, O_RDONLY);
    if (iDev < 0)
    {
        return BenchFail("cannot open", pszDev);
    }
    int iRet = ioctl(iDev, FLASH_MEMGETINFO, &stInfo);
    close(iDev);
    if (iRet < 0)
    {
        return BenchFail("no MTD device information from", pszDev);
    }
    if (stInfo.uiSize < uiBytes || stInfo.uiEraseSize == 0 || uiBytes % stInfo.uiEraseSize != 0)
    {
        fprintf(stderr, "bench_flashcp: %s (%u bytes, erase block %u) cannot take %u bytes\n",
                pszDev, stInfo.uiSize, stInfo.uiEraseSize, uiBytes);
        return -1;
    }
    return 0;
}

int main(int iArgc, char **apszArgv)
{
    const char *pszUpdate = nullptr;
    unsigned uiRuns = 3;
    uint32_t uiMib = BENCH_DEFAULT_MIB;
    int iOpt;

    while ((iOpt = getopt(iArgc, apszArgv, "n:m:u:")) != -1)
    {
        switch (iOpt)
        {
        case 'n':
            uiRuns = (unsigned)strtoul(optarg, nullptr, 10);
            break;
        case 'm':
            uiMib = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'u':
            pszUpdate = optarg;
            break;
        default:
            return 2;
        }
    }
    uint32_t uiBytes = uiMib << 20;
#ifdef BENCH_FAKE_MTD
    const char *pszDev = BENCH_FAKE_DEV;
    FAKE_AddMtd(pszDev, FLASH_MTD_TYPE_NOR, uiBytes, 0x10000, 1);
#else
    if (optind >= iArgc)
    {
        fprintf(stderr, "usage: %s [-n RUNS] [-m MIB] [-u UPDATE_BINARY] DEVICE\n", apszArgv[0]);
        return 2;
    }
    const char *pszDev = apszArgv[optind];
#endif
    if (uiRuns == 0 || uiMib == 0 || uiMib > 2048 || BenchCheckDevice(pszDev, uiBytes) != 0)
    {
        return 1;
    }

    char szSrc[] = "/tmp/bench_flashcp_XXXXXX";
    int iTmp = mkstemp(szSrc);
    if (iTmp < 0)
    {
        return BenchFail("cannot create", szSrc) != 0;
    }
    close(iTmp);
    int iRet = BenchMakeSource(szSrc, uiBytes);

    double dBestCp = 0;
    double dBestLoop = 0;
    for (unsigned i = 0; i < uiRuns && iRet == 0; i++)
    {
        double dCp = BenchChild(pszUpdate, szSrc, pszDev, uiBytes, 1);
        double dLoop = dCp < 0 ? -1 : BenchChild(pszUpdate, szSrc, pszDev, uiBytes, 0);
        if (dLoop < 0)
        {
            iRet = -1;
            break;
        }
        dBestCp = i == 0 || dCp < dBestCp ? dCp : dBestCp;
        dBestLoop = i == 0 || dLoop < dBestLoop ? dLoop : dBestLoop;
    }
    unlink(szSrc);
    if (iRet != 0)
    {
        return 1;
    }
    printf("device        %s\n", pszDev);
    printf("data          %u MiB, best of %u runs\n", uiMib, uiRuns);
    printf("flashcp       %.3f s\n", dBestCp);
    printf("minimal loop  %.3f s\n", dBestLoop);
    printf("ratio         %.3f (target <= 1.15)\n", dBestCp / dBestLoop);
    return 0;
}
