/*
 * flashcp applet: copies a byte range of a file into an MTD device. All
 * blocks the data needs are erased first, then everything is written, then
 * everything is read back and compared; any failure ends the process with
 * status 1 after one "update: ..." line on standard error.
 */
#include "flash/flash_applets.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/flash_io.h"
#include "flash/mtd_abi.h"
#include "sys/update_io.h"

#define FLASHCP_OPTIONS ":hg:l:o:"
#define FLASHCP_CHUNK 8192u

typedef struct
{
    uint32_t uiFileOffset;
    uint32_t uiFileLength; /* 0: the whole source file */
    uint32_t uiFlashOffset;
    const char *pszFile;
    const char *pszDevice;
} FLASHCP_ARGS_S;

enum
{
    FLASHCP_PASS_WRITE = 1,
    FLASHCP_PASS_VERIFY = 2,
};

[[noreturn]] static void FlashcpUsage(const char *pszProg)
{
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszProg);
    exit(1);
}

static void FlashcpParse(int iArgc, char **apszArgv, FLASHCP_ARGS_S *pstArgs)
{
    int iOpt;

    /* The applet may run inside a process that has used getopt already; 0
     * makes glibc and musl start over completely, including the position
     * inside a cluster such as "-ab", which 1 would keep. */
    optind = 0;
    while ((iOpt = getopt(iArgc, apszArgv, FLASHCP_OPTIONS)) != -1)
    {
        switch (iOpt)
        {
        case 'g':
            pstArgs->uiFileOffset = FLASH_ParseNumber(optarg);
            break;
        case 'l':
            pstArgs->uiFileLength = FLASH_ParseNumber(optarg);
            break;
        case 'o':
            pstArgs->uiFlashOffset = FLASH_ParseNumber(optarg);
            break;
        default: /* -h, an unknown option such as -v, or a value missing */
            FlashcpUsage(apszArgv[0]);
        }
    }
    if (iArgc - optind < 2)
    {
        FLASH_Die("missing operand (file and MTD device)\n");
    }
    pstArgs->pszFile = apszArgv[optind];
    pstArgs->pszDevice = apszArgv[optind + 1];
}

/* Appends the decimal digits of ulValue at pszAt; returns the new end. */
static char *FlashcpPutNumber(char *pszAt, unsigned long ulValue)
{
    char szDigits[20];
    size_t ulCount = 0;

    do
    {
        szDigits[ulCount++] = (char)('0' + ulValue % 10u);
        ulValue /= 10u;
    } while (ulValue != 0);
    while (ulCount != 0)
    {
        *pszAt++ = szDigits[--ulCount];
    }
    return pszAt;
}

/* "\r<phase>: <cur>/<total> (<percent>%) ", written at once. One line per
 * 8 KiB chunk makes thousands of lines per image; formatted by hand and
 * written straight to the descriptor (nothing else of this applet is
 * buffered in stdout), a line costs one write instead of printf's engine
 * and a stdio flush, which on the recorder's CPU was most of the applet's
 * time beyond the flash itself. */
static void FlashcpProgress(const char *pszPhase, uint32_t uiCur, uint32_t uiTotal)
{
    uint64_t ullScaled = (uint64_t)uiCur * 100u;
    unsigned uiPercent = (unsigned)(uiTotal != 0 ? ullScaled / uiTotal : ullScaled);
    char szLine[96];
    char *pszAt = szLine;
    size_t ulPhase = strlen(pszPhase);

    *pszAt++ = '\r';
    memcpy(pszAt, pszPhase, ulPhase);
    pszAt += ulPhase;
    *pszAt++ = ':';
    *pszAt++ = ' ';
    pszAt = FlashcpPutNumber(pszAt, uiCur);
    *pszAt++ = '/';
    pszAt = FlashcpPutNumber(pszAt, uiTotal);
    *pszAt++ = ' ';
    *pszAt++ = '(';
    pszAt = FlashcpPutNumber(pszAt, uiPercent);
    memcpy(pszAt, "%) ", 3);
    pszAt += 3;
    (void)UPDATE_WriteFull(STDOUT_FILENO, szLine, (size_t)(pszAt - szLine));
}

static void FlashcpEndPhase(void)
{
    (void)UPDATE_WriteFull(STDOUT_FILENO, "\n", 1);
}

static void FlashcpErase(int iDev, const FLASHCP_ARGS_S *pstArgs, uint32_t uiEraseSize)
{
    FLASH_ERASE_INFO_S stFhEraseInfo = {pstArgs->uiFlashOffset, uiEraseSize};
    /* Counted in 64 bits so that a length near 4 GiB cannot wrap to zero blocks. */
    uint32_t uiBlocks =
        (uint32_t)(((uint64_t)uiEraseSize + pstArgs->uiFileLength - 1) / uiEraseSize);

    for (uint32_t uiBlock = 1; uiBlock <= uiBlocks; uiBlock++)
    {
        FlashcpProgress("Erasing block", uiBlock, uiBlocks);
        errno = 0;
        if (ioctl(iDev, FLASH_MEMERASE, &stFhEraseInfo) < 0)
        {
            FLASH_Die("erase error at 0x%llx on %s (error %s)\n",
                      (unsigned long long)stFhEraseInfo.uiStart, pstArgs->pszDevice,
                      strerror(errno));
        }
        stFhEraseInfo.uiStart += uiEraseSize;
    }
    FlashcpEndPhase();
}

/* One pass over the range: write it (pass 1) or read it back and compare (pass 2). */
static void FlashcpPass(int iPass, int iSrc, int iDev, const FLASHCP_ARGS_S *pstArgs,
                        unsigned char *pucData, unsigned char *pucBack)
{
    const char *pszPhase = iPass == FLASHCP_PASS_WRITE ? "Writing kb" : "Verifying kb";
    uint32_t uiLength = pstArgs->uiFileLength;
    uint32_t uiDone = 0;
    uint32_t uiChunk = FLASHCP_CHUNK;

    FLASH_SeekOrExit(iSrc, (off_t)pstArgs->uiFileOffset, SEEK_SET);
    FLASH_SeekOrExit(iDev, (off_t)pstArgs->uiFlashOffset, SEEK_SET);
    while (uiLength - uiDone != 0)
    {
        if (uiLength - uiDone < FLASHCP_CHUNK)
        {
            uiChunk = uiLength - uiDone;
        }
        FlashcpProgress(pszPhase, uiDone >> 10, uiLength >> 10);
        FLASH_ReadOrExit(iSrc, pucData, uiChunk);
        if (iPass == FLASHCP_PASS_WRITE)
        {
            errno = 0;
            ssize_t lPut = UPDATE_WriteFull(iDev, pucData, uiChunk);
            if (lPut != (ssize_t)uiChunk)
            {
                FLASH_Die("write error at 0x%lx on %s, write returned %d (error %s)\n",
                          (unsigned long)uiDone, pstArgs->pszDevice, (int)lPut, strerror(errno));
            }
        }
        else
        {
            FLASH_ReadOrExit(iDev, pucBack, uiChunk);
            if (memcmp(pucData, pucBack, uiChunk) != 0)
            {
                FLASH_Die("verification mismatch at 0x%lx\n", (unsigned long)uiDone);
            }
        }
        uiDone += uiChunk;
    }
    FlashcpEndPhase();
}

int FLASH_FlashcpMain(int iArgc, char **apszArgv)
{
    FLASHCP_ARGS_S stArgs;
    FLASH_MTD_INFO_S stInfo;
    struct stat stSrc;

    memset(&stArgs, 0, sizeof(stArgs));
    memset(&stInfo, 0, sizeof(stInfo));
    unsigned char *pucData = (unsigned char *)FLASH_MallocOrExit(FLASHCP_CHUNK);
    unsigned char *pucBack = (unsigned char *)FLASH_MallocOrExit(FLASHCP_CHUNK);

    FlashcpParse(iArgc, apszArgv, &stArgs);

    int iSrc = FLASH_OpenOrExit(stArgs.pszFile, O_RDONLY);
    if (fstat(iSrc, &stSrc) != 0)
    {
        FLASH_Die("can't stat '%s' (error %s)\n", stArgs.pszFile, strerror(errno));
    }
    int iDev = FLASH_OpenOrExit(stArgs.pszDevice, O_RDWR | O_SYNC);
    /* An erase size of 0 is no flash device either, and would divide by zero below. */
    if (ioctl(iDev, FLASH_MEMGETINFO, &stInfo) < 0 || stInfo.uiEraseSize == 0)
    {
        FLASH_Die("%s is not a MTD flash device\n", stArgs.pszDevice);
    }
    if (stArgs.uiFileLength == 0)
    {
        stArgs.uiFileLength = (uint32_t)stSrc.st_size;
    }

    FlashcpErase(iDev, &stArgs, stInfo.uiEraseSize);
    FlashcpPass(FLASHCP_PASS_WRITE, iSrc, iDev, &stArgs, pucData, pucBack);
    FlashcpPass(FLASHCP_PASS_VERIFY, iSrc, iDev, &stArgs, pucData, pucBack);

    close(iDev);
    close(iSrc);
    free(pucBack);
    free(pucData);
    return 0;
}
