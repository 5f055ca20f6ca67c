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
#include "install/update_install.h"
#include "install/update_record.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_trust.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"

#define THREAD_HEAD_LEN 256
#define THREAD_COMPAT_LEN 1792

/* The package's own updater will install it (and ask the operator first):
 * the boot environment is then refreshed by that updater, after the answer,
 * never before a question the operator may still decline. */
static int ThreadHandsOver(const UPDATE_REQUEST_S *pstReq, const SUB_IMAGE_TABLE_S *pstTable)
{
    int32_t iUpdater = UPDATE_BoardUpdaterIndex(g_pstBoard);
    return (pstReq->UpdateType & UPDATE_ITEM_UPDATER) &&
           UPDATE_GetSubImage(pstTable, iUpdater)->FileLength != 0;
}

/* What the worker holds for one run. */
struct THREAD_RUN_S
{
    UPDATE_REQUEST_S *pstReq;
    UPDATE_TRANSFER_S stXfer; /* how the package comes, and where it lies */
    char szHead[THREAD_HEAD_LEN];
    char *pszCompat; /* the compatibility list, on the heap */
    SUB_IMAGE_TABLE_S stTable;
    uint32_t uiCrc; /* the checksum the package's header expects */
};

/* The package, its head, its signature and its table. 0 or the failure code
 * already reported. */
static int ThreadLoadPackage(THREAD_RUN_S *pstRun)
{
    const UPDATE_REQUEST_S *pstReq = pstRun->pstReq;

    UPDATE_SetupTransfer(pstReq, &pstRun->stXfer);
    int iRet = UPDATE_LoadPacketHead(&pstRun->stXfer, pstRun->szHead, pstRun->pszCompat);
    if (iRet != 0)
    {
        UPDATE_LOG("compare version failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    iRet = UPDATE_TrustPackage(pstRun->stXfer.szBinFile, pstRun->szHead, pstRun->pszCompat);
    if (iRet != 0)
    {
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    if (UPDATE_ReadSubImageTable(pstRun->stXfer.szBinFile, &pstRun->stTable) != 0)
    {
        UPDATE_LOG("update failed! please try again!\n");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    return 0;
}

/* A boot-loader update this program installs itself asks the operator first. */
static int ThreadConfirmUboot(const UPDATE_REQUEST_S *pstReq)
{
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
    return 0;
}

/* The boot environment's checksums, refreshed before a boot-loader write. */
static int ThreadRefreshEnv(void)
{
    if (UPDATE_NeedUpdateEnv() != 1)
    {
        UPDATE_LOG("\nno need to update envcrc bakenvcrc. \n");
        return 0;
    }
    int iRet = UPDATE_UpdateEnv(g_pstBoard->pszEnvDevice, g_pstBoard->pszBackEnvDevice);
    if (iRet != 0)
    {
        UPDATE_LOG("\nfailed to update back env iRet %d.\n", iRet);
        UPDATE_ReportFailure(-1);
        return -1;
    }
    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. \n");
    return 0;
}

/* The compatibility and version gate, then what a boot-loader update needs. */
static int ThreadGate(THREAD_RUN_S *pstRun)
{
    const UPDATE_REQUEST_S *pstReq = pstRun->pstReq;
    int iRet = UPDATE_CheckCompatible(pstReq->ForceFlag, pstRun->szHead, pstRun->pszCompat,
                                      &pstRun->uiCrc);
    if (iRet != 0)
    {
        UPDATE_LOG("check update valid failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    /* Before the first erase of the run (the boot environment's included):
     * an image larger than its partition would leave that partition erased. */
    if (UPDATE_CheckImagesFit(&pstRun->stTable, pstReq->UpdateType) != 0)
    {
        UPDATE_ReportFailure(-1);
        return -1;
    }
    if ((pstReq->UpdateType & UPDATE_ITEM_UBOOT) && !ThreadHandsOver(pstReq, &pstRun->stTable) &&
        ThreadRefreshEnv() != 0)
    {
        return -1;
    }
    if (UPDATE_NeedCopyModel() == 1)
    {
        UPDATE_CopyModel();
    }
    return 0;
}

/* A check-only run ends with the package's checksum. */
static void ThreadCheckOnly(const THREAD_RUN_S *pstRun)
{
    if (UPDATE_TrustCheckCrc(pstRun->uiCrc, pstRun->stXfer.szBinFile) == 0)
    {
        UPDATE_SetStatus(0, 0, 1);
        return;
    }
    UPDATE_LOG("update check crc failed.\n");
    UPDATE_CleanAll();
    UPDATE_ReportFailure(UPDATE_ERR_CRC);
}

/* The passes over the package, then progress 100 and the update record. */
static void ThreadInstall(THREAD_RUN_S *pstRun, uint32_t uiUpdateType)
{
    UPDATE_ITEM_S stItem = {};

    if (g_bServicesStopped == 0)
    {
        UPDATE_StopServices();
    }
    stItem.pstRequest = pstRun->pstReq;
    stItem.pszBinFile = pstRun->stXfer.szBinFile;
    stItem.pstFileStruct = &pstRun->stTable;
    stItem.uiCrcNum = pstRun->uiCrc;
    int iRet = UPDATE_UpdatePackage(&stItem);
    if (iRet != 0)
    {
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", iRet);
        UPDATE_ReportFailure(iRet);
        return;
    }
    UPDATE_SetRate(99);
    UPDATE_SetRate(UPDATE_RATE_DONE);
    if (((uiUpdateType ^ g_pstBoard->uiItemMask) & UPDATE_ITEM_ALL) == 0)
    {
        UPDATE_WriteRecord(pstRun->szHead);
    }
    UPDATE_LOG("done!\n");
    UPDATE_CleanTmp();
}

/* A package fetched over TFTP or FTP needs the recorder's services stopped
 * before the transfer. */
static int ThreadFetchesRemote(const UPDATE_REQUEST_S *pstReq)
{
    return pstReq->TransType == TRANS_TYPE_TFTP || pstReq->TransType == TRANS_TYPE_FTP ||
           pstReq->TransType == TRANS_TYPE_TFTP_ALT;
}

void *UPDATE_LoadUpdate(void *pArg)
{
    THREAD_RUN_S stRun = {};
    stRun.pstReq = (UPDATE_REQUEST_S *)pArg;
    /* Read once: the request is not looked at after progress 100. */
    const uint32_t uiUpdateType = stRun.pstReq->UpdateType;

    UPDATE_LOG_ONLY("UPDATE_LoadUpdate\n");
    if (ThreadFetchesRemote(stRun.pstReq) && g_bServicesStopped == 0)
    {
        UPDATE_StopServices();
    }
    stRun.pszCompat = (char *)calloc(1, THREAD_COMPAT_LEN);
    if (stRun.pszCompat == nullptr)
    {
        UPDATE_LOG("compare version failed.\n");
        UPDATE_ReportFailure(-1);
    }
    else if (ThreadLoadPackage(&stRun) == 0 && ThreadConfirmUboot(stRun.pstReq) == 0 &&
             ThreadGate(&stRun) == 0)
    {
        if (stRun.pstReq->CheckFlag == 1)
        {
            ThreadCheckOnly(&stRun);
        }
        else
        {
            ThreadInstall(&stRun, uiUpdateType);
        }
    }
    free(stRun.pszCompat);
    UPDATE_FreeSubImageTable(&stRun.stTable);
    return nullptr;
}
