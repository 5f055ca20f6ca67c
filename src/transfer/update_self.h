/*
 * The running program's own file, opened once through /proc/self/exe: the
 * image the kernel maps, not a name another user could swap. A delta takes
 * the updater it carries from there as a base.
 */
#ifndef UPDATE_SELF_H
#define UPDATE_SELF_H

#include <stdint.h>

/* Opens the file this process runs, through UPDATE_SELF_EXE, once: the
 * image the kernel maps, whatever becomes of its name later. */
void UPDATE_SelfImageOpen(void);

/* The first ullLength bytes of the running program's file (opened by
 * UPDATE_SelfImageOpen, or now) into pucBuf, read through the descriptor.
 * 0, or -1 when the file is shorter or cannot be read. */
int UPDATE_SelfImageRead(uint8_t *pucBuf, uint64_t ullLength);

#endif
