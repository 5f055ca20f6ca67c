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

#include "test_servers.h"

namespace transfer_test
{

bool Exists(const std::string &strPath);
int CountOf(const std::string &strText, const std::string &strWhat);
/* Deterministic bytes that differ between seeds. */
std::string Pattern(size_t ulSize, unsigned uiSeed);

/* Names a parameterised case by the pszName field of its table row. */
struct CaseName
{
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &stInfo) const
    {
        return stInfo.param.pszName;
    }
};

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
