/*
 * The hard link that keeps the package alive while a pass is handed over to
 * the updater it carries: the installer ties it, the iteration moves it back.
 */
#ifndef UPDATE_LINK_H
#define UPDATE_LINK_H

#include <stdint.h>

#define UPDATE_LINK_LEN 513

typedef struct
{
    char szLinkFile[UPDATE_LINK_LEN];
    char szBinFile[UPDATE_LINK_LEN];
    int32_t iLinked;
} UPDATE_LINK_S;

/* Links szLinkFile to the package szBinFile; 0, or -1 after logging why not. */
int UPDATE_LinkPackage(const UPDATE_LINK_S *pstLink);

/* Moves the link back onto the package name; a failure is logged only. */
void UPDATE_RestoreLink(const UPDATE_LINK_S *pstLink);

#endif
