#include "flash/update_flash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bootenv/update_nvram.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/mtd_abi.h"
#include "sys/update_cmd.h"
#include "sys/update_probe.h"
#include "sys/update_str.h"

#define WR_CMD_LEN 512
#define WR_WIPE_RUNTIME "rm -rf " UPDATE_RUNTIME_DIR "/*"
#define WR_UBI_VOLUME "/dev/ubi0_0"
#define WR_MTD_LINE_LEN 512
#define WR_RETRY_PAUSE_SEC 1

/* What a target partition is to the writers, found by comparing the device
 * with the slot devices of g_pstBoard. */
enum
{
    WR_TARGET_OTHER,
    WR_TARGET_CONFIG,
    WR_TARGET_UBOOT,
    WR_TARGET_TVCONFIG,
    WR_TARGET_PROGRAM, /* application or web plug-in */
};
#define WR_ON(t) (1u << (t))
#define WR_ON_ANY 0xffffffffu

/* Modes of one write, from the root file-system probes of the package
 * writer, or fixed for the single-image writer. */
#define WR_MODE_PROGRAM 0x1u     /* application and web plug-in take nandwrite -o */
#define WR_MODE_UBI_BOOT 0x2u    /* boot loader and TV configuration take the UBI tools */
#define WR_MODE_WIPE_CONFIG 0x4u /* the configuration is removed from the runtime, not erased */
#define WR_MODE_SYNC_MMAP 0x8u   /* a TV configuration write sets "sync_mmap" afterwards */

typedef enum
{
    WR_CMD_ERASE, /* the flash_eraseall applet on the target; on NAND nothing follows */
    WR_CMD_COPY,  /* the flashcp applet */
    WR_CMD_WIPE,  /* removal of the runtime configuration files */
    WR_CMD_MMC_EXT4,
    WR_CMD_MMC,
    WR_CMD_MBOOT,
    WR_CMD_UBIVOL,
    WR_CMD_NANDWRITE_O,
    WR_CMD_NANDWRITE_P,
} WR_CMD_E;

/* Which command a target gets: the first row that matches the flash type,
 * the target and all of the row's modes. On NAND every command but the
 * removal runs after an erase of the partition. */
typedef struct
{
    FLASH_TYPE_E enType;
    uint32_t uiTargets;
    uint32_t uiModes;
    WR_CMD_E enCmd;
    const char *pszConsole; /* console-only line of the package writer */
} WR_RULE_S;

static const WR_RULE_S s_astRules[] = {
    {FLASH_TYPE_NOR, WR_ON(WR_TARGET_CONFIG), 0, WR_CMD_ERASE, nullptr},
    {FLASH_TYPE_NOR, WR_ON_ANY, 0, WR_CMD_COPY, nullptr},
    {FLASH_TYPE_EMMC, WR_ON(WR_TARGET_CONFIG), 0, WR_CMD_WIPE, nullptr},
    {FLASH_TYPE_EMMC, WR_ON(WR_TARGET_PROGRAM), 0, WR_CMD_MMC_EXT4, nullptr},
    {FLASH_TYPE_EMMC, WR_ON_ANY, 0, WR_CMD_MMC, nullptr},
    {FLASH_TYPE_NAND, WR_ON(WR_TARGET_CONFIG), WR_MODE_WIPE_CONFIG, WR_CMD_WIPE, nullptr},
    {FLASH_TYPE_NAND, WR_ON(WR_TARGET_CONFIG), 0, WR_CMD_ERASE, nullptr},
    {FLASH_TYPE_NAND, WR_ON(WR_TARGET_UBOOT), WR_MODE_UBI_BOOT, WR_CMD_MBOOT, "MTD_BOOTLOAD"},
    {FLASH_TYPE_NAND, WR_ON(WR_TARGET_TVCONFIG), WR_MODE_UBI_BOOT, WR_CMD_UBIVOL, "MTD_BOOTLOAD"},
    {FLASH_TYPE_NAND, WR_ON(WR_TARGET_PROGRAM), WR_MODE_PROGRAM, WR_CMD_NANDWRITE_O, "MTD_PROGRAM"},
    {FLASH_TYPE_NAND, WR_ON_ANY, 0, WR_CMD_NANDWRITE_P, nullptr},
};

/* The two writers. */
typedef struct
{
    const char *pszApplet; /* program that runs flashcp and flash_eraseall */
    int bProbe;            /* modes from the probes, else uiModes */
    uint32_t uiModes;
    int bConsole;      /* print the rules' console lines */
    int bNorWholeChip; /* NOR copies go to the whole chip at FlashOffset, else to offset 0 of
                          the partition device */
    int bEmmcLogIs;    /* eMMC command logged as "update CMD is %s" */
} WR_WRITER_S;

static const WR_WRITER_S s_stPackageWriter = {UPDATE_TMP_BUSYBOX, 1, 0, 1, 1, 0};
/* Single images: program mode always, no UBI cases. On NOR the partition
 * device bounds the copy: an image lands at the start of its partition even
 * where a layout entry is empty or does not match the kernel's partitions,
 * and can never run into a neighbouring partition. */
static const WR_WRITER_S s_stImageWriter = {UPDATE_SYS_BUSYBOX, 0, WR_MODE_PROGRAM, 0, 0, 1};

typedef struct
{
    const char *pszDevice;
    const char *pszBinFile;
    uint32_t uiPartSize;
    uint32_t FileOffset;
    uint32_t FileLength;
    uint32_t FlashOffset;
} WR_IMAGE_S;

static const NVRAM_VALUE_S s_stSyncMmap = {"sync_mmap", "1"};

static int WriterIsSlot(const char *pszDevice, int iSlot)
{
    const char *pszSlot = g_pstBoard->astSlot[iSlot].pszDevice;
    return pszSlot != nullptr && strcmp(pszSlot, pszDevice) == 0;
}

static int WriterTarget(const char *pszDevice)
{
    if (WriterIsSlot(pszDevice, BOARD_SLOT_CONFIG))
    {
        return WR_TARGET_CONFIG;
    }
    if (WriterIsSlot(pszDevice, BOARD_SLOT_UBOOT))
    {
        return WR_TARGET_UBOOT;
    }
    if (WriterIsSlot(pszDevice, BOARD_SLOT_TVCONFIG))
    {
        return WR_TARGET_TVCONFIG;
    }
    if (WriterIsSlot(pszDevice, BOARD_SLOT_PROGRAM) || WriterIsSlot(pszDevice, BOARD_SLOT_ACTIVEX))
    {
        return WR_TARGET_PROGRAM;
    }
    return WR_TARGET_OTHER;
}

/* Runs the five probes, in this order, on every call. */
static uint32_t WriterProbeModes(void)
{
    int bYaffs2 = UPDATE_CmdlineHasYaffs2() == 0;
    int bJffs2 = UPDATE_CmdlineHasJffs2() == 0;
    int bSquashfs = UPDATE_CmdlineHasSquashfs() == 0;
    int bRuntimeUbi = UPDATE_IsRuntimeOnUbi() == 0;
    int bExt4 = UPDATE_CmdlineHasExt4() == 0;
    int bNoFlashFs = !bYaffs2 && !bJffs2 && !bSquashfs;
    uint32_t uiModes = 0;

    if (bYaffs2)
    {
        uiModes |= WR_MODE_PROGRAM;
    }
    if (bNoFlashFs && !bExt4)
    {
        uiModes |= WR_MODE_UBI_BOOT;
    }
    if (bNoFlashFs || bRuntimeUbi)
    {
        uiModes |= WR_MODE_WIPE_CONFIG;
    }
    if (bNoFlashFs)
    {
        uiModes |= WR_MODE_SYNC_MMAP;
    }
    return uiModes;
}

/* The first row for the type, target and modes into *ppstRule; -1 when the
 * table has none (every type ends with a row for any target today). */
static int WriterRule(FLASH_TYPE_E enType, int iTarget, uint32_t uiModes, const char *pszDevice,
                      const WR_RULE_S **ppstRule)
{
    for (const WR_RULE_S &stRule : s_astRules)
    {
        if (stRule.enType == enType && (stRule.uiTargets & WR_ON(iTarget)) != 0 &&
            (stRule.uiModes & uiModes) == stRule.uiModes)
        {
            *ppstRule = &stRule;
            return 0;
        }
    }
    UPDATE_LOG("unsupported write of %s on flash type %d\n", pszDevice, (int)enType);
    return -1;
}

/* Builds the command line into pszCmd (WR_CMD_LEN bytes). -1 when it does not
 * fit: a cut line could name another file or size, so it is never run. */
static int WriterBuild(WR_CMD_E enCmd, const WR_WRITER_S *pstWriter, const WR_IMAGE_S *pstImg,
                       char *pszCmd)
{
    unsigned long ulOffset = pstImg->FileOffset;
    unsigned long ulLength = pstImg->FileLength;
    int bCut = 0;

    pszCmd[0] = '\0';
    switch (enCmd)
    {
    case WR_CMD_ERASE:
        bCut = UPDATE_StrAppend(pszCmd, WR_CMD_LEN, "%s flash_eraseall %s", pstWriter->pszApplet,
                                pstImg->pszDevice);
        break;
    case WR_CMD_COPY:
    {
        const char *pszTarget =
            pstWriter->bNorWholeChip ? g_pstBoard->pszChipDevice : pstImg->pszDevice;
        unsigned long ulFlash = pstWriter->bNorWholeChip ? pstImg->FlashOffset : 0;
        bCut = UPDATE_StrAppend(pszCmd, WR_CMD_LEN, "%s flashcp -g %lu -l %lu -o %lu %s %s",
                                pstWriter->pszApplet, ulOffset, ulLength, ulFlash,
                                pstImg->pszBinFile, pszTarget);
        break;
    }
    case WR_CMD_WIPE:
        bCut = UPDATE_StrCopy(pszCmd, WR_CMD_LEN, WR_WIPE_RUNTIME);
        break;
    case WR_CMD_MMC_EXT4:
    case WR_CMD_MMC:
        /* Runs through the shell: the file name may come from the command line. */
        bCut = UPDATE_StrCopy(pszCmd, WR_CMD_LEN, UPDATE_MMCWRITE " ") != 0 ||
               UPDATE_ShellQuote(pszCmd, WR_CMD_LEN, pstImg->pszBinFile) != 0 ||
               UPDATE_StrAppend(pszCmd, WR_CMD_LEN, "%s 0x%x 0x%x 0x%x 0x%x",
                                enCmd == WR_CMD_MMC_EXT4 ? " ext4" : "",
                                (unsigned)pstImg->FileOffset, (unsigned)pstImg->FileLength,
                                (unsigned)pstImg->FlashOffset, (unsigned)pstImg->uiPartSize) != 0;
        break;
    case WR_CMD_MBOOT:
        bCut = UPDATE_StrAppend(pszCmd, WR_CMD_LEN, UPDATE_NANDWRITE_MBOOT " -g %lu -l %lu -m %s",
                                ulOffset, ulLength, pstImg->pszBinFile);
        break;
    case WR_CMD_UBIVOL:
        bCut = UPDATE_StrAppend(pszCmd, WR_CMD_LEN,
                                UPDATE_UBIUPDATEVOL " " WR_UBI_VOLUME " --skip %lu -s %lu %s",
                                ulOffset, ulLength, pstImg->pszBinFile);
        break;
    case WR_CMD_NANDWRITE_O:
    case WR_CMD_NANDWRITE_P:
        bCut = UPDATE_StrAppend(pszCmd, WR_CMD_LEN, UPDATE_NANDWRITE " -%c %s -g %lu -l %lu -m %s",
                                enCmd == WR_CMD_NANDWRITE_O ? 'o' : 'p', pstImg->pszDevice,
                                ulOffset, ulLength, pstImg->pszBinFile);
        break;
    }
    if (bCut)
    {
        UPDATE_LOG("Command line too long for %s\n", pstImg->pszDevice);
        return -1;
    }
    return 0;
}

/* Runs a writing command up to UPDATE_WRITE_TRIES times, one second apart. */
static int WriterAttempts(const char *pszCmd, FLASH_TYPE_E enType)
{
    for (int i = 0; i < UPDATE_WRITE_TRIES; i++)
    {
        int iStatus = UPDATE_ExecCmd(pszCmd);
        if (iStatus == 0)
        {
            return 0;
        }
        if (enType == FLASH_TYPE_NOR)
        {
            UPDATE_LOG("NOR flash write failed[%d] error [%d]\n", i, iStatus);
        }
        else
        {
            UPDATE_LOG("NAND flash write failed[%d].\n", i);
        }
        if (i == UPDATE_WRITE_TRIES - 1)
        {
            UPDATE_LOG(enType == FLASH_TYPE_NOR ? "NOR flash write final failed.\n"
                                                : "NAND flash write final failed.\n");
            break;
        }
        sleep(WR_RETRY_PAUSE_SEC);
    }
    return -1;
}

static int WriterOver(void)
{
    UPDATE_LOG("Write flash over.\n");
    return 0;
}

static int WriterNor(const WR_WRITER_S *pstWriter, const WR_IMAGE_S *pstImg,
                     const WR_RULE_S *pstRule)
{
    char szCmd[WR_CMD_LEN];

    if (WriterBuild(pstRule->enCmd, pstWriter, pstImg, szCmd) != 0)
    {
        return -1;
    }
    UPDATE_LOG("%s\n", szCmd);
    if (WriterAttempts(szCmd, FLASH_TYPE_NOR) != 0)
    {
        return -1;
    }
    return WriterOver();
}

static int WriterEmmc(const WR_WRITER_S *pstWriter, const WR_IMAGE_S *pstImg,
                      const WR_RULE_S *pstRule)
{
    char szCmd[WR_CMD_LEN];

    if (WriterBuild(pstRule->enCmd, pstWriter, pstImg, szCmd) != 0)
    {
        return -1;
    }
    if (pstWriter->bEmmcLogIs)
    {
        UPDATE_LOG("update CMD is %s\n", szCmd);
    }
    else
    {
        UPDATE_LOG("update CMD :%s\n", szCmd);
    }
    if (UPDATE_SystemCmd(szCmd) != 0)
    {
        UPDATE_LOG("update %s failed!\n", pstImg->pszDevice);
        return -1;
    }
    /* mmcwrite writes through the block layer: flush it, and drop cached
     * pages of the old image. */
    UPDATE_SystemCmd("sync");
    UPDATE_SystemCmd("sync");
    UPDATE_SystemCmd("echo 1 > /proc/sys/vm/drop_caches");
    return WriterOver();
}

static int WriterNand(const WR_WRITER_S *pstWriter, const WR_IMAGE_S *pstImg,
                      const WR_RULE_S *pstRule, int iTarget, uint32_t uiModes)
{
    char szCmd[WR_CMD_LEN];

    if (pstRule->enCmd == WR_CMD_WIPE)
    {
        UPDATE_SystemCmd(WR_WIPE_RUNTIME);
        UPDATE_LOG(WR_WIPE_RUNTIME ".\n");
        return 0;
    }

    if (WriterBuild(WR_CMD_ERASE, pstWriter, pstImg, szCmd) != 0)
    {
        return -1;
    }
    UPDATE_LOG("%s\n", szCmd);
    int iStatus = UPDATE_ExecCmd(szCmd);
    if (iStatus != 0)
    {
        UPDATE_LOG("Erase flash failed, err=%d\n", iStatus);
        UPDATE_LOG("Erase flash failed.\n");
        return iStatus;
    }
    if (pstRule->enCmd == WR_CMD_ERASE)
    {
        return WriterOver(); /* the configuration is left erased */
    }

    if (WriterBuild(pstRule->enCmd, pstWriter, pstImg, szCmd) != 0)
    {
        return -1;
    }
    if (pstWriter->bConsole && pstRule->pszConsole != nullptr)
    {
        printf("%s\n", pstRule->pszConsole);
        fflush(stdout);
    }
    UPDATE_LOG("%s\n", szCmd);
    if (WriterAttempts(szCmd, FLASH_TYPE_NAND) != 0)
    {
        return -1;
    }
    if (iTarget == WR_TARGET_TVCONFIG && (uiModes & WR_MODE_SYNC_MMAP) != 0)
    {
        /* The partition is written; a failure here only costs the flag. */
        SetEnvToFlash(&s_stSyncMmap);
    }
    return WriterOver();
}

/* 1 when the rule's command names the image file on an UPDATE_ExecCmd line. */
static int WriterExecsFile(FLASH_TYPE_E enType, WR_CMD_E enCmd)
{
    return enType != FLASH_TYPE_EMMC && enCmd != WR_CMD_ERASE && enCmd != WR_CMD_WIPE;
}

/* UPDATE_ExecCmd splits its line at blanks and tabs and refuses words of
 * UPDATE_CMD_WORD_LEN characters or more. A file name it cannot carry as one
 * word would fail every write after the NAND erase, leaving the partition
 * empty: such a name is refused before anything is touched. */
static int WriterFileIsWord(const char *pszBinFile)
{
    return strlen(pszBinFile) < UPDATE_CMD_WORD_LEN && strpbrk(pszBinFile, " \t") == nullptr;
}

static int WriterRun(const WR_WRITER_S *pstWriter, const WR_IMAGE_S *pstImg,
                     FLASH_TYPE_E enFlashType)
{
    uint32_t uiModes = pstWriter->bProbe ? WriterProbeModes() : pstWriter->uiModes;
    int iTarget = WriterTarget(pstImg->pszDevice);
    /* Any type other than NOR and eMMC is written as NAND. */
    FLASH_TYPE_E enType = enFlashType == FLASH_TYPE_NOR || enFlashType == FLASH_TYPE_EMMC
                              ? enFlashType
                              : FLASH_TYPE_NAND;
    const WR_RULE_S *pstRule = nullptr;

    UPDATE_LOG("Begin write flash, mtd:%s\n", pstImg->pszDevice);
    if (WriterRule(enType, iTarget, uiModes, pstImg->pszDevice, &pstRule) != 0)
    {
        return -1;
    }
    if (WriterExecsFile(enType, pstRule->enCmd) && !WriterFileIsWord(pstImg->pszBinFile))
    {
        UPDATE_LOG("%s cannot be passed to the writer of %s as one word\n", pstImg->pszBinFile,
                   pstImg->pszDevice);
        return -1;
    }
    switch (enType)
    {
    case FLASH_TYPE_NOR:
        return WriterNor(pstWriter, pstImg, pstRule);
    case FLASH_TYPE_EMMC:
        return WriterEmmc(pstWriter, pstImg, pstRule);
    default:
        return WriterNand(pstWriter, pstImg, pstRule, iTarget, uiModes);
    }
}

int UPDATE_WriteFlash(const char *pszDevice, const char *pszBinFile, uint32_t uiPartSize,
                      FLASH_TYPE_E enFlashType, uint32_t FileOffset, uint32_t FileLength,
                      uint32_t FlashOffset)
{
    const WR_IMAGE_S stImg = {pszDevice,  pszBinFile, uiPartSize,
                              FileOffset, FileLength, FlashOffset};
    return WriterRun(&s_stPackageWriter, &stImg, enFlashType);
}

int UPDATE_WriteImage(const char *pszDevice, const char *pszBinFile, uint32_t uiPartSize,
                      FLASH_TYPE_E enFlashType, uint32_t FileOffset, uint32_t FileLength,
                      uint32_t FlashOffset)
{
    const WR_IMAGE_S stImg = {pszDevice,  pszBinFile, uiPartSize,
                              FileOffset, FileLength, FlashOffset};
    return WriterRun(&s_stImageWriter, &stImg, enFlashType);
}

/* The room of a NAND device: what nandwrite can fill, the driver's size
 * less the blocks it reports bad. 0, or -1 when the device gives no MTD
 * geometry. */
static int WriterNandRoom(const char *pszDevice, uint64_t *pullRoom)
{
    FLASH_MTD_INFO_S stInfo = {};
    int iRet = -1;
    int fd = open(pszDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ioctl(fd, FLASH_MEMGETINFO, &stInfo) == 0 && stInfo.uiEraseSize != 0)
    {
        iRet = 0;
        *pullRoom = stInfo.uiSize;
        for (uint64_t ullBlock = 0; ullBlock < stInfo.uiSize; ullBlock += stInfo.uiEraseSize)
        {
            FLASH_MTD_OFFSET_T llBlock = (FLASH_MTD_OFFSET_T)ullBlock;
            int iBad = ioctl(fd, FLASH_MEMGETBADBLOCK, &llBlock);
            if (iBad < 0)
            {
                iRet = errno == EOPNOTSUPP ? 0 : -1; /* no bad-block table: none bad */
                break;
            }
            *pullRoom -= iBad > 0 ? stInfo.uiEraseSize : 0;
        }
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return iRet;
}

/* The room the layout gives entry iPart: its size, on NOR only as far as
 * the chip (entry FLASH_PART_CHIP) reaches. */
static uint64_t WriterLayoutRoom(FLASH_TYPE_E enType, int iPart)
{
    const FLASH_PART_S *pstPart = &g_pstBoard->pstLayout->astPart[iPart];
    const FLASH_PART_S *pstChip = &g_pstBoard->pstLayout->astPart[FLASH_PART_CHIP];
    uint64_t ullRoom = pstPart->ullSize;
    if (enType == FLASH_TYPE_NOR && pstChip->ullSize != 0)
    {
        uint64_t ullLeft =
            pstPart->ullOffset < pstChip->ullSize ? pstChip->ullSize - pstPart->ullOffset : 0;
        ullRoom = ullRoom < ullLeft ? ullRoom : ullLeft;
    }
    return ullRoom;
}

int UPDATE_CheckImageFits(const char *pszImage, uint64_t ullSize, int iSlot, int iPart)
{
    const char *pszDevice = g_pstBoard->astSlot[iSlot].pszDevice;
    FLASH_TYPE_E enType = g_pstBoard->enFlashType;
    uint64_t ullRoom = 0;
    int iKnown;
    if (enType == FLASH_TYPE_NOR || enType == FLASH_TYPE_EMMC)
    {
        ullRoom = WriterLayoutRoom(enType, iPart);
        iKnown = g_pstBoard->pstLayout->astPart[iPart].ullSize != 0;
    }
    else
    {
        iKnown = pszDevice != nullptr && WriterNandRoom(pszDevice, &ullRoom) == 0;
    }
    if (!iKnown)
    {
        UPDATE_LOG_ONLY("room of %s for %s unknown: not compared\n",
                        pszDevice != nullptr ? pszDevice : "(no device)", pszImage);
        return 0;
    }
    if (ullSize <= ullRoom)
    {
        return 0;
    }
    UPDATE_LOG("image %s (%llu bytes) does not fit into %s (room %llu bytes): nothing is "
               "written\n",
               pszImage, (unsigned long long)ullSize, pszDevice != nullptr ? pszDevice : "(none)",
               (unsigned long long)ullRoom);
    return -1;
}

int UPDATE_CountMtd(void)
{
    FILE *pFile = fopen(UPDATE_PROC_MTD, "r");
    if (pFile == nullptr)
    {
        UPDATE_LOG("Failed to open %s\n", strerror(errno));
        return 0;
    }
    char szLine[WR_MTD_LINE_LEN];
    int iCount = 0;
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
    {
        if (strncmp(szLine, "mtd", 3) == 0)
        {
            iCount++;
        }
    }
    fclose(pFile);
    return iCount;
}

void UPDATE_StopJffs2Gc(void)
{
    int iCount = UPDATE_CountMtd();
    for (int i = 0; i < iCount; i++)
    {
        char szCmd[WR_CMD_LEN];
        snprintf(szCmd, sizeof(szCmd), "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOG("kill cmd %s\n", szCmd);
        UPDATE_SystemCmd(szCmd);
    }
}
