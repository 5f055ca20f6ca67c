/* The range planner over any segment table and any marks: every marked
 * byte in exactly one range, no other byte, ranges in order and apart. */
#include <stdlib.h>
#include <string.h>

#include "fuzz_common.h"
#include "transfer/update_range.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

/* Three bytes a segment: two of length (1..65536), one of mark. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    static UPDATE_DELTA_SEG_S s_astSeg[UPDATE_DELTA_MAX_SEGS];
    static uint8_t s_aucMiss[UPDATE_DELTA_MAX_SEGS];
    static UPDATE_RANGE_S s_astRange[UPDATE_RANGE_MAX];
    uint32_t uiSegs = 0;
    for (size_t i = 0; i + 3 <= ulSize && uiSegs < UPDATE_DELTA_MAX_SEGS; i += 3, uiSegs++)
    {
        memset(&s_astSeg[uiSegs], 0, sizeof(s_astSeg[uiSegs]));
        s_astSeg[uiSegs].uiOutLen = 1u + ((uint32_t)pucData[i] | (uint32_t)pucData[i + 1] << 8);
        s_aucMiss[uiSegs] = pucData[i + 2] & 1;
    }
    uint32_t uiCount = UPDATE_RangePlan(s_astSeg, uiSegs, s_aucMiss, s_astRange);
    uint64_t ullAt = 0;
    uint32_t r = 0;
    for (uint32_t i = 0; i < uiSegs; ullAt += s_astSeg[i].uiOutLen, i++)
    {
        int bInside =
            r < uiCount && ullAt >= s_astRange[r].ullOffset &&
            ullAt + s_astSeg[i].uiOutLen <= s_astRange[r].ullOffset + s_astRange[r].ullLength;
        if (bInside != s_aucMiss[i])
        {
            __builtin_trap();
        }
        if (bInside &&
            ullAt + s_astSeg[i].uiOutLen == s_astRange[r].ullOffset + s_astRange[r].ullLength)
        {
            /* A range ends at a rebuilt segment or at the end: never two
             * ranges side by side. */
            if (i + 1 < uiSegs && s_aucMiss[i + 1])
            {
                __builtin_trap();
            }
            r++;
        }
    }
    if (r != uiCount)
    {
        __builtin_trap();
    }
    return 0;
}
