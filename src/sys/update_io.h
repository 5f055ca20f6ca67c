/*
 * Byte I/O of every unit: whole transfers over short reads and writes and
 * calls a signal interrupted (EINTR), in one place, so that no loop differs
 * from another on a signal.
 */
#ifndef UPDATE_IO_H
#define UPDATE_IO_H

#include <stddef.h>
#include <sys/types.h>

/* Bytes transferred: ulCount, or fewer when a read meets the end of the file
 * or a write makes no progress; on an error the bytes done so far, or -1
 * (errno set) when none were. */
ssize_t UPDATE_ReadFull(int iFd, void *pBuf, size_t ulCount);
ssize_t UPDATE_WriteFull(int iFd, const void *pBuf, size_t ulCount);

/* The whole buffer written: 0, or -1 (errno set; EIO for no progress). */
int UPDATE_WriteAll(int iFd, const void *pBuf, size_t ulCount);

#endif
