/*
 * Prepares and reads back the files through which a sandbox and its tests talk, and starts
 * commands. Log readers pass the file's text through the parser to get argument vectors, and the
 * view of a single stub filters that result. Helpers that write, clear a log or start a nested run
 * first check that they are inside a sandbox; the readers and the plain exec also work on the
 * host. The records live in files and add up over a run, so a test clears the calls log before the
 * calls it wants to compare.
 */
#include "sandbox_test.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/read_file.h"

void SANDBOX_Require(const char *pszFile, int iLine)
{
    if (SANDBOX_Inside())
    {
        return;
    }
    fprintf(stderr,
            "\n*** %s:%d: this test must run inside the test sandbox (tests/sandbox/README.md).\n"
            "*** It was started outside one and stops here, before it can touch this machine.\n"
            "*** Run it through ctest, or as: upd_sandbox -- <test> [gtest options]\n\n",
            pszFile, iLine);
    // _exit skips the stdio flush and the exit handlers, so buffered output has to be pushed out
    // here.
    fflush(nullptr);
    _exit(1);
}

// Walks the text one character at a time; quoted, escaped and plain pieces join into one word
// until a blank or line end outside quotes. The line nandwrite 'it'\''s' '' gives three words:
// nandwrite, it's and an empty one. On -1, pCalls keeps the records completed before the error.
int SANDBOX_ParseCalls(const std::string &strText, SANDBOX_CALLS_T *pCalls)
{
    SANDBOX_ARGV_T astrRecord;
    std::string strWord;
    int bWord = 0; /* a word has begun, possibly an empty '' */
    int bQuoted = 0;
    pCalls->clear();
    for (size_t i = 0; i < strText.size(); i++)
    {
        char c = strText[i];
        if (bQuoted)
        {
            bQuoted = c != '\'';
            if (bQuoted)
            {
                strWord += c;
            }
        }
        else if (c == '\'')
        {
            bQuoted = bWord = 1;
        }
        else if (c == '\\' && i + 1 < strText.size())
        {
            strWord += strText[++i];
            bWord = 1;
        }
        else if (c == ' ' || c == '\n')
        {
            if (bWord)
            {
                astrRecord.push_back(strWord);
            }
            strWord.clear();
            bWord = 0;
            if (c == '\n')
            {
                // A blank line is refused, so every stored record has a first word, which
                // SANDBOX_CallsOf reads unchecked.
                if (astrRecord.empty())
                {
                    return -1;
                }
                pCalls->push_back(astrRecord);
                astrRecord.clear();
            }
        }
        else
        {
            strWord += c;
            bWord = 1;
        }
    }
    /* Every record ends with a line end outside quotes. */
    return bQuoted || bWord || !astrRecord.empty() ? -1 : 0;
}

std::string SANDBOX_ReadFile(const std::string &strPath)
{
    return TEST_ReadFile(strPath);
}

SANDBOX_CALLS_T SANDBOX_Calls(const char *pszOutDir)
{
    SANDBOX_CALLS_T aCalls;
    std::string strText = SANDBOX_ReadFile(std::string(pszOutDir) + "/" SANDBOX_CALLS_NAME);
    if (SANDBOX_ParseCalls(strText, &aCalls) != 0)
    {
        ADD_FAILURE() << "malformed calls log in " << pszOutDir << ":\n" << strText;
    }
    return aCalls;
}

SANDBOX_CALLS_T SANDBOX_CallsOf(const char *pszName, const char *pszOutDir)
{
    SANDBOX_CALLS_T aCalls;
    for (const SANDBOX_ARGV_T &astrCall : SANDBOX_Calls(pszOutDir))
    {
        if (astrCall[0] == pszName)
        {
            aCalls.emplace_back(astrCall.begin() + 1, astrCall.end());
        }
    }
    return aCalls;
}

void SANDBOX_ClearCalls(void)
{
    SANDBOX_REQUIRE();
    // A log that does not exist yet counts as cleared.
    if (truncate(SANDBOX_CALLS_LOG, 0) != 0 && errno != ENOENT)
    {
        ADD_FAILURE() << "cannot clear " SANDBOX_CALLS_LOG ": " << strerror(errno);
    }
}

void SANDBOX_SetExitCodes(const char *pszName, const std::vector<int> &aiCodes)
{
    SANDBOX_REQUIRE();
    std::string strPath = std::string(SANDBOX_EXIT_DIR "/") + pszName;
    if (aiCodes.empty())
    {
        unlink(strPath.c_str());
        return;
    }
    std::string strText;
    for (int iCode : aiCodes)
    {
        // {1, 1, 0} is written as "1 1 0 " and a line end.
        strText += std::to_string(iCode) + " ";
    }
    EXPECT_EQ(0, SANDBOX_WriteFile(strPath, strText + "\n")) << strPath;
}

int SANDBOX_RebootCount(const char *pszOutDir)
{
    std::string strText = SANDBOX_ReadFile(std::string(pszOutDir) + "/" SANDBOX_REBOOT_NAME);
    int iCount = 0;
    for (size_t ulAt = 0; (ulAt = strText.find("reboot requested", ulAt)) != std::string::npos;
         ulAt++)
    {
        iCount++;
    }
    return iCount;
}

int SANDBOX_WriteFile(const std::string &strPath, const std::string &strData, mode_t uMode)
{
    SANDBOX_REQUIRE();
    // The search starts behind the leading slash and makes each parent in turn: /a/b/c makes /a
    // and /a/b, and leaves c to open.
    for (size_t ulSlash = strPath.find('/', 1); ulSlash != std::string::npos;
         ulSlash = strPath.find('/', ulSlash + 1))
    {
        if (mkdir(strPath.substr(0, ulSlash).c_str(), 0755) != 0 && errno != EEXIST)
        {
            return -1;
        }
    }
    int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, uMode);
    if (iFd < 0)
    {
        return -1;
    }
    int iRet = write(iFd, strData.data(), strData.size()) == (ssize_t)strData.size() ? 0 : -1;
    // open applies the umask to the mode and ignores it for an existing file; fchmod sets it
    // exactly in both cases, so an overwritten stub can become executable.
    if (fchmod(iFd, uMode) != 0)
    {
        iRet = -1;
    }
    close(iFd);
    return iRet;
}

int SANDBOX_Exec(const SANDBOX_ARGV_T &astrArgv, std::string *pstrOutput,
                 void (*pfnChild)(const void *pArg), const void *pArg)
{
    std::vector<char *> apszArgv;
    for (const std::string &strArg : astrArgv)
    {
        apszArgv.push_back(const_cast<char *>(strArg.c_str()));
    }
    apszArgv.push_back(nullptr);
    int aiPipe[2] = {-1, -1};
    // Both pipe ends close on exec; only the dup2 copies on 1 and 2 stay open in the command.
    if (pstrOutput != nullptr && pipe2(aiPipe, O_CLOEXEC) != 0)
    {
        return -1;
    }
    fflush(nullptr);
    pid_t iPid = fork();
    if (iPid == 0)
    {
        if (aiPipe[1] >= 0 && (dup2(aiPipe[1], 1) < 0 || dup2(aiPipe[1], 2) < 0))
        {
            _exit(127);
        }
        if (pfnChild != nullptr)
        {
            pfnChild(pArg);
        }
        execv(apszArgv[0], apszArgv.data());
        _exit(127);
    }
    if (aiPipe[1] >= 0)
    {
        // While the parent holds a write end, the read loop below would never see end of file.
        close(aiPipe[1]);
    }
    if (iPid > 0 && aiPipe[0] >= 0)
    {
        char szBuf[4096];
        ssize_t lGot;
        pstrOutput->clear();
        // Drained before waitpid, because a child that fills the pipe blocks until someone reads.
        // An interrupted read appends nothing and is tried again.
        while ((lGot = read(aiPipe[0], szBuf, sizeof(szBuf))) > 0 || (lGot < 0 && errno == EINTR))
        {
            pstrOutput->append(szBuf, lGot > 0 ? (size_t)lGot : 0);
        }
    }
    if (aiPipe[0] >= 0)
    {
        close(aiPipe[0]);
    }
    int iStatus = 0;
    if (iPid < 0 || waitpid(iPid, &iStatus, 0) != iPid)
    {
        return -1;
    }
    // A command killed by SIGKILL (9) gives 137.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

int SANDBOX_Run(const SANDBOX_ARGV_T &astrArgv, std::string *pstrOutput)
{
    SANDBOX_REQUIRE();
    SANDBOX_ARGV_T astrNest = {SANDBOX_SELF, "--nest", "--"};
    astrNest.insert(astrNest.end(), astrArgv.begin(), astrArgv.end());
    return SANDBOX_Exec(astrNest, pstrOutput);
}
