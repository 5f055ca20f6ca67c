/*
 * Shared pieces of the transfer tests: file helpers, the log and console
 * capture, and starting and stopping the real servers the tests talk to.
 * Every test here writes the fixed files in /tmp and /var and binds the
 * standard ports, so it runs only inside the test sandbox.
 */
#ifndef TRANSFER_TEST_H
#define TRANSFER_TEST_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace transfer_test
{

std::string ReadAll(const std::string &strPath);
void WriteAll(const std::string &strPath, const std::string &strData);
bool Exists(const std::string &strPath);
int CountOf(const std::string &strText, const std::string &strWhat);
/* Deterministic bytes that differ between seeds. */
std::string Pattern(size_t ulSize, unsigned uiSeed);

/* Clears the fixed files and the process-wide records, opens the update log
 * and captures standard output; Finish() returns what was printed. */
class TransferTest : public ::testing::Test
{
  protected:
    std::string strOut;
    void SetUp() override;
    void TearDown() override;
    void Finish();
    std::string Log() const;
    bool bCapturing = false;
};

/* A server started for a test: killed and reaped by Stop() or the destructor. */
struct TestServer
{
    pid_t iPid = -1;
    std::string strLog;
    bool Start(const std::vector<std::string> &vecArgv, const std::string &strLogPath);
    void Stop();
    ~TestServer()
    {
        Stop();
    }
};

/* Waits up to 10 s until 127.0.0.1:usPort accepts TCP, or has a UDP socket bound. */
bool WaitTcp(unsigned short usPort);
bool WaitUdp(unsigned short usPort);

/* Directory of this folder's helper scripts. */
std::string ScriptDir();

} // namespace transfer_test

#endif
