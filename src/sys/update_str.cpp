#include "sys/update_str.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "entry/update_defs.h"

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

/* The end of the password in the authority that starts at pszAuth (the '@'
 * closing the user part), or null when the authority has no password. */
static const char *StrUrlPassword(const char *pszAuth, const char **ppszColon)
{
    size_t ulAuth = strcspn(pszAuth, "/?#");
    const char *pszAt = nullptr;
    for (const char *p = pszAuth; p < pszAuth + ulAuth; p++)
    {
        pszAt = (*p == '@') ? p : pszAt; /* the last one: a password may hold '@' */
    }
    const char *pszColon = pszAt == nullptr ? nullptr : strchr(pszAuth, ':');
    if (pszColon == nullptr || pszColon > pszAt)
    {
        return nullptr;
    }
    *ppszColon = pszColon;
    return pszAt;
}

int UPDATE_MaskUrl(char *pszDst, size_t ulSize, const char *pszText)
{
    int iCut = 0;
    pszDst[0] = '\0';
    for (const char *p = pszText; *p != '\0';)
    {
        const char *pszScheme = strstr(p, "://");
        const char *pszColon = nullptr;
        const char *pszAt =
            pszScheme == nullptr ? nullptr : StrUrlPassword(pszScheme + 3, &pszColon);
        if (pszScheme == nullptr)
        {
            iCut |= UPDATE_StrAppend(pszDst, ulSize, "%s", p);
            break;
        }
        if (pszAt == nullptr)
        {
            iCut |= UPDATE_StrAppend(pszDst, ulSize, "%.*s", (int)(pszScheme + 3 - p), p);
            p = pszScheme + 3;
            continue;
        }
        iCut |= UPDATE_StrAppend(pszDst, ulSize, "%.*s%s", (int)(pszColon + 1 - p), p,
                                 UPDATE_PASSWORD_MASK);
        p = pszAt;
    }
    return iCut;
}
