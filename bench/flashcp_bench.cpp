/*
 * The flash applets against minimal loops on the same MTD device in one run.
 * flashcp: the loop does only what any copy must: erase the blocks, write
 * the file in 8192-byte chunks, read them back and compare. flash_eraseall
 * (-e): the loop erases every block of the device, asking first whether it
 * is bad as any NAND erase must. The ratio of the two times is the applet's
 * own overhead.
 *
 *   bench_flashcp [-e] [-n RUNS] [-m MIB] [-u UPDATE_BINARY] DEVICE
 *   bench_flashcp_fake [-e] [-n RUNS] [-m MIB]      (RAM-backed stand-in device)
 *
 * Without -u the applet linked into this program runs, in a child process
 * as the partition writer runs it; with -u that binary's applet runs
 * ("BINARY flashcp FILE DEVICE", "BINARY flash_eraseall DEVICE"). -e erases
 * the whole device (-m then only sizes the stand-in). Figures are the best
 * of RUNS.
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

#include "bench_common.h"
#include "flash/flash_applets.h"
#include "flash/mtd_abi.h"

#ifdef BENCH_FAKE_MTD
#include "fake_mtd.h"
#define BENCH_FAKE_DEV "/dev/bench-fake-nor"
#endif

#define BENCH_CHUNK 8192u
#define BENCH_DEFAULT_MIB 32u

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

/* The erase reference: every block of the device, bad ones skipped; the
 * bad-block question is dropped when the driver does not support it (NOR). */
static int BenchEraseLoop(const char *pszDev)
{
    FLASH_MTD_INFO_S stInfo;
    int iRet = -1;
    int iDev = open(pszDev, O_RDWR);
    bool bAskBad = true;

    memset(&stInfo, 0, sizeof(stInfo));
    if (iDev < 0 || ioctl(iDev, FLASH_MEMGETINFO, &stInfo) < 0 || stInfo.uiEraseSize == 0)
    {
        BenchFail("erase loop cannot use", pszDev);
        goto out;
    }
    for (FLASH_ERASE_INFO_S stErase = {0, stInfo.uiEraseSize}; stErase.uiStart < stInfo.uiSize;
         stErase.uiStart += stInfo.uiEraseSize)
    {
        FLASH_MTD_OFFSET_T llOffset = stErase.uiStart;
        int iBad = bAskBad ? ioctl(iDev, FLASH_MEMGETBADBLOCK, &llOffset) : 0;
        if (iBad < 0 && errno == EOPNOTSUPP)
        {
            bAskBad = false;
            iBad = 0;
        }
        if (iBad < 0 || (iBad == 0 && ioctl(iDev, FLASH_MEMERASE, &stErase) < 0))
        {
            BenchFail("erase loop failed on", pszDev);
            goto out;
        }
    }
    iRet = 0;
out:
    if (iDev >= 0)
    {
        close(iDev);
    }
    return iRet;
}

typedef struct
{
    const char *pszUpdate; /* -u BINARY, or null: the applet linked in here */
    const char *pszSrc;    /* flashcp's source file; null: flash_eraseall */
    const char *pszDev;
    uint32_t uiBytes;
} BENCH_FLASH_S;

/* Runs the side in this (child) process and gives its exit status. */
static int BenchSide(const BENCH_FLASH_S *pstB, int bApplet)
{
    if (!bApplet)
    {
        int iRet = pstB->pszSrc != nullptr ? BenchLoop(pstB->pszSrc, pstB->pszDev, pstB->uiBytes)
                                           : BenchEraseLoop(pstB->pszDev);
        return iRet == 0 ? 0 : 1;
    }
    char szCp[] = "flashcp";
    char szErase[] = "flash_eraseall";
    char *apszArgv[] = {(char *)(pstB->pszUpdate != nullptr ? pstB->pszUpdate : "update"),
                        pstB->pszSrc != nullptr ? szCp : szErase,
                        (char *)(pstB->pszSrc != nullptr ? pstB->pszSrc : pstB->pszDev),
                        (char *)pstB->pszDev, nullptr};
    if (pstB->pszSrc == nullptr)
    {
        apszArgv[3] = nullptr;
    }
    if (pstB->pszUpdate != nullptr)
    {
        execv(pstB->pszUpdate, apszArgv);
        return 127;
    }
    int iArgc = pstB->pszSrc != nullptr ? 3 : 2;
    int iRet = pstB->pszSrc != nullptr ? FLASH_FlashcpMain(iArgc, apszArgv + 1)
                                       : FLASH_EraseallMain(iArgc, apszArgv + 1);
    fflush(stdout);
    return iRet;
}

/* Both sides run in a child process with standard output on /dev/null, so
 * that process start and the applet's progress lines count, the console's
 * speed does not. Returns the child's run time, or a negative value. */
static double BenchChild(const BENCH_FLASH_S *pstB, int bApplet)
{
    fflush(stdout);
    double dStart = BENCH_Now();
    pid_t iPid = fork();
    if (iPid == 0)
    {
        int iNull = open("/dev/null", O_WRONLY);
        dup2(iNull, STDOUT_FILENO);
        _exit(BenchSide(pstB, bApplet));
    }
    int iStatus = 0;
    if (iPid < 0 || waitpid(iPid, &iStatus, 0) != iPid || !WIFEXITED(iStatus) ||
        WEXITSTATUS(iStatus) != 0)
    {
        fprintf(stderr, "bench_flashcp: %s failed (status 0x%x)\n", bApplet ? "applet" : "loop",
                (unsigned)iStatus);
        return -1;
    }
    return BENCH_Now() - dStart;
}

static int BenchCheckDevice(const char *pszDev, uint32_t uiBytes, uint32_t *puiSize,
                            const char **ppszKind)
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
    *puiSize = stInfo.uiSize;
    *ppszKind = stInfo.ucType == FLASH_MTD_TYPE_NAND  ? "NAND "
                : stInfo.ucType == FLASH_MTD_TYPE_NOR ? "NOR "
                                                      : "";
    return 0;
}

int main(int iArgc, char **apszArgv)
{
    BENCH_FLASH_S stB = {nullptr, nullptr, nullptr, 0};
    unsigned uiRuns = 3;
    uint32_t uiMib = BENCH_DEFAULT_MIB;
    bool bErase = false;
    int iOpt;

    while ((iOpt = getopt(iArgc, apszArgv, "en:m:u:")) != -1)
    {
        switch (iOpt)
        {
        case 'e':
            bErase = true;
            break;
        case 'n':
            uiRuns = (unsigned)strtoul(optarg, nullptr, 10);
            break;
        case 'm':
            uiMib = (uint32_t)strtoul(optarg, nullptr, 10);
            break;
        case 'u':
            stB.pszUpdate = optarg;
            break;
        default:
            return 2;
        }
    }
    stB.uiBytes = bErase ? 0 : uiMib << 20;
#ifdef BENCH_FAKE_MTD
    stB.pszDev = BENCH_FAKE_DEV;
    FAKE_AddMtd(stB.pszDev, FLASH_MTD_TYPE_NOR, uiMib << 20, 0x10000, 1);
#else
    if (optind >= iArgc)
    {
        fprintf(stderr, "usage: %s [-e] [-n RUNS] [-m MIB] [-u UPDATE_BINARY] DEVICE\n",
                apszArgv[0]);
        return 2;
    }
    stB.pszDev = apszArgv[optind];
#endif
    uint32_t uiDevSize = 0;
    const char *pszKind = "";
    if (uiRuns == 0 || uiMib == 0 || uiMib > 2048 ||
        BenchCheckDevice(stB.pszDev, stB.uiBytes, &uiDevSize, &pszKind) != 0)
    {
        return 1;
    }

    char szSrc[] = "/tmp/bench_flashcp_XXXXXX";
    int iRet = 0;
    if (!bErase)
    {
        int iTmp = mkstemp(szSrc);
        if (iTmp < 0)
        {
            return BenchFail("cannot create", szSrc) != 0;
        }
        close(iTmp);
        iRet = BenchMakeSource(szSrc, stB.uiBytes);
        stB.pszSrc = szSrc;
    }

    double dBestApplet = 0;
    double dBestLoop = 0;
    for (unsigned i = 0; i < uiRuns && iRet == 0; i++)
    {
        double dApplet = BenchChild(&stB, 1);
        double dLoop = dApplet < 0 ? -1 : BenchChild(&stB, 0);
        if (dLoop < 0)
        {
            iRet = -1;
            break;
        }
        dBestApplet = i == 0 || dApplet < dBestApplet ? dApplet : dBestApplet;
        dBestLoop = i == 0 || dLoop < dBestLoop ? dLoop : dBestLoop;
    }
    if (!bErase)
    {
        unlink(szSrc);
    }
    if (iRet != 0)
    {
        return 1;
    }
    const char *pszApplet = bErase ? "flash_eraseall" : "flashcp";
    uint32_t uiMiB = (bErase ? uiDevSize : stB.uiBytes) >> 20;
    printf("device        %s\n", stB.pszDev);
    printf("data          %u MiB%s, best of %u runs\n", uiMiB, bErase ? " (whole device)" : "",
           uiRuns);
    printf("%-13s %.3f s\n", pszApplet, dBestApplet);
    printf("minimal loop  %.3f s\n", dBestLoop);
    printf("ratio         %.3f (target <= %s)\n", dBestApplet / dBestLoop,
           bErase ? "1.05" : "1.15");
    BENCH_PrintRow(BENCH_Format("%s vs minimal %s loop, %u MiB on %s%s", pszApplet,
                                bErase ? "erase" : "erase/write/read", uiMiB, pszKind, stB.pszDev)
                       .c_str(),
                   BENCH_Format("%.3f s", dBestApplet), BENCH_Format("%.3f s", dBestLoop),
                   dBestApplet / dBestLoop, bErase ? "<= 1.05" : "<= 1.15");
    return 0;
}
