/* A delta file as the device reads it: the strict parser and, for a delta
 * it accepts with small bases, the rebuild (bases of fixed bytes). */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "package/update_delta.h"

#define FUZZ_DELTA_MAX_BASE (1u << 20)

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

static int FuzzBase(void *, const UPDATE_DELTA_BASE_S *pstBase, uint8_t *pucBuf)
{
    memset(pucBuf, (int)pstBase->uiItem, (size_t)pstBase->ullLength);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    UPDATE_DELTA_S *pstDelta = (UPDATE_DELTA_S *)calloc(1, sizeof(UPDATE_DELTA_S));
    const char *pszWhy = nullptr;
    int fd = open(FUZZ_InputFile(pucData, ulSize), O_RDONLY);
    if (UPDATE_DeltaReadFd(fd, pstDelta, &pszWhy) == 0)
    {
        int bSmall = 1;
        for (uint32_t i = 0; i < pstDelta->uiBases; i++)
        {
            bSmall = bSmall && pstDelta->astBase[i].ullLength <= FUZZ_DELTA_MAX_BASE;
        }
        if (strnlen(pstDelta->szFallback, UPDATE_DELTA_NAME_LEN) >= UPDATE_DELTA_NAME_LEN)
        {
            __builtin_trap();
        }
        int fdOut = open("/dev/null", O_WRONLY);
        int iBase = -1;
        if (bSmall)
        {
            UPDATE_DeltaRebuild(fd, pstDelta, FuzzBase, nullptr, fdOut, &pszWhy, &iBase);
        }
        close(fdOut);
    }
    else if (pszWhy == nullptr)
    {
        __builtin_trap(); /* a refusal always names its reason */
    }
    close(fd);
    free(pstDelta);
    return 0;
}
