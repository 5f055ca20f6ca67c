/*
 * Runs the probe functions on small files written for each case and compares the return codes and
 * the texts left in the caller's buffers. The fixture's Write() supplies the path of a case's
 * file, and strDir is used to name a file that does not exist. Some buffers are preloaded with a
 * marker such as "keep" or "junk", so a field left alone can be told from one that was set.
 * Messages the functions print are checked through captured stdout.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/temp_dir.h"
#include "sys/update_probe.h"

namespace
{

typedef TEST_TempDir ProbeFiles;

// The last character of the first line is dropped whatever it is: with a newline "HXB-D310" stays
// whole, without one it becomes "HXB-D31". No output at all gives -1 and "Unknown".
TEST_F(ProbeFiles, CommandValueLosesItsLastCharacter)
{
    struct
    {
        std::string strBody;
        int iRet;
        // nullptr marks the overlong case, whose result is compared with a built string instead.
        const char *pszOut;
    } astCase[] = {
        {"HXB-D310\n", 0, "HXB-D310"},
        {"HXB-D310", 0, "HXB-D31"},
        {"first\nsecond\n", 0, "first"},
        {"", -1, "Unknown"},
        {std::string(300, 'b') + "\n", 0, nullptr},
    };
    for (const auto &c : astCase)
    {
        std::string strCmd = "cat " + Write("value", c.strBody);
        char szOut[128] = "junk";
        EXPECT_EQ(c.iRet, UPDATE_ReadCmdValue(strCmd.c_str(), szOut)) << c.strBody;
        if (c.pszOut != nullptr)
        {
            EXPECT_STREQ(c.pszOut, szOut) << c.strBody;
        }
        else
        {
            // Of 300 characters 127 remain, which with the NUL fill szOut exactly; the dropped
            // character does not shorten them to 126.
            EXPECT_EQ(std::string(127, 'b'), szOut);
        }
    }
}

// Tags are case-sensitive, blanks before a value are skipped and a PUB value ends at the next
// blank. A repeated tag takes the later value, and a missing one leaves its buffer untouched. Even
// an empty file returns 0.
TEST_F(ProbeFiles, VersionFileRules)
{
    struct
    {
        const char *pszBody;
        const char *pszPub, *pszNew, *pszInn, *pszDate, *pszTime;
    } astCase[] = {
        {"PUB:V1.2\nNEW:V1.3\nINN:B0001\nBUILD:2016-03-09 14:02:51\n", "V1.2", "V1.3", "B0001",
         "2016-03-09", "14:02:51"},
        {"PUB:  V1.2 trailing\n", "V1.2", "keep", "keep", "", ""},
        {"pub:V1.2\nPUBX\n", "keep", "keep", "keep", "", ""},
        {"PUB:V1\nPUB:V2\n", "V2", "keep", "keep", "", ""},
        {"INN:x\nBUILD:2016-03-09\n", "keep", "keep", "x", "2016-03-09", ""},
        {"", "keep", "keep", "keep", "", ""},
    };
    for (const auto &c : astCase)
    {
        char szPub[128] = "keep", szNew[128] = "keep", szInn[128] = "keep";
        // Sized for "2016-03-09" and "14:02:51" with their NUL, 10 + 1 and 8 + 1 bytes.
        char szDate[11] = "", szTime[9] = "";
        std::string strPath = Write("version", c.pszBody);
        EXPECT_EQ(0, UPDATE_ReadVersionFile(strPath.c_str(), szPub, szNew, szInn, szDate, szTime));
        EXPECT_STREQ(c.pszPub, szPub) << c.pszBody;
        EXPECT_STREQ(c.pszNew, szNew) << c.pszBody;
        EXPECT_STREQ(c.pszInn, szInn) << c.pszBody;
        EXPECT_STREQ(c.pszDate, szDate) << c.pszBody;
        EXPECT_STREQ(c.pszTime, szTime) << c.pszBody;
    }
}

TEST_F(ProbeFiles, OverlongLineIsOneLine)
{
    /* Text past the 127th character is the same line, never a tag of its own. */
    std::string strBody = std::string(127, 'x') + "PUB:evil\nPUB:good\n";
    char szPub[128] = "", szNew[128] = "", szInn[128] = "", szDate[11] = "", szTime[9] = "";
    std::string strPath = Write("version", strBody);
    UPDATE_ReadVersionFile(strPath.c_str(), szPub, szNew, szInn, szDate, szTime);
    EXPECT_STREQ("good", szPub);
}

// Unlike an empty file, a missing one overwrites the three versions with "Unknown"; the date keeps
// its old content.
TEST_F(ProbeFiles, MissingVersionFile)
{
    char szPub[128] = "", szNew[128] = "", szInn[128] = "", szDate[11] = "d", szTime[9] = "t";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_ReadVersionFile((strDir + "/none").c_str(), szPub, szNew, szInn, szDate,
                                         szTime));
    EXPECT_EQ("open version file error", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("Unknown", szPub);
    EXPECT_STREQ("Unknown", szNew);
    EXPECT_STREQ("Unknown", szInn);
    EXPECT_STREQ("d", szDate);
}

// The date is taken by position: the last two digits of the year, then month and day, with "00"
// for each pair that is absent. So "2016" gives 16, 00, 00.
TEST(Probe, AppendBuildDate)
{
    struct
    {
        const char *pszDate, *pszOut;
    } astCase[] = {{"2016-03-09", "V1.3.160309"},
                   {"", "V1.3.000000"},
                   {"2016", "V1.3.160000"},
                   {"1999-12-31", "V1.3.991231"}};
    for (const auto &c : astCase)
    {
        char szVersion[128] = "V1.3";
        char szScratch[16];
        UPDATE_AppendBuildDate(c.pszDate, szScratch, szVersion);
        EXPECT_STREQ(c.pszOut, szVersion) << c.pszDate;
    }
}

// The mount point alone is not enough, as the jffs2 case shows. A match split between two pieces
// is expected to be missed, so -1 does not prove that the volume is absent.
TEST_F(ProbeFiles, RuntimeOnUbiIsFoundInPieces)
{
    struct
    {
        std::string strBody;
        int iRet;
    } astCase[] = {
        {"rootfs / rootfs rw 0 0\nubi1_0 /var/runtime ubifs rw,relatime 0 0\n", 0},
        {"/dev/mtdblock3 /var/runtime jffs2 rw 0 0\n", -1},
        {std::string(45, 'x') + " ubi1_0 /var/runtime ubifs\n", -1}, /* split across two pieces */
        {"", -1},
    };
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.iRet, UPDATE_FindRuntimeOnUbi(Write("mounts", c.strBody).c_str())) << c.strBody;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_FindRuntimeOnUbi((strDir + "/none").c_str()));
    // The message is a fixed text: it names /proc/mounts whatever path was passed.
    EXPECT_EQ("fopen /proc/mounts is error \r\n", testing::internal::GetCapturedStdout());
}

} // namespace
