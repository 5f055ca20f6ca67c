/*
 * Copies, appends and quotes text within a fixed buffer size, measuring the space before writing.
 * A plain copy or append cuts text that is too long, while quoting refuses it whole, since a cut
 * word would lose its closing quote.
 */
#include "sys/update_str.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int UPDATE_StrCopy(char *pszDst, size_t ulSize, const char *pszSrc)
{
    if (ulSize == 0)
    {
        return 1;
    }
    // strnlen stops at ulSize, so a long source is not scanned to its end.
    size_t ulLen = strnlen(pszSrc, ulSize);
    int bCut = 0;
    if (ulLen >= ulSize)
    {
        ulLen = ulSize - 1;
        bCut = 1;
    }
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
    return bCut;
}

int UPDATE_StrAppend(char *pszDst, size_t ulSize, const char *pszFmt, ...)
{
    size_t ulUsed = strnlen(pszDst, ulSize);
    // No terminator within ulSize: nothing is written, and the subtraction below cannot wrap.
    if (ulUsed >= ulSize)
    {
        return 1;
    }
    va_list ap;
    va_start(ap, pszFmt);
    int iLen = vsnprintf(pszDst + ulUsed, ulSize - ulUsed, pszFmt, ap);
    va_end(ap);
    return (iLen < 0 || (size_t)iLen >= ulSize - ulUsed) ? 1 : 0;
}

int UPDATE_ShellQuote(char *pszDst, size_t ulSize, const char *pszSrc)
{
    size_t ulUsed = strnlen(pszDst, ulSize);
    size_t ulNeed = 2; /* the two outer quotes */
    for (const char *p = pszSrc; *p != '\0'; p++)
    {
        ulNeed += (*p == '\'') ? 4 : 1;
    }
    // The word "it's" needs 2 + 3 + 4 = 9 bytes, so at least 10 must be free to hold the
    // terminator.
    if (ulUsed >= ulSize || ulNeed >= ulSize - ulUsed)
    {
        return -1;
    }
    char *pszOut = pszDst + ulUsed;
    *pszOut++ = '\'';
    for (const char *p = pszSrc; *p != '\0'; p++)
    {
        if (*p == '\'')
        {
            memcpy(pszOut, "'\\''", 4);
            pszOut += 4;
        }
        else
        {
            *pszOut++ = *p;
        }
    }
    *pszOut++ = '\'';
    *pszOut = '\0';
    return 0;
}
