/*
 * Tests the update log's line prefix, its two output macros and its behaviour on reopening, failed
 * opening and concurrent writing. The fixture supplies a fresh empty file, and the file tests open
 * it, write through the macros, close the log and read the result back. The open stream is
 * process-wide state, so a test must leave it closed for the next one.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "entry/update_log.h"

TEST(Log, PrefixOfAKnownMoment)
{
    // tm_year counts from 1900 and tm_mon from 0, so 116 and 2 must print as 2016 and 03. The
    // expected text also shows zero padding and the source name without its extension.
    struct tm stTm = {};
    stTm.tm_year = 2016 - 1900;
    stTm.tm_mon = 2;
    stTm.tm_mday = 9;
    stTm.tm_hour = 7;
    stTm.tm_min = 5;
    stTm.tm_sec = 59;
    char szPrefix[128];
    UPDATE_LogPrefix(szPrefix, sizeof(szPrefix), &stTm, "update_comm.cpp", 42);
    EXPECT_STREQ("2016-03-09 07:05:59[update_comm 42]", szPrefix);
}

/* Each case logs to an empty file of its own. */
class LogFile : public TEST_TempDir
{
  protected:
    std::string strPath;
    void SetUp() override
    {
        TEST_TempDir::SetUp();
        strPath = Write("update.log", "");
    }
    void TearDown() override
    {
        // Closes the stream before the directory goes. Some tests have closed it already or never
        // opened it, so closing must tolerate that.
        UPDATE_LogClose();
        TEST_TempDir::TearDown();
    }
};

TEST_F(LogFile, LineGoesToFileAndConsole)
{
    UPDATE_LogOpen(strPath.c_str());
    testing::internal::CaptureStdout();
    UPDATE_LOG("update all success!\n");
    UPDATE_LOG_ONLY("file only %d\n", 7);
    EXPECT_EQ("update all success!\n", testing::internal::GetCapturedStdout());
    UPDATE_LogClose();
    std::string s = Read(strPath);
    /* date time[test_log NN]message */
    ASSERT_EQ(2u, (size_t)std::count(s.begin(), s.end(), '\n'));
    EXPECT_NE(std::string::npos, s.find("[test_log "));
    EXPECT_NE(std::string::npos, s.find("]update all success!\n"));
    EXPECT_NE(std::string::npos, s.find("]file only 7\n"));
    // The date fills indexes 0 to 9 and the time 11 to 18, leaving the separators at 10 and 19.
    EXPECT_EQ(' ', s[10]);
    EXPECT_EQ('[', s[19]);
}

TEST_F(LogFile, AppendsAndNeverTruncates)
{
    UPDATE_LogOpen(strPath.c_str());
    UPDATE_LOG_ONLY("first\n");
    UPDATE_LogOpen(strPath.c_str()); /* reopening closes the old stream first */
    UPDATE_LOG_ONLY("second\n");
    UPDATE_LogClose();
    std::string s = Read(strPath);
    EXPECT_LT(s.find("first"), s.find("second"));
}

TEST_F(LogFile, WithoutLogOnlyConsole)
{
    testing::internal::CaptureStdout();
    UPDATE_LOG_ONLY("nothing\n");
    UPDATE_LOG("console %s", "only");
    EXPECT_EQ("console only", testing::internal::GetCapturedStdout());
}

TEST_F(LogFile, OpenFailureIsReported)
{
    testing::internal::CaptureStdout();
    UPDATE_LogOpen("/nonexistent-dir/update.log");
    EXPECT_EQ("Open log file /nonexistent-dir/update.log failed\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, g_pLogFile);
}

TEST_F(LogFile, TwoThreadsNeverMixWithinALine)
{
    UPDATE_LogOpen(strPath.c_str());
    std::string strA(300, 'a');
    std::string strB(300, 'b');
    auto writer = [](const std::string *ps)
    {
        for (int i = 0; i < 500; i++)
        {
            UPDATE_LOG_ONLY("%s\n", ps->c_str());
        }
    };
    std::thread t1(writer, &strA);
    std::thread t2(writer, &strB);
    t1.join();
    t2.join();
    UPDATE_LogClose();
    std::string s = Read(strPath);
    size_t ulLines = 0;
    size_t ulPos = 0;
    while (ulPos < s.size())
    {
        size_t ulEnd = s.find('\n', ulPos);
        // Must stop the test here: npos + 1 wraps to 0, and the loop would start over forever.
        ASSERT_NE(std::string::npos, ulEnd);
        std::string strMsg = s.substr(s.find(']', ulPos) + 1, ulEnd - s.find(']', ulPos) - 1);
        EXPECT_TRUE(strMsg == strA || strMsg == strB);
        ulLines++;
        ulPos = ulEnd + 1;
    }
    EXPECT_EQ(1000u, ulLines);
}
