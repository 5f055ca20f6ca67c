/* Boot environment: the checksums of the environment and its backup copy,
 * recomputed over the block size of the boot loader being installed. */
#ifndef UPDATE_ENV_H
#define UPDATE_ENV_H

/* 1 when both copies must be rewritten, 0 when not. */
int UPDATE_NeedUpdateEnv(void);
/* Recomputes and rewrites both copies; 0 or -1. */
int UPDATE_UpdateEnv(void);

#endif
