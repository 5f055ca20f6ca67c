/*
 * main of every sandboxed test executable (update_add_sandboxed_test).
 * Started outside a sandbox, it runs itself again through upd_sandbox, with
 * the out dir SANDBOX_OUT_BASE/<test filter> (upd_sandbox shows the source
 * and build trees inside wherever they lie); inside one, it runs the tests.
 * Only listing the tests (the build does that to find them) runs anywhere.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox_test.h"

/* Set on the way into the sandbox: finding it set outside one means the
 * sandbox did not take, and the run stops instead of going round again. */
#define SANDBOX_REEXEC_ENV "UPD_SANDBOX_REEXEC"

static int SandboxListOnly(int iArgc, char **ppszArgv)
{
    for (int i = 1; i < iArgc; i++)
    {
        if (strcmp(ppszArgv[i], "--gtest_list_tests") == 0)
        {
            return 1;
        }
    }
    return 0;
}

/* The out dir of this run: one per test filter, so that the tests ctest
 * runs side by side never share a calls log. */
static std::string SandboxOutDir(int iArgc, char **ppszArgv)
{
    const char *pszFilter = "all";
    for (int i = 1; i < iArgc; i++)
    {
        if (strncmp(ppszArgv[i], "--gtest_filter=", 15) == 0)
        {
            pszFilter = ppszArgv[i] + 15;
        }
    }
    std::string strName = pszFilter;
    for (char &c : strName)
    {
        c = (c == '/' || c == '*' || c == ':' || c == '?') ? '_' : c;
    }
    return std::string(SANDBOX_OUT_BASE "/") + strName;
}

static int SandboxReexec(int iArgc, char **ppszArgv)
{
    char szSelf[PATH_MAX];
    ssize_t lLen = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    if (lLen < 0)
    {
        perror("readlink /proc/self/exe");
        return 1;
    }
    szSelf[lLen] = '\0';
    std::string strOut = SandboxOutDir(iArgc, ppszArgv);
    std::vector<char *> apszArgv = {const_cast<char *>(SANDBOX_BIN), const_cast<char *>("--out"),
                                    const_cast<char *>(strOut.c_str()), const_cast<char *>("--"),
                                    szSelf};
    apszArgv.insert(apszArgv.end(), ppszArgv + 1, ppszArgv + iArgc);
    apszArgv.push_back(nullptr);
    setenv(SANDBOX_REEXEC_ENV, "1", 1);
    execv(SANDBOX_BIN, apszArgv.data());
    perror(SANDBOX_BIN);
    return 1;
}

int main(int iArgc, char **ppszArgv)
{
    if (!SandboxListOnly(iArgc, ppszArgv) && !SANDBOX_Inside())
    {
        if (getenv(SANDBOX_REEXEC_ENV) != nullptr)
        {
            SANDBOX_REQUIRE();
        }
        return SandboxReexec(iArgc, ppszArgv);
    }
    testing::InitGoogleTest(&iArgc, ppszArgv);
    return RUN_ALL_TESTS();
}
