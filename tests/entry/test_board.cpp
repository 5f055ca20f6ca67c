#include <gtest/gtest.h>

#include <string.h>

#include "flash/board.h"

TEST(Board, LookupsStopAtTheRegistryEnd)
{
    for (int iKey = 0; iKey < BOARD_PROFILE_COUNT; iKey++)
    {
        EXPECT_NE(nullptr, UPDATE_GetBoardProfile(iKey)) << iKey;
    }
    for (int iKey = 0; iKey < BOARD_LAYOUT_COUNT; iKey++)
    {
        EXPECT_NE(nullptr, UPDATE_GetFlashLayout(iKey)) << iKey;
    }
    // The literal ends 12 and 14 contradict the loops above as soon as a table grows, so an added
    // profile or layout has to be entered here as well.
    EXPECT_EQ(nullptr, UPDATE_GetBoardProfile(12));
    EXPECT_EQ(nullptr, UPDATE_GetBoardProfile(-1));
    EXPECT_EQ(nullptr, UPDATE_GetFlashLayout(14));
    EXPECT_EQ(nullptr, UPDATE_GetFlashLayout(-1));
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
    } astSlot[BOARD_SLOT_COUNT] = {{0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"},
                                   {3, "/dev/mtd4"}, {4, "/dev/mtd5"}, {0, nullptr},
                                   {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, {0, nullptr},
                                   {0, nullptr},     {0, nullptr},     {0, nullptr},
                                   {0, nullptr},     {0, nullptr}};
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
    // Rows follow the entry index, not the address. Sorted by offset, the partitions fill the chip
    // without a gap: kernel 0xd40000 + 0x800000 = 0x1540000 is where ActiveX starts, and program
    // 0x1ec0000 + 0x6140000 = 0x8000000 is the chip's end. Changing one size therefore means
    // moving its neighbour. An unused entry has an empty name and zeros.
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
    // This size is 13 GiB, more than 32 bits can hold, so it also guards the width of the size
    // field.
    EXPECT_EQ(0x340000000ull, UPDATE_GetFlashLayout(13)->astPart[20].ullSize);
    EXPECT_EQ(0x80000u, UPDATE_GetFlashLayout(13)->astPart[1].uiEraseSize);
    EXPECT_EQ(0u, UPDATE_GetFlashLayout(5)->astPart[8].uiFlag);
    EXPECT_EQ(1u, UPDATE_GetFlashLayout(5)->astPart[0].uiFlag);
    EXPECT_STREQ("ubootbak", UPDATE_GetFlashLayout(9)->astPart[19].szName);
    EXPECT_EQ(0xa00000ull, UPDATE_GetFlashLayout(6)->astPart[16].ullSize);
    /* Every profile keeps the application image at index 4. */
    for (int iKey = 0; iKey < BOARD_PROFILE_COUNT; iKey++)
    {
        EXPECT_EQ(4, UPDATE_GetBoardProfile(iKey)->astSlot[BOARD_SLOT_PROGRAM].iImageIndex);
    }
}
