/*
 * Board profiles and flash layouts. The program carries every profile and
 * layout as constant data, each registered under its position in its table,
 * and selects BOARD_KEY_DEFAULT at start; every other unit reads the board
 * through g_pstBoard.
 */
#ifndef UPDATE_BOARD_H
#define UPDATE_BOARD_H

#include <stdint.h>

/* The board this build is for: cmake -DUPDATE_BOARD_KEY=N. */
#ifndef UPDATE_BOARD_KEY
#define UPDATE_BOARD_KEY 8
#endif
#define BOARD_KEY_DEFAULT UPDATE_BOARD_KEY

typedef enum
{
    FLASH_TYPE_NOR = 1,
    FLASH_TYPE_NAND = 2,
    FLASH_TYPE_EMMC = 3,
} FLASH_TYPE_E;

/* Slot positions of BOARD_PROFILE_S.astSlot; 1, 5, 7, 8 and 9 are spare. */
enum
{
    BOARD_SLOT_UBOOT = 0,
    BOARD_SLOT_CONFIG = 2,
    BOARD_SLOT_KERNEL = 3,
    BOARD_SLOT_PROGRAM = 4,
    BOARD_SLOT_ACTIVEX = 6,
    BOARD_SLOT_SLAVE_UBOOT = 10,
    BOARD_SLOT_SLAVE_KERNEL = 11,
    BOARD_SLOT_SLAVE_PROGRAM = 12,
    BOARD_SLOT_TVCONFIG = 13,
    BOARD_SLOT_COUNT = 14,
};

/* Entry positions of FLASH_LAYOUT_S.astPart. */
enum
{
    FLASH_PART_CHIP = 0,
    FLASH_PART_UBOOT = 1,
    FLASH_PART_ENV = 2,
    FLASH_PART_CONFIG = 3,
    FLASH_PART_KERNEL = 4,
    FLASH_PART_PROGRAM = 5,
    FLASH_PART_ACTIVEX = 6,
    FLASH_PART_BACKENV = 7,
    FLASH_PART_CUSTOM = 8,
    FLASH_PART_SLAVE_UBOOT = 9,
    FLASH_PART_SLAVE_KERNEL = 10,
    FLASH_PART_SLAVE_PROGRAM = 11,
    FLASH_PART_BOOTLOGO_ZH = 12,
    FLASH_PART_BOOTLOGO_EN = 13,
    FLASH_PART_BOOTLOGO_NON = 14,
    FLASH_PART_FENV = 15,
    FLASH_PART_TVCONFIG = 16,
    FLASH_PART_ERASECNT = 17,
    FLASH_PART_PANIC = 18,
    FLASH_PART_UBOOTBAK = 19,
    FLASH_PART_DATABASE = 20,
    FLASH_PART_COUNT = 21,
};

typedef struct
{
    int32_t iImageIndex;
    const char *pszDevice;
} BOARD_SLOT_S;

typedef struct
{
    char szName[16];
    uint64_t ullOffset;
    uint64_t ullSize;
    uint32_t uiEraseSize;
    uint32_t uiFlag;
} FLASH_PART_S;

typedef struct
{
    FLASH_PART_S astPart[FLASH_PART_COUNT];
} FLASH_LAYOUT_S;

typedef struct
{
    uint32_t uiFlag;
    FLASH_TYPE_E enFlashType;
    uint32_t uiItemMask;
    uint32_t uiReserved;
    const char *pszPartTable;
    const char *pszChipDevice;    /* the whole flash chip, NOR writes and unlock */
    const char *pszEnvDevice;     /* the boot loader's environment */
    const char *pszBackEnvDevice; /* its backup copy */
    BOARD_SLOT_S astSlot[BOARD_SLOT_COUNT];
    const FLASH_LAYOUT_S *pstLayout;
} BOARD_PROFILE_S;

extern BOARD_PROFILE_S *g_pstBoard;

BOARD_PROFILE_S *UPDATE_GetBoardProfile(int32_t iKey);
const FLASH_LAYOUT_S *UPDATE_GetFlashLayout(int32_t iKey);
int UPDATE_SelectBoard(BOARD_PROFILE_S **ppstOut);
/* The same for another key (the host tools and the rig pick other boards):
 * the profile and layout of iKey linked, or -1 when either is missing. */
int UPDATE_SelectBoardKey(int32_t iKey, BOARD_PROFILE_S **ppstOut);

/* The key of a registry's row iRow, or -1 past its last row, so that callers
 * visit every registered board without counting the tables themselves. */
int32_t UPDATE_BoardProfileKey(int iRow);
int32_t UPDATE_FlashLayoutKey(int iRow);

/* Sub-image table entries of the package that carry the updater program and
 * the customisation archive: both sit at fixed distances after the entry of
 * the board's application image. */
int32_t UPDATE_BoardUpdaterIndex(const BOARD_PROFILE_S *pstBoard);
int32_t UPDATE_BoardCustomIndex(const BOARD_PROFILE_S *pstBoard);

/* Low 32 bits of a layout entry's size and offset, as the writers take them. */
uint32_t UPDATE_PartSize(const BOARD_PROFILE_S *pstBoard, int iPart);
uint32_t UPDATE_PartOffset(const BOARD_PROFILE_S *pstBoard, int iPart);

#endif
