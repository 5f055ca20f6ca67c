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
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "entry/update_defs.h"
#include "entry/update_run.h"
#include "transfer/update_rate.h"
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
    g_stStatus.uiHandOver = 0;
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
    TEST_CaseName());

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

/* The wait while the worker waits for the updater it relaunched: this
 * process stays at 20, the relaunched updater publishes its progress in the
 * progress file. Polled step by step, 600 polls take no time. */
class HandOverWatch : public TEST_TempDir
{
  protected:
    std::string strRate;
    void SetUp() override
    {
        TEST_TempDir::SetUp();
        strRate = Path("update_rate.log");
        Reset();
        Post(0, 20);
    }
    void TearDown() override
    {
        Reset();
        TEST_TempDir::TearDown();
    }
    void Publish(const std::string &strValue, mode_t uiMode = 0644)
    {
        Write("update_rate.log", strValue);
        ASSERT_EQ(0, chmod(strRate.c_str(), uiMode));
    }
    /* Polls until the wait ends or iMax polls have run, calling pfnBefore
     * with the poll's number first; the polls run. */
    int Polls(int iMax, const std::function<void(int)> &pfnBefore, int *piResult)
    {
        UPDATE_WATCH_S stWatch;
        UPDATE_WatchInit(&stWatch);
        for (int i = 0; i < iMax; i++)
        {
            pfnBefore(i);
            if (!UPDATE_WatchPoll(&stWatch, strRate.c_str(), piResult))
            {
                return i + 1;
            }
        }
        return iMax;
    }
};

TEST_F(HandOverWatch, FollowsTheRelaunchedUpdater)
{
    const int iLong = 3 * (UPDATE_WATCH_MAX_IDLE + 1);
    struct
    {
        const char *pszName;
        bool bHandOver;
        mode_t uiMode;
        bool bStalls; /* a new highest value every 500 polls is not enough */
    } astCase[] = {
        {"rising, relaunched updater running", true, 0644, false},
        {"rising, no hand-over", false, 0644, true},
        {"rising, file writable by others", true, 0666, true},
    };
    for (const auto &c : astCase)
    {
        Reset();
        Post(0, 20);
        if (c.bHandOver)
        {
            UPDATE_SetHandOver(1);
        }
        int iResult = 1;
        int iPolls = Polls(
            iLong,
            [&](int i)
            {
                if (i % 500 == 0)
                {
                    Publish(std::to_string(60 + i / 500), c.uiMode);
                }
            },
            &iResult);
        UPDATE_SetHandOver(0);
        if (c.bStalls)
        {
            EXPECT_EQ(UPDATE_ERR_STALLED, iResult) << c.pszName;
            /* The first poll sees this process's 20; then 601 without a new highest. */
            EXPECT_EQ(1 + UPDATE_WATCH_MAX_IDLE + 1, iPolls) << c.pszName;
        }
        else
        {
            EXPECT_EQ(iLong, iPolls) << c.pszName << ": still waiting";
        }
    }
}

/* What the relaunched updater publishes is followed, never taken as the end. */
TEST_F(HandOverWatch, OnlyARealStallOrThisProcessEndsTheWait)
{
    struct
    {
        const char *pszName;
        const char *pszValue;
    } astCase[] = {
        {"steady", "60"},       {"done", "100"},      {"failed", "101"},
        {"not a number", "6x"}, {"above 100", "250"},
    };
    for (const auto &c : astCase)
    {
        Reset();
        Post(0, 20);
        UPDATE_SetHandOver(1);
        Publish(c.pszValue);
        int iResult = 1;
        int iPolls = Polls(
            UPDATE_WATCH_MAX_IDLE + 5, [](int) {}, &iResult);
        UPDATE_SetHandOver(0);
        EXPECT_EQ(UPDATE_ERR_STALLED, iResult) << c.pszName;
        EXPECT_GE(iPolls, UPDATE_WATCH_MAX_IDLE + 1) << c.pszName;
    }

    /* This process's own 100 still ends it at once. */
    Reset();
    UPDATE_SetHandOver(1);
    Publish("60");
    Post(0, 100);
    int iResult = 1;
    EXPECT_EQ(1, Polls(
                     10, [](int) {}, &iResult));
    EXPECT_EQ(0, iResult);
    UPDATE_SetHandOver(0);
}

/* Each pass's relaunched updater starts from its own beginning: after a
 * first one that reached 100, a second one rising from 60 is progress. */
TEST_F(HandOverWatch, EachHandOverCountsAfresh)
{
    UPDATE_SetHandOver(1);
    Publish("100");
    int iResult = 1;
    UPDATE_WATCH_S stWatch;
    UPDATE_WatchInit(&stWatch);
    ASSERT_EQ(1, UPDATE_WatchPoll(&stWatch, strRate.c_str(), &iResult));
    UPDATE_SetHandOver(0);
    UPDATE_SetHandOver(1);
    for (int i = 0; i < 3 * UPDATE_WATCH_MAX_IDLE; i++)
    {
        if (i % 500 == 0)
        {
            Publish(std::to_string(60 + i / 500));
        }
        ASSERT_EQ(1, UPDATE_WatchPoll(&stWatch, strRate.c_str(), &iResult)) << "poll " << i;
    }
    UPDATE_SetHandOver(0);
}

} // namespace
