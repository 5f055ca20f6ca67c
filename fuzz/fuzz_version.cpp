/* The installed version file, as the probes read it. */
#include <string.h>

#include "fuzz_common.h"
#include "sys/update_probe.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    char szPub[128] = "", szNew[128] = "", szInn[128] = "";
    char szDate[11] = "", szTime[9] = "", szScratch[16] = "";
    // This read runs first because the next call takes the szDate it was given to fill.
    UPDATE_ReadVersionFile(FUZZ_InputFile(pucData, ulSize), szPub, szNew, szInn, szDate, szTime);
    UPDATE_AppendBuildDate(szDate, szScratch, szNew);
    // strnlen stops at 128, so it reaches that figure when szNew has no terminator left inside its
    // array.
    if (strnlen(szNew, sizeof(szNew)) >= sizeof(szNew))
    {
        __builtin_trap();
    }
    return 0;
}
