#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "install/update_confirm.h"

namespace
{

struct ConfirmRun
{
    int iRet;
    std::string strAnswer;
    std::string strScreen; /* what the operator saw after the prompt */
    bool bRestored;
};

const char PROMPT[] = "\r\nplease make sure the device will not be powered off or rebooted while updating!"
                      "\r\nplease confirm (y/n):";

std::string ReadAvailable(int iFd, int iTimeoutMs)
{
    std::string s;
    struct pollfd stPoll = {iFd, POLLIN, 0};
    char szBuf[256];
    while (poll(&stPoll, 1, iTimeoutMs) > 0)
    {
        ssize_t n = read(iFd, szBuf, sizeof(szBuf));
        if (n <= 0)
        {
            break;
        }
        s.append(szBuf, (size_t)n);
    }
    return s;
}

/* Runs the prompt in a child whose terminal is a pseudo-terminal, types
 * pszInput once raw mode is on, and optionally hangs up afterwards. */
ConfirmRun RunConfirm(const std::string &strInput, bool bHangUp)
{
    ConfirmRun r{-2, "", "", false};
    int iMaster = -1, iSlave = -1;
    int aiPipe[2];
    EXPECT_EQ(0, openpty(&iMaster, &iSlave, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, pipe(aiPipe));
    struct termios stBefore;
    tcgetattr(iSlave, &stBefore);
    stBefore.c_oflag &= ~(tcflag_t)ONLCR; /* show the prompt's bytes as written */
    tcsetattr(iSlave, TCSANOW, &stBefore);
    tcgetattr(iSlave, &stBefore);

    pid_t iPid = fork();
    if (iPid == 0)
    {
        close(iMaster);
        close(aiPipe[0]);
        dup2(iSlave, STDIN_FILENO);
        dup2(iSlave, STDOUT_FILENO);
        int iRet = UPDATE_Confirm();
        ssize_t lIgnored = write(aiPipe[1], g_szAnswer, strlen(g_szAnswer));
        (void)lIgnored;
        _exit(iRet == 0 ? 0 : 1);
    }
    close(aiPipe[1]);

    /* Type only once the prompt has switched the terminal to raw mode: the
     * switch flushes pending input. */
    for (int i = 0; i < 500; i++)
    {
        struct termios stNow;
        tcgetattr(iSlave, &stNow);
        if ((stNow.c_lflag & ICANON) == 0)
        {
            break;
        }
        usleep(2000);
    }
    std::string strShown = ReadAvailable(iMaster, 50);
    EXPECT_EQ(std::string(PROMPT), strShown.substr(0, sizeof(PROMPT) - 1));
    EXPECT_EQ((ssize_t)strInput.size(), write(iMaster, strInput.data(), strInput.size()));
    if (bHangUp)
    {
        r.strScreen = ReadAvailable(iMaster, 100);
        close(iSlave);
        iSlave = -1;
        close(iMaster);
        iMaster = -1;
    }
    int iStatus = 0;
    waitpid(iPid, &iStatus, 0);
    r.iRet = WIFEXITED(iStatus) ? (WEXITSTATUS(iStatus) == 0 ? 0 : -1) : -3;
    if (iMaster >= 0)
    {
        r.strScreen = ReadAvailable(iMaster, 20);
        struct termios stAfter;
        tcgetattr(iSlave, &stAfter);
        r.bRestored = memcmp(&stBefore.c_lflag, &stAfter.c_lflag, sizeof(tcflag_t)) == 0 &&
                      memcmp(&stBefore.c_iflag, &stAfter.c_iflag, sizeof(tcflag_t)) == 0 &&
                      memcmp(&stBefore.c_oflag, &stAfter.c_oflag, sizeof(tcflag_t)) == 0;
        close(iMaster);
        close(iSlave);
    }
    r.strAnswer = ReadAvailable(aiPipe[0], 20);
    close(aiPipe[0]);
    return r;
}

struct AnswerCase
{
    const char *pszName;
    std::string strInput;
    int iRet;
    const char *pszAnswer;
    std::string strScreen;
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class ConfirmTable : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(ConfirmTable, Answer)
{
    const AnswerCase &c = GetParam();
    ConfirmRun r = RunConfirm(c.strInput, false);
    EXPECT_EQ(c.iRet, r.iRet);
    EXPECT_EQ(std::string(c.pszAnswer), r.strAnswer);
    EXPECT_EQ(c.strScreen, r.strScreen);
    EXPECT_TRUE(r.bRestored);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfirmTable,
    ::testing::Values(AnswerCase{"y", "y\r", 0, "y", "y"},
                      AnswerCase{"yes", "yes\r", 0, "yes", "yes"},
                      AnswerCase{"upper_Y", "Y\r", -1, "Y", "Y"},
                      AnswerCase{"yes_blank", "yes \r", -1, "yes ", "yes "},
                      AnswerCase{"empty", "\r", -1, "", ""},
                      AnswerCase{"backspace", "yess\b\r", 0, "yes", "yess\b \b"},
                      AnswerCase{"backspace_at_start", "\by\r", 0, "y", "y"},
                      AnswerCase{"delete_is_ignored", "yes\x7f\r", 0, "yes", "yes"},
                      AnswerCase{"arrow_key", "\x1b[Ay\r", 0, "y", "y"},
                      AnswerCase{"lone_bracket", "[y\r", 0, "y", "y"},
                      AnswerCase{"line_feed_ignored", "y\n\r", 0, "y", "y"},
                      AnswerCase{"control_chars", std::string("\x03y\x01\x00", 4) + "\r", 0, "y",
                                 "y"}));

TEST(Confirm, EndOfInputEndsTheAnswerAndRefuses)
{
    ConfirmRun r = RunConfirm("y", true);
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ("y", r.strAnswer);
}

TEST(Confirm, LongAnswerStaysInTheBuffer)
{
    ConfirmRun r = RunConfirm(std::string(700, 'x') + "\r", false);
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ(std::string(511, 'x'), r.strAnswer);
    EXPECT_EQ(std::string(511, 'x'), r.strScreen);
}

} // namespace
