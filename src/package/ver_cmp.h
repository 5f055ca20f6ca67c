/*
 * Order of public version strings: a leading letter, a type code (2
 * characters in short form, 3 in long form), a two-digit version number and
 * optional P(atch), L(evel) and C(ustomisation) parts, as in B1205P02L01.
 * Each string becomes a type key and a value key compared as text. Positions
 * past the end of a string read as end of string, so strings of any length
 * and content are safe.
 */
#ifndef VER_CMP_H
#define VER_CMP_H

#include <stddef.h>

#define VER_VALUE_LEN 9 /* letter code, version, patch, level, customisation value */
#define VER_TYPE_LEN 6  /* 5 in short form: type code and customisation type */
#define VER_FORM_SHORT 0
#define VER_FORM_LONG 1

/* 1: pszImage is newer, or either ends in 'T'; 0: equal in the compared
 * width, or either is invalid; -1: older, of another type, or missing. */
int VER_Compare(const char *pszImage, const char *pszBoard);

/* Fills the value key (VER_VALUE_LEN + 1 bytes), the type key (VER_TYPE_LEN
 * + 1 bytes), the customised mark and the form flag. 1 if the string is a
 * valid version, else 0. Keys may hold NUL bytes where the string ended
 * early; they compare as bytes. */
int VER_Parse(const char *pszVersion, char *pszValue, char *pszType, int *pbCustom, int *piForm);

/* Compares the two characters of pszVersion at ulPos (past its end: NUL)
 * with pszPair as text: < 0, 0 or > 0. */
int VER_PairCompare(const char *pszVersion, size_t ulPos, const char *pszPair);

#endif
