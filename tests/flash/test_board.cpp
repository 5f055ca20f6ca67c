#include <gtest/gtest.h>

#include <string.h>

#include "flash/board.h"

TEST(Board, LookupsStopAtTheRegistryEnd)
{
    for (int iRow = 0, iKey; (iKey = UPDATE_BoardProfileKey(iRow)) >= 0; iRow++)
    {
        EXPECT_NE(nullptr, UPDATE_GetBoardProfile(iKey)) << iKey;
    }
    for (int iRow = 0, iKey; (iKey = UPDATE_FlashLayoutKey(iRow)) >= 0; iRow++)
    {
        EXPECT_NE(nullptr, UPDATE_GetFlashLayout(iKey)) << iKey;
    }
    EXPECT_EQ(nullptr, UPDATE_GetBoardProfile(12));
    EXPECT_EQ(nullptr, UPDATE_GetBoardProfile(-1));
    EXPECT_EQ(nullptr, UPDATE_GetFlashLayout(14));
    EXPECT_EQ(nullptr, UPDATE_GetFlashLayout(-1));
}

/* Each registry holds one row per table entry, keyed 0, 1, ... in order. */
TEST(Board, RegistriesAreKeyedInOrder)
{
    int iRows = 0;
    for (; UPDATE_BoardProfileKey(iRows) >= 0; iRows++)
    {
        EXPECT_EQ(iRows, UPDATE_BoardProfileKey(iRows));
    }
    EXPECT_EQ(12, iRows);
    EXPECT_EQ(-1, UPDATE_BoardProfileKey(-1));
    for (iRows = 0; UPDATE_FlashLayoutKey(iRows) >= 0; iRows++)
    {
        EXPECT_EQ(iRows, UPDATE_FlashLayoutKey(iRows));
    }
    EXPECT_EQ(14, iRows);
    EXPECT_EQ(-1, UPDATE_FlashLayoutKey(-1));
}

/* Another key links that key's profile and layout; a key missing from
 * either registry selects nothing. */
TEST(Board, SelectingAnotherKey)
{
    BOARD_PROFILE_S *pstBoard = nullptr;
    ASSERT_EQ(0, UPDATE_SelectBoardKey(3, &pstBoard));
    EXPECT_EQ(UPDATE_GetBoardProfile(3), pstBoard);
    EXPECT_EQ(UPDATE_GetFlashLayout(3), pstBoard->pstLayout);
    pstBoard = nullptr;
    EXPECT_EQ(-1, UPDATE_SelectBoardKey(12, &pstBoard)); /* a layout without a profile */
    EXPECT_EQ(-1, UPDATE_SelectBoardKey(-1, &pstBoard));
    EXPECT_EQ(nullptr, pstBoard);
    ASSERT_EQ(0, UPDATE_SelectBoard(&pstBoard)); /* leaves the build's board linked */
}

/* The updater and the customisation archive follow the application image. */
TEST(Board, UpdaterAndCustomIndicesFollowTheProgram)
{
    for (int iRow = 0, iKey; (iKey = UPDATE_BoardProfileKey(iRow)) >= 0; iRow++)
    {
        const BOARD_PROFILE_S *pstProfile = UPDATE_GetBoardProfile(iKey);
        int32_t iProgram = pstProfile->astSlot[BOARD_SLOT_PROGRAM].iImageIndex;
        EXPECT_EQ(iProgram + 4, UPDATE_BoardUpdaterIndex(pstProfile)) << iKey;
        EXPECT_EQ(iProgram + 6, UPDATE_BoardCustomIndex(pstProfile)) << iKey;
        EXPECT_STREQ("/dev/mtd0", pstProfile->pszChipDevice) << iKey;
        EXPECT_STREQ("/dev/mtd2", pstProfile->pszEnvDevice) << iKey;
        EXPECT_STREQ("/dev/mtd7", pstProfile->pszBackEnvDevice) << iKey;
    }
}

TEST(Board, SelectedProfileIsKeyEight)
{
    BOARD_PROFILE_S *pstBoard = nullptr;
    ASSERT_EQ(0, UPDATE_SelectBoard(&pstBoard));
    ASSERT_EQ(UPDATE_GetBoardProfile(8), pstBoard);
    EXPECT_EQ(UPDATE_GetFlashLayout(8), pstBoard->pstLayout);
    EXPECT_EQ(FLASH_TYPE_NAND, pstBoard->enFlashType);
    EXPECT_EQ(0x20ffu, pstBoard->uiItemMask);
    EXPECT_EQ(1u, pstBoard->uiFlag);
    EXPECT_EQ(nullptr, pstBoard->pszPartTable);

    const struct
    {
        int iIndex;
        const char *pszDevice;
    } astSlot[BOARD_SLOT_COUNT] = {
        {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"}, {4, "/dev/mtd5"},
        {0, nullptr},     {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, {0, nullptr},     {0, nullptr},
        {0, nullptr},     {0, nullptr},     {0, nullptr},     {0, nullptr}};
    for (int i = 0; i < BOARD_SLOT_COUNT; i++)
    {
        EXPECT_EQ(astSlot[i].iIndex, pstBoard->astSlot[i].iImageIndex) << i;
        if (astSlot[i].pszDevice == nullptr)
        {
            EXPECT_EQ(nullptr, pstBoard->astSlot[i].pszDevice) << i;
        }
        else
        {
            EXPECT_STREQ(astSlot[i].pszDevice, pstBoard->astSlot[i].pszDevice) << i;
        }
    }
}

TEST(Board, LayoutEightExact)
{
    const FLASH_LAYOUT_S *pstLayout = UPDATE_GetFlashLayout(8);
    const struct
    {
        const char *pszName;
        uint64_t ullOffset, ullSize;
        uint32_t uiErase, uiFlag;
    } astPart[FLASH_PART_COUNT] = {
        {"chip", 0x0, 0x8000000, 0x20000, 1},
        {"uboot", 0x0, 0xc0000, 0x20000, 1},
        {"env", 0x140000, 0x80000, 0x20000, 1},
        {"config", 0x340000, 0xa00000, 0x20000, 1},
        {"kernel", 0xd40000, 0x800000, 0x20000, 1},
        {"program", 0x1ec0000, 0x6140000, 0x20000, 1},
        {"ActiveX", 0x1540000, 0x7e0000, 0x20000, 1},
        {"backenv", 0x1d40000, 0x80000, 0x20000, 1},
        {"custom", 0x1dc0000, 0x100000, 0x20000, 1},
        {"", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"bootlogo_zh.gz", 0x1c0000, 0x80000, 0x20000, 0},
        {"bootlogo_en.gz", 0x240000, 0x80000, 0x20000, 0},
        {"bootlogo_non.gz", 0x2c0000, 0x80000, 0x20000, 0},
        {"fenv", 0xc0000, 0x80000, 0x20000, 1},
        {"", 0, 0, 0, 0},
        {"erasecnt", 0x1d20000, 0x20000, 0x20000, 1},
        {"", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (int i = 0; i < FLASH_PART_COUNT; i++)
    {
        const FLASH_PART_S &p = pstLayout->astPart[i];
        EXPECT_STREQ(astPart[i].pszName, p.szName) << i;
        EXPECT_EQ(astPart[i].ullOffset, p.ullOffset) << i;
        EXPECT_EQ(astPart[i].ullSize, p.ullSize) << i;
        EXPECT_EQ(astPart[i].uiErase, p.uiEraseSize) << i;
        EXPECT_EQ(astPart[i].uiFlag, p.uiFlag) << i;
    }
}

TEST(Board, SpotChecksOfOtherTables)
{
    EXPECT_EQ(0u, UPDATE_GetBoardProfile(3)->uiFlag);
    EXPECT_EQ(FLASH_TYPE_EMMC, UPDATE_GetBoardProfile(11)->enFlashType);
    EXPECT_STREQ("/dev/parttable", UPDATE_GetBoardProfile(10)->pszPartTable);
    EXPECT_STREQ("/dev/sda9", UPDATE_GetBoardProfile(10)->astSlot[5].pszDevice);
    EXPECT_EQ(16, UPDATE_GetBoardProfile(10)->astSlot[5].iImageIndex);
    EXPECT_STREQ("/dev/mtd9", UPDATE_GetBoardProfile(6)->astSlot[BOARD_SLOT_TVCONFIG].pszDevice);
    EXPECT_EQ(0x340000000ull, UPDATE_GetFlashLayout(13)->astPart[20].ullSize);
    EXPECT_EQ(0x80000u, UPDATE_GetFlashLayout(13)->astPart[1].uiEraseSize);
    EXPECT_EQ(0u, UPDATE_GetFlashLayout(5)->astPart[8].uiFlag);
    EXPECT_EQ(1u, UPDATE_GetFlashLayout(5)->astPart[0].uiFlag);
    EXPECT_STREQ("ubootbak", UPDATE_GetFlashLayout(9)->astPart[19].szName);
    EXPECT_EQ(0xa00000ull, UPDATE_GetFlashLayout(6)->astPart[16].ullSize);
    /* Every profile keeps the application image at index 4. */
    for (int iRow = 0, iKey; (iKey = UPDATE_BoardProfileKey(iRow)) >= 0; iRow++)
    {
        EXPECT_EQ(4, UPDATE_GetBoardProfile(iKey)->astSlot[BOARD_SLOT_PROGRAM].iImageIndex);
    }
}

namespace
{

/* Rules every entry of every layout keeps unless an exception below names it. */
#define LAYOUT_INSIDE 1u  /* lies within the whole device, entry 0 */
#define LAYOUT_ALIGNED 2u /* starts and ends on an erase-block boundary */
#define LAYOUT_ALL (-1)   /* an exception for every entry of its layout */

/* Where a layout departs from the rules on purpose. Any other departure in
 * the fourteen layouts is a typo in an offset or a size. */
struct LAYOUT_EXCEPTION_S
{
    int iKey;
    int iEntry;      /* or LAYOUT_ALL */
    unsigned uiSkip; /* the rules it is exempt from */
    int iWithin;     /* the one entry it lies inside and may overlap, or -1 */
};

const LAYOUT_EXCEPTION_S s_astLayoutException[] = {
    /* The two small NOR layouts keep the three boot logos as 20 KiB pieces
     * of the environment's 64 KiB block, behind its first 4 KiB. */
    {2, FLASH_PART_BOOTLOGO_ZH, LAYOUT_ALIGNED, FLASH_PART_ENV},
    {2, FLASH_PART_BOOTLOGO_EN, LAYOUT_ALIGNED, FLASH_PART_ENV},
    {2, FLASH_PART_BOOTLOGO_NON, LAYOUT_ALIGNED, FLASH_PART_ENV},
    {4, FLASH_PART_BOOTLOGO_ZH, LAYOUT_ALIGNED, FLASH_PART_ENV},
    {4, FLASH_PART_BOOTLOGO_EN, LAYOUT_ALIGNED, FLASH_PART_ENV},
    {4, FLASH_PART_BOOTLOGO_NON, LAYOUT_ALIGNED, FLASH_PART_ENV},
    /* The disk layouts give the whole device size 0: its end is the disk's. */
    {5, LAYOUT_ALL, LAYOUT_INSIDE, -1},
    {10, LAYOUT_ALL, LAYOUT_INSIDE, -1},
    /* The database of layout 13 (13 GiB from 0x38c00000) runs past the end
     * of the 8 GiB device; no writer reads this entry. */
    {13, FLASH_PART_DATABASE, LAYOUT_INSIDE, -1},
};

/* The layout entry that sizes each slot's partition. */
const struct
{
    int iSlot;
    int iEntry;
} s_astSlotEntry[] = {
    {BOARD_SLOT_UBOOT, FLASH_PART_UBOOT},
    {BOARD_SLOT_CONFIG, FLASH_PART_CONFIG},
    {BOARD_SLOT_KERNEL, FLASH_PART_KERNEL},
    {BOARD_SLOT_PROGRAM, FLASH_PART_PROGRAM},
    {BOARD_SLOT_ACTIVEX, FLASH_PART_ACTIVEX},
    {BOARD_SLOT_SLAVE_UBOOT, FLASH_PART_SLAVE_UBOOT},
    {BOARD_SLOT_SLAVE_KERNEL, FLASH_PART_SLAVE_KERNEL},
    {BOARD_SLOT_SLAVE_PROGRAM, FLASH_PART_SLAVE_PROGRAM},
    {BOARD_SLOT_TVCONFIG, FLASH_PART_TVCONFIG},
};

/* Slots with a device whose layout has no entry for it, on purpose. */
const struct
{
    int iKey;
    int iSlot;
} s_astSlotException[] = {
    /* Profile 4 sends the web plug-in to /dev/mtd7, but layout 4 (an 8 MiB
     * NOR chip filled by the application) has no ActiveX entry. */
    {4, BOARD_SLOT_ACTIVEX},
};

const LAYOUT_EXCEPTION_S *LayoutException(int iKey, int iEntry)
{
    for (const LAYOUT_EXCEPTION_S &stRow : s_astLayoutException)
    {
        if (stRow.iKey == iKey && (stRow.iEntry == iEntry || stRow.iEntry == LAYOUT_ALL))
        {
            return &stRow;
        }
    }
    return nullptr;
}

bool Skips(int iKey, int iEntry, unsigned uiRule)
{
    const LAYOUT_EXCEPTION_S *pstRow = LayoutException(iKey, iEntry);
    return pstRow != nullptr && (pstRow->uiSkip & uiRule) != 0;
}

bool MayOverlap(int iKey, int iEntry, int iOther)
{
    const LAYOUT_EXCEPTION_S *pstRow = LayoutException(iKey, iEntry);
    return pstRow != nullptr && pstRow->iWithin == iOther;
}

bool Used(const FLASH_PART_S &stPart)
{
    return stPart.szName[0] != '\0';
}

uint64_t End(const FLASH_PART_S &stPart)
{
    return stPart.ullOffset + stPart.ullSize;
}

} // namespace

TEST(Board, EveryLayoutEntryLiesInsideTheChipOnWholeBlocks)
{
    for (int iRow = 0, iKey; (iKey = UPDATE_FlashLayoutKey(iRow)) >= 0; iRow++)
    {
        const FLASH_LAYOUT_S *pstLayout = UPDATE_GetFlashLayout(iKey);
        const FLASH_PART_S &stChip = pstLayout->astPart[FLASH_PART_CHIP];
        ASSERT_TRUE(Used(stChip)) << "layout " << iKey;
        for (int i = FLASH_PART_CHIP + 1; i < FLASH_PART_COUNT; i++)
        {
            const FLASH_PART_S &p = pstLayout->astPart[i];
            if (!Used(p))
            {
                continue;
            }
            if (!Skips(iKey, i, LAYOUT_INSIDE))
            {
                EXPECT_GE(p.ullOffset, stChip.ullOffset) << "layout " << iKey << " " << p.szName;
                EXPECT_LE(End(p), End(stChip)) << "layout " << iKey << " " << p.szName;
            }
            if (p.uiEraseSize != 0 && !Skips(iKey, i, LAYOUT_ALIGNED))
            {
                EXPECT_EQ(0u, p.ullOffset % p.uiEraseSize) << "layout " << iKey << " " << p.szName;
                EXPECT_EQ(0u, p.ullSize % p.uiEraseSize) << "layout " << iKey << " " << p.szName;
            }
        }
    }
}

TEST(Board, NoTwoLayoutEntriesShareFlash)
{
    for (int iRow = 0, iKey; (iKey = UPDATE_FlashLayoutKey(iRow)) >= 0; iRow++)
    {
        const FLASH_LAYOUT_S *pstLayout = UPDATE_GetFlashLayout(iKey);
        for (int i = FLASH_PART_CHIP + 1; i < FLASH_PART_COUNT; i++)
        {
            const FLASH_PART_S &a = pstLayout->astPart[i];
            const LAYOUT_EXCEPTION_S *pstRow = LayoutException(iKey, i);
            if (pstRow != nullptr && pstRow->iWithin >= 0)
            {
                /* A piece of another entry stays wholly inside it. */
                const FLASH_PART_S &stHost = pstLayout->astPart[pstRow->iWithin];
                EXPECT_GE(a.ullOffset, stHost.ullOffset) << "layout " << iKey << " " << a.szName;
                EXPECT_LE(End(a), End(stHost)) << "layout " << iKey << " " << a.szName;
            }
            for (int j = i + 1; j < FLASH_PART_COUNT && Used(a); j++)
            {
                const FLASH_PART_S &b = pstLayout->astPart[j];
                bool bOverlap = Used(b) && a.ullOffset < End(b) && b.ullOffset < End(a);
                if (bOverlap && !MayOverlap(iKey, i, j) && !MayOverlap(iKey, j, i))
                {
                    ADD_FAILURE() << "layout " << iKey << ": " << a.szName << " and " << b.szName
                                  << " overlap";
                }
            }
        }
    }
}

TEST(Board, EverySlotDeviceHasItsLayoutEntry)
{
    for (int iRow = 0, iKey; (iKey = UPDATE_BoardProfileKey(iRow)) >= 0; iRow++)
    {
        const BOARD_PROFILE_S *pstProfile = UPDATE_GetBoardProfile(iKey);
        const FLASH_LAYOUT_S *pstLayout = UPDATE_GetFlashLayout(iKey);
        for (const auto &stPair : s_astSlotEntry)
        {
            if (pstProfile->astSlot[stPair.iSlot].pszDevice == nullptr)
            {
                continue;
            }
            bool bExempt = false;
            for (const auto &stRow : s_astSlotException)
            {
                bExempt = bExempt || (stRow.iKey == iKey && stRow.iSlot == stPair.iSlot);
            }
            EXPECT_TRUE(bExempt || Used(pstLayout->astPart[stPair.iEntry]))
                << "profile " << iKey << " slot " << stPair.iSlot << " "
                << pstProfile->astSlot[stPair.iSlot].pszDevice;
        }
    }
}
