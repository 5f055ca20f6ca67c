/*
 * Command line and update request: the words of the command line become one
 * UPDATE_REQUEST_S; words the parser does not know are collected, unchanged,
 * for the updater carried in the package.
 */
#ifndef UPDATE_ARGS_H
#define UPDATE_ARGS_H

#include "entry/update_defs.h"

/* 0 when every word was recognised; -1 when the first-word check failed, a
 * word was not recognised, a value option had no value, or the unknown words
 * did not fit into the 512-byte pass-through text. */
int UPDATE_ParseArgs(int iArgc, char *const apszArgv[], UPDATE_REQUEST_S *pstReq,
                     char *pszPassThrough);
void UPDATE_Usage(void);
int UPDATE_CheckRemote(const UPDATE_REQUEST_S *pstReq);
int UPDATE_CheckIpAddr(const char *pszAddr);
void UPDATE_AppendItemName(uint32_t uiItem, int bFlag, char *pszText);
void UPDATE_AppendOptions(uint16_t usForce, uint16_t usReboot, char *pszText);
void UPDATE_EncodePara(const UPDATE_REQUEST_S *pstReq, const char *pszPassThrough, char *pszOut);

/* Index of the word that the parser took as the password value, or -1. */
int UPDATE_FindPasswordWord(int iArgc, char *const apszArgv[]);

#endif
