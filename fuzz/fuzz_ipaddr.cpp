#include <string>

#include "entry/update_args.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    std::string strAddr((const char *)pucData, ulSize);
    UPDATE_CheckIpAddr(strAddr.c_str());
    return 0;
}
