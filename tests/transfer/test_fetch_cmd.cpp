/* The fetch command lines as text: no command runs here. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>

#include "common/transfer_record.h"
#include "entry/update_defs.h"
#include "transfer/update_fetch.h"
#include "transfer_test.h"

using transfer_test::CaseName;

namespace
{

// One row gives the inputs of a call and the exact line expected. An empty pszCmd stands for a
// type that builds no command, which is still a successful call.
struct CmdCase
{
    const char *pszName;
    int32_t iType;
    const char *pszRemote;
    const char *pszUser;
    const char *pszPassword;
    const char *pszSrc;
    const char *pszCmd;
    // gtest finds this by argument lookup and prints the row's name instead of its raw bytes.
    friend void PrintTo(const CmdCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class LoadCmd : public ::testing::TestWithParam<CmdCase>
{
};

TEST_P(LoadCmd, Text)
{
    const CmdCase &c = GetParam();
    char szCmd[UPDATE_FETCH_CMD_LEN] = {};
    UPDATE_TRANSFER_S stXfer = TEST_Transfer(c.iType, c.pszRemote, c.pszUser, c.pszPassword,
                                             c.pszSrc, "http://127.0.0.1/");
    EXPECT_EQ(0, UPDATE_MakeLoadCmd(&stXfer, szCmd, sizeof(szCmd)));
    EXPECT_STREQ(c.pszCmd, szCmd);
}

// Values stand in single quotes, and a quote inside one is written as '\'' (close, escaped quote,
// reopen). So a b;'c' becomes 'a b;'\''c'\''' and the shell sees no separator or substitution in
// it.
INSTANTIATE_TEST_SUITE_P(
    Types, LoadCmd,
    ::testing::Values(
        CmdCase{"Tftp", TRANS_TYPE_TFTP, "127.0.0.1", "admin", "pw", "fw/Program.bin",
                "mkdir -p /tmp;tftp -g -r 'fw/Program.bin' -l /tmp/Program.bin '127.0.0.1' "
                "-b 8192 2>>/var/log/update.log"},
        CmdCase{"TftpAlt", TRANS_TYPE_TFTP_ALT, "10.0.0.1", "", "", "Program.bin",
                "mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin '10.0.0.1' "
                "-b 8192 2>>/var/log/update.log"},
        CmdCase{"TftpQuotedServer", TRANS_TYPE_TFTP, "a b;'c'", "", "", "d $(e)/Program.bin",
                "mkdir -p /tmp;tftp -g -r 'd $(e)/Program.bin' -l /tmp/Program.bin "
                "'a b;'\\''c'\\''' -b 8192 2>>/var/log/update.log"},
        CmdCase{"Ftp", TRANS_TYPE_FTP, "127.0.0.1", "admin", "pw", "Program.bin",
                "mkdir -p /tmp;ftpget -u 'admin' -p 'pw' '127.0.0.1' /tmp/Program.bin "
                "'Program.bin' 2>>/var/log/update.log"},
        CmdCase{"FtpQuotedValues", TRANS_TYPE_FTP, "h;x", "u 'v'", "p$(w)\"`", "f;g/Program.bin",
                "mkdir -p /tmp;ftpget -u 'u '\\''v'\\''' -p 'p$(w)\"`' 'h;x' /tmp/Program.bin "
                "'f;g/Program.bin' 2>>/var/log/update.log"},
        CmdCase{"LocalBuildsNothing", TRANS_TYPE_LOCAL, "127.0.0.1", "u", "p", "Program.bin", ""},
        CmdCase{"UnparsedTypeBuildsNothing", 2, "127.0.0.1", "u", "p", "Program.bin", ""}),
    CaseName());

/* The record of a request: its type, server and account (pointed at), URL,
 * and the package's names on the server and once fetched. */
TEST(SetupTransfer, FromTheRequest)
{
    struct
    {
        uint16_t uiType;
        uint16_t uiPathFlag;
        const char *pszSrc;
        const char *pszBin;
    } astCase[] = {
        {TRANS_TYPE_TFTP, 0, "Program.bin", "/tmp/Program.bin"},
        {TRANS_TYPE_FTP, 1, "fw/Program.bin", "/tmp/Program.bin"},
        {TRANS_TYPE_CLOUD, 0, "/tmp/Program.bin", "/tmp/Program.bin"},
        {TRANS_TYPE_LOCAL, 1, "fw/Program.bin", "fw/Program.bin"},
    };
    for (const auto &c : astCase)
    {
        UPDATE_REQUEST_S stReq = {};
        stReq.TransType = c.uiType;
        stReq.PathFlag = c.uiPathFlag;
        snprintf(stReq.szRemote, sizeof(stReq.szRemote), "10.0.0.1");
        snprintf(stReq.szUser, sizeof(stReq.szUser), "admin");
        snprintf(stReq.szPassword, sizeof(stReq.szPassword), "pw");
        snprintf(stReq.szPath, sizeof(stReq.szPath), "fw");
        snprintf(stReq.szUrl, sizeof(stReq.szUrl), "http://h/p");
        UPDATE_TRANSFER_S stXfer;
        memset(&stXfer, 0x5a, sizeof(stXfer));
        UPDATE_SetupTransfer(&stReq, &stXfer);
        EXPECT_EQ(c.uiType, stXfer.iType);
        EXPECT_EQ(stReq.szRemote, stXfer.pszRemote);
        EXPECT_EQ(stReq.szUser, stXfer.pszUser);
        EXPECT_EQ(stReq.szPassword, stXfer.pszPassword);
        EXPECT_STREQ("http://h/p", stXfer.szUrl);
        EXPECT_STREQ(c.pszSrc, stXfer.szSrcName) << c.uiType;
        EXPECT_STREQ(c.pszBin, stXfer.szBinFile) << c.uiType;
    }
}

/* A line that does not fit is refused whole: a cut one could end inside a quote. */
TEST(LoadCmdLimit, LongestFittingAndOneMore)
{
    const std::string strFixed = "mkdir -p /tmp;tftp -g -r '' -l /tmp/Program.bin '127.0.0.1' "
                                 "-b 8192 2>>/var/log/update.log";
    std::string strSrc(UPDATE_FETCH_CMD_LEN - 1 - strFixed.size(), 's');
    char szCmd[UPDATE_FETCH_CMD_LEN] = {};
    UPDATE_TRANSFER_S stXfer =
        TEST_Transfer(TRANS_TYPE_TFTP, "127.0.0.1", "", "", strSrc.c_str(), "");
    EXPECT_EQ(0, UPDATE_MakeLoadCmd(&stXfer, szCmd, sizeof(szCmd)));
    EXPECT_EQ((size_t)UPDATE_FETCH_CMD_LEN - 1, strlen(szCmd));

    strSrc += "'"; /* one quote costs four characters */
    testing::internal::CaptureStdout();
    stXfer = TEST_Transfer(TRANS_TYPE_TFTP, "127.0.0.1", "", "", strSrc.c_str(), "");
    EXPECT_EQ(-1, UPDATE_MakeLoadCmd(&stXfer, szCmd, sizeof(szCmd)));
    EXPECT_EQ("load cmd too long.\n", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("", szCmd);
}

} // namespace
