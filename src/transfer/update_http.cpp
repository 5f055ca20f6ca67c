#include "transfer/update_http.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_str.h"
#include "transfer/update_rate.h"

#define HTTP_LOW_SPEED_LIMIT UPDATE_HTTP_LOW_SPEED_LIMIT
#define HTTP_LOW_SPEED_TIME UPDATE_HTTP_LOW_SPEED_TIME
#define HTTP_MAX_REDIRS 3L
#define HTTP_WRITE_PAUSE_NS 1000000L /* after every block, so the download never hogs the CPU */
#define HTTP_STATUS_OK 200L
/* The schemes a redirect may move a download to: an https download stays
 * on https, so no peer on the way can move it to plain http. */
#define HTTP_PROTOCOLS UPDATE_HTTP_PROTOCOLS
#define HTTP_SECURE_PREFIX "https:"
#define HTTP_SECURE_REDIRS "https"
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

/* CURLE_OK, or the code of the scheme rules refused: a libcurl that cannot
 * bound the schemes fetches nothing. */
static CURLcode HttpSetOptions(CURL *pCurl, const char *pszUrl, FILE *pFile, char *pszError)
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
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, pszError);
    int bSecure = strncasecmp(pszUrl, HTTP_SECURE_PREFIX, strlen(HTTP_SECURE_PREFIX)) == 0;
    CURLcode enRet = curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, HTTP_PROTOCOLS);
    if (enRet == CURLE_OK)
    {
        enRet = curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR,
                                 bSecure ? HTTP_SECURE_REDIRS : HTTP_PROTOCOLS);
    }
    return enRet;
}

/* Failures whose code alone does not say what went wrong: which name was
 * not found, or why a server's certificate was refused (unknown CA, another
 * host's name, expired). libcurl's own text says it. */
static const CURLcode s_aenExplained[] = {
    CURLE_UNSUPPORTED_PROTOCOL, /* a scheme or a redirect refused */
    CURLE_COULDNT_RESOLVE_PROXY,
    CURLE_COULDNT_RESOLVE_HOST,
    CURLE_SSL_CONNECT_ERROR,
    CURLE_SSL_ENGINE_NOTFOUND,
    CURLE_SSL_ENGINE_SETFAILED,
    CURLE_SSL_CERTPROBLEM,
    CURLE_SSL_CIPHER,
    CURLE_PEER_FAILED_VERIFICATION,
    CURLE_USE_SSL_FAILED,
    CURLE_SSL_ENGINE_INITFAILED,
    CURLE_SSL_CACERT_BADFILE,
    CURLE_SSL_SHUTDOWN_FAILED,
    CURLE_SSL_CRL_BADFILE,
    CURLE_SSL_ISSUER_ERROR,
    CURLE_SSL_PINNEDPUBKEYNOTMATCH,
    CURLE_SSL_INVALIDCERTSTATUS,
    CURLE_SSL_CLIENTCERT,
};

static void HttpExplain(CURLcode enRet, const char *pszError)
{
    for (CURLcode enCode : s_aenExplained)
    {
        if (enCode == enRet)
        {
            UPDATE_LOG("Http error: %s\n",
                       pszError[0] != '\0' ? pszError : curl_easy_strerror(enRet));
            return;
        }
    }
}

/* Performs the transfer, resuming after each low-speed cut that still
 * brought data and left the body incomplete. *pllLastFrom receives the
 * offset the last attempt started from. */
static CURLcode HttpPerformResumed(CURL *pCurl, char *pszError, curl_off_t *pllLastFrom)
{
    curl_off_t llTotal = 0;
    curl_off_t llLength = -1;
    curl_off_t llSize = 0;
    CURLcode enRet;

    do
    {
        *pllLastFrom = llTotal;
        pszError[0] = '\0';
        enRet = curl_easy_perform(pCurl);

        long lCode = 0;
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
        if (enRet != CURLE_OK || lCode != HTTP_STATUS_OK)
        {
            UPDATE_LOG("Http breakpoint transmission fails. err is %d/%d\n", (int)enRet,
                       (int)lCode);
            HttpExplain(enRet, pszError);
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

/* The output file: emptied, or made afresh when the name holds a link or a
 * file of someone else's (the download never writes through it), and
 * unbuffered, so each block is in the file before the next one is
 * received. Null when it cannot be opened. */
static FILE *HttpOpenOutput(const char *pszFile)
{
    int iFd = UPDATE_FileOpenWrite(pszFile, O_TRUNC, UPDATE_FILE_MODE);
    FILE *pFile = iFd < 0 ? nullptr : fdopen(iFd, "wb");
    if (pFile != nullptr)
    {
        setvbuf(pFile, nullptr, _IONBF, 0);
    }
    else if (iFd >= 0)
    {
        close(iFd);
    }
    return pFile;
}

/* The transfer failed: the failure is published, the package copy and the
 * status file go. */
static int32_t HttpFailed(UPDATE_DOWNLOAD_S *pstDownload, CURLcode enRet)
{
    pstDownload->uiStat = DOWNLOAD_STAT_FAILED;
    UPDATE_SetDownloadStat();
    UPDATE_SystemCmd(UPDATE_RM_DOWNLOAD_CMD);
    UPDATE_LOG("Fail to call curl_easy_perform, err:%d", (int)enRet);
    return (int32_t)DOWNLOAD_STAT_FAILED;
}

/* The transfer completed: its length tells a package from an error page.
 * The length of a resumed attempt covers only the rest of the body: the
 * package is as long as that attempt's offset plus its length. An absent
 * length (-1) stays absent and counts as too small. */
static int32_t HttpCompleted(UPDATE_DOWNLOAD_S *pstDownload, CURL *pCurl, curl_off_t llLastFrom)
{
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
    return (int32_t)pstDownload->uiStat;
}

static int32_t HttpTransfer(UPDATE_DOWNLOAD_S *pstDownload, CURL *pCurl, FILE *pFile)
{
    char szUrl[UPDATE_URL_LEN];
    UPDATE_StrCopy(szUrl, sizeof(szUrl), pstDownload->szUrl);
    char szError[CURL_ERROR_SIZE] = "";
    curl_off_t llLastFrom = 0;
    CURLcode enRet = HttpSetOptions(pCurl, szUrl, pFile, szError);
    if (enRet == CURLE_OK)
    {
        enRet = HttpPerformResumed(pCurl, szError, &llLastFrom);
    }
    int32_t iRet = (enRet != CURLE_OK) ? HttpFailed(pstDownload, enRet)
                                       : HttpCompleted(pstDownload, pCurl, llLastFrom);
    /* The handle points at szError: no use of it after this function. */
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, nullptr);
    return iRet;
}

/* Plain pointers released at the one exit: an object with a destructor
 * here would pull the C++ unwinder and demangler (some 32 KiB) into the
 * static program. */
int32_t UPDATE_HttpDownload(UPDATE_DOWNLOAD_S *pstDownload)
{
    int32_t iRet = -1;
    FILE *pFile = nullptr;
    CURL *pCurl = nullptr;

    if (pstDownload != nullptr)
    {
        pFile = HttpOpenOutput(pstDownload->szFile);
    }
    if (pFile != nullptr)
    {
        pCurl = curl_easy_init();
    }

    if (pstDownload == nullptr)
    {
        UPDATE_LOG("Invalid param.\n");
    }
    else if (pFile == nullptr)
    {
        UPDATE_LOG("Fail to open file\n");
    }
    else if (pCurl == nullptr)
    {
        UPDATE_LOG("NULL pointer");
    }
    else
    {
        iRet = HttpTransfer(pstDownload, pCurl, pFile);
    }

    if (pCurl != nullptr)
    {
        curl_easy_cleanup(pCurl);
    }
    if (pFile != nullptr)
    {
        fclose(pFile);
    }
    return iRet;
}
