/*
 * The ends of an update that the run, the worker and the relocation share:
 * publishing a failure and removing the working files. A unit of its own so
 * that the worker and the relocation need not reach into the update run.
 */
#ifndef UPDATE_END_H
#define UPDATE_END_H

#include <stdint.h>

/* Publishes the failure: progress 101, then the code (when non-zero). */
void UPDATE_ReportFailure(int32_t iCode);

int UPDATE_CleanTmp(void);
int UPDATE_CleanAll(void);

#endif
