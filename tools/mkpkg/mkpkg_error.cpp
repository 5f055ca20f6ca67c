/*
 * Writes an error line to stderr in three calls: prefix, formatted text, line end.
 */
#include "mkpkg_error.h"

#include <stdarg.h>
#include <stdio.h>

void MKPKG_Error(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    fputs("mkpkg: ", stderr);
    vfprintf(stderr, pszFmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}
