/*
 * The exit statuses of the host tool mkpkg and its one error printer, shared
 * by the package writer, the signing code and every command.
 */
#ifndef MKPKG_ERROR_H
#define MKPKG_ERROR_H

/* Exit statuses of the tool. */
#define MKPKG_EXIT_OK 0
#define MKPKG_EXIT_FAIL 1  /* a file could not be read or written, or a package is bad */
#define MKPKG_EXIT_USAGE 2 /* the command line or the package description is wrong */

/* Prints "mkpkg: ", the formatted text and a line end to standard error. */
void MKPKG_Error(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

#endif
