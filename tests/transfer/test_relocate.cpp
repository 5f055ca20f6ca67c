/*
 * The relaunch path end to end: a request this updater does not fully
 * understand goes to the updater the package carries, once the package has
 * passed its checks. Every run happens in a nested sandbox with the device
 * tools replaced by recording stubs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/program_run.h"
#include "entry/update_defs.h"

namespace
{

const std::string PKG_DIR = "/var/pkg";
const std::string PKG = PKG_DIR + "/Program.bin";
const std::string STUB = TEST_RECORD_STUB;

typedef TEST_RUN_S RunOut;

class Relaunch : public TEST_ProgramRun
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SetUpRun("/program/.version"));
        ASSERT_NO_FATAL_FAILURE(TEST_WriteInstalledAndImages());
    }

    static void MakePackage(const std::string &strPath, const std::string &strPub,
                            const char *pszCompat, const char *pszUpdater)
    {
        TEST_MakePackage(strPath, strPub, pszCompat, pszUpdater);
    }

    static RunOut Run(std::vector<std::string> words)
    {
        return TEST_RunProgram(words);
    }

    static bool Has(const std::string &s, const std::string &strPart)
    {
        return TEST_Has(s, strPart);
    }
};

/* An unrecognised word hands the request to the package's updater: only
 * once the package's checksum matches, or when the request is forced. */
struct RELAUNCH_CASE_S
{
    const char *pszName;
    bool bCorrupt;
    bool bForce;
    int iStatus;
    bool bLaunched;
    friend void PrintTo(const RELAUNCH_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class RelaunchWithUnknownWords : public Relaunch,
                                 public ::testing::WithParamInterface<RELAUNCH_CASE_S>
{
};

TEST_P(RelaunchWithUnknownWords, ChecksThePackage)
{
    const RELAUNCH_CASE_S &c = GetParam();
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    unlink("/tmp/busybox"); /* the package's updater is unpacked there */
    MakePackage(PKG, "B1229P02", "Unknown", "/var/img/newupdate");
    if (c.bCorrupt)
    {
        ASSERT_EQ(0, system("printf 'X' | dd of=/var/pkg/Program.bin bs=1 seek=5000 "
                            "conv=notrunc 2>/dev/null"));
    }
    std::vector<std::string> words = {"-local", PKG_DIR, "all", "newopt"};
    if (c.bForce)
    {
        words.push_back("-f");
    }
    RunOut r = Run(words);
    EXPECT_EQ(c.iStatus, r.iStatus) << c.pszName << "\n" << r.strOut;
    EXPECT_EQ(c.bLaunched, !SANDBOX_CallsOf("busybox").empty()) << c.pszName << "\n" << r.strOut;
    EXPECT_EQ(!c.bLaunched, Has(r.strOut, "update check crc failed.\n")) << c.pszName;
    if (!c.bLaunched)
    {
        EXPECT_NE(0, access("/tmp/busybox", F_OK)) << c.pszName << ": nothing unpacked";
        EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log")) << c.pszName;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RelaunchWithUnknownWords,
                         ::testing::Values(RELAUNCH_CASE_S{"intact", false, false, 0, true},
                                           RELAUNCH_CASE_S{"corrupt", true, false, UPDATE_EXIT_CRC,
                                                           false},
                                           RELAUNCH_CASE_S{"corrupt_forced", true, true, 0, true}),
                         TEST_CaseName());

} // namespace
