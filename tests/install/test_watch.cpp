#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "entry/update_defs.h"
#include "entry/update_run.h"
#include "transfer/update_rate.h"
#include "transfer/update_status.h"

namespace
{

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

TEST(Watch, NoNewHighestRateFor601PollsStalls)
{
    Reset();
    Post(0, 10);
    std::atomic<bool> bStop{false};
    std::thread t([&] {
        Post(0, 20);
        while (!bStop)
        {
            Post(0, 20);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_EQ(-5, UPDATE_WatchStatusEvery(1));
    bStop = true;
    t.join();
}

TEST(Watch, SteadyRiseNeverTimesOut)
{
    Reset();
    /* One new highest rate every 500 polls, for longer than 601 polls in all. */
    std::thread t([] {
        for (int iRate = 1; iRate <= 100; iRate++)
        {
            Post(0, iRate);
            std::this_thread::sleep_for(std::chrono::milliseconds(iRate < 4 ? 500 : 1));
        }
    });
    EXPECT_EQ(0, UPDATE_WatchStatusEvery(1));
    t.join();
}

TEST(Watch, DoneErrorAndCompletion)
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
