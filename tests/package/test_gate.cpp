/*
 * Feeds hand-made package headers to the gate and checks the return code, the stored checksum, the
 * console text and the version texts it leaves in globals. Fields are split in place at the '$'
 * separators, so the tests build fresh text areas for a run instead of reusing old ones. The gate
 * records the local and package versions in globals; the model copy test sets these directly and
 * lets UPDATE_NeedCopyModel judge them. Console output is captured around the calls, to compare it
 * or to keep it out of the test report.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "entry/update_log.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package_fixture.h"

namespace
{

/* The two text areas of a package header as the fetcher hands them over. */
struct HeadAreas
{
    char szHead[PACKET_HEAD_LEN];
    char szCompat[PACKET_COMPAT_LEN];

    // The zero fill ends a shorter text. A text as long as the area or longer is cut to fit and
    // leaves no terminator, which is the state the tests on unterminated areas need.
    HeadAreas(const std::string &strHead, const std::string &strCompat)
    {
        memset(szHead, 0, sizeof(szHead));
        memset(szCompat, 0, sizeof(szCompat));
        memcpy(szHead, strHead.data(),
               strHead.size() < sizeof(szHead) ? strHead.size() : sizeof(szHead));
        memcpy(szCompat, strCompat.data(),
               strCompat.size() < sizeof(szCompat) ? strCompat.size() : sizeof(szCompat));
    }
};

// Builds a compatibility list of numbered boards: Names(1, 3) gives NVR-1$NVR-2$NVR-3. The
// separator goes in front of a name once the text is non-empty, so there is none at either end.
std::string Names(int iFirst, int iCount)
{
    std::string s;
    for (int i = iFirst; i < iFirst + iCount; i++)
    {
        s += (s.empty() ? "" : "$") + ("NVR-" + std::to_string(i));
    }
    return s;
}

int Board(const std::string &strList, const std::string &strBoard)
{
    HeadAreas stAreas("", strList);
    return UPDATE_CheckBoardType(stAreas.szCompat, strBoard.c_str());
}

TEST(Gate, CompatibilityMatching)
{
    const std::string strBoard25 = "HXB-NVR-8816-ABCDEFGHIJK"; /* 24 + 1 below */
    // 25 characters, of which the first 19 are HXB-NVR-8816-ABCDEF. A list name that agrees in
    // those 19 matches whatever follows; putting '#' in place of the 19th, the F, breaks the
    // match.
    const std::string strFull = strBoard25 + "L";
    struct
    {
        const char *pszWhat;
        std::string strList, strBoard;
        int iRet;
    } astCase[] = {
        {"single name", "NVR-8", "NVR-8", 0},
        {"second name", "NVR-1$NVR-8", "NVR-8", 0},
        {"empty list", "", "NVR-8", -1},
        {"empty list, empty board type", "", "", -1},
        {"only separators", "$$$", "", -1},
        {"empty names are skipped", "$$NVR-8$", "NVR-8", 0},
        {"prefix of the board type", "NVR-8", "NVR-88", -1},
        {"board type is a prefix", "NVR-88", "NVR-8", -1},
        {"25 characters agree in the first 19", strFull.substr(0, 19), strFull, 0},
        {"names agree in the first 19", strFull.substr(0, 19) + "zzz", strFull, 0},
        {"differ at character 19", strFull.substr(0, 18) + "#", strFull, -1},
        {"case matters", "nvr-8", "NVR-8", -1},
        {"64th of 70 names", Names(1, 70), "NVR-64", 0},
        {"65th of 70 names", Names(1, 70), "NVR-65", -1},
        {"64 names after empty ones", "$$$" + Names(1, 64), "NVR-64", 0},
    };
    for (const auto &c : astCase)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iRet, Board(c.strList, c.strBoard)) << c.pszWhat;
        std::string strConsole = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.iRet == 0 ? "" : "Board type is not compatible.\n", strConsole) << c.pszWhat;
    }
}

TEST(Gate, ListWithoutTerminatorEndsAt1791)
{
    /* The last name runs to the end of the 1792 bytes: only "BOARD" of it is read. */
    std::string strList = std::string(PACKET_COMPAT_LEN - 7, 'Z') + "$BOARD1";
    // 1785 Zs and the 7 characters of $BOARD1 fill the 1792 bytes exactly, which puts the
    // separator at index 1785 and the digit at 1791.
    ASSERT_EQ((size_t)PACKET_COMPAT_LEN, strList.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, Board(strList, "BOARD1"));
    EXPECT_EQ(0, Board(strList, "BOARD"));
    testing::internal::GetCapturedStdout();

    HeadAreas stAreas("", strList);
    testing::internal::CaptureStdout();
    // The result is ignored, since the checks below look at what the call leaves in the area. A
    // board that is not in the list keeps a match from ending the search before the last name.
    UPDATE_CheckBoardType(stAreas.szCompat, "none");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ('\0', stAreas.szCompat[PACKET_COMPAT_LEN - 1]); /* the last name ends there */
    EXPECT_EQ('\0', stAreas.szCompat[PACKET_COMPAT_LEN - 7]); /* split in place */
}

// Checksum texts are read as decimal and reduced to 32 bits: -1294967296 plus 4294967296 is
// 3000000000, or 0xB2D05E00, and 4294967296 itself becomes 0. Leading blanks and a sign are
// accepted. Reading stops at the first character that is no digit, so 0x10 gives 0, and so does a
// text without a number.
TEST(Gate, CrcSumTexts)
{
    struct
    {
        const char *pszText;
        uint32_t uiCrc;
    } astCase[] = {
        {"3000000000", 0xB2D05E00u},
        {"-1294967296", 0xB2D05E00u},
        {"", 0u},
        {"junk", 0u},
        {"4294967295", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
        {"  42x", 42u},
        {"+7", 7u},
        {"4294967296", 0u},
        {"0x10", 0u},
    };
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.uiCrc, UPDATE_ParseCrcSum(c.pszText)) << c.pszText;
    }
}

/* One run of the gate on an installed B1205P02 / NVR-8 device. */
struct GateRun
{
    int iRet;
    uint32_t uiCrc;
    std::string strConsole;
};

GateRun RunGate(int iForce, const std::string &strHead, const std::string &strList,
                const char *pszLocalPub = "B1205P02", const char *pszBoard = "NVR-8")
{
    HeadAreas stAreas(strHead, strList);
    GateRun stRun;
    // A recognisable start value shows whether the gate wrote the checksum. A head without a
    // fourth field leaves it alone, while an empty fourth field stores 0.
    stRun.uiCrc = 0x5A5A5A5Au;
    testing::internal::CaptureStdout();
    stRun.iRet = UPDATE_GateCheck(iForce, stAreas.szHead, stAreas.szCompat, &stRun.uiCrc,
                                  pszLocalPub, "KDPWV520R007B02", pszBoard);
    stRun.strConsole = testing::internal::GetCapturedStdout();
    return stRun;
}

// The head fields are inner version, free text, public version and checksum. The gate returns 0 to
// go on, -2 when the package version is not accepted as newer and -3 when the board does not
// match. Forcing, which takes exactly the value 1, waives the version rule but not the board rule:
// B1205P01 passes on B1205P02, yet a list with just NVR-9 still gives -3.
TEST(Gate, Decisions)
{
    const char *pszNotNewer =
        "Local version bigger than or equal as update version, not need update!\n";
    struct
    {
        const char *pszWhat;
        int iForce;
        std::string strHead, strList;
        int iRet;
        uint32_t uiCrc;
        const char *pszConsoleEnd;
    } astCase[] = {
        {"newer", 0, "in$x$B1205P03$3000000000", "NVR-8", 0, 0xB2D05E00u, ""},
        {"equal", 0, "in$x$B1205P02$1", "NVR-8", -2, 1, pszNotNewer},
        {"older", 0, "in$x$B1205P01$1", "NVR-8", -2, 1, pszNotNewer},
        {"other type", 0, "in$x$B1301$1", "NVR-8", -2, 1, pszNotNewer},
        {"invalid package version", 0, "in$x$V1205$1", "NVR-8", -2, 1, pszNotNewer},
        {"test build", 0, "in$x$B1205P01T$1", "NVR-8", 0, 1, ""},
        {"forced older", 1, "in$x$B1205P01$-1", "NVR-8", 0, 0xFFFFFFFFu, ""},
        {"forced other board", 1, "in$x$B1205P09$7", "NVR-9", -3, 7,
         "Board type is not compatible.\n"},
        {"other board, crc still stored", 0, "in$x$B1205P09$7", "", -3, 7,
         "Board type is not compatible.\n"},
        {"force flag other than 1", 2, "in$x$B1205P01$1", "NVR-8", -2, 1, pszNotNewer},
        {"no crc field", 0, "in$x$B1205P03", "NVR-8", 0, 0x5A5A5A5Au, ""},
        {"empty crc field", 0, "in$x$B1205P03$", "NVR-8", 0, 0, ""},
        {"later fields ignored", 0, "in$x$B1205P03$9$8$7", "NVR-8", 0, 9, ""},
        {"empty free field keeps positions", 0, "in$$B1205P03$9", "NVR-8", 0, 9, ""},
        {"crc text cut to 32", 0, "in$x$B1205P03$" + std::string(32, '0') + "5", "NVR-8", 0, 0, ""},
        {"empty head", 0, "", "NVR-8", -2, 0x5A5A5A5Au, pszNotNewer},
    };
    for (const auto &c : astCase)
    {
        GateRun stRun = RunGate(c.iForce, c.strHead, c.strList);
        EXPECT_EQ(c.iRet, stRun.iRet) << c.pszWhat;
        EXPECT_EQ(c.uiCrc, stRun.uiCrc) << c.pszWhat;
        std::string strEnd = c.pszConsoleEnd;
        // The size test comes first because the subtraction is unsigned: with a shorter console
        // text it would wrap to a huge start position and compare would throw.
        EXPECT_TRUE(stRun.strConsole.size() >= strEnd.size() &&
                    stRun.strConsole.compare(stRun.strConsole.size() - strEnd.size(), strEnd.size(),
                                             strEnd) == 0)
            << c.pszWhat << ": " << stRun.strConsole;
    }
}

TEST(Gate, VersionRecordAndSplitHead)
{
    // The inner version has 15 characters, so its separator sits at index 15 and the free field
    // starts at 16. The fifth field, tail, has no effect on the result.
    HeadAreas stAreas("KDPWV520R007B03$free$B1229P31$12$tail", "NVR-8");
    uint32_t uiCrc = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_GateCheck(0, stAreas.szHead, stAreas.szCompat, &uiCrc, "B1229P30",
                                  "KDPWV520R007B02", "NVR-8"));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ("B1229P30", g_szLocalPubVersion);
    EXPECT_STREQ("KDPWV520R007B02", g_szLocalInnerVersion);
    EXPECT_STREQ("B1229P31", g_szImagePubVersion);
    EXPECT_STREQ("KDPWV520R007B03", stAreas.szHead);
    EXPECT_STREQ("free", stAreas.szHead + 16);
    EXPECT_EQ(12u, uiCrc);
}

TEST(Gate, HeadWithoutTerminatorEndsAt255)
{
    /* The crcSum field runs to the end of the 256 bytes; byte 255 is never read. */
    std::string strHead = std::string(236, 'i') + "$f$B1205P03$" + "12345678";
    // 236 + 12 + 8 characters make 256. The 8 of the checksum text lands on byte 255, so 1234567
    // is what remains.
    ASSERT_EQ((size_t)PACKET_HEAD_LEN, strHead.size());
    GateRun stRun = RunGate(0, strHead, "NVR-8");
    EXPECT_EQ(0, stRun.iRet);
    EXPECT_EQ(1234567u, stRun.uiCrc);

    /* Only the first 32 characters of the field count. */
    std::string strShort = "i$f$B1205P03$" + std::string(20, ' ') + "129";
    strShort += std::string(PACKET_HEAD_LEN - strShort.size(), 'x');
    EXPECT_EQ(129u, RunGate(0, strShort, "NVR-8").uiCrc);

    // A public version too long for its record: the 8 characters of B1205P03 and 120 Ps make the
    // 128 that are kept. The run is forced so that the version comparison does not decide the
    // result.
    std::string strPub = "i$f$B1205P03" + std::string(PACKET_HEAD_LEN, 'P');
    GateRun stLong = RunGate(1, strPub, "NVR-8");
    EXPECT_EQ(0, stLong.iRet);
    EXPECT_EQ(std::string("B1205P03") + std::string(120, 'P'), g_szImagePubVersion);
}

/* After the gate every field it took is a text that ends inside its area:
 * the update record prints the first field of the head as one. */
TEST(Gate, EveryFieldEndsInsideItsArea)
{
    const std::string astrHead[] = {
        std::string(PACKET_HEAD_LEN, 'K'),
        std::string(200, 'K') + "$" + std::string(PACKET_HEAD_LEN - 201, 'f'),
        "K$f$B1205P03$" + std::string(PACKET_HEAD_LEN - 13, '7'),
    };
    for (const std::string &strHead : astrHead)
    {
        HeadAreas stAreas(strHead, std::string(PACKET_COMPAT_LEN, 'Z'));
        uint32_t uiCrc = 0;
        testing::internal::CaptureStdout();
        UPDATE_GateCheck(1, stAreas.szHead, stAreas.szCompat, &uiCrc, "B1205P02", "KDPWV520R007B02",
                         "NVR-8");
        testing::internal::GetCapturedStdout();
        size_t ulFirst = strnlen(stAreas.szHead, PACKET_HEAD_LEN);
        ASSERT_LT(ulFirst, (size_t)PACKET_HEAD_LEN) << strHead.substr(0, 20);
        size_t ulSep = strHead.find('$');
        // Without a separator find returns npos, which is larger than 255, so the expected field
        // is the first 255 characters. The other two heads give 200 Ks and a single K.
        EXPECT_EQ(strHead.substr(0, ulSep < PACKET_HEAD_LEN - 1 ? ulSep : PACKET_HEAD_LEN - 1),
                  std::string(stAreas.szHead, ulFirst));
        EXPECT_LT(strnlen(stAreas.szCompat, PACKET_COMPAT_LEN), (size_t)PACKET_COMPAT_LEN);
    }
}

// In these cases the answer is 1 when the installed inner version starts with one of two names,
// the local version is B1229P30 or lower and the package is B1229P31 or higher. With B1230P01
// already installed nothing is needed, even for B1299P99. A suffix on the inner version is
// accepted, a name one character short is not.
TEST(Gate, ModelCopyThresholds)
{
    struct
    {
        const char *pszInner, *pszLocal, *pszImage;
        int iNeed;
    } astCase[] = {
        {"KDPWV520R007B02", "B1229P30", "B1229P31", 1},
        {"KDPWV520R007B02", "B1229P30", "B1229P30", 0},
        {"KDPWV520R007B02", "B1229P30", "B1228P99", 0},
        {"KDPWV520R007B02", "B1230P01", "B1299P99", 0},
        {"KDPWV520R007B02", "B1230P01", "B1229P31", 0},
        {"KDPXV520R002B14", "B1229P30", "B1230", 1},
        {"KDPXV520R002B14.2016", "B1201", "B1229P31", 1},
        {"KDPWV520R007B03", "B1229P30", "B1229P31", 0},
        {"KDPWV520R007B0", "B1229P30", "B1229P31", 0},
        {"", "B1229P30", "B1229P31", 0},
        {"KDPWV520R007B02", "B1", "B1230", 1},
        {"KDPWV520R007B02", "B1229P30", "", 0},
    };
    for (const auto &c : astCase)
    {
        /* A longer value first: what follows the terminator must not count. */
        snprintf(g_szLocalPubVersion, sizeof(g_szLocalPubVersion), "%s", "B1299P99L99");
        // Writing B1 over B1299P99L99 leaves 99P99L99 behind the new terminator, so a comparison
        // that runs past the end would see other digits.
        snprintf(g_szLocalPubVersion, sizeof(g_szLocalPubVersion), "%s", c.pszLocal);
        snprintf(g_szLocalInnerVersion, sizeof(g_szLocalInnerVersion), "%s", c.pszInner);
        snprintf(g_szImagePubVersion, sizeof(g_szImagePubVersion), "%s", c.pszImage);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iNeed, UPDATE_NeedCopyModel())
            << c.pszInner << " " << c.pszLocal << " -> " << c.pszImage;
        EXPECT_EQ(c.iNeed ? "\nneed to cp Mmodel to 20G\n" : "",
                  testing::internal::GetCapturedStdout());
    }
}

class GateLog : public ScratchDir
{
};

TEST_F(GateLog, FileLinesOfAGateRun)
{
    std::string strLog = Path("update.log");
    UPDATE_LogOpen(strLog.c_str());
    RunGate(0, "IN-7$free$B1205P03$-1294967296", "NVR-1$NVR-8");
    UPDATE_LogClose();
    std::string strText = Read(strLog);
    // Listed in the order the gate logs them: checksum, board names, then versions. A line is
    // matched from its ']' on, so what stands before that is not checked.
    const char *apszLine[] = {
        "]crcSum:-1294967296, *puCrcNum:3000000000\n",
        "]Get compatible board type: NVR-1, pszBoardType: NVR-8\n",
        "]Get compatible board type: NVR-8, pszBoardType: NVR-8\n",
        "]Board Compatible\n",
        ("]BoardType:NVR-8, \nLocal InnerVersion: KDPWV520R007B02, \nImage InnerVersion: IN-7, "
         "\nLocal PubVersion: B1205P02, \nImage PubVersion: B1205P03\n"),
    };
    size_t ulAt = 0;
    for (const char *pszLine : apszLine)
    {
        // The search starts at the previous hit, which checks the order as well. After a miss the
        // old position stays, so one missing line does not hide the others.
        size_t ulFound = strText.find(pszLine, ulAt);
        EXPECT_NE(std::string::npos, ulFound) << pszLine << "\nin:\n" << strText;
        ulAt = ulFound == std::string::npos ? ulAt : ulFound;
    }
}

} // namespace
