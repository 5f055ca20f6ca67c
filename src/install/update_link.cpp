/* The hard link that keeps the package alive across a hand-over. */
#include "install/update_link.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "sys/update_file.h"

int UPDATE_LinkPackage(const UPDATE_LINK_S *pstLink)
{
    /* Made beside the name and renamed onto it: a link someone put there
     * is replaced in one step. */
    if (UPDATE_FileHardLink(pstLink->szBinFile, pstLink->szLinkFile) == 0)
    {
        UPDATE_LOG_ONLY("create hard link %s success\n", pstLink->szLinkFile);
        return 0;
    }
    UPDATE_LOG("failed to create hard link %s for %s, error %s\n", pstLink->szLinkFile,
               pstLink->szBinFile, strerror(errno));
    return -1;
}

/* Moves the hard link back onto the package name. When the package name
 * still names the same file (the relaunched updater left it), rename()
 * would do nothing and leave the link behind, so the link is removed. */
void UPDATE_RestoreLink(const UPDATE_LINK_S *pstLink)
{
    struct stat stLink;
    struct stat stBin;
    if (stat(pstLink->szLinkFile, &stLink) == 0 && stat(pstLink->szBinFile, &stBin) == 0 &&
        stLink.st_dev == stBin.st_dev && stLink.st_ino == stBin.st_ino)
    {
        if (unlink(pstLink->szLinkFile) != 0)
        {
            UPDATE_LOG("failed to rename %s to %s, error: %s\n", pstLink->szLinkFile,
                       pstLink->szBinFile, strerror(errno));
        }
        return;
    }
    if (rename(pstLink->szLinkFile, pstLink->szBinFile) != 0)
    {
        UPDATE_LOG("failed to rename %s to %s, error: %s\n", pstLink->szLinkFile,
                   pstLink->szBinFile, strerror(errno));
    }
}
