/* Crypto back-end of the package signatures on mbedTLS (sha256, pk). */
#include <stdlib.h>

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include "package/update_sign.h"

/* mbedTLS 3 dropped the _ret suffix of the hash calls. */
#if MBEDTLS_VERSION_MAJOR >= 3
#define SIGN_SHA256_STARTS mbedtls_sha256_starts
// The three macros share one argument list and one success value, 0, in both branches, so the
// functions below need no version test of their own.
#define SIGN_SHA256_UPDATE mbedtls_sha256_update
#define SIGN_SHA256_FINISH mbedtls_sha256_finish
#else
#define SIGN_SHA256_STARTS mbedtls_sha256_starts_ret
#define SIGN_SHA256_UPDATE mbedtls_sha256_update_ret
#define SIGN_SHA256_FINISH mbedtls_sha256_finish_ret
#endif

struct UPDATE_DIGEST_S
{
    // Held by value, so the single calloc in UPDATE_DigestNew covers it and UPDATE_DigestFree has
    // one block to release.
    mbedtls_sha256_context stCtx;
};

UPDATE_DIGEST_S *UPDATE_DigestNew(void)
{
    UPDATE_DIGEST_S *pstDigest = (UPDATE_DIGEST_S *)calloc(1, sizeof(UPDATE_DIGEST_S));
    if (pstDigest == nullptr)
    {
        return nullptr;
    }
    // Init comes before the start call, because UPDATE_DigestFree on the failure path hands this
    // context to mbedtls_sha256_free.
    mbedtls_sha256_init(&pstDigest->stCtx);
    // The 0 selects SHA-256; a 1 would select SHA-224.
    if (SIGN_SHA256_STARTS(&pstDigest->stCtx, 0) != 0)
    {
        UPDATE_DigestFree(pstDigest);
        return nullptr;
    }
    return pstDigest;
}

int UPDATE_DigestUpdate(UPDATE_DIGEST_S *pstDigest, const void *pBuf, size_t ulLen)
{
    return SIGN_SHA256_UPDATE(&pstDigest->stCtx, (const unsigned char *)pBuf, ulLen) == 0 ? 0 : -1;
}

int UPDATE_DigestFinal(UPDATE_DIGEST_S *pstDigest, uint8_t *pucOut)
{
    // Writes 32 bytes to pucOut. The context still belongs to the caller, who releases it with
    // UPDATE_DigestFree.
    return SIGN_SHA256_FINISH(&pstDigest->stCtx, pucOut) == 0 ? 0 : -1;
}

void UPDATE_DigestFree(UPDATE_DIGEST_S *pstDigest)
{
    if (pstDigest != nullptr)
    {
        mbedtls_sha256_free(&pstDigest->stCtx);
        free(pstDigest);
    }
}

int UPDATE_SignVerifyDigest(const uint8_t *pucKeyDer, size_t ulKeyLen, const uint8_t *pucDigest,
                            const uint8_t *pucSig, size_t ulSigLen)
{
    mbedtls_pk_context stKey;
    int iRet = -1;
    mbedtls_pk_init(&stKey);
    // The type test makes a key of another kind, such as RSA, fail before the signature is looked
    // at. mbedtls_pk_verify also returns non-zero when bytes follow a valid signature, so only an
    // exact length gives 0.
    if (mbedtls_pk_parse_public_key(&stKey, pucKeyDer, ulKeyLen) == 0 &&
        mbedtls_pk_can_do(&stKey, MBEDTLS_PK_ECKEY) &&
        mbedtls_pk_verify(&stKey, MBEDTLS_MD_SHA256, pucDigest, UPDATE_SIGN_DIGEST_LEN, pucSig,
                          ulSigLen) == 0)
    {
        iRet = 0;
    }
    // Reached on success and failure alike; the init above makes it valid even when parsing
    // failed.
    mbedtls_pk_free(&stKey);
    return iRet;
}
