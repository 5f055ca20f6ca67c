#include "install/update_record.h"

#include <fcntl.h>
#include <stdio.h>

#include "entry/update_defs.h"
#include "sys/update_file.h"
#include "sys/update_probe.h"

#define RECORD_BUILD_TIME_LEN 13
#define RECORD_DATE_CMD "date"

void UPDATE_WriteRecord(const char *pszHead)
{
    char szPub[UPDATE_VERSION_LEN] = "Unknown";
    char szNew[UPDATE_VERSION_LEN] = "Unknown";
    char szInn[UPDATE_VERSION_LEN] = "Unknown";
    char szDate[UPDATE_BUILD_DATE_LEN] = "";
    char szTime[RECORD_BUILD_TIME_LEN] = "";
    char szNow[UPDATE_LINE_LEN];

    UPDATE_GetVersionInfo(szPub, szNew, szInn, szDate, szTime);
    /* The log folder may be open to others: a link or another user's file
     * at the name is replaced, never written through. */
    FILE *pFile = UPDATE_FileOpenWriteStream(UPDATE_RECORD_FILE, O_TRUNC, UPDATE_FILE_MODE);
    if (pFile == nullptr)
    {
        printf("Open recent update log file %s failed\n", UPDATE_RECORD_FILE);
        fflush(stdout);
        return;
    }
    /* The head text was split at its '$' by the gate: it is the inner version. */
    fprintf(pFile, "Previous Verion: %s\n", szInn);
    fprintf(pFile, "Upgraded Verion: %s\n", pszHead);
    /* The date line as the device's date prints it, written here rather
     * than by a shell redirection that would open the name again. */
    if (UPDATE_ReadCmdLine(RECORD_DATE_CMD, szNow, sizeof(szNow)) == 0)
    {
        fputs(szNow, pFile);
    }
    fclose(pFile);
}
