/*
 * Package signatures: the 96-byte signature block and the two crypto
 * operations it needs (streaming SHA-256 and an ECDSA P-256 check), done by
 * the TLS library the program links anyway (OpenSSL's libcrypto or mbedTLS).
 *
 * The block lies at the end of the compatibility list, after its NUL, where
 * a reader of the package format never looks (update_packet.h):
 *
 *   offset  width  field
 *   0       8      magic "PKGSIGN\0"
 *   8       1      form: 1 a package's block, 2 an image's detached block
 *   9       1      algorithm, 1: ECDSA P-256 over SHA-256
 *   10      8      key id: the first 8 bytes of SHA-256 over the public key
 *                  in DER form (SubjectPublicKeyInfo)
 *   18      2      length of the signature, big-endian, 8..72
 *   20      72     the DER signature, then zero bytes up to the block's end
 *
 * A package's signed data is the whole file with the block taken as zero. An
 * image's signed data (form 2, its ".sig" file) is "IMAGE:", the item's image
 * name ("uImage", "program.img", ...), a NUL and the image file as it is: a
 * signature made for one item never stands for another. Each check asks for
 * its own form, so a block of one kind is never taken for the other.
 *
 * The signature is one strict DER SEQUENCE of two positive INTEGERs in their
 * shortest form, and its S is at most half the group order: of the two
 * signatures (r, s) and (r, n - s) that verify alike, only the low one is
 * accepted, so a signed file has one valid block only.
 */
#ifndef UPDATE_SIGN_H
#define UPDATE_SIGN_H

#include <stddef.h>
#include <stdint.h>

#define UPDATE_SIGN_OFFSET 1952 /* block inside szCompatList: 2048 - 96 */
#define UPDATE_SIGN_LEN 96
#define UPDATE_SIGN_MAGIC "PKGSIGN" /* with its NUL: 8 bytes */
#define UPDATE_SIGN_MAGIC_LEN 8
#define UPDATE_SIGN_VERSION 1             /* form of a package's block */
#define UPDATE_SIGN_VERSION_IMAGE 2       /* form of an image's block, bound to its item */
#define UPDATE_SIGN_IMAGE_PREFIX "IMAGE:" /* an image's signed data: this, the item, a NUL */
#define UPDATE_SIGN_ITEM_MAX 63           /* longest item name an image is signed for */
#define UPDATE_SIGN_ALG_P256 1
#define UPDATE_SIGN_KEYID_LEN 8
#define UPDATE_SIGN_KEYID_TEXT_LEN (2 * UPDATE_SIGN_KEYID_LEN + 1)
#define UPDATE_SIGN_SIG_MAX 72 /* DER ECDSA P-256: SEQUENCE of two INTEGERs of at most 33 bytes */
#define UPDATE_SIGN_SIG_MIN 8
#define UPDATE_SIGN_DIGEST_LEN 32
#define UPDATE_SIGN_MAX_KEYS 4
#define UPDATE_SIGN_SUFFIX ".sig" /* detached block of a bare image */

/* Outcome of a signature check; each refusal has its own log text. */
typedef enum
{
    UPDATE_SIGN_OK = 0,
    UPDATE_SIGN_NONE,        /* no block: the magic is not there */
    UPDATE_SIGN_MALFORMED,   /* a block whose fields are not as the format says */
    UPDATE_SIGN_UNKNOWN_KEY, /* signed by a key that is not trusted */
    UPDATE_SIGN_BAD,         /* the signature does not match the data */
    UPDATE_SIGN_IO,          /* the data could not be read */
    UPDATE_SIGN_WRONG_FORM,  /* a block of the other form (an image's old unbound one too) */
} UPDATE_SIGN_RESULT_E;

typedef struct
{
    uint8_t ucVersion;
    uint8_t ucAlg;
    uint8_t aucKeyId[UPDATE_SIGN_KEYID_LEN];
    uint16_t usSigLen;
    uint8_t aucSig[UPDATE_SIGN_SIG_MAX];
} UPDATE_SIGN_BLOCK_S;

/* A trusted public key: SubjectPublicKeyInfo DER and its key id. */
typedef struct
{
    const uint8_t *pucDer;
    size_t ulDerLen;
    uint8_t aucKeyId[UPDATE_SIGN_KEYID_LEN];
} UPDATE_SIGN_KEY_S;

/* Decodes the 96 bytes of a block of form ucVersion. UPDATE_SIGN_OK with
 * the block filled, UPDATE_SIGN_NONE without the magic, UPDATE_SIGN_WRONG_FORM
 * for a block of the other form, UPDATE_SIGN_MALFORMED otherwise (a high S
 * included). The key id is filled whenever the magic is there. */
UPDATE_SIGN_RESULT_E UPDATE_ParseSignBlock(const uint8_t *pucRaw, uint8_t ucVersion,
                                           UPDATE_SIGN_BLOCK_S *pstBlock);

/* 1 when the DER signature is one the parser accepts: strict DER and a low S. */
int UPDATE_SignDerIsCanonical(const uint8_t *pucSig, size_t ulLen);

/* The 96 bytes of a block (zero padded). -1 when the signature is longer
 * than UPDATE_SIGN_SIG_MAX. */
int UPDATE_EncodeSignBlock(const UPDATE_SIGN_BLOCK_S *pstBlock, uint8_t *pucRaw);

/* A key id as 16 lower-case hex digits. */
void UPDATE_SignKeyIdText(const uint8_t *pucKeyId, char *pszText);

/* The log text of a result ("no signature block", "unknown key", ...). */
const char *UPDATE_SignResultText(UPDATE_SIGN_RESULT_E enResult);

/* The trusted key with this id, or null. */
const UPDATE_SIGN_KEY_S *UPDATE_SignFindKey(const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                            const uint8_t *pucKeyId);

/* Crypto back-end (OpenSSL or mbedTLS, chosen by the build). A digest
 * context is opaque; every call returns 0 on success. */
typedef struct UPDATE_DIGEST_S UPDATE_DIGEST_S;
UPDATE_DIGEST_S *UPDATE_DigestNew(void);
int UPDATE_DigestUpdate(UPDATE_DIGEST_S *pstDigest, const void *pBuf, size_t ulLen);
int UPDATE_DigestFinal(UPDATE_DIGEST_S *pstDigest, uint8_t *pucOut);
void UPDATE_DigestFree(UPDATE_DIGEST_S *pstDigest);

/* 0 when the DER signature over the SHA-256 digest verifies with the DER
 * public key, -1 otherwise. */
int UPDATE_SignVerifyDigest(const uint8_t *pucKeyDer, size_t ulKeyLen, const uint8_t *pucDigest,
                            const uint8_t *pucSig, size_t ulSigLen);

/* Key id of a DER public key: the first 8 bytes of its SHA-256. */
int UPDATE_SignKeyId(const uint8_t *pucDer, size_t ulLen, uint8_t *pucKeyId);

#endif
