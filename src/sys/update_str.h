/*
 * Bounded text helpers. Every copy into a fixed buffer goes through these:
 * the result is always terminated, and the caller learns when it was cut.
 */
#ifndef UPDATE_STR_H
#define UPDATE_STR_H

#include <stddef.h>

/* Copies at most ulSize - 1 bytes of pszSrc; returns 1 when pszSrc was cut, else 0. */
int UPDATE_StrCopy(char *pszDst, size_t ulSize, const char *pszSrc);

/* Appends formatted text after the current end of pszDst (within ulSize);
 * returns 1 when the text was cut, else 0. */
int UPDATE_StrAppend(char *pszDst, size_t ulSize, const char *pszFmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Appends pszSrc as one single-quoted shell word ('\'' for a quote inside),
 * so that the shell interprets none of its characters. Returns 0, or -1
 * (pszDst unchanged) when the quoted word does not fit. */
int UPDATE_ShellQuote(char *pszDst, size_t ulSize, const char *pszSrc);

/* Copies pszText with the password of every URL in it ("scheme://user:
 * password@host...") replaced by UPDATE_PASSWORD_MASK: the form in which a
 * URL reaches a log line. Returns 1 when the copy was cut, else 0. */
int UPDATE_MaskUrl(char *pszDst, size_t ulSize, const char *pszText);

#endif
