/*
 * Starts other programs and reduces the way each one ended to a single int. UPDATE_ExecCmd cuts
 * its line into words held in a heap table and hands the vector to CmdRunVector, which starts the
 * child and learns through a pipe whether the exec worked. CmdWait then collects the child's
 * status, which becomes the result. UPDATE_SystemCmd leaves splitting and waiting to system() and
 * only decodes the status.
 */
#include "sys/update_cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_str.h"

int UPDATE_SystemCmd(const char *pszCmd)
{
    int iStatus = system(pszCmd);
    if (iStatus == 0)
    {
        return 0;
    }
    // system() gives -1 when it could not create the child or get its status; the sign test keeps
    // that value away from the wait macros.
    if (iStatus > 0 && WIFEXITED(iStatus))
    {
        return WEXITSTATUS(iStatus);
    }
    return -1;
}

/* Waits for pid, reporting stops and continues, until it exits or is killed. */
static int CmdWait(pid_t iPid)
{
    int iStatus = 0;
    do
    {
        // The two flags make waitpid return for stops and continues as well. Those do not end the
        // child, hence the loop.
        pid_t iGot = waitpid(iPid, &iStatus, WUNTRACED | WCONTINUED);
        if (iGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (iGot != iPid)
        {
            UPDATE_LOG("Failed to waitpid %s\n", strerror(errno));
            return -1;
        }
        if (WIFSIGNALED(iStatus))
        {
            UPDATE_LOG("%d killed by signal %d\n", (int)iPid, WTERMSIG(iStatus));
        }
        else if (WIFSTOPPED(iStatus))
        {
            UPDATE_LOG("%d stopped by signal %d\n", (int)iPid, WSTOPSIG(iStatus));
        }
        else if (WIFCONTINUED(iStatus))
        {
            UPDATE_LOG("%d continued by signal\n", (int)iPid);
        }
    } while (!WIFEXITED(iStatus) && !WIFSIGNALED(iStatus));

    return WIFSIGNALED(iStatus) ? -1 : WEXITSTATUS(iStatus);
}

/* Runs a null-terminated word vector. The child shares our memory until it
 * execs, so after a failed exec it only writes errno into a close-on-exec
 * pipe and calls _exit(1); the parent, resumed once the child has exec'd or
 * ended, reads the errno and reports it. */
static int CmdRunVector(char *const apszArgv[])
{
    int aiPipe[2] = {-1, -1};
    int iExecErr = 0;

    // Without a pipe the command still runs; only the reason for a failed exec goes unreported.
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
    {
        aiPipe[0] = aiPipe[1] = -1;
    }

    pid_t iPid = vfork();
    if (iPid < 0)
    {
        int iRet = (int)iPid;
        UPDATE_LOG("Failed to vfork %s\n", strerror(errno));
        if (aiPipe[0] >= 0)
        {
            close(aiPipe[0]);
            close(aiPipe[1]);
        }
        return iRet;
    }
    if (iPid == 0)
    {
        // There is no PATH search: word 0 is used as the path exactly as written.
        execv(apszArgv[0], apszArgv);
        int iErr = errno;
        if (aiPipe[1] >= 0)
        {
            ssize_t lIgnored = write(aiPipe[1], &iErr, sizeof(iErr));
            (void)lIgnored;
        }
        // exit() would run the parent's exit handlers and flush its stdio buffers, because the
        // memory is shared.
        _exit(1);
    }

    if (aiPipe[0] >= 0)
    {
        // Our copy of the write end must go before the read, or the read would never see end of
        // file after a successful exec.
        close(aiPipe[1]);
        ssize_t lGot;
        do
        {
            lGot = read(aiPipe[0], &iExecErr, sizeof(iExecErr));
        } while (lGot < 0 && errno == EINTR);
        // End of file without data means the exec closed the child's write end, so the program did
        // start.
        if (lGot != (ssize_t)sizeof(iExecErr))
        {
            iExecErr = 0;
        }
        close(aiPipe[0]);
    }

    int iRet = CmdWait(iPid);
    if (iExecErr != 0)
    {
        UPDATE_LOG("Failed to exe cmd %s\n", strerror(iExecErr));
    }
    return iRet;
}

static int CmdIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

int UPDATE_ExecCmd(const char *pszCmd)
{
    char szLine[UPDATE_CMD_MAX_LEN + 1];
    char *apszArgv[UPDATE_CMD_MAX_WORDS + 1];
    size_t ulLen = strlen(pszCmd);

    if (ulLen > UPDATE_CMD_MAX_LEN)
    {
        UPDATE_LOG("Invalid argument: cmd len %d\n", (int)ulLen);
        return -1;
    }

    // One zeroed block of 31 slots of 64 bytes. The argument pointers lead into it, so it is freed
    // only after CmdRunVector has returned.
    char *pszSlots = (char *)calloc(UPDATE_CMD_MAX_WORDS + 1, UPDATE_CMD_WORD_LEN);
    if (pszSlots == nullptr)
    {
        return errno;
    }

    UPDATE_StrCopy(szLine, sizeof(szLine), pszCmd);
    int iWords = 0;
    int iRet = 0;
    char *p = szLine;
    while (*p != '\0')
    {
        while (CmdIsBlank(*p))
        {
            p++;
        }
        if (*p == '\0')
        {
            break;
        }
        char *pszWord = p;
        // Only a space or tab ends a word. Quotes and backslashes are ordinary characters, so an
        // argument cannot contain a blank.
        while (*p != '\0' && !CmdIsBlank(*p))
        {
            p++;
        }
        size_t ulWord = (size_t)(p - pszWord);
        // A word of 63 characters still fits with its NUL; one of 64, or a 31st word, rejects the
        // whole line before anything is started.
        if (iWords >= UPDATE_CMD_MAX_WORDS || ulWord >= UPDATE_CMD_WORD_LEN)
        {
            UPDATE_LOG("Invalid argument: arg num %d arg len %d\n", iWords, (int)ulWord);
            iRet = -1;
            break;
        }
        char *pszSlot = pszSlots + (size_t)iWords * UPDATE_CMD_WORD_LEN;
        memcpy(pszSlot, pszWord, ulWord);
        pszSlot[ulWord] = '\0';
        apszArgv[iWords++] = pszSlot;
    }

    if (iRet == 0)
    {
        apszArgv[iWords] = nullptr;
        // A line that is empty or all blanks has no program to run and gives -1.
        iRet = (iWords == 0) ? -1 : CmdRunVector(apszArgv);
    }
    free(pszSlots);
    return iRet;
}
