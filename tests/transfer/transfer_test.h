/*
 * Shared pieces of the transfer tests: file helpers and the log and console
 * capture. Every test here writes the fixed files in /tmp and /var and binds
 * the standard ports, so it runs only inside the test sandbox.
 */
#ifndef TRANSFER_TEST_H
#define TRANSFER_TEST_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/count_of.h"
#include "common/test_servers.h"

namespace transfer_test
{

bool Exists(const std::string &strPath);
inline int CountOf(const std::string &strText, const std::string &strWhat)
{
    return TEST_CountOf(strText, strWhat);
}
/* Deterministic bytes that differ between seeds. */
std::string Pattern(size_t ulSize, unsigned uiSeed);

typedef TEST_CaseName CaseName;

/* The stall rule the program gave curl (CURLOPT_LOW_SPEED_LIMIT, _TIME) in
 * its downloads since the last TransferTest::SetUp; 0 when it gave none.
 * This executable wraps curl_easy_setopt: curl itself gets kStallSec as the
 * time, so that a stalled test server is given up in seconds rather than
 * half a minute, while the tests check the rule the program asked for.
 * (curl measures the speed over its last five seconds, so a stall after
 * data ends some five seconds later still; before the first byte the time
 * counts from the start, which a loaded machine's servers must meet.) */
struct STALL_RULE_S
{
    long lLimit;
    long lTime;
};
STALL_RULE_S AskedStallRule();
const long kStallSec = 5;

/* The pauses (sleep) the program made since the last TransferTest::SetUp,
 * each with the update log as it stood then. This executable wraps sleep:
 * a pause is recorded, not waited. */
struct PAUSE_S
{
    unsigned uiSeconds;
    std::string strLogBefore;
};
const std::vector<PAUSE_S> &Pauses();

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

} // namespace transfer_test

#endif
