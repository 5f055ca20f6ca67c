/*
 * Table tests for the version functions: VER_Parse turns a version string into a type key and a
 * value key, VER_Compare ranks an image against a board version, and VER_PairCompare compares two
 * characters at a given position. The parse table fixes the keys, and the compare table's results
 * fit them: differing types give -1, otherwise the values decide. Many rows feed short, overlong
 * or malformed strings, because the functions must cope with input that ends early.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/ver_cmp.h"

namespace
{

/* Keys are compared as bytes; '_' in an expected key stands for a NUL. */
std::string Key(const char *pszKey)
{
    std::string s(pszKey);
    for (char &c : s)
    {
        // Keeps the length, so "405__0000" becomes nine bytes with two NULs in the middle, which a
        // plain C string could not express.
        c = c == '_' ? '\0' : c;
    }
    return s;
}

TEST(Version, ParseTable)
{
    struct
    {
        std::string strVersion;
        int iValid;
        // In the valid rows the type is the two or three digits after the letter plus the first
        // three after C, or 000. The value is a digit for the letter, then two digits each for the
        // number before P, for P, for L and for the end of C. B1205P02L01C01007 gives 12 + 010 and
        // 4 + 05 + 02 + 01 + 07. Both are null for invalid versions.
        const char *pszType, *pszValue;
        // bCustom is expected to be 1 only for a C part without an L part. iForm is 1 for the long
        // form, whose type key has six characters instead of five.
        int bCustom, iForm;
    } astCase[] = {
        /* one of each shape: plain, patch, level, customised, other letters, long form */
        {"B1205", 1, "12000", "405000000", 0, 0},
        {"B1205P03", 1, "12000", "405030000", 0, 0},
        {"B1205P02L01", 1, "12000", "405020100", 0, 0},
        {"B1205P02C01007", 1, "12010", "405020007", 1, 0},
        {"E1201", 1, "12000", "501000000", 0, 0},
        {"A1209", 1, "12000", "109000000", 0, 0},
        {"B12305", 1, "123000", "405000000", 0, 1},
        /* every letter code */
        {"D1201", 1, "12000", "001000000", 0, 0},
        {"T1201", 1, "12000", "201000000", 0, 0},
        {"C1201", 1, "12000", "301000000", 0, 0},
        {"R1201", 1, "12000", "401000000", 0, 0},
        {"F1201", 1, "12000", "501000000", 0, 0},
        /* part order and the customised mark */
        {"B1205C01007", 1, "12010", "405000007", 1, 0},
        {"B1205L01", 1, "12000", "405000100", 0, 0},
        {"B1205L01C01007", 1, "12010", "405000107", 0, 0},
        {"B1205P02L01C01007", 1, "12010", "405020107", 0, 0},
        {"B12305P03L04C05006", 1, "123050", "405030406", 0, 1},
        {"B1205C01007XYZ", 1, "12010", "405000007", 1, 0},
        {"B1205L01P02", 0, nullptr, nullptr, 0, 0},
        {"B1205P02P03", 0, nullptr, nullptr, 0, 0},
        {"B1205L01L02", 0, nullptr, nullptr, 0, 0},
        {"B1205P02X", 0, nullptr, nullptr, 0, 0},
        {"B1205XY", 0, nullptr, nullptr, 0, 0},
        {"B1205X", 1, "120000", "45X000000", 0, 1},
        {"B123456", 0, nullptr, nullptr, 0, 0},
        {"V1205", 0, nullptr, nullptr, 0, 0},
        {"b1205", 0, nullptr, nullptr, 0, 0},
        /* short strings read as padded with end of string */
        {"B1205P", 1, "12000", "405__0000", 0, 0},
        {"B1205C0", 1, "120__", "4050000__", 1, 0},
        {"B12", 1, "12000", "4__000000", 0, 0},
        {"B", 1, "__000", "4__000000", 0, 0},
        {"", 0, nullptr, nullptr, 0, 0},
        {"B1205P02L01C01007" + std::string(100000, '9'), 1, "12010", "405020107", 0, 0},
    };
    for (const auto &c : astCase)
    {
        // Keeps failure messages short for the row with 100000 trailing digits.
        const std::string strShown = c.strVersion.substr(0, 40);
        char szValue[VER_VALUE_LEN + 1], szType[VER_TYPE_LEN + 1];
        // Neither -1 is an expected value, so an output that a successful parse leaves unset fails
        // the checks below.
        int bCustom = -1, iForm = -1;
        EXPECT_EQ(c.iValid, VER_Parse(c.strVersion.c_str(), szValue, szType, &bCustom, &iForm))
            << strShown;
        if (c.iValid)
        {
            // The explicit length keeps NULs inside the key in the comparison; building the string
            // from the pointer alone would stop at the first one.
            EXPECT_EQ(Key(c.pszValue), std::string(szValue, VER_VALUE_LEN)) << strShown;
            std::string strType = Key(c.pszType);
            EXPECT_EQ(strType, std::string(szType, strType.size())) << strShown;
            // The terminator has to follow the five or six type characters directly.
            EXPECT_EQ('\0', szType[strType.size()]) << strShown;
            EXPECT_EQ(c.bCustom, bCustom) << strShown;
            EXPECT_EQ(c.iForm, iForm) << strShown;
        }
    }
}

TEST(Version, CompareTable)
{
    struct
    {
        const char *pszImage, *pszBoard;
        // 0 stands for equal versions and also for an invalid side, unless a side ends in T, which
        // gives 1 without output. -1 covers an older image, another type and a null pointer.
        // B1205P against B1205P00 is -1 because the NULs in its key sort below '0'.
        int iResult;
        const char *pszConsole; /* null: not checked */
    } astCase[] = {
        /* the main rules: patch order, letter codes of equal and of different
         * rank, another type, a customised side, test builds ('T'), an invalid
         * side, the long form against the short */
        {"B1205P03", "B1205P02", 1,
         "Image version B1205P03 (Type 12000, Value 405030000, C 0), Board version B1205P02 "
         "(Type 12000, Value 405020000, C 0)\n"},
        {"B1205", "B1205P02", -1, nullptr},
        {"B1205P02", "R1205P02", 0, nullptr},
        {"A1209", "D1201", 1, nullptr},
        {"B1301", "B1205", -1, nullptr},
        {"B1205P03", "B1205P02C01007", 1, nullptr},
        {"B1205P02C01007", "B1205P02", -1, nullptr},
        {"B1205P03T", "B9999", 1, ""},
        {"B1205P03T", "V1205", 1, ""},
        {"V1205", "B1205", 0, "Invalid img version V1205\n"},
        {"B12305", "B1205", -1, nullptr},
        /* the remaining rules */
        {"B1205P02", "B1205P02", 0, nullptr},
        {"V1205", "B1205T", 1, ""},
        {"B1205", "V1205", 0, "Invalid board version V1205\n"},
        {"B1205P", "B1205P00", -1, nullptr},
        {"B1205P02C01007", "B1205P02C01006", 1, nullptr},
        {"B1205P02C02007", "B1205P02C01007", -1, nullptr},
        {"B1205P03", "B12305P02", -1, nullptr},
        {"E1201", "B1299P99", 1, nullptr},
        {"", "B1205", 0, "Invalid img version \n"},
        {nullptr, "B1205", -1, ""},
        {"B1205", nullptr, -1, ""},
    };
    for (const auto &c : astCase)
    {
        const char *pszImage = c.pszImage != nullptr ? c.pszImage : "(null)";
        const char *pszBoard = c.pszBoard != nullptr ? c.pszBoard : "(null)";
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iResult, VER_Compare(c.pszImage, c.pszBoard)) << pszImage << " " << pszBoard;
        std::string strConsole = testing::internal::GetCapturedStdout();
        if (c.pszConsole != nullptr)
        {
            EXPECT_EQ(c.pszConsole, strConsole) << pszImage << " " << pszBoard;
        }
    }
}

TEST(Version, VersionsOfAnyLength)
{
    // P03 alone would beat P02, so the 0 expected below shows that the long tail makes the version
    // invalid, and the 1 shows that a T after a megabyte of text is still found.
    const std::string strHuge = "B1205P03" + std::string(1 << 20, 'Z');
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, VER_Compare(strHuge.c_str(), "B1205P02"));
    EXPECT_EQ(1, VER_Compare((strHuge + "T").c_str(), "B1205P02"));
    EXPECT_EQ(0, VER_Compare("B1205P03", strHuge.c_str()));
    // Ends the capture and drops the text, which this test does not check.
    testing::internal::GetCapturedStdout();
}

TEST(Version, PairCompare)
{
    struct
    {
        const char *pszVersion;
        // Counted from 0: in B1229P30 position 3 starts "29" and position 6 starts "30". B1 ends
        // before position 3 and must still compare as lower.
        size_t ulPos;
        const char *pszPair;
        int iSign;
    } astCase[] = {
        {"B1229P30", 3, "29", 0},  {"B1229P30", 6, "30", 0}, {"B1230P01", 3, "29", 1},
        {"B1228P99", 3, "29", -1}, {"B122", 3, "29", -1},    {"B1", 3, "29", -1},
        {"", 6, "30", -1},         {"B1229P3", 6, "30", -1}, {"B12:9", 3, "29", 1},
    };
    for (const auto &c : astCase)
    {
        int iGot = VER_PairCompare(c.pszVersion, c.ulPos, c.pszPair);
        // Only the sign counts, so any positive result becomes 1 and any negative one -1. B12:9 is
        // higher than "29" because ':' sorts after the digits.
        EXPECT_EQ(c.iSign, (iGot > 0) - (iGot < 0)) << c.pszVersion << "@" << c.ulPos;
    }
}

} // namespace
