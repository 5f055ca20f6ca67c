/*
 * Checking a package or a bare image against a list of trusted keys. A
 * package is read once, from offset 0: the same buffer feeds the body
 * checksum (offset 4096 on) and the SHA-256 of the whole file with its
 * signature block taken as zero (update_sign.h).
 */
#ifndef UPDATE_VERIFY_H
#define UPDATE_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#include "package/update_sign.h"

/* What one pass over a package yields. */
typedef struct
{
    uint8_t aucDigest[UPDATE_SIGN_DIGEST_LEN]; /* of the signed data */
    uint8_t aucBlock[UPDATE_SIGN_LEN];         /* the block as stored */
    int bBlockRegion;                          /* the file reaches past the block */
    int bCompatEnds;                           /* the compatibility list ends before the block */
    uint32_t uiBodyCrc;                        /* the package checksum (update_crc.h) */
} UPDATE_PACKET_DIGEST_S;

/* The outcome of a check, with the key id named by the block when it has one. */
typedef struct
{
    UPDATE_SIGN_RESULT_E enResult;
    int bKeyId;
    uint8_t aucKeyId[UPDATE_SIGN_KEYID_LEN];
    int bBodyCrc; /* packages only: uiBodyCrc was computed */
    uint32_t uiBodyCrc;
} UPDATE_VERIFY_S;

/* Zeroes the part of the signature block that lies in a buffer holding the
 * package from offset 0 on (ulLen bytes of it). */
void UPDATE_SignZeroBlock(uint8_t *pucHead, size_t ulLen);

/* One pass over the open package. 0, or -1 when it cannot be read. */
int UPDATE_DigestPacketFd(int fd, UPDATE_PACKET_DIGEST_S *pstDigest);

/* Judges a digested package; pstBlock (may be null) receives the block. */
UPDATE_SIGN_RESULT_E UPDATE_SignCheck(const UPDATE_PACKET_DIGEST_S *pstDigest,
                                      const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                      UPDATE_SIGN_BLOCK_S *pstBlock);

/* The signature of the open package by any of the keys. */
UPDATE_SIGN_RESULT_E UPDATE_VerifyPacketFd(int fd, const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                           UPDATE_VERIFY_S *pstOut);

/* SHA-256 of an image's signed data for the item pszItem (at most
 * UPDATE_SIGN_ITEM_MAX characters): UPDATE_SIGN_IMAGE_PREFIX, the item, a
 * NUL, then the whole file, read in UPDATE_PACKET_CHUNK pieces. 0 or -1. */
int UPDATE_DigestImage(const char *pszImage, const char *pszItem, uint8_t *pucDigest);

/* A bare image for the item pszItem against its detached block (a file of
 * exactly 96 bytes, form UPDATE_SIGN_VERSION_IMAGE; a missing one is
 * UPDATE_SIGN_NONE). */
UPDATE_SIGN_RESULT_E UPDATE_VerifyImage(const char *pszImage, const char *pszItem,
                                        const char *pszSig, const UPDATE_SIGN_KEY_S *pstKeys,
                                        size_t ulKeys, UPDATE_VERIFY_S *pstOut);

#endif
