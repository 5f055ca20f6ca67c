/* Public version strings: two NUL-separated strings, compared both ways. */
#include <string.h>

#include <string>

#include "fuzz_common.h"
#include "package/ver_cmp.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

/* Parses one string and checks what the keys may hold. */
static void FuzzParse(const std::string &strVersion)
{
    char szValue[VER_VALUE_LEN + 1];
    char szType[VER_TYPE_LEN + 1];
    memset(szValue, 0x55, sizeof(szValue));
    memset(szType, 0x55, sizeof(szType));
    int bCustom = -1;
    int iForm = -1;
    int iValid = VER_Parse(strVersion.c_str(), szValue, szType, &bCustom, &iForm);
    if (iValid != 0 && iValid != 1)
    {
        __builtin_trap();
    }
    /* Keys are terminated within their buffers (short-form type keys one
     * character early). */
    if (iValid == 1 &&
        (szValue[VER_VALUE_LEN] != '\0' || memchr(szType + VER_TYPE_LEN - 1, '\0', 2) == nullptr ||
         (bCustom != 0 && bCustom != 1) || (iForm != VER_FORM_SHORT && iForm != VER_FORM_LONG)))
    {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    FUZZ_INPUT_S stIn = {pucData, ulSize};
    std::string strImage = FUZZ_TakeText(&stIn, "");
    std::string strBoard = FUZZ_TakeText(&stIn, "B1205P02");

    FuzzParse(strImage);
    FuzzParse(strBoard);
    int iRet = VER_Compare(strImage.c_str(), strBoard.c_str());
    int iBack = VER_Compare(strBoard.c_str(), strImage.c_str());
    if (iRet < -1 || iRet > 1 || iBack < -1 || iBack > 1)
    {
        __builtin_trap();
    }
    /* A version is never newer or older than itself; only a test build
     * (last character 'T') always counts as newer. */
    int iSelf = VER_Compare(strImage.c_str(), strImage.c_str());
    int bTest = !strImage.empty() && strImage.back() == 'T';
    if (iSelf != (bTest ? 1 : 0))
    {
        __builtin_trap();
    }
    return 0;
}
