/*
 * Exercises two command runners: UPDATE_ExecCmd, which splits a line into words and starts the
 * program itself, and UPDATE_SystemCmd, which takes shell text. Most cases write a small script
 * into a temporary directory, run it through Exec and compare both the return value and the exact
 * text that reached standard output. The limits on line length, word count and word length are
 * each tested on both sides of the boundary.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "common/temp_dir.h"
#include "sys/update_cmd.h"

namespace
{

/* Throw-away scripts in a private directory; they run only harmless commands. */
class Scripts : public TEST_TempDir
{
  protected:
    std::string Script(const char *pszName, const char *pszBody)
    {
        std::string strPath = Write(pszName, std::string("#!/bin/sh\n") + pszBody + "\n");
        // UPDATE_ExecCmd starts the file directly, so without the execute bit the run would end in
        // "Permission denied".
        chmod(strPath.c_str(), 0755);
        return strPath;
    }
};

// iCount includes strFirst, so Words(3, "p") gives "p w w".
std::string Words(int iCount, const std::string &strFirst)
{
    std::string s = strFirst;
    for (int i = 1; i < iCount; i++)
    {
        s += " w";
    }
    return s;
}

struct RunResult
{
    int iRet;
    std::string strOut;
};

// The capture swaps the descriptor behind stdout, so r.strOut holds the runner's messages as well
// as the output of the program it starts.
RunResult Exec(const std::string &strCmd)
{
    testing::internal::CaptureStdout();
    int iRet = UPDATE_ExecCmd(strCmd.c_str());
    return {iRet, testing::internal::GetCapturedStdout()};
}

TEST_F(Scripts, LineLengthLimit)
{
    // 9 characters, plus 12 words of 1 + 39, plus 1 + 21, make 511, the longest line accepted; one
    // more "x" gives the refused 512.
    std::string strOk = "/bin/true";
    for (int i = 0; i < 12; i++)
    {
        strOk += " " + std::string(39, 'y');
    }
    strOk += " " + std::string(21, 'y');
    ASSERT_EQ(511u, strOk.size());
    EXPECT_EQ(0, Exec(strOk).iRet);

    RunResult r = Exec(strOk + "x");
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ("Invalid argument: cmd len 512\n", r.strOut);
}

TEST_F(Scripts, WordCountAndWordLength)
{
    struct
    {
        std::string strCmd;
        int iRet;
        const char *pszOut;
    } astCase[] = {
        {Words(30, "/bin/true"), 0, ""},
        {Words(31, "/bin/true"), -1, "Invalid argument: arg num 30 arg len 1\n"},
        {"/bin/true " + std::string(63, 'a'), 0, ""},
        {"/bin/true b " + std::string(64, 'a'), -1, "Invalid argument: arg num 2 arg len 64\n"},
        {" \t /bin/true \t\t  a   ", 0, ""},
    };
    for (const auto &c : astCase)
    {
        RunResult r = Exec(c.strCmd);
        EXPECT_EQ(c.iRet, r.iRet) << c.strCmd;
        EXPECT_EQ(c.pszOut, r.strOut) << c.strCmd;
    }
}

TEST_F(Scripts, SeparatorsSplitLikeSingleBlanks)
{
    std::string strOut = strDir + "/args";
    // The shell's printf repeats its format for each argument, so an empty word made by doubled or
    // trailing separators would show up as an extra "|".
    std::string strScript = Script("args.sh", ("printf '%s|' \"$@\" > " + strOut).c_str());
    EXPECT_EQ(0, Exec(strScript + " \t a\t\tb   c ").iRet);
    FILE *f = fopen(strOut.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char szBuf[64] = {};
    ASSERT_NE(nullptr, fgets(szBuf, sizeof(szBuf), f));
    fclose(f);
    EXPECT_STREQ("a|b|c|", szBuf);
}

TEST_F(Scripts, ExitCodeThroughBothRunners)
{
    std::string strScript = Script("exit3.sh", "exit 3");
    EXPECT_EQ(3, Exec(strScript).iRet);
    EXPECT_EQ(3, UPDATE_SystemCmd(strScript.c_str()));
    EXPECT_EQ(0, UPDATE_SystemCmd("true"));
    EXPECT_EQ(-1, UPDATE_SystemCmd("kill -9 $$"));
}

TEST_F(Scripts, KilledBySignal)
{
    std::string strScript = Script("kill9.sh", "kill -9 $$");
    RunResult r = Exec(strScript);
    EXPECT_EQ(-1, r.iRet);
    EXPECT_TRUE(std::regex_match(r.strOut, std::regex("[0-9]+ killed by signal 9\n"))) << r.strOut;
}

/* The script stops itself; a child of it sends SIGCONT only once the runner
 * has reported the stop (a stop continued before the runner waited is never
 * reported), and the script ends only once the runner has reported the
 * continue (an exit reported first would hide it). Both reports stay in
 * the captured standard output, which the script reads back. */
TEST_F(Scripts, StoppedAndContinued)
{
    // In the background subshell $$ is still the script's own pid, so its kills hit the script.
    // Each await gives up after 6000 tries of 0.01 s, about a minute; a missing stop report then
    // ends in SIGKILL instead of a hang, and a missing continue report in exit 9 instead of 4.
    std::string strScript =
        Script("stop.sh",
               "reported() { grep -q \"^$$ $1 by signal\" /dev/stdout; }\n"
               "await() { n=0; until reported \"$1\"; do n=$((n + 1)); [ $n -lt 6000 ] || return 1;"
               " sleep 0.01; done; }\n"
               "( await stopped || kill -KILL $$; kill -CONT $$ ) &\n"
               "kill -STOP $$\n"
               "await continued || exit 9\n"
               "wait\n"
               "exit 4");
    RunResult r = Exec(strScript);
    EXPECT_EQ(4, r.iRet);
    // The \1 demands the same pid in both reports.
    EXPECT_TRUE(std::regex_match(
        r.strOut, std::regex("([0-9]+) stopped by signal 19\n\\1 continued by signal\n")))
        << r.strOut;
}

TEST_F(Scripts, MissingProgram)
{
    RunResult r = Exec(strDir + "/no-such-program arg");
    // A failed start comes back as 1, unlike the -1 of a refused line.
    EXPECT_EQ(1, r.iRet);
    EXPECT_EQ("Failed to exe cmd No such file or directory\n", r.strOut);

    std::string strNoExec = strDir + "/plain";
    FILE *f = fopen(strNoExec.c_str(), "w");
    fclose(f);
    r = Exec(strNoExec);
    EXPECT_EQ(1, r.iRet);
    EXPECT_EQ("Failed to exe cmd Permission denied\n", r.strOut);
}

TEST(ExecCmd, NoShellIsInvolved)
{
    /* Shell syntax reaches the program as plain words. */
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_ExecCmd("/bin/echo $(touch /tmp/update_cmd_canary) ;"));
    std::string strOut = testing::internal::GetCapturedStdout();
    // A shell would have run the touch and created this file.
    EXPECT_NE(0, access("/tmp/update_cmd_canary", F_OK));
    EXPECT_EQ(-1, UPDATE_ExecCmd(""));
}

} // namespace
