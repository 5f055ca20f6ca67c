/* The update worker thread. */
#ifndef UPDATE_THREAD_H
#define UPDATE_THREAD_H

/* Thread body; the argument is the UPDATE_REQUEST_S of the run. */
void *UPDATE_LoadUpdate(void *pArg);

#endif
