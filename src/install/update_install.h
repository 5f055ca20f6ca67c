/*
 * Image installer: one installation pass over a package, handed over to the
 * updater it carries or written item by item, and the pass record it reads.
 */
#ifndef UPDATE_INSTALL_H
#define UPDATE_INSTALL_H

#include <stdint.h>

#include "entry/update_defs.h"
#include "install/update_link.h"
#include "package/update_packet.h"

typedef struct
{
    UPDATE_REQUEST_S *pstRequest;
    uint32_t uiItemMask;
    const char *pszItemName;
    const char *pszBinFile;
    const SUB_IMAGE_TABLE_S *pstFileStruct; /* the table with its count and bounds */
    uint32_t uiCrcNum;
} UPDATE_ITEM_S;

/* The package entry at iIndex, or an all-zero entry when the table has none. */
const SUB_IMAGE_S *UPDATE_ItemEntry(const UPDATE_ITEM_S *pstItem, int32_t iIndex);

/* Logs the item's package entry (to the console too when bConsole) and writes
 * it to the slot's device with the given partition size. */
int UPDATE_WriteItemSlot(const UPDATE_ITEM_S *pstItem, int iSlot, uint32_t uiPartSize,
                         int bConsole);

/* Every image of the package that a run over the items uiItems writes,
 * compared with the room of its partition (UPDATE_CheckImageFits): 0 when
 * all fit, -1 with the line of the first that does not. */
int UPDATE_CheckImagesFit(const SUB_IMAGE_TABLE_S *pstTable, uint32_t uiItems);

int UPDATE_InstallImages(const UPDATE_ITEM_S *pstItem, UPDATE_LINK_S *pstLink);

#endif
