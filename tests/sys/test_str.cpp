#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/read_file.h"
#include "sys/update_str.h"

TEST(Str, CopyReportsCuts)
{
    char szBuf[4];
    EXPECT_EQ(0, UPDATE_StrCopy(szBuf, sizeof(szBuf), "abc"));
    EXPECT_STREQ("abc", szBuf);
    EXPECT_EQ(1, UPDATE_StrCopy(szBuf, sizeof(szBuf), "abcd"));
    EXPECT_STREQ("abc", szBuf);
    EXPECT_EQ(0, UPDATE_StrAppend(szBuf, sizeof(szBuf), "%s", ""));
    EXPECT_EQ(1, UPDATE_StrAppend(szBuf, sizeof(szBuf), "x"));
    EXPECT_STREQ("abc", szBuf);
}

TEST(Str, ShellQuoteSurvivesTheShell)
{
    const char *apszValues[] = {"plain", "with blank", "a;b",         "it's", "$(touch /tmp/x)",
                                "`id`",  "\"dq\"",     "multi\nline", "*",    ""};
    for (const char *pszValue : apszValues)
    {
        // printf %s adds no newline, so the output must equal the value exactly.
        char szCmd[512] = "printf %s ";
        ASSERT_EQ(0, UPDATE_ShellQuote(szCmd, sizeof(szCmd), pszValue));
        FILE *p = popen(szCmd, "r");
        ASSERT_NE(nullptr, p);
        std::string strOut = TEST_ReadStream(p);
        pclose(p);
        EXPECT_EQ(std::string(pszValue), strOut) << szCmd;
    }
}

TEST(Str, ShellQuoteRefusesWhatDoesNotFit)
{
    char szCmd[8] = "ab";
    EXPECT_EQ(-1, UPDATE_ShellQuote(szCmd, sizeof(szCmd), "'''"));
    EXPECT_STREQ("ab", szCmd);
    // Exactly full: 2 characters present, 5 for the quoted xyz and the NUL make 8.
    EXPECT_EQ(0, UPDATE_ShellQuote(szCmd, sizeof(szCmd), "xyz"));
    EXPECT_STREQ("ab'xyz'", szCmd);
}

/* A URL's password, and only it, gives way to the mask; texts without one
 * pass unchanged. */
TEST(Str, MaskUrlHidesOnlyThePassword)
{
    const struct
    {
        const char *pszText;
        const char *pszShown;
    } astCases[] = {
        {"http://user:pass@host/fw/Program.bin", "http://user:******@host/fw/Program.bin"},
        {"https://u:p@ss@host:8443/a", "https://u:******@host:8443/a"},
        {"http://:secret@host", "http://:******@host"},
        {"http://user@host/a:b@c", "http://user@host/a:b@c"},
        {"http://host/x?u=a:b@c", "http://host/x?u=a:b@c"},
        {"see http://a:1@h/x and ftp://b:2@g/y", "see http://a:******@h/x and ftp://b:******@g/y"},
        {"/tmp/Program.bin", "/tmp/Program.bin"},
        {"", ""},
    };
    for (const auto &c : astCases)
    {
        char szShown[128];
        EXPECT_EQ(0, UPDATE_MaskUrl(szShown, sizeof(szShown), c.pszText));
        EXPECT_STREQ(c.pszShown, szShown) << c.pszText;
    }
    char szSmall[12];
    EXPECT_EQ(1, UPDATE_MaskUrl(szSmall, sizeof(szSmall), "http://a:b@host"));
    EXPECT_EQ(std::string::npos, std::string(szSmall).find('b')) << szSmall;
}
