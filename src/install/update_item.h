/*
 * One installation pass over a package and the hard link that keeps the
 * package alive while a pass is handed over to the updater it carries.
 */
#ifndef UPDATE_ITEM_H
#define UPDATE_ITEM_H

#include <stdint.h>

#include "entry/update_defs.h"
#include "package/update_packet.h"

#define UPDATE_ALL_NAME "All.bin"
#define UPDATE_LINK_LEN 513

typedef struct
{
    UPDATE_REQUEST_S *pstRequest;
    uint32_t uiItemMask;
    const char *pszItemName;
    const char *pszBinFile;
    const SUB_IMAGE_TABLE_S *pstFileStruct; /* the table with its count and bounds */
    uint32_t uiCrcNum;
} UPDATE_ITEM_S;

typedef struct
{
    char szLinkFile[UPDATE_LINK_LEN];
    char szBinFile[UPDATE_LINK_LEN];
    int32_t iLinked;
} UPDATE_LINK_S;

/* The package entry at iIndex, or an all-zero entry when the table has none. */
const SUB_IMAGE_S *UPDATE_ItemEntry(const UPDATE_ITEM_S *pstItem, int32_t iIndex);

/* Logs the item's package entry (to the console too when bConsole) and writes
 * it to the slot's device with the given partition size. */
int UPDATE_WriteItemSlot(const UPDATE_ITEM_S *pstItem, int iSlot, uint32_t uiPartSize,
                         int bConsole);

int UPDATE_InstallImages(const UPDATE_ITEM_S *pstItem, UPDATE_LINK_S *pstLink);
int UPDATE_LinkPackage(const UPDATE_LINK_S *pstLink);
int UPDATE_UpdatePackage(UPDATE_ITEM_S *pstItem);
int UPDATE_UpdateItem(UPDATE_ITEM_S *pstItem);
void UPDATE_ShowResult(const UPDATE_REQUEST_S *pstReq);

/* Slave-board images of a pass (kernel, application, boot loader). */
int UPDATE_InstallSlaveImages(const UPDATE_ITEM_S *pstItem);

#endif
