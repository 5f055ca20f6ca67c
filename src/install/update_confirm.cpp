/*
 * Asks the operator on the terminal whether the update may start. UPDATE_Confirm prints the
 * question, puts the terminal into raw mode, lets UPDATE_ReadAnswer collect and echo the keys,
 * restores the terminal and compares the answer. The answer lives in the global g_szAnswer, which
 * each question clears and overwrites.
 */
#include "install/update_confirm.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "entry/update_log.h"

char g_szAnswer[UPDATE_ANSWER_LEN];

#define KEY_BACKSPACE 8
// Raw mode does not translate the carriage return of the Enter key to a newline, so 13 ends the
// line.
#define KEY_ENTER 13
#define KEY_ESCAPE 27

// The texts end without a newline, so they must be flushed to show up before the next read blocks.
static void ConfirmEcho(const char *pszText)
{
    fputs(pszText, stdout);
    fflush(stdout);
}

// pszAnswer must hold UPDATE_ANSWER_LEN bytes: ulPos stops at 511, which leaves room for the
// terminator.
int UPDATE_ReadAnswer(char *pszAnswer)
{
    size_t ulPos = 0;
    int bEscape = 0;
    int bBracket = 0;

    for (;;)
    {
        unsigned char ucByte;
        ssize_t lGot = read(STDIN_FILENO, &ucByte, 1);
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (lGot != 1)
        {
            pszAnswer[ulPos] = '\0';
            return -1;
        }
        if (ucByte == KEY_ENTER)
        {
            pszAnswer[ulPos] = '\0';
            return 0;
        }
        if (ucByte == KEY_BACKSPACE)
        {
            if (ulPos > 0)
            {
                ulPos--;
                // Steps back, overwrites the character with a blank and steps back again.
                ConfirmEcho("\b \b");
            }
            continue;
        }
        // Arrow keys send escape, '[' and a letter A to D. The two flags remember the first two
        // bytes so that the letter is swallowed too; a letter without them is stored as typed.
        if (ucByte == KEY_ESCAPE)
        {
            bEscape = 1;
            continue;
        }
        if (ucByte == '[')
        {
            bBracket = bBracket || bEscape;
            continue;
        }
        if (ucByte >= 'A' && ucByte <= 'D' && bBracket)
        {
            bEscape = 0;
            bBracket = 0;
            continue;
        }
        /* Beyond the last storable character nothing is stored or echoed, so
         * the console always shows the answer as it will be compared. */
        if (ucByte >= 32 && ucByte <= 126 && ulPos < UPDATE_ANSWER_LEN - 1)
        {
            char szEcho[2] = {(char)ucByte, '\0'};
            ConfirmEcho(szEcho);
            pszAnswer[ulPos++] = (char)ucByte;
        }
    }
}

int UPDATE_Confirm(void)
{
    struct termios stSaved;
    struct termios stWork;
    int bHaveAttr = tcgetattr(STDIN_FILENO, &stSaved) == 0;

    if (!bHaveAttr)
    {
        memset(&stSaved, 0, sizeof(stSaved));
    }
    stWork = stSaved;
    stWork.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);

    ConfirmEcho(
        "\r\nplease make sure the device will not be powered off or rebooted while updating!");
    ConfirmEcho("\r\nplease confirm (y/n):");

    // TCSAFLUSH discards input not yet read, so keys pressed before the question cannot answer it.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0)
    {
        UPDATE_LOG_ONLY("Set Attributes First Failed!\n");
    }
    // Raw mode also turns off signal keys: Ctrl-C arrives as byte 3, which the line editor
    // ignores.
    cfmakeraw(&stWork);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &stWork) != 0)
    {
        UPDATE_LOG_ONLY("Set Attributes Second Failed!\n");
    }

    memset(g_szAnswer, 0, sizeof(g_szAnswer));
    int iRead = UPDATE_ReadAnswer(g_szAnswer);

    // Without saved attributes stSaved is all zero and must not be applied to the terminal.
    if (bHaveAttr)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &stSaved);
    }
    g_szAnswer[UPDATE_ANSWER_LEN - 1] = '\0';

    /* An answer cut short by the end of input is no confirmation. */
    if (iRead == 0 && (strcmp(g_szAnswer, "yes") == 0 || strcmp(g_szAnswer, "y") == 0))
    {
        return 0;
    }
    return -1;
}
