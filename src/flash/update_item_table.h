/*
 * The update items by bit number: every spelling of an item (its word on a
 * relaunch command line, its pass name, its single-image file, the installer's
 * messages, its name in the result summary and in the package maker's help)
 * and the board slot and layout entry it is written to. A null text means the
 * item has no such spelling; those who read the table then skip the item.
 */
#ifndef UPDATE_ITEM_TABLE_H
#define UPDATE_ITEM_TABLE_H

#include <stdint.h>

#include "entry/update_defs.h"

/* iSlot and iPart of an item that has no partition of its own. */
#define UPDATE_ITEM_NO_SLOT (-1)
/* The relaunch word of the complete set UPDATE_ITEM_ALL. */
#define UPDATE_ITEM_ALL_WORD "all"

typedef struct
{
    uint32_t uiBit;
    const char *pszWord;     /* item word of a relaunch command line */
    const char *pszPass;     /* name of the item's own pass, "uImage.bin" .. */
    const char *pszImage;    /* file name of the single-image path */
    const char *pszResult;   /* name in the success summary */
    const char *pszRole;     /* sub-image role in the package maker's help */
    int iSlot;               /* BOARD_SLOT_* */
    int iPart;               /* FLASH_PART_* */
    const char *pszAnnounce; /* logged before the item is written */
    const char *pszFailure;  /* logged to the file only when the write fails */
} UPDATE_ITEM_ROW_S;

/* The row of item bit number iBit (0..UPDATE_ITEM_BITS-1), or null. */
const UPDATE_ITEM_ROW_S *UPDATE_ItemRowAt(int iBit);

/* The row of the single item bit uiBit, or null. */
const UPDATE_ITEM_ROW_S *UPDATE_ItemRow(uint32_t uiBit);

/* The row written to board slot iSlot, or null. */
const UPDATE_ITEM_ROW_S *UPDATE_ItemRowOfSlot(int iSlot);

#endif
