/*
 * Runs the flashcp applet in a child against a fake NOR device and checks its exit status, its
 * exact output and the bytes and erase counts left on the device. The fixture registers the
 * device, a test or table row supplies the options, and Run passes them on. The expected texts and
 * faults show the applet's passes in order: erase the blocks the range touches, write in chunks of
 * 8 KiB, then read back and compare. Failures end with status 1 and one message; bad usage and a
 * missing source are reported before the device is opened.
 */
#include <fcntl.h>
#include <getopt.h>

#include "common/case_name.h"
#include "entry/update_entry.h"
#include "flash/flash_applets.h"
#include "flash/mtd_abi.h"
#include "flash_test.h"

namespace
{

#define NOR_DEV "/dev/fake-nor"
#define NOR_SIZE 0x100000u
// 1 MiB in blocks of 64 KiB gives 16 blocks, numbered 0 to 15.
#define NOR_ERASE 0x10000u

/* Untouched flash reads 0x00 here, so that every erase shows. */
class Flashcp : public FlashFixture
{
  protected:
    FAKE_DEV_S *pstNor = nullptr;

    void SetUp() override
    {
        FlashFixture::SetUp();
        pstNor = FAKE_AddMtd(NOR_DEV, FLASH_MTD_TYPE_NOR, NOR_SIZE, NOR_ERASE, 1, 0x00);
    }
    FAKE_RUN_S Run(std::vector<std::string> astrArgs)
    {
        // getopt starts at index 1, so without a program name in front the first real argument
        // would be skipped.
        astrArgs.insert(astrArgs.begin(), "flashcp");
        return FAKE_RunChild(FLASH_FlashcpMain, astrArgs);
    }
};

TEST_F(Flashcp, TenThousandBytesTakeOneBlockAndTwoChunks)
{
    std::vector<unsigned char> aucSrc = FlashPattern(10000);
    FAKE_RUN_S r = Run({File("src", aucSrc), NOR_DEV});

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    // 10000 / 1024 gives 9 in whole kilobytes. The progress text comes before each chunk, at 0 and
    // at 8 KiB, and 8 * 100 / 9 gives 88; the last 1808 bytes add no text of their own.
    EXPECT_EQ("\rErasing block: 1/1 (100%) \n"
              "\rWriting kb: 0/9 (0%) \rWriting kb: 8/9 (88%) \n"
              "\rVerifying kb: 0/9 (0%) \rVerifying kb: 8/9 (88%) \n",
              r.strOut);
    EXPECT_EQ("", r.strErr);
    EXPECT_EQ(1u, pstNor->uiEraseCalls);
    EXPECT_EQ(std::vector<uint32_t>{0}, FAKE_BlocksErased(pstNor, 1));
    EXPECT_EQ(aucSrc, Bytes(pstNor, 0, 10000));
    // The other 55536 bytes of the erased block must read 0xff: nothing is written past the end of
    // the file.
    EXPECT_EQ(std::vector<unsigned char>(NOR_ERASE - 10000, 0xff),
              Bytes(pstNor, 10000, NOR_ERASE - 10000));
    EXPECT_EQ((unsigned)(O_RDWR | O_SYNC), pstNor->uiOpenFlags & (O_ACCMODE | O_SYNC));
}

struct COPY_CASE_S
{
    const char *pszName;
    std::vector<std::string> astrOptions;
    size_t ulFileSize;
    uint32_t uiFrom;   /* first byte of the file copied */
    uint32_t uiLength; /* bytes copied */
    uint32_t uiTo;     /* device offset */
    std::vector<uint32_t> auiBlocks;
};
// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the struct as raw bytes.
void PrintTo(const COPY_CASE_S &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class FlashcpCopy : public Flashcp, public ::testing::WithParamInterface<COPY_CASE_S>
{
};

TEST_P(FlashcpCopy, CopiesTheRangeIntoExactlyTheBlocksItNeeds)
{
    const COPY_CASE_S &c = GetParam();
    std::vector<unsigned char> aucSrc = FlashPattern(c.ulFileSize);
    std::vector<std::string> astrArgs = c.astrOptions;
    astrArgs.push_back(File("src", aucSrc));
    astrArgs.push_back(NOR_DEV);

    FAKE_RUN_S r = Run(astrArgs);

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ(c.auiBlocks, FAKE_BlocksErased(pstNor, 1));
    // The remaining blocks must have an erase count of 0. For two copied blocks that is 16 - 2 =
    // 14, which rules out a second erase of any block.
    EXPECT_EQ(NOR_SIZE / NOR_ERASE - c.auiBlocks.size(), FAKE_BlocksErased(pstNor, 0).size());
    std::vector<unsigned char> aucWant(aucSrc.begin() + c.uiFrom,
                                       aucSrc.begin() + c.uiFrom + c.uiLength);
    EXPECT_EQ(aucWant, Bytes(pstNor, c.uiTo, c.uiLength));
}

// 70000 bytes pass the first 65536 and so need block 1 as well, and a length of 0 takes the whole
// file. An exact multiple must not touch a further block, while one byte more must. 0200000 is
// octal for 0x10000, 0x3000 is 12288 bytes, and 10000kb counts as 10000 bytes, not kilobytes.
// Offset 0xf0000 plus one block ends exactly at the device size of 0x100000.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashcpCopy,
    ::testing::Values(
        COPY_CASE_S{"ZeroOptionsCopyTheWholeFile",
                    {"-g", "0", "-l", "0", "-o", "0"},
                    70000,
                    0,
                    70000,
                    0,
                    {0, 1}},
        COPY_CASE_S{"ExactMultipleOfTheEraseSize",
                    {"-o", "0x10000"},
                    2 * NOR_ERASE,
                    0,
                    2 * NOR_ERASE,
                    NOR_ERASE,
                    {1, 2}},
        COPY_CASE_S{"OneByteOverAMultiple",
                    {"-o", "0x10000"},
                    2 * NOR_ERASE + 1,
                    0,
                    2 * NOR_ERASE + 1,
                    NOR_ERASE,
                    {1, 2, 3}},
        COPY_CASE_S{"OctalOffsetAndHexLength",
                    {"-g", "100", "-l", "0x3000", "-o", "0200000"},
                    20000,
                    100,
                    0x3000,
                    0x10000,
                    {1}},
        COPY_CASE_S{"ValuesJoinedToTheirLetters",
                    {"-g4096", "-l8192", "-o0x20000"},
                    20000,
                    4096,
                    8192,
                    0x20000,
                    {2}},
        COPY_CASE_S{"TextAfterTheDigitsIsIgnored", {"-l", "10000kb"}, 30000, 0, 10000, 0, {0}},
        COPY_CASE_S{
            "LastBlockOfTheDevice", {"-o", "0xf0000"}, NOR_ERASE, 0, NOR_ERASE, 0xf0000, {15}}),
    TEST_CaseName());

TEST_F(Flashcp, ShortSourceFailsInTheWritePassAfterTheErase)
{
    // The source holds half of the length asked for. The erase pass runs first, so block 0 is
    // already gone when the first chunk comes up short; the 9 in the progress text comes from the
    // 10000 of -l.
    FAKE_RUN_S r = Run({"-l", "10000", File("src", FlashPattern(5000)), NOR_DEV});

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: short read\n", r.strErr);
    EXPECT_EQ(std::vector<uint32_t>{0}, FAKE_BlocksErased(pstNor, 1));
    EXPECT_EQ(0u, r.strOut.find("\rErasing block: 1/1 (100%) \n\rWriting kb: 0/9 (0%) "));
}

TEST_F(Flashcp, VerificationMismatchNamesTheChunkStart)
{
    // Byte 0x2011 lies in the second 8 KiB chunk, 0x2000 to 0x3fff; the message gives the chunk's
    // start, not the byte.
    pstNor->llFlipReadAt = 0x2000 + 17;
    FAKE_RUN_S r = Run({File("src", FlashPattern(20000)), NOR_DEV});

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: verification mismatch at 0x2000\n", r.strErr);
}

// One run with at most one injected device fault; FAKE_NONE switches a fault off, and rows with
// none rely on a bad offset.
struct FAIL_CASE_S
{
    const char *pszName;
    std::vector<std::string> astrOptions;
    int64_t llFailEraseAt;
    int64_t llFailWriteAt;
    int64_t llFailReadAt;
    const char *pszErr; /* %s: the device */
    size_t ulErasedBlocks;
};
void PrintTo(const FAIL_CASE_S &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class FlashcpFailure : public Flashcp, public ::testing::WithParamInterface<FAIL_CASE_S>
{
};

TEST_P(FlashcpFailure, EndsWithOneMessageAndStatusOne)
{
    const FAIL_CASE_S &c = GetParam();
    pstNor->llFailEraseAt = c.llFailEraseAt;
    pstNor->llFailWriteAt = c.llFailWriteAt;
    pstNor->llFailReadAt = c.llFailReadAt;
    std::vector<std::string> astrArgs = c.astrOptions;
    // 100000 bytes span two blocks, with 65536 and 34464 bytes, and 13 chunks.
    astrArgs.push_back(File("src", FlashPattern(100000)));
    astrArgs.push_back(NOR_DEV);

    FAKE_RUN_S r = Run(astrArgs);

    char szWant[256];
    snprintf(szWant, sizeof(szWant), c.pszErr, NOR_DEV);
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ(szWant, r.strErr);
    EXPECT_EQ(c.ulErasedBlocks, FAKE_BlocksErased(pstNor, 1).size());
}

// The fault at 0x10000 leaves one block erased. From 0xf0000 block 15 is erased first, and then
// 0x100000 lies past the end. Write byte 0x4005 falls in the third chunk, which starts at 0x4000,
// and by then both blocks are erased, as they are when the read-back fails.
INSTANTIATE_TEST_SUITE_P(
    Device, FlashcpFailure,
    ::testing::Values(
        FAIL_CASE_S{"EraseOfSecondBlock",
                    {},
                    0x10000,
                    FAKE_NONE,
                    FAKE_NONE,
                    "update: erase error at 0x10000 on %s (error Input/output error)\n",
                    1},
        FAIL_CASE_S{"EraseAtAnOffsetOffTheBlockGrid",
                    {"-o", "0x100"},
                    FAKE_NONE,
                    FAKE_NONE,
                    FAKE_NONE,
                    "update: erase error at 0x100 on %s (error Invalid argument)\n",
                    0},
        FAIL_CASE_S{"EraseBeyondTheDevice",
                    {"-o", "0xf0000"},
                    FAKE_NONE,
                    FAKE_NONE,
                    FAKE_NONE,
                    "update: erase error at 0x100000 on %s (error Invalid argument)\n",
                    1},
        FAIL_CASE_S{"WriteOfThirdChunk",
                    {},
                    FAKE_NONE,
                    0x4000 + 5,
                    FAKE_NONE,
                    "update: write error at 0x4000 on %s, write returned -1 (error "
                    "Input/output error)\n",
                    2},
        FAIL_CASE_S{
            "ReadBackOfSecondChunk", {}, FAKE_NONE, FAKE_NONE, 0x2000, "update: short read\n", 2}),
    TEST_CaseName());

TEST_F(Flashcp, MissingSourceFile)
{
    FAKE_RUN_S r = Run({strDir + "/none", NOR_DEV});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: can't open '" + strDir + "/none' (error No such file or directory)\n",
              r.strErr);
    // The source is opened first, so a wrong path cannot cost the device its contents.
    EXPECT_EQ(0u, pstNor->uiOpens);
}

struct USAGE_CASE_S
{
    const char *pszName;
    std::vector<std::string> astrArgs; /* "SRC" stands for an existing file */
    const char *pszErr;
};
void PrintTo(const USAGE_CASE_S &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class FlashcpUsage : public Flashcp, public ::testing::WithParamInterface<USAGE_CASE_S>
{
};

#define FLASHCP_USAGE "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"
#define FLASHCP_MISSING "update: missing operand (file and MTD device)\n"

TEST_P(FlashcpUsage, RefusesBeforeOpeningTheDevice)
{
    std::vector<std::string> astrArgs = GetParam().astrArgs;
    std::string strSrc = File("src", FlashPattern(100));
    // The rows are built before the fixture exists, so the path of the source file is put in here.
    for (std::string &str : astrArgs)
    {
        if (str == "SRC")
        {
            str = strSrc;
        }
    }
    FAKE_RUN_S r = Run(astrArgs);

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ(GetParam().pszErr, r.strErr);
    EXPECT_EQ("", r.strOut);
    EXPECT_EQ(0u, pstNor->uiOpens);
}

// In OptionWithoutValue -o stands last, with nothing left to take as its value. In the last row 0
// is taken by -o, which leaves one operand where two are needed. Help too ends with status 1 and
// prints to stderr.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, FlashcpUsage,
    ::testing::Values(USAGE_CASE_S{"VerboseIsNotAccepted", {"-v", "SRC", NOR_DEV}, FLASHCP_USAGE},
                      USAGE_CASE_S{"Help", {"-h"}, FLASHCP_USAGE},
                      USAGE_CASE_S{"UnknownOption", {"-x", "SRC", NOR_DEV}, FLASHCP_USAGE},
                      USAGE_CASE_S{"OptionWithoutValue", {"SRC", NOR_DEV, "-o"}, FLASHCP_USAGE},
                      USAGE_CASE_S{"NoOperand", {}, FLASHCP_MISSING},
                      USAGE_CASE_S{"OnlyTheSource", {"-o", "0", "SRC"}, FLASHCP_MISSING}),
    TEST_CaseName());

TEST_F(Flashcp, RegularFileAsDeviceIsLeftAlone)
{
    std::vector<unsigned char> aucTarget = FlashPattern(4096, 7);
    std::string strTarget = File("target", aucTarget);
    FAKE_RUN_S r = Run({File("src", FlashPattern(100)), strTarget});

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: " + strTarget + " is not a MTD flash device\n", r.strErr);
    EXPECT_EQ("", r.strOut);
    std::string strAfter = TEST_ReadFile(strTarget);
    std::vector<unsigned char> aucAfter(strAfter.begin(), strAfter.end());
    EXPECT_EQ(aucTarget, aucAfter);
}

TEST_F(Flashcp, DevNullIsNoFlashDevice)
{
    // /dev/null is a character device like an MTD node, so the file type alone cannot tell the two
    // apart.
    FAKE_RUN_S r = Run({File("src", FlashPattern(100)), "/dev/null"});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: /dev/null is not a MTD flash device\n", r.strErr);
}

/* The program may parse its own options before it runs the applet; a getopt
 * left in the middle of "-ab" must not leak into the applet's parse. */
int FlashcpAfterOtherGetopt(int iArgc, char **apszArgv)
{
    char szProg[] = "update";
    char szCluster[] = "-ab";
    char *apszOwn[] = {szProg, szCluster, nullptr};
    opterr = 0;
    // The first call returns a and leaves getopt inside the cluster with b pending, the state that
    // the applet must reset.
    if (getopt(2, apszOwn, "ab") != 'a')
    {
        return 99;
    }
    return FLASH_FlashcpMain(iArgc, apszArgv);
}

TEST_F(Flashcp, OptionParseStartsOverInsideAProcessThatParsedBefore)
{
    std::vector<unsigned char> aucSrc = FlashPattern(3000);
    FAKE_RUN_S r = FAKE_RunChild(FlashcpAfterOtherGetopt,
                                 {"flashcp", "-o", "0x30000", File("src", aucSrc), NOR_DEV});
    ASSERT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ(aucSrc, Bytes(pstNor, 0x30000, 3000));
}

/* The program's entry hands "update flashcp ..." to the applet. */
TEST_F(Flashcp, ReachedThroughTheProgramEntry)
{
    std::vector<unsigned char> aucSrc = FlashPattern(5000);
    FAKE_RUN_S r = FAKE_RunChild(
        UPDATE_Main, {"update", "flashcp", "-o", "0x10000", File("src", aucSrc), NOR_DEV});
    ASSERT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ(aucSrc, Bytes(pstNor, 0x10000, 5000));
}

} // namespace
