/* Crypto back-end of the package signatures on OpenSSL's libcrypto (EVP). */
#include <stdlib.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "package/update_sign.h"

struct UPDATE_DIGEST_S
{
    // Owned by this struct: made in UPDATE_DigestNew and released in UPDATE_DigestFree.
    EVP_MD_CTX *pCtx;
};

UPDATE_DIGEST_S *UPDATE_DigestNew(void)
{
    UPDATE_DIGEST_S *pstDigest = (UPDATE_DIGEST_S *)calloc(1, sizeof(UPDATE_DIGEST_S));
    if (pstDigest == nullptr)
    {
        return nullptr;
    }
    pstDigest->pCtx = EVP_MD_CTX_new();
    if (pstDigest->pCtx == nullptr ||
        EVP_DigestInit_ex(pstDigest->pCtx, EVP_sha256(), nullptr) != 1)
    {
        // pCtx may still be null here, which EVP_MD_CTX_free accepts, so one call cleans up after
        // either failure.
        UPDATE_DigestFree(pstDigest);
        return nullptr;
    }
    return pstDigest;
}

int UPDATE_DigestUpdate(UPDATE_DIGEST_S *pstDigest, const void *pBuf, size_t ulLen)
{
    // EVP calls report success as 1, while the interface promises 0, hence the mapping.
    return EVP_DigestUpdate(pstDigest->pCtx, pBuf, ulLen) == 1 ? 0 : -1;
}

int UPDATE_DigestFinal(UPDATE_DIGEST_S *pstDigest, uint8_t *pucOut)
{
    unsigned int uiLen = 0;
    // The length test ties the result to the 32 bytes that callers reserve and later pass to the
    // verify call.
    return EVP_DigestFinal_ex(pstDigest->pCtx, pucOut, &uiLen) == 1 &&
                   uiLen == UPDATE_SIGN_DIGEST_LEN
               ? 0
               : -1;
}

void UPDATE_DigestFree(UPDATE_DIGEST_S *pstDigest)
{
    if (pstDigest != nullptr)
    {
        EVP_MD_CTX_free(pstDigest->pCtx);
        free(pstDigest);
    }
}

int UPDATE_SignVerifyDigest(const uint8_t *pucKeyDer, size_t ulKeyLen, const uint8_t *pucDigest,
                            const uint8_t *pucSig, size_t ulSigLen)
{
    // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a copy.
    const unsigned char *pucAt = pucKeyDer;
    EVP_PKEY *pstKey = d2i_PUBKEY(nullptr, &pucAt, (long)ulKeyLen);
    EVP_PKEY_CTX *pstCtx = pstKey != nullptr ? EVP_PKEY_CTX_new(pstKey, nullptr) : nullptr;
    int iRet = -1;
    // EVP_PKEY_verify gives 0 for a mismatch and a negative value for an error, so the test must
    // be for exactly 1. Setting the digest type hashes nothing: pucDigest is already the SHA-256
    // value.
    if (pstCtx != nullptr && EVP_PKEY_base_id(pstKey) == EVP_PKEY_EC &&
        EVP_PKEY_verify_init(pstCtx) == 1 &&
        EVP_PKEY_CTX_set_signature_md(pstCtx, EVP_sha256()) == 1 &&
        EVP_PKEY_verify(pstCtx, pucSig, ulSigLen, pucDigest, UPDATE_SIGN_DIGEST_LEN) == 1)
    {
        iRet = 0;
    }
    // Both calls accept null, so a key that did not parse needs no path of its own.
    EVP_PKEY_CTX_free(pstCtx);
    EVP_PKEY_free(pstKey);
    return iRet;
}
