/*
 * What was checked is what is used until the run ends, with another local
 * user (uid 65534, setpriv) beside the update: a package or an image that
 * user can change is used only as the program's own copy; the relaunched
 * updater reads the very package that was checked; a directory of the
 * user's at "/tmp/Program.bin" is moved aside; the relaunch path gates the
 * package as the update thread does. Where the user acts during a run, the
 * run is held at a device tool (the service stop's pg_ctl, the first erase)
 * until the user is done. Each test runs in both builds, with and without
 * trusted keys, unless its fault needs a signature to exist.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/program_run.h"
#include "common/random_bytes.h"
#include "package/update_trust.h"

namespace
{

const std::string MKPKG = MKPKG_BIN;
const std::string STUB = TEST_RECORD_STUB;
/* Only root can write below /var: a program of the user's that leaves this
 * file ran as root. */
const std::string RAN_MARK = "/var/planted.ran";
const std::string PLANTED = "#!/bin/sh\nid -u >> " + RAN_MARK + "\n";
const std::string HELD = "/var/held";
const std::string GO = "/var/go";
/* The package's updater in the hand-over cases: it records what it was
 * handed ("update -local DIR ..."). */
const std::string HANDED = "/var/handed.sum";
/* PLANTED as long as STUB: a package of the user's whose table is that of
 * root's package with the recording stub as its updater. */
std::string PlantedLikeStub()
{
    return PLANTED + std::string(STUB.size() - PLANTED.size() - 1, '#') + "\n";
}
const std::string HANDED_STAT = "/var/handed.stat";
const std::string SUM_UPDATER = "#!/bin/sh\nsha256sum \"$3/Program.bin\" | cut -c1-64 > " + HANDED +
                                "\nstat -c '%u %a' \"$3/Program.bin\" > " + HANDED_STAT + "\n";
/* On the host's disk, not in RAM: the out dir of this test. */
const std::string DISK_DIR = std::string(SANDBOX_OUT_DIR) + "/pkg";

/* A shell loop that waits (with a deadline of a minute) until FILE exists. */
std::string WaitFor(const std::string &strFile)
{
    return "i=0; while [ ! -e " + strFile +
           " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
}

class Sealed : public TEST_ProgramRun
{
  protected:
    std::string strKeys;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            SetUpRun("/program/.version /var/held /var/go /var/handed.sum /var/handed.stat "
                     "/var/planted.ran /var/run.out /var/written"));
        ASSERT_NO_FATAL_FAILURE(TEST_WriteInstalledAndImages());
        strKeys = TEST_KeyDir(UPDATE_TEST_KEY_DIR);
    }

    static bool Keyed()
    {
        return UPDATE_TrustKeyCount() > 0;
    }

    /* A package signed by signer1, or unsigned with bSigned false. */
    void MakePackage(const std::string &strPath, const std::string &strUpdater, bool bSigned = true,
                     const std::string &strPub = "B1229P02", const char *pszCompat = "Unknown")
    {
        std::vector<std::string> argv = TEST_PackageArgs(strPath, strPub, pszCompat);
        argv.insert(argv.end(), {"--updater", strUpdater});
        if (bSigned)
        {
            /* the stand-in updaters trust no key */
            argv.insert(argv.end(), {"--sign", strKeys + "/signer1.pem", "--any-updater"});
        }
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
    }

    static void AsUser(const std::string &strLine)
    {
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", "/bin/sh", "-c", strLine},
                                  &strOut))
            << strLine << "\n"
            << strOut;
    }

    /* The tool at strPath holds the run (it marks HELD and waits for GO). */
    static void HoldAt(const std::string &strPath, const std::string &strRest = "")
    {
        ASSERT_EQ(
            0, SANDBOX_WriteFile(
                   strPath, "#!/bin/sh\n" + strRest + "touch " + HELD + "\n" + WaitFor(GO), 0755));
    }

    /* The program with these words, held at a tool (HoldAt) while the
     * local user runs strUserLine (whatever it gives); the run's output,
     * and its status (the sandbox's on a reboot). */
    static TEST_RUN_S RunHeld(const std::vector<std::string> &words, const std::string &strUserLine)
    {
        std::string strRun = TEST_DEV_UPDATE;
        for (const std::string &w : words)
        {
            strRun += " '" + w + "'";
        }
        EXPECT_EQ(0, SANDBOX_WriteFile("/var/user.sh", strUserLine + "\n", 0644));
        const std::string strScript =
            strRun + " > /var/run.out 2>&1 & p=$!\n" + WaitFor(HELD) +
            "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh /var/user.sh "
            "> /var/user.out 2>&1\n"
            "touch " +
            GO + "; wait $p; exit $?\n";
        TEST_RUN_S r;
        r.iStatus = SANDBOX_Run({"/bin/sh", "-c", strScript}, &r.strOut);
        r.strOut = SANDBOX_ReadFile("/var/run.out") + SANDBOX_ReadFile("/var/user.out");
        return r;
    }

    static int UpdaterRuns()
    {
        int iRuns = 0;
        for (const SANDBOX_ARGV_T &call : SANDBOX_CallsOf("busybox"))
        {
            iRuns += !call.empty() && call[0] == "update";
        }
        return iRuns;
    }

    static std::string Sum(const std::string &strPath)
    {
        std::string strOut;
        EXPECT_EQ(0, SANDBOX_Exec({"/bin/sh", "-c", "sha256sum '" + strPath + "' | cut -c1-64"},
                                  &strOut));
        return strOut;
    }

    void ExpectNothingOfTheUsersRan(const TEST_RUN_S &r)
    {
        EXPECT_NE(0, access(RAN_MARK.c_str(), F_OK)) << "a program of the user's ran as root\n"
                                                     << r.strOut;
    }
};

/* The user's copy of a signed package at "/tmp/Program.bin": once the check
 * passed, the user writes a script of theirs over the updater's bytes. */
TEST_F(Sealed, PackageOfTheUserInRamIsUsedAsTheProgramsCopy)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage("/var/pkg/Program.bin", "/var/img/newupdate");
    std::string strPackage = SANDBOX_ReadFile("/var/pkg/Program.bin");
    size_t ulAt = strPackage.find(STUB);
    ASSERT_NE(std::string::npos, ulAt);
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/planted.part", PlantedLikeStub(), 0644));
    AsUser("cp /var/pkg/Program.bin /tmp/Program.bin");
    HoldAt("/usr/sbin/pg_ctl");

    TEST_RUN_S r =
        RunHeld({"-local", "/tmp", "all", "-w"},
                "dd if=/var/planted.part of=/tmp/Program.bin bs=1 seek=" + std::to_string(ulAt) +
                    " conv=notrunc");
    ExpectNothingOfTheUsersRan(r);
    if (Keyed())
    {
        /* verified and used as the program's own copy: the package's updater ran */
        EXPECT_EQ(0, r.iStatus) << r.strOut;
        EXPECT_TRUE(TEST_Has(r.strOut, "/tmp/Program.bin may be changed by another user"))
            << r.strOut;
        EXPECT_TRUE(TEST_Has(r.strOut, "package signature valid")) << r.strOut;
        EXPECT_EQ(1, UpdaterRuns()) << r.strOut;
    }
}

/* Root's own package in a directory of the user's: the user moves a package
 * of theirs over it once the check passed. */
TEST_F(Sealed, PackageInADirectoryOfTheUserIsUsedAsTheProgramsCopy)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "without keys a package is anyone's who can compute its CRC";
    }
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/planted", PlantedLikeStub(), 0755));
    MakePackage("/var/pkg/planted.bin", "/var/img/planted", false);
    AsUser("mkdir /tmp/userpkg");
    MakePackage("/tmp/userpkg/Program.bin", "/var/img/newupdate");
    HoldAt("/usr/sbin/pg_ctl");

    TEST_RUN_S r = RunHeld({"-local", "/tmp/userpkg", "all", "-w"},
                           "cp /var/pkg/planted.bin /tmp/userpkg/new && "
                           "mv -f /tmp/userpkg/new /tmp/userpkg/Program.bin");
    ExpectNothingOfTheUsersRan(r);
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(
        TEST_Has(r.strOut, "update relocate /tmp/userpkg/Program.bin -> /tmp/Program.bin\n"))
        << r.strOut;
    EXPECT_EQ(1, UpdaterRuns()) << r.strOut;
}

/* A single image in a directory of the user's: the user swaps it between
 * the check and the write (held at the erase). */
TEST_F(Sealed, ImageInADirectoryOfTheUserIsWrittenFromTheProgramsCopy)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without keys writes any image";
    }
    AsUser("mkdir /tmp/userimg");
    ASSERT_EQ(0, system("cp /var/img/uImage /tmp/userimg/uImage"));
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec({MKPKG, "sign-image", "/tmp/userimg/uImage", "--key",
                               strKeys + "/signer2.pem"},
                              &strOut))
        << strOut;
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/other", TEST_RandomBytes(70000, 9), 0644));
    HoldAt("/usr/bin/busybox");
    ASSERT_EQ(0,
              SANDBOX_WriteFile("/usr/sbin/nandwrite",
                                "#!/bin/sh\nfor a; do f=$a; done; cp \"$f\" /var/written\n", 0755));

    TEST_RUN_S r = RunHeld({"-debug", "-local", "/tmp/userimg", "uImage", "-w"},
                           "cp /var/img/other /tmp/userimg/n && mv -f /tmp/userimg/n "
                           "/tmp/userimg/uImage");
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(TEST_Has(r.strOut, "image signature valid")) << r.strOut;
    EXPECT_EQ(Sum("/var/img/uImage"), Sum("/var/written"))
        << "the bytes written are not those checked";
}

/* Root's package at /tmp/Program.bin.d/Program.bin, a file of the user's
 * at /tmp/Program.bin: the directory derived from the path ("/tmp/") holds
 * the user's file, so the relaunched updater gets the program's copy. */
struct HANDOVER_CASE_S
{
    const char *pszName;
    const char *pszExtra; /* a word the updater does not know: the relaunch path */
    friend void PrintTo(const HANDOVER_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class HandOver : public Sealed, public ::testing::WithParamInterface<HANDOVER_CASE_S>
{
};

TEST_P(HandOver, UpdaterReadsThePackageThatWasChecked)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/sumupdate", SUM_UPDATER, 0755));
    ASSERT_EQ(0, system("mkdir -p /tmp/Program.bin.d"));
    MakePackage("/tmp/Program.bin.d/Program.bin", "/var/img/sumupdate");
    std::string strSum = Sum("/tmp/Program.bin.d/Program.bin");
    AsUser("printf 'of the user' > /tmp/Program.bin");
    std::vector<std::string> words = {"-local", "/tmp/Program.bin.d", "all", "-w"};
    if (GetParam().pszExtra != nullptr)
    {
        words.push_back(GetParam().pszExtra);
    }
    TEST_RUN_S r = TEST_RunProgram(words);
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(strSum, SANDBOX_ReadFile(HANDED)) << r.strOut;
    EXPECT_TRUE(TEST_Has(r.strOut, "package directory /tmp/ holds another file than "
                                   "/tmp/Program.bin.d/Program.bin: handed over on "
                                   "/tmp/Program.bin\n"))
        << r.strOut;
}

INSTANTIATE_TEST_SUITE_P(Sealed, HandOver,
                         ::testing::Values(HANDOVER_CASE_S{"installer", nullptr},
                                           HANDOVER_CASE_S{"relaunch", "newword"}),
                         TEST_CaseName());

/* A package of the user's at "/tmp/Program.bin" (in a build without keys
 * too): the relaunched updater reads the program's copy, which the user
 * cannot change. */
TEST_F(Sealed, PackageOfTheUserIsHandedOverAsTheProgramsCopy)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/sumupdate", SUM_UPDATER, 0755));
    MakePackage("/var/pkg/Program.bin", "/var/img/sumupdate");
    AsUser("cp /var/pkg/Program.bin /tmp/Program.bin");
    TEST_RUN_S r = TEST_RunProgram({"-local", "/tmp", "all", "-w"});
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(Sum("/var/pkg/Program.bin"), SANDBOX_ReadFile(HANDED)) << r.strOut;
    EXPECT_EQ("0 600\n", SANDBOX_ReadFile(HANDED_STAT)) << r.strOut;
    EXPECT_TRUE(TEST_Has(r.strOut, "/tmp/Program.bin may be changed by another user")) << r.strOut;
}

/* A package whose directory holds it as "Program.bin" is handed over where
 * it lies, as before. */
TEST_F(Sealed, PackageOfRootIsHandedOverWhereItLies)
{
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/sumupdate", SUM_UPDATER, 0755));
    MakePackage("/var/pkg/Program.bin", "/var/img/sumupdate");
    TEST_RUN_S r = TEST_RunProgram({"-local", "/var/pkg", "all", "-w"});
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(Sum("/var/pkg/Program.bin"), SANDBOX_ReadFile(HANDED)) << r.strOut;
    EXPECT_TRUE(TEST_Has(r.strOut, "-local '/var/pkg/'")) << r.strOut;
    EXPECT_FALSE(TEST_Has(r.strOut, "update relocate")) << r.strOut;
}

/* A directory of the user's at "/tmp/Program.bin" is moved aside for the
 * copy of a package that lies on a disk. */
TEST_F(Sealed, DirectoryOfTheUserAtTheCopysNameIsMovedAside)
{
    ASSERT_EQ(0, system(("rm -rf '" + DISK_DIR + "' && mkdir -p '" + DISK_DIR + "'").c_str()));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage(DISK_DIR + "/Program.bin", "/var/img/newupdate");
    AsUser("mkdir /tmp/Program.bin && touch /tmp/Program.bin/x");
    TEST_RUN_S r = TEST_RunProgram({"-local", DISK_DIR, "all", "-w"});
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(1, UpdaterRuns()) << r.strOut;
    bool bAside = false;
    DIR *pDir = opendir("/tmp");
    ASSERT_NE(nullptr, pDir);
    for (struct dirent *pEnt; (pEnt = readdir(pDir)) != nullptr;)
    {
        bAside |= std::string(pEnt->d_name).rfind("Program.bin.aside.", 0) == 0;
    }
    closedir(pDir);
    EXPECT_TRUE(bAside) << "the user's directory was not moved aside";
}

/* The relaunch path of an unknown word gates the package before it runs
 * the updater the package carries, with the update thread's rules for -f. */
struct GATE_CASE_S
{
    const char *pszName;
    const char *pszPub;
    const char *pszCompat;
    bool bForced;
    bool bRuns;
    friend void PrintTo(const GATE_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class RelaunchGate : public Sealed, public ::testing::WithParamInterface<GATE_CASE_S>
{
};

TEST_P(RelaunchGate, AppliedBeforeTheCarriedUpdaterRuns)
{
    const GATE_CASE_S &c = GetParam();
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage("/var/pkg/Program.bin", "/var/img/newupdate", true, c.pszPub, c.pszCompat);
    unlink("/tmp/busybox");
    std::vector<std::string> words = {"-local", "/var/pkg", "all", "-w"};
    if (c.bForced)
    {
        words.push_back("-f");
    }
    words.push_back("newword");
    TEST_RUN_S r = TEST_RunProgram(words);
    if (c.bRuns)
    {
        EXPECT_EQ(0, r.iStatus) << r.strOut;
        EXPECT_EQ(1, UpdaterRuns()) << r.strOut;
        return;
    }
    EXPECT_NE(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(TEST_Has(r.strOut, "check update valid failed.\n")) << r.strOut;
    EXPECT_EQ(0, UpdaterRuns()) << r.strOut;
    EXPECT_NE(0, access("/tmp/busybox", F_OK)) << "the updater was unpacked";
    EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log"));
}

/* Installed: B1229P01 on board "Unknown" (no /proc/board_type). */
INSTANTIATE_TEST_SUITE_P(
    Sealed, RelaunchGate,
    ::testing::Values(GATE_CASE_S{"newer", "B1229P02", "Unknown", false, true},
                      GATE_CASE_S{"other_board", "B1229P02", "NVR-8", false, false},
                      GATE_CASE_S{"other_board_forced", "B1229P02", "NVR-8", true, false},
                      GATE_CASE_S{"same_version", "B1229P01", "Unknown", false, false},
                      GATE_CASE_S{"older", "B1228P09", "Unknown", false, false},
                      GATE_CASE_S{"older_forced", "B1228P09", "Unknown", true, true}),
    TEST_CaseName());

} // namespace
