/*
 * The running program's own file, opened through /proc/self/exe: the file
 * the kernel runs this process from (after the relocation the copy in RAM,
 * byte for byte the program the device started), whatever becomes of its
 * name, so not a path another user could swap. A delta takes the updater it
 * carries from there as a base.
 */
#ifndef UPDATE_SELF_H
#define UPDATE_SELF_H

#include <stdint.h>

/* Opens the file this process runs, once until UPDATE_SelfImageClose. */
void UPDATE_SelfImageOpen(void);

/* The first ullLength bytes of the running program's file (opened by
 * UPDATE_SelfImageOpen, or now) into pucBuf, read through the descriptor.
 * 0, or -1 when the file is shorter or cannot be read. */
int UPDATE_SelfImageRead(uint8_t *pucBuf, uint64_t ullLength);

/* Closes what UPDATE_SelfImageOpen opened. */
void UPDATE_SelfImageClose(void);

#endif
