/*
 * Copying one byte range of the package into a file of its own: the updater
 * the package carries (to /tmp/busybox) and the customisation archive.
 */
#ifndef UPDATE_UNPACK_H
#define UPDATE_UNPACK_H

#include <stddef.h>
#include <stdint.h>

#include "package/update_packet.h"

/* Copies ulFileLength bytes from iFileOffset of the package into a new or
 * truncated file (mode 0777 less the umask). 0, or -1 with a log line; -1
 * too when the package ends before the range does. A target already created
 * stays behind on failure. */
int UPDATE_UnpackFile(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                      const char *pszUnpackFileName);

/* Writes the whole buffer, continuing after short writes. 0, or -1 when a
 * write fails or makes no progress. */
int UPDATE_WriteAll(int fd, const void *pBuf, size_t ulLen);

/* Extracts the updater entry to "/tmp/busybox"; the result of UPDATE_UnpackFile. */
int UPDATE_UnpackUpdate(const SUB_IMAGE_S *pstEntry, const char *pszBinFile);

#endif
