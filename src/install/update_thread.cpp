#include "install/update_thread.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bootenv/update_env.h"
#include "entry/update_defs.h"
#include "entry/update_end.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "install/update_comm.h"
#include "install/update_confirm.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_trust.h"
#include "sys/update_cmd.h"
#include "sys/update_probe.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"

#define THREAD_HEAD_LEN 256
#define THREAD_COMPAT_LEN 1792
#define THREAD_BUILD_TIME_LEN 13

/* Rewrites the record of the last complete update. */
static void ThreadWriteRecord(const char *pszHead)
{
    char szPub[UPDATE_VERSION_LEN] = "Unknown";
    char szNew[UPDATE_VERSION_LEN] = "Unknown";
    char szInn[UPDATE_VERSION_LEN] = "Unknown";
    char szDate[UPDATE_BUILD_DATE_LEN] = "";
    char szTime[THREAD_BUILD_TIME_LEN] = "";

    UPDATE_GetVersionInfo(szPub, szNew, szInn, szDate, szTime);
    FILE *pFile = fopen(UPDATE_RECORD_FILE, "w+");
    if (pFile == nullptr)
    {
        printf("Open recent update log file %s failed\n", UPDATE_RECORD_FILE);
        fflush(stdout);
        return;
    }
    /* The head text was split at its '$' by the gate: it is the inner version. */
    fprintf(pFile, "Previous Verion: %s\n", szInn);
    fprintf(pFile, "Upgraded Verion: %s\n", pszHead);
    fflush(pFile);
    UPDATE_SystemCmd("date>>" UPDATE_RECORD_FILE);
    fclose(pFile);
}

/* The package's own updater will install it (and ask the operator first):
 * the boot environment is then refreshed by that updater, after the answer,
 * never before a question the operator may still decline. */
static int ThreadHandsOver(const UPDATE_REQUEST_S *pstReq, const SUB_IMAGE_TABLE_S *pstTable)
{
    int32_t iUpdater = g_pstBoard->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_UPDATER_OFFSET;
    return (pstReq->UpdateType & UPDATE_ITEM_UPDATER) &&
           UPDATE_GetSubImage(pstTable, iUpdater)->FileLength != 0;
}

/* Everything up to the gate and the boot-environment refresh; the
 * compatibility buffer is released by the caller. 0 or the failure code
 * already reported. */
static int ThreadCheck(const UPDATE_REQUEST_S *pstReq, char *pszHead, char *pszCompat,
                       const char *pszRemote, char *pszBinFile, SUB_IMAGE_TABLE_S *pstTable,
                       uint32_t *puiCrc)
{
    int iRet =
        UPDATE_LoadPacketHead(pstReq->TransType, pstReq->szRemote, pstReq->szUser,
                              pstReq->szPassword, pszRemote, pstReq->szUrl, pszHead, pszCompat);
    if (iRet != 0)
    {
        UPDATE_LOG("compare version failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    iRet = UPDATE_TrustPackage(pszBinFile, pszHead, pszCompat);
    if (iRet != 0)
    {
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    if (UPDATE_ReadSubImageTable(pszBinFile, pstTable) != 0)
    {
        UPDATE_LOG("update failed! please try again!\n");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    if ((pstReq->UpdateType & UPDATE_ITEM_UBOOT) && !(pstReq->UpdateType & UPDATE_ITEM_UPDATER))
    {
        UPDATE_LOG("warning: it will be a risk to update u-boot!");
        if (UPDATE_Confirm() != 0)
        {
            UPDATE_LOG("\r\nuser quit updating u-boot.bin!\n");
            UPDATE_ReportFailure(-1);
            return -1;
        }
    }
    iRet = UPDATE_CheckCompatible(pstReq->ForceFlag, pszHead, pszCompat, puiCrc);
    if (iRet != 0)
    {
        UPDATE_LOG("check update valid failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    if ((pstReq->UpdateType & UPDATE_ITEM_UBOOT) && !ThreadHandsOver(pstReq, pstTable))
    {
        if (UPDATE_NeedUpdateEnv() == 1)
        {
            iRet = UPDATE_UpdateEnv();
            if (iRet != 0)
            {
                UPDATE_LOG("\nfailed to update back env iRet %d.\n", iRet);
                UPDATE_ReportFailure(-1);
                return -1;
            }
            UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
        }
        else
        {
            UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
        }
    }
    if (UPDATE_NeedCopyModel() == 1)
    {
        UPDATE_CopyModel();
    }
    return 0;
}

void *UPDATE_LoadUpdate(void *pArg)
{
    UPDATE_REQUEST_S *pstReq = (UPDATE_REQUEST_S *)pArg;
    char szRemote[UPDATE_PATH_LEN] = "";
    char szBinFile[UPDATE_PATH_LEN] = "";
    char szHead[THREAD_HEAD_LEN] = "";
    SUB_IMAGE_TABLE_S stTable = {};
    UPDATE_ITEM_S stItem = {};
    char *pszCompat = nullptr;
    uint32_t uiCrc = 0;
    /* Read once: the request is not looked at after progress 100. */
    const uint32_t uiUpdateType = pstReq->UpdateType;
    int iRet;

    UPDATE_LOG_ONLY("UPDATE_LoadUpdate\n");
    if ((pstReq->TransType == TRANS_TYPE_TFTP || pstReq->TransType == TRANS_TYPE_FTP ||
         pstReq->TransType == TRANS_TYPE_TFTP_ALT) &&
        g_bServicesStopped == 0)
    {
        UPDATE_StopServices();
    }
    pszCompat = (char *)calloc(1, THREAD_COMPAT_LEN);
    if (pszCompat == nullptr)
    {
        UPDATE_LOG("compare version failed.\n");
        UPDATE_ReportFailure(-1);
        goto out;
    }
    UPDATE_GetPacketPath(pstReq, szRemote, szBinFile);
    iRet = ThreadCheck(pstReq, szHead, pszCompat, szRemote, szBinFile, &stTable, &uiCrc);
    if (iRet != 0)
    {
        goto out;
    }

    if (pstReq->CheckFlag == 1)
    {
        if (UPDATE_TrustCheckCrc(uiCrc, szBinFile) == 0)
        {
            UPDATE_SetStatus(0, 0, 1);
            goto out;
        }
        UPDATE_LOG("update check crc failed.\n");
        UPDATE_CleanAll();
        UPDATE_ReportFailure(UPDATE_ERR_CRC);
        goto out;
    }

    if (g_bServicesStopped == 0)
    {
        UPDATE_StopServices();
    }
    stItem.pstRequest = pstReq;
    stItem.pszBinFile = szBinFile;
    stItem.pstFileStruct = &stTable;
    stItem.uiCrcNum = uiCrc;
    iRet = UPDATE_UpdatePackage(&stItem);
    if (iRet != 0)
    {
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", iRet);
        UPDATE_ReportFailure(iRet);
        goto out;
    }

    UPDATE_SetRate(99);
    UPDATE_SetRate(UPDATE_RATE_DONE);
    if (((uiUpdateType ^ g_pstBoard->uiItemMask) & UPDATE_ITEM_ALL) == 0)
    {
        ThreadWriteRecord(szHead);
    }
    UPDATE_LOG("done!\n");
    UPDATE_CleanTmp();
out:
    free(pszCompat);
    UPDATE_FreeSubImageTable(&stTable);
    return nullptr;
}
