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

const char PROMPT[] =
    "\r\nplease make sure the device will not be powered off or rebooted while updating!"
    "\r\nplease confirm (y/n):";

/* Written by the child after the prompt has returned: everything before it
 * on the terminal is what the prompt showed. */
const char END_MARK[] = "<confirm returned>";

/* A deadline for a broken prompt only: every wait below ends on a state. */
const int kDeadlineMs = 60000;

/* Reads iFd until the text read ends with strEnd (or, with an empty strEnd,
 * until the end of input); false when the deadline passes first. */
bool ReadUntil(int iFd, const std::string &strEnd, std::string *pstrOut)
{
    struct pollfd stPoll = {iFd, POLLIN, 0};
    char szBuf[256];
    for (;;)
    {
        if (!strEnd.empty() && pstrOut->size() >= strEnd.size() &&
            pstrOut->compare(pstrOut->size() - strEnd.size(), strEnd.size(), strEnd) == 0)
        {
            return true;
        }
        if (poll(&stPoll, 1, kDeadlineMs) <= 0)
        {
            return false;
        }
        ssize_t n = read(iFd, szBuf, sizeof(szBuf));
        if (n <= 0)
        {
            return strEnd.empty();
        }
        pstrOut->append(szBuf, (size_t)n);
    }
}

/* Waits until the prompt has switched the terminal to raw mode (the
 * switch flushes pending input, so typing must come after it). */
bool AwaitRawMode(int iSlave)
{
    for (int iWaited = 0; iWaited < kDeadlineMs; iWaited++)
    {
        struct termios stNow;
        if (tcgetattr(iSlave, &stNow) == 0 && (stNow.c_lflag & ICANON) == 0)
        {
            return true;
        }
        usleep(1000);
    }
    return false;
}

/* Runs the prompt in a child whose terminal is a pseudo-terminal and types
 * strInput once raw mode is on. With a non-empty strHangUpAfter, hangs up
 * as soon as the screen shows that (the prompt has read the input by then). */
ConfirmRun RunConfirm(const std::string &strInput, const std::string &strHangUpAfter)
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
        lIgnored = write(STDOUT_FILENO, END_MARK, sizeof(END_MARK) - 1);
        (void)lIgnored;
        _exit(iRet == 0 ? 0 : 1);
    }
    close(aiPipe[1]);

    EXPECT_TRUE(AwaitRawMode(iSlave)) << "the prompt never switched to raw mode";
    std::string strShown;
    EXPECT_TRUE(ReadUntil(iMaster, PROMPT, &strShown)) << strShown;
    EXPECT_EQ(std::string(PROMPT), strShown);
    EXPECT_EQ((ssize_t)strInput.size(), write(iMaster, strInput.data(), strInput.size()));
    if (!strHangUpAfter.empty())
    {
        EXPECT_TRUE(ReadUntil(iMaster, strHangUpAfter, &r.strScreen)) << r.strScreen;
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
        EXPECT_TRUE(ReadUntil(iMaster, END_MARK, &r.strScreen)) << r.strScreen;
        r.strScreen.resize(r.strScreen.size() >= sizeof(END_MARK) - 1
                               ? r.strScreen.size() - (sizeof(END_MARK) - 1)
                               : 0);
        struct termios stAfter;
        tcgetattr(iSlave, &stAfter);
        r.bRestored = memcmp(&stBefore.c_lflag, &stAfter.c_lflag, sizeof(tcflag_t)) == 0 &&
                      memcmp(&stBefore.c_iflag, &stAfter.c_iflag, sizeof(tcflag_t)) == 0 &&
                      memcmp(&stBefore.c_oflag, &stAfter.c_oflag, sizeof(tcflag_t)) == 0;
        close(iMaster);
        close(iSlave);
    }
    /* The child has ended: its end of the pipe is closed. */
    EXPECT_TRUE(ReadUntil(aiPipe[0], "", &r.strAnswer));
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
    ConfirmRun r = RunConfirm(c.strInput, "");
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
    ConfirmRun r = RunConfirm("y", "y");
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ("y", r.strAnswer);
}

TEST(Confirm, LongAnswerStaysInTheBuffer)
{
    ConfirmRun r = RunConfirm(std::string(700, 'x') + "\r", "");
    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ(std::string(511, 'x'), r.strAnswer);
    EXPECT_EQ(std::string(511, 'x'), r.strScreen);
}

} // namespace
