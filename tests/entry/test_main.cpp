#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/update_args.h"
#include "entry/update_defs.h"
#include "entry/update_entry.h"
#include "flash/board.h"
#include "flash/flash_applets.h"

namespace
{

struct MainRun
{
    int iStatus; /* as the shell sees it */
    std::string strOut;
};

MainRun RunMain(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &w : words)
    {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int iRet = UPDATE_Main((int)words.size(), argv.data());
    return {UPDATE_EXIT_STATUS(iRet), testing::internal::GetCapturedStdout()};
}

/* The program's own usage text (its exact words are pinned in test_args). */
bool IsUsage(const std::string &s)
{
    BOARD_PROFILE_S *pstBoard = nullptr;
    EXPECT_EQ(0, UPDATE_SelectBoard(&pstBoard));
    BOARD_PROFILE_S *pstSaved = g_pstBoard;
    g_pstBoard = pstBoard;
    testing::internal::CaptureStdout();
    UPDATE_Usage();
    g_pstBoard = pstSaved;
    std::string strUsage = testing::internal::GetCapturedStdout();
    return s.rfind(strUsage, 0) == 0;
}

/* Runs that never reach an update: information, fix and refused requests. */
TEST(Main, ExitStatuses)
{
    struct
    {
        std::vector<std::string> words;
        int iStatus;
        bool bUsage;
    } astCase[] = {
        {{"update"}, UPDATE_EXIT_ERR, true},
        {{"update", "-help"}, 0, true},
        {{"update", "update", "-help"}, 0, true},
        {{"update", "all", "-h"}, 0, true},
        {{"update", "-fix", "1"}, 0, false},
        {{"update", "-fix", "0"}, 0, false},
        /* First-word check fails: the relaunch path finds no server and
         * shows the usage text. */
        {{"update", "-tftp", "1.2.3.4"}, UPDATE_EXIT_ERR, true},
    };
    for (const auto &c : astCase)
    {
        MainRun r = RunMain(c.words);
        EXPECT_EQ(c.iStatus, r.iStatus) << c.words.back();
        EXPECT_EQ(c.bUsage, IsUsage(r.strOut)) << c.words.back() << r.strOut;
    }
}

TEST(Main, AppletNamesAreExact)
{
    EXPECT_EQ(UPDATE_Main, UPDATE_FindApplet("update"));
    EXPECT_EQ(FLASH_FlashcpMain, UPDATE_FindApplet("flashcp"));
    EXPECT_EQ(FLASH_EraseallMain, UPDATE_FindApplet("flash_eraseall"));
    EXPECT_EQ(nullptr, UPDATE_FindApplet("Flashcp"));
    EXPECT_EQ(nullptr, UPDATE_FindApplet("flash"));
}

TEST(Main, InnerVersionReport)
{
    /* Without a version file the report still prints, with "Unknown". */
    MainRun r = RunMain({"update", "-i"});
    EXPECT_EQ(0, r.iStatus);
    EXPECT_NE(std::string::npos, r.strOut.find("Inerversion: "));
}

} // namespace
