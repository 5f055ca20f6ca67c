/*
 * Published progress: the progress file UPDATE_RATE_FILE read by the
 * management software, the status record read by the main thread, and the
 * download status file UPDATE_DOWNLOAD_FILE that the HTTP download keeps.
 *
 * UPDATE_RATE_FILE holds one "%u" value (no line end): 0..100, or
 * UPDATE_RATE_FAILED. UPDATE_DOWNLOAD_FILE holds one record
 * "Stat:%u,DownladRate:%u" (state, download percentage; no line end).
 */
#ifndef UPDATE_RATE_H
#define UPDATE_RATE_H

#include <stdint.h>

#include "transfer/update_status.h"

/* Download states (uiStat of UPDATE_DOWNLOAD_S and the file's first number). */
#define DOWNLOAD_STAT_OK 0u        /* data arriving, or download complete */
#define DOWNLOAD_STAT_START 1u     /* set up, no progress reported yet */
#define DOWNLOAD_STAT_TOO_SMALL 2u /* ended, but too short for a package */
#define DOWNLOAD_STAT_FAILED 4u    /* transfer failed; also assumed when the file is missing */
#define DOWNLOAD_STAT_UNREAD 5u    /* never written: the file exists but cannot be opened */

/* Under g_stStatus.stMutex: a non-zero iErr is stored alone in iErrCode;
 * with iErr 0, iRate and iDone are stored. */
void UPDATE_SetStatus(int32_t iErr, int32_t iRate, int32_t iDone);

/* Marks the start (bRunning 1: a new hand-over number) and the end (0) of
 * the wait for a relaunched updater in uiHandOver. */
void UPDATE_SetHandOver(int bRunning);

/* The failure code published so far (iErrCode under the status mutex); 0 when none. */
int32_t UPDATE_GetErrCode(void);

/* Publishes one progress value to UPDATE_RATE_FILE and the status record.
 * While an HTTP download is configured (g_stDownload.szUrl not empty) a
 * value up to 100 is first blended with the download state. */
void UPDATE_SetRate(uint32_t uiRate);

/* Resets pstDownload (state START, rate 0, no URL or file) and writes the
 * start record. 0 or -1. */
int32_t UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_S *pstDownload);

/* Writes the record of g_stDownload under an exclusive flock (nothing is
 * written while another holder has the lock), then publishes progress 0.
 * -1 when the file cannot be opened or written, else 0. */
int32_t UPDATE_SetDownloadStat(void);

/* Reads the download file back. Missing file: rate 0, state FAILED.
 * Unreadable file, or a record this program cannot have written (see
 * UPDATE_OpenOwnFile in sys/update_file.h; a rate above 100): both outputs unchanged. */
void UPDATE_GetDownloadStat(uint32_t *puiRate, uint32_t *puiStat);
/* The same on another file: 0, or -1 when it exists but is not read. */
int UPDATE_ReadDownloadStat(const char *pszPath, uint32_t *puiRate, uint32_t *puiStat);

/* The value of a progress file (UPDATE_RATE_FILE's format) as progress:
 * 0 with *puiRate 0..100; -1 when the file is missing, fails the test of
 * UPDATE_OpenOwnFile, or holds anything else (UPDATE_RATE_FAILED too). */
int UPDATE_ReadRateFile(const char *pszPath, uint32_t *puiRate);

/* Folds the download state into *puiRate: (rate + download rate) / 2 while
 * the download is running or complete; otherwise the package copy and the
 * download file are removed and *puiRate becomes UPDATE_RATE_FAILED. */
void UPDATE_MixDownloadRate(uint32_t *puiRate);

/* The download fills progress 0..UPDATE_RATE_FETCH_TOP; a second download
 * of the run (the full package after a delta, UPDATE_SetRateRefetch) fills
 * UPDATE_RATE_FETCH_TOP..UPDATE_RATE_REFETCH_TOP, below the first value an
 * installation publishes (60), so progress never goes back. */
#define UPDATE_RATE_FETCH_TOP 50u
#define UPDATE_RATE_REFETCH_TOP 59u
void UPDATE_SetRateRefetch(void);

#endif
