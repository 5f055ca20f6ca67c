/*
 * Checks the language code in four parts: the name table, the support bitmap, the reader of the
 * capability XML and the writer of the configuration file. The first two are plain lookups and use
 * no fixture. The file tests use LangFiles, which gives each test its own directory with the log
 * inside it, so they can check return values, outputs and logged text. A language code links the
 * parts: it selects a bit in the bitmap and a name in the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom/update_lang.h"
#include "entry/update_log.h"
#include "files.h"

namespace
{

TEST(LangTable, RowOrderAndEmptyRows)
{
    // Row 30 holds code 31 and row 31 code 30, and codes 36 and 37 are swapped in the same way, so
    // a code is not an index into the table.
    const std::vector<std::pair<uint32_t, std::string>> astRows = {
        {0, "ZH"},  {1, "EN"},   {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},     {5, "FR"},
        {6, "ES"},  {7, "RU"},   {8, "DE"},    {9, "FA"},   {10, "PL"},    {11, "ID"},
        {12, "TH"}, {13, "PT"},  {14, "AR"},   {15, "IW"},  {16, "IT"},    {17, "EL"},
        {18, "CS"}, {19, "TR"},  {20, "DA"},   {21, "NO"},  {22, "RO"},    {23, "DU"},
        {24, "SK"}, {25, "HU"},  {26, "BUL"},  {27, "CRO"}, {28, "LV"},    {29, "UK"},
        {31, "VN"}, {30, "SER"}, {32, "UZ"},   {33, "KK"},  {34, "ES_MX"}, {35, "PT_BR"},
        {37, "SV"}, {36, "FI"},
    };
    for (size_t i = 0; i < LANG_TABLE_ROWS; i++)
    {
        // Rows past the 38 listed must have code 0 and an empty name. Code 0 is also ZH, so only
        // the name tells an empty row.
        uint32_t uiCode = i < astRows.size() ? astRows[i].first : 0;
        std::string strName = i < astRows.size() ? astRows[i].second : "";
        EXPECT_EQ(uiCode, g_astLangTable[i].uiLangCode) << "row " << i;
        EXPECT_EQ(strName, g_astLangTable[i].szLangName) << "row " << i;
    }
}

TEST(LangTable, NamesByCode)
{
    struct
    {
        uint32_t uiCode;
        // A code without a row gives an empty string rather than a null pointer, which
        // EXPECT_STREQ tells apart.
        const char *pszName;
    } astCase[] = {{0, "ZH"},  {1, "EN"},  {29, "UK"}, {30, "SER"}, {31, "VN"}, {35, "PT_BR"},
                   {36, "FI"}, {37, "SV"}, {38, ""},   {66, ""},    {127, ""},  {255, ""}};
    for (const auto &c : astCase)
    {
        EXPECT_STREQ(c.pszName, UPDATE_GetLangName(c.uiCode)) << c.uiCode;
    }
}

TEST(LangTable, SupportBits)
{
    // Code n is bit n % 32 of word n / 32. Code 66 is bit 2 of word 2, value 4; code 127 is bit 31
    // of word 3. Codes from 128 up lie past the fourth word and must give 0: wrapped round, 129
    // would land on the set bit 1 of word 0.
    const uint32_t auiSupport[LANG_BITMAP_WORDS] = {3, 0, 4, 0x80000000u};
    struct
    {
        uint32_t uiCode;
        int bSupported;
    } astCase[] = {{0, 1},  {1, 1},   {2, 0},   {31, 0},  {32, 0},  {66, 1},
                   {65, 0}, {127, 1}, {128, 0}, {129, 0}, {255, 0}, {0xffffffffu, 0}};
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.bSupported, UPDATE_IsLangSupported(auiSupport, c.uiCode)) << c.uiCode;
    }
}

class LangFiles : public TempDir
{
  protected:
    std::string strLog;
    void SetUp() override
    {
        // The base class comes first because it creates strDir, which the log path needs. TearDown
        // goes the other way and closes the log before the directory is removed.
        TempDir::SetUp();
        strLog = strDir + "/update.log";
        UPDATE_LogOpen(strLog.c_str());
    }
    void TearDown() override
    {
        UPDATE_LogClose();
        TempDir::TearDown();
    }
    std::string Log()
    {
        fflush(g_pLogFile);
        return ReadFile(strLog);
    }
};

TEST_F(LangFiles, CapabilityFileCases)
{
    struct
    {
        const char *pszWhat;
        const char *pszXml;
        int iRet;
        // Rows that return -1 expect 7 throughout, the value the loop puts in beforehand: a failed
        // read must leave both outputs untouched. Words absent from the attribute count as 0.
        uint32_t auiSupport[LANG_BITMAP_WORDS];
        // The default is kept in one byte, so 300 becomes 300 - 256 = 44, which is bit 12 of word
        // 1, the 4096 of that row. A missing or non-numeric default becomes 255, which a bitmap of
        // 128 bits cannot support.
        unsigned uiDefault;
        std::vector<const char *> apszLog;
    } astCase[] = {
        {"example",
         "<DevCap><ACustomCfg SupportLanguage=\"3,0,0,0\"/><CurLanguage>1</CurLanguage></DevCap>",
         0,
         {3, 0, 0, 0},
         1,
         {}},
        {"default not supported",
         "<DevCap><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage></DevCap>",
         -1,
         {7, 7, 7, 7},
         7,
         {"Default language(2) is not in support language(3/0/0/0).\n"}},
        {"neither element",
         "<DevCap><Other/></DevCap>",
         -1,
         {7, 7, 7, 7},
         7,
         {"A custom node is NULL.", "Current language node is NULL.",
          "Default and support language are inexistence."}},
        {"bit 2 of word 2",
         "<DevCap><ACustomCfg SupportLanguage=\"0,0,4,0\"/><CurLanguage>66</CurLanguage></DevCap>",
         0,
         {0, 0, 4, 0},
         66,
         {}},
        {"elements anywhere, blanks around the number",
         "<?xml version=\"1.0\"?><a><b><ACustomCfg Other=\"1\" "
         "SupportLanguage=\"4294967295,63\"/></b><c><CurLanguage> 5 </CurLanguage></c></a>",
         0,
         {0xffffffffu, 63, 0, 0},
         5,
         {}},
        {"words beyond the fourth ignored, first element taken",
         "<a><ACustomCfg SupportLanguage=\"1,2,3,4,5\"/><ACustomCfg SupportLanguage=\"8\"/>"
         "<CurLanguage>0</CurLanguage><CurLanguage>1</CurLanguage></a>",
         0,
         {1, 2, 3, 4},
         0,
         {}},
        {"no attribute",
         "<a><ACustomCfg/><CurLanguage>1</CurLanguage></a>",
         -1,
         {7, 7, 7, 7},
         7,
         {"Default language(1) is not in support language(0/0/0/0).\n"}},
        {"no default",
         "<a><ACustomCfg SupportLanguage=\"3\"/></a>",
         -1,
         {7, 7, 7, 7},
         7,
         {"Current language node is NULL.",
          "Default language(255) is not in support language(3/0/0/0).\n"}},
        {"default kept in one byte",
         "<a><ACustomCfg SupportLanguage=\"0,4096\"/><CurLanguage>300</CurLanguage></a>",
         0,
         {0, 4096, 0, 0},
         44,
         {}},
        {"default text that is no number",
         "<a><ACustomCfg SupportLanguage=\"3\"/>"
         "<CurLanguage>EN</CurLanguage></a>",
         -1,
         {7, 7, 7, 7},
         7,
         {"Default language(255) is not in support language(3/0/0/0).\n"}},
        {"text after the root element",
         "<a><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></a>trailing words "
         "<b>more</b>",
         0,
         {3, 0, 0, 0},
         1,
         {}},
        {"not well-formed",
         "<a><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</a>",
         -1,
         {7, 7, 7, 7},
         7,
         {"XmlNode is NULL."}},
    };
    for (const auto &c : astCase)
    {
        std::string strXml = Write("devcap.xml", c.pszXml);
        uint32_t auiSupport[LANG_BITMAP_WORDS] = {7, 7, 7, 7};
        uint8_t ucDefault = 7;
        // The rows share one log, so only the text added from this point on counts for the row.
        size_t ulLogStart = Log().size();
        EXPECT_EQ(c.iRet, UPDATE_ReadXmlLanguage(strXml.c_str(), auiSupport, &ucDefault))
            << c.pszWhat;
        for (int i = 0; i < LANG_BITMAP_WORDS; i++)
        {
            EXPECT_EQ(c.auiSupport[i], auiSupport[i]) << c.pszWhat << " word " << i;
        }
        EXPECT_EQ(c.uiDefault, ucDefault) << c.pszWhat;
        std::string strNew = Log().substr(ulLogStart);
        for (const char *pszMsg : c.apszLog)
        {
            EXPECT_NE(std::string::npos, strNew.find(pszMsg)) << c.pszWhat << ": " << pszMsg;
        }
    }
}

TEST_F(LangFiles, MissingCapabilityFile)
{
    uint32_t auiSupport[LANG_BITMAP_WORDS] = {7, 7, 7, 7};
    uint8_t ucDefault = 7;
    std::string strPath = strDir + "/devcap.xml";
    EXPECT_EQ(-1, UPDATE_ReadXmlLanguage(strPath.c_str(), auiSupport, &ucDefault));
    EXPECT_NE(std::string::npos, Log().find(strPath + " inexistence\n"));
    // As with a bad file, the outputs keep their old values.
    EXPECT_EQ(7u, auiSupport[0]);
    EXPECT_EQ(7u, ucDefault);
}

TEST_F(LangFiles, ConfigurationFileLines)
{
    struct
    {
        // The words are written in hexadecimal, so 63 appears as 3f, and a bitmap of zeros gets no
        // SUPPORT_LANGUAGE line. The writer does not check the default against the bitmap: in the
        // last row code 0 is written as ZH though only code 96 is set.
        uint32_t auiSupport[LANG_BITMAP_WORDS];
        unsigned uiDefault;
        const char *pszLines;
    } astCase[] = {
        {{3, 0, 0, 0},
         1,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
        /* no named row: the DEFAULT_LANGUAGE line is left out */
        {{0, 0, 4, 0}, 66, "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,0,4,0\r\n$$\r\n"},
        {{0xffffffffu, 63, 0, 0},
         30,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:SER\r\nSUPPORT_LANGUAGE:ffffffff,3f,0,0\r\n$$"
         "\r\n"},
        {{0x80000000u, 0, 0, 0},
         31,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:80000000,0,0,0\r\n$$"
         "\r\n"},
        {{0, 0x30, 0, 0},
         36,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FI\r\nSUPPORT_LANGUAGE:0,30,0,0\r\n$$\r\n"},
        {{0, 0x30, 0, 0},
         37,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:SV\r\nSUPPORT_LANGUAGE:0,30,0,0\r\n$$\r\n"},
        {{0, 0, 0, 0}, 255, "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"},
        {{0, 0, 0, 1},
         0,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:0,0,0,1\r\n$$\r\n"},
    };
    for (const auto &c : astCase)
    {
        // The old content is longer than the new lines, so any of it left behind would show in the
        // comparison.
        std::string strPath = Write("cfginfo.txt", std::string(500, 'z'));
        EXPECT_EQ(0, UPDATE_WriteLangCfgInfo(strPath.c_str(), c.auiSupport, (uint8_t)c.uiDefault));
        EXPECT_EQ(c.pszLines, ReadFile(strPath)) << c.uiDefault;
    }
    const uint32_t auiSupport[LANG_BITMAP_WORDS] = {3, 0, 0, 0};
    // The directory "no" was never made, so the file cannot be opened.
    std::string strBad = strDir + "/no/cfginfo.txt";
    EXPECT_EQ(-1, UPDATE_WriteLangCfgInfo(strBad.c_str(), auiSupport, 1));
    EXPECT_NE(std::string::npos, Log().find("Failed to open " + strBad + ".\n"));
}

} // namespace
