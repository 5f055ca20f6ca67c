/*
 * Progress record shared by the main thread and the update worker, and the
 * single download context of the process.
 */
#ifndef UPDATE_STATUS_H
#define UPDATE_STATUS_H

#include <pthread.h>
#include <stdint.h>

#include "entry/update_defs.h"

typedef struct
{
    int32_t iErrCode; /* non-zero failure code posted by the worker; never cleared */
    int32_t iRate;    /* progress 0..100 */
    int32_t iDone;    /* 1 when a check-only run has finished */
    pthread_mutex_t stMutex;
    /* While the worker waits for the updater it relaunched: that hand-over's
     * number (1, 2, ...), so the watch follows the progress file the
     * relaunched updater publishes; 0 otherwise. Guarded by stMutex. */
    uint32_t uiHandOver;
} UPDATE_STATUS_S;

typedef struct
{
    uint32_t uiRate;            /* download percentage 0..100 */
    uint32_t uiStat;            /* DOWNLOAD_STAT_* */
    char szUrl[UPDATE_URL_LEN]; /* non-empty: an HTTP download is configured */
    char szFile[128];
} UPDATE_DOWNLOAD_S;

extern UPDATE_STATUS_S g_stStatus;
extern UPDATE_DOWNLOAD_S g_stDownload;

#endif
