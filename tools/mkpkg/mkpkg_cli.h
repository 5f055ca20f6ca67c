/*
 * Small helpers the command units of mkpkg share: opening an input, reading
 * numbers from the command line, and holding back the console messages of
 * the program's own package code.
 */
#ifndef MKPKG_CLI_H
#define MKPKG_CLI_H

#include <stdint.h>
#include <stdio.h>

/* pszFile opened for reading, or -1 with the reason on standard error. */
int MKPKG_OpenToRead(const char *pszFile);

/* Whole text as an unsigned 32-bit number, decimal or 0x hexadecimal. */
bool MKPKG_ParseU32(const char *pszText, uint32_t *pulOut);

/* A sub-image index, 0..MKPKG_MAX_INDEX. */
bool MKPKG_ParseIndex(const char *pszText, int32_t *piOut);

/* The package code writes messages meant for the device console to
 * standard output; the tool holds them back and shows them on standard
 * error only when the step failed. */
typedef struct
{
    int fdSaved;
    FILE *pHeld;
} MKPKG_HELD_S;

MKPKG_HELD_S MKPKG_ConsoleHold(void);
void MKPKG_ConsoleRelease(MKPKG_HELD_S *pstHeld, bool bShow);

#endif
