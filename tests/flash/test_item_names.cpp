/*
 * The spellings of each update item as the operator, the management software
 * and a relaunched updater see them: the result summary, the relaunch words,
 * and the pass names and messages of the item table.
 */
#include <gtest/gtest.h>

#include <string>

#include "entry/update_args.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_item_table.h"
#include "install/update_comm.h"

namespace
{

// Each row goes through UPDATE_ShowResult alone and its whole stdout is compared, so an extra line
// or a missing newline fails as surely as a wrong name. Types 0x0040 and 0x0800 must print
// nothing, and 0x0805 prints only the two names of bits 0x0001 and 0x0004.
TEST(ItemNames, ResultSummaryNamesEachItemItHas)
{
    /* The board's complete set is 0x00a3: a single item is listed by name. */
    const struct
    {
        uint32_t uiType;
        const char *pszOut;
    } astCase[] = {
        {0x0001, "update uImage success!\n"},
        {0x0002, "update program success!\n"},
        {0x0004, "update uboot success!\n"},
        {0x0008, "update config success!\n"},
        {0x0010, "update bootlogo success!\n"},
        {0x0020, "update activex success!\n"},
        {0x0040, ""},
        {0x0080, "update oem success!\n"},
        {0x0100, "update slave_uboot success!\n"},
        {0x0200, "update slave_kernel success!\n"},
        {0x0400, "update slave_program success!\n"},
        {0x0800, ""},
        {0x0805, "update uImage success!\nupdate uboot success!\n"},
        {0x00a3, "update all success!\n"},
    };
    // Must come before the loop: whether a type collapses to "all" depends on the selected board's
    // set, here 0x00a3 = 0x80 + 0x20 + 0x02 + 0x01.
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    for (const auto &c : astCase)
    {
        UPDATE_REQUEST_S stReq{};
        // The narrowing loses nothing, since the largest type in the table is 0x0805.
        stReq.UpdateType = (uint16_t)c.uiType;
        testing::internal::CaptureStdout();
        UPDATE_ShowResult(&stReq);
        // The type is streamed in decimal, so a failure of 0x0805 is reported as 2053.
        EXPECT_EQ(c.pszOut, testing::internal::GetCapturedStdout()) << c.uiType;
    }
}

// Each bit is asked for twice, with bFlag 1 and with bFlag 0. The two differ only for an item
// without a word: the first leaves the text empty, the second adds "all ".
TEST(ItemNames, RelaunchWordOfEachItem)
{
    /* bFlag 1: an item without a word of its own adds nothing. */
    const char *const apszWord[UPDATE_ITEM_BITS] = {
        "uImage ", "program ",    "uboot ",       "config ",       "", "activex ", "",
        "",        "slaveuboot ", "slavekernel ", "slaveprogram ", "",
    };
    for (int iBit = 0; iBit < UPDATE_ITEM_BITS; iBit++)
    {
        // Zero-filled because the function appends: the text has to start as an empty string.
        char szText[UPDATE_PATH_LEN] = {};
        UPDATE_AppendItemName(1u << iBit, 1, szText);
        EXPECT_STREQ(apszWord[iBit], szText) << iBit;
        // A second buffer, so that the word from the first call does not precede this one.
        char szAll[UPDATE_PATH_LEN] = {};
        UPDATE_AppendItemName(1u << iBit, 0, szAll);
        // Bit 0 gives "uImage " again, while bit 4 has an empty word and so must give "all ".
        EXPECT_STREQ(apszWord[iBit][0] != '\0' ? apszWord[iBit] : "all ", szAll) << iBit;
    }
}

// Walks the item table by index and checks that row i carries bit 1 << i, so the order of astRow
// is the order of the bits.
TEST(ItemNames, PassNamesImagesAndMessages)
{
    const struct
    {
        const char *pszPass;
        const char *pszImage;
        const char *pszAnnounce;
        const char *pszFailure;
    } astRow[UPDATE_ITEM_BITS] = {
        {"uImage.bin", "uImage", "update uImage......\n", "update uImage failed.\n"},
        {"Program.bin", "program.img", "update program......\n", "update program failed.\n"},
        {"Uboot.bin", "u-boot.bin", "loading u-boot.bin....\n", "update uboot failed.\n"},
        {"Config.bin", "config.img", "loading config....\n", nullptr},
        {"Bootlog.bin", nullptr, nullptr, nullptr},
        {"Activex.bin", "activex.img", "update web oem activex & logo......\n", nullptr},
        {"Update.bin", nullptr, nullptr, nullptr},
        {"Oem.bin", nullptr, nullptr, nullptr},
        {"SlaveUboot.bin", "u-boot_slave.bin", "loading slave u-boot.bin....\n",
         "update uboot failed.\n"},
        {"SlaveKernel.bin", "uImage_slave", "update slave uImage......\n",
         "update slave uImage failed.\n"},
        {"SlaveProgram.bin", "program_slave.img", "update slave program......\n",
         "update slave program failed.\n"},
        {"TvConfig.bin", nullptr, "update tvconfig......\n", "update tvconfig failed.\n"},
    };
    // Turns a null text into "(none)", because a std::string must not be built from null, and
    // makes the comparison one of contents instead of pointers.
    auto Text = [](const char *psz) { return std::string(psz != nullptr ? psz : "(none)"); };
    for (int iBit = 0; iBit < UPDATE_ITEM_BITS; iBit++)
    {
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRowAt(iBit);
        // An assertion that stops the test, since the row is dereferenced right after it.
        ASSERT_NE(nullptr, pstRow) << iBit;
        EXPECT_EQ(1u << iBit, pstRow->uiBit);
        // Compares addresses: the lookup by bit has to return the very row that the lookup by
        // index found.
        EXPECT_EQ(pstRow, UPDATE_ItemRow(1u << iBit));
        EXPECT_EQ(Text(astRow[iBit].pszPass), Text(pstRow->pszPass)) << iBit;
        EXPECT_EQ(Text(astRow[iBit].pszImage), Text(pstRow->pszImage)) << iBit;
        EXPECT_EQ(Text(astRow[iBit].pszAnnounce), Text(pstRow->pszAnnounce)) << iBit;
        EXPECT_EQ(Text(astRow[iBit].pszFailure), Text(pstRow->pszFailure)) << iBit;
    }
    // The lookups must answer null for an index one past the last row, for the UPDATE_ITEM_ALL
    // mask and for the UPDATE_ITEM_NO_SLOT marker.
    EXPECT_EQ(nullptr, UPDATE_ItemRowAt(UPDATE_ITEM_BITS));
    EXPECT_EQ(nullptr, UPDATE_ItemRow(UPDATE_ITEM_ALL));
    EXPECT_EQ(nullptr, UPDATE_ItemRowOfSlot(UPDATE_ITEM_NO_SLOT));
}

} // namespace
