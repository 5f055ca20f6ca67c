/*
 * The sandbox made clean for one case of the hardening suites, and runs of
 * the update program in nested sandboxes on packages made by mkpkg, with the
 * device tools stubbed (as tests/install/test_run.cpp does). The working
 * directory is /tmp.
 */
#ifndef HARDENING_PROGRAM_RUN_H
#define HARDENING_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox_test.h"

namespace hardening
{

typedef std::vector<std::string> WORDS_T;

/* A recording stub: written at a path, each call lands in the calls log. */
extern const std::string STUB;
extern const std::string DEV_UPDATE; /* where the program is started from */

struct RUN_S
{
    int iStatus;
    std::string strOut;
};

bool Has(const std::string &s, const std::string &strPart);

class ProgramRun : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    /* Captures the console and opens the update log around one call. */
    void Begin();
    std::string End();

    /* A package at strPath of a kernel (its image file named strKernelName,
     * the name the table shows) and an application image, with a recording
     * stub as its updater when bUpdater. */
    void MakePackage(const std::string &strPath, bool bUpdater,
                     const std::string &strKernelName = "uImage");
    /* The device's tftp and ftpget (busybox), where a nested run's PATH finds them. */
    static void UseBusyboxTools(void);
    /* The program from DEV_UPDATE with these words, in a nested sandbox. */
    static RUN_S Run(WORDS_T words);
};

} // namespace hardening

#endif
