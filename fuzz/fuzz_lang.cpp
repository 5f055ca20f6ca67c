/* The device capability file: languages offered and the default one. */
#include "custom/update_lang.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    uint32_t auiSupport[LANG_BITMAP_WORDS] = {0, 0, 0, 0};
    uint8_t ucDefault = LANG_DEFAULT_NONE;
    if (UPDATE_ReadXmlLanguage(FUZZ_InputFile(pucData, ulSize), auiSupport, &ucDefault) == 0 &&
        !UPDATE_IsLangSupported(auiSupport, ucDefault))
    {
        __builtin_trap(); /* a default outside the offered set is never handed on */
    }
    return 0;
}
