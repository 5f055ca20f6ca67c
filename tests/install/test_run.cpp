/*
 * The update program end to end on a host: every run happens inside the
 * sandbox (a nested one per run, so a reboot ends only that run), with the
 * device tools replaced by recording stubs.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/program_run.h"
#include "entry/update_defs.h"

namespace
{

// Each test builds a package, in some cases damages its bytes on disk, runs the program with a
// list of words and judges it from outside: exit status, printed text, recorded tool calls, files
// left behind and reboots. UpdateRun lays out the installed state before each test, and the
// parameterised fixtures derived from it run one test body over a table of cases. The order in a
// test matters: the package is edited after it is built and before the run, and the reboot count
// is taken before the run because only the difference counts.
const std::string UPDATE = UPDATE_BIN;
const std::string DEV_UPDATE = TEST_DEV_UPDATE;
const std::string PKG_DIR = "/var/pkg";
const std::string PKG = PKG_DIR + "/Program.bin";
const std::string STUB = TEST_RECORD_STUB;

typedef TEST_RUN_S RunOut;

class UpdateRun : public TEST_ProgramRun
{
  protected:
    void SetUp() override
    {
        // A fatal assertion returns only from the function it stands in, so both helpers are
        // wrapped: without that, a failed setup would go on into the test body.
        ASSERT_NO_FATAL_FAILURE(SetUpRun("/program/.version"));
        ASSERT_NO_FATAL_FAILURE(TEST_WriteInstalledAndImages());
    }

    void MakePackage(const std::string &strPath, const std::string &strPub, const char *pszCompat,
                     const char *pszUpdater = nullptr)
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

struct CHECK_CASE_S
{
    const char *pszName;
    const char *pszPub;
    const char *pszCompat;
    bool bCorrupt;
    bool bNoVersion;
    int iStatus; /* the failure code as an exit status */
    const char *pszOut;
    friend void PrintTo(const CHECK_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

// Adds nothing but the case parameter, so the whole setup of UpdateRun runs anew for every case
// and no damage to a package carries over.
class CheckOnly : public UpdateRun, public ::testing::WithParamInterface<CHECK_CASE_S>
{
};

TEST_P(CheckOnly, Outcomes)
{
    const CHECK_CASE_S &c = GetParam();
    MakePackage(PKG, c.pszPub, c.pszCompat);
    if (c.bCorrupt)
    {
        ASSERT_EQ(
            0,
            system(
                "printf 'X' | dd of=/var/pkg/Program.bin bs=1 seek=5000 conv=notrunc 2>/dev/null"));
    }
    if (c.bNoVersion)
    {
        unlink("/program/.version");
    }
    int iReboots = SANDBOX_RebootCount();
    RunOut r = Run({"-local", PKG_DIR, "all", "-check"});
    EXPECT_EQ(c.iStatus, r.iStatus) << c.pszName << "\n" << r.strOut;
    EXPECT_TRUE(Has(r.strOut, c.pszOut)) << c.pszName << "\n" << r.strOut;
    if (c.iStatus != 0)
    {
        EXPECT_TRUE(Has(r.strOut, "load or update failed!err:" + std::to_string((int8_t)c.iStatus)))
            << c.pszName;
    }
    EXPECT_EQ(iReboots, SANDBOX_RebootCount()) << c.pszName;
    EXPECT_TRUE(SANDBOX_Calls().empty()) << c.pszName; /* nothing written, nothing stopped */
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CheckOnly,
    ::testing::Values(CHECK_CASE_S{"passes", "B1229P02", "Other,Unknown", false, false, 0,
                                   "Begin to start watch!"},
                      CHECK_CASE_S{"crc", "B1229P02", "Unknown", true, false, UPDATE_EXIT_CRC,
                                   "update check crc failed.\n"},
                      CHECK_CASE_S{"board", "B1229P02", "Other", false, false, UPDATE_EXIT_BOARD,
                                   "Board type is not compatible.\n"},
                      CHECK_CASE_S{"not_newer", "B1229P01", "Unknown", false, false,
                                   UPDATE_EXIT_VERSION, "not need update!\n"},
                      CHECK_CASE_S{"no_version_file", "B1229P02", "Unknown", false, true,
                                   UPDATE_EXIT_VERSION, "open version file error"}),
    TEST_CaseName());

/* The package without an updater is written by this updater itself. */
TEST_F(UpdateRun, LocalInstallWritesEachPartitionInTurn)
{
    MakePackage(PKG, "B1229P02", "Unknown");
    // With -w a successful run ends with status 0 instead of a reboot, so the calls and files
    // below belong to a finished run.
    RunOut r = Run({"-local", PKG_DIR, "all", "-w"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;

    // The services and the database are stopped before the first erase, and each partition is
    // erased right before it is written. -g is the image's offset in the package and -l its
    // length, with the images back to back: 4096 + 70000 = 74096, and 74096 + 300000 = 374096. The
    // comparison covers the order and every argument, so an extra call fails it too.
    std::vector<std::vector<std::string>> want = {
        {"mt", "boardagent", "set", "smart", "stop"},
        {"killall", "daemon", "core"},
        {"pg_ctl", "stop", "-D", "/var/fs_disk/database", "-m", "fast"},
        {"killall", "postgres"},
        {"busybox", "flash_eraseall", "/dev/mtd4"},
        {"nandwrite", "-p", "/dev/mtd4", "-g", "4096", "-l", "70000", "-m", PKG},
        {"busybox", "flash_eraseall", "/dev/mtd5"},
        {"nandwrite", "-p", "/dev/mtd5", "-g", "74096", "-l", "300000", "-m", PKG},
        {"busybox", "flash_eraseall", "/dev/mtd6"},
        {"nandwrite", "-p", "/dev/mtd6", "-g", "374096", "-l", "5000", "-m", PKG},
    };
    EXPECT_EQ(want, SANDBOX_Calls()) << r.strOut;
    // The progress file ends at 100 after a success; a refused package leaves 101 there.
    EXPECT_EQ("100", SANDBOX_ReadFile("/tmp/update_rate.log"));
    std::string strRecord = SANDBOX_ReadFile("/var/runtime/log/update_record.log");
    // Position 0 means the record starts with these two lines; what follows them is left open. The
    // text has to match the program's letter for letter, spelling included.
    EXPECT_EQ(
        0u, strRecord.find("Previous Verion: KDPQV100R001B01\nUpgraded Verion: KDPQV100R002B07\n"))
        << strRecord;
    EXPECT_TRUE(Has(r.strOut, "done!\n"));
    /* A plain command carries the updater bit: no summary line. */
    EXPECT_FALSE(Has(r.strOut, "success!"));
    EXPECT_FALSE(Has(r.strOut, "reboot"));
    std::string strLog = SANDBOX_ReadFile("/var/log/update.log");
    // The log joins the program's path and its words with a space after each one, hence the space
    // before the newline.
    EXPECT_TRUE(Has(strLog, "]Start update process: " + DEV_UPDATE + " -local /var/pkg all -w \n"));
}

/* One case a test of its own: each waits for the program's pauses before a
 * reboot, and ctest runs them side by side. */
struct SUMMARY_CASE_S
{
    const char *pszName;
    std::vector<std::string> words;
    bool bCorrupt;
    // Either the program's own status or SANDBOX_EXIT_REBOOT, which the nested sandbox returns
    // when the run ended in a reboot.
    int iStatus;
    std::vector<const char *> apszHas;
    std::vector<const char *> apszNot;
    friend void PrintTo(const SUMMARY_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Summary : public UpdateRun, public ::testing::WithParamInterface<SUMMARY_CASE_S>
{
};

TEST_P(Summary, AndRebootRules)
{
    const SUMMARY_CASE_S &c = GetParam();
    MakePackage(PKG, "B1229P02", "Unknown");
    if (c.bCorrupt)
    {
        // The same damage as in the check-only cases: one byte of the kernel image, with the
        // file's length unchanged.
        ASSERT_EQ(
            0,
            system(
                "printf 'X' | dd of=/var/pkg/Program.bin bs=1 seek=5000 conv=notrunc 2>/dev/null"));
    }
    int iReboots = SANDBOX_RebootCount();
    RunOut r = Run(c.words);
    EXPECT_EQ(c.iStatus, r.iStatus) << r.strOut;
    for (const char *psz : c.apszHas)
    {
        EXPECT_TRUE(Has(r.strOut, psz)) << psz << "\n" << r.strOut;
    }
    for (const char *psz : c.apszNot)
    {
        EXPECT_FALSE(Has(r.strOut, psz)) << psz;
    }
    // A run that reboots must do so exactly once, and any other run not at all.
    EXPECT_EQ(iReboots + (c.iStatus == SANDBOX_EXIT_REBOOT ? 1 : 0), SANDBOX_RebootCount());
}

// -loop is the word a relaunched updater is given, so the first two cases play that role and
// expect the summary. The items are named as program, uImage but reported with uImage first, so
// the output does not follow the command line. The last two show what -w covers: it holds back the
// reboot after a success, not the one after a failure.
INSTANTIATE_TEST_SUITE_P(
    Runs, Summary,
    ::testing::Values(SUMMARY_CASE_S{"relaunched_run_summary",
                                     {"-local", PKG_DIR, "all", "-w", "-loop"},
                                     false,
                                     0,
                                     {"update all success!\n"},
                                     {"System reboot"}},
                      /* single items: one summary line each, in bit order, and no "all" */
                      SUMMARY_CASE_S{"relaunched_items_summary",
                                     {"-local", PKG_DIR, "program", "uImage", "-w", "-loop"},
                                     false,
                                     0,
                                     {"update uImage success!\nupdate program success!\n"},
                                     {"update all success!", "System reboot"}},
                      SUMMARY_CASE_S{"success_reboots",
                                     {"-local", PKG_DIR, "all"},
                                     false,
                                     SANDBOX_EXIT_REBOOT,
                                     {"Update success. System reboot now..."},
                                     {"Update failed"}},
                      SUMMARY_CASE_S{
                          "failure_reboots_despite_wait",
                          {"-local", PKG_DIR, "all", "-w"},
                          true,
                          SANDBOX_EXIT_REBOOT,
                          {"update check crc failed.\n", "Update failed. System reboot soon..."},
                          {"Update success"}}),
    TEST_CaseName());

/* A kernel entry edited to run past the end of the package: the checksum
 * still matches, so a check-only run passes; an update fails before any
 * partition is erased (and reboots, as every failed update does). */
struct PAST_END_CASE_S
{
    const char *pszName;
    std::vector<std::string> words;
    int iStatus;
    const char *pszOut;
    friend void PrintTo(const PAST_END_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class EntryPastTheEnd : public UpdateRun, public ::testing::WithParamInterface<PAST_END_CASE_S>
{
};

TEST_P(EntryPastTheEnd, WritesNothing)
{
    const PAST_END_CASE_S &c = GetParam();
    // The value written below stays within 32 bits even when the offset is added: 4096 +
    // 4000000000 = 4000004096, less than 4294967296. The entry therefore fails for its size and
    // not through a sum that wraps around.
    MakePackage(PKG, "B1229P02", "Unknown");
    /* FileLength of entry 3 (the kernel), little-endian 4000000000. */
    ASSERT_EQ(0, system("printf '\\000\\050\\153\\356' | dd of=/var/pkg/Program.bin bs=1 "
                        "seek=2612 conv=notrunc 2>/dev/null"));
    RunOut r = Run(c.words);
    EXPECT_EQ(c.iStatus, r.iStatus) << c.pszName << "\n" << r.strOut;
    EXPECT_TRUE(Has(r.strOut, c.pszOut)) << c.pszName << "\n" << r.strOut;
    // Erasing goes through busybox and writing through nandwrite, so these two empty lists show
    // that flash was left alone. Other tools are not asked about, which leaves the stopping of
    // services open.
    EXPECT_TRUE(SANDBOX_CallsOf("busybox").empty()) << c.pszName << ": nothing erased";
    EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty()) << c.pszName << ": nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EntryPastTheEnd,
    ::testing::Values(
        PAST_END_CASE_S{
            "check_only", {"-local", PKG_DIR, "all", "-check"}, 0, "Begin to start watch!"},
        PAST_END_CASE_S{"update",
                        {"-local", PKG_DIR, "all", "-w"},
                        SANDBOX_EXIT_REBOOT,
                        "update uImage.bin: sub image uImage (FileOffset 4096, FileLength "
                        "4000000000) ends past the end of the file; nothing is written\n"}),
    TEST_CaseName());

/* A header text of 256 bytes without a separator is the inner version, cut
 * inside its area: the record holds nothing from beyond it. */
TEST_F(UpdateRun, RecordOfAHeadWithoutSeparator)
{
    MakePackage(PKG, "B1229P02", "Unknown");
    // Only the first 256 bytes are replaced; conv=notrunc keeps the table and the images behind
    // them, so there is still something to install.
    ASSERT_EQ(0, system("head -c 256 /dev/zero | tr '\\0' K | dd of=/var/pkg/Program.bin "
                        "conv=notrunc 2>/dev/null"));
    RunOut r = Run({"-local", PKG_DIR, "all", "-w", "-f"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;
    std::string strRecord = SANDBOX_ReadFile("/var/runtime/log/update_record.log");
    // Of the 256 letters 255 are expected, followed at once by the newline. One letter more, or
    // any byte from behind the text, would break the match.
    EXPECT_EQ(0u, strRecord.find("Previous Verion: KDPQV100R001B01\nUpgraded Verion: " +
                                 std::string(255, 'K') + "\n"))
        << strRecord;
}

/* A package that carries an updater is installed by that updater: here a
 * recording stand-in that reports success. */
TEST_F(UpdateRun, HandOverToThePackagesUpdater)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage(PKG, "B1229P02", "Unknown", "/var/img/newupdate");
    RunOut r = Run({"-local", PKG_DIR, "all", "-w"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    ASSERT_EQ(1u, calls.size()) << r.strOut;
    // The new updater gets the caller's words with two changes: the directory ends in a slash, and
    // -loop is added at the end.
    std::vector<std::string> want = {"update", "-local", "/var/pkg/", "all", "-w", "-loop"};
    EXPECT_EQ(want, calls[0]);
    /* The hard link was moved back onto the package name. */
    EXPECT_NE(0, access("/var/pkg//lnAll.bin", F_OK));
    // The package must still be there under its own name after the hand-over, since the run worked
    // on a link to it for a while.
    EXPECT_EQ(0, access(PKG.c_str(), F_OK));
    EXPECT_EQ("100", SANDBOX_ReadFile("/tmp/update_rate.log"));
    // The stub writes nothing, so a nandwrite call here could only come from this program
    // installing the package a second time.
    EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty());
}

TEST_F(UpdateRun, HandOverWordsAreQuoted)
{
    /* A directory with shell syntax in it reaches the new updater unchanged. */
    const std::string strDir = "/var/pkg/a b;$(touch /tmp/canary)'q";
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    // The directory is made through a shell as well, so the dollar sign is escaped inside double
    // quotes; otherwise this very command would run the touch and create the canary.
    ASSERT_EQ(
        0,
        system(
            ("mkdir -p \"" + std::string("/var/pkg/a b;\\$(touch /tmp/canary)'q") + "\"").c_str()));
    MakePackage(strDir + "/Program.bin", "B1229P02", "Unknown", "/var/img/newupdate");
    RunOut r = Run({"-local", strDir, "all", "-w"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    ASSERT_EQ(1u, calls.size());
    // Word 2 follows "update" and "-local". Getting the whole name in one word shows that the
    // space did not split it, the semicolon did not end the command and the single quote did not
    // close a quoted string.
    EXPECT_EQ(strDir + "/", calls[0][2]);
    // The file would exist if a shell had carried out the $(...) part of the name.
    EXPECT_NE(0, access("/tmp/canary", F_OK));
}

TEST_F(UpdateRun, RelocatesToRamWithTheSameWords)
{
    MakePackage(PKG, "B1229P02", "Unknown");
    RunOut r = Run({"-local", PKG_DIR, "all", "-check"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;
    // The copy in RAM must equal the program on disk byte for byte.
    EXPECT_EQ(SANDBOX_ReadFile(DEV_UPDATE), SANDBOX_ReadFile("/tmp/memupdate"));
    std::string strLog = SANDBOX_ReadFile("/var/log/update.log");
    // The log names the path the program was first started by, not /tmp/memupdate, and the words
    // are unchanged.
    EXPECT_TRUE(
        Has(strLog, "Start update process: " + DEV_UPDATE + " -local /var/pkg all -check \n"));
}

TEST_F(UpdateRun, LongProgramPathCannotRelocate)
{
    // The path comes to 9 + 60 + 7 = 76 characters.
    const std::string strLong = "/var/bin/" + std::string(60, 'd') + "/update";
    ASSERT_EQ(0, SANDBOX_Exec({"/bin/mkdir", "-p", strLong.substr(0, strLong.rfind('/'))}));
    ASSERT_EQ(0, SANDBOX_Exec({"/bin/cp", UPDATE, strLong}));
    MakePackage(PKG, "B1229P02", "Unknown");
    std::string strOut;
    // The run goes straight through SANDBOX_Run because the program has to be started by its long
    // path. The failure ends in a reboot even though -check was given, unlike a package that fails
    // its check.
    EXPECT_EQ(SANDBOX_EXIT_REBOOT,
              SANDBOX_Run({strLong, "-local", PKG_DIR, "all", "-check"}, &strOut));
    EXPECT_TRUE(Has(strOut, "read update link failed, error: ")) << strOut;
    // The run stops before any copy is made in RAM.
    EXPECT_NE(0, access("/tmp/memupdate", F_OK));
}

TEST_F(UpdateRun, SecondInstanceIsRefused)
{
    MakePackage(PKG, "B1229P02", "Unknown");
    /* The device's pidof, and another process that goes by the program's
     * name in the same run; the program starts once pidof finds that one
     * (it lives until the nested sandbox ends with the program). */
    ASSERT_EQ(0, symlink("/bin/busybox", "/usr/sbin/pidof"));
    int iReboots = SANDBOX_RebootCount();
    RunOut r;
    r.iStatus = SANDBOX_Run({"/bin/bash", "-c",
                             "export PATH=/var/bin:$PATH; (exec -a update sleep 100000 &);"
                             " n=0; until pidof update >/dev/null; do n=$((n + 1));"
                             " [ $n -lt 6000 ] || { echo 'the other update never ran'; exit 98; };"
                             " sleep 0.01; done;"
                             " exec update -local " +
                                 PKG_DIR + " all -check"},
                            &r.strOut);
    unlink("/usr/sbin/pidof");
    EXPECT_EQ(UPDATE_EXIT_ERR, r.iStatus) << r.strOut;
    EXPECT_EQ("Update is running, please wait.", r.strOut);
    EXPECT_EQ(iReboots, SANDBOX_RebootCount());
}

} // namespace
