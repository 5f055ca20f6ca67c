/*
 * Defines the process's single status record and download record, both starting zeroed.
 */
#include "transfer/update_status.h"

UPDATE_STATUS_S g_stStatus = {0, 0, 0, PTHREAD_MUTEX_INITIALIZER, 0};
UPDATE_DOWNLOAD_S g_stDownload = {};
