/* The download status record as the progress blending reads it back,
 * against a reference reading of "Stat:%u,DownladRate:%u" written here from
 * what C's scanf defines, over the raw bytes (a rate above 100 refuses the
 * whole record): aborts where the two differ. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "entry/update_defs.h"
#include "fuzz_common.h"
#include "transfer/update_rate.h"

namespace
{

struct TEXT_S
{
    const uint8_t *pucAt;
    const uint8_t *pucEnd;
};

/* A literal of the format matches byte for byte. */
bool RefLiteral(TEXT_S *pstText, const char *pszLiteral)
{
    for (const char *p = pszLiteral; *p != '\0'; p++)
    {
        if (pstText->pucAt == pstText->pucEnd || *pstText->pucAt != (uint8_t)*p)
        {
            return false;
        }
        pstText->pucAt++;
    }
    return true;
}

bool RefSpace(uint8_t ucByte)
{
    return ucByte == ' ' || (ucByte >= '\t' && ucByte <= '\r');
}

/* %u: white space skipped, an optional sign, at least one decimal digit;
 * the value as strtoul() gives it (a minus negates modulo 2^64, a value
 * beyond unsigned long is ULONG_MAX), stored as unsigned int. */
bool RefNumber(TEXT_S *pstText, uint32_t *puiValue)
{
    while (pstText->pucAt != pstText->pucEnd && RefSpace(*pstText->pucAt))
    {
        pstText->pucAt++;
    }
    bool bMinus = false;
    if (pstText->pucAt != pstText->pucEnd && (*pstText->pucAt == '+' || *pstText->pucAt == '-'))
    {
        bMinus = *pstText->pucAt == '-';
        pstText->pucAt++;
    }
    unsigned long ulValue = 0;
    bool bDigits = false;
    bool bOver = false;
    for (; pstText->pucAt != pstText->pucEnd && *pstText->pucAt >= '0' && *pstText->pucAt <= '9';
         pstText->pucAt++)
    {
        unsigned long ulDigit = (unsigned long)(*pstText->pucAt - '0');
        bOver = bOver || ulValue > (ULONG_MAX - ulDigit) / 10;
        ulValue = ulValue * 10 + ulDigit;
        bDigits = true;
    }
    if (!bDigits)
    {
        return false;
    }
    if (bOver)
    {
        ulValue = ULONG_MAX;
    }
    else if (bMinus)
    {
        ulValue = 0 - ulValue;
    }
    *puiValue = (uint32_t)ulValue;
    return true;
}

/* What the reader must give: each field that matches, else 0. */
void RefRecord(const uint8_t *pucData, size_t ulSize, uint32_t *puiStat, uint32_t *puiRate)
{
    TEXT_S stText = {pucData, pucData + ulSize};
    *puiStat = 0;
    *puiRate = 0;
    if (RefLiteral(&stText, "Stat:") && RefNumber(&stText, puiStat))
    {
        if (RefLiteral(&stText, ",DownladRate:"))
        {
            RefNumber(&stText, puiRate);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    uint32_t uiWantStat;
    uint32_t uiWantRate;
    RefRecord(pucData, ulSize, &uiWantStat, &uiWantRate);
    /* A rate above 100 is no percentage: the record is refused as a whole
     * and the caller's values stay as they were. */
    bool bRefused = uiWantRate > UPDATE_RATE_DONE;
    uint32_t uiRate = 7;
    uint32_t uiStat = DOWNLOAD_STAT_UNREAD;
    int iRet = UPDATE_ReadDownloadStat(FUZZ_InputFile(pucData, ulSize), &uiRate, &uiStat);
    if (bRefused)
    {
        uiWantStat = DOWNLOAD_STAT_UNREAD;
        uiWantRate = 7;
    }
    if (iRet != (bRefused ? -1 : 0) || uiStat != uiWantStat || uiRate != uiWantRate)
    {
        fprintf(stderr,
                "fuzz_rate: returned %d with state %u rate %u, the format gives state %u rate "
                "%u%s\n",
                iRet, uiStat, uiRate, uiWantStat, uiWantRate, bRefused ? " (refused)" : "");
        abort();
    }
    return 0;
}
