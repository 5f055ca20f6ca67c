#include "entry/update_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "entry/update_defs.h"
#include "sys/update_file.h"

FILE *g_pLogFile = nullptr;

/* The 12-byte date and time buffers hold every valid broken-down time; the
 * compiler cannot know the fields' ranges, so the truncation check is off here. */
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
int UPDATE_LogPrefix(char *pszOut, size_t ulSize, const struct tm *pstTm, const char *pszUnit,
                     int iLine)
{
    char szDate[12];
    char szTime[12];
    size_t ulUnitLen = strcspn(pszUnit, ".");

    snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", pstTm->tm_year + 1900, pstTm->tm_mon + 1,
             pstTm->tm_mday);
    snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", pstTm->tm_hour, pstTm->tm_min,
             pstTm->tm_sec);
    return snprintf(pszOut, ulSize, "%s %s[%.*s %d]", szDate, szTime, (int)ulUnitLen, pszUnit,
                    iLine);
}
#pragma GCC diagnostic pop

/* Formats the message once; large messages get a heap buffer so that nothing
 * is cut, and each line still goes out in one write call. */
static char *LogFormat(char *pszLocal, size_t ulLocal, const char *pszFmt, va_list ap)
{
    va_list aq;
    va_copy(aq, ap);
    int iLen = vsnprintf(pszLocal, ulLocal, pszFmt, aq);
    va_end(aq);
    if (iLen < 0)
    {
        pszLocal[0] = '\0';
        return pszLocal;
    }
    if ((size_t)iLen < ulLocal)
    {
        return pszLocal;
    }
    char *pszHeap = (char *)malloc((size_t)iLen + 1);
    if (pszHeap == nullptr)
    {
        return pszLocal; /* cut, but still terminated */
    }
    vsnprintf(pszHeap, (size_t)iLen + 1, pszFmt, ap);
    return pszHeap;
}

void UPDATE_LogWrite(const char *pszUnit, int iLine, int bConsole, const char *pszFmt, ...)
{
    char szLocal[1024];
    va_list ap;

    va_start(ap, pszFmt);
    char *pszMsg = LogFormat(szLocal, sizeof(szLocal), pszFmt, ap);
    va_end(ap);

    FILE *pFile = g_pLogFile;
    if (pFile != nullptr)
    {
        char szPrefix[128];
        time_t ulNow = time(nullptr);
        struct tm stTm;
        memset(&stTm, 0, sizeof(stTm));
        localtime_r(&ulNow, &stTm);
        UPDATE_LogPrefix(szPrefix, sizeof(szPrefix), &stTm, pszUnit, iLine);
        fprintf(pFile, "%s%s", szPrefix, pszMsg);
        fflush(pFile);
    }
    if (bConsole)
    {
        fputs(pszMsg, stdout);
        fflush(stdout);
    }
    if (pszMsg != szLocal)
    {
        free(pszMsg);
    }
}

void UPDATE_LogOpen(const char *pszPath)
{
    if (pszPath == nullptr)
    {
        pszPath = UPDATE_LOG_FILE;
    }
    UPDATE_LogClose();
    /* Appended to when it is a file of ours; a link or another user's file
     * at the name is replaced, never written through. */
    g_pLogFile = UPDATE_FileOpenWriteStream(pszPath, O_APPEND, UPDATE_FILE_MODE);
    if (g_pLogFile == nullptr)
    {
        printf("Open log file %s failed\n", pszPath);
        fflush(stdout);
    }
}

void UPDATE_LogClose(void)
{
    if (g_pLogFile != nullptr)
    {
        fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
}
