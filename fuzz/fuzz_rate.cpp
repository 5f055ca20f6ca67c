/* The download status record as the progress blending reads it back. */
#include "fuzz_common.h"
#include "transfer/update_rate.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    uint32_t uiRate = 7;
    uint32_t uiStat = DOWNLOAD_STAT_UNREAD;
    UPDATE_ReadDownloadStat(FUZZ_InputFile(pucData, ulSize), &uiRate, &uiStat);
    return 0;
}
