#include "flash/board.h"

#include <stddef.h>

#include <array>
#include <utility>

BOARD_PROFILE_S *g_pstBoard = nullptr;

/* Sub-image table positions relative to the application image's entry. */
#define BOARD_UPDATER_OFFSET 4
#define BOARD_CUSTOM_OFFSET 6

namespace
{

// One used partition entry as written in the tables below. Erase size and flag are absent because
// MakeLayout supplies them for the whole layout.
struct PART_ROW_S
{
    // Index into astPart, not a position in the row list, so rows may leave gaps: s_astLayout[0]
    // goes from entry 8 straight to entry 12.
    int iEntry;
    const char *pszName;
    // Offset and size are 64 bits wide because the eMMC-sized layout needs it: entry 0 of
    // s_astLayout[13] is 0x200000000 bytes long.
    uint64_t ullOffset;
    uint64_t ullSize;
};

// One used update slot of a profile. Slots without a row keep a zero image index and a null
// device. Since 0 is also a real image index, the null device is what tells an unused slot apart.
struct SLOT_ROW_S
{
    // Index into astSlot. It is a numbering of its own, separate from the layout's entry numbers.
    int iSlot;
    // Often differs from the slot number: slot 7 carries index 9 in s_astProfile[0], and in
    // s_astProfile[3] slots 1 and 8 both carry index 1. Do not use one in place of the other.
    int32_t iImageIndex;
    // Not unique within a profile: in s_astProfile[3] slots 1, 8 and 9 all name /dev/mtd2. The
    // literal's address is stored, so the text is never freed.
    const char *pszDevice;
};

// The bit number is a layout entry number, so it must stay below 32; the highest entry used here
// is 20. LOGO_FLAG0 works out as 0x1000 | 0x2000 | 0x4000 = 0x7000.
#define FLAG0(n) (1u << (n))
#define LOGO_FLAG0 (FLAG0(12) | FLAG0(13) | FLAG0(14))

/* Builds a layout at compile time from its used entries: they share one
 * erase-block size and carry flag 1 unless named in uiFlag0. */
template <size_t N>
constexpr FLASH_LAYOUT_S MakeLayout(uint32_t uiErase, uint32_t uiFlag0,
                                    const PART_ROW_S (&astRow)[N])
{
    // The empty braces zero every entry first. Entries without a row therefore read as an empty
    // name with size, erase size and flag 0, and the copied names below need no terminator of
    // their own.
    FLASH_LAYOUT_S stLayout{};
    for (const PART_ROW_S &stRow : astRow)
    {
        // Each entry number should occur once per layout. A second row would overwrite the
        // numbers, but a shorter second name would leave the tail of the first one behind.
        FLASH_PART_S &stPart = stLayout.astPart[stRow.iEntry];
        // Copies by hand because this must run at compile time. The bound leaves the last byte of
        // szName at zero, so a name that is too long is cut without notice but still terminated.
        for (size_t i = 0; stRow.pszName[i] != '\0' && i + 1 < sizeof(stPart.szName); i++)
        {
            stPart.szName[i] = stRow.pszName[i];
        }
        stPart.ullOffset = stRow.ullOffset;
        stPart.ullSize = stRow.ullSize;
        stPart.uiEraseSize = uiErase;
        // With uiFlag0 = 0x7000, entry 13 tests 0x7000 & 0x2000 and gets flag 0, while entry 5
        // tests 0x7000 & 0x20 and gets 1. A mask of 0 gives flag 1 to every entry that has a row.
        stPart.uiFlag = (uiFlag0 & FLAG0(stRow.iEntry)) ? 0 : 1;
    }
    return stLayout;
}

/* Every board today reaches its whole flash chip and the two copies of the
 * boot environment through the same devices. */
constexpr const char *CHIP_DEVICE = "/dev/mtd0";
constexpr const char *ENV_DEVICE = "/dev/mtd2";
constexpr const char *BACKENV_DEVICE = "/dev/mtd7";

template <size_t N>
constexpr BOARD_PROFILE_S MakeProfile(uint32_t uiFlag, FLASH_TYPE_E enType, uint32_t uiMask,
                                      const char *pszPartTable, const SLOT_ROW_S (&astRow)[N])
{
    BOARD_PROFILE_S stProfile{};
    stProfile.uiFlag = uiFlag;
    stProfile.enFlashType = enType;
    stProfile.uiItemMask = uiMask;
    stProfile.pszPartTable = pszPartTable;
    stProfile.pszChipDevice = CHIP_DEVICE;
    stProfile.pszEnvDevice = ENV_DEVICE;
    stProfile.pszBackEnvDevice = BACKENV_DEVICE;
    for (const SLOT_ROW_S &stRow : astRow)
    {
        stProfile.astSlot[stRow.iSlot].iImageIndex = stRow.iImageIndex;
        stProfile.astSlot[stRow.iSlot].pszDevice = stRow.pszDevice;
    }
    return stProfile;
}

// Given to s_astProfile[5] and s_astProfile[10] only; the other profiles pass null, so users of
// pszPartTable must allow for that.
constexpr const char *PARTTABLE = "/dev/parttable";
// The type also decides whether UPDATE_UnlockFlash does anything, as it returns early unless the
// type is NOR. Profiles 5 and 10 are NOR although their slots name /dev/sda devices.
constexpr FLASH_TYPE_E NOR = FLASH_TYPE_NOR;
constexpr FLASH_TYPE_E NAND = FLASH_TYPE_NAND;
constexpr FLASH_TYPE_E EMMC = FLASH_TYPE_EMMC;

// clang-format off
/* The selected profile is written once (its layout link), so profiles are not const. */
BOARD_PROFILE_S s_astProfile[] = {
    MakeProfile(1, NAND, 0x00ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd7"}}),
    MakeProfile(1, NAND, 0x001f, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {7, 9, "/dev/mtd6"}}),
    MakeProfile(1, NAND, 0x001f, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd7"}}),
    MakeProfile(0, NOR, 0x07ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd8"}, {8, 1, "/dev/mtd2"},
                 {9, 7, "/dev/mtd2"}, {10, 11, "/dev/mtd9"}, {11, 12, "/dev/mtd10"},
                 {12, 13, "/dev/mtd11"}}),
    MakeProfile(1, NOR, 0x00ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd7"}, {7, 9, "/dev/mtd8"}, {8, 1, "/dev/mtd2"},
                 {9, 7, "/dev/mtd2"}}),
    MakeProfile(1, NOR, 0x107f, PARTTABLE,
                {{0, 1, "/dev/sda1"}, {1, 10, "/dev/bootlogo_zh"}, {2, 2, "/dev/sda7"},
                 {3, 3, "/dev/sda3"}, {4, 4, "/dev/sda8"}, {6, 5, "/dev/sda6"},
                 {8, 6, "/dev/bootlogo_en"}, {9, 7, "/dev/bootlogo_non"}, {11, 15, "/dev/sda5"}}),
    MakeProfile(1, NAND, 0x08ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"}, {4, 4, "/dev/mtd5"},
                 {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd7"}, {13, 14, "/dev/mtd9"}}),
    MakeProfile(1, NAND, 0x27ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd8"}, {8, 1, "/dev/mtd2"},
                 {9, 7, "/dev/mtd2"}, {10, 11, "/dev/mtd9"}, {11, 12, "/dev/mtd10"},
                 {12, 13, "/dev/mtd11"}}),
    MakeProfile(1, NAND, 0x20ff, nullptr,
                {{0, 0, "/dev/mtd1"}, {1, 1, "/dev/mtd2"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"},
                 {4, 4, "/dev/mtd5"}, {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd7"}}),
    MakeProfile(1, NAND, 0x00df, nullptr,
                {{0, 0, "/dev/mtd1"}, {2, 2, "/dev/mtd3"}, {3, 3, "/dev/mtd4"}, {4, 4, "/dev/mtd5"},
                 {7, 9, "/dev/mtd7"}}),
    MakeProfile(1, NOR, 0x107f, PARTTABLE,
                {{0, 1, "/dev/sda1"}, {1, 10, "/dev/bootlogo_zh"}, {2, 2, "/dev/sda7"},
                 {3, 3, "/dev/sda3"}, {4, 4, "/dev/sda8"}, {5, 16, "/dev/sda9"},
                 {6, 5, "/dev/sda6"}, {8, 6, "/dev/bootlogo_en"}, {9, 7, "/dev/bootlogo_non"},
                 {11, 15, "/dev/sda5"}}),
    MakeProfile(1, EMMC, 0x00ff, nullptr,
                {{0, 0, "/dev/mmcblk0p1"}, {1, 1, "/dev/mmcblk0p3"}, {2, 2, "/dev/mmcblk0p6"},
                 {3, 3, "/dev/mmcblk0p7"}, {4, 4, "/dev/mmcblk0p8"}, {6, 5, "/dev/mmcblk0p9"},
                 {7, 9, "/dev/mmcblk0p12"}, {8, 6, "/dev/mmcblk0p4"}, {9, 7, "/dev/mmcblk0p5"}}),
};

constexpr FLASH_LAYOUT_S s_astLayout[] = {
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x8000000}, {1, "uboot", 0x0, 0xc0000}, {2, "env", 0xc0000, 0x80000},
                {3, "config", 0x200000, 0x800000}, {4, "kernel", 0xa00000, 0x800000},
                {5, "program", 0x1200000, 0x6880000}, {6, "ActiveX", 0x7b00000, 0x500000},
                {7, "backenv", 0x7aa0000, 0x20000}, {8, "custom", 0x7ac0000, 0x40000},
                {12, "bootlogo_zh.gz", 0x1c0000, 0x40000}, {13, "bootlogo_en.gz", 0x180000, 0x40000},
                {14, "bootlogo_non.gz", 0x140000, 0x40000}, {17, "erasecnt", 0x7a80000, 0x20000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x8000000}, {1, "uboot", 0x0, 0xc0000}, {2, "env", 0xc0000, 0x80000},
                {3, "config", 0x200000, 0xa00000}, {4, "kernel", 0xc00000, 0x800000},
                {5, "program", 0x1400000, 0x5f80000}, {6, "ActiveX", 0x7400000, 0xc00000},
                {7, "backenv", 0x73a0000, 0x20000}, {8, "custom", 0x73c0000, 0x40000},
                {12, "bootlogo_zh.gz", 0x1c0000, 0x40000}, {13, "bootlogo_en.gz", 0x180000, 0x40000},
                {14, "bootlogo_non.gz", 0x140000, 0x40000}, {17, "erasecnt", 0x7380000, 0x20000}}),
    MakeLayout(0x10000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x1000000}, {1, "uboot", 0x0, 0x40000}, {2, "env", 0x40000, 0x10000},
                {3, "config", 0x50000, 0x60000}, {4, "kernel", 0xb0000, 0x1b0000},
                {5, "program", 0x260000, 0xc80000}, {6, "ActiveX", 0xf00000, 0x100000},
                {7, "backenv", 0xee0000, 0x10000}, {8, "custom", 0xef0000, 0x10000},
                {12, "bootlogo_zh.gz", 0x41000, 0x5000}, {13, "bootlogo_en.gz", 0x46000, 0x5000},
                {14, "bootlogo_non.gz", 0x4b000, 0x5000}}),
    MakeLayout(0x10000, 0,
               {{0, "chip", 0x0, 0x2000000}, {1, "uboot", 0x0, 0x60000}, {2, "env", 0x60000, 0x10000},
                {3, "config", 0xa0000, 0x1d0000}, {4, "kernel", 0x270000, 0x300000},
                {5, "program", 0x570000, 0xf50000}, {6, "ActiveX", 0x14e0000, 0x200000},
                {7, "backenv", 0x14c0000, 0x10000}, {8, "custom", 0x14d0000, 0x10000},
                {9, "uboot_slave", 0x16e0000, 0x20000}, {10, "kernel_slave", 0x1700000, 0x300000},
                {11, "program_slave", 0x1a00000, 0x600000}, {12, "bootlogo_zh.gz", 0x70000, 0x10000},
                {13, "bootlogo_en.gz", 0x80000, 0x10000}, {14, "bootlogo_non.gz", 0x90000, 0x10000}}),
    MakeLayout(0x10000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x800000}, {1, "uboot", 0x0, 0x40000}, {2, "env", 0x40000, 0x10000},
                {3, "config", 0x50000, 0x60000}, {4, "kernel", 0xb0000, 0x150000},
                {5, "program", 0x200000, 0x600000}, {12, "bootlogo_zh.gz", 0x41000, 0x5000},
                {13, "bootlogo_en.gz", 0x46000, 0x5000}, {14, "bootlogo_non.gz", 0x4b000, 0x5000}}),
    MakeLayout(0x20000, LOGO_FLAG0 | FLAG0(8),
               {{0, "ssd_or_emmc", 0x0, 0x0}, {1, "boot", 0x100000, 0x4000000},
                {2, "env", 0x4100000, 0x100000}, {3, "cfg", 0x1c300000, 0x40000000},
                {4, "kernel", 0x4200000, 0x8000000}, {5, "program", 0x80000000, 0x40000000},
                {6, "ActiveX", 0x14300000, 0x8000000}, {7, "backenv", 0xc200000, 0x100000},
                {8, "custom", 0x5c600000, 0x100000}, {10, "kernel_slave", 0xc300000, 0x8000000},
                {12, "bootlogo_zh.gz", 0x5c400000, 0x100000},
                {13, "bootlogo_en.gz", 0x5c300000, 0x100000},
                {14, "bootlogo_non.gz", 0x5c500000, 0x100000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x1c0000, 0x7e40000}, {1, "uboot", 0x1c0000, 0x480000},
                {2, "env", 0x840000, 0x80000}, {3, "config", 0xa40000, 0x800000},
                {4, "kernel", 0x1240000, 0x1200000}, {5, "program", 0x2440000, 0x4500000},
                {6, "ActiveX", 0x7400000, 0xc00000}, {7, "backenv", 0x6960000, 0x20000},
                {8, "custom", 0x7380000, 0x80000}, {12, "bootlogo_zh.gz", 0x9c0000, 0x80000},
                {13, "bootlogo_en.gz", 0x940000, 0x80000}, {14, "bootlogo_non.gz", 0x8c0000, 0x80000},
                {15, "fenv", 0x640000, 0x200000}, {16, "tvconfig", 0x6980000, 0xa00000},
                {17, "erasecnt", 0x6940000, 0x20000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x8000000}, {1, "uboot", 0x0, 0xc0000}, {2, "env", 0xc0000, 0x80000},
                {3, "config", 0x2c0000, 0xa00000}, {4, "kernel", 0xcc0000, 0x800000},
                {5, "program", 0x14c0000, 0x55e0000}, {6, "ActiveX", 0x6ac0000, 0x800000},
                {7, "backenv", 0x72c0000, 0x80000}, {8, "custom", 0x7340000, 0x100000},
                {9, "uboot_slave", 0x7440000, 0x80000}, {10, "kernel_slave", 0x74c0000, 0x300000},
                {11, "program_slave", 0x77c0000, 0x840000}, {12, "bootlogo_zh.gz", 0x140000, 0x80000},
                {13, "bootlogo_en.gz", 0x1c0000, 0x80000}, {14, "bootlogo_non.gz", 0x240000, 0x80000},
                {17, "erasecnt", 0x6aa0000, 0x20000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x8000000}, {1, "uboot", 0x0, 0xc0000}, {2, "env", 0x140000, 0x80000},
                {3, "config", 0x340000, 0xa00000}, {4, "kernel", 0xd40000, 0x800000},
                {5, "program", 0x1ec0000, 0x6140000}, {6, "ActiveX", 0x1540000, 0x7e0000},
                {7, "backenv", 0x1d40000, 0x80000}, {8, "custom", 0x1dc0000, 0x100000},
                {12, "bootlogo_zh.gz", 0x1c0000, 0x80000}, {13, "bootlogo_en.gz", 0x240000, 0x80000},
                {14, "bootlogo_non.gz", 0x2c0000, 0x80000}, {15, "fenv", 0xc0000, 0x80000},
                {17, "erasecnt", 0x1d20000, 0x20000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x2c0000, 0x7d40000}, {1, "uboot", 0x2c0000, 0xc0000},
                {2, "env", 0x4c0000, 0x80000}, {3, "config", 0x6c0000, 0x1000000},
                {4, "kernel", 0x16c0000, 0x800000}, {5, "program", 0x2180000, 0x5e80000},
                {7, "backenv", 0x1ec0000, 0x80000}, {8, "custom", 0x2080000, 0x100000},
                {12, "bootlogo_zh.gz", 0x640000, 0x80000}, {13, "bootlogo_en.gz", 0x5c0000, 0x80000},
                {14, "bootlogo_non.gz", 0x540000, 0x80000}, {15, "fenv", 0x440000, 0x80000},
                {17, "erasecnt", 0x2040000, 0x40000}, {18, "panic", 0x1f40000, 0x100000},
                {19, "ubootbak", 0x380000, 0xc0000}}),
    MakeLayout(0x20000, LOGO_FLAG0 | FLAG0(8),
               {{0, "ssd", 0x0, 0x0}, {1, "boot", 0x100000, 0x4000000},
                {2, "env", 0x4100000, 0x100000}, {3, "cfg", 0x2c300000, 0x40000000},
                {4, "kernel", 0x4200000, 0x10000000}, {5, "program", 0x80000000, 0x40000000},
                {6, "ActiveX", 0x24300000, 0x8000000}, {7, "backenv", 0x14200000, 0x100000},
                {8, "custom", 0x6c600000, 0x100000}, {10, "kernel_slave", 0x14300000, 0x10000000},
                {12, "bootlogo_zh.gz", 0x6c400000, 0x100000},
                {13, "bootlogo_en.gz", 0x6c300000, 0x100000},
                {14, "bootlogo_non.gz", 0x6c500000, 0x100000}, {20, "database", 0xc0000000, 0x0}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x10000000}, {1, "uboot", 0x0, 0xc0000}, {2, "env", 0xc0000, 0x80000},
                {3, "config", 0x2c0000, 0xa00000}, {4, "kernel", 0xcc0000, 0x800000},
                {5, "program", 0x14c0000, 0xd5e0000}, {6, "ActiveX", 0xeac0000, 0x800000},
                {7, "backenv", 0xf2c0000, 0x80000}, {8, "custom", 0xf340000, 0x100000},
                {9, "uboot_slave", 0xf440000, 0x80000}, {10, "kernel_slave", 0xf4c0000, 0x300000},
                {11, "program_slave", 0xf7c0000, 0x840000}, {12, "bootlogo_zh.gz", 0x140000, 0x80000},
                {13, "bootlogo_en.gz", 0x1c0000, 0x80000}, {14, "bootlogo_non.gz", 0x240000, 0x80000},
                {17, "erasecnt", 0xeaa0000, 0x20000}}),
    MakeLayout(0x20000, LOGO_FLAG0,
               {{0, "chip", 0x0, 0x10000000}, {1, "uboot", 0x0, 0x100000},
                {2, "env", 0x180000, 0x80000}, {3, "config", 0x380000, 0xa00000},
                {4, "kernel", 0xd80000, 0xc00000}, {5, "program", 0x2300000, 0xdc00000},
                {6, "ActiveX", 0x1980000, 0x7e0000}, {7, "backenv", 0x2180000, 0x80000},
                {8, "custom", 0x2200000, 0x100000}, {12, "bootlogo_zh.gz", 0x200000, 0x80000},
                {13, "bootlogo_en.gz", 0x280000, 0x80000}, {14, "bootlogo_non.gz", 0x300000, 0x80000},
                {15, "fenv", 0x100000, 0x80000}, {17, "erasecnt", 0x2160000, 0x20000},
                {18, "panic", 0xff00000, 0x100000}}),
    MakeLayout(0x80000, 0,
               {{0, "chip", 0x0, 0x200000000}, {1, "uboot", 0x0, 0x2000000},
                {2, "env", 0x2000000, 0x200000}, {3, "config", 0x2800000, 0x4000000},
                {4, "kernel", 0x6800000, 0x8000000}, {5, "program", 0xe800000, 0x28000000},
                {6, "ActiveX", 0x36800000, 0x2000000}, {7, "backenv", 0x38800000, 0x200000},
                {8, "custom", 0x38a00000, 0x200000}, {12, "bootlogo_zh.gz", 0x2200000, 0x200000},
                {13, "bootlogo_en.gz", 0x2400000, 0x200000},
                {14, "bootlogo_non.gz", 0x2600000, 0x200000},
                {20, "database", 0x38c00000, 0x340000000}}),
};
// clang-format on

struct PROFILE_REG_S
{
    // Compared by value during lookup. Keys happen to equal the table index now, but nothing
    // relies on that.
    int32_t iKey;
    // Not const, because selection writes the layout link through it.
    BOARD_PROFILE_S *pstProfile;
};

struct LAYOUT_REG_S
{
    int32_t iKey;
    const FLASH_LAYOUT_S *pstLayout;
};

/* A registry row per table entry, keyed by its position: a board added to a
 * table is registered, and counted, by being there. */
template <typename R, typename T, size_t N, size_t... I>
constexpr std::array<R, N> MakeRegistry(T (&astTable)[N], std::index_sequence<I...>)
{
    return {{R{(int32_t)I, &astTable[I]}...}};
}

template <typename R, typename T, size_t N>
constexpr std::array<R, N> MakeRegistry(T (&astTable)[N])
{
    return MakeRegistry<R>(astTable, std::make_index_sequence<N>());
}

const auto s_astProfileReg = MakeRegistry<PROFILE_REG_S>(s_astProfile);
const auto s_astLayoutReg = MakeRegistry<LAYOUT_REG_S>(s_astLayout);

template <typename R, size_t N> int32_t RegistryKey(const std::array<R, N> &astReg, int iRow)
{
    return iRow >= 0 && (size_t)iRow < N ? astReg[(size_t)iRow].iKey : -1;
}

} // namespace

// Returns the shared table record itself, not a copy: the caller must not free it, and a change is
// seen by everyone who holds it. An unknown key, negative ones included, gives null. The record
// may still lack its layout.
BOARD_PROFILE_S *UPDATE_GetBoardProfile(int32_t iKey)
{
    for (const PROFILE_REG_S &stRow : s_astProfileReg)
    {
        if (stRow.iKey == iKey)
        {
            return stRow.pstProfile;
        }
    }
    return nullptr;
}

// Same search as for profiles, but the result is read-only constant data. Null means that no
// layout has the key.
const FLASH_LAYOUT_S *UPDATE_GetFlashLayout(int32_t iKey)
{
    for (const LAYOUT_REG_S &stRow : s_astLayoutReg)
    {
        if (stRow.iKey == iKey)
        {
            return stRow.pstLayout;
        }
    }
    return nullptr;
}

int UPDATE_SelectBoard(BOARD_PROFILE_S **ppstOut)
{
    return UPDATE_SelectBoardKey(BOARD_KEY_DEFAULT, ppstOut);
}

int UPDATE_SelectBoardKey(int32_t iKey, BOARD_PROFILE_S **ppstOut)
{
    BOARD_PROFILE_S *pstProfile = UPDATE_GetBoardProfile(iKey);
    if (pstProfile == nullptr)
    {
        return -1;
    }
    const FLASH_LAYOUT_S *pstLayout = UPDATE_GetFlashLayout(iKey);
    if (pstLayout == nullptr)
    {
        return -1;
    }
    pstProfile->pstLayout = pstLayout;
    *ppstOut = pstProfile;
    return 0;
}

// Takes a layout entry number, not a slot or image index; entry 4 of layout 0 gives 0x800000. The
// number is not range-checked, and an entry without a row gives 0. The result holds the low 32
// bits of the size, so it equals the table value only below 0x100000000; for the larger entries of
// layout 13, read ullSize directly.
uint32_t UPDATE_PartSize(const BOARD_PROFILE_S *pstBoard, int iPart)
{
    return (uint32_t)pstBoard->pstLayout->astPart[iPart].ullSize;
}

// Has the same preconditions as UPDATE_PartSize. Every offset in the tables fits in 32 bits, the
// largest being 0xc0000000 for entry 20 of layout 10. A result of 0 does not mean a missing entry,
// since uboot starts at 0 in many layouts; check the size or name for that.
uint32_t UPDATE_PartOffset(const BOARD_PROFILE_S *pstBoard, int iPart)
{
    return (uint32_t)pstBoard->pstLayout->astPart[iPart].ullOffset;
}

int32_t UPDATE_BoardProfileKey(int iRow)
{
    return RegistryKey(s_astProfileReg, iRow);
}

int32_t UPDATE_FlashLayoutKey(int iRow)
{
    return RegistryKey(s_astLayoutReg, iRow);
}

int32_t UPDATE_BoardUpdaterIndex(const BOARD_PROFILE_S *pstBoard)
{
    return pstBoard->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_UPDATER_OFFSET;
}

int32_t UPDATE_BoardCustomIndex(const BOARD_PROFILE_S *pstBoard)
{
    return pstBoard->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_CUSTOM_OFFSET;
}
