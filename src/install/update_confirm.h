/* Operator confirmation on the terminal of standard input. */
#ifndef UPDATE_CONFIRM_H
#define UPDATE_CONFIRM_H

#define UPDATE_ANSWER_LEN 512

extern char g_szAnswer[UPDATE_ANSWER_LEN];

/* 0 when the operator answered exactly "yes" or "y", -1 otherwise. */
int UPDATE_Confirm(void);

/* Reads one answer line from standard input in raw mode with a small line
 * editor; 0 when it ended with a carriage return, -1 at end of input or on a
 * read error (the answer then holds what was typed so far). */
int UPDATE_ReadAnswer(char *pszAnswer);

#endif
