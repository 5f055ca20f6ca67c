/*
 * The main thread's side of an update: relocation, single instance, log,
 * worker start, watch loop, result, reboot; and the clean-up routines other
 * units call at their ends.
 */
#ifndef UPDATE_RUN_H
#define UPDATE_RUN_H

#include <stddef.h>

#include "entry/update_defs.h"

/* The update run of a parsed request: relocation, single instance, worker,
 * watch loop, result and reboot. It owns pstReq and frees it. */
int UPDATE_RunUpdate(int iArgc, char **apszArgv, UPDATE_REQUEST_S *pstReq);

int FUNC_CountPid(const char *pszName);
void UPDATE_LogStart(int iArgc, char **apszArgv, const UPDATE_REQUEST_S *pstReq);
int UPDATE_InitStatusLock(void);
int UPDATE_StartWorker(void *(*pfnBody)(void *), void *pArg);
int UPDATE_WatchStatus(void);
/* The watch loop with its poll period in milliseconds (tests shorten it). */
int UPDATE_WatchStatusEvery(unsigned int uiPeriodMs);
/* Waits up to uiSeconds for the worker started by UPDATE_StartWorker to
 * return; 0 when it has, -1 when it is still running. */
int UPDATE_WaitWorker(unsigned int uiSeconds);
void UPDATE_UnlockFlash(void);
void UPDATE_Reboot(void);
int UPDATE_CleanTmp(void);
int UPDATE_CleanAll(void);

/* Builds the logged command line: every word followed by a blank, the
 * password value replaced by UPDATE_PASSWORD_MASK. */
void UPDATE_JoinArgs(int iArgc, char **apszArgv, char *pszOut, size_t ulSize);

#endif
