#include "transfer/update_range.h"

#include <curl/curl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "transfer/update_http.h"

#define RANGE_STATUS_PARTIAL 206L
#define RANGE_HEADER "content-range:"

uint32_t UPDATE_RangePlan(const UPDATE_DELTA_SEG_S *pstSeg, uint32_t uiSegs,
                          const uint8_t *pucMissing, UPDATE_RANGE_S *pstRange)
{
    uint32_t uiCount = 0;
    uint64_t ullAt = 0;
    for (uint32_t i = 0; i < uiSegs; ullAt += pstSeg[i].uiOutLen, i++)
    {
        if (!pucMissing[i])
        {
            continue;
        }
        UPDATE_RANGE_S *pstLast = uiCount > 0 ? &pstRange[uiCount - 1] : nullptr;
        if (pstLast != nullptr && pstLast->ullOffset + pstLast->ullLength == ullAt)
        {
            pstLast->ullLength += pstSeg[i].uiOutLen;
            continue;
        }
        pstRange[uiCount].ullOffset = ullAt;
        pstRange[uiCount].ullLength = pstSeg[i].uiOutLen;
        uiCount++;
    }
    return uiCount;
}

/* One range request in flight: where its bytes go and what came. */
typedef struct
{
    CURL *pCurl;
    int fdOut;
    uint64_t ullAt;  /* next byte of the target to write */
    uint64_t ullEnd; /* one past the run's last byte */
    int bRefused;    /* the answer is not the part asked for */
    int bWriteFailed;
    int bRangeSeen; /* this answer's Content-Range is the part asked for */
} RANGE_XFER_S;

/* The answer must be the part asked for: "Content-Range: bytes A-B/..."
 * with A the first byte still wanted and B the run's last. */
static size_t RangeHeader(char *pData, size_t ulSize, size_t ulCount, void *pCtx)
{
    RANGE_XFER_S *pstX = (RANGE_XFER_S *)pCtx;
    size_t ulLen = ulSize * ulCount;
    size_t ulName = sizeof(RANGE_HEADER) - 1;
    if (ulLen > ulName && strncasecmp(pData, RANGE_HEADER, ulName) == 0)
    {
        char szValue[96];
        size_t ulValue =
            ulLen - ulName < sizeof(szValue) - 1 ? ulLen - ulName : sizeof(szValue) - 1;
        memcpy(szValue, pData + ulName, ulValue);
        szValue[ulValue] = '\0';
        uint64_t ullFirst = 0, ullLast = 0;
        if (sscanf(szValue, " bytes %" SCNu64 "-%" SCNu64, &ullFirst, &ullLast) != 2 ||
            ullFirst != pstX->ullAt || ullLast + 1 != pstX->ullEnd)
        {
            pstX->bRefused = 1;
        }
        pstX->bRangeSeen = !pstX->bRefused;
    }
    return ulLen;
}

static size_t RangeWrite(char *pData, size_t ulSize, size_t ulCount, void *pCtx)
{
    RANGE_XFER_S *pstX = (RANGE_XFER_S *)pCtx;
    size_t ulLen = ulSize * ulCount;
    long lCode = 0;
    curl_easy_getinfo(pstX->pCurl, CURLINFO_RESPONSE_CODE, &lCode);
    /* A whole file (200) or a part without its range must not land here. */
    if (lCode != RANGE_STATUS_PARTIAL || !pstX->bRangeSeen || pstX->bRefused ||
        ulLen > pstX->ullEnd - pstX->ullAt)
    {
        pstX->bRefused = 1;
        return 0; /* ends the transfer */
    }
    if (pwrite(pstX->fdOut, pData, ulLen, (off_t)pstX->ullAt) != (ssize_t)ulLen)
    {
        pstX->bWriteFailed = 1;
        return 0;
    }
    pstX->ullAt += ulLen;
    return ulLen;
}

/* One attempt for the rest of the run. */
static CURLcode RangeAttempt(CURL *pCurl, RANGE_XFER_S *pstX, long *plCode)
{
    char szRange[48];
    snprintf(szRange, sizeof(szRange), "%" PRIu64 "-%" PRIu64, pstX->ullAt, pstX->ullEnd - 1);
    pstX->bRangeSeen = 0;
    curl_easy_setopt(pCurl, CURLOPT_RANGE, szRange);
    CURLcode enRet = curl_easy_perform(pCurl);
    *plCode = 0;
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, plCode);
    if (*plCode != RANGE_STATUS_PARTIAL && *plCode != 0)
    {
        pstX->bRefused = 1;
    }
    return enRet;
}

/* Fetches one run, asking again for the rest after a stall that brought
 * data. */
static UPDATE_RANGE_RESULT_E RangeOne(CURL *pCurl, RANGE_XFER_S *pstX)
{
    CURLcode enRet;
    long lCode = 0;
    uint64_t ullBefore;
    do
    {
        ullBefore = pstX->ullAt;
        enRet = RangeAttempt(pCurl, pstX, &lCode);
    } while (enRet == CURLE_OPERATION_TIMEDOUT && !pstX->bRefused && pstX->ullAt > ullBefore &&
             pstX->ullAt < pstX->ullEnd);
    if (pstX->bRefused)
    {
        UPDATE_LOG("range request answered with status %ld, not the part asked for\n", lCode);
        return UPDATE_RANGE_REFUSED;
    }
    if (enRet != CURLE_OK || pstX->bWriteFailed || pstX->ullAt != pstX->ullEnd)
    {
        UPDATE_LOG("range request failed (%s), %llu bytes short\n", curl_easy_strerror(enRet),
                   (unsigned long long)(pstX->ullEnd - pstX->ullAt));
        return UPDATE_RANGE_FAILED;
    }
    return UPDATE_RANGE_OK;
}

UPDATE_RANGE_RESULT_E UPDATE_RangeFetch(const char *pszUrl, const UPDATE_RANGE_S *pstRange,
                                        uint32_t uiCount, int fdOut, uint64_t *pullFetched)
{
    CURL *pCurl = curl_easy_init();
    *pullFetched = 0;
    if (pCurl == nullptr)
    {
        return UPDATE_RANGE_FAILED;
    }
    RANGE_XFER_S stX = {};
    curl_easy_setopt(pCurl, CURLOPT_URL, pszUrl);
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, UPDATE_HTTP_LOW_SPEED_LIMIT);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, UPDATE_HTTP_LOW_SPEED_TIME);
    /* No redirect: a server that sends the ranges elsewhere gets the full
     * package's download, which follows redirects by its own rules. */
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, UPDATE_HTTP_PROTOCOLS);
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, RangeHeader);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, &stX);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, RangeWrite);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &stX);
    UPDATE_RANGE_RESULT_E enRet = UPDATE_RANGE_OK;
    for (uint32_t i = 0; i < uiCount && enRet == UPDATE_RANGE_OK; i++)
    {
        stX = {
            pCurl, fdOut, pstRange[i].ullOffset, pstRange[i].ullOffset + pstRange[i].ullLength, 0,
            0,     0};
        enRet = RangeOne(pCurl, &stX);
        *pullFetched += stX.ullAt - pstRange[i].ullOffset;
    }
    curl_easy_cleanup(pCurl);
    return enRet;
}
