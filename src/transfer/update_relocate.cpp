#include "transfer/update_relocate.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_args.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "install/update_thread.h"
#include "install/update_trust.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"
#include "sys/update_cmd.h"
#include "sys/update_str.h"
#include "transfer/update_fetch.h"

int UPDATE_ReadSelfPath(char *pszPath)
{
    ssize_t lLen = readlink(UPDATE_SELF_EXE, pszPath, UPDATE_SELF_PATH_LEN);
    if (lLen < 0 || lLen >= UPDATE_SELF_PATH_LEN)
    {
        UPDATE_LOG("read update link failed, error: %s\n",
                   strerror(lLen < 0 ? errno : ENAMETOOLONG));
        return -1;
    }
    pszPath[lLen] = '\0';
    return 0;
}

int UPDATE_BuildCopyCmd(char *pszCmd, size_t ulSize, const char *pszSrc, const char *pszDst)
{
    pszCmd[0] = '\0';
    if (UPDATE_StrAppend(pszCmd, ulSize, "cp  -f ") != 0 ||
        UPDATE_ShellQuote(pszCmd, ulSize, pszSrc) != 0 ||
        UPDATE_StrAppend(pszCmd, ulSize, " %s", pszDst) != 0)
    {
        return -1;
    }
    return 0;
}

int UPDATE_RelocateToRam(char **apszArgv)
{
    char szSelf[UPDATE_SELF_PATH_LEN];
    char szCmd[UPDATE_PATH_LEN];
    int iRet;

    if (UPDATE_ReadSelfPath(szSelf) != 0)
    {
        return -1;
    }
    if (strcmp(szSelf, UPDATE_MEM_UPDATE) == 0 || strcmp(szSelf, UPDATE_TMP_BUSYBOX) == 0)
    {
        return 0;
    }
    if (UPDATE_BuildCopyCmd(szCmd, sizeof(szCmd), szSelf, UPDATE_MEM_UPDATE) != 0)
    {
        return -1;
    }
    iRet = UPDATE_SystemCmd(szCmd);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("failed to exec cmd %s, iRet %d\n", szCmd, iRet);
        return iRet;
    }
    execv(UPDATE_MEM_UPDATE, apszArgv);
    UPDATE_LOG_ONLY("failed to start progress %s \n", UPDATE_MEM_UPDATE);
    return -1;
}

int UPDATE_BuildLaunchCmd(char *pszCmd, size_t ulSize, const char *pszDir, const char *pszPara)
{
    char szWords[UPDATE_PATH_LEN];

    pszCmd[0] = '\0';
    if (UPDATE_StrAppend(pszCmd, ulSize, "chmod +x %s; %s update -local ", UPDATE_TMP_BUSYBOX,
                         UPDATE_TMP_BUSYBOX) != 0 ||
        UPDATE_ShellQuote(pszCmd, ulSize, pszDir) != 0)
    {
        return -1;
    }
    UPDATE_StrCopy(szWords, sizeof(szWords), pszPara);
    for (char *p = szWords; *p != '\0';)
    {
        while (*p == ' ')
        {
            p++;
        }
        if (*p == '\0')
        {
            break;
        }
        char *pszWord = p;
        while (*p != '\0' && *p != ' ')
        {
            p++;
        }
        if (*p != '\0')
        {
            *p++ = '\0';
        }
        if (UPDATE_StrAppend(pszCmd, ulSize, " ") != 0 ||
            UPDATE_ShellQuote(pszCmd, ulSize, pszWord) != 0)
        {
            return -1;
        }
    }
    return UPDATE_StrAppend(pszCmd, ulSize, " -loop") != 0 ? -1 : 0;
}

int UPDATE_LaunchUpdate(const char *pszDir, const char *pszPara)
{
    char szCmd[UPDATE_PATH_LEN];
    int iRet;

    if (UPDATE_BuildLaunchCmd(szCmd, sizeof(szCmd), pszDir, pszPara) != 0)
    {
        UPDATE_LOG("Launch update cmd (%s) failed\n", "too long");
        return -1;
    }
    UPDATE_LOG_ONLY("%s\n", szCmd);
    UPDATE_LOG("Launch update cmd (%s)\n", szCmd);
    iRet = UPDATE_SystemCmd(szCmd);
    if (iRet != 0)
    {
        UPDATE_LOG("Launch update cmd (%s) failed\n", szCmd);
    }
    return iRet;
}

int RelocateUpdate(UPDATE_REQUEST_S *pstReq, const char *pszPassThrough)
{
    char szRemote[UPDATE_PATH_LEN] = "";
    char szBinFile[UPDATE_PATH_LEN] = "";
    char szDir[UPDATE_PATH_LEN] = "";
    char szPara[UPDATE_PATH_LEN] = "";
    int iRet;

    if (pstReq->TransType > TRANS_TYPE_MAX)
    {
        UPDATE_Usage();
        return -1;
    }
    iRet = UPDATE_CheckRemote(pstReq);
    if (iRet != 0)
    {
        UPDATE_LogClose();
        return iRet;
    }
    UPDATE_GetPacketPath(pstReq, szRemote, szBinFile);
    iRet = UPDATE_GetRemoteBin(pstReq->TransType, pstReq->szRemote, pstReq->szUser,
                               pstReq->szPassword, szRemote, pstReq->szUrl);
    if (iRet != 0)
    {
        UPDATE_LOG("Get File failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    iRet = UPDATE_TrustPackage(szBinFile, nullptr, nullptr);
    if (iRet != 0)
    {
        UPDATE_ReportFailure(iRet);
        return iRet;
    }

    SUB_IMAGE_TABLE_S stTable;
    if (UPDATE_ReadSubImageTable(szBinFile, &stTable) != 0)
    {
        UPDATE_LOG("update failed! please try again!\n");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    const SUB_IMAGE_S *pstUpdater = UPDATE_GetSubImage(
        &stTable, g_pstBoard->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_UPDATER_OFFSET);
    if (pstUpdater->FileLength == 0)
    {
        UPDATE_LOG("RelocateUpdate failed.\n");
        UPDATE_ReportFailure(iRet);
        UPDATE_FreeSubImageTable(&stTable);
        return -1;
    }
    iRet = UPDATE_UnpackUpdate(pstUpdater, szBinFile);
    UPDATE_FreeSubImageTable(&stTable);
    if (iRet != 0)
    {
        UPDATE_LOG("RelocateUpdate failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    iRet = UPDATE_CheckBinFile(szBinFile, szDir, sizeof(szDir));
    if (iRet != 0)
    {
        return iRet;
    }
    UPDATE_EncodePara(pstReq, pszPassThrough, szPara);
    return UPDATE_LaunchUpdate(szDir, szPara);
}
