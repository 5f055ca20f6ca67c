/*
 * Checks the project's own MTD records, request numbers and type constants against the kernel's
 * header where that is installed; otherwise a test of the same name reports itself as skipped.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include "flash/mtd_abi.h"

#if __has_include(<mtd/mtd-abi.h>)
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

/* Our records and request numbers must be the kernel's, byte for byte. */
TEST(MtdAbi, MatchesTheKernelHeader)
{
    // The request numbers carry the size of their record, so a wrong struct size can show up here
    // as well.
    EXPECT_EQ((unsigned long)MEMGETINFO, (unsigned long)FLASH_MEMGETINFO);
    EXPECT_EQ((unsigned long)MEMERASE, (unsigned long)FLASH_MEMERASE);
    EXPECT_EQ((unsigned long)MEMUNLOCK, (unsigned long)FLASH_MEMUNLOCK);
    EXPECT_EQ((unsigned long)MEMGETBADBLOCK, (unsigned long)FLASH_MEMGETBADBLOCK);
    EXPECT_EQ(MTD_NANDFLASH, FLASH_MTD_TYPE_NAND);
    EXPECT_EQ(MTD_NORFLASH, FLASH_MTD_TYPE_NOR);

    EXPECT_EQ(sizeof(struct mtd_info_user), sizeof(FLASH_MTD_INFO_S));
    // Equal size alone would not notice two fields of the same width in each other's place.
    EXPECT_EQ(offsetof(struct mtd_info_user, type), offsetof(FLASH_MTD_INFO_S, ucType));
    EXPECT_EQ(offsetof(struct mtd_info_user, flags), offsetof(FLASH_MTD_INFO_S, uiFlags));
    EXPECT_EQ(offsetof(struct mtd_info_user, size), offsetof(FLASH_MTD_INFO_S, uiSize));
    EXPECT_EQ(offsetof(struct mtd_info_user, erasesize), offsetof(FLASH_MTD_INFO_S, uiEraseSize));
    EXPECT_EQ(offsetof(struct mtd_info_user, writesize), offsetof(FLASH_MTD_INFO_S, uiWriteSize));
    EXPECT_EQ(offsetof(struct mtd_info_user, oobsize), offsetof(FLASH_MTD_INFO_S, uiOobSize));

    EXPECT_EQ(sizeof(struct erase_info_user), sizeof(FLASH_ERASE_INFO_S));
    EXPECT_EQ(offsetof(struct erase_info_user, start), offsetof(FLASH_ERASE_INFO_S, uiStart));
    EXPECT_EQ(offsetof(struct erase_info_user, length), offsetof(FLASH_ERASE_INFO_S, uiLength));
    // MEMGETBADBLOCK takes a pointer to an offset of this type.
    EXPECT_EQ(sizeof(__kernel_loff_t), sizeof(FLASH_MTD_OFFSET_T));
}
#else
TEST(MtdAbi, MatchesTheKernelHeader)
{
    GTEST_SKIP() << "<mtd/mtd-abi.h> is not installed (package linux-libc-dev)";
}
#endif
