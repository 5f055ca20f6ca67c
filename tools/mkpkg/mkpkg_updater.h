/*
 * What the updater a package carries trusts, read from the key marker the
 * program carries (package/update_keymark.h) without running it. A device
 * hands the install over to that updater, and from then on that updater
 * decides whether the next package must be signed and by whom.
 */
#ifndef MKPKG_UPDATER_H
#define MKPKG_UPDATER_H

#include <stdint.h>

#include <string>
#include <vector>

typedef enum
{
    MKPKG_UPDATER_ABSENT,    /* the package carries no updater */
    MKPKG_UPDATER_UNMARKED,  /* no marker: not this program, or a build older than the marker */
    MKPKG_UPDATER_MALFORMED, /* a marker not as the format says, or more than one */
    MKPKG_UPDATER_NO_KEYS,   /* a build without trusted keys: the CRC alone */
    MKPKG_UPDATER_KEYS,      /* a build trusting the keys of vecKeyIds */
} MKPKG_UPDATER_E;

typedef struct
{
    MKPKG_UPDATER_E enState;
    std::vector<std::string> vecKeyIds; /* 16 hex digits each */
} MKPKG_UPDATER_TRUST_S;

/* The marker in a program's bytes. */
void MKPKG_FindKeyMark(const std::string &strProgram, MKPKG_UPDATER_TRUST_S *pstTrust);

/* What the updater entry of the package open at fd trusts. MKPKG_EXIT_OK, or
 * MKPKG_EXIT_FAIL after a message when the entry cannot be read. */
int MKPKG_ReadUpdaterTrust(int fd, const char *pszName, MKPKG_UPDATER_TRUST_S *pstTrust);

/* Before a package is signed by the key pucKeyId: MKPKG_EXIT_OK when it
 * carries no updater or one that trusts that key; MKPKG_EXIT_FAIL after a
 * message naming what the updater trusts otherwise. */
int MKPKG_CheckUpdater(int fd, const uint8_t *pucKeyId, const char *pszName);

#endif
