/* The update worker thread and its failure exit. */
#ifndef UPDATE_THREAD_H
#define UPDATE_THREAD_H

#include <stdint.h>

/* Thread body; the argument is the UPDATE_REQUEST_S of the run. */
void *UPDATE_LoadUpdate(void *pArg);

/* Publishes the failure: progress 101, then the code (when non-zero). */
void UPDATE_ReportFailure(int32_t iCode);

#endif
