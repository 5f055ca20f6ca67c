/*
 * HTTP download of the package with libcurl, in the calling thread. A
 * transfer cut by the low-speed limit after some data arrived is resumed
 * from the bytes received so far, appended to the same file. Every progress
 * report rewrites the download status file and so the published progress.
 */
#ifndef UPDATE_HTTP_H
#define UPDATE_HTTP_H

#include <curl/curl.h>
#include <stddef.h>
#include <stdint.h>

#include "transfer/update_status.h"

/* A transfer slower than this many bytes per second for this many seconds
 * counts as a stall. */
#define UPDATE_HTTP_LOW_SPEED_LIMIT 1L
#define UPDATE_HTTP_LOW_SPEED_TIME 30L

/* The schemes a download may use; file: and the rest are never reached. */
#define UPDATE_HTTP_PROTOCOLS "http,https"

/* Below this length a finished download is taken for an error page. */
#define UPDATE_HTTP_MIN_SIZE 10240

/* Downloads pstDownload->szUrl into pstDownload->szFile. Returns
 * DOWNLOAD_STAT_OK, DOWNLOAD_STAT_TOO_SMALL, DOWNLOAD_STAT_FAILED (package
 * copy and status file removed, failure published), or -1 when the download
 * cannot be started. */
int32_t UPDATE_HttpDownload(UPDATE_DOWNLOAD_S *pstDownload);

/* libcurl write handler: writes the block to the FILE * in pStream at once,
 * then pauses 1 ms. Returns the number of items written. */
size_t UPDATE_HttpWrite(char *pData, size_t ulSize, size_t ulCount, void *pStream);

/* libcurl progress handler: stores state OK and the received percentage in
 * g_stDownload (under g_stStatus.stMutex), then writes the status file.
 * Always 0, so the transfer goes on. */
int UPDATE_HttpProgress(void *pClient, curl_off_t llDlTotal, curl_off_t llDlNow,
                        curl_off_t llUlTotal, curl_off_t llUlNow);

#endif
