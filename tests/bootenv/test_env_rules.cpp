/*
 * Checks the decisions behind an environment refresh without touching flash: which block size a
 * package version implies, and whether the checksums need recomputing at all. Two tests pass every
 * input as an argument, while the last goes through UPDATE_NeedUpdateEnv, which takes the versions
 * from globals and the board and boot loader revision from probes. Each test walks a table of
 * cases, and a failure prints the case's label or inputs.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "bootenv/update_env.h"
#include "entry/update_defs.h"
#include "package/update_gate.h"
#include "sys/update_str.h"

namespace
{

TEST(EnvRules, BlockSizeFromPackageVersion)
{
    // The new size starts at B1222P15. The number after B weighs more than the one after P:
    // B1223P00 is new despite its 00, B1221P99 old despite its 99. Incomplete or empty versions
    // give the old size.
    struct
    {
        const char *pszPub;
        uint32_t uiSize;
    } astCase[] = {
        {"B1222P14", UPDATE_ENV_SIZE_OLD}, {"B1222P15", UPDATE_ENV_SIZE_NEW},
        {"B1222P99", UPDATE_ENV_SIZE_NEW}, {"B1223P00", UPDATE_ENV_SIZE_NEW},
        {"B1221P99", UPDATE_ENV_SIZE_OLD}, {"B1222", UPDATE_ENV_SIZE_OLD},
        {"B1", UPDATE_ENV_SIZE_OLD},       {"", UPDATE_ENV_SIZE_OLD},
    };
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.uiSize, UPDATE_EnvBlockSize(c.pszPub)) << c.pszPub;
    }
}

TEST(EnvRules, WhenTheChecksumsAreRecomputed)
{
    // Both lines carry text or digits that vary by release; the SP3 ending, for instance, does not
    // stop the first from matching.
    const char *pszLineA = "KDPWV520R007B02SP3";
    const char *pszLineB = "KDPXV520R002B14";
    const char *pszBoard = "HXB-D310-K16";
    // The product line and board are ruled on first, then the package, then the installed
    // revision. With B1222P14 a refresh is due even at UB58; with B1222P15 it is due at UB57 but
    // not at UB58. The excluded boards are paired with inputs that would otherwise ask for a
    // refresh, so only the board name can explain their 0.
    struct
    {
        const char *pszWhat;
        const char *pszInner, *pszBoard, *pszUboot, *pszPub;
        int bNeed;
        const char *pszSays;
    } astCase[] = {
        {"older boot loader in the package", pszLineA, pszBoard, "UB58", "B1222P14", 1,
         "Image need to update env\n"},
        {"older, whatever the revision", pszLineB, pszBoard, "UB40", "B1221P99", 1,
         "Image need to update env\n"},
        {"newer package, installed revision 57", pszLineA, pszBoard, "UB57", "B1222P15", 1,
         "Local need to update env\n"},
        {"newer version number, revision 57", pszLineB, pszBoard, "UB57", "B1223P00", 1,
         "Local need to update env\n"},
        {"newer package, revision 58", pszLineA, pszBoard, "UB58", "B1222P15", 0, ""},
        {"revision unreadable", pszLineA, pszBoard, "Unknown", "B1222P15", 0, ""},
        {"revision text too short", pszLineA, pszBoard, "U", "B1222P15", 1,
         "Local need to update env\n"},
        {"other product line", "KDPWV520R007B03", pszBoard, "UB57", "B1222P14", 0, ""},
        {"inner version shorter than the prefix", "KDPWV520R007", pszBoard, "UB57", "B1222P14", 0,
         ""},
        {"excluded board 32", pszLineA, "HXB-D310-K24@32-B", "UB57", "B1222P14", 0, ""},
        {"excluded board 64", pszLineB, "HXB-D310-K24@64-B", "UB57", "B1222P15", 0, ""},
        {"longer board name is not excluded", pszLineA, "HXB-D310-K24@32-B2", "UB57", "B1222P14", 1,
         "Image need to update env\n"},
        {"board unreadable", pszLineA, "Unknown", "UB57", "B1222P14", 1,
         "Image need to update env\n"},
    };
    for (const auto &c : astCase)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.bNeed, UPDATE_EnvNeedRefresh(c.pszInner, c.pszBoard, c.pszUboot, c.pszPub))
            << c.pszWhat;
        EXPECT_EQ(c.pszSays, testing::internal::GetCapturedStdout()) << c.pszWhat;
    }
}

/* The probes answer "Unknown" on a machine without the recorder's /proc
 * files: then only the version record decides. */
TEST(EnvRules, ProbesAndVersionRecord)
{
    // Real probe values could change the results below, which count on an unknown board and
    // revision.
    if (access(UPDATE_PROC_BOARD_TYPE, F_OK) == 0 || access(UPDATE_PROC_UBOOT_REV, F_OK) == 0)
    {
        GTEST_SKIP() << "this machine has the recorder's probe files";
    }
    struct
    {
        const char *pszInner, *pszPub;
        int bNeed;
    } astCase[] = {
        {"KDPWV520R007B02", "B1222P14", 1},
        {"KDPWV520R007B02", "B1222P15", 0}, /* revision "Unknown" */
        {"KDPWV520R007B01", "B1222P14", 0},
    };
    for (const auto &c : astCase)
    {
        UPDATE_StrCopy(g_szLocalInnerVersion, sizeof(g_szLocalInnerVersion), c.pszInner);
        UPDATE_StrCopy(g_szImagePubVersion, sizeof(g_szImagePubVersion), c.pszPub);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.bNeed, UPDATE_NeedUpdateEnv()) << c.pszInner << " " << c.pszPub;
        // The text is dropped here, but the capture must still be ended before the next round
        // starts another.
        testing::internal::GetCapturedStdout();
    }
    // Leaves both globals empty for whichever test runs next in this process.
    g_szLocalInnerVersion[0] = g_szImagePubVersion[0] = '\0';
}

} // namespace
