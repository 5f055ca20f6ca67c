/* Image installer: one installation pass over a local package, either handed
 * over to the updater the package carries or written item by item. */
#include "install/update_install.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "custom/update_custom.h"
#include "custom/update_lang.h"
#include "entry/update_args.h"
#include "entry/update_end.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_flash.h"
#include "flash/update_item_table.h"
#include "package/update_packet.h"
#include "package/update_seal.h"
#include "package/update_trust.h"
#include "package/update_unpack.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_probe.h"
#include "sys/update_str.h"
#include "transfer/update_rate.h"
#include "transfer/update_relocate.h"

namespace
{

/* The direct road's item turns, in the order they are written; the item's
 * messages, slot and partition are its row of the item table. */
struct INSTALL_TURN_S
{
    uint32_t uiBit;
    int bEndsPass;   /* a failed write ends the pass */
    uint32_t uiRate; /* published after the turn; 0: none */
};

const INSTALL_TURN_S s_astTurns[] = {
    {UPDATE_ITEM_KERNEL, 1, 60},  {UPDATE_ITEM_PROGRAM, 1, 65}, {UPDATE_ITEM_TVCONFIG, 1, 70},
    {UPDATE_ITEM_ACTIVEX, 0, 80}, {UPDATE_ITEM_UBOOT, 1, 85},   {UPDATE_ITEM_CONFIG, 0, 0},
};

/* Items that live in the main partitions; the JFFS2 collectors must stop first. */
#define INSTALL_MAIN_ITEMS 0x003fu

/* The configuration partition is mounted; make it read-only before it is wiped. */
void InstallRemountConfig(void)
{
    UPDATE_LOG("remount config mtd as read-only\n");
    if (UPDATE_CmdlineHasYaffs2() == 0)
    {
        UPDATE_SystemCmd("mount -o remount,ro -t yaffs2 /dev/mtdblock3 " UPDATE_RUNTIME_DIR);
    }
    else if (UPDATE_CmdlineHasJffs2() == 0 ||
             (UPDATE_CmdlineHasSquashfs() == 0 && UPDATE_IsRuntimeOnUbi() == -1))
    {
        UPDATE_SystemCmd("mount -o remount,ro -t jffs2 /dev/mtdblock3 " UPDATE_RUNTIME_DIR);
    }
    else
    {
        UPDATE_LOG("remount nothing\n");
    }
}

/* Once a failure is published (a progress step itself can publish one) the
 * main thread reboots the device: no further partition write may start, or
 * the reboot would cut it. */
int InstallFailurePublished(int *piRet)
{
    int32_t iErr = UPDATE_GetErrCode();
    if (iErr == 0)
    {
        return 0;
    }
    UPDATE_LOG("update failure %d published, nothing more is written\n", (int)iErr);
    *piRet = -1;
    return 1;
}

int32_t InstallTurnIndex(const INSTALL_TURN_S *pstTurn)
{
    return g_pstBoard->astSlot[UPDATE_ItemRow(pstTurn->uiBit)->iSlot].iImageIndex;
}

/* The configuration is wiped, never written from the package: its entry is
 * not read, so neither its range nor its length matters. */
int InstallTurnReadsPackage(const INSTALL_TURN_S *pstTurn)
{
    return pstTurn->uiBit != UPDATE_ITEM_CONFIG;
}

const SUB_IMAGE_S *InstallTurnEntry(const UPDATE_ITEM_S *pstItem, const INSTALL_TURN_S *pstTurn)
{
    return UPDATE_ItemEntry(pstItem, InstallTurnIndex(pstTurn));
}

const char *InstallTurnName(const INSTALL_TURN_S *pstTurn)
{
    return UPDATE_ItemRow(pstTurn->uiBit)->pszPass;
}

/* A partition is erased before it is written: every image the pass will
 * write must be whole inside the package, where the checksum covers it, and
 * apart from every other image of the package, before the first erase. */
int InstallCheckRanges(const UPDATE_ITEM_S *pstItem)
{
    struct stat stSt;
    if (stat(pstItem->pszBinFile, &stSt) != 0)
    {
        UPDATE_LOG("update %s: cannot read its size, error %s\n", pstItem->pszBinFile,
                   strerror(errno));
        return -1;
    }
    uint64_t ullTableEnd = UPDATE_SubImageTableEnd(pstItem->pstFileStruct->ulCount);
    int32_t aiUsed[BOARD_SLOT_COUNT + 2];
    int iUsed = 0;
    for (const BOARD_SLOT_S &stSlot : g_pstBoard->astSlot)
    {
        aiUsed[iUsed++] = stSlot.iImageIndex;
    }
    aiUsed[iUsed++] = UPDATE_BoardUpdaterIndex(g_pstBoard);
    aiUsed[iUsed++] = UPDATE_BoardCustomIndex(g_pstBoard);

    for (const INSTALL_TURN_S &stTurn : s_astTurns)
    {
        const SUB_IMAGE_S *pstEntry = InstallTurnEntry(pstItem, &stTurn);
        if ((pstItem->uiItemMask & stTurn.uiBit) == 0 || !InstallTurnReadsPackage(&stTurn) ||
            pstEntry->FileLength == 0)
        {
            continue;
        }
        const char *pszProblem =
            UPDATE_SubImageProblem(pstEntry, (uint64_t)stSt.st_size, ullTableEnd);
        for (int i = 0; i < iUsed && pszProblem == nullptr; i++)
        {
            const SUB_IMAGE_S *pstOther = UPDATE_ItemEntry(pstItem, aiUsed[i]);
            if (aiUsed[i] != InstallTurnIndex(&stTurn) &&
                UPDATE_SubImagesOverlap(pstEntry, pstOther))
            {
                pszProblem = "shares bytes with another image of the package";
            }
        }
        if (pszProblem != nullptr)
        {
            UPDATE_LOG("update %s: sub image %s (FileOffset %u, FileLength %u) %s; nothing is "
                       "written\n",
                       InstallTurnName(&stTurn), pstEntry->FileName, pstEntry->FileOffset,
                       pstEntry->FileLength, pszProblem);
            return -1;
        }
    }
    return 0;
}

} // namespace

int UPDATE_CheckImagesFit(const SUB_IMAGE_TABLE_S *pstTable, uint32_t uiItems)
{
    for (const INSTALL_TURN_S &stTurn : s_astTurns)
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable, InstallTurnIndex(&stTurn));
        if ((uiItems & stTurn.uiBit) == 0 || !InstallTurnReadsPackage(&stTurn) ||
            pstEntry->FileLength == 0)
        {
            continue;
        }
        char szName[SUB_IMAGE_NAME_LEN + 1];
        snprintf(szName, sizeof(szName), "%.*s", (int)SUB_IMAGE_NAME_LEN, pstEntry->FileName);
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(stTurn.uiBit);
        if (UPDATE_CheckImageFits(szName, pstEntry->FileLength, pstRow->iSlot, pstRow->iPart) != 0)
        {
            return -1;
        }
    }
    return 0;
}

namespace
{

int InstallTurn(const UPDATE_ITEM_S *pstItem, const INSTALL_TURN_S *pstTurn, int *piRet)
{
    if (InstallFailurePublished(piRet))
    {
        return -1;
    }
    /* An empty entry is an image the package does not carry: writing it
     * would only wipe the partition. */
    if (InstallTurnReadsPackage(pstTurn) && InstallTurnEntry(pstItem, pstTurn)->FileLength == 0)
    {
        UPDATE_LOG("%s is not in the package, its partition is left as it is\n",
                   InstallTurnName(pstTurn));
        return 0;
    }
    if (pstTurn->uiBit == UPDATE_ITEM_CONFIG)
    {
        InstallRemountConfig();
    }
    const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(pstTurn->uiBit);
    UPDATE_LOG("%s", pstRow->pszAnnounce);
    *piRet =
        UPDATE_WriteItemSlot(pstItem, pstRow->iSlot, UPDATE_PartSize(g_pstBoard, pstRow->iPart),
                             pstTurn->uiBit == UPDATE_ITEM_KERNEL);
    if (*piRet != 0 && pstTurn->bEndsPass)
    {
        UPDATE_LOG_ONLY("%s", pstRow->pszFailure);
        return -1;
    }
    return 0;
}

/* 1 when pszPath is a program of root's alone that may be run. */
int InstallRunnable(const char *pszPath)
{
    return UPDATE_FileTrusted(pszPath) && access(pszPath, R_OK | X_OK) == 0;
}

/* "/tmp/busybox" must run this program's applets for the partition writers.
 * Only a program of root's alone is run as it is; anything else at the name
 * is replaced by a link or a copy made here. */
int InstallPrepareBusybox(void)
{
    char szCmd[UPDATE_PATH_LEN] = "";
    int iRet;

    if (InstallRunnable(UPDATE_TMP_BUSYBOX))
    {
        return 0;
    }
    if (InstallRunnable(UPDATE_TMP_UPDATE))
    {
        iRet = UPDATE_FilePut(UPDATE_PUT_LINK, UPDATE_TMP_UPDATE, UPDATE_TMP_BUSYBOX, 0, szCmd,
                              sizeof(szCmd));
    }
    else
    {
        char szSelf[UPDATE_SELF_PATH_LEN];
        if (UPDATE_ReadSelfPath(szSelf) != 0)
        {
            return -1;
        }
        iRet = UPDATE_FilePut(UPDATE_PUT_COPY, szSelf, UPDATE_TMP_BUSYBOX, UPDATE_EXEC_MODE, szCmd,
                              sizeof(szCmd));
    }
    if (iRet != 0)
    {
        UPDATE_LOG("exec cmd %s failed\n", szCmd);
    }
    return iRet;
}

int InstallCustom(const UPDATE_ITEM_S *pstItem, int *piRet)
{
    const SUB_IMAGE_S *pstArchive = UPDATE_ItemEntry(pstItem, UPDATE_BoardCustomIndex(g_pstBoard));

    UPDATE_LOG_ONLY("customization length: %d.\n", (int)pstArchive->FileLength);
    if (pstArchive->FileLength == 0 || (pstItem->uiItemMask & UPDATE_ITEM_UBOOT))
    {
        return 0;
    }
    UPDATE_LOG_ONLY("update custom file.\n");
    *piRet = UPDATE_UnpackFileFresh(pstItem->pszBinFile, pstArchive->FileOffset,
                                    pstArchive->FileLength, UPDATE_CUSTOM_ZIP, UPDATE_FILE_MODE);
    if (*piRet != 0)
    {
        UPDATE_LOG_ONLY("update unpack custom file failed.\n");
        return -1;
    }
    UPDATE_LOG_ONLY("update UPDATE_LoadCustom.\n");
    *piRet = UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP);
    if (*piRet != 0)
    {
        UPDATE_LOG_ONLY("load custom failed.\n");
    }
    return 0;
}

int InstallDirect(const UPDATE_ITEM_S *pstItem)
{
    int iRet;

    if (InstallCheckRanges(pstItem) != 0 ||
        UPDATE_CheckImagesFit(pstItem->pstFileStruct, pstItem->uiItemMask) != 0)
    {
        return -1;
    }
    UPDATE_ConfigLanguage();
    iRet = InstallPrepareBusybox();
    if (iRet != 0)
    {
        return iRet;
    }
    if (InstallCustom(pstItem, &iRet) != 0)
    {
        return iRet;
    }
    if (pstItem->uiItemMask & INSTALL_MAIN_ITEMS)
    {
        UPDATE_StopJffs2Gc();
    }
    for (const INSTALL_TURN_S &stTurn : s_astTurns)
    {
        if ((pstItem->uiItemMask & stTurn.uiBit) && InstallTurn(pstItem, &stTurn, &iRet) != 0)
        {
            return iRet;
        }
        if (stTurn.uiRate != 0)
        {
            UPDATE_SetRate(stTurn.uiRate);
        }
    }
    return iRet;
}

int InstallHandOver(const UPDATE_ITEM_S *pstItem, const SUB_IMAGE_S *pstUpdater,
                    UPDATE_LINK_S *pstLink)
{
    char szUpdatePara[UPDATE_PATH_LEN];
    char szDir[UPDATE_PATH_LEN] = "";
    int iRet;

    memset(szUpdatePara, 0, sizeof(szUpdatePara));
    iRet = UPDATE_UnpackUpdate(pstUpdater, pstItem->pszBinFile);
    if (iRet != 0)
    {
        return iRet;
    }
    UPDATE_AppendItemName(pstItem->uiItemMask & ~UPDATE_ITEM_UPDATER, 0, szUpdatePara);
    UPDATE_AppendOptions(pstItem->pstRequest->ForceFlag, 0, szUpdatePara);
    UPDATE_LOG("after encode, szUpdatePara: %s\n", szUpdatePara);

    /* The relaunched updater reads the package by name: its directory
     * must hold the very file checked here. */
    iRet = UPDATE_SealHandOverDir(pstItem->pszBinFile, szDir);
    if (iRet != 0)
    {
        return iRet;
    }
    pstLink->szLinkFile[0] = '\0';
    pstLink->szBinFile[0] = '\0';
    if (UPDATE_StrAppend(pstLink->szLinkFile, sizeof(pstLink->szLinkFile), "%s/ln%s", szDir,
                         pstItem->pszItemName) != 0 ||
        UPDATE_StrAppend(pstLink->szBinFile, sizeof(pstLink->szBinFile), "%s/%s", szDir,
                         UPDATE_PACKET_NAME) != 0)
    {
        UPDATE_LOG("package directory %s too long\n", szDir);
        return -1;
    }
    /* Examined without following a link: a link there, dangling or not, is
     * replaced by the hard link; a file there stays as it is. */
    struct stat stLink;
    if (lstat(pstLink->szLinkFile, &stLink) != 0 || S_ISLNK(stLink.st_mode))
    {
        iRet = UPDATE_LinkPackage(pstLink);
        if (iRet != 0)
        {
            return iRet;
        }
        pstLink->iLinked = 1;
    }
    UPDATE_SetRate(20);
    if (InstallFailurePublished(&iRet))
    {
        return iRet;
    }
    /* The relaunched updater publishes its own progress: the main thread
     * follows it meanwhile and takes only a stall of that for a stall. */
    UPDATE_SetHandOver(1);
    iRet = UPDATE_LaunchUpdate(szDir, szUpdatePara);
    UPDATE_SetHandOver(0);
    return iRet;
}

} // namespace

const SUB_IMAGE_S *UPDATE_ItemEntry(const UPDATE_ITEM_S *pstItem, int32_t iIndex)
{
    return UPDATE_GetSubImage(pstItem->pstFileStruct, iIndex);
}

int UPDATE_WriteItemSlot(const UPDATE_ITEM_S *pstItem, int iSlot, uint32_t uiPartSize, int bConsole)
{
    const BOARD_SLOT_S *pstSlot = &g_pstBoard->astSlot[iSlot];
    const SUB_IMAGE_S *pstEntry = UPDATE_ItemEntry(pstItem, pstSlot->iImageIndex);

    UPDATE_LogWrite(__FILE_NAME__, __LINE__, bConsole,
                    "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                    pstEntry->FileName, (int)pstEntry->FileLength, (int)pstEntry->FileOffset,
                    (int)pstEntry->FlashOffset);
    return UPDATE_WriteFlash(pstSlot->pszDevice, pstItem->pszBinFile, uiPartSize,
                             g_pstBoard->enFlashType, pstEntry->FileOffset, pstEntry->FileLength,
                             pstEntry->FlashOffset);
}

int UPDATE_InstallImages(const UPDATE_ITEM_S *pstItem, UPDATE_LINK_S *pstLink)
{
    char szCmd[UPDATE_PATH_LEN];
    int iRet;

    pstLink->iLinked = 0;
    if (pstItem->pstRequest->ForceFlag != 1 &&
        UPDATE_TrustCheckCrc(pstItem->uiCrcNum, pstItem->pszBinFile) != 0)
    {
        UPDATE_LOG("update check crc failed.\n");
        UPDATE_CleanAll();
        return UPDATE_ERR_CRC;
    }

    UPDATE_LOG_ONLY("rm oem \n");
    snprintf(szCmd, sizeof(szCmd), "rm -rf %s", UPDATE_OEM_DIR);
    iRet = UPDATE_SystemCmd(szCmd);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("rm oem : %s failed.\n", szCmd);
        return iRet;
    }

    const SUB_IMAGE_S *pstUpdater = UPDATE_ItemEntry(pstItem, UPDATE_BoardUpdaterIndex(g_pstBoard));
    if ((pstItem->uiItemMask & UPDATE_ITEM_UPDATER) && pstUpdater->FileLength != 0)
    {
        return InstallHandOver(pstItem, pstUpdater, pstLink);
    }
    return InstallDirect(pstItem);
}
