#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "entry/update_run.h"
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

} // namespace
