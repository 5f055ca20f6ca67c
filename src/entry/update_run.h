/*
 * The main thread's side of an update: relocation, single instance, log,
 * worker start, watch loop, result, reboot. The clean-up routines that other
 * units call at their ends are in entry/update_end.h.
 */
#ifndef UPDATE_RUN_H
#define UPDATE_RUN_H

#include <stddef.h>
#include <stdint.h>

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

/* What the watch loop has seen so far. */
typedef struct
{
    int32_t iBest;           /* highest progress posted in the status record */
    uint32_t uiHandOver;     /* the hand-over whose relaunched updater is followed */
    int32_t iBestRelaunched; /* highest progress that updater published; -1: none yet */
    int iIdle;               /* polls without a new highest value */
} UPDATE_WATCH_S;

void UPDATE_WatchInit(UPDATE_WATCH_S *pstWatch);
/* One poll of the status record and, while a relaunched updater runs, of the
 * progress file it publishes (pszRateFile, read with UPDATE_ReadRateFile):
 * its rising value counts as progress, but never ends the wait. 1 to poll
 * again; 0 when the wait has ended with *piResult. */
int UPDATE_WatchPoll(UPDATE_WATCH_S *pstWatch, const char *pszRateFile, int *piResult);
/* Waits up to uiSeconds for the worker started by UPDATE_StartWorker to
 * return; 0 when it has, -1 when it is still running. */
int UPDATE_WaitWorker(unsigned int uiSeconds);
void UPDATE_UnlockFlash(void);
/* Syncs and signals process 1 three times, 6, 2 and 1 s apart, then asks the
 * reset driver. In builds with the unit tests only, the pauses are left out
 * while UPDATE_TEST_NO_REBOOT_PAUSE_ENV is set. */
#define UPDATE_TEST_NO_REBOOT_PAUSE_ENV "UPDATE_TEST_NO_REBOOT_PAUSE"
void UPDATE_Reboot(void);

/* Builds the logged command line: every word followed by a blank, the
 * password value and the password of a URL replaced by UPDATE_PASSWORD_MASK. */
void UPDATE_JoinArgs(int iArgc, char **apszArgv, char *pszOut, size_t ulSize);

#endif
