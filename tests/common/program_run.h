/*
 * The update program end to end inside the sandbox: each run happens in a
 * nested sandbox (a reboot ends only that run), from a copy of the program
 * at a short path, with the device tools replaced by recording stubs. The
 * fixture makes the sandbox clean for one case.
 */
#ifndef TESTS_PROGRAM_RUN_H
#define TESTS_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/record_stub.h"
#include "sandbox_test.h"

/* Where the program is started from: short, since the program relocates itself. */
#define TEST_DEV_UPDATE "/var/bin/update"

struct TEST_RUN_S
{
    int iStatus;
    std::string strOut;
};

bool TEST_Has(const std::string &s, const std::string &strPart);

/* The program from TEST_DEV_UPDATE with these words, in a nested sandbox. */
TEST_RUN_S TEST_RunProgram(std::vector<std::string> words);

/* The version file of an installed 1229P01 with a build time, and the three
 * images (kernel, application, web plug-in) of TEST_PackageArgs, of
 * pseudo-random bytes. */
void TEST_WriteInstalledAndImages(void);

/* mkpkg's words for a package at strPath of the three images. */
std::vector<std::string> TEST_PackageArgs(const std::string &strPath, const std::string &strPub,
                                          const char *pszCompat);

/* Makes that package at strPath, carrying pszUpdater when given. Call it
 * through ASSERT_NO_FATAL_FAILURE. */
void TEST_MakePackage(const std::string &strPath, const std::string &strPub, const char *pszCompat,
                      const char *pszUpdater);

/* mkpkg's words that sign a package with a key the build trusts (signer1 of
 * the dev-keys build's test keys); none in a build without keys, so the same
 * case runs on signed packages there and on unsigned ones here. */
std::vector<std::string> TEST_SignWords(void);

/* The signing keys of the tests (signer1, signer2, other): pszBuilt, the
 * keys a keyed build trusts, or in a build without keys a set made afresh
 * in the sandbox. */
std::string TEST_KeyDir(const char *pszBuilt);

class TEST_ProgramRun : public ::testing::Test
{
  protected:
    /* The files of earlier runs removed (pszAlsoRemove: more names for rm
     * -rf), the program copied to TEST_DEV_UPDATE, a root file system that
     * names no flash file system type on /proc/cmdline, and the flash
     * applets (/tmp/busybox) a recording stub. Call it through
     * ASSERT_NO_FATAL_FAILURE. */
    void SetUpRun(const char *pszAlsoRemove);
    void TearDown() override;
};

#endif
