/*
 * The sandbox seen from the host: whatever runs inside (a SIGTERM to process
 * 1, reboot, writes to the fixed paths), this machine's process 1 and files
 * stay as they were, and the sandbox's records tell what happened.
 *
 * Every script that signals process 1 first checks that it runs in a
 * sandbox, so a broken sandbox fails these tests instead of the machine.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <sstream>
#include <string>

#include "sandbox/sandbox_test.h"

namespace
{

const char *const g_pszGuard =
    "[ -e /proc/self ] && [ \"$(cat /proc/1/comm)\" = upd_sandbox ] && "
    "[ -e /run/upd_sandbox/marker ] || { echo not in a sandbox; exit 99; }\n";

/* The host's process 1: its name and start time (field 22 of its stat). */
std::string HostInit(void)
{
    std::string strStat = SANDBOX_ReadFile("/proc/1/stat");
    size_t ulParen = strStat.rfind(')');
    if (ulParen == std::string::npos)
    {
        return "unreadable";
    }
    std::istringstream stIn(strStat.substr(ulParen + 1));
    std::string strField;
    for (int i = 3; i <= 22; i++)
    {
        stIn >> strField;
    }
    return strStat.substr(0, ulParen + 1) + " started " + strField;
}

/* A host file as it is now: absent, or its identity and contents. */
std::string FileState(const std::string &strPath)
{
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0)
    {
        return "absent";
    }
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           SANDBOX_ReadFile(strPath);
}

/* Host processes whose command line holds strWord. */
int CountHostProcesses(const std::string &strWord)
{
    int iCount = 0;
    DIR *pDir = opendir("/proc");
    for (struct dirent *pstEnt; pDir != nullptr && (pstEnt = readdir(pDir)) != nullptr;)
    {
        std::string strCmd = SANDBOX_ReadFile(std::string("/proc/") + pstEnt->d_name + "/cmdline");
        iCount += strCmd.find(strWord) != std::string::npos;
    }
    if (pDir != nullptr)
    {
        closedir(pDir);
    }
    return iCount;
}

class HostSide : public ::testing::Test
{
  protected:
    std::string strDir; /* host scratch directory */
    std::string strOut; /* the sandbox's --out DIR inside it */

    void SetUp() override
    {
        char szDir[] = "/tmp/upd_sandbox_testXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        strDir = szDir;
        strOut = strDir + "/out";
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + strDir + "'";
        ASSERT_EQ(0, system(strCmd.c_str()));
    }
    /* upd_sandbox --out strOut OPTS -- sh -c 'guard; SCRIPT' */
    int Sandbox(const SANDBOX_ARGV_T &astrOpts, const std::string &strScript,
                std::string *pstrOutput = nullptr)
    {
        SANDBOX_ARGV_T astrArgv = {SANDBOX_BIN, "--out", strOut};
        astrArgv.insert(astrArgv.end(), astrOpts.begin(), astrOpts.end());
        astrArgv.insert(astrArgv.end(), {"--", "/bin/sh", "-c", g_pszGuard + strScript});
        return SANDBOX_Exec(astrArgv, pstrOutput);
    }
};

/* The two ways the program reboots a device. */
class Reboot : public HostSide, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(Reboot, EndsTheSandboxOnlyAndChangesNoHostFile)
{
    const char *apszFixed[] = {"/tmp/Program.bin", "/var/log/update.log", "/usr/sbin/nandwrite"};
    std::string strCanary = strDir + "/canary";
    ASSERT_EQ(0, system(("echo host > '" + strCanary + "'").c_str()));
    std::string strInit = HostInit();
    std::vector<std::string> astrBefore;
    for (const char *pszPath : apszFixed)
    {
        astrBefore.push_back(FileState(pszPath));
    }

    std::string strOutput;
    std::string strScript = "test ! -e " + strCanary + " || exit 98\n" +
                            "for f in /tmp/Program.bin /var/log/update.log /usr/sbin/nandwrite " +
                            strCanary + "; do mkdir -p \"${f%/*}\" && echo sandbox > \"$f\" || " +
                            "exit 97; done\n" + GetParam() + "\nsleep 30; exit 96\n";
    EXPECT_EQ(SANDBOX_EXIT_REBOOT, Sandbox({}, strScript, &strOutput)) << strOutput;

    EXPECT_EQ(strInit, HostInit());
    EXPECT_EQ(1, SANDBOX_RebootCount(strOut.c_str()));
    EXPECT_NE(std::string::npos, SANDBOX_ReadFile(strOut + "/reboot.log").find("signal=SIGTERM"));
    EXPECT_EQ(strcmp(GetParam(), "reboot") == 0 ? SANDBOX_CALLS_T{{"reboot"}} : SANDBOX_CALLS_T{},
              SANDBOX_Calls(strOut.c_str()));
    for (size_t i = 0; i < sizeof(apszFixed) / sizeof(apszFixed[0]); i++)
    {
        EXPECT_EQ(astrBefore[i], FileState(apszFixed[i])) << apszFixed[i];
    }
    EXPECT_EQ("host\n", SANDBOX_ReadFile(strCanary));
}

INSTANTIATE_TEST_SUITE_P(Sandbox, Reboot, ::testing::Values("kill -TERM 1", "reboot"));

TEST_F(HostSide, StubRecordsTheExactArgumentVector)
{
    SANDBOX_ARGV_T astrArgs = {"-p",    "a b", "it's", ";",  "$(touch /tmp/pwned)",
                               "`id`",  "",    "x\ny", "\\", "\"dq\"",
                               "tab\t", "*",   "~",    "#",  "--"};
    SANDBOX_ARGV_T astrArgv = {SANDBOX_BIN, "--out", strOut, "--", "/usr/sbin/nandwrite"};
    astrArgv.insert(astrArgv.end(), astrArgs.begin(), astrArgs.end());
    ASSERT_EQ(0, SANDBOX_Exec(astrArgv));
    astrArgs.insert(astrArgs.begin(), "nandwrite");
    EXPECT_EQ(SANDBOX_CALLS_T{astrArgs}, SANDBOX_Calls(strOut.c_str()));

    /* A second run starts its log afresh; the format is the shell's own. */
    ASSERT_EQ(0, SANDBOX_Exec({SANDBOX_BIN, "--out", strOut, "--", "/usr/sbin/nandwrite", "-p",
                               "a b", "it's", ";", "$(x)", ""}));
    EXPECT_EQ("nandwrite -p 'a b' 'it'\\''s' ';' '$(x)' ''\n",
              SANDBOX_ReadFile(strOut + "/calls.log"));
    std::string strWords;
    EXPECT_EQ(0,
              SANDBOX_Exec({"/bin/sh", "-c", "eval \"set -- $(cat \"$1\")\"; printf '[%s]' \"$@\"",
                            "sh", strOut + "/calls.log"},
                           &strWords));
    EXPECT_EQ("[nandwrite][-p][a b][it's][;][$(x)][]", strWords);
}

TEST_F(HostSide, ExitStatuses)
{
    struct
    {
        SANDBOX_ARGV_T astrOpts;
        SANDBOX_ARGV_T astrCmd;
        int iStatus;
    } astCase[] = {
        {{}, {"/bin/sh", "-c", "exit 7"}, 7},
        {{}, {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {{}, {"no_such_command"}, SANDBOX_EXIT_NOCMD},
        {{}, {"/etc/passwd"}, SANDBOX_EXIT_NOEXEC},
        {{}, {}, SANDBOX_EXIT_SETUP},
        {{"--bogus", "x"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
        {{"--nest"}, {"/bin/true"}, SANDBOX_EXIT_SETUP}, /* not inside a sandbox */
        {{"--tmpfs", "relative"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
        {{"--tmpfs", "/tmp/../etc"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
        {{"--stub", "/run/upd_sandbox/x"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
        {{"--bind", "/no_such_source:/program/x"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
        {{"--bind", "/etc"}, {"/bin/true"}, SANDBOX_EXIT_SETUP},
    };
    for (const auto &c : astCase)
    {
        SANDBOX_ARGV_T astrArgv = {SANDBOX_BIN};
        astrArgv.insert(astrArgv.end(), c.astrOpts.begin(), c.astrOpts.end());
        astrArgv.push_back("--");
        astrArgv.insert(astrArgv.end(), c.astrCmd.begin(), c.astrCmd.end());
        std::string strOutput;
        EXPECT_EQ(c.iStatus, SANDBOX_Exec(astrArgv, &strOutput))
            << testing::PrintToString(astrArgv) << "\n"
            << strOutput;
    }
}

TEST_F(HostSide, OptionsReachOnlyWhatTheyName)
{
    std::string strShared = strDir + "/shared";
    std::string strSource = strDir + "/source";
    ASSERT_EQ(0, mkdir(strShared.c_str(), 0755));
    ASSERT_EQ(0, mkdir(strSource.c_str(), 0755));
    std::string strScript = "echo in > /program/shared/from_inside && echo t > /newtop/x/f && "
                            "/program/bin/tool arg && mkdir /mnt/usb && echo t > /mnt/usb/f && "
                            "test -d /program/source && ! touch /program/source/f 2>/dev/null && "
                            "! touch /etc/from_inside 2>/dev/null";
    std::string strOutput;
    EXPECT_EQ(0, Sandbox({"--tmpfs", "/newtop/x", "--tmpfs", "/mnt", "--bind",
                          strShared + ":/program/shared", "--bind-ro",
                          strSource + ":/program/source", "--stub", "/program/bin/tool"},
                         strScript, &strOutput))
        << strOutput;
    EXPECT_EQ("in\n", SANDBOX_ReadFile(strShared + "/from_inside"));
    EXPECT_EQ((SANDBOX_CALLS_T{{"tool", "arg"}}), SANDBOX_Calls(strOut.c_str()));
    for (const char *pszPath : {"/newtop", "/mnt/usb", "/etc/from_inside"})
    {
        EXPECT_EQ("absent", FileState(pszPath)) << pszPath;
    }
    EXPECT_EQ("absent", FileState(strSource + "/f"));

    /* A missing directory under a host directory is refused, not created. */
    struct
    {
        const char *pszOpt;
        std::string strValue;
    } astRefused[] = {
        {"--tmpfs", "/etc/upd_sandbox_new"},
        {"--stub", "/etc/upd_sandbox_new/tool"},
        {"--bind", strShared + ":/etc/upd_sandbox_new"},
    };
    for (const auto &c : astRefused)
    {
        EXPECT_EQ(SANDBOX_EXIT_SETUP, Sandbox({c.pszOpt, c.strValue}, "true", &strOutput))
            << c.strValue;
        EXPECT_NE(std::string::npos, strOutput.find("will not create")) << strOutput;
        EXPECT_EQ("absent", FileState("/etc/upd_sandbox_new"));
    }
}

void EnterDir(const void *pArg)
{
    if (chdir((const char *)pArg) != 0)
    {
        _exit(98);
    }
}

/* A checkout and a build folder below /tmp (blanks in their paths), for a
 * build of the tool made for them: inside, both are there read-only at their
 * own paths, a command started in one starts there, and the rest of /tmp is
 * still the sandbox's own. */
TEST_F(HostSide, TreesBelowTmpAreShownReadOnly)
{
    const std::string strTrees = SANDBOX_TMP_TREES;
    const std::string strSource = strTrees + "/check out";
    const std::string strBuild = strTrees + "/build dir";
    const std::string strSub = strSource + "/sub";
    ASSERT_EQ(0, system(("rm -rf '" + strTrees + "' && mkdir -p '" + strSub + "' '" + strBuild +
                         "' && echo source > '" + strSub + "/canary' && echo build > '" + strBuild +
                         "/canary'")
                            .c_str()));
    std::string strScript = std::string(g_pszGuard) + "pwd && cat canary '" + strBuild +
                            "/canary' && ! echo x 2>/dev/null >canary && ! touch '" + strBuild +
                            "/new' 2>/dev/null && test ! -e '" + strDir + "' && echo private";
    std::string strOutput;
    EXPECT_EQ(
        0, SANDBOX_Exec({SANDBOX_TMP_TREES_BIN, "--out", strOut, "--", "/bin/sh", "-c", strScript},
                        &strOutput, EnterDir, strSub.c_str()))
        << strOutput;
    EXPECT_EQ(strSub + "\nsource\nbuild\nprivate\n", strOutput);
    EXPECT_EQ("source\n", SANDBOX_ReadFile(strSub + "/canary"));
    EXPECT_EQ("absent", FileState(strBuild + "/new"));
    ASSERT_EQ(0, system(("rm -rf '" + strTrees + "'").c_str()));
}

/* A tree below /sys or /proc cannot be shown: the tool says which, before it
 * makes anything (not even the out dir). */
TEST_F(HostSide, TreeThatCannotBeShownIsRefusedAtOnce)
{
    std::string strOutput;
    EXPECT_EQ(SANDBOX_EXIT_SETUP, SANDBOX_Exec({SANDBOX_SYS_TREE_BIN, "--out", strOut, "--",
                                                "/bin/sh", "-c", "echo ran"},
                                               &strOutput));
    EXPECT_EQ("upd_sandbox: the tree /sys/kernel lies below /sys, which the sandbox replaces and "
              "where nothing can be shown: use a checkout and build folder elsewhere\n",
              strOutput);
    EXPECT_EQ("absent", FileState(strOut));
}

TEST_F(HostSide, EndingTheSandboxEndsAllItsProcesses)
{
    std::string strToken = "998." + std::to_string(getpid());
    EXPECT_EQ(0, Sandbox({}, "sleep " + strToken + " & sleep " + strToken + " & exit 0"));
    EXPECT_EQ(0, CountHostProcesses(strToken));
}

TEST_F(HostSide, SandboxedTestsRefuseToRunOnTheHost)
{
    EXPECT_FALSE(SANDBOX_Inside());
    std::string strOutput;
    /* Listing is harmless and needs no sandbox. */
    EXPECT_EQ(0, SANDBOX_Exec({SANDBOX_INSIDE_TEST, "--gtest_list_tests"}, &strOutput));
    EXPECT_NE(std::string::npos, strOutput.find("SandboxInside.")) << strOutput;
    /* As if the way into the sandbox had been bypassed. */
    setenv("UPD_SANDBOX_REEXEC", "1", 1);
    int iStatus = SANDBOX_Exec({SANDBOX_INSIDE_TEST}, &strOutput);
    unsetenv("UPD_SANDBOX_REEXEC");
    EXPECT_EQ(1, iStatus);
    EXPECT_NE(std::string::npos, strOutput.find("must run inside the test sandbox")) << strOutput;
    EXPECT_EQ(std::string::npos, strOutput.find("[ RUN")) << strOutput;
}

/* ---- users without the right to make namespaces ------------------------ */

typedef struct
{
    int bNobody;     /* run as uid/gid 65534 (needs root) */
    int bNoUnshare;  /* unshare(2) fails with EPERM, as under a container's filter */
    int bNoSysAdmin; /* root without CAP_SYS_ADMIN, as in a container */
} RESTRICT_S;

/* Runs in the child before it execs upd_sandbox. */
void Restrict(const void *pArg)
{
    const RESTRICT_S *pstHow = (const RESTRICT_S *)pArg;
    if (pstHow->bNoSysAdmin)
    {
        struct __user_cap_header_struct stHead = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct astData[2] = {};
        if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN) != 0 ||
            syscall(SYS_capget, &stHead, astData) != 0)
        {
            _exit(120);
        }
        astData[0].effective &= ~(1u << CAP_SYS_ADMIN);
        astData[0].permitted &= ~(1u << CAP_SYS_ADMIN);
        astData[0].inheritable &= ~(1u << CAP_SYS_ADMIN);
        if (syscall(SYS_capset, &stHead, astData) != 0)
        {
            _exit(120);
        }
    }
    if (pstHow->bNoUnshare)
    {
        /* What a container's default filter does: clone3 unknown (callers
         * fall back to clone), namespaces refused (little-endian low word of
         * clone's flags). */
        const unsigned uNs = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET;
        struct sock_filter astCode[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, uNs, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog stProg = {(unsigned short)(sizeof(astCode) / sizeof(astCode[0])),
                                    astCode};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &stProg) != 0)
        {
            _exit(120);
        }
    }
    if (pstHow->bNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                            setresuid(65534, 65534, 65534) != 0))
    {
        _exit(120);
    }
}

TEST_F(HostSide, WithoutNamespacesTheTestsAreSkipped)
{
    /* As root this also takes the way through a user namespace first. */
    RESTRICT_S stHow = {0, 1, 0};
    std::string strOutput;
    EXPECT_EQ(SANDBOX_EXIT_SKIP,
              SANDBOX_Exec({SANDBOX_BIN, "--", "/bin/true"}, &strOutput, Restrict, &stHow))
        << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("sandboxed tests are skipped")) << strOutput;
}

/* Not root, or root stripped of CAP_SYS_ADMIN: the sandbox's root is that of
 * a user namespace, and the sandbox works the same. */
TEST_F(HostSide, UserNamespaceServesWhenNotFullyRoot)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "not root: every sandbox of this run already uses a user namespace";
    }
    RESTRICT_S astHow[] = {{0, 0, 1}, {1, 0, 0}};
    for (const RESTRICT_S &stHow : astHow)
    {
        /* Our scratch directory belongs to the user the sandbox runs as: a
         * user namespace's root may not write where its ids are unmapped. */
        uid_t uId = stHow.bNobody ? 65534 : 0;
        ASSERT_EQ(0, chown(strDir.c_str(), uId, uId));
        std::string strCaseOut = strOut + std::to_string(uId);
        std::string strOutput;
        std::string strState = FileState("/tmp/Program.bin");
        std::string strTool = FileState("/usr/sbin/nandwrite");
        std::string strScript = std::string(g_pszGuard) +
                                "test \"$(id -u)\" = 0 && nandwrite x && "
                                "echo s > /usr/sbin/nandwrite && echo s > /tmp/Program.bin && "
                                "reboot; sleep 30";
        int iStatus =
            SANDBOX_Exec({SANDBOX_BIN, "--out", strCaseOut, "--", "/bin/sh", "-c", strScript},
                         &strOutput, Restrict, &stHow);
        if (stHow.bNobody && (iStatus == SANDBOX_EXIT_NOCMD || iStatus == SANDBOX_EXIT_SKIP))
        {
            GTEST_SKIP() << "this machine gives uid 65534 no sandbox: " << strOutput;
        }
        EXPECT_EQ(SANDBOX_EXIT_REBOOT, iStatus) << "uid " << uId << ": " << strOutput;
        EXPECT_EQ((SANDBOX_CALLS_T{{"nandwrite", "x"}, {"reboot"}}),
                  SANDBOX_Calls(strCaseOut.c_str()));
        EXPECT_EQ(1, SANDBOX_RebootCount(strCaseOut.c_str()));
        EXPECT_EQ(strState, FileState("/tmp/Program.bin"));
        EXPECT_EQ(strTool, FileState("/usr/sbin/nandwrite"));
    }
}

} // namespace
