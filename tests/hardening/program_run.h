/*
 * The sandbox made clean for one case of the hardening suites, and runs of
 * the update program in nested sandboxes on packages made by mkpkg, with the
 * device tools stubbed (the fixture of tests/common/program_run.h, with a
 * board selected and the status cleared for calls in this process). The
 * working directory is /tmp.
 */
#ifndef HARDENING_PROGRAM_RUN_H
#define HARDENING_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program_run.h"

namespace hardening
{

typedef std::vector<std::string> WORDS_T;

/* A recording stub: written at a path, each call lands in the calls log. */
extern const std::string STUB;
extern const std::string DEV_UPDATE; /* where the program is started from */

typedef TEST_RUN_S RUN_S;

inline bool Has(const std::string &s, const std::string &strPart)
{
    return TEST_Has(s, strPart);
}

class ProgramRun : public TEST_ProgramRun
{
  protected:
    void SetUp() override;

    /* Captures the console and opens the update log around one call. */
    void Begin();
    std::string End();

    /* A package at strPath of a kernel (its image file named strKernelName,
     * the name the table shows) and an application image, with a recording
     * stub as its updater when bUpdater; signed in a build with keys. */
    void MakePackage(const std::string &strPath, bool bUpdater,
                     const std::string &strKernelName = "uImage");
    /* The device's tftp and ftpget (busybox), where a nested run's PATH finds them. */
    static void UseBusyboxTools(void);
    /* The program from DEV_UPDATE with these words, in a nested sandbox. */
    static RUN_S Run(WORDS_T words)
    {
        return TEST_RunProgram(words);
    }
};

} // namespace hardening

#endif
