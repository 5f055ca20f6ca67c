#include "transfer/update_http.h"

#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_cmd.h"
#include "sys/update_str.h"
#include "transfer/update_rate.h"

#define HTTP_LOW_SPEED_LIMIT 1L /* bytes per second ... */
#define HTTP_LOW_SPEED_TIME 30L /* ... for this many seconds counts as a stall */
#define HTTP_MAX_REDIRS 3L
#define HTTP_WRITE_PAUSE_NS 1000000L /* after every block, so the download never hogs the CPU */
#define HTTP_STATUS_OK 200L
/* The receive buffer. The write handler still gets at most 16 KiB a call,
 * each call followed by its pause; a larger buffer drains the socket with one
 * receive for many of them, and no receive returns a short piece that would
 * cost a pause of its own. */
#define HTTP_RECV_BUFFER (256L * 1024L)

size_t UPDATE_HttpWrite(char *pData, size_t ulSize, size_t ulCount, void *pStream)
{
    FILE *pFile = (FILE *)pStream;
    size_t ulWritten = fwrite(pData, ulSize, ulCount, pFile);
    fflush(pFile);
    struct timespec stPause = {0, HTTP_WRITE_PAUSE_NS};
    nanosleep(&stPause, nullptr);
    return ulWritten;
}

/* The percentage of this attempt. With the length still unknown (0) the
 * share is unknown too and reads as 0; readers expect 0..100. */
static uint32_t HttpPercent(curl_off_t llTotal, curl_off_t llNow)
{
    if (llTotal <= 0 || llNow <= 0)
    {
        return 0;
    }
    double dPercent = (double)llNow * 100.0 / (double)llTotal;
    return (dPercent >= 100.0) ? 100u : (uint32_t)dPercent;
}

int UPDATE_HttpProgress(void *, curl_off_t llDlTotal, curl_off_t llDlNow, curl_off_t, curl_off_t)
{
    uint32_t uiRate = HttpPercent(llDlTotal, llDlNow);

    pthread_mutex_lock(&g_stStatus.stMutex);
    g_stDownload.uiStat = DOWNLOAD_STAT_OK;
    g_stDownload.uiRate = uiRate;
    pthread_mutex_unlock(&g_stStatus.stMutex);

    /* Outside the mutex: this ends in UPDATE_SetStatus, which takes it again. */
    UPDATE_SetDownloadStat();
    return 0;
}

static void HttpSetOptions(CURL *pCurl, const char *pszUrl, FILE *pFile)
{
    curl_easy_setopt(pCurl, CURLOPT_URL, pszUrl);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWrite);
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, HTTP_LOW_SPEED_LIMIT);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, HTTP_LOW_SPEED_TIME);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, pFile);
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, HTTP_MAX_REDIRS);
    curl_easy_setopt(pCurl, CURLOPT_BUFFERSIZE, HTTP_RECV_BUFFER);
}

/* Performs the transfer, resuming after each low-speed cut that still
 * brought data and left the body incomplete. *pllLastFrom receives the
 * offset the last attempt started from. */
static CURLcode HttpPerformResumed(CURL *pCurl, curl_off_t *pllLastFrom)
{
    curl_off_t llTotal = 0;
    curl_off_t llLength = -1;
    curl_off_t llSize = 0;
    CURLcode enRet;

    do
    {
        *pllLastFrom = llTotal;
        enRet = curl_easy_perform(pCurl);

        long lCode = 0;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (enRet != CURLE_OK || lCode != HTTP_STATUS_OK)
        {
            UPDATE_LOG("Http breakpoint transmission fails. err is %d/%d\n", (int)enRet,
                       (int)lCode);
        }

        llLength = -1;
        llSize = 0;
        curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
        curl_easy_getinfo(pCurl, CURLINFO_SIZE_DOWNLOAD_T, &llSize);
        llTotal += llSize;
        curl_easy_setopt(pCurl, CURLOPT_RESUME_FROM_LARGE, llTotal);
    } while (enRet == CURLE_OPERATION_TIMEDOUT && llSize != 0 && llLength != llSize);

    return enRet;
}

int32_t UPDATE_HttpDownload(UPDATE_DOWNLOAD_S *pstDownload)
{
    if (pstDownload == nullptr)
    {
        UPDATE_LOG("Invalid param.\n");
        return -1;
    }

    FILE *pFile = fopen(pstDownload->szFile, "w+b");
    if (pFile == nullptr)
    {
        UPDATE_LOG("Fail to open file\n");
        return -1;
    }
    /* Unbuffered: each block is in the file before the next one is received. */
    setvbuf(pFile, nullptr, _IONBF, 0);

    char szUrl[UPDATE_URL_LEN];
    UPDATE_StrCopy(szUrl, sizeof(szUrl), pstDownload->szUrl);

    CURL *pCurl = curl_easy_init();
    if (pCurl == nullptr)
    {
        fclose(pFile);
        UPDATE_LOG("NULL pointer");
        return -1;
    }
    HttpSetOptions(pCurl, szUrl, pFile);

    curl_off_t llLastFrom = 0;
    CURLcode enRet = HttpPerformResumed(pCurl, &llLastFrom);
    if (enRet != CURLE_OK)
    {
        curl_easy_cleanup(pCurl);
        pstDownload->uiStat = DOWNLOAD_STAT_FAILED;
        fclose(pFile);
        UPDATE_SetDownloadStat();
        UPDATE_SystemCmd(UPDATE_RM_DOWNLOAD_CMD);
        UPDATE_LOG("Fail to call curl_easy_perform, err:%d", (int)enRet);
        return (int32_t)DOWNLOAD_STAT_FAILED;
    }

    /* The length of a resumed attempt covers only the rest of the body: the
     * package is as long as that attempt's offset plus its length. An absent
     * length (-1) stays absent and counts as too small. */
    curl_off_t llLength = -1;
    curl_easy_getinfo(pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength);
    if (llLength >= 0)
    {
        llLength += llLastFrom;
    }
    if (llLength >= UPDATE_HTTP_MIN_SIZE)
    {
        pstDownload->uiStat = DOWNLOAD_STAT_OK;
    }
    else
    {
        pstDownload->uiStat = DOWNLOAD_STAT_TOO_SMALL;
        UPDATE_SetDownloadStat();
        UPDATE_LOG("File too small, maybe no file on website.");
    }

    curl_easy_cleanup(pCurl);
    fclose(pFile);
    return (int32_t)pstDownload->uiStat;
}
