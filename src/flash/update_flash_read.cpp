#include "flash/update_flash_read.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "sys/update_io.h"
#include "sys/update_probe.h"

/* Reads ullLength bytes from ullStart on, block by block; a block reported
 * bad is passed over when bSkipBad. 0 or -1. */
static int FlashReadBlocks(int fd, const FLASH_MTD_INFO_S *pstInfo, uint64_t ullStart,
                           uint64_t ullLength, int bSkipBad, uint8_t *pucBuf)
{
    uint64_t ullErase = pstInfo->uiEraseSize;
    uint64_t ullDone = 0;
    // Starts at the block that holds ullStart: with 0x10000-byte blocks and a start of 0x14000,
    // the first block is 0x10000 and at most 0xC000 bytes come from it.
    for (uint64_t ullBlock = ullStart - ullStart % ullErase; ullDone < ullLength;
         ullBlock += ullErase)
    {
        // Skipped blocks can push the walk past the end of the device before enough bytes are
        // read.
        if (ullBlock >= pstInfo->uiSize)
        {
            return -1;
        }
        FLASH_MTD_OFFSET_T llBlock = (FLASH_MTD_OFFSET_T)ullBlock;
        int iBad = bSkipBad ? ioctl(fd, FLASH_MEMGETBADBLOCK, &llBlock) : 0;
        // A driver without bad block support answers EOPNOTSUPP; the block then counts as good and
        // is read.
        if (iBad < 0 && errno != EOPNOTSUPP)
        {
            return -1;
        }
        if (iBad > 0)
        {
            continue;
        }
        /* On NOR the image may start inside a block. */
        uint64_t ullFrom = ullBlock > ullStart ? ullBlock : ullStart;
        uint64_t ullTake = ullBlock + ullErase - ullFrom;
        ullTake = ullTake < ullLength - ullDone ? ullTake : ullLength - ullDone;
        if (lseek(fd, (off_t)ullFrom, SEEK_SET) != (off_t)ullFrom ||
            UPDATE_ReadFull(fd, pucBuf + ullDone, (size_t)ullTake) != (ssize_t)ullTake)
        {
            return -1;
        }
        ullDone += ullTake;
    }
    return 0;
}

int UPDATE_ReadFlashImage(int iSlot, uint32_t uiFlashOffset, uint64_t ullLength, uint8_t *pucBuf)
{
    const char *pszDevice = g_pstBoard->astSlot[iSlot].pszDevice;
    FLASH_TYPE_E enType = g_pstBoard->enFlashType;
    /* On a yaffs2 system the application and web plug-in images carry their
     * out-of-band bytes (nandwrite -o): the data read back is not the image. */
    int bOob = (iSlot == BOARD_SLOT_PROGRAM || iSlot == BOARD_SLOT_ACTIVEX) &&
               UPDATE_CmdlineHasYaffs2() == 0;
    if (pszDevice == nullptr || enType == FLASH_TYPE_EMMC || (enType == FLASH_TYPE_NAND && bOob))
    {
        UPDATE_LOG("installed image of slot %d cannot be read back on this board\n", iSlot);
        return -1;
    }
    const char *pszRead = enType == FLASH_TYPE_NOR ? g_pstBoard->pszChipDevice : pszDevice;
    uint64_t ullStart = enType == FLASH_TYPE_NOR ? uiFlashOffset : 0;
    FLASH_MTD_INFO_S stInfo = {};
    int iRet = -1;
    int fd = open(pszRead, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ioctl(fd, FLASH_MEMGETINFO, &stInfo) == 0 && stInfo.uiEraseSize != 0)
    {
        iRet = FlashReadBlocks(fd, &stInfo, ullStart, ullLength, enType != FLASH_TYPE_NOR, pucBuf);
    }
    if (iRet != 0)
    {
        UPDATE_LOG("read back %s failed (error %s)\n", pszRead, strerror(errno));
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return iRet;
}
