#include "transfer/update_relocate.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_args.h"
#include "entry/update_end.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_seal.h"
#include "package/update_trust.h"
#include "package/update_unpack.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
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

#define RELOCATE_PROC_DIR "/proc"

/* 1 when a process of ours runs the file now at "/tmp/memupdate": another
 * update that relocated itself. Replacing the file would pull it from under
 * that update (its own path would end in " (deleted)"). Processes of other
 * users do not count: they cannot hold an update back. */
static int RelocateCopyRunning(void)
{
    struct stat stCopy;
    char szPath[64];
    int bRunning = 0;

    if (stat(UPDATE_MEM_UPDATE, &stCopy) != 0)
    {
        return 0;
    }
    DIR *pDir = opendir(RELOCATE_PROC_DIR);
    if (pDir == nullptr)
    {
        return 0;
    }
    const long lSelf = (long)getpid();
    struct dirent *pstEnt;
    while (!bRunning && (pstEnt = readdir(pDir)) != nullptr)
    {
        char *pszEnd = nullptr;
        long lPid = strtol(pstEnt->d_name, &pszEnd, 10);
        if (!isdigit((unsigned char)pstEnt->d_name[0]) || *pszEnd != '\0' || lPid == lSelf)
        {
            continue;
        }
        struct stat stProc;
        struct stat stExe;
        snprintf(szPath, sizeof(szPath), RELOCATE_PROC_DIR "/%ld", lPid);
        if (stat(szPath, &stProc) != 0 || stProc.st_uid != geteuid())
        {
            continue;
        }
        snprintf(szPath, sizeof(szPath), RELOCATE_PROC_DIR "/%ld/exe", lPid);
        bRunning = stat(szPath, &stExe) == 0 && stExe.st_dev == stCopy.st_dev &&
                   stExe.st_ino == stCopy.st_ino;
    }
    closedir(pDir);
    return bRunning;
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
    if (RelocateCopyRunning())
    {
        return UPDATE_RELOCATE_BUSY;
    }
    /* Made afresh, never a file or link that someone else put at the name;
     * the copy is reported as the shell line it stands for. */
    iRet = UPDATE_FilePut(UPDATE_PUT_COPY, szSelf, UPDATE_MEM_UPDATE, UPDATE_EXEC_MODE, szCmd,
                          sizeof(szCmd));
    if (iRet != 0)
    {
        int iErr = errno;
        UPDATE_LOG_ONLY("failed to exec cmd %s, iRet %d\n", szCmd, iRet);
        UPDATE_LOG("cannot make %s (%s): update refused, no reboot\n", UPDATE_MEM_UPDATE,
                   strerror(iErr));
        return UPDATE_RELOCATE_REFUSED;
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
    if (!UPDATE_FileTrusted(UPDATE_TMP_BUSYBOX))
    {
        UPDATE_LOG("Launch update cmd (%s) failed\n", szCmd);
        return -1;
    }
    iRet = UPDATE_SystemCmd(szCmd);
    if (iRet != 0)
    {
        UPDATE_LOG("Launch update cmd (%s) failed\n", szCmd);
    }
    return iRet;
}

/* The request's transfer and server: the usage text for a transfer type
 * outside 0..5, the log closed after a bad server address. */
static int RelocateAccept(const UPDATE_REQUEST_S *pstReq)
{
    if (pstReq->TransType > TRANS_TYPE_MAX)
    {
        UPDATE_Usage();
        return -1;
    }
    int iRet = UPDATE_CheckRemote(pstReq);
    if (iRet != 0)
    {
        UPDATE_LogClose();
    }
    return iRet;
}

/* The package fetched into pszBinFile (UPDATE_PATH_LEN bytes). 0, or the
 * failure code already published. */
static int RelocateFetch(const UPDATE_REQUEST_S *pstReq, char *pszBinFile)
{
    UPDATE_TRANSFER_S stXfer;

    UPDATE_SetupTransfer(pstReq, &stXfer);
    UPDATE_StrCopy(pszBinFile, UPDATE_PATH_LEN, stXfer.szBinFile);
    int iRet = UPDATE_GetRemoteBin(&stXfer);
    if (iRet != 0)
    {
        UPDATE_LOG("Get File failed.\n");
        UPDATE_ReportFailure(iRet);
    }
    return iRet;
}

/* Before the updater the package carries is unpacked and run, the package
 * passes what the update thread asks of it: its signature (a keyed build:
 * verified first, and only that file is used from then on), the board and
 * version gate (forced: the board only), and its checksum unless forced.
 * 0, or the failure code already published. */
static int RelocateCheckPacket(const UPDATE_REQUEST_S *pstReq, char *pszBinFile)
{
    char szHead[PACKET_HEAD_LEN];
    char szCompat[PACKET_COMPAT_LEN];
    uint32_t uiCrc = 0;

    /* Nothing of the package is read before it is sealed, in any build. */
    if (UPDATE_SealPacket(pszBinFile) != 0)
    {
        UPDATE_ReportFailure(-1);
        return -1;
    }
    int iRet = UPDATE_TrustPackage(pszBinFile, nullptr, nullptr);
    if (iRet != 0)
    {
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    if (UPDATE_ReadPacketHead(pszBinFile, szHead, szCompat) != 0)
    {
        UPDATE_ReportFailure(-1);
        return -1;
    }
    iRet = UPDATE_CheckCompatible(pstReq->ForceFlag, szHead, szCompat, &uiCrc);
    if (iRet != 0)
    {
        UPDATE_LOG("check update valid failed.\n");
        UPDATE_ReportFailure(iRet);
        return iRet;
    }
    /* A keyed build's verifying pass also counted the CRC: the package is
     * read no second time. */
    if (pstReq->ForceFlag != 1 && UPDATE_TrustCheckCrc(uiCrc, pszBinFile) != 0)
    {
        UPDATE_LOG("update check crc failed.\n");
        UPDATE_CleanAll();
        UPDATE_ReportFailure(UPDATE_ERR_CRC);
        return UPDATE_ERR_CRC;
    }
    return 0;
}

/* The package's updater unpacked to "/tmp/busybox". 0, or the failure code
 * already published. */
static int RelocateUnpack(const char *pszBinFile)
{
    SUB_IMAGE_TABLE_S stTable;

    if (UPDATE_ReadSubImageTable(pszBinFile, &stTable) != 0)
    {
        UPDATE_LOG("update failed! please try again!\n");
        UPDATE_ReportFailure(-1);
        return -1;
    }
    const SUB_IMAGE_S *pstUpdater =
        UPDATE_GetSubImage(&stTable, UPDATE_BoardUpdaterIndex(g_pstBoard));
    /* No updater: the failure is published with the status so far (0). */
    int iRet = pstUpdater->FileLength == 0 ? 0 : UPDATE_UnpackUpdate(pstUpdater, pszBinFile);
    if (pstUpdater->FileLength == 0 || iRet != 0)
    {
        UPDATE_LOG("RelocateUpdate failed.\n");
        UPDATE_ReportFailure(iRet);
        iRet = pstUpdater->FileLength == 0 ? -1 : iRet;
    }
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}

int RelocateUpdate(UPDATE_REQUEST_S *pstReq, const char *pszPassThrough)
{
    char szBinFile[UPDATE_PATH_LEN] = "";
    char szDir[UPDATE_PATH_LEN] = "";
    char szPara[UPDATE_PATH_LEN] = "";

    int iRet = RelocateAccept(pstReq);
    if (iRet == 0)
    {
        iRet = RelocateFetch(pstReq, szBinFile);
    }
    if (iRet == 0)
    {
        iRet = RelocateCheckPacket(pstReq, szBinFile);
    }
    if (iRet == 0)
    {
        iRet = RelocateUnpack(szBinFile);
    }
    if (iRet == 0)
    {
        /* the carried updater reads the very file checked here */
        iRet = UPDATE_SealHandOverDir(szBinFile, szDir);
    }
    if (iRet == 0)
    {
        UPDATE_EncodePara(pstReq, pszPassThrough, szPara);
        iRet = UPDATE_LaunchUpdate(szDir, szPara);
    }
    return iRet;
}
