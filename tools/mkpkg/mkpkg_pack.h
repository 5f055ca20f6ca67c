/*
 * Package writer of the host tool mkpkg: lays out the header region, the
 * sub-image table and the images, and stores the body CRC-32/MPEG-2 as the
 * crcSum field of the header text.
 */
#ifndef MKPKG_PACK_H
#define MKPKG_PACK_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/types.h>

#include "mkpkg_board.h"
#include "mkpkg_error.h"

#define MKPKG_MAX_INDEX 255     /* highest sub-image index the tool writes */
#define MKPKG_FREE_TEXT "mkpkg" /* second header field: free text */
#define MKPKG_COMPAT_SEP ','    /* separator of board names on the command line */

typedef struct
{
    int32_t iIndex;
    const char *pszFile;
    uint32_t ulFlashOffset;
} MKPKG_IMAGE_S;

typedef struct MKPKG_PLAN_S /* tagged: it has a member initializer */
{
    const char *pszInner;
    const char *pszPub;
    const char *pszCompat; /* board names separated by MKPKG_COMPAT_SEP */
    const MKPKG_IMAGE_S *pstImage;
    size_t ulImages;
    EVP_PKEY *pstSignKey = nullptr; /* sign the package with this key (mkpkg_sign.h), or null */
    bool bAnyUpdater = false;       /* sign whatever the carried updater trusts */
} MKPKG_PLAN_S;

/* A public version devices cannot parse is refused (MKPKG_EXIT_USAGE). */
int MKPKG_CheckPubVersion(const char *pszPub);

/* Writes the package to pszOut (through a temporary file in the same
 * directory, renamed at the end). Errors go to standard error, prefixed
 * "mkpkg: ". Returns an MKPKG_EXIT_* status. */
int MKPKG_Create(const MKPKG_PLAN_S *pstPlan, const char *pszOut);

#endif
