/*
 * Opens inputs, parses numbers and diverts standard output for the commands of mkpkg. The parsers
 * take a text only as a whole and leave the caller's variable untouched when they refuse it.
 * MKPKG_ConsoleHold and MKPKG_ConsoleRelease belong in pairs around a call, as the second restores
 * the descriptor the first saved.
 */
#include "mkpkg_cli.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mkpkg_error.h"
#include "mkpkg_pack.h"
#include "mkpkg_text.h"

int MKPKG_OpenToRead(const char *pszFile)
{
    int fd = open(pszFile, O_RDONLY);
    if (fd < 0)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(errno));
    }
    return fd;
}

bool MKPKG_ParseU32(const char *pszText, uint32_t *pulOut)
{
    // strtoull would accept a sign and turn "-1" into a huge value.
    if (*pszText == '\0' || *pszText == '-' || *pszText == '+' || *pszText == ' ')
    {
        return false;
    }
    char *pszEnd = nullptr;
    errno = 0;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX)
    {
        return false;
    }
    *pulOut = (uint32_t)ullValue;
    return true;
}

bool MKPKG_ParseIndex(const char *pszText, int32_t *piOut)
{
    uint32_t ulValue = 0;
    if (!MKPKG_ParseU32(pszText, &ulValue) || ulValue > MKPKG_MAX_INDEX)
    {
        return false;
    }
    *piOut = (int32_t)ulValue;
    return true;
}

MKPKG_HELD_S MKPKG_ConsoleHold(void)
{
    MKPKG_HELD_S stHeld = {-1, tmpfile()};
    // Text buffered earlier must reach the real output before descriptor 1 changes.
    fflush(stdout);
    if (stHeld.pHeld != nullptr)
    {
        stHeld.fdSaved = dup(STDOUT_FILENO);
        dup2(fileno(stHeld.pHeld), STDOUT_FILENO);
    }
    return stHeld;
}

void MKPKG_ConsoleRelease(MKPKG_HELD_S *pstHeld, bool bShow)
{
    // Pushes the held text into the temporary file while descriptor 1 still points there.
    fflush(stdout);
    if (pstHeld->pHeld == nullptr)
    {
        return;
    }
    dup2(pstHeld->fdSaved, STDOUT_FILENO);
    close(pstHeld->fdSaved);
    if (bShow)
    {
        /* The package code quotes the package's texts: escaped, line by line. */
        char acLine[4096];
        rewind(pstHeld->pHeld);
        while (fgets(acLine, sizeof(acLine), pstHeld->pHeld) != nullptr)
        {
            size_t ulLen = strlen(acLine);
            // A line longer than the buffer comes in pieces; only the last one ends with a
            // newline.
            bool bEnd = ulLen > 0 && acLine[ulLen - 1] == '\n';
            fputs(MKPKG_Shown(acLine, bEnd ? ulLen - 1 : ulLen).c_str(), stderr);
            fputs(bEnd ? "\n" : "", stderr);
        }
    }
    fclose(pstHeld->pHeld);
    pstHeld->pHeld = nullptr;
}
