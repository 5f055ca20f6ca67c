/*
 * The main thread's watch over the worker's progress. Every poll of the
 * watch ends in nanosleep(), which this executable wraps (--wrap=nanosleep):
 * while a script runs, the wrapped pause is where the poster thread publishes
 * what the next poll reads, and the watch waits until it has. So each poll
 * reads exactly the value the script gives it, whatever the machine's load,
 * and the polls are counted instead of slept.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "entry/update_defs.h"
#include "entry/update_run.h"
#include "transfer/update_status.h"

namespace
{

/* What poll N (from 1) reads, from that poll on, until a later step. */
struct WATCH_STEP_S
{
    int iPoll;
    int32_t iRate;
    int32_t iErr;
};

/* The hand-over between the watch (in nanosleep) and the poster. */
struct WATCH_SCRIPT_S
{
    std::mutex stMutex;
    std::condition_variable stCond;
    const std::vector<WATCH_STEP_S> *pvecSteps = nullptr; /* null: pauses are real */
    int iPolls = 0;                                       /* polls the watch has finished */
    int iServed = 0; /* polls after which the poster has published */
    bool bStuck = false;
};

WATCH_SCRIPT_S s_stScript;

/* A deadline only for a broken hand-over: the script itself never waits. */
const auto kHandOverDeadline = std::chrono::seconds(60);

void Post(int32_t iErr, int32_t iRate)
{
    pthread_mutex_lock(&g_stStatus.stMutex);
    if (iErr != 0)
    {
        g_stStatus.iErrCode = iErr;
    }
    g_stStatus.iRate = iRate;
    pthread_mutex_unlock(&g_stStatus.stMutex);
}

void Reset()
{
    pthread_mutex_lock(&g_stStatus.stMutex);
    g_stStatus.iErrCode = 0;
    g_stStatus.iRate = 0;
    g_stStatus.iDone = 0;
    pthread_mutex_unlock(&g_stStatus.stMutex);
}

/* Publishes the step that starts at iPoll, if one does. */
void PostStepAt(const std::vector<WATCH_STEP_S> &vecSteps, int iPoll)
{
    for (const WATCH_STEP_S &stStep : vecSteps)
    {
        if (stStep.iPoll == iPoll)
        {
            Post(stStep.iErr, stStep.iRate);
        }
    }
}

/* The worker's side: after each finished poll, what the next one reads. */
void Poster(const std::vector<WATCH_STEP_S> &vecSteps, const bool *pbStop)
{
    std::unique_lock<std::mutex> stLock(s_stScript.stMutex);
    for (;;)
    {
        if (!s_stScript.stCond.wait_for(
                stLock, kHandOverDeadline,
                [&] { return *pbStop || s_stScript.iPolls > s_stScript.iServed; }))
        {
            s_stScript.bStuck = true;
            return;
        }
        if (*pbStop)
        {
            return;
        }
        PostStepAt(vecSteps, s_stScript.iPolls + 1);
        s_stScript.iServed = s_stScript.iPolls;
        s_stScript.stCond.notify_all();
    }
}

/* The watch with a script; returns its status and the polls it made. */
int RunScripted(const std::vector<WATCH_STEP_S> &vecSteps, int *piPolls)
{
    Reset();
    bool bStop = false;
    {
        std::lock_guard<std::mutex> stLock(s_stScript.stMutex);
        s_stScript.pvecSteps = &vecSteps;
        s_stScript.iPolls = s_stScript.iServed = 0;
        s_stScript.bStuck = false;
    }
    PostStepAt(vecSteps, 1);
    std::thread stPoster(Poster, std::cref(vecSteps), &bStop);
    int iRet = UPDATE_WatchStatusEvery(1);
    {
        std::lock_guard<std::mutex> stLock(s_stScript.stMutex);
        bStop = true;
        s_stScript.pvecSteps = nullptr;
        *piPolls = s_stScript.iPolls + 1; /* the last poll returns without a pause */
        s_stScript.stCond.notify_all();
    }
    stPoster.join();
    EXPECT_FALSE(s_stScript.bStuck) << "the hand-over between watch and poster broke";
    Reset();
    return iRet;
}

} // namespace

extern "C" int __real_nanosleep(const struct timespec *pstReq, struct timespec *pstRem);

extern "C" int __wrap_nanosleep(const struct timespec *pstReq, struct timespec *pstRem)
{
    std::unique_lock<std::mutex> stLock(s_stScript.stMutex);
    if (s_stScript.pvecSteps == nullptr)
    {
        stLock.unlock();
        return __real_nanosleep(pstReq, pstRem);
    }
    int iPoll = ++s_stScript.iPolls;
    s_stScript.stCond.notify_all();
    if (!s_stScript.stCond.wait_for(
            stLock, kHandOverDeadline,
            [&] { return s_stScript.iServed >= iPoll || s_stScript.pvecSteps == nullptr; }))
    {
        s_stScript.bStuck = true;
    }
    return 0;
}

namespace
{

struct WATCH_CASE_S
{
    const char *pszName;
    std::vector<WATCH_STEP_S> vecSteps;
    int iRet;
    int iPolls;
    friend void PrintTo(const WATCH_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Watch : public ::testing::TestWithParam<WATCH_CASE_S>
{
};

TEST_P(Watch, EndsOnTheRightPoll)
{
    const WATCH_CASE_S &c = GetParam();
    int iPolls = 0;
    testing::internal::CaptureStdout();
    int iRet = RunScripted(c.vecSteps, &iPolls);
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.iRet, iRet) << strOut;
    EXPECT_EQ(c.iPolls, iPolls) << strOut;
    EXPECT_EQ(0u, strOut.find("Begin to start watch!")) << strOut;
}

/* The 601st poll without a new highest rate ends the wait (UPDATE_WATCH_MAX_IDLE). */
const int kIdle = UPDATE_WATCH_MAX_IDLE;

/* Rates 10, 20, ... 100, each new highest rate iGap polls after the one before. */
std::vector<WATCH_STEP_S> Rise(int iGap)
{
    std::vector<WATCH_STEP_S> vecSteps;
    for (int i = 0; i < 10; i++)
    {
        vecSteps.push_back({1 + i * iGap, 10 * (i + 1), 0});
    }
    return vecSteps;
}

INSTANTIATE_TEST_SUITE_P(
    Polls, Watch,
    ::testing::Values(
        /* a new highest rate on every (kIdle + 1)th poll: never a stall */
        WATCH_CASE_S{"SteadyRiseNeverTimesOut", Rise(kIdle + 1), 0, 9 * (kIdle + 1) + 1},
        /* one poll more between two of them: the stall ends the wait */
        WATCH_CASE_S{"NoNewHighestRateFor601PollsStalls",
                     {{1, 10, 0}, {kIdle + 3, 20, 0}},
                     UPDATE_ERR_STALLED,
                     kIdle + 2},
        /* no rate at all counts from the first poll */
        WATCH_CASE_S{"NothingPublishedStalls", {}, UPDATE_ERR_STALLED, kIdle + 1},
        /* falling back and rising to the old highest again is no progress */
        WATCH_CASE_S{"OnlyTheHighestRateCounts",
                     {{1, 50, 0}, {300, 40, 0}, {400, 50, 0}, {kIdle + 3, 100, 0}},
                     UPDATE_ERR_STALLED,
                     kIdle + 2},
        WATCH_CASE_S{"LateErrorEndsTheWait", {{1, 30, 0}, {250, 30, -3}}, -3, 250},
        WATCH_CASE_S{"HundredEndsTheWait", {{1, 60, 0}, {7, 100, 0}}, 0, 7}),
    [](const ::testing::TestParamInfo<WATCH_CASE_S> &i) { return std::string(i.param.pszName); });

TEST(WatchNow, DoneErrorAndCompletion)
{
    Reset();
    Post(0, 100);
    EXPECT_EQ(0, UPDATE_WatchStatusEvery(1));

    Reset();
    Post(-4, 100); /* the error is tested first */
    testing::internal::CaptureStdout();
    EXPECT_EQ(-4, UPDATE_WatchStatusEvery(1));
    EXPECT_EQ("Begin to start watch!err:-4!\n", testing::internal::GetCapturedStdout());

    Reset();
    pthread_mutex_lock(&g_stStatus.stMutex);
    g_stStatus.iDone = 1;
    pthread_mutex_unlock(&g_stStatus.stMutex);
    EXPECT_EQ(0, UPDATE_WatchStatusEvery(1));
    Reset();
}

} // namespace
