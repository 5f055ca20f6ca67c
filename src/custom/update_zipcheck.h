/*
 * Member-name check of a ZIP archive before the device's unzip unpacks it.
 * An archive is read the way any of the device's unzip builds may read it:
 * through every end record in its last 64 KiB (central directory, and the
 * local header each entry points to) and as a linear run of local headers
 * from the start. A member name that is absolute or has a ".." component
 * would be written outside the directory the archive is unpacked into.
 */
#ifndef UPDATE_ZIPCHECK_H
#define UPDATE_ZIPCHECK_H

#include <stddef.h>

/* 1 when a member of this name would land outside the unpack directory:
 * it starts with "/" or one of its "/"-separated components is "..". */
int UPDATE_ZipNameIsUnsafe(const char *pszName, size_t ulLen);

/* 1 when the archive holds an unsafe member name; its printable form
 * (control and non-ASCII bytes shown as '?', cut to ulSize - 1) is stored
 * in pszName. 0 when none was found, including when the file cannot be
 * opened or is no archive at all: unzip then fails on it by itself.
 * -1 when the names cannot be checked (no memory). */
int UPDATE_ZipFindUnsafeName(const char *pszZip, char *pszName, size_t ulSize);

#endif
