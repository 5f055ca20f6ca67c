/*
 * Takes the device's language settings from an XML capability file and passes them on as a short
 * text file. UPDATE_ConfigLanguage drives the steps: read and check the settings, write the text
 * file, load it with UPDATE_LoadCfgInfo, then delete it. The supported languages travel as a
 * four-word bitmap and the default as a one-byte code, both held in locals of the caller. A failed
 * read or write ends the run before anything is loaded.
 */
#include "custom/update_lang.h"

#include <mxml.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "custom/update_custom.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"

#define LANG_NODE_CFG "ACustomCfg"
#define LANG_ATTR_SUPPORT "SupportLanguage"
#define LANG_NODE_CURRENT "CurLanguage"
#define LANG_RM_CFGINFO "rm -f " UPDATE_CFGINFO_FILE

// A row's index is not its code: index 30 holds code 31. Rows after the listed ones are
// zero-filled, so they carry code 0 and an empty name.
const LANG_CODE_S g_astLangTable[LANG_TABLE_ROWS] = {
    {0, "ZH"},     {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},   {4, "KO"},  {5, "FR"},   {6, "ES"},
    {7, "RU"},     {8, "DE"},  {9, "FA"},    {10, "PL"},  {11, "ID"}, {12, "TH"},  {13, "PT"},
    {14, "AR"},    {15, "IW"}, {16, "IT"},   {17, "EL"},  {18, "CS"}, {19, "TR"},  {20, "DA"},
    {21, "NO"},    {22, "RO"}, {23, "DU"},   {24, "SK"},  {25, "HU"}, {26, "BUL"}, {27, "CRO"},
    {28, "LV"},    {29, "UK"}, {31, "VN"},   {30, "SER"}, {32, "UZ"}, {33, "KK"},  {34, "ES_MX"},
    {35, "PT_BR"}, {37, "SV"}, {36, "FI"},
};

// Searches from the front by code, so code 0 meets "ZH" in the first row before any zero-filled
// row. The result points to static storage and must not be freed.
const char *UPDATE_GetLangName(uint32_t uiCode)
{
    for (const auto &stRow : g_astLangTable)
    {
        if (stRow.uiLangCode == uiCode)
        {
            return stRow.szLangName;
        }
    }
    return "";
}

int UPDATE_IsLangSupported(const uint32_t auiSupport[LANG_BITMAP_WORDS], uint32_t uiCode)
{
    // Keeps the word index within 0..3; LANG_DEFAULT_NONE (255) would otherwise select word 7.
    if (uiCode > LANG_CODE_MAX)
    {
        return 0;
    }
    // Code 37, for example, is bit 5 of word 1.
    return (int)((auiSupport[uiCode / 32] >> (uiCode % 32)) & 1u);
}

/* One decimal number at psz (leading blanks allowed); 1 and the rest in
 * *ppszEnd when there was one, else 0. */
static int LangParseNumber(const char *psz, uint32_t *puiValue, const char **ppszEnd)
{
    char *pszEnd = nullptr;
    unsigned long ulValue = strtoul(psz, &pszEnd, 10);
    // strtoul leaves the end pointer at the start when it finds no digits, which tells a missing
    // number from a real 0.
    if (pszEnd == psz)
    {
        return 0;
    }
    *puiValue = (uint32_t)ulValue;
    *ppszEnd = pszEnd;
    return 1;
}

/* Up to four comma-separated words; missing ones stay 0, later ones are ignored. */
static void LangParseBitmap(const char *psz, uint32_t auiSupport[LANG_BITMAP_WORDS])
{
    for (int i = 0; i < LANG_BITMAP_WORDS; i++)
    {
        // Each successful parse moves psz to the character after the number. "6,32" gives word 0 =
        // 6 (codes 1 and 2) and word 1 = 32 (code 37), then stops at the end of the text. An empty
        // field, as in "6,,5", also ends the parse, so the 5 is not read.
        if (!LangParseNumber(psz, &auiSupport[i], &psz) || *psz != ',')
        {
            return;
        }
        psz++;
    }
}

/* The two settings from a parsed document; missing elements are reported, not fatal. */
static void LangTakeDocument(mxml_node_t *pstDoc, uint32_t auiSupport[LANG_BITMAP_WORDS],
                             uint8_t *pucDefault)
{
    mxml_node_t *pstNode =
        mxmlFindElement(pstDoc, pstDoc, LANG_NODE_CFG, nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr)
    {
        UPDATE_LOG("A custom node is NULL.");
    }
    else
    {
        const char *pszSupport = mxmlElementGetAttr(pstNode, LANG_ATTR_SUPPORT);
        if (pszSupport != nullptr)
        {
            LangParseBitmap(pszSupport, auiSupport);
        }
    }

    // Searched from the document node again, so the current language is found even when the
    // configuration node is missing or does not enclose it.
    pstNode = mxmlFindElement(pstDoc, pstDoc, LANG_NODE_CURRENT, nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr)
    {
        UPDATE_LOG("Current language node is NULL.");
        return;
    }
    const char *pszText = mxmlGetText(pstNode, nullptr);
    uint32_t uiValue = 0;
    const char *pszEnd = nullptr;
    if (pszText != nullptr && LangParseNumber(pszText, &uiValue, &pszEnd))
    {
        *pucDefault = (uint8_t)uiValue;
    }
}

int UPDATE_ReadXmlLanguage(const char *pszPath, uint32_t auiSupport[LANG_BITMAP_WORDS],
                           uint8_t *pucDefault)
{
    // Results are gathered in locals and copied out after the last check, which leaves the
    // caller's values alone on failure.
    uint32_t auiWords[LANG_BITMAP_WORDS] = {0, 0, 0, 0};
    uint8_t ucDefault = LANG_DEFAULT_NONE;

    if (access(pszPath, F_OK) != 0)
    {
        UPDATE_LOG("%s inexistence\n", pszPath);
        return -1;
    }
    FILE *pFile = fopen(pszPath, "r");
    if (pFile == nullptr)
    {
        UPDATE_LOG("Failed to open file(%s)\n", pszPath);
        return -1;
    }
    /* Everything hangs below our own document node, text after the root
     * element included, so that deleting it releases the whole parse. */
    mxml_node_t *pstDoc = mxmlNewXML("1.0");
    mxml_node_t *pstLoaded =
        pstDoc != nullptr ? mxmlLoadFile(pstDoc, pFile, MXML_TEXT_CALLBACK) : nullptr;
    fclose(pFile);
    if (pstLoaded == nullptr)
    {
        UPDATE_LOG("XmlNode is NULL.");
        // pstDoc may be null here if mxmlNewXML failed; mxmlDelete accepts that.
        mxmlDelete(pstDoc);
        return -1;
    }
    LangTakeDocument(pstDoc, auiWords, &ucDefault);
    mxmlDelete(pstDoc);

    // Catches the case where neither setting was found, to log it separately. If just one is
    // missing, the next check rejects it: 255 is above the highest code, and an empty bitmap has
    // no bit set.
    if (ucDefault == LANG_DEFAULT_NONE && auiWords[0] == 0 && auiWords[1] == 0 &&
        auiWords[2] == 0 && auiWords[3] == 0)
    {
        UPDATE_LOG("Default and support language are inexistence.");
        return -1;
    }
    // With word 0 = 6, default 2 passes because bit 2 is set, while default 3 is refused.
    if (!UPDATE_IsLangSupported(auiWords, ucDefault))
    {
        UPDATE_LOG("Default language(%u) is not in support language(%u/%u/%u/%u).\n",
                   (unsigned)ucDefault, auiWords[0], auiWords[1], auiWords[2], auiWords[3]);
        return -1;
    }
    memcpy(auiSupport, auiWords, sizeof(auiWords));
    *pucDefault = ucDefault;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t auiSupport[LANG_BITMAP_WORDS], uint8_t *pucDefault)
{
    return UPDATE_ReadXmlLanguage(UPDATE_DEVCAP_FILE, auiSupport, pucDefault);
}

int UPDATE_WriteLangCfgInfo(const char *pszPath, const uint32_t auiSupport[LANG_BITMAP_WORDS],
                            uint8_t ucDefault)
{
    /* made afresh: never written through a link someone put at the name */
    int iFd = UPDATE_FileCreate(pszPath, UPDATE_FILE_MODE);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; if fdopen fails,
    // iFd still has to be closed by hand.
    FILE *pFile = iFd < 0 ? nullptr : fdopen(iFd, "w");
    if (pFile == nullptr)
    {
        if (iFd >= 0)
        {
            close(iFd);
        }
        UPDATE_LOG("Failed to open %s.\n", pszPath);
        return -1;
    }
    fputs("@@\r\n", pFile);
    fputs("E_CONFIG_VER:1.00\r\n", pFile);
    /* codes 38..127 have no name: the line is left out rather than carry a
     * name from outside the table */
    const char *pszName = UPDATE_GetLangName(ucDefault);
    if (ucDefault <= LANG_CODE_MAX && pszName[0] != '\0')
    {
        fprintf(pFile, "DEFAULT_LANGUAGE:%s\r\n", pszName);
    }
    if ((auiSupport[0] | auiSupport[1] | auiSupport[2] | auiSupport[3]) != 0)
    {
        // The words go out in hexadecimal although the XML gives them in decimal: 32 is written as
        // 20.
        fprintf(pFile, "SUPPORT_LANGUAGE:%x,%x,%x,%x\r\n", auiSupport[0], auiSupport[1],
                auiSupport[2], auiSupport[3]);
    }
    fputs("$$\r\n", pFile);
    // The error flag has to be read before fclose, which ends the stream. fclose is checked as
    // well, since buffered text may reach the file, and fail, only there.
    int bFailed = ferror(pFile);
    if (fclose(pFile) != 0 || bFailed)
    {
        /* a cut file must never reach the information store */
        UPDATE_LOG("Failed to write %s.\n", pszPath);
        unlink(pszPath);
        return -1;
    }
    return 0;
}

void UPDATE_ConfigLanguage(void)
{
    uint32_t auiSupport[LANG_BITMAP_WORDS] = {0, 0, 0, 0};
    uint8_t ucDefault = LANG_DEFAULT_NONE;

    if (UPDATE_GetXmlLanguage(auiSupport, &ucDefault) != 0)
    {
        return;
    }
    UPDATE_LOG("Get xml language default:%u, support:%u,%u,%u,%u.\n", (unsigned)ucDefault,
               auiSupport[0], auiSupport[1], auiSupport[2], auiSupport[3]);
    if (UPDATE_WriteLangCfgInfo(UPDATE_CFGINFO_FILE, auiSupport, ucDefault) != 0)
    {
        return;
    }
    long lRet = UPDATE_LoadCfgInfo(UPDATE_CFGINFO_FILE);
    if (lRet != 0)
    {
        UPDATE_LOG("Failed to load %s, %ld.\n", UPDATE_CFGINFO_FILE, lRet);
    }
    // Reached after a failed load too, so the temporary file does not stay behind.
    UPDATE_SystemCmd(LANG_RM_CFGINFO);
}
