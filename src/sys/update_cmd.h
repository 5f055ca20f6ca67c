/*
 * Command runner: the two ways the program starts other programs.
 * UPDATE_SystemCmd runs a line through the system shell; UPDATE_ExecCmd
 * splits a line into words itself and starts word 0 (an absolute path)
 * directly, without a shell.
 */
#ifndef UPDATE_CMD_H
#define UPDATE_CMD_H

#define UPDATE_CMD_MAX_LEN 511  /* characters of a command line */
#define UPDATE_CMD_MAX_WORDS 30 /* words of an UPDATE_ExecCmd line */
#define UPDATE_CMD_WORD_LEN 64  /* slot size: a word has at most 63 characters */

/* 0; the shell's exit code 1..255; -1 when the shell failed or was signalled. */
int UPDATE_SystemCmd(const char *pszCmd);

/* The program's exit code 0..255; -1 for a line beyond the limits, a failed
 * wait or a signalled child; the negative vfork result; errno when the word
 * table cannot be allocated; 1 when the program cannot be started. */
int UPDATE_ExecCmd(const char *pszCmd);

#endif
