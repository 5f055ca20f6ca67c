/*
 * Read-only probes of the running device and the installed version file.
 * Output buffers are UPDATE_VERSION_LEN (128) bytes unless said otherwise.
 */
#ifndef UPDATE_PROBE_H
#define UPDATE_PROBE_H

#include <stddef.h>

/* Reads the first line of a shell command's output (at most ulSize - 1
 * characters, line end included). 0, or -1 when the command cannot be
 * started or prints nothing. */
int UPDATE_ReadCmdLine(const char *pszCmd, char *pszLine, size_t ulSize);

/* First line of the command's output without its last character (normally
 * the line end), at most 127 characters; "Unknown" and -1 on failure. */
int UPDATE_ReadCmdValue(const char *pszCmd, char *pszOut);

int UPDATE_GetBoardType(char *pszOut);
int UPDATE_GetUbootVersion(char *pszOut);

/* 0 when the kernel command line contains the word, -1 otherwise. */
int UPDATE_CmdlineHasYaffs2(void);
int UPDATE_CmdlineHasJffs2(void);
int UPDATE_CmdlineHasSquashfs(void);
int UPDATE_CmdlineHasExt4(void);

/* 0 when the mount table (pszMounts, or /proc/mounts when null) shows the
 * runtime volume on UBI, -1 otherwise. */
int UPDATE_FindRuntimeOnUbi(const char *pszMounts);
int UPDATE_IsRuntimeOnUbi(void);

#define UPDATE_BUILD_DATE_LEN 11 /* 2016-03-09 */
#define UPDATE_BUILD_TIME_LEN 9  /* 14:02:51 */

/* Reads the installed version file. pszPub, pszNew and pszInn hold 128
 * bytes, pszDate at least 11 and pszTime at least 9. 0, or -1 with the three
 * versions set to "Unknown" when no version file can be opened. */
int UPDATE_GetVersionInfo(char *pszPub, char *pszNew, char *pszInn, char *pszDate, char *pszTime);
/* The same on an explicit file (the reader behind UPDATE_GetVersionInfo). */
int UPDATE_ReadVersionFile(const char *pszPath, char *pszPub, char *pszNew, char *pszInn,
                           char *pszDate, char *pszTime);

/* Appends ".YYMMDD" of the build date pszDate to pszVersion (128 bytes). */
void UPDATE_AppendBuildDate(const char *pszDate, char *pszScratch, char *pszVersion);

/* Prints the inner version (INFO_TYPE_INNER) or the full report (INFO_TYPE_VERSION). */
void UPDATE_ShowVersion(int iKind);

#endif
