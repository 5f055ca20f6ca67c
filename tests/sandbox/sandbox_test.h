/*
 * Helpers for GoogleTest cases that run inside the sandbox (executables made
 * with update_add_sandboxed_test) and for host-side tests that start
 * upd_sandbox themselves. See README.md beside this file.
 */
#ifndef SANDBOX_TEST_H
#define SANDBOX_TEST_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox_base.h"

/* One stub call: the stub's name, then its arguments. */
typedef std::vector<std::string> SANDBOX_ARGV_T;
typedef std::vector<SANDBOX_ARGV_T> SANDBOX_CALLS_T;

/* Ends the whole test process at once, with a loud message, unless it runs
 * inside a sandbox: nothing after it can touch the host. (A gtest failure
 * would only return from the function that holds it.) The main of every
 * sandboxed test executable runs tests only inside a sandbox, and every
 * helper below that writes or runs a nested sandbox checks this too. */
#define SANDBOX_REQUIRE() SANDBOX_Require(__FILE__, __LINE__)
void SANDBOX_Require(const char *pszFile, int iLine);

/* Reads a calls log ("name arg..." per line, each word shell-quoted) into
 * argument vectors; returns -1 for text upd_sandbox does not write. */
int SANDBOX_ParseCalls(const std::string &strText, SANDBOX_CALLS_T *pCalls);

/* The calls recorded in pszOutDir (the sandbox's own out dir by default; a
 * host-side test passes its --out DIR). A malformed log fails the test. */
SANDBOX_CALLS_T SANDBOX_Calls(const char *pszOutDir = SANDBOX_OUT_DIR);
/* Only the calls of stub pszName, each without the name. */
SANDBOX_CALLS_T SANDBOX_CallsOf(const char *pszName, const char *pszOutDir = SANDBOX_OUT_DIR);
void SANDBOX_ClearCalls(void);

/* The next calls of stub pszName exit with these codes in turn; the last
 * code then stays ({1, 1, 0}: fail twice, then succeed; {} back to 0). */
void SANDBOX_SetExitCodes(const char *pszName, const std::vector<int> &aiCodes);

/* How many reboots were recorded in pszOutDir. */
int SANDBOX_RebootCount(const char *pszOutDir = SANDBOX_OUT_DIR);

/* Writes a file in the sandbox, creating missing directories; 0 or -1. */
int SANDBOX_WriteFile(const std::string &strPath, const std::string &strData, mode_t uMode = 0644);
/* The whole file, or "" when it cannot be read. */
std::string SANDBOX_ReadFile(const std::string &strPath);

/* Runs argv (argv[0] a path) and waits: its exit status, 128 + signal when
 * killed, 127 when it could not be run, -1 when it could not be started. Its
 * standard output and error go to *pstrOutput when given; pfnChild, when
 * given, runs in the child just before the exec. Touches nothing itself:
 * usable on the host. */
int SANDBOX_Exec(const SANDBOX_ARGV_T &astrArgv, std::string *pstrOutput = nullptr,
                 void (*pfnChild)(const void *pArg) = nullptr, const void *pArg = nullptr);

/* Runs argv in a nested sandbox ("upd_sandbox --nest"): its own process 1,
 * everything else shared with this one, so a reboot ends only the nested
 * run (status SANDBOX_EXIT_REBOOT) and this test goes on to check it. */
int SANDBOX_Run(const SANDBOX_ARGV_T &astrArgv, std::string *pstrOutput = nullptr);

#endif
