/* Member names of the customisation archive before unzip sees them. */
#include <string.h>

#include "custom/update_zipcheck.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    char szName[64];
    memset(szName, 0x55, sizeof(szName));
    int iRet = UPDATE_ZipFindUnsafeName(FUZZ_InputFile(pucData, ulSize), szName, sizeof(szName));
    if (iRet < -1 || iRet > 1 || strnlen(szName, sizeof(szName)) >= sizeof(szName))
    {
        __builtin_trap();
    }
    for (const char *p = szName; *p != '\0'; p++)
    {
        if ((unsigned char)*p < 0x20 || (unsigned char)*p >= 0x7f)
        {
            __builtin_trap(); /* the name goes to the log as shown */
        }
    }
    UPDATE_ZipNameIsUnsafe((const char *)pucData, ulSize);
    return 0;
}
