/*
 * Copying one byte range of the package into a file of its own: the updater
 * the package carries (to /tmp/busybox) and the customisation archive.
 */
#ifndef UPDATE_UNPACK_H
#define UPDATE_UNPACK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "package/update_packet.h"

/* Copies ulFileLength bytes from iFileOffset of the package into a new or
 * truncated file (mode 0777 less the umask). 0, or -1 with a log line; -1
 * too when the package ends before the range does. A target already created
 * stays behind on failure. */
int UPDATE_UnpackFile(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                      const char *pszUnpackFileName);

/* The same into one of the program's fixed names in a shared directory: the
 * target is made afresh (UPDATE_FileCreate) with exactly uiMode, never a file
 * or link that someone else put there. */
int UPDATE_UnpackFileFresh(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                           const char *pszUnpackFileName, mode_t uiMode);

/* Extracts the updater entry to "/tmp/busybox", made afresh as a program of
 * root's alone; the result of UPDATE_UnpackFileFresh. */
int UPDATE_UnpackUpdate(const SUB_IMAGE_S *pstEntry, const char *pszBinFile);

#endif
