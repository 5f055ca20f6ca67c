#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/update_defs.h"
#include "entry/update_entry.h"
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

bool IsUsage(const std::string &s)
{
    return s.rfind("Update v2.01\nupdate software of device.\n", 0) == 0 &&
           s.find("        -help     print help\n") != std::string::npos;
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
