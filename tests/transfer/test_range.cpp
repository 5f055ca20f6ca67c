/* The plan of byte ranges a delta's left-out segments need: every missing
 * byte in exactly one range, no byte that was rebuilt, one range per run of
 * adjacent left-out segments, in target order. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/case_name.h"
#include "transfer/update_range.h"

namespace
{

struct PlanCase
{
    const char *pszName;
    std::vector<uint32_t> vecLen;  /* the segments' output lengths */
    std::vector<uint8_t> vecMiss;  /* their marks */
    std::vector<uint64_t> vecWant; /* offset, length of each range */
};

void PrintTo(const PlanCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

std::vector<UPDATE_DELTA_SEG_S> Segs(const std::vector<uint32_t> &vecLen)
{
    std::vector<UPDATE_DELTA_SEG_S> vec(vecLen.size());
    for (size_t i = 0; i < vecLen.size(); i++)
    {
        vec[i].uiOutLen = vecLen[i];
    }
    return vec;
}

class RangePlan : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(RangePlan, OneRangePerRun)
{
    const PlanCase &c = GetParam();
    std::vector<UPDATE_DELTA_SEG_S> vecSeg = Segs(c.vecLen);
    std::vector<UPDATE_RANGE_S> vecRange(vecSeg.size() + 1);
    uint32_t uiCount =
        UPDATE_RangePlan(vecSeg.data(), (uint32_t)vecSeg.size(), c.vecMiss.data(), vecRange.data());
    std::vector<uint64_t> vecGot;
    for (uint32_t i = 0; i < uiCount; i++)
    {
        vecGot.push_back(vecRange[i].ullOffset);
        vecGot.push_back(vecRange[i].ullLength);
    }
    EXPECT_EQ(c.vecWant, vecGot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangePlan,
    ::testing::Values(PlanCase{"NoneMissing", {10, 20, 30}, {0, 0, 0}, {}},
                      PlanCase{"AllMissing", {10, 20, 30}, {1, 1, 1}, {0, 60}},
                      PlanCase{"First", {10, 20, 30}, {1, 0, 0}, {0, 10}},
                      PlanCase{"Last", {10, 20, 30}, {0, 0, 1}, {30, 30}},
                      PlanCase{"TwoRuns", {10, 20, 30, 40, 50}, {1, 0, 1, 1, 0}, {0, 10, 30, 70}},
                      PlanCase{"Alternating", {1, 2, 3, 4}, {0, 1, 0, 1}, {1, 2, 6, 4}}),
    TEST_CaseName());

/* Random tables: the ranges cover exactly the marked bytes, in order, and
 * two ranges never touch (they would be one request). */
TEST(RangePlanRandom, CoversExactlyTheMissingBytes)
{
    std::mt19937 stRand(29);
    for (int iRound = 0; iRound < 500; iRound++)
    {
        size_t ulSegs = 1 + stRand() % 64;
        std::vector<uint32_t> vecLen(ulSegs);
        std::vector<uint8_t> vecMiss(ulSegs);
        for (size_t i = 0; i < ulSegs; i++)
        {
            vecLen[i] = 1 + stRand() % 5000;
            vecMiss[i] = stRand() % 3 == 0;
        }
        std::vector<UPDATE_DELTA_SEG_S> vecSeg = Segs(vecLen);
        std::vector<UPDATE_RANGE_S> vecRange(ulSegs);
        uint32_t uiCount =
            UPDATE_RangePlan(vecSeg.data(), (uint32_t)ulSegs, vecMiss.data(), vecRange.data());
        uint64_t ullTotal = 0;
        for (uint32_t uiLen : vecLen)
        {
            ullTotal += uiLen;
        }
        std::vector<uint8_t> vecWant(ullTotal), vecGot(ullTotal);
        uint64_t ullAt = 0;
        uint32_t uiRuns = 0;
        for (size_t i = 0; i < ulSegs; ullAt += vecLen[i], i++)
        {
            std::fill(vecWant.begin() + ullAt, vecWant.begin() + ullAt + vecLen[i], vecMiss[i]);
            uiRuns += vecMiss[i] && (i == 0 || !vecMiss[i - 1]);
        }
        EXPECT_EQ(uiRuns, uiCount);
        for (uint32_t r = 0; r < uiCount; r++)
        {
            ASSERT_GT(vecRange[r].ullLength, 0u);
            ASSERT_LE(vecRange[r].ullOffset + vecRange[r].ullLength, ullTotal);
            if (r > 0)
            {
                EXPECT_LT(vecRange[r - 1].ullOffset + vecRange[r - 1].ullLength,
                          vecRange[r].ullOffset);
            }
            for (uint64_t b = vecRange[r].ullOffset;
                 b < vecRange[r].ullOffset + vecRange[r].ullLength; b++)
            {
                vecGot[b]++;
            }
        }
        EXPECT_TRUE(vecGot == vecWant) << iRound;
    }
}

} // namespace
