#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "entry/update_args.h"
#include "entry/update_run.h"
#include "flash/board.h"

namespace
{

struct ParseResult
{
    int iRet;
    UPDATE_REQUEST_S stReq;
    std::string strPass;
};

// Runs the parser on the given words behind a program name. The words are taken by value because
// argv needs writable characters that live through the call. An empty word still gives a valid
// pointer, to its terminator.
ParseResult Parse(std::vector<std::string> words)
{
    ParseResult r{};
    EXPECT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    std::vector<char *> argv;
    static char szProg[] = "update";
    argv.push_back(szProg);
    for (std::string &w : words)
    {
        argv.push_back(&w[0]);
    }
    char szPass[UPDATE_PATH_LEN] = {};
    // No null pointer closes argv here, so the count is the only bound the parser can rely on.
    r.iRet = UPDATE_ParseArgs((int)argv.size(), argv.data(), &r.stReq, szPass);
    r.strPass = szPass;
    return r;
}

// One command line and what it must give. The request fields are compared after a refusal too,
// since some refusals keep the parsed values and others return to the defaults.
struct ArgCase
{
    std::vector<std::string> words;
    int iRet;
    uint16_t usUpdateType;
    uint16_t usInfoType;
    uint16_t usTransType;
    uint16_t usReboot;
    const char *pszPass;
};

// GoogleTest finds this by argument-dependent lookup and prints the words of a failing row instead
// of its raw bytes; it must stay in the namespace of ArgCase.
void PrintTo(const ArgCase &c, std::ostream *os)
{
    for (const std::string &w : c.words)
    {
        *os << w << ' ';
    }
}

class ParseArgsTable : public ::testing::TestWithParam<ArgCase>
{
};

TEST_P(ParseArgsTable, GivesRequest)
{
    const ArgCase &c = GetParam();
    ParseResult r = Parse(c.words);
    EXPECT_EQ(c.iRet, r.iRet);
    EXPECT_EQ(c.usUpdateType, r.stReq.UpdateType);
    EXPECT_EQ(c.usInfoType, r.stReq.InfoType);
    EXPECT_EQ(c.usTransType, r.stReq.TransType);
    EXPECT_EQ(c.usReboot, r.stReq.RebootFlag);
    EXPECT_EQ(std::string(c.pszPass), r.strPass);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ParseArgsTable,
    ::testing::Values(
        ArgCase{{"-tftp", "192.168.1.10", "all"}, 0, 0x00e3, 30, 0, 1, ""},
        ArgCase{{"-tftp", "1.2.3.4"}, -1, 0, 30, 0, 1, ""},
        ArgCase{{"-version"}, 0, 0, 20, 0, 1, ""}, ArgCase{{"all", "-version"}, 0, 0, 20, 0, 1, ""},
        ArgCase{{"-version", "all"}, 0, 0x00a3, 20, 0, 1, ""}, ArgCase{{"-i"}, 0, 0, 0, 0, 1, ""},
        ArgCase{{"-help"}, 0, 0, 30, 0, 1, ""},
        ArgCase{{"-local", "/mnt/usb", "uImage", "newopt"}, -1, 0x0041, 30, 3, 1, "newopt "},
        ArgCase{{"-local", "/d", "slaveprogram"}, 0, 0x0040, 30, 3, 1, ""},
        ArgCase{{"-local", "/d", "tvconfig", "-loop"}, 0, 0x0000, 30, 3, 1, ""},
        ArgCase{{"-web", "x"}, -1, 0x0040, 30, 0, 1, "-web x "},
        ArgCase{{"-skyhold", "http://h/p", "all", "-w"}, 0, 0x00e3, 30, 5, 0, ""},
        /* A -skyhold line holds at most 10 words, the program's name included. */
        ArgCase{{"-skyhold", "http://h/p", "all", "-w", "-f", "-w", "-f", "-w", "-f"},
                0,
                0x00e3,
                30,
                5,
                0,
                ""},
        ArgCase{{"-skyhold", "http://h/p", "all", "-w", "-f", "-w", "-f", "-w", "-f", "-w"},
                -1,
                0,
                30,
                0,
                1,
                ""},
        ArgCase{{"Flashcp", "x"}, -1, 0x0040, 30, 0, 1, "Flashcp x "},
        /* A value option standing last is refused: defaults, empty pass-through. */
        ArgCase{{"-local", "/d", "all", "-p"}, -1, 0, 30, 0, 1, ""},
        ArgCase{{"-fix", "1"}, 0, 0x0040, 30, 0, 1, ""}));

TEST(ParseArgs, FtpWithValues)
{
    // Both the short and the long option forms are used here, and -path has to set PathFlag
    // besides storing its value. The item 0x0042 is program's 0x0002 together with the 0x0040 that
    // "uImage" also carries in the table above.
    ParseResult r = Parse({"-ftp", "10.0.0.2", "-u", "op", "-p", "pw", "-path", "fw/new", "program",
                           "-wait", "-force"});
    EXPECT_EQ(0, r.iRet);
    EXPECT_EQ(1, r.stReq.TransType);
    EXPECT_STREQ("op", r.stReq.szUser);
    EXPECT_STREQ("pw", r.stReq.szPassword);
    EXPECT_EQ(1, r.stReq.PathFlag);
    EXPECT_STREQ("fw/new", r.stReq.szPath);
    EXPECT_EQ(0x0042, r.stReq.UpdateType);
    EXPECT_EQ(0, r.stReq.RebootFlag);
    EXPECT_EQ(1, r.stReq.ForceFlag);
}

TEST(ParseArgs, DefaultsAndCutValues)
{
    std::string strLong(40, 'u');
    ParseResult r = Parse({"-ftp", "10.0.0.2", "-u", strLong, "all"});
    // A user name of 40 characters is cut to 31 and still ends in a terminator, rather than
    // running into the next field.
    EXPECT_EQ(std::string(31, 'u'), r.stReq.szUser);
    EXPECT_STREQ(UPDATE_DEFAULT_PASSWORD, r.stReq.szPassword);

    // These literals fix the default values themselves; the macro comparison above would follow
    // any change of the macro.
    ParseResult d = Parse({"-tftp", "10.0.0.2", "all"});
    EXPECT_STREQ("admin", d.stReq.szUser);
    EXPECT_STREQ("qzvep", d.stReq.szPassword);
}

TEST(ParseArgs, ValueIsTakenUnchanged)
{
    // The word after -local is consumed as its value before it can be matched as an option, so the
    // item is the same 0x00e3 as for an ordinary path.
    ParseResult r = Parse({"-local", "-version", "all"});
    EXPECT_EQ(0, r.iRet);
    EXPECT_STREQ("-version", r.stReq.szPath);
    EXPECT_EQ(0x00e3, r.stReq.UpdateType);
}

TEST(ParseArgs, PassThroughOverflowIsRefused)
{
    // Ten words of 12 characters and fifty of 13, each with a blank, need 830 characters. The test
    // depends on the pass-through buffer being too small for that; a larger UPDATE_PATH_LEN would
    // call for more words. The refusal also drops the words that did fit and resets the transfer
    // type.
    std::vector<std::string> words = {"-local", "/d"};
    for (int i = 0; i < 60; i++)
    {
        words.push_back("unknownword" + std::to_string(i));
    }
    ParseResult r = Parse(words);
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ("", r.strPass);
    EXPECT_EQ(0, r.stReq.TransType);
}

/* The pass-through text separates words by blanks: a word it cannot carry
 * whole is refused, not split or dropped; any other character passes. */
TEST(ParseArgs, PassThroughWordsArePassedWholeOrRefused)
{
    // Both groups return -1, so only the pass-through text and the message tell a refused word
    // from one that is handed on.
    struct
    {
        const char *pszWord;
        int bRefused;
    } astCase[] = {
        {"a b", 1}, {" ", 1}, {"", 1}, {"x;y'z\"$(w)`v`", 0}, {"tab\there", 0}, {"line\nend", 0},
    };
    for (const auto &c : astCase)
    {
        testing::internal::CaptureStdout();
        ParseResult r = Parse({"-local", "/d", "all", c.pszWord});
        // The capture ends before the checks below, so their own failure messages still reach the
        // console.
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-1, r.iRet) << c.pszWord;
        if (c.bRefused)
        {
            EXPECT_EQ("", r.strPass) << c.pszWord;
            EXPECT_EQ(TRANS_TYPE_TFTP, r.stReq.TransType) << c.pszWord; /* back to the defaults */
            EXPECT_EQ(std::string("unknown word '") + c.pszWord + "' cannot be passed on\n",
                      strOut);
        }
        else
        {
            EXPECT_EQ(std::string(c.pszWord) + " ", r.strPass);
            EXPECT_EQ("", strOut);
        }
    }
}

// The result is the index of the password word, not of the option in front of it. A plain search
// for the first "-p" would stop at index 4 and give 5.
TEST(ParseArgs, FindsPasswordWord)
{
    char a0[] = "update", a1[] = "-ftp", a2[] = "1.1.1.1", a3[] = "-u", a4[] = "-p", a5[] = "-p",
         a6[] = "secret";
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6};
    /* "-p" after "-u" is the user name; the second "-p" takes the password. */
    EXPECT_EQ(6, UPDATE_FindPasswordWord(7, argv));
}

/* The logged command line shows neither the -p word nor a URL's password. */
TEST(ParseArgs, JoinedLineMasksPasswords)
{
    char a0[] = "update", a1[] = "-skyhold", a2[] = "http://op:secret@10.0.0.2/fw/Program.bin",
         a3[] = "all", a4[] = "-p", a5[] = "pw-secret";
    char *argv[] = {a0, a1, a2, a3, a4, a5};
    char szLine[512];
    UPDATE_JoinArgs(6, argv, szLine, sizeof(szLine));
    EXPECT_STREQ("update -skyhold http://op:******@10.0.0.2/fw/Program.bin all -p ****** ", szLine);
}

struct IpCase
{
    const char *pszAddr;
    int iRet;
    const char *pszOut;
};

void PrintTo(const IpCase &c, std::ostream *os)
{
    *os << '"' << c.pszAddr << '"';
}

class IpAddrTable : public ::testing::TestWithParam<IpCase>
{
};

TEST_P(IpAddrTable, Checks)
{
    const IpCase &c = GetParam();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.iRet, UPDATE_CheckIpAddr(c.pszAddr));
    EXPECT_EQ(std::string(c.pszOut), testing::internal::GetCapturedStdout());
}

INSTANTIATE_TEST_SUITE_P(Addresses, IpAddrTable,
                         ::testing::Values(IpCase{"10.1.1.1", 0, ""}, IpCase{"999.1.1.1", 0, ""},
                                           IpCase{"10.1.1", -1, "ip address  error(i)\n"},
                                           IpCase{"10..1.1", -1, "ip address  error(j)\n"},
                                           IpCase{"1234.1.1.1", -1, "ip address  error(j)\n"},
                                           IpCase{"10.1.1.1.5", -1, "ip address  error(i)\n"},
                                           IpCase{"10.1.1.1234", -1, "ip address  error(i)\n"},
                                           IpCase{"10.1.1.", -1, "ip address  error(i)\n"},
                                           IpCase{"host.lan", -1, ""},
                                           IpCase{"", -1, "ip address  error(i)\n"}));

TEST(CheckRemote, NeedsAddressOnlyForNetworkTransfers)
{
    // A missing address prints the usage, which depends on the selected board, so the selection
    // has to come first.
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    UPDATE_REQUEST_S stReq{};
    stReq.TransType = TRANS_TYPE_LOCAL;
    EXPECT_EQ(0, UPDATE_CheckRemote(&stReq));
    stReq.TransType = TRANS_TYPE_FTP;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckRemote(&stReq));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Usage: update"));
    // The message must be the whole output, so the address check itself may print nothing for
    // letters, just as for "host.lan" above.
    strcpy(stReq.szRemote, "a.b.c.d");
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckRemote(&stReq));
    EXPECT_EQ("invalid remote address: a.b.c.d\n", testing::internal::GetCapturedStdout());
}

TEST(Encode, ItemNamesOptionsAndPara)
{
    // A value that is no single item, such as 0x0003 or 0x0800, becomes "all" when the flag is 0.
    // With the flag set, 0x0003 adds nothing, while 0x00a3 still gives "all".
    struct
    {
        uint32_t uiItem;
        int bFlag;
        const char *pszOut;
    } astCase[] = {{0x0001, 0, "uImage "},      {0x0004, 1, "uboot "}, {0x00a3, 1, "all "},
                   {0x0003, 0, "all "},         {0x0003, 1, ""},       {0x0800, 0, "all "},
                   {0x0400, 1, "slaveprogram "}};
    for (const auto &c : astCase)
    {
        char szText[UPDATE_PATH_LEN] = {};
        UPDATE_AppendItemName(c.uiItem, c.bFlag, szText);
        EXPECT_STREQ(c.pszOut, szText) << c.uiItem;
    }

    // The options are appended with a leading blank, so text that already ends in one shows two. A
    // reboot argument of 0 gives -w and 1 gives -r.
    char szOpt[UPDATE_PATH_LEN] = "all ";
    UPDATE_AppendOptions(1, 0, szOpt);
    EXPECT_STREQ("all  -f -w", szOpt);
    char szOpt2[UPDATE_PATH_LEN] = {};
    UPDATE_AppendOptions(0, 1, szOpt2);
    EXPECT_STREQ(" -r", szOpt2);

    UPDATE_REQUEST_S stReq{};
    stReq.UpdateType = 0x00e3;
    stReq.ForceFlag = 1;
    stReq.RebootFlag = 0;
    char szPara[UPDATE_PATH_LEN] = {};
    // Here a single blank separates the item from the options, and the pass-through text keeps its
    // closing blank.
    UPDATE_EncodePara(&stReq, "x y ", szPara);
    EXPECT_STREQ("all -f -w x y ", szPara);
}

// The usage text is split at the point where the slave lines are printed for boards that have
// them.
const char *const USAGE_HEAD =
    "Update v2.01\n"
    "update software of device.\n\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -skyhold        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";
const char *const USAGE_TAIL = "OPTION:\n"
                               "        -username ftp username to be used\n"
                               "        -password ftp password to be used\n"
                               "        -reboot   reboot  device after update\n"
                               "        -wait     not reboot device after update\n"
                               "        -force    force update and ignore version\n"
                               "        -path     path of files in tftp or ftp server\n"
                               "        -help     print help\n";

// Puts the given profile into the global for one call and restores it before returning, so that
// later tests see the board they selected.
std::string UsageFor(BOARD_PROFILE_S *pstBoard)
{
    BOARD_PROFILE_S *pstSaved = g_pstBoard;
    g_pstBoard = pstBoard;
    testing::internal::CaptureStdout();
    UPDATE_Usage();
    g_pstBoard = pstSaved;
    return testing::internal::GetCapturedStdout();
}

TEST(Usage, ExactTextWithoutSlaveLines)
{
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    // The selected board's mask 0x20ff shares no bit with 0x0700, the part of profile 3's mask
    // that stands for the slave items.
    EXPECT_EQ(std::string(USAGE_HEAD) + USAGE_TAIL, UsageFor(g_pstBoard));
}

TEST(Usage, SlaveLinesFollowTheMask)
{
    /* Profile 3 has all three slave bits (0x07ff). */
    std::string strSlave = "        slaveuboot      update slave uboot of device\n"
                           "        slavekernel     update slave kernel of device\n"
                           "        slaveprogram    update slave program of device\n";
    EXPECT_EQ(std::string(USAGE_HEAD) + strSlave + USAGE_TAIL, UsageFor(UPDATE_GetBoardProfile(3)));
}

} // namespace
