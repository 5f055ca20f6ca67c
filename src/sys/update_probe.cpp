/*
 * Gathers version and boot facts from shell command output and text files, and prints them as a
 * report. The command probes share UPDATE_ReadCmdLine, so they judge a command by its first output
 * line and not by its exit status. The report reads the version file before it appends the build
 * date, because both the date and the version it extends come from that file.
 */
#include "sys/update_probe.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_str.h"

#define PROBE_UNKNOWN "Unknown"
#define PROBE_MOUNT_PIECE 50 /* the mount table is scanned in pieces of 49 characters */
#define PROBE_UBI_RUNTIME "ubi1_0 " UPDATE_RUNTIME_DIR
#define PROBE_VERSION_LINE 128

int UPDATE_ReadCmdLine(const char *pszCmd, char *pszLine, size_t ulSize)
{
    FILE *pPipe = popen(pszCmd, "r");
    if (pPipe == nullptr)
    {
        return -1;
    }
    // fgets leaves the buffer untouched when there is no output, so it starts as an empty string;
    // ulSize must be at least 1.
    pszLine[0] = '\0';
    char *pszGot = fgets(pszLine, (int)ulSize, pPipe);
    pclose(pPipe);
    // The second test catches output that begins with a NUL byte. Success therefore means a
    // non-empty string, which UPDATE_ReadCmdValue relies on when it indexes strlen - 1.
    return (pszGot == nullptr || pszLine[0] == '\0') ? -1 : 0;
}

int UPDATE_ReadCmdValue(const char *pszCmd, char *pszOut)
{
    char szLine[UPDATE_LINE_LEN];
    if (UPDATE_ReadCmdLine(pszCmd, szLine, sizeof(szLine)) != 0)
    {
        UPDATE_StrCopy(pszOut, UPDATE_VERSION_LEN, PROBE_UNKNOWN);
        return -1;
    }
    szLine[strlen(szLine) - 1] = '\0'; /* the line end, or the last character */
    UPDATE_StrCopy(pszOut, UPDATE_VERSION_LEN, szLine);
    return 0;
}

int UPDATE_GetBoardType(char *pszOut)
{
    return UPDATE_ReadCmdValue("cat " UPDATE_PROC_BOARD_TYPE, pszOut);
}

int UPDATE_GetUbootVersion(char *pszOut)
{
    return UPDATE_ReadCmdValue("cat " UPDATE_PROC_UBOOT_REV, pszOut);
}

static int ProbeCmdline(const char *pszWord)
{
    char szLine[UPDATE_LINE_LEN];
    if (UPDATE_ReadCmdLine("cat " UPDATE_PROC_CMDLINE, szLine, sizeof(szLine)) != 0)
    {
        return -1;
    }
    // A plain substring match: "rootfstype=yaffs2" satisfies "yaffs2". An unreadable command line
    // gives the same -1 as a missing word.
    return strstr(szLine, pszWord) != nullptr ? 0 : -1;
}

int UPDATE_CmdlineHasYaffs2(void)
{
    return ProbeCmdline("yaffs2");
}

int UPDATE_CmdlineHasJffs2(void)
{
    return ProbeCmdline("jffs2");
}

int UPDATE_CmdlineHasSquashfs(void)
{
    return ProbeCmdline("squashfs");
}

int UPDATE_CmdlineHasExt4(void)
{
    return ProbeCmdline("ext4");
}

int UPDATE_FindRuntimeOnUbi(const char *pszMounts)
{
    FILE *pFile = fopen(pszMounts != nullptr ? pszMounts : UPDATE_PROC_MOUNTS, "r");
    if (pFile == nullptr)
    {
        UPDATE_LOG("fopen " UPDATE_PROC_MOUNTS " is error \r\n");
        return -1;
    }
    char szPiece[PROBE_MOUNT_PIECE];
    int iRet = -1;
    while (fgets(szPiece, sizeof(szPiece), pFile) != nullptr)
    {
        // Device and mount point are neighbouring fields of a mount line, so one search checks
        // both.
        if (strstr(szPiece, PROBE_UBI_RUNTIME) != nullptr)
        {
            iRet = 0;
            break;
        }
    }
    fclose(pFile);
    return iRet;
}

int UPDATE_IsRuntimeOnUbi(void)
{
    return UPDATE_FindRuntimeOnUbi(nullptr);
}

/* Stores the word after a tag of the line; the later line wins. */
static void VersionTakeLine(const char *pszLine, char *pszPub, char *pszNew, char *pszInn,
                            char *pszDate, char *pszTime)
{
    // Words land here first, so a BUILD line with only a date replaces the date and keeps the
    // earlier time. Widths 10 and 8 leave room for the terminator.
    char szDate[UPDATE_BUILD_DATE_LEN] = "";
    char szTime[UPDATE_BUILD_TIME_LEN] = "";

    if (strncmp(pszLine, "PUB:", 4) == 0)
    {
        // At most 127 characters plus the terminator fill the 128-byte buffer. A tag with no word
        // after it leaves the output as it was.
        sscanf(pszLine, "PUB:%127s", pszPub);
    }
    else if (strncmp(pszLine, "NEW:", 4) == 0)
    {
        sscanf(pszLine, "NEW:%127s", pszNew);
    }
    else if (strncmp(pszLine, "INN:", 4) == 0)
    {
        sscanf(pszLine, "INN:%127s", pszInn);
    }
    else if (strncmp(pszLine, "BUILD:", 6) == 0)
    {
        int iGot = sscanf(pszLine, "BUILD:%10s %8s", szDate, szTime);
        if (iGot >= 1)
        {
            UPDATE_StrCopy(pszDate, UPDATE_BUILD_DATE_LEN, szDate);
        }
        if (iGot >= 2)
        {
            UPDATE_StrCopy(pszTime, UPDATE_BUILD_TIME_LEN, szTime);
        }
    }
}

// An output whose tag does not appear is left unwritten, and a failed open leaves date and time
// alone, so defaults must be in place before the call.
int UPDATE_ReadVersionFile(const char *pszPath, char *pszPub, char *pszNew, char *pszInn,
                           char *pszDate, char *pszTime)
{
    FILE *pFile = fopen(pszPath, "r");
    if (pFile == nullptr)
    {
        UPDATE_LOG("open version file error");
        UPDATE_StrCopy(pszPub, UPDATE_VERSION_LEN, PROBE_UNKNOWN);
        UPDATE_StrCopy(pszNew, UPDATE_VERSION_LEN, PROBE_UNKNOWN);
        UPDATE_StrCopy(pszInn, UPDATE_VERSION_LEN, PROBE_UNKNOWN);
        return -1;
    }

    char szLine[PROBE_VERSION_LINE];
    int bLineStart = 1;
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
    {
        /* The rest of an over-long line is not a line of its own. */
        if (bLineStart)
        {
            VersionTakeLine(szLine, pszPub, pszNew, pszInn, pszDate, pszTime);
        }
        // No line end means the next piece continues this line: 300 characters arrive as 127, 127
        // and 46, and only the first piece is parsed.
        bLineStart = strchr(szLine, '\n') != nullptr;
    }
    fclose(pFile);
    return 0;
}

int UPDATE_GetVersionInfo(char *pszPub, char *pszNew, char *pszInn, char *pszDate, char *pszTime)
{
    // The second path is not checked here; if it is missing too, the reader's failed open sets the
    // versions to "Unknown".
    const char *pszPath =
        access(UPDATE_VERSION_FILE, F_OK) == 0 ? UPDATE_VERSION_FILE : UPDATE_VERSION_FILE_ROOT;
    return UPDATE_ReadVersionFile(pszPath, pszPub, pszNew, pszInn, pszDate, pszTime);
}

void UPDATE_AppendBuildDate(const char *pszDate, char *pszScratch, char *pszVersion)
{
    int iYear = 0;
    unsigned char ucMonth = 0;
    unsigned char ucDay = 0;

    sscanf(pszDate, "%d-%hhu-%hhu", &iYear, &ucMonth, &ucDay);
    // 2016-03-09 gives ".160309", and an empty date gives ".000000". Month and day print at most
    // three digits each, so the text fits the 10 bytes that pszScratch must have.
    snprintf(pszScratch, 10, ".%02d%02hhu%02hhu", iYear % 100, ucMonth, ucDay);
    UPDATE_StrAppend(pszVersion, UPDATE_VERSION_LEN, "%.10s", pszScratch);
}

void UPDATE_ShowVersion(int iKind)
{
    char szPub[UPDATE_VERSION_LEN] = PROBE_UNKNOWN;
    char szNew[UPDATE_VERSION_LEN] = PROBE_UNKNOWN;
    char szInn[UPDATE_VERSION_LEN] = PROBE_UNKNOWN;
    char szBoard[UPDATE_VERSION_LEN] = PROBE_UNKNOWN;
    char szUboot[UPDATE_VERSION_LEN] = PROBE_UNKNOWN;
    char szDate[UPDATE_BUILD_DATE_LEN] = "";
    char szTime[UPDATE_BUILD_TIME_LEN] = "";
    char szScratch[16] = "";

    // Results are ignored because the buffers already hold printable defaults.
    UPDATE_GetVersionInfo(szPub, szNew, szInn, szDate, szTime);
    UPDATE_GetBoardType(szBoard);
    UPDATE_GetUbootVersion(szUboot);
    UPDATE_AppendBuildDate(szDate, szScratch, szNew);

    if (iKind == INFO_TYPE_INNER)
    {
        printf("Inerversion: %s\n", szInn);
    }
    else if (iKind == INFO_TYPE_VERSION)
    {
        printf("Current version: %s\n", szPub);
        printf("New Pub version: %s\n", szNew);
        printf("Inerversion: %s\n", szInn);
        printf("Board type: %s\n", szBoard);
        printf("Uboot version: %s\n", szUboot);
        printf("Build date: %s %s\n", szDate, szTime);
    }
    fflush(stdout);
}
