/*
 * Turns two version strings into fixed-width text keys and compares them as bytes, the type key
 * first and the value key only when the types agree. VER_Compare settles missing strings and a
 * trailing 'T' before any parsing. VER_Parse then picks the form, fills both keys with '0' and
 * lays the characters it finds over that fill, leaving what follows the version number to
 * VerParseParts. The parser reads the string through VerAt, which is what bounds it.
 * VER_PairCompare stands apart and looks at two characters without building keys.
 */
#include "package/ver_cmp.h"

#include <string.h>

#include "entry/update_log.h"

#define VER_SCAN_LEN 32 /* beyond every position the parser inspects (at most 17) */
#define VER_TEST_BUILD 'T'
#define VER_TYPE_BASE_SHORT                                                                        \
    2                         /* type code characters compared when the customisation is ignored   \
                               */
#define VER_VALUE_NO_CUSTOM 7 /* value characters without the customisation value */

namespace
{

/* A version string read as if padded with NUL bytes. */
struct VerText
{
    const char *psz;
    size_t ulLen;
};

// Borrows psz without copying it, so the string must outlive the result. Text beyond ulScan
// characters is treated as absent.
VerText VerMake(const char *psz, size_t ulScan)
{
    VerText stText = {psz, strnlen(psz, ulScan)};
    return stText;
}

char VerAt(const VerText &stText, size_t ulPos)
{
    return ulPos < stText.ulLen ? stText.psz[ulPos] : '\0';
}

// Writes exactly ulCount bytes and no terminator. Past the end of the text these are NULs, which
// replace the '0' fill of a key.
void VerCopy(char *pszDst, const VerText &stText, size_t ulFrom, size_t ulCount)
{
    for (size_t i = 0; i < ulCount; i++)
    {
        pszDst[i] = VerAt(stText, ulFrom + i);
    }
}

/* Code of the leading letter, or 0 when it is not a version letter. */
char VerLetterCode(char c)
{
    // The two tables pair up by position: D ranks lowest, B and R share '4', E and F share '5'.
    // The code becomes the first character of the value key, so it outweighs the version number:
    // E1201 is newer than B1299.
    static const char s_acLetter[] = "DATCBREF";
    static const char s_acCode[] = "01234455";
    const char *pcAt = c != '\0' ? strchr(s_acLetter, c) : nullptr;
    return pcAt != nullptr ? s_acCode[pcAt - s_acLetter] : '\0';
}

int VerEndsWithTestMark(const char *psz)
{
    size_t ulLen = strlen(psz);
    return ulLen > 0 && psz[ulLen - 1] == VER_TEST_BUILD;
}

bool VerIsPartStart(char c)
{
    return c == 'P' || c == 'L' || c == 'C' || c == '\0';
}

/* Byte comparison over the width, as -1, 0 or 1. */
int VerSign(const char *pszA, const char *pszB, size_t ulWidth)
{
    int iDiff = memcmp(pszA, pszB, ulWidth);
    return iDiff > 0 ? 1 : (iDiff < 0 ? -1 : 0);
}

/* The parts after the version number, in order P, L, C; each may be left
 * out, C ends the string. 1 when they parse, else 0. */
int VerParseParts(const VerText &stText, size_t ulPos, size_t ulExtra, char *pszValue,
                  char *pszType, int *pbCustom)
{
    enum
    {
        AFTER_VERSION,
        AFTER_PATCH,
        AFTER_LEVEL
    } enStage = AFTER_VERSION;
    for (;;)
    {
        char c = VerAt(stText, ulPos);
        if (c == '\0')
        {
            return 1;
        }
        // The stage only moves forward, so a repeated P or a P after L is refused. The two
        // characters after the letter are copied without a check that they are digits.
        if (c == 'P' && enStage == AFTER_VERSION)
        {
            VerCopy(pszValue + 3, stText, ulPos + 1, 2);
            enStage = AFTER_PATCH;
        }
        else if (c == 'L' && enStage != AFTER_LEVEL)
        {
            VerCopy(pszValue + 5, stText, ulPos + 1, 2);
            enStage = AFTER_LEVEL;
        }
        else if (c == 'C')
        {
            // C feeds both keys: three characters complete the type key and the next two end the
            // value key. In B1205P02C00103 the type becomes 12001 and the value 405020003.
            // Anything after that is ignored.
            VerCopy(pszType + 2 + ulExtra, stText, ulPos + 1, 3);
            VerCopy(pszValue + 7, stText, ulPos + 4, 2);
            *pbCustom = enStage != AFTER_LEVEL;
            return 1;
        }
        else
        {
            return 0;
        }
        ulPos += 3;
    }
}

} // namespace

int VER_Parse(const char *pszVersion, char *pszValue, char *pszType, int *pbCustom, int *piForm)
{
    VerText stText = VerMake(pszVersion, VER_SCAN_LEN);

    // Parts left out keep this fill, so B1205 and B1205P00 give the same value key, 405000000.
    memset(pszValue, '0', VER_VALUE_LEN);
    pszValue[VER_VALUE_LEN] = '\0';
    *pbCustom = 0;
    *piForm = VER_FORM_SHORT;
    size_t ulExtra = 0;
    // The form follows from where the first part, or the end, falls. B1205P02 has P at position 5
    // and is short; B12305P02 has a digit there and P at 6, so it is long and every later position
    // shifts by one.
    if (!VerIsPartStart(VerAt(stText, 5)))
    {
        if (!VerIsPartStart(VerAt(stText, 6)))
        {
            memset(pszType, '0', VER_TYPE_LEN - 1);
            pszType[VER_TYPE_LEN - 1] = '\0';
            return 0;
        }
        *piForm = VER_FORM_LONG;
        ulExtra = 1;
    }
    size_t ulTypeLen = VER_TYPE_LEN - 1 + ulExtra;
    memset(pszType, '0', ulTypeLen);
    pszType[ulTypeLen] = '\0';

    char cCode = VerLetterCode(VerAt(stText, 0));
    if (cCode == '\0')
    {
        return 0;
    }
    pszValue[0] = cCode;
    VerCopy(pszType, stText, 1, 2 + ulExtra);
    VerCopy(pszValue + 1, stText, 3 + ulExtra, 2);
    return VerParseParts(stText, 5 + ulExtra, ulExtra, pszValue, pszType, pbCustom);
}

int VER_Compare(const char *pszImage, const char *pszBoard)
{
    char szImgValue[VER_VALUE_LEN + 1], szImgType[VER_TYPE_LEN + 1];
    char szBrdValue[VER_VALUE_LEN + 1], szBrdType[VER_TYPE_LEN + 1];
    int bImgCustom = 0, bBrdCustom = 0, iImgForm = 0, iBrdForm = 0;

    if (pszImage == nullptr || pszBoard == nullptr)
    {
        return -1;
    }
    // Tested before parsing, so a test build passes as newer even when the rest of its string is
    // not a valid version.
    if (VerEndsWithTestMark(pszImage) || VerEndsWithTestMark(pszBoard))
    {
        return 1;
    }
    if (!VER_Parse(pszImage, szImgValue, szImgType, &bImgCustom, &iImgForm))
    {
        UPDATE_LOG("Invalid img version %s\n", pszImage);
        return 0;
    }
    if (!VER_Parse(pszBoard, szBrdValue, szBrdType, &bBrdCustom, &iBrdForm))
    {
        UPDATE_LOG("Invalid board version %s\n", pszBoard);
        return 0;
    }
    UPDATE_LOG("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, "
               "C %d)\n",
               pszImage, szImgType, szImgValue, bImgCustom, pszBoard, szBrdType, szBrdValue,
               bBrdCustom);

    /* A customised device takes an uncustomised package of its line: the
     * customisation parts drop out of both keys. */
    size_t ulExtra = iBrdForm == VER_FORM_LONG ? 1 : 0;
    size_t ulTypeWidth = VER_TYPE_LEN - 1 + ulExtra;
    size_t ulValueWidth = VER_VALUE_LEN;
    // Example: board B1205P02C00103 and image B1205P03. At full width the types 12001 and 12000
    // would differ and give -1; cut to 12, they match, and 4050300 against 4050200 gives 1.
    if (bBrdCustom && !bImgCustom)
    {
        ulTypeWidth = VER_TYPE_BASE_SHORT + ulExtra;
        ulValueWidth = VER_VALUE_NO_CUSTOM;
    }
    if (VerSign(szImgType, szBrdType, ulTypeWidth) != 0)
    {
        return -1;
    }
    return VerSign(szImgValue, szBrdValue, ulValueWidth);
}

int VER_PairCompare(const char *pszVersion, size_t ulPos, const char *pszPair)
{
    VerText stText = VerMake(pszVersion, ulPos + 2);
    for (size_t i = 0; i < 2; i++)
    {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII on every platform. With
        // B1205, position 3 and the pair 06, '0' matches and '5' is below '6', giving -1.
        unsigned char ucHave = (unsigned char)VerAt(stText, ulPos + i);
        unsigned char ucWant = (unsigned char)pszPair[i];
        if (ucHave != ucWant)
        {
            return ucHave < ucWant ? -1 : 1;
        }
    }
    return 0;
}
