#include "transfer/update_rate.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_io.h"

#define RATE_TEXT_LEN 16
#define DOWNLOAD_REC_FMT "Stat:%u,DownladRate:%u"
#define DOWNLOAD_REC_MAX 1000 /* formatting buffer; a record uses far less */

void UPDATE_SetStatus(int32_t iErr, int32_t iRate, int32_t iDone)
{
    pthread_mutex_lock(&g_stStatus.stMutex);
    if (iErr != 0)
    {
        g_stStatus.iErrCode = iErr;
    }
    else
    {
        g_stStatus.iRate = iRate;
        g_stStatus.iDone = iDone;
    }
    pthread_mutex_unlock(&g_stStatus.stMutex);
}

void UPDATE_SetHandOver(int bRunning)
{
    static uint32_t s_uiHandOvers = 0;
    pthread_mutex_lock(&g_stStatus.stMutex);
    g_stStatus.uiHandOver = bRunning ? ++s_uiHandOvers : 0;
    pthread_mutex_unlock(&g_stStatus.stMutex);
}

int32_t UPDATE_GetErrCode(void)
{
    pthread_mutex_lock(&g_stStatus.stMutex);
    int32_t iErr = g_stStatus.iErrCode;
    pthread_mutex_unlock(&g_stStatus.stMutex);
    return iErr;
}

/* UPDATE_RATE_FILE holds the value alone, replaced whole: written under a
 * new name and renamed onto it, so a reader polling it sees one complete
 * value, and a link or a file someone else put at the name is replaced,
 * never written through. */
static void RateWriteFile(uint32_t uiRate)
{
    char szText[RATE_TEXT_LEN];
    int iLen = snprintf(szText, sizeof(szText), "%u", uiRate);
    if (UPDATE_FileReplace(UPDATE_RATE_FILE, szText, (size_t)iLen, 0, UPDATE_FILE_MODE) != 0)
    {
        UPDATE_LOG_ONLY("failed to open %s fd %d \n", UPDATE_RATE_FILE, -1);
    }
}

void UPDATE_SetRate(uint32_t uiRate)
{
    if (uiRate <= UPDATE_RATE_DONE && g_stDownload.szUrl[0] != '\0')
    {
        UPDATE_MixDownloadRate(&uiRate);
    }

    /* Once the failure is published it stays what the management software
     * reads: a download that still runs must not put a progress value back. */
    if (uiRate == UPDATE_RATE_FAILED || UPDATE_GetErrCode() == 0)
    {
        RateWriteFile(uiRate);
    }

    if (uiRate == UPDATE_RATE_FAILED)
    {
        UPDATE_SetStatus(-1, 0, 0);
    }
    else
    {
        UPDATE_SetStatus(0, (int32_t)uiRate, 0);
    }
}

/* Replaces the whole download record: a new file renamed onto the name, so
 * a reader sees one complete record. The lock is taken on the record that
 * holds the name now, when it is ours, and held until the new one has
 * replaced it: a writer that finds it taken writes nothing, and two writers
 * never rename out of turn. */
static int32_t DownloadStatWrite(uint32_t uiStat, uint32_t uiRate, int bLock)
{
    char szRec[DOWNLOAD_REC_MAX + 1];
    memset(szRec, 0, sizeof(szRec));
    int iLen = snprintf(szRec, DOWNLOAD_REC_MAX, DOWNLOAD_REC_FMT, uiStat, uiRate);
    if (iLen < 0 || iLen > DOWNLOAD_REC_MAX - 1)
    {
        UPDATE_LOG("Invalid param, maxLen=%d, strLen=%d.", DOWNLOAD_REC_MAX, iLen);
        return -1;
    }

    int iFd = -1;
    if (bLock)
    {
        int iForeign = 0;
        iFd = UPDATE_OpenOwnFile(UPDATE_DOWNLOAD_FILE, &iForeign);
        if (iFd >= 0 && flock(iFd, LOCK_EX | LOCK_NB) != 0)
        {
            close(iFd);
            return 0;
        }
    }
    /* Readable by the management software, written by the updater alone. */
    int iRet =
        UPDATE_FileReplace(UPDATE_DOWNLOAD_FILE, szRec, (size_t)iLen, O_SYNC, UPDATE_FILE_MODE);
    if (iRet != 0)
    {
        UPDATE_LOG("%s", iRet == UPDATE_FILE_WRITE_FAILED ? "failed to write" : "failed to open");
        iRet = -1;
    }
    if (iFd >= 0)
    {
        flock(iFd, LOCK_UN);
        close(iFd);
    }
    return iRet;
}

int32_t UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_S *pstDownload)
{
    if (pstDownload == nullptr)
    {
        UPDATE_LOG("Invalid param.");
        return -1;
    }
    memset(pstDownload, 0, sizeof(*pstDownload));
    pstDownload->uiStat = DOWNLOAD_STAT_START;
    pstDownload->uiRate = 0;
    return DownloadStatWrite(pstDownload->uiStat, pstDownload->uiRate, 0);
}

int32_t UPDATE_SetDownloadStat(void)
{
    if (DownloadStatWrite(g_stDownload.uiStat, g_stDownload.uiRate, 1) != 0)
    {
        return -1;
    }
    UPDATE_SetRate(0);
    return 0;
}

/* The file opened by UPDATE_OpenOwnFile as a stream; null with the reason
 * logged. */
static FILE *RateOpenOwnStream(const char *pszPath)
{
    int iForeign = 0;
    int iFd = UPDATE_OpenOwnFile(pszPath, &iForeign);
    if (iFd < 0)
    {
        if (iForeign)
        {
            UPDATE_LOG("%s is not a status file of this program\n", pszPath);
        }
        else
        {
            UPDATE_LOG("failed to open");
        }
        return nullptr;
    }
    FILE *pFile = fdopen(iFd, "r");
    if (pFile == nullptr)
    {
        close(iFd);
        UPDATE_LOG("failed to open");
    }
    return pFile;
}

int UPDATE_ReadDownloadStat(const char *pszPath, uint32_t *puiRate, uint32_t *puiStat)
{
    if (access(pszPath, F_OK) != 0)
    {
        *puiRate = 0;
        *puiStat = DOWNLOAD_STAT_FAILED;
        return 0;
    }
    FILE *pFile = RateOpenOwnStream(pszPath);
    if (pFile == nullptr)
    {
        return -1;
    }
    unsigned int uiStat = 0;
    unsigned int uiRate = 0;
    /* A field that does not match keeps its 0. */
    int iIgnored = fscanf(pFile, DOWNLOAD_REC_FMT, &uiStat, &uiRate);
    (void)iIgnored;
    fclose(pFile);
    if (uiRate > UPDATE_RATE_DONE)
    {
        UPDATE_LOG("%s holds download rate %u, not a percentage\n", pszPath, uiRate);
        return -1;
    }
    *puiRate = uiRate;
    *puiStat = uiStat;
    return 0;
}

int UPDATE_ReadRateFile(const char *pszPath, uint32_t *puiRate)
{
    int iForeign = 0;
    int iFd = UPDATE_OpenOwnFile(pszPath, &iForeign);
    if (iFd < 0)
    {
        return -1;
    }
    char szText[RATE_TEXT_LEN];
    ssize_t lGot = UPDATE_ReadFull(iFd, szText, sizeof(szText) - 1);
    close(iFd);
    if (lGot <= 0 || lGot > 3)
    {
        return -1;
    }
    uint32_t uiRate = 0;
    for (ssize_t i = 0; i < lGot; i++)
    {
        if (!isdigit((unsigned char)szText[i]))
        {
            return -1;
        }
        uiRate = uiRate * 10u + (uint32_t)(szText[i] - '0');
    }
    if (uiRate > UPDATE_RATE_DONE)
    {
        return -1;
    }
    *puiRate = uiRate;
    return 0;
}

void UPDATE_GetDownloadStat(uint32_t *puiRate, uint32_t *puiStat)
{
    UPDATE_ReadDownloadStat(UPDATE_DOWNLOAD_FILE, puiRate, puiStat);
}

/* Set once a second download runs in this process (the full package after
 * a delta that could not be used). */
static int s_bRefetch = 0;

void UPDATE_SetRateRefetch(void)
{
    s_bRefetch = 1;
}

void UPDATE_MixDownloadRate(uint32_t *puiRate)
{
    uint32_t uiDlRate = 0;
    uint32_t uiDlStat = DOWNLOAD_STAT_UNREAD;

    UPDATE_GetDownloadStat(&uiDlRate, &uiDlStat);
    if (uiDlStat == DOWNLOAD_STAT_OK || uiDlStat == DOWNLOAD_STAT_START)
    {
        *puiRate = (*puiRate + uiDlRate) / 2;
        /* The first download already filled the band up to its top: the
         * second one goes on from there, below the first installation step. */
        if (s_bRefetch && *puiRate <= UPDATE_RATE_FETCH_TOP)
        {
            *puiRate = UPDATE_RATE_FETCH_TOP +
                       *puiRate * (UPDATE_RATE_REFETCH_TOP - UPDATE_RATE_FETCH_TOP) /
                           UPDATE_RATE_FETCH_TOP;
        }
        return;
    }
    UPDATE_LOG("Download failed err is[%u]\n", uiDlStat);
    UPDATE_SystemCmd(UPDATE_RM_DOWNLOAD_CMD);
    *puiRate = UPDATE_RATE_FAILED;
}
