/*
 * What mkpkg checks before it makes or signs a package, and how it opens a
 * package to look at it: the mistakes a firmware team makes with its own
 * images (an image too large for its partition, an index the board does not
 * install, a version devices cannot read, an unstripped updater) are refused
 * or named here rather than found on a device. Errors go to standard error
 * prefixed "mkpkg: "; functions return an MKPKG_EXIT_* status.
 */
#ifndef MKPKG_CHECK_H
#define MKPKG_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "package/update_packet.h"

/* Opens pszFile as a package and reads its table (the caller frees it) and
 * size. A missing file, a delta and a file that is no package are named as
 * such. */
int MKPKG_ReadPackage(const char *pszFile, SUB_IMAGE_TABLE_S *pstTable, uint64_t *pullSize);

/* MKPKG_EXIT_FAIL with how many bytes are missing when the entries of the
 * table reach past the end of a file of ullSize bytes. */
int MKPKG_CheckComplete(const char *pszFile, const SUB_IMAGE_TABLE_S *pstTable, uint64_t ullSize);

/* What a package may do that the board would not take, each as its option
 * says: a synthetic package of a benchmark or a rig, an image for another
 * board. */
typedef struct
{
    bool bAllowUnused;   /* --allow-unused: images at indices the board does not install */
    bool bAllowOversize; /* --allow-oversize: images larger than their partitions */
} MKPKG_ALLOW_S;

/* The entries (ulCount of them, by index) against the board's layout: an
 * image larger than its partition is refused, and so is an image at an
 * index the board does not install, unless allowed. */
int MKPKG_CheckLayout(const SUB_IMAGE_S *pstEntry, size_t ulCount, MKPKG_ALLOW_S stAllow);

/* A warning with its size and the size it would have stripped when the
 * ELF program of ullLength bytes at ullOffset of fd carries a symbol table
 * or debug sections; nothing for anything else. */
void MKPKG_WarnUnstripped(int fd, uint64_t ullOffset, uint64_t ullLength, const char *pszName);

/* The checks above on a package file before it is signed. */
int MKPKG_CheckPackage(const char *pszFile, MKPKG_ALLOW_S stAllow);

#endif
