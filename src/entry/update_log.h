/*
 * Update log: every step is reported as a time-stamped line appended to
 * UPDATE_LOG_FILE and, for UPDATE_LOG, as a plain line on standard output.
 * The macros add no line end: a message ends its line only if it says "\n".
 */
#ifndef UPDATE_LOG_H
#define UPDATE_LOG_H

#include <stdio.h>
#include <time.h>

/* The log stream of the update run; null while no log is open. */
extern FILE *g_pLogFile;

#define UPDATE_LOG(...) UPDATE_LogWrite(__FILE_NAME__, __LINE__, 1, __VA_ARGS__)
#define UPDATE_LOG_ONLY(...) UPDATE_LogWrite(__FILE_NAME__, __LINE__, 0, __VA_ARGS__)

void UPDATE_LogWrite(const char *pszUnit, int iLine, int bConsole, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Builds the prefix "YYYY-MM-DD HH:MM:SS[unit line]" into pszOut; the unit is
 * the source file name without its extension. Returns the prefix length. */
int UPDATE_LogPrefix(char *pszOut, size_t ulSize, const struct tm *pstTm, const char *pszUnit,
                     int iLine);

/* Opens UPDATE_LOG_FILE (or pszPath) for appending, without following a
 * link (UPDATE_FileOpenWrite: only a file of ours is appended to); prints
 * "Open log file %s failed\n" and goes on without a log when that fails. */
void UPDATE_LogOpen(const char *pszPath);
void UPDATE_LogClose(void);

#endif
