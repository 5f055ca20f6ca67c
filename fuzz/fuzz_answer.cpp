/* Terminal input of the confirmation prompt, fed through a pipe as stdin. */
#include <string.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "install/update_confirm.h"

// Swaps stdin for a pipe holding the input, lets UPDATE_ReadAnswer read it, traps if the answer
// has no terminator, then puts stdin back.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    int aiPipe[2];
    // The input has to fit into the pipe's buffer, because nothing reads until the write has
    // returned.
    if (ulSize > 60000 || pipe(aiPipe) != 0)
    {
        return 0;
    }
    ssize_t lIgnored = write(aiPipe[1], pucData, ulSize);
    (void)lIgnored;
    close(aiPipe[1]);
    int iSaved = dup(STDIN_FILENO);
    dup2(aiPipe[0], STDIN_FILENO);
    close(aiPipe[0]);

    static char s_szAnswer[UPDATE_ANSWER_LEN];
    // The nonzero filler lets strnlen notice a missing terminator.
    memset(s_szAnswer, 0x55, sizeof(s_szAnswer));
    UPDATE_ReadAnswer(s_szAnswer);
    if (strnlen(s_szAnswer, sizeof(s_szAnswer)) >= sizeof(s_szAnswer))
    {
        __builtin_trap();
    }
    dup2(iSaved, STDIN_FILENO);
    close(iSaved);
    return 0;
}
