/* A delta file as the device reads it: the strict parser and, for a delta
 * it accepts with small bases, the rebuild (bases of fixed bytes). */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "package/update_delta.h"
#include "transfer/update_range.h"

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

/* The sparse rebuild the device runs over HTTP, and the plan of what it
 * left out: only left-out segments are planned, each once. */
static void FuzzSparse(int fd, const UPDATE_DELTA_S *pstDelta, int fdOut)
{
    static uint8_t s_aucMissing[UPDATE_DELTA_MAX_SEGS];
    static UPDATE_RANGE_S s_astRange[UPDATE_RANGE_MAX];
    const char *pszWhy = nullptr;
    int iBase = -1;
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DeltaRebuildSparse(fd, pstDelta, FuzzBase, nullptr, fdOut,
                                                            s_aucMissing, &pszWhy, &iBase);
    if (enRet == UPDATE_DELTA_IO)
    {
        return; /* memory or the file failed: nothing to plan */
    }
    uint32_t uiCount =
        UPDATE_RangePlan(pstDelta->astSeg, pstDelta->uiSegs, s_aucMissing, s_astRange);
    uint64_t ullPlanned = 0, ullMissing = 0;
    for (uint32_t i = 0; i < uiCount; i++)
    {
        ullPlanned += s_astRange[i].ullLength;
    }
    for (uint32_t i = 0; i < pstDelta->uiSegs; i++)
    {
        ullMissing += s_aucMissing[i] ? pstDelta->astSeg[i].uiOutLen : 0;
    }
    if (ullPlanned != ullMissing || (enRet == UPDATE_DELTA_PARTIAL) != (uiCount > 0) ||
        ullPlanned > pstDelta->ullTargetSize)
    {
        __builtin_trap();
    }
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
            FuzzSparse(fd, pstDelta, fdOut);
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
