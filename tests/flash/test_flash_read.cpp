/* Reading an installed image back as the writer put it: NAND past bad
 * blocks, NOR from the whole chip at the image's offset, and the boards
 * where the data read back is not the image. */
#include <string.h>

#include "entry/update_defs.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "flash/update_flash_read.h"
#include "flash_test.h"

namespace
{

// 128 KiB, the erase size of both fake devices below, so that test offsets can be written as block
// numbers.
#define BLOCK 0x20000u

class FlashRead : public FlashFixture
{
  protected:
    BOARD_PROFILE_S stBoard = {};
    // The profile chosen in SetUp; TearDown puts it back because stBoard dies with the fixture and
    // the global pointer must not outlive it.
    BOARD_PROFILE_S *pstSaved = nullptr;

    void SetUp() override
    {
        FlashFixture::SetUp();
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
        pstSaved = g_pstBoard;
        // Tests change the flash type on this copy, which leaves the shared profile as it was.
        stBoard = *g_pstBoard;
        g_pstBoard = &stBoard;
    }
    void TearDown() override
    {
        g_pstBoard = pstSaved;
        FlashFixture::TearDown();
    }
};

TEST_F(FlashRead, NandSkipsBadBlocksAsTheWriterDid)
{
    const char *pszDev = stBoard.astSlot[BOARD_SLOT_KERNEL].pszDevice;
    FAKE_DEV_S *pstDev = FAKE_AddMtd(pszDev, FLASH_MTD_TYPE_NAND, 8 * BLOCK, BLOCK, 2048);
    pstDev->auiBad[pstDev->iBadCount++] = BLOCK;
    pstDev->auiBad[pstDev->iBadCount++] = 3 * BLOCK;
    // Three full blocks and a tail of 1000 bytes need four good blocks. With 1 and 3 bad these are
    // 0, 2, 4 and 5.
    std::vector<unsigned char> aucImage = FlashPattern(3 * BLOCK + 1000);
    /* nandwrite: block 0, then 2, then 4 and 5 */
    memcpy(pstDev->pucData, aucImage.data(), BLOCK);
    memcpy(pstDev->pucData + 2 * BLOCK, aucImage.data() + BLOCK, BLOCK);
    memcpy(pstDev->pucData + 4 * BLOCK, aucImage.data() + 2 * BLOCK, BLOCK + 1000);

    std::vector<unsigned char> aucGot(aucImage.size());
    ASSERT_EQ(0, UPDATE_ReadFlashImage(BOARD_SLOT_KERNEL, 0, aucGot.size(), aucGot.data()));
    EXPECT_TRUE(aucGot == aucImage);

    /* Too many bad blocks: the device ends before the image. */
    for (uint32_t b = 4; b < 8; b++)
    {
        // Blocks 4 to 7 join 1 and 3 as bad, so two good blocks remain for an image that needs
        // four.
        pstDev->auiBad[pstDev->iBadCount++] = b * BLOCK;
    }
    EXPECT_EQ(-1, UPDATE_ReadFlashImage(BOARD_SLOT_KERNEL, 0, aucGot.size(), aucGot.data()));
}

TEST_F(FlashRead, NorReadsTheChipAtTheFlashOffset)
{
    stBoard.enFlashType = FLASH_TYPE_NOR;
    FAKE_DEV_S *pstDev =
        FAKE_AddMtd(stBoard.pszChipDevice, FLASH_MTD_TYPE_NOR, 16 * BLOCK, BLOCK, 1);
    pstDev->iBadBlockErrno = EOPNOTSUPP;
    std::vector<unsigned char> aucImage = FlashPattern(2 * BLOCK + 77, 5);
    uint32_t uiAt = 5 * BLOCK + 300; /* inside a block */
    memcpy(pstDev->pucData + uiAt, aucImage.data(), aucImage.size());

    std::vector<unsigned char> aucGot(aucImage.size());
    ASSERT_EQ(0, UPDATE_ReadFlashImage(BOARD_SLOT_PROGRAM, uiAt, aucGot.size(), aucGot.data()));
    EXPECT_TRUE(aucGot == aucImage);
    EXPECT_EQ(0u, pstDev->uiBadBlockCalls);
    EXPECT_EQ(-1,
              UPDATE_ReadFlashImage(BOARD_SLOT_PROGRAM, 15 * BLOCK, aucGot.size(), aucGot.data()));
}

TEST_F(FlashRead, RefusesWhatCannotBeReadBack)
{
    std::vector<unsigned char> aucGot(100);
    stBoard.enFlashType = FLASH_TYPE_EMMC;
    EXPECT_EQ(-1, UPDATE_ReadFlashImage(BOARD_SLOT_KERNEL, 0, aucGot.size(), aucGot.data()));
    stBoard.enFlashType = FLASH_TYPE_NAND;
    EXPECT_EQ(-1, UPDATE_ReadFlashImage(BOARD_SLOT_TVCONFIG, 0, aucGot.size(), aucGot.data()));
    /* no such device */
    EXPECT_EQ(-1, UPDATE_ReadFlashImage(BOARD_SLOT_KERNEL, 0, aucGot.size(), aucGot.data()));
}

} // namespace
