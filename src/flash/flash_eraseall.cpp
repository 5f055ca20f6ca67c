/*
 * flash_eraseall applet: erases a whole MTD device block by block, skipping
 * the blocks the driver reports as bad. Any failure ends the process with
 * status 1 after one "update: ..." line on standard error; blocks erased
 * before it stay erased.
 */
#include "flash/flash_applets.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/flash_io.h"
#include "flash/mtd_abi.h"

/* Option bits of one run. Quiet is never set: progress is always shown. */
#define ERASEALL_QUIET 2u
#define ERASEALL_NAND 4u
#define ERASEALL_CHECK_BAD 8u

static void EraseallProgress(uint32_t uiFlags, uint32_t uiEraseSize, uint64_t ullOffset,
                             uint64_t ullSize)
{
    if ((uiFlags & ERASEALL_QUIET) != 0)
    {
        return;
    }
    /* 64-bit product: offset * 100 leaves 32 bits from 42949673 bytes on. */
    unsigned uiPercent = ullSize != 0 ? (unsigned)(ullOffset * 100u / ullSize) : 100u;
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", uiEraseSize / 1024u, (unsigned)ullOffset,
           uiPercent);
    fflush(stdout);
}

/* 1 when the block at ullOffset is to be skipped; may clear ERASEALL_CHECK_BAD. */
static int EraseallIsBad(int iDev, uint32_t *puiFlags, uint64_t ullOffset)
{
    FLASH_MTD_OFFSET_T llOffset = (FLASH_MTD_OFFSET_T)ullOffset;

    if ((*puiFlags & ERASEALL_CHECK_BAD) == 0)
    {
        return 0;
    }
    int iRet = ioctl(iDev, FLASH_MEMGETBADBLOCK, &llOffset);
    if (iRet > 0)
    {
        if ((*puiFlags & ERASEALL_QUIET) == 0)
        {
            printf("update: \nSkipping bad block at 0x%08x\n", (unsigned)ullOffset);
            fflush(stdout);
        }
        return 1;
    }
    if (iRet < 0)
    {
        if (errno != EOPNOTSUPP)
        {
            FLASH_Die("MEMGETBADBLOCK error (error %s)\n", strerror(errno));
        }
        *puiFlags &= ~ERASEALL_CHECK_BAD;
        /* NAND without bad-block information cannot be erased safely. */
        if ((*puiFlags & ERASEALL_NAND) != 0)
        {
            FLASH_Die("bad block check not available\n");
        }
    }
    return 0;
}

int FLASH_EraseallMain(int iArgc, char **apszArgv)
{
    uint32_t uiFlags = ERASEALL_CHECK_BAD;
    FLASH_MTD_INFO_S stInfo;
    struct stat stDev;

    memset(&stInfo, 0, sizeof(stInfo));
    if (iArgc < 2)
    {
        FLASH_Die("missing operand (MTD device)\n");
    }
    const char *pszDevice = apszArgv[1];

    int iDev = FLASH_OpenOrExit(pszDevice, O_RDWR);
    if (fstat(iDev, &stDev) != 0 || !S_ISCHR(stDev.st_mode))
    {
        FLASH_Die("%s: not a char device\n", pszDevice);
    }
    FLASH_IoctlOrExit(iDev, FLASH_MEMGETINFO, &stInfo);
    if (stInfo.uiEraseSize == 0)
    {
        FLASH_Die("%s is not a MTD flash device\n", pszDevice); /* would never advance */
    }
    if (stInfo.ucType == FLASH_MTD_TYPE_NAND)
    {
        uiFlags |= ERASEALL_NAND;
    }

    FLASH_ERASE_INFO_S stFhEraseInfo = {0, stInfo.uiEraseSize};
    uint64_t ullOffset = 0;
    for (; ullOffset < stInfo.uiSize; ullOffset += stInfo.uiEraseSize)
    {
        if (EraseallIsBad(iDev, &uiFlags, ullOffset))
        {
            continue;
        }
        EraseallProgress(uiFlags, stInfo.uiEraseSize, ullOffset, stInfo.uiSize);
        stFhEraseInfo.uiStart = (uint32_t)ullOffset;
        FLASH_IoctlOrExit(iDev, FLASH_MEMERASE, &stFhEraseInfo);
    }
    EraseallProgress(uiFlags, stInfo.uiEraseSize, stInfo.uiSize, stInfo.uiSize);
    putchar('\n');
    fflush(stdout);
    close(iDev);
    return 0;
}
