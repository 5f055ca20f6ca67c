/* The manufacturing file of a package and the device environment lines
 * that replace its identity lines: two parts separated by a NUL byte. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/read_file.h"
#include "custom/update_custom.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    const uint8_t *pucEnd = (const uint8_t *)memchr(pucData, '\0', ulSize);
    size_t ulInfo = pucEnd != nullptr ? (size_t)(pucEnd - pucData) : ulSize;
    std::string strInfo((const char *)pucData, ulInfo);
    std::string strEnv = pucEnd != nullptr
                             ? std::string((const char *)pucEnd + 1, ulSize - ulInfo - 1)
                             : std::string();

    std::string strSrc = FUZZ_WriteFile("info", strInfo);
    std::string strEnvFile = FUZZ_WriteFile("env", strEnv);
    std::string strDst = FUZZ_PrivatePath("out");
    if (UPDATE_AdaptManuInfoEnv(strSrc.c_str(), strDst.c_str(), strEnvFile.c_str()) != 0)
    {
        __builtin_trap(); /* both files exist and are writable */
    }
    /* Without an identity key anywhere the file is copied byte for byte. */
    if (strInfo.find("DEVICE_SERIAL_NUMBER") == std::string::npos &&
        strInfo.find("MAC_ADDRESS") == std::string::npos &&
        strInfo.find("BOARD_SERIAL_NUMBER") == std::string::npos &&
        TEST_ReadFile(strDst) != strInfo)
    {
        __builtin_trap();
    }
    return 0;
}
