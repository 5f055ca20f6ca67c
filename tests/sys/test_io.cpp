/*
 * Whole reads and writes over a signal: a call that a signal interrupts
 * before it moved a byte (EINTR, the handler installed without SA_RESTART)
 * is made again, and a pipe's short transfers are joined. The other thread
 * signals the one in the call only once the kernel shows it asleep there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "sys/update_io.h"

namespace
{

std::atomic<int> s_iSignals{0};

void OnSignal(int)
{
    s_iSignals++;
}

/* State letter of a thread of this process ('S': asleep in a call). */
char ThreadState(pid_t iTid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(iTid) + "/stat");
    std::string strAll((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t ulAt = strAll.rfind(')');
    return ulAt != std::string::npos && ulAt + 2 < strAll.size() ? strAll[ulAt + 2] : '?';
}

/* Waits (a minute at most) until the thread sleeps in its call, then
 * interrupts it once and waits for the handler. */
void InterruptWhenAsleep(pthread_t hThread, const std::atomic<pid_t> &iTid)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((iTid == 0 || ThreadState(iTid) != 'S') && std::chrono::steady_clock::now() < tEnd)
    {
        std::this_thread::yield();
    }
    int iBefore = s_iSignals;
    pthread_kill(hThread, SIGUSR1);
    while (s_iSignals == iBefore && std::chrono::steady_clock::now() < tEnd)
    {
        std::this_thread::yield();
    }
}

class WholeIo : public ::testing::Test
{
  protected:
    int aiPipe[2] = {-1, -1};
    struct sigaction stOld = {};

    void SetUp() override
    {
        struct sigaction stAct = {};
        stAct.sa_handler = OnSignal; /* no SA_RESTART: the call ends with EINTR */
        ASSERT_EQ(0, sigaction(SIGUSR1, &stAct, &stOld));
        s_iSignals = 0;
        ASSERT_EQ(0, pipe(aiPipe));
    }
    void TearDown() override
    {
        close(aiPipe[0]);
        close(aiPipe[1]);
        sigaction(SIGUSR1, &stOld, nullptr);
    }
};

TEST_F(WholeIo, ReadGoesOnAfterAnInterruptedCall)
{
    std::atomic<pid_t> iTid{0};
    char acBuf[8] = {};
    ssize_t lGot = -2;
    std::thread reader(
        [&]
        {
            iTid = (pid_t)syscall(SYS_gettid);
            lGot = UPDATE_ReadFull(aiPipe[0], acBuf, sizeof(acBuf));
        });
    InterruptWhenAsleep(reader.native_handle(), iTid);
    ASSERT_EQ(4, write(aiPipe[1], "abcd", 4));
    InterruptWhenAsleep(reader.native_handle(), iTid); /* asleep again for the rest */
    ASSERT_EQ(4, write(aiPipe[1], "efgh", 4));
    reader.join();
    EXPECT_EQ(8, lGot);
    EXPECT_EQ("abcdefgh", std::string(acBuf, sizeof(acBuf)));
    EXPECT_EQ(2, s_iSignals);
}

TEST_F(WholeIo, WriteGoesOnAfterAnInterruptedCall)
{
    /* The pipe full before the call: it sleeps before it moved a byte. */
    std::string strFill;
    ASSERT_EQ(0, fcntl(aiPipe[1], F_SETFL, O_NONBLOCK));
    while (write(aiPipe[1], "f", 1) == 1)
    {
        strFill += 'f';
    }
    ASSERT_EQ(0, fcntl(aiPipe[1], F_SETFL, 0));
    std::string strData(1 << 20, 'w');
    std::atomic<pid_t> iTid{0};
    int iRet = -2;
    std::thread writer(
        [&]
        {
            iTid = (pid_t)syscall(SYS_gettid);
            iRet = UPDATE_WriteAll(aiPipe[1], strData.data(), strData.size());
        });
    InterruptWhenAsleep(writer.native_handle(), iTid);
    std::string strRead;
    char acBuf[65536];
    struct pollfd stIn = {aiPipe[0], POLLIN, 0};
    /* a writer that gave up leaves the pipe empty: a minute, then the checks */
    while (strRead.size() < strFill.size() + strData.size() && poll(&stIn, 1, 60000) == 1)
    {
        ssize_t lGot = read(aiPipe[0], acBuf, sizeof(acBuf));
        ASSERT_GT(lGot, 0);
        strRead.append(acBuf, (size_t)lGot);
    }
    writer.join();
    EXPECT_EQ(0, iRet);
    EXPECT_EQ(strFill + strData, strRead);
    EXPECT_EQ(1, s_iSignals);
}

} // namespace
