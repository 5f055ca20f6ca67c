/* The single-image path inside the sandbox: fetch tools and the device's
 * busybox are recording stubs. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/device_files.h"
#include "common/record_stub.h"
#include "entry/update_args.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "package/update_gate.h"
#include "package/update_trust.h"
#include "sandbox_test.h"
#include "transfer/update_image.h"
#include "transfer/update_status.h"

namespace
{

typedef std::vector<std::string> ARGV;

/* A fetch tool that records its call as the stubs do and then delivers the
 * server's file strServed into the local file, its argument iLocal. */
std::string DeliveringStub(int iLocal, const std::string &strServed)
{
    // The call is recorded first, and a non-zero exit code from the recorder ends the script
    // before anything is delivered. The eval picks the argument by its number: in "-g -r uImage -l
    // /tmp/uImage" the local file is argument 5.
    return "#!/bin/sh\n" + std::string(SANDBOX_SELF) + " --record \"$0\" \"$@\" || exit\n" +
           "eval \"l=\\${" + std::to_string(iLocal) + "}\"\ncat " + strServed + " > \"$l\"\n";
}

class SingleImage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
        // Leftovers of an earlier test could pass for a fetched image or a published rate.
        ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES " /var/img"));
        SANDBOX_ClearCalls();
        /* The device's busybox runs the flash applets; tftp and ftpget fetch. */
        for (const char *psz : {"/usr/bin/busybox", "/usr/bin/tftp", "/usr/bin/ftpget"})
        {
            // Written anew for each test, which also replaces a delivering stub that an earlier
            // one installed.
            ASSERT_EQ(0, SANDBOX_WriteFile(psz, TEST_RECORD_STUB, 0755));
        }
        g_bServicesStopped = 1; /* the service stop has its own test */
    }

    // Builds the request through the real argument parser, so the tests start from the same words
    // a user would type.
    UPDATE_REQUEST_S Request(std::vector<std::string> words)
    {
        std::vector<char *> argv;
        // argv needs writable characters, so the program name is an array and not a literal.
        static char szProg[] = "update";
        argv.push_back(szProg);
        for (std::string &w : words)
        {
            argv.push_back(&w[0]);
        }
        UPDATE_REQUEST_S stReq{};
        char szPass[UPDATE_PATH_LEN] = {};
        // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
        // value.
        EXPECT_EQ(0, UPDATE_ParseArgs((int)argv.size(), argv.data(), &stReq, szPass));
        return stReq;
    }

    // The output is captured in any case and handed on only if the caller passes a string for it.
    int Load(const UPDATE_REQUEST_S &stReq, std::string *pstrOut = nullptr)
    {
        testing::internal::CaptureStdout();
        int iRet = UPDATE_LoadImage(&stReq);
        std::string strOut = testing::internal::GetCapturedStdout();
        if (pstrOut != nullptr)
        {
            *pstrOut = strOut;
        }
        return iRet;
    }
};

TEST_F(SingleImage, FirstItemOnlyFetchedAndWritten)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(5000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/tftp", DeliveringStub(5, "/var/img/uImage"), 0755));
    // Both program and uImage are selected, and program is named first, yet only uImage is
    // handled: the order of the words does not decide which item is first.
    UPDATE_REQUEST_S stReq = Request({"-tftp", "127.0.0.1", "-d", "program", "uImage"});
    EXPECT_EQ(0, Load(stReq));
    // The whole call list is compared, so an extra call or a write before the erase fails too. The
    // length 5000 is the size of the delivered file.
    std::vector<ARGV> want = {
        {"tftp", "-g", "-r", "uImage", "-l", "/tmp/uImage", "127.0.0.1", "-b", "8192"},
        {"busybox", "flash_eraseall", "/dev/mtd4"},
        {"nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "5000", "-m", "/tmp/uImage"},
    };
    EXPECT_EQ(want, SANDBOX_Calls());
    // The single-image path publishes nothing above 40 here; a fetch that fails leaves 10 instead.
    EXPECT_EQ("40", SANDBOX_ReadFile("/tmp/update_rate.log"));
}

TEST_F(SingleImage, ServerDirectoryAndProgramMode)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program.img", std::string(3000, 'p')));
    // For ftpget the local file is argument 6, after the user, the password and the server.
    ASSERT_EQ(
        0, SANDBOX_WriteFile("/usr/bin/ftpget", DeliveringStub(6, "/var/img/program.img"), 0755));
    // The directory img goes in front of the name on the server only; the local copy is still
    // /tmp/program.img. The password is full of shell characters and has to arrive as one
    // unchanged argument.
    UPDATE_REQUEST_S stReq = Request(
        {"-ftp", "127.0.0.1", "-u", "op", "-p", "s;e'c r$(x)", "-P", "img", "-d", "program"});
    std::string strOut;
    EXPECT_EQ(0, Load(stReq, &strOut));
    std::vector<ARGV> want = {
        {"ftpget", "-u", "op", "-p", "s;e'c r$(x)", "127.0.0.1", "/tmp/program.img",
         "img/program.img"},
        {"busybox", "flash_eraseall", "/dev/mtd5"},
        {"nandwrite", "-o", "/dev/mtd5", "-g", "0", "-l", "3000", "-m", "/tmp/program.img"},
    };
    EXPECT_EQ(want, SANDBOX_Calls());
    // The password must not show up in what the program prints.
    EXPECT_EQ(std::string::npos, strOut.find("s;e'c"));
}

TEST_F(SingleImage, LocalImageIsWrittenWhereItLies)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/d/uImage", std::string(100, 'k')));
    UPDATE_REQUEST_S stReq = Request({"-local", "/var/img/d", "-d", "uImage"});
    EXPECT_EQ(0, Load(stReq));
    std::vector<ARGV> want = {
        {"busybox", "flash_eraseall", "/dev/mtd4"},
        {"nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "100", "-m", "/var/img/d/uImage"},
    };
    EXPECT_EQ(want, SANDBOX_Calls());
    // SetUp emptied the temporary files, so a copy here could only come from this run.
    EXPECT_NE(0, access("/tmp/uImage", F_OK));
}

/* An image larger than the room of its partition (the MTD stand-in: 8
 * blocks of 1 KiB, one bad) is refused before the erase. */
TEST_F(SingleImage, ImageLargerThanItsPartitionIsRefused)
{
    if (UPDATE_TrustKeyCount() != 0)
    {
        GTEST_SKIP() << "a build with keys refuses the unsigned image first";
    }
    FAKE_DEV_S *pstDev = FAKE_AddMtd("/dev/mtd4", FLASH_MTD_TYPE_NAND, 8 * 1024, 1024, 512);
    pstDev->auiBad[pstDev->iBadCount++] = 3 * 1024;
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/d/uImage", std::string(7 * 1024 + 1, 'k')));
    std::string strOut;
    EXPECT_EQ(-1, Load(Request({"-local", "/var/img/d", "-d", "uImage"}), &strOut));
    FAKE_Reset();
    EXPECT_NE(std::string::npos,
              strOut.find("image /var/img/d/uImage (7169 bytes) does not fit into /dev/mtd4 (room "
                          "7168 bytes): nothing is written\n"))
        << strOut;
    EXPECT_TRUE(SANDBOX_Calls().empty());
    EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log"));
}

TEST_F(SingleImage, ConfigurationIsOnlyErased)
{
    UPDATE_REQUEST_S stReq = Request({"-tftp", "127.0.0.1", "-d", "config"});
    EXPECT_EQ(0, Load(stReq));
    // There is no image for this item: one erase is the whole list, with neither a fetch nor a
    // write.
    std::vector<ARGV> want = {{"busybox", "flash_eraseall", "/dev/mtd3"}};
    EXPECT_EQ(want, SANDBOX_Calls());
}

struct REFUSAL_CASE_S
{
    const char *pszName;
    std::vector<std::string> words;
    std::vector<int> aiTftp; /* exit codes of the tftp stub */
    size_t ulTftpCalls;
    int iRet;
    const char *pszOut;
    // The last rate published before the refusal; empty when none was.
    const char *pszRate;
    friend void PrintTo(const REFUSAL_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

// In fetch_fails the one exit code 1 holds for all three tries, and the rate stays at 10. In
// no_file a single successful call is enough to reach 40 before the missing file is noticed.
const REFUSAL_CASE_S s_astRefusal[] = {
    /* The item set holds only the updater bit: nothing this path can write. */
    {"no_item",
     {"-tftp", "127.0.0.1", "-d"},
     {},
     0,
     -1,
     "not support this type, please check you param!\n",
     ""},
    {"fetch_fails",
     {"-tftp", "127.0.0.1", "-d", "uImage"},
     {1},
     3,
     -1,
     "load image file failed! please try again!\n",
     "10"},
    /* The fetch reports success but leaves no file: never handed to the
     * writer, which would erase the partition first. */
    {"no_file", {"-tftp", "127.0.0.1", "-d", "uImage"}, {0}, 1, -1, "not found", "40"},
};

class SingleImageRefusal : public SingleImage, public ::testing::WithParamInterface<REFUSAL_CASE_S>
{
};

TEST_P(SingleImageRefusal, LeavesTheFlashAlone)
{
    const REFUSAL_CASE_S &c = GetParam();
    SANDBOX_SetExitCodes("tftp", c.aiTftp);
    std::string strOut;
    EXPECT_EQ(c.iRet, Load(Request(c.words), &strOut)) << c.pszName;
    EXPECT_NE(std::string::npos, strOut.find(c.pszOut)) << c.pszName << strOut;
    // The erase runs through busybox, so both tools must be unused for the flash to be untouched.
    EXPECT_TRUE(SANDBOX_CallsOf("busybox").empty()) << c.pszName;
    EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty()) << c.pszName;
    EXPECT_EQ(c.pszRate, SANDBOX_ReadFile("/tmp/update_rate.log")) << c.pszName;
    EXPECT_EQ(c.ulTftpCalls, SANDBOX_CallsOf("tftp").size()) << c.pszName;
    // Clears the exit codes so that a later test does not inherit them.
    SANDBOX_SetExitCodes("tftp", {});
}

INSTANTIATE_TEST_SUITE_P(Rows, SingleImageRefusal, ::testing::ValuesIn(s_astRefusal),
                         TEST_CaseName());

} // namespace
