/*
 * The sandbox as a sandboxed test sees it: private fixed directories, stubs
 * with controlled exit codes, devices, loopback only, a read-only host, and
 * nested runs that may reboot without ending the test.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/magic.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry/update_defs.h"
#include "sandbox/sandbox_test.h"
#include "sys/update_cmd.h"
#include "sys/update_str.h"

namespace
{

// Skips names that begin with a dot, thus also the entries . and .. themselves. A directory that
// cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> ListDir(const char *pszDir)
{
    std::vector<std::string> astrNames;
    DIR *pDir = opendir(pszDir);
    if (pDir == nullptr)
    {
        return astrNames;
    }
    for (struct dirent *pstEnt; (pstEnt = readdir(pDir)) != nullptr;)
    {
        if (pstEnt->d_name[0] != '.')
        {
            astrNames.push_back(pstEnt->d_name);
        }
    }
    closedir(pDir);
    return astrNames;
}

/* How many processes of this sandbox have pszWord in their command line. */
int CountProcesses(const std::string &strWord)
{
    int iCount = 0;
    for (const std::string &strPid : ListDir("/proc"))
    {
        // Plain files in /proc such as meminfo have no cmdline below them, so they read as "" and
        // count nothing. The kernel separates arguments with NUL bytes, so strWord has to lie
        // within one argument.
        std::string strCmd = SANDBOX_ReadFile("/proc/" + strPid + "/cmdline");
        iCount += strCmd.find(strWord) != std::string::npos && strPid != std::to_string(getpid());
    }
    return iCount;
}

TEST(SandboxInside, FixedDirectoriesArePrivateAndWritable)
{
    SANDBOX_REQUIRE();
    for (const char *pszDir : {"/tmp", "/var", "/program", "/run"})
    {
        struct statfs stFs;
        ASSERT_EQ(0, statfs(pszDir, &stFs)) << pszDir;
        EXPECT_EQ((long)TMPFS_MAGIC, (long)stFs.f_type) << pszDir;
    }
    // Checked before the writes below, since SANDBOX_WriteFile makes missing directories itself
    // and would hide that the sandbox came without them.
    for (const char *pszDir :
         {"/var/log", "/var/runtime/log", "/var/cmdtmp", "/var/devcap", "/var/fs_disk"})
    {
        struct stat st;
        EXPECT_TRUE(stat(pszDir, &st) == 0 && S_ISDIR(st.st_mode)) << pszDir;
    }
    for (const char *pszFile : {"/tmp/Program.bin", "/var/log/update.log", "/program/.version",
                                "/var/runtime/log/update_record.log", "/.version"})
    {
        EXPECT_EQ(0, SANDBOX_WriteFile(pszFile, "sandbox\n")) << pszFile;
        EXPECT_EQ("sandbox\n", SANDBOX_ReadFile(pszFile)) << pszFile;
    }
}

// Each case sets a list, calls the stub once per expected status and compares the whole sequence.
// {2, 0, 255} with four calls has to give 2, 0, 255, 255: the last code repeats once the list is
// used up.
TEST(SandboxInside, StubExitCodesFollowTheList)
{
    SANDBOX_REQUIRE();
    struct
    {
        std::vector<int> aiCodes;
        std::vector<int> aiExpected; /* one call each */
    } astCase[] = {
        {{}, {0, 0, 0}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
        {{3}, {3, 3, 3}},
        {{2, 0, 255}, {2, 0, 255, 255}},
    };
    for (const auto &c : astCase)
    {
        // The log grows over the cases, so without this the record count below would include
        // earlier calls.
        SANDBOX_ClearCalls();
        SANDBOX_SetExitCodes("nandwrite", c.aiCodes);
        std::vector<int> aiGot;
        for (size_t i = 0; i < c.aiExpected.size(); i++)
        {
            aiGot.push_back(SANDBOX_Exec({"/usr/sbin/nandwrite", "-p", "/dev/mtd4"}));
        }
        EXPECT_EQ(c.aiExpected, aiGot) << "codes " << testing::PrintToString(c.aiCodes);
        // Builds as many equal records as there were calls: three for the first case, twelve for
        // the second.
        EXPECT_EQ(SANDBOX_CALLS_T(c.aiExpected.size(), {"-p", "/dev/mtd4"}),
                  SANDBOX_CallsOf("nandwrite"));
        /* The list belongs to its stub alone. */
        EXPECT_EQ(0, SANDBOX_Exec({"/usr/sbin/ubiupdatevol"}));
    }
    // The last case would leave nandwrite failing with 255 for later tests in this sandbox; the
    // call after it shows that the empty list restores 0.
    SANDBOX_SetExitCodes("nandwrite", {});
    EXPECT_EQ(0, SANDBOX_Exec({"/usr/sbin/nandwrite"}));
}

// Calls each stub by every path and then by bare name, and compares the log in that order.
// mmcwrite has one path more than the others, so it has to leave six records: five paths and
// by-name.
TEST(SandboxInside, EveryDefaultStubAnswersAtItsPaths)
{
    SANDBOX_REQUIRE();
    /* reboot is left to the nested runs below: it ends the sandbox it is in. */
    const char *apszNames[] = {"mt",         "pg_ctl",    "killall",         "loadtools",
                               "flash_tool", "nandwrite", "nandwrite_mboot", "ubiupdatevol",
                               "mmcwrite"};
    for (const char *pszName : apszNames)
    {
        SANDBOX_ClearCalls();
        std::vector<std::string> astrPaths;
        for (const char *pszDir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        {
            astrPaths.push_back(std::string(pszDir) + pszName);
        }
        if (strcmp(pszName, "mmcwrite") == 0)
        {
            astrPaths.push_back("/var/cmdtmp/mmcwrite");
        }
        for (const std::string &strPath : astrPaths)
        {
            // The path is passed as the argument too, because the log holds only the stub's name
            // and could not tell which copy answered.
            EXPECT_EQ(0, SANDBOX_Exec({strPath, strPath})) << strPath;
        }
        /* By name through the shell, as the program's command lines run them. */
        EXPECT_EQ(0, UPDATE_SystemCmd((std::string(pszName) + " by-name").c_str())) << pszName;
        SANDBOX_CALLS_T aExpected;
        for (const std::string &strPath : astrPaths)
        {
            aExpected.push_back({strPath});
        }
        aExpected.push_back({"by-name"});
        EXPECT_EQ(aExpected, SANDBOX_CallsOf(pszName));
    }
}

/* The program's own way: a value quoted into a shell command line reaches
 * the tool as one exact argument, and nothing in it is run. */
TEST(SandboxInside, QuotedShellWordsArriveExactly)
{
    SANDBOX_REQUIRE();
    const char *apszWords[] = {"/tmp/a b.bin",
                               "it's",
                               ";",
                               "$(touch /tmp/pwned)",
                               "`touch /tmp/pwned`",
                               "",
                               "x\ny",
                               "\\",
                               "\"",
                               "*",
                               "~",
                               "-m"};
    char szCmd[UPDATE_PATH_LEN] = "/usr/sbin/nandwrite -o /dev/mtd4";
    SANDBOX_ARGV_T astrExpected = {"-o", "/dev/mtd4"};
    // Builds the command line and the expected vector in step, so word n of one belongs to entry n
    // of the other. The empty word matters: without quotes it would vanish and shift everything
    // after it.
    for (const char *pszWord : apszWords)
    {
        // ASSERT, not EXPECT: after a failed append the command line would no longer match the
        // expected vector, and it must not be run.
        ASSERT_EQ(0, UPDATE_StrAppend(szCmd, sizeof(szCmd), " "));
        ASSERT_EQ(0, UPDATE_ShellQuote(szCmd, sizeof(szCmd), pszWord));
        astrExpected.push_back(pszWord);
    }
    SANDBOX_ClearCalls();
    EXPECT_EQ(0, UPDATE_SystemCmd(szCmd));
    EXPECT_EQ(SANDBOX_CALLS_T{astrExpected}, SANDBOX_CallsOf("nandwrite"));
    // Either of the two touch words would have made this file if the shell had expanded it.
    EXPECT_NE(0, access("/tmp/pwned", F_OK));
}

TEST(SandboxInside, TestsMayReplaceAStub)
{
    SANDBOX_REQUIRE();
    std::string strOut;
    // The replacement stays until the sandbox ends, so a test that needs the recording nandwrite
    // stub has to run before this one when both share a process.
    ASSERT_EQ(
        0, SANDBOX_WriteFile("/usr/sbin/nandwrite", "#!/bin/sh\necho own \"$@\"\nexit 4\n", 0755));
    EXPECT_EQ(4, SANDBOX_Exec({"/usr/sbin/nandwrite", "x"}, &strOut));
    EXPECT_EQ("own x\n", strOut);
}

TEST(SandboxInside, DevicesAndTerminals)
{
    SANDBOX_REQUIRE();
    // The first byte starts as 1, so a read that left the buffer untouched would fail the
    // comparison with sixteen zero bytes.
    char acBuf[16] = {1};
    int iFd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(iFd, 0);
    EXPECT_EQ((ssize_t)sizeof(acBuf), read(iFd, acBuf, sizeof(acBuf)));
    EXPECT_EQ(std::string(sizeof(acBuf), '\0'), std::string(acBuf, sizeof(acBuf)));
    close(iFd);
    iFd = open("/dev/full", O_WRONLY);
    ASSERT_GE(iFd, 0);
    EXPECT_EQ(-1, write(iFd, acBuf, 1));
    EXPECT_EQ(ENOSPC, errno);
    close(iFd);
    for (const char *pszNode : {"/dev/null", "/dev/random", "/dev/urandom"})
    {
        iFd = open(pszNode, O_RDWR);
        EXPECT_GE(iFd, 0) << pszNode;
        close(iFd);
    }
    int iMaster = -1;
    int iSlave = -1;
    ASSERT_EQ(0, openpty(&iMaster, &iSlave, nullptr, nullptr, nullptr)) << strerror(errno);
    EXPECT_EQ(3, write(iMaster, "ok\n", 3));
    // A new terminal works line by line: the read returns once the line end has arrived, with the
    // three bytes of "ok\n" and not a full buffer.
    EXPECT_EQ(3, read(iSlave, acBuf, sizeof(acBuf)));
    close(iMaster);
    close(iSlave);
    /* Stand-ins for the recorder's devices are plain files. */
    EXPECT_EQ(0, SANDBOX_WriteFile("/dev/mtd4", std::string(4096, '\xff')));
    EXPECT_EQ(0, SANDBOX_WriteFile("/dev/hal_nvram", ""));
}

TEST(SandboxInside, OnlyLoopbackWithItsPrivilegedPorts)
{
    SANDBOX_REQUIRE();
    EXPECT_EQ(std::vector<std::string>{"lo"}, ListDir("/sys/class/net"));
    /* No route leaves the machine: the main table is empty. */
    std::string strRoutes = SANDBOX_ReadFile("/proc/net/route");
    // The table starts with a heading line and has one more line per route, so a single line end
    // means no routes.
    EXPECT_EQ(1, std::count(strRoutes.begin(), strRoutes.end(), '\n')) << strRoutes;
    struct
    {
        int iType;
        int iPort;
    } astCase[] = {{SOCK_STREAM, 21}, {SOCK_DGRAM, 69}, {SOCK_STREAM, 80}};
    for (const auto &c : astCase)
    {
        int iSock = socket(AF_INET, c.iType, 0);
        ASSERT_GE(iSock, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(c.iPort);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Ports below 1024 normally need a privilege, so a successful bind shows that the
        // sandbox's root has it in this network namespace, and that no host service on the same
        // port is in the way.
        EXPECT_EQ(0, bind(iSock, (struct sockaddr *)&stAddr, sizeof(stAddr)))
            << c.iPort << ": " << strerror(errno);
        close(iSock);
    }
}

TEST(SandboxInside, HostFilesAreReadOnly)
{
    SANDBOX_REQUIRE();
    char szCwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof(szCwd)));
    /* The build tree, /etc, and the kernel's knobs (the program writes
     * drop_caches: here it fails instead of reaching the host). A user
     * namespace's root may be refused before the read-only mount is. */
    for (std::string strPath : {std::string(szCwd) + "/sandbox_probe", std::string("/etc/probe"),
                                std::string("/proc/sys/vm/drop_caches")})
    {
        // O_CREAT lets the two probe names, which should not exist, fail for the read-only mount
        // or missing rights instead of with ENOENT.
        int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT, 0644);
        EXPECT_EQ(-1, iFd) << strPath;
        EXPECT_TRUE(errno == EROFS || errno == EACCES) << strPath << ": " << strerror(errno);
        if (iFd >= 0)
        {
            close(iFd);
        }
    }
}

TEST(SandboxInside, NoRightToTheHostClockOrModules)
{
    SANDBOX_REQUIRE();
    std::string strStatus = SANDBOX_ReadFile("/proc/self/status");
    size_t ulAt = strStatus.find("CapEff:\t");
    ASSERT_NE(std::string::npos, ulAt) << strStatus;
    // CapEff is a hexadecimal mask with one bit per capability number; the 8 skips the label and
    // its tab. CAP_SYS_ADMIN is number 21, so its bit is 0x200000.
    unsigned long long ullCaps = strtoull(strStatus.c_str() + ulAt + 8, nullptr, 16);
    EXPECT_NE(0ull, ullCaps & (1ull << CAP_SYS_ADMIN)); /* nested sandboxes need it */
    EXPECT_EQ(0ull, ullCaps & (1ull << CAP_SYS_TIME));
    EXPECT_EQ(0ull, ullCaps & (1ull << CAP_SYS_MODULE));
}

/* A reboot in a nested run ends that run only: its processes are gone, its
 * files stay (shared with this sandbox), the reboot is recorded, and this
 * test goes on. */
TEST(SandboxInside, NestedRebootEndsOnlyTheNestedRun)
{
    SANDBOX_REQUIRE();
    struct
    {
        const char *pszHow;
        const char *pszRecord; /* what the reboot record names */
        int bStubCall;
    } astCase[] = {
        {"kill -TERM 1", "signal=SIGTERM", 0},
        {"reboot", "signal=SIGTERM", 1},
        /* reboot(2) in a PID namespace kills only that namespace's init. */
        {"busybox reboot -f", "syscall=reboot", 0},
        {"busybox poweroff -f", "syscall=reboot", 0},
    };
    // Each case leaves a file and a background process behind, triggers the reboot from inside the
    // nested run, and then checks status, records, file and processes from out here.
    for (const auto &c : astCase)
    {
        // SANDBOX_ClearCalls empties only the calls log; reboot records add up over the cases, so
        // the count is compared with the one before.
        int iBefore = SANDBOX_RebootCount();
        SANDBOX_ClearCalls();
        // A file left by the case before would satisfy the check for "here" even if this nested
        // run never wrote it.
        unlink("/tmp/nested");
        // The odd duration 997.5 marks the background process for the count below. The sleep of 30
        // gives the reboot time to take effect; if none comes, the run ends with status 3 and the
        // case fails.
        std::string strScript = std::string("echo here > /tmp/nested; sleep 997.5 & ") + c.pszHow +
                                "; sleep 30; exit 3";
        EXPECT_EQ(SANDBOX_EXIT_REBOOT, SANDBOX_Run({"/bin/sh", "-c", strScript})) << c.pszHow;
        EXPECT_EQ(iBefore + 1, SANDBOX_RebootCount()) << c.pszHow;
        std::string strLog = SANDBOX_ReadFile(SANDBOX_REBOOT_LOG);
        EXPECT_NE(std::string::npos, strLog.rfind(c.pszRecord)) << strLog;
        // One default element is an empty argument vector, which is what a call of reboot without
        // arguments leaves once the name is cut off.
        EXPECT_EQ(SANDBOX_CALLS_T(c.bStubCall ? 1 : 0), SANDBOX_CallsOf("reboot")) << c.pszHow;
        EXPECT_EQ("here\n", SANDBOX_ReadFile("/tmp/nested")) << c.pszHow;
        // The script text is itself an argument of the nested shell, so a count of 0 shows that
        // the shell is gone as well as the background sleep.
        EXPECT_EQ(0, CountProcesses("997.5")) << c.pszHow;
    }
}

// With exit code 1 set, the stub has to report failure and signal nothing, so the nested run
// returns the stub's own status and not SANDBOX_EXIT_REBOOT. The nested run also protects this
// test: if the stub did reboot, only that run would end and the checks would report it.
TEST(SandboxInside, FailingRebootStubDoesNotReboot)
{
    SANDBOX_REQUIRE();
    int iBefore = SANDBOX_RebootCount();
    SANDBOX_SetExitCodes("reboot", {1});
    EXPECT_EQ(1, SANDBOX_Run({"/usr/sbin/reboot"}));
    EXPECT_EQ(iBefore, SANDBOX_RebootCount());
    // Puts the stub back to 0, so that a later reboot in this sandbox takes effect again.
    SANDBOX_SetExitCodes("reboot", {});
}

} // namespace
