#include "entry/update_run.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "entry/update_args.h"
#include "entry/update_end.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "install/update_comm.h"
#include "install/update_thread.h"
#include "package/update_trust.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_str.h"
#include "transfer/update_image.h"
#include "transfer/update_rate.h"
#include "transfer/update_relocate.h"
#include "transfer/update_status.h"

#define RUN_PS_LINE 500
#define RUN_STATUS_LINE 128 /* the lines before Uid: are short */
#define RUN_DEBUG_REBOOT_CMD "sleep 3;" UPDATE_TMP_REBOOT ";" RUN_DEBUG_REBOOT_REST
/* The same without the firmware's reboot command, when "/tmp/reboot" is not
 * a file of root's alone: the same pauses, never a program someone else put there. */
#define RUN_DEBUG_REBOOT_BARE_CMD "sleep 3;" RUN_DEBUG_REBOOT_REST
#define RUN_DEBUG_REBOOT_REST "sleep 1;reboot;sleep 2;echo r > " UPDATE_PROC_RESET
/* How long the run waits for the worker's last steps (update record,
 * clean-up) after the outcome is known. */
#define RUN_WORKER_GRACE_SEC 30

namespace
{

/* Tells the main thread when the detached worker's body has returned. */
struct WORKER_S
{
    pthread_mutex_t stMutex;
    pthread_cond_t stCond;
    int bStarted;
    int bFinished;
    void *(*pfnBody)(void *);
    void *pArg;
};

WORKER_S s_stWorker = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, nullptr, nullptr};

void *WorkerMain(void *)
{
    s_stWorker.pfnBody(s_stWorker.pArg);
    pthread_mutex_lock(&s_stWorker.stMutex);
    s_stWorker.bFinished = 1;
    pthread_cond_broadcast(&s_stWorker.stCond);
    pthread_mutex_unlock(&s_stWorker.stMutex);
    return nullptr;
}

} // namespace

/* 1 when process lPid runs with this program's effective user (root on the
 * recorder), as its status file says; 0 when it runs as another user or has
 * ended. The owner of /proc/PID would not do: a process of any user that
 * makes itself undumpable shows as root's there. */
static int RunPidIsOurs(long lPid)
{
    char szPath[sizeof(UPDATE_PROC_PID_STATUS) + 20]; /* room for any long */
    char szLine[RUN_STATUS_LINE];
    int bOurs = 0;

    snprintf(szPath, sizeof(szPath), UPDATE_PROC_PID_STATUS, lPid);
    FILE *pFile = fopen(szPath, "re");
    if (pFile == nullptr)
    {
        return 0;
    }
    /* "Uid:" real, effective, saved and file-system uid; the Name line
     * before it begins with "Name:", whatever name the process took. */
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
    {
        unsigned long ulReal = 0;
        unsigned long ulEffective = 0;
        if (sscanf(szLine, "Uid: %lu %lu", &ulReal, &ulEffective) == 2)
        {
            bOurs = (ulEffective == (unsigned long)geteuid());
            break;
        }
    }
    fclose(pFile);
    return bOurs;
}

int FUNC_CountPid(const char *pszName)
{
    char szCmd[UPDATE_PATH_LEN] = "pidof ";
    char szLine[RUN_PS_LINE];

    if (UPDATE_ShellQuote(szCmd, sizeof(szCmd), pszName) != 0 ||
        UPDATE_StrAppend(szCmd, sizeof(szCmd), " > %s", UPDATE_PS_RESULT) != 0)
    {
        return -1;
    }
    /* The shell's redirection then fills a file of ours, never a link or a
     * file someone else put at the name. */
    if (UPDATE_FileReserve(UPDATE_PS_RESULT, UPDATE_FILE_MODE) != 0)
    {
        return -1;
    }
    (void)system(szCmd);
    FILE *pPipe = popen("cat " UPDATE_PS_RESULT, "r");
    if (pPipe == nullptr)
    {
        UPDATE_LOG_ONLY("FUNC_CountPid(),open pipeline err");
        return -1;
    }
    if (fgets(szLine, sizeof(szLine), pPipe) == nullptr)
    {
        UPDATE_LOG_ONLY("fgets psResult file failed");
        pclose(pPipe);
        return -1;
    }
    pclose(pPipe);
    /* pidof names the processes of every user: a process of another user's
     * that took the name is not a second update. */
    int iCount = 0;
    const char *p = szLine;
    for (;;)
    {
        char *pszEnd = nullptr;
        long lPid = strtol(p, &pszEnd, 10);
        if (pszEnd == p)
        {
            break;
        }
        iCount += (lPid > 0 && RunPidIsOurs(lPid));
        p = pszEnd;
    }
    UPDATE_LOG_ONLY("Runing %s count is: %d\n", pszName, iCount);
    UPDATE_SystemCmd("rm -rf " UPDATE_PS_RESULT);
    return iCount;
}

void UPDATE_JoinArgs(int iArgc, char **apszArgv, char *pszOut, size_t ulSize)
{
    int iPassword = UPDATE_FindPasswordWord(iArgc, apszArgv);
    pszOut[0] = '\0';
    for (int i = 0; i < iArgc; i++)
    {
        char szWord[UPDATE_PATH_LEN];
        UPDATE_MaskUrl(szWord, sizeof(szWord), apszArgv[i]);
        UPDATE_StrAppend(pszOut, ulSize, "%s ", i == iPassword ? UPDATE_PASSWORD_MASK : szWord);
    }
}

void UPDATE_LogStart(int iArgc, char **apszArgv, const UPDATE_REQUEST_S *pstReq)
{
    char szLine[UPDATE_PATH_LEN];

    UPDATE_JoinArgs(iArgc, apszArgv, szLine, sizeof(szLine));
    UPDATE_LOG("Start update process: %s\n", szLine);
    UPDATE_LOG_ONLY("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
                    pstReq->TransType, pstReq->UpdateType, pstReq->ForceFlag, pstReq->szRemote,
                    pstReq->szUser, UPDATE_PASSWORD_MASK);
}

int UPDATE_InitStatusLock(void)
{
    return pthread_mutex_init(&g_stStatus.stMutex, nullptr);
}

int UPDATE_StartWorker(void *(*pfnBody)(void *), void *pArg)
{
    pthread_attr_t stAttr;
    pthread_t stThread;
    int iRet = -1;

    if (pthread_attr_init(&stAttr) != 0)
    {
        return -1;
    }
    s_stWorker.pfnBody = pfnBody;
    s_stWorker.pArg = pArg;
    s_stWorker.bFinished = 0;
    if (pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_create(&stThread, &stAttr, WorkerMain, nullptr) == 0)
    {
        s_stWorker.bStarted = 1;
        iRet = 0;
    }
    pthread_attr_destroy(&stAttr);
    return iRet;
}

int UPDATE_WaitWorker(unsigned int uiSeconds)
{
    struct timespec stDeadline;
    int iRet = 0;

    if (!s_stWorker.bStarted)
    {
        return 0;
    }
    clock_gettime(CLOCK_REALTIME, &stDeadline);
    stDeadline.tv_sec += (time_t)uiSeconds;
    pthread_mutex_lock(&s_stWorker.stMutex);
    while (!s_stWorker.bFinished && iRet == 0)
    {
        iRet = pthread_cond_timedwait(&s_stWorker.stCond, &s_stWorker.stMutex, &stDeadline);
    }
    int bFinished = s_stWorker.bFinished;
    pthread_mutex_unlock(&s_stWorker.stMutex);
    return bFinished ? 0 : -1;
}

void UPDATE_WatchInit(UPDATE_WATCH_S *pstWatch)
{
    pstWatch->iBest = 0;
    pstWatch->uiHandOver = 0;
    pstWatch->iBestRelaunched = -1;
    pstWatch->iIdle = 0;
}

int UPDATE_WatchPoll(UPDATE_WATCH_S *pstWatch, const char *pszRateFile, int *piResult)
{
    pthread_mutex_lock(&g_stStatus.stMutex);
    int32_t iErr = g_stStatus.iErrCode;
    int32_t iRate = g_stStatus.iRate;
    int32_t iDone = g_stStatus.iDone;
    uint32_t uiHandOver = g_stStatus.uiHandOver;
    pthread_mutex_unlock(&g_stStatus.stMutex);

    if (iErr != 0)
    {
        UPDATE_LOG("err:%d!\n", iErr);
        *piResult = iErr;
        return 0;
    }
    if (iDone == 1 || iRate > 99)
    {
        *piResult = 0;
        return 0;
    }
    int bRise = 0;
    if (iRate > pstWatch->iBest)
    {
        pstWatch->iBest = iRate;
        bRise = 1;
    }
    if (uiHandOver != 0)
    {
        if (uiHandOver != pstWatch->uiHandOver)
        {
            pstWatch->uiHandOver = uiHandOver;
            pstWatch->iBestRelaunched = -1;
        }
        uint32_t uiRelaunched = 0;
        if (UPDATE_ReadRateFile(pszRateFile, &uiRelaunched) == 0 &&
            (int32_t)uiRelaunched > pstWatch->iBestRelaunched)
        {
            pstWatch->iBestRelaunched = (int32_t)uiRelaunched;
            bRise = 1;
        }
    }
    pstWatch->iIdle = bRise ? 0 : pstWatch->iIdle + 1;
    if (pstWatch->iIdle > UPDATE_WATCH_MAX_IDLE)
    {
        *piResult = UPDATE_ERR_STALLED;
        return 0;
    }
    return 1;
}

int UPDATE_WatchStatusEvery(unsigned int uiPeriodMs)
{
    UPDATE_WATCH_S stWatch;
    int iResult = 0;

    UPDATE_WatchInit(&stWatch);
    UPDATE_LOG("Begin to start watch!");
    while (UPDATE_WatchPoll(&stWatch, UPDATE_RATE_FILE, &iResult))
    {
        struct timespec stDelay = {(time_t)(uiPeriodMs / 1000),
                                   (long)(uiPeriodMs % 1000) * 1000000L};
        while (nanosleep(&stDelay, &stDelay) != 0 && errno == EINTR)
        {
        }
    }
    return iResult;
}

int UPDATE_WatchStatus(void)
{
    return UPDATE_WatchStatusEvery(UPDATE_WATCH_PERIOD_SEC * 1000u);
}

void UPDATE_UnlockFlash(void)
{
    if (g_pstBoard->enFlashType != FLASH_TYPE_NOR)
    {
        return;
    }
    int iFd = open(g_pstBoard->pszChipDevice, O_RDWR);
    if (iFd < 0)
    {
        UPDATE_LOG("failed to open %s, error %s!\n", g_pstBoard->pszChipDevice, strerror(errno));
        return;
    }
    FLASH_MTD_INFO_S stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (ioctl(iFd, FLASH_MEMGETINFO, &stInfo) < 0)
    {
        UPDATE_LOG("failed to get mtd info, error %s\n", strerror(errno));
    }
    else
    {
        FLASH_ERASE_INFO_S stRange = {0, stInfo.uiSize};
        if (ioctl(iFd, FLASH_MEMUNLOCK, &stRange) < 0)
        {
            UPDATE_LOG("failed to unlock flash, error %s\n", strerror(errno));
        }
        else
        {
            UPDATE_LOG("unlock flash success!");
        }
    }
    close(iFd);
}

#ifdef UPDATE_TEST_SETTINGS
/* Builds with the unit tests only, never the recorder's program: their
 * sandboxed runs end at the first signal to process 1, so the tests spare
 * the suite the pauses; signals and their order stay as they are. */
static unsigned int RunRebootPause(unsigned int uiSeconds)
{
    return getenv(UPDATE_TEST_NO_REBOOT_PAUSE_ENV) != nullptr ? 0 : uiSeconds;
}
#else
static unsigned int RunRebootPause(unsigned int uiSeconds)
{
    return uiSeconds;
}
#endif

void UPDATE_Reboot(void)
{
    static const unsigned int s_auiDelay[] = {6, 2, 1};
    for (unsigned int uiDelay : s_auiDelay)
    {
        sleep(RunRebootPause(uiDelay));
        sync();
        kill(1, SIGTERM);
    }
    FILE *pFile = fopen(UPDATE_PROC_RESET, "w");
    if (pFile == nullptr)
    {
        return;
    }
    fputc('r', pFile);
    fclose(pFile);
}

namespace
{

int RunWorker(UPDATE_REQUEST_S *pstReq)
{
    if (UPDATE_InitStatusLock() != 0)
    {
        UPDATE_LOG("Init mutex failed!");
        return 1;
    }
    if (UPDATE_StartWorker(UPDATE_LoadUpdate, pstReq) != 0)
    {
        UPDATE_LOG("load or update failed!");
        return 1;
    }
    return 0;
}

/* How a run ends: its result, and what brings the device down once the
 * request and the log are released. */
struct RUN_END_S
{
    int iRet;
    int bWorker;                /* the worker may still use the request and the log */
    int bReboot;                /* UPDATE_Reboot: the run could not do its work */
    const char *pszDebugReboot; /* the single-image path's own way down, after the clean-up */
};

/* Relocation, single instance, log and server address; iRet 0 to go on. */
RUN_END_S RunStart(int iArgc, char **apszArgv, UPDATE_REQUEST_S *pstReq)
{
    RUN_END_S stEnd = {UPDATE_RelocateToRam(apszArgv), 0, 0, nullptr};

    /* Another run holds the copy in RAM, or runs from it already. */
    if (stEnd.iRet == UPDATE_RELOCATE_BUSY || (stEnd.iRet == 0 && FUNC_CountPid(apszArgv[0]) > 1))
    {
        printf("Update is running, please wait.");
        fflush(stdout);
        stEnd.iRet = -1;
    }
    else if (stEnd.iRet != 0)
    {
        stEnd.bReboot = stEnd.iRet != UPDATE_RELOCATE_REFUSED;
        stEnd.iRet = -1;
    }
    else
    {
        UPDATE_LogOpen(UPDATE_LOG_FILE);
        UPDATE_LogStart(iArgc, apszArgv, pstReq);
        UPDATE_TrustLogKeys();
        stEnd.iRet = UPDATE_CheckRemote(pstReq);
    }
    return stEnd;
}

/* The ending of a run that knows its outcome: unlock, summary, and the
 * reboot the request asks for. */
void RunEnding(const UPDATE_REQUEST_S *pstReq, int iRet)
{
    UPDATE_UnlockFlash();
    if (iRet == 0)
    {
        UPDATE_ShowResult(pstReq);
    }
    if (pstReq->RebootFlag == 1 && pstReq->CheckFlag == 0)
    {
        if (iRet == 0)
        {
            UPDATE_LOG("Update success. System reboot now...");
        }
        UPDATE_Reboot();
    }
}

/* The single-image path, in this thread. */
RUN_END_S RunDebugImage(UPDATE_REQUEST_S *pstReq)
{
    RUN_END_S stEnd = {UPDATE_LoadImage(pstReq), 0, 0, nullptr};

    if (stEnd.iRet != 0)
    {
        UPDATE_LOG("load or update failed!");
        /* chosen while the log is open: a refused file is reported there */
        stEnd.pszDebugReboot = UPDATE_FileTrusted(UPDATE_TMP_REBOOT) ? RUN_DEBUG_REBOOT_CMD
                                                                     : RUN_DEBUG_REBOOT_BARE_CMD;
    }
    else
    {
        RunEnding(pstReq, 0);
    }
    return stEnd;
}

/* A failed package run reboots the device, even with "-wait"; a check-only
 * run cleans up instead. */
void RunPackageFailed(UPDATE_REQUEST_S *pstReq, int iRet)
{
    if (pstReq->CheckFlag == 0)
    {
        UPDATE_LOG("Update failed. System reboot soon...");
        pstReq->RebootFlag = 1;
    }
    else
    {
        UPDATE_LOG("load or update failed!err:%d\n", iRet);
        pstReq->RebootFlag = 0;
        UPDATE_CleanAll();
    }
}

/* The package run: the worker installs, this thread watches its progress. */
RUN_END_S RunPackage(UPDATE_REQUEST_S *pstReq)
{
    RUN_END_S stEnd = {-1, 0, 1, nullptr};

    if (RunWorker(pstReq) == 0)
    {
        stEnd.bWorker = 1;
        stEnd.bReboot = 0;
        stEnd.iRet = UPDATE_WatchStatus();
        if (stEnd.iRet != 0)
        {
            RunPackageFailed(pstReq, stEnd.iRet);
        }
        RunEnding(pstReq, stEnd.iRet);
    }
    return stEnd;
}

/* Releases the request and the log, then brings the device down as decided. */
void RunRelease(UPDATE_REQUEST_S *pstReq, const RUN_END_S *pstEnd)
{
    /* While the worker may still use the request and the log, both are left
     * to the end of the process. */
    if (!pstEnd->bWorker || UPDATE_WaitWorker(RUN_WORKER_GRACE_SEC) == 0)
    {
        free(pstReq);
        UPDATE_LogClose();
    }
    if (pstEnd->pszDebugReboot != nullptr)
    {
        UPDATE_CleanAll();
        UPDATE_SystemCmd(pstEnd->pszDebugReboot);
    }
    if (pstEnd->bReboot)
    {
        UPDATE_Reboot();
    }
}

} // namespace

int UPDATE_RunUpdate(int iArgc, char **apszArgv, UPDATE_REQUEST_S *pstReq)
{
    RUN_END_S stEnd = RunStart(iArgc, apszArgv, pstReq);

    if (stEnd.iRet == 0)
    {
        stEnd = pstReq->DebugFlag == 1 ? RunDebugImage(pstReq) : RunPackage(pstReq);
    }
    RunRelease(pstReq, &stEnd);
    return stEnd.iRet;
}
