/* Delta files: the parser's bounds, the rebuild against good, changed and
 * missing bases, damaged patch data, and mkpkg delta as users run it. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "flash/board.h"
#include "mkpkg_delta.h"
#include "mkpkg_pack.h"
#include "package/update_crc.h"
#include "package/update_delta.h"
#include "package_fixture.h"

namespace
{

/* mkpkg as a shell word: the build tree's path may hold a blank. */
std::string Tool(void)
{
    // The quotes are part of the result, so a caller appends a blank and the first argument
    // directly after it.
    return std::string("'") + MKPKG_BIN + "'";
}

/* A package pair: NEW changes a few bytes of each image of OLD, moves the
 * application image and carries a new updater. */
class DeltaTest : public ScratchDir
{
  protected:
    // What OLD carries as images 3, 4 and 5. Tests copy these into MemBases to stand for what the
    // device has installed.
    std::string strKernel, strProgram, strWeb;
    // Paths of the two package files, not their bytes; Read() gets the contents.
    std::string strOld, strNew;

    void SetUp() override
    {
        // First, because Write() and Path() below need the scratch directory.
        ScratchDir::SetUp();
        // The tests call MKPKG_DeltaMake in this process, where mkpkg's main never runs, so the
        // board has to be selected here.
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard)); /* as mkpkg's main does */
        // Random bytes hardly compress, so a small delta can only come from reusing the bases. The
        // second argument differs per image so that no image resembles another.
        strKernel = TEST_RandomBytes(300000, 1);
        strProgram = TEST_RandomBytes(5000000, 2); /* more than one chunk */
        strWeb = TEST_RandomBytes(70000, 3);
        strOld = MakePackage("old", "B1205P03", strKernel, strProgram, strWeb, "updater-1");
        std::string strK2 = strKernel, strP2 = strProgram;
        strK2[1000] ^= 1;
        // The 14 inserted bytes shift everything from offset 4096 on, so a comparison at equal
        // offsets would find almost nothing to reuse.
        strP2.insert(4096, "inserted bytes");
        // The index counts after the insertion: byte 4800000 here is byte 4799986 of the old
        // image.
        strP2[4800000] ^= 0x55;
        // The web image grows by four bytes, while the updater text changes but keeps its length
        // of 9.
        strNew = MakePackage("new", "B1205P04", strK2, strP2, strWeb + "tail", "updater-2");
    }

    // Writes each part to a file named after strName, runs mkpkg create on them and returns the
    // package's path. Each package in a test needs its own strName, or it overwrites the parts and
    // the result of the one before.
    std::string MakePackage(const std::string &strName, const char *pszPub, const std::string &strK,
                            const std::string &strP, const std::string &strW,
                            const std::string &strUpd)
    {
        std::string strCmd = Tool() + " create -o " + Path(strName + ".bin") + " --inner I" +
                             pszPub + " --pub " + pszPub +
                             " --compat NVR-8 --image 3=" + Write(strName + ".k", strK) +
                             " --image 4=" + Write(strName + ".p", strP) +
                             " --image 5=" + Write(strName + ".w", strW) + " --updater " +
                             Write(strName + ".u", strUpd) + " >/dev/null";
        // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
        // function that returns one. After a failure the path is still returned, and the caller
        // fails on the file.
        EXPECT_EQ(0, system(strCmd.c_str()));
        return Path(strName + ".bin");
    }

    // The additional 1 makes the updater carried by OLD a fourth base, which gives format version
    // 2. Compare MakeDelta, whose result is version 1 with the three image bases only.
    std::vector<uint8_t> MakeDeltaV2(void)
    {
        std::vector<uint8_t> vec;
        EXPECT_EQ(MKPKG_EXIT_OK,
                  MKPKG_DeltaMakeWith(strOld.c_str(), strNew.c_str(), "full/New.bin", 3, 1, &vec));
        return vec;
    }

    // The ParseCase table relies on this shape: version 1, with kernel, program and web as bases
    // 0, 1 and 2.
    std::vector<uint8_t> MakeDelta(void)
    {
        std::vector<uint8_t> vec;
        EXPECT_EQ(MKPKG_EXIT_OK,
                  MKPKG_DeltaMake(strOld.c_str(), strNew.c_str(), "full/New.bin", 3, &vec));
        return vec;
    }
};

/* Bases by item bit (and the running updater), from memory; a test
 * changes or drops one. */
struct MemBases
{
    // Version 1 deltas have no updater base, so strUpdater matters only in tests that use
    // MakeDeltaV2.
    std::string strKernel, strProgram, strWeb, strUpdater;
};

// The callback through which the rebuild reads a base; pCtx is the MemBases handed over with it.
int MemBase(void *pCtx, const UPDATE_DELTA_BASE_S *pstBase, uint8_t *pucBuf)
{
    const MemBases *pst = (const MemBases *)pCtx;
    // The kind has to be tested before the item: an updater base has item 0, which would otherwise
    // fall through to the web image.
    const std::string &str = pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER ? pst->strUpdater
                             : pstBase->uiItem == UPDATE_ITEM_KERNEL      ? pst->strKernel
                             : pstBase->uiItem == UPDATE_ITEM_PROGRAM     ? pst->strProgram
                                                                          : pst->strWeb;
    // A base shorter than the recorded length counts as unreadable, and the rebuild reports that
    // as a mismatch. A longer one is fine, since only the first ullLength bytes are copied.
    if (str.size() < pstBase->ullLength)
    {
        return -1;
    }
    memcpy(pucBuf, str.data(), (size_t)pstBase->ullLength);
    return 0;
}

// Owns a calloc'ed struct, so free has to be the deleter. It also releases the memory when a
// failing ASSERT leaves the test early.
typedef std::unique_ptr<UPDATE_DELTA_S, void (*)(void *)> DeltaPtr;

// Gives the parser a zeroed struct to fill.
DeltaPtr NewDelta(void)
{
    return DeltaPtr((UPDATE_DELTA_S *)calloc(1, sizeof(UPDATE_DELTA_S)), free);
}

/* Rebuilds from the delta bytes; the output lands in *pstrOut. */
UPDATE_DELTA_RESULT_E Rebuild(const std::string &strDir, const std::vector<uint8_t> &vecDelta,
                              MemBases *pstBases, std::string *pstrOut, int *piBase)
{
    // The names are fixed, so a second call in one test replaces both files. Opening with
    // truncation keeps bytes of an earlier, longer output from surviving.
    std::string strIn = strDir + "/in.delta", strOut = strDir + "/out.bin";
    FILE *f = fopen(strIn.c_str(), "wb");
    fwrite(vecDelta.data(), 1, vecDelta.size(), f);
    // Closing flushes the buffered bytes; the descriptor opened below would otherwise read a short
    // file.
    fclose(f);
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    int fd = open(strIn.c_str(), O_RDONLY);
    int fdOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Stays the result when the delta does not even parse. A test that expects DAMAGED or MISMATCH
    // therefore also shows that header and table were accepted.
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DELTA_IO;
    if (UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy) == 0)
    {
        enRet = UPDATE_DeltaRebuild(fd, pDelta.get(), MemBase, pstBases, fdOut, &pszWhy, piBase);
    }
    close(fd);
    close(fdOut);
    *pstrOut = TEST_TempDir::Read(strOut);
    return enRet;
}

TEST_F(DeltaTest, RebuildsTheNewPackageByteForByte)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    MemBases stBases = {strKernel, strProgram, strWeb, ""};
    std::string strOut;
    // Starts at 0 so that the -1 expected below must have been set by the rebuild, meaning that no
    // base failed.
    int iBase = 0;
    ASSERT_EQ(UPDATE_DELTA_OK, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both packages, over 5 MB each, on
    // a failure.
    EXPECT_TRUE(strOut == Read(strNew));
    EXPECT_EQ(-1, iBase);
    /* Small changes: the delta is a small part of the package. */
    EXPECT_LT(vecDelta.size() * 20, Read(strNew).size());
}

TEST_F(DeltaTest, RefusesABaseThatIsNotTheInstalledImage)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    MemBases stBases = {strKernel, strProgram, strWeb, ""};
    // One bit flipped and the length kept, so MemBase still delivers the image and only a check of
    // its content can refuse it.
    stBases.strProgram[12345] ^= 1;
    std::string strOut;
    int iBase = -1;
    EXPECT_EQ(UPDATE_DELTA_MISMATCH, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
    // The index of the base in the delta's own list, counted from 0, so 1 is the program image.
    ASSERT_EQ(1, iBase);            /* kernel, program, web plug-in */
    stBases.strProgram.resize(100); /* unreadable: shorter than the image */
    EXPECT_EQ(UPDATE_DELTA_MISMATCH, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
}

TEST_F(DeltaTest, RefusesDamagedPatchData)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    MemBases stBases = {strKernel, strProgram, strWeb, ""};
    std::string strOut;
    int iBase = -1;
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    // Parsed only for the segment count, which tells where the table ends and the patch data
    // begins.
    ASSERT_EQ(0, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                   &pszWhy));
    // Damage before this offset would hit the header or the table, and the parser would refuse it.
    // From here on only the rebuild can notice it.
    size_t ulData = UPDATE_DeltaTableEnd(pDelta->uiSegs);
    /* Anywhere in the data: zstd's own checks or the target's SHA-256 catch it. */
    for (size_t ulAt : {ulData, ulData + 7, (ulData + vecDelta.size()) / 2, vecDelta.size() - 1})
    {
        std::vector<uint8_t> vecBad = vecDelta;
        vecBad[ulAt] ^= 0x10;
        EXPECT_EQ(UPDATE_DELTA_DAMAGED, Rebuild(strDir, vecBad, &stBases, &strOut, &iBase)) << ulAt;
    }
}

/* A reader that takes the delta for a package: one empty entry, the target's
 * head text, and a body checksum that is not the head's. */
TEST_F(DeltaTest, ReadsAsAPackageWhoseChecksumFails)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    std::string strPath = Write("d.bin", std::string(vecDelta.begin(), vecDelta.end()));
    SUB_IMAGE_TABLE_S stTable = {};
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(strPath.c_str(), &stTable));
    // The one entry has length 0, so a package reader finds a well-formed table with nothing in it
    // to install.
    EXPECT_EQ(1u, stTable.ulCount);
    EXPECT_EQ(0u, UPDATE_GetSubImage(&stTable, 0)->FileLength);
    UPDATE_FreeSubImageTable(&stTable);
    std::string strNewPkg = Read(strNew);
    EXPECT_EQ(0, memcmp(vecDelta.data(), strNewPkg.data(), UPDATE_DELTA_HEAD_COPY));
    uint32_t uiCrc = UPDATE_Crc32Mpeg2(strNewPkg.data() + PACKET_BODY_OFFSET,
                                       strNewPkg.size() - PACKET_BODY_OFFSET, 0xffffffffu);
    // The control for the next line: this checksum is accepted against NEW itself, so the refusal
    // below is due to the delta's head and not to a wrong sum.
    EXPECT_EQ(0, UPDATE_CheckPacketCrc(uiCrc, strNew.c_str()));
    EXPECT_EQ(-1, UPDATE_CheckPacketCrc(uiCrc, strPath.c_str()));
    // The opposite direction: a full package must not be taken for a delta, although the two begin
    // with the same bytes.
    EXPECT_FALSE(UPDATE_DeltaIsDelta((const uint8_t *)strNewPkg.data(), strNewPkg.size()));
}

// One fault for the parser: a single byte overwritten in a good delta, and the exact reason
// expected. The new value must differ from the byte already there, or the delta stays valid.
struct ParseCase
{
    const char *pszName;
    size_t ulAt;   /* byte to set (from the end when ulAt >= 1 << 30) */
    uint8_t ucSet; /* its new value */
    const char *pszWhy;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ParseCase.
// Without it a failing case is shown as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

// The fields after the magic, relative to F: version at 0, number of bases at 4, number of
// segments at 8, a reserved word at 12, the 128-byte package name at 56, then eight base records
// of 48 bytes. BaseTwice, at F + 56 + 128 + 48, thus sets the item of the second base.
const size_t F = UPDATE_DELTA_FIELDS_OFFSET;
// Plain 4096 is the start of the segment table, whose records take 24 bytes: SegBaseAgain changes
// the base field, at 4, of the fourth record. The Huge cases set the highest byte of a
// little-endian number; 0x40 in the top byte of a 32-bit length makes at least 1 GiB. NamePadding
// works because "full/New.bin" ends long before byte 126. As the reason is compared too,
// reordering the parser's checks can change what a case expects.
const ParseCase s_astParse[] = {
    {"Magic", UPDATE_DELTA_MAGIC_OFFSET, 'X', "no delta magic"},
    {"EntryNotEmpty", UPDATE_DELTA_MAGIC_OFFSET + 128, 1, "no delta magic"},
    {"Version", F, 3, "unknown format version"},
    {"KindInVersion1", F + 56 + 128 + 2, 1, "base kind unknown to the format version"},
    {"Bases", F + 4, 9, "too many bases"},
    {"NoSegments", F + 8, 0, "segment count out of range"},
    {"Reserved", F + 12, 1, "reserved field not zero"},
    {"TargetHuge", F + 23, 1, "target size out of range"},
    {"NameAbsolute", F + 56, '/', "package name not a relative name"},
    {"NameShell", F + 56 + 1, '\'', "package name not a relative name"},
    {"NamePadding", F + 56 + 126, 'x', "package name not a relative name"},
    {"BaseItem", F + 56 + 128, 0x04, "base of an item that is not reused"},
    {"BaseTwoBits", F + 56 + 128, 0x03, "base of an item that is not reused"},
    {"BaseTwice", F + 56 + 128 + 48, 0x01, "two bases of one item"},
    {"BaseHuge", F + 56 + 128 + 8 + 7, 1, "base length out of range"},
    {"UnusedBase", F + 56 + 128 + 7 * 48, 1, "unused base record not zero"},
    {"Padding", 4000, 1, "header padding not zero"},
    {"SegKind", 4096, 2, "segment kind or base out of range"},
    {"SegBase", 4096 + 4, 7, "segment kind or base out of range"},
    {"SegReserved", 4096 + 12, 1, "segment reserved field not zero"},
    {"SegHuge", 4096 + 8 + 3, 0x40, "segment length out of range"},
    {"SegData", 4096 + 16 + 7, 1, "segment length out of range"},
    {"SegBaseAgain", 4096 + 3 * 24 + 4, 0,
     "base used again after another"}, /* kernel, program, kernel */
    {"SegShort", 4096 + 9, 0x0f, "segments do not cover the target and the file exactly"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from DeltaTest.
class DeltaParseTest : public DeltaTest, public ::testing::WithParamInterface<ParseCase>
{
};

TEST_P(DeltaParseTest, RefusesTheFault)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    // The unchanged delta has to pass first, so that the refusal below can only come from the one
    // byte set.
    ASSERT_EQ(0, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                   &pszWhy))
        << pszWhy;
    // The table counts on three bases: the second record is in use and the eighth is not.
    ASSERT_EQ(3u, pDelta->uiBases);
    const ParseCase &c = GetParam();
    // The offset is used as it stands, counted from the start of the delta.
    vecDelta[c.ulAt] = c.ucSet;
    EXPECT_EQ(-1, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                    &pszWhy));
    EXPECT_STREQ(c.pszWhy, pszWhy);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeltaParseTest, ::testing::ValuesIn(s_astParse), TEST_CaseName());

TEST_F(DeltaTest, ParserRefusesTruncationAndAGuardBeyondOne)
{
    std::vector<uint8_t> vecDelta = MakeDelta();
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    // One byte short, cut at the end of a three-segment table, the bare header, one byte less than
    // the header, and nothing at all.
    for (size_t ulLen : {vecDelta.size() - 1, (size_t)UPDATE_DeltaTableEnd(3), (size_t)4096,
                         (size_t)4095, (size_t)0})
    {
        EXPECT_EQ(-1, UPDATE_DeltaParse(vecDelta.data(), ulLen, ulLen, pDelta.get(), &pszWhy))
            << ulLen;
    }
    // No parse in this test has succeeded yet, so this is the count a refused one left in pDelta.
    // The guard is found only if it is the delta's real segment count.
    uint32_t uiSegs = pDelta->uiSegs;
    // The guard word is the last four bytes before the patch data; 2 is the smallest value it may
    // not have.
    vecDelta[UPDATE_DeltaTableEnd(uiSegs) - 4] = 2;
    EXPECT_EQ(-1, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                    &pszWhy));
    EXPECT_STREQ("guard word neither 0 nor 1", pszWhy);
}

TEST(DeltaNames, SiblingAndValidity)
{
    char sz[32];
    EXPECT_EQ(0, UPDATE_DeltaSibling("fw/Program.bin", "B1.bin", sz, sizeof(sz)));
    EXPECT_STREQ("fw/B1.bin", sz);
    // Without a directory in the first name, the second keeps its own.
    EXPECT_EQ(0, UPDATE_DeltaSibling("Program.bin", "full/B1.bin", sz, sizeof(sz)));
    EXPECT_STREQ("full/B1.bin", sz);
    // The query belongs to the component that is replaced and goes with it.
    EXPECT_EQ(0, UPDATE_DeltaSibling("http://10.0.2.100/a/d?x", "B1.bin", sz, sizeof(sz)));
    EXPECT_STREQ("http://10.0.2.100/a/B1.bin", sz);
    // The part up to the last slash is 23 characters long, so it cannot fit into 20 bytes even
    // without the name.
    EXPECT_EQ(-1, UPDATE_DeltaSibling("http://10.0.2.100/aaaa/", "B1.bin", sz, 20));
    // Dots are refused only when they make up a whole component "." or "..", so "..a" and ".b" are
    // valid.
    for (const char *psz : {"a", "a.b/c-d_e", "..a", "a/.b"})
    {
        EXPECT_TRUE(UPDATE_DeltaNameValid(psz)) << psz;
    }
    // Empty components, blanks and shell characters are refused, and so is a component that starts
    // with '-', which a command could read as an option. Inside a component, as in "c-d_e" above,
    // '-' is allowed.
    for (const char *psz :
         {"", "/a", "a/", "a//b", ".", "..", "a/../b", "a b", "a;b", "a\\b", "-P2121", "a/-b"})
    {
        EXPECT_FALSE(UPDATE_DeltaNameValid(psz)) << psz;
    }
}

/* Version 2: the updater OLD carries is a base of NEW's updater, read from
 * the running program; the table tells which target bytes each base makes. */
TEST_F(DeltaTest, Version2RebuildsTheUpdaterFromTheRunningOne)
{
    std::vector<uint8_t> vecDelta = MakeDeltaV2();
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    ASSERT_EQ(0, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                   &pszWhy))
        << pszWhy;
    EXPECT_EQ(2u, pDelta->uiVersion);
    ASSERT_EQ(4u, pDelta->uiBases);
    // The updater's base comes after the three images, hence index 3.
    const UPDATE_DELTA_BASE_S &stUpd = pDelta->astBase[3];
    EXPECT_EQ((uint32_t)UPDATE_DELTA_BASE_UPDATER, stUpd.uiKind);
    EXPECT_EQ(0u, stUpd.uiItem);
    EXPECT_EQ(9u, stUpd.ullLength); /* "updater-1" */
    MemBases stBases = {strKernel, strProgram, strWeb, "updater-1"};
    std::string strOut;
    int iBase = 0;
    ASSERT_EQ(UPDATE_DELTA_OK, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
    EXPECT_TRUE(strOut == Read(strNew));
    // Same length as "updater-1", so MemBase still delivers it and the content has to give it
    // away. The three images still match, which makes 3 the failing base.
    stBases.strUpdater = "updater-X";
    EXPECT_EQ(UPDATE_DELTA_MISMATCH, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
    EXPECT_EQ(3, iBase);
}

/* A delta of a few changed bytes is smaller than the download's error-page
 * limit: padded up to it, by a frame the decoder passes over. */
TEST_F(DeltaTest, ASmallDeltaIsPaddedToPassAsADownload)
{
    std::string strK = TEST_RandomBytes(3000, 4), strP = TEST_RandomBytes(5000, 5);
    std::string strW = TEST_RandomBytes(700, 6), strP2 = strP;
    // The images add up to only 8700 bytes and a single bit of them differs, so the patch data
    // alone stays tiny.
    strP2[10] ^= 1;
    std::string strA = MakePackage("ta", "B1205P03", strK, strP, strW, "updater-1");
    std::string strB = MakePackage("tb", "B1205P04", strK, strP2, strW, "updater-1");
    std::vector<uint8_t> vecDelta;
    ASSERT_EQ(MKPKG_EXIT_OK,
              MKPKG_DeltaMakeWith(strA.c_str(), strB.c_str(), "tb.bin", 3, 1, &vecDelta));
    EXPECT_LE(UPDATE_DELTA_MIN_SIZE, vecDelta.size());
    // The padding may exceed the limit only slightly: at least UPDATE_DELTA_MIN_SIZE, but less
    // than 4096 bytes more.
    EXPECT_GT(UPDATE_DELTA_MIN_SIZE + 4096, vecDelta.size());
    MemBases stBases = {strK, strP, strW, "updater-1"};
    std::string strOut;
    int iBase = 0;
    ASSERT_EQ(UPDATE_DELTA_OK, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
    EXPECT_TRUE(strOut == Read(strB));
    /* The padding is data the target's SHA-256 covers. */
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    ASSERT_EQ(0, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(), pDelta.get(),
                                   &pszWhy));
    // Header and table stay intact, so the delta still parses and the refusal comes from the
    // rebuild.
    vecDelta[vecDelta.size() - 100] ^= 1;
    EXPECT_EQ(UPDATE_DELTA_DAMAGED, Rebuild(strDir, vecDelta, &stBases, &strOut, &iBase));
}

/* A sparse rebuild leaves out just the segments of a base that does not
 * match, writes the rest at its place, and names the first failure. */
TEST_F(DeltaTest, SparseRebuildMarksTheSegmentsOfAChangedBase)
{
    std::vector<uint8_t> vecDelta = MakeDeltaV2();
    std::string strIn = Write("in.delta", std::string(vecDelta.begin(), vecDelta.end()));
    std::string strTarget = Read(strNew);
    DeltaPtr pDelta = NewDelta();
    const char *pszWhy = nullptr;
    int fd = open(strIn.c_str(), O_RDONLY);
    ASSERT_EQ(0, UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy));
    MemBases stBases = {strKernel, strProgram, strWeb, "updater-1"};
    stBases.strWeb[500] ^= 1; /* changed in the field */
    // Filled with 7, which is neither of the expected marks 0 and 1, so an entry the rebuild
    // leaves unset shows up.
    std::vector<uint8_t> vecMissing(pDelta->uiSegs, 7);
    std::string strOut = Path("out.bin");
    // Opened for reading too, because UPDATE_DeltaCheckTarget reads the finished file back through
    // this descriptor.
    int fdOut = open(strOut.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int iBase = -1;
    EXPECT_EQ(UPDATE_DELTA_PARTIAL,
              UPDATE_DeltaRebuildSparse(fd, pDelta.get(), MemBase, &stBases, fdOut,
                                        vecMissing.data(), &pszWhy, &iBase));
    // Base 2 is the web image, the only one changed.
    EXPECT_EQ(2, iBase);
    EXPECT_STREQ("installed image is not the delta's base", pszWhy);
    // Taken before the loop fills any gap, so the comparisons see only what the rebuild itself
    // wrote.
    std::string strGot = Read(strOut);
    for (uint32_t i = 0; i < pDelta->uiSegs; i++)
    {
        const UPDATE_DELTA_SEG_S &stSeg = pDelta->astSeg[i];
        // Both conditions are needed: only a segment built from a base can be missing, and only
        // base 2 failed.
        bool bWeb = stSeg.uiKind == UPDATE_DELTA_SEG_BASE && stSeg.uiBase == 2;
        EXPECT_EQ(bWeb ? 1 : 0, vecMissing[i]) << i;
        // The size test keeps memcmp inside the bytes read. A segment beyond them is not compared
        // here, but the check of the whole file after the loop covers it.
        if (!bWeb && stSeg.ullOutOffset + stSeg.uiOutLen <= strGot.size())
        {
            EXPECT_EQ(0, memcmp(strGot.data() + stSeg.ullOutOffset,
                                strTarget.data() + stSeg.ullOutOffset, stSeg.uiOutLen))
                << i;
        }
        else if (bWeb)
        {
            /* The caller fills the gap: then the whole file is the target. */
            ASSERT_EQ((ssize_t)stSeg.uiOutLen, pwrite(fdOut, strTarget.data() + stSeg.ullOutOffset,
                                                      stSeg.uiOutLen, (off_t)stSeg.ullOutOffset));
        }
    }
    EXPECT_EQ(0, UPDATE_DeltaCheckTarget(fdOut, pDelta.get(), &pszWhy));
    // Overwrites one byte in place, so the size still fits and only the content can be refused.
    ASSERT_EQ(1, pwrite(fdOut, "x", 1, 100));
    EXPECT_EQ(-1, UPDATE_DeltaCheckTarget(fdOut, pDelta.get(), &pszWhy));
    EXPECT_STREQ("rebuilt package is not the delta's target", pszWhy);
    close(fd);
    close(fdOut);
}

/* The updater base's record, strict as the others. */
TEST_F(DeltaTest, Version2ParserRefusesABadUpdaterBase)
{
    // The fourth base record, the updater's, 3 * 48 = 144 bytes after the first. Within a record
    // the item is at 0, the kind at 2 and the offset at 4.
    const size_t ulRec = F + 56 + 128 + 3 * 48;
    // Twice turns the web record before it into a second updater base. That record still has its
    // item bit, so the reason names the item and not a duplicate. BackToVersion1 leaves the
    // records alone: the updater kind is simply unknown to version 1.
    const ParseCase astCase[] = {
        {"WithItem", ulRec, 0x01, "updater base with an item or an offset"},
        {"WithOffset", ulRec + 4, 0x01, "updater base with an item or an offset"},
        {"UnknownKind", ulRec + 2, 2, "base kind unknown to the format version"},
        {"Twice", ulRec - 48 + 2, 1, "updater base with an item or an offset"},
        {"BackToVersion1", F, 1, "base kind unknown to the format version"},
        {"Version3", F, 3, "unknown format version"},
    };
    for (const ParseCase &c : astCase)
    {
        // Made anew for each case, so that the faults do not add up.
        std::vector<uint8_t> vecDelta = MakeDeltaV2();
        DeltaPtr pDelta = NewDelta();
        const char *pszWhy = nullptr;
        vecDelta[c.ulAt] = c.ucSet;
        EXPECT_EQ(-1, UPDATE_DeltaParse(vecDelta.data(), vecDelta.size(), vecDelta.size(),
                                        pDelta.get(), &pszWhy))
            << c.pszName;
        EXPECT_STREQ(c.pszWhy, pszWhy) << c.pszName;
    }
}

/* The full package's URL: the delta's with only the last path component
 * replaced; a URL without one names no package. */
TEST(DeltaNames, UrlSibling)
{
    struct
    {
        const char *pszUrl;
        int iRet;
        const char *pszWant;
    } astCase[] = {
        {"http://10.0.2.100/a/d.bin", 0, "http://10.0.2.100/a/B1.bin"},
        {"https://u:p@h:8443/d?x=/y#z", 0, "https://u:p@h:8443/B1.bin"},
        {"http://h/a/d#frag/x", 0, "http://h/a/B1.bin"},
        {"http://127.0.0.1", -2, ""},
        {"http://127.0.0.1/", -2, ""},
        {"http://h/a/", -2, ""},
        {"http://h?a/b", -2, ""},
        {"h/a/d.bin", -2, ""},
        {"http://h/aaaaaaaaaaaaaaaaaaaaaaa/d", -1, ""},
    };
    for (const auto &c : astCase)
    {
        char sz[32];
        EXPECT_EQ(c.iRet, UPDATE_DeltaUrlSibling(c.pszUrl, "B1.bin", sz, sizeof(sz))) << c.pszUrl;
        // The buffer is not set before the call, so it is looked at only after a success.
        if (c.iRet == 0)
        {
            EXPECT_STREQ(c.pszWant, sz) << c.pszUrl;
        }
    }
}

/* As a release engineer runs it: create, info, apply from the old package
 * and from partitions read back from a device (padded with erased bytes). */
TEST_F(DeltaTest, MkpkgCreateInfoApply)
{
    std::string strTool = Tool();
    std::string strDelta = Path("new.delta");
    // Without further options the command makes a version 2 delta with the updater as a base, as
    // checked below.
    ASSERT_EQ(0, system((strTool + " delta create --from " + strOld + " --to " + strNew + " -o " +
                         strDelta + " --full B1205P04.bin --level 3")
                            .c_str()));
    std::string strInfo = Path("info.json");
    ASSERT_EQ(0, system((strTool + " delta info --json " + strDelta + " >" + strInfo).c_str()));
    // Kept in memory, because strInfo is overwritten below with the error text of the package
    // command.
    std::string strJson = Read(strInfo);
    // The format number at the start is separate from the delta's version, which is 2 in the same
    // output.
    EXPECT_EQ(0u, strJson.find("{\"format\": 1, \"size\": ")) << strJson;
    EXPECT_NE(std::string::npos, strJson.find("\"full_package\": \"B1205P04.bin\""));
    /* A delta handed to the package commands is named as one. */
    EXPECT_EQ(1, WEXITSTATUS(system((strTool + " info " + strDelta + " 2>" + strInfo).c_str())));
    EXPECT_NE(std::string::npos, Read(strInfo).find(": this is a delta: use mkpkg delta info"));
    // The length is that of the base in OLD; the program in NEW is 5000014 bytes long.
    EXPECT_NE(std::string::npos, strJson.find("\"role\": \"program\", \"length\": 5000000"));
    EXPECT_NE(std::string::npos, strJson.find("\"version\": 2,"));
    EXPECT_NE(std::string::npos, strJson.find("\"role\": \"updater\", \"length\": 9"));
    EXPECT_NE(std::string::npos,
              strJson.find("\"kind\": \"running updater\", \"target_ranges\": [["));
    // Without the updater base the delta falls back to version 1, and the word updater must not
    // appear in its listing at all.
    ASSERT_EQ(0, system((strTool + " delta create --from " + strOld + " --to " + strNew + " -o " +
                         Path("v1.delta") + " --no-updater-base --level 3 && " + strTool +
                         " delta info " + Path("v1.delta") + " >" + Path("v1.txt"))
                            .c_str()));
    std::string strV1 = Read(Path("v1.txt"));
    EXPECT_NE(std::string::npos, strV1.find("version:       1\n"));
    EXPECT_NE(std::string::npos, strV1.find("kind installed image, target ranges "));
    EXPECT_EQ(std::string::npos, strV1.find("updater"));
    ASSERT_EQ(0, system((strTool + " delta apply " + strDelta + " --base " + strOld + " -o " +
                         Path("a.bin") + " >/dev/null")
                            .c_str()));
    EXPECT_TRUE(Read(Path("a.bin")) == Read(strNew));
    // Stands for the erased rest of a flash partition. Apply has to use only the length recorded
    // for each base and ignore what follows.
    std::string strPad(200000, '\xff');
    // The command names files, not contents, so it can run again below after mtd5 has been
    // rewritten.
    std::string strCmd = strTool + " delta apply " + strDelta +
                         " --image kernel=" + Write("mtd4", strKernel + strPad) +
                         " --image program=" + Write("mtd5", strProgram + strPad) +
                         " --image activex=" + Write("mtd6", strWeb + strPad) +
                         " --image updater=" + Write("upd", "updater-1") + " -o " + Path("b.bin");
    ASSERT_EQ(0, system(strCmd.c_str()));
    EXPECT_TRUE(Read(Path("b.bin")) == Read(strNew));
    /* A changed image: refused, naming it, and no output left behind. */
    Write("mtd5", strProgram.substr(1) + "x" + strPad);
    // The successful run above left this file, which would otherwise look like output of the
    // refused run.
    unlink(Path("b.bin").c_str());
    EXPECT_NE(0, system((strCmd + " 2>" + Path("err")).c_str()));
    EXPECT_NE(std::string::npos, Read(Path("err")).find("not the delta's base: program"));
    // Lists the directory instead of testing one path, so a leftover whose name merely contains
    // b.bin is caught too.
    EXPECT_EQ(0, system(("test \"$(ls " + strDir + " | grep -c b.bin)\" = 0").c_str()));
    // Neither a base nor an output is given, and this usage error has exit status 2.
    EXPECT_EQ(2,
              WEXITSTATUS(system((strTool + " delta apply " + strDelta + " 2>/dev/null").c_str())));
}

} // namespace
