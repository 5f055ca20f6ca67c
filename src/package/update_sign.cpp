/*
 * Reads and writes the fixed-size signature block and handles the key ids that go with it.
 * UPDATE_ParseSignBlock checks magic, version, algorithm and length, then has
 * UPDATE_SignDerIsCanonical take the signature apart with SignDerInteger. The key id it extracts
 * is what UPDATE_SignFindKey looks for in a list of keys, and UPDATE_SignKeyId derives such an id
 * from an encoded key. UPDATE_SIGN_OK from the parser means only that the block is well formed; no
 * signature is compared with any data here.
 */
#include "package/update_sign.h"

#include <stdio.h>
#include <string.h>

// Block layout: magic in bytes 0 to 7, one byte each for version and algorithm, key id in 10 to
// 17, a two-byte length at 18, signature from 20.
#define SIGN_AT_VERSION 8
#define SIGN_AT_ALG 9
#define SIGN_AT_KEYID 10
#define SIGN_AT_SIGLEN 18
#define SIGN_AT_SIG 20
#define SIGN_DER_SEQUENCE 0x30
#define SIGN_DER_HEAD 2 /* tag and short-form length */

namespace
{

#define SIGN_DER_INTEGER 0x02
#define SIGN_SCALAR_LEN 32 /* bytes of a P-256 scalar */

/* Half the order n of P-256, rounded down: the highest S accepted. */
const uint8_t s_aucHalfOrder[SIGN_SCALAR_LEN] = {
    0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b, 0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};

/* One DER INTEGER at pucAt of ulLeft bytes: positive, not zero, in its
 * shortest form, at most SIGN_SCALAR_LEN bytes of value (ppucValue,
 * pulValue). The bytes it takes, or 0. */
size_t SignDerInteger(const uint8_t *pucAt, size_t ulLeft, const uint8_t **ppucValue,
                      size_t *pulValue)
{
    // Three bytes are the least an INTEGER can take: tag, length and one value byte. This also
    // keeps the subtraction below from wrapping.
    if (ulLeft < SIGN_DER_HEAD + 1 || pucAt[0] != SIGN_DER_INTEGER)
    {
        return 0;
    }
    size_t ulLen = pucAt[1]; /* a long-form length byte is over any limit here */
    const uint8_t *pucValue = pucAt + SIGN_DER_HEAD;
    if (ulLen == 0 || ulLen > ulLeft - SIGN_DER_HEAD || (pucValue[0] & 0x80) != 0)
    {
        return 0;
    }
    size_t ulValue = ulLen;
    if (pucValue[0] == 0)
    {
        /* A leading zero only where the next byte would read as negative. */
        if (ulLen == 1 || (pucValue[1] & 0x80) == 0)
        {
            return 0;
        }
        pucValue++;
        ulValue--;
    }
    // Tested after the leading zero is dropped, so a length byte of 33 is fine when the first byte
    // is that zero: 02 21 00 ff ... has a 32-byte value and takes 35 bytes in all.
    if (ulValue > SIGN_SCALAR_LEN)
    {
        return 0;
    }
    *ppucValue = pucValue;
    *pulValue = ulValue;
    return SIGN_DER_HEAD + ulLen;
}

} // namespace

// For one message and key, ECDSA verifies both S and n - S. Accepting only the lower half, in the
// shortest encoding, leaves a single valid spelling of a signature.
int UPDATE_SignDerIsCanonical(const uint8_t *pucSig, size_t ulLen)
{
    const uint8_t *pucR = nullptr, *pucS = nullptr;
    size_t ulR = 0, ulS = 0;
    // The length byte must cover exactly the rest: a signature of 70 bytes has 68 there.
    if (ulLen < SIGN_DER_HEAD || pucSig[0] != SIGN_DER_SEQUENCE ||
        pucSig[1] != ulLen - SIGN_DER_HEAD)
    {
        return 0;
    }
    size_t ulAt = SIGN_DER_HEAD;
    size_t ulTook = SignDerInteger(pucSig + ulAt, ulLen - ulAt, &pucR, &ulR);
    ulAt += ulTook;
    size_t ulTookS = ulTook != 0 ? SignDerInteger(pucSig + ulAt, ulLen - ulAt, &pucS, &ulS) : 0;
    // A failed R leaves ulTookS at 0 as well, so one test covers both integers; the sum refuses
    // bytes left over after S.
    if (ulTookS == 0 || ulAt + ulTookS != ulLen)
    {
        return 0;
    }
    /* S is the shortest big-endian form: fewer bytes is a smaller number. */
    return ulS < SIGN_SCALAR_LEN || memcmp(pucS, s_aucHalfOrder, SIGN_SCALAR_LEN) <= 0;
}

UPDATE_SIGN_RESULT_E UPDATE_ParseSignBlock(const uint8_t *pucRaw, uint8_t ucVersion,
                                           UPDATE_SIGN_BLOCK_S *pstBlock)
{
    // Cleared first, and the signature is filled in only at the very end, so any other result
    // leaves usSigLen at 0.
    memset(pstBlock, 0, sizeof(*pstBlock));
    if (memcmp(pucRaw, UPDATE_SIGN_MAGIC, UPDATE_SIGN_MAGIC_LEN) != 0)
    {
        return UPDATE_SIGN_NONE;
    }
    pstBlock->ucVersion = pucRaw[SIGN_AT_VERSION];
    pstBlock->ucAlg = pucRaw[SIGN_AT_ALG];
    memcpy(pstBlock->aucKeyId, pucRaw + SIGN_AT_KEYID, UPDATE_SIGN_KEYID_LEN);
    // Big-endian, unlike the integers of the package header: 00 47 is 71.
    size_t ulLen = ((size_t)pucRaw[SIGN_AT_SIGLEN] << 8) | pucRaw[SIGN_AT_SIGLEN + 1];
    // A known version in the wrong place gets a result of its own; an unknown version falls
    // through to malformed.
    if (pstBlock->ucVersion != ucVersion && (pstBlock->ucVersion == UPDATE_SIGN_VERSION ||
                                             pstBlock->ucVersion == UPDATE_SIGN_VERSION_IMAGE))
    {
        return UPDATE_SIGN_WRONG_FORM;
    }
    // The length limits must hold before ulLen is used to read the raw block or to fill aucSig.
    if (pstBlock->ucVersion != ucVersion || pstBlock->ucAlg != UPDATE_SIGN_ALG_P256 ||
        ulLen < UPDATE_SIGN_SIG_MIN || ulLen > UPDATE_SIGN_SIG_MAX)
    {
        return UPDATE_SIGN_MALFORMED;
    }
    const uint8_t *pucSig = pucRaw + SIGN_AT_SIG;
    /* One canonical signature filling the stated length, and nothing after
     * it: a block has one spelling only. */
    if (!UPDATE_SignDerIsCanonical(pucSig, ulLen))
    {
        return UPDATE_SIGN_MALFORMED;
    }
    for (size_t i = SIGN_AT_SIG + ulLen; i < UPDATE_SIGN_LEN; i++)
    {
        if (pucRaw[i] != 0)
        {
            return UPDATE_SIGN_MALFORMED;
        }
    }
    pstBlock->usSigLen = (uint16_t)ulLen;
    memcpy(pstBlock->aucSig, pucSig, ulLen);
    return UPDATE_SIGN_OK;
}

int UPDATE_EncodeSignBlock(const UPDATE_SIGN_BLOCK_S *pstBlock, uint8_t *pucRaw)
{
    // Keeps the copy below inside the block. The signature itself is not examined, so a block
    // written here can still be refused by UPDATE_ParseSignBlock.
    if (pstBlock->usSigLen > UPDATE_SIGN_SIG_MAX)
    {
        return -1;
    }
    // Leaves zeroes after the signature, which the parser demands.
    memset(pucRaw, 0, UPDATE_SIGN_LEN);
    memcpy(pucRaw, UPDATE_SIGN_MAGIC, UPDATE_SIGN_MAGIC_LEN);
    pucRaw[SIGN_AT_VERSION] = pstBlock->ucVersion;
    pucRaw[SIGN_AT_ALG] = pstBlock->ucAlg;
    memcpy(pucRaw + SIGN_AT_KEYID, pstBlock->aucKeyId, UPDATE_SIGN_KEYID_LEN);
    pucRaw[SIGN_AT_SIGLEN] = (uint8_t)(pstBlock->usSigLen >> 8);
    pucRaw[SIGN_AT_SIGLEN + 1] = (uint8_t)pstBlock->usSigLen;
    memcpy(pucRaw + SIGN_AT_SIG, pstBlock->aucSig, pstBlock->usSigLen);
    return 0;
}

void UPDATE_SignKeyIdText(const uint8_t *pucKeyId, char *pszText)
{
    for (int i = 0; i < UPDATE_SIGN_KEYID_LEN; i++)
    {
        // Two digits and a terminator that the next round overwrites; the buffer needs 2 *
        // UPDATE_SIGN_KEYID_LEN + 1 bytes.
        snprintf(pszText + 2 * i, 3, "%02x", pucKeyId[i]);
    }
}

const char *UPDATE_SignResultText(UPDATE_SIGN_RESULT_E enResult)
{
    switch (enResult)
    {
    case UPDATE_SIGN_OK:
        return "valid signature";
    case UPDATE_SIGN_NONE:
        return "no signature block";
    case UPDATE_SIGN_MALFORMED:
        return "malformed signature block";
    case UPDATE_SIGN_UNKNOWN_KEY:
        return "unknown key";
    case UPDATE_SIGN_BAD:
        return "bad signature";
    case UPDATE_SIGN_WRONG_FORM:
        return "signature block of another form";
    case UPDATE_SIGN_IO:
        break;
    }
    return "signed data unreadable";
}

const UPDATE_SIGN_KEY_S *UPDATE_SignFindKey(const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                            const uint8_t *pucKeyId)
{
    for (size_t i = 0; i < ulKeys; i++)
    {
        // The first match wins, and the result points into the caller's array, so it lives only as
        // long as that array.
        if (memcmp(pstKeys[i].aucKeyId, pucKeyId, UPDATE_SIGN_KEYID_LEN) == 0)
        {
            return &pstKeys[i];
        }
    }
    return nullptr;
}

int UPDATE_SignKeyId(const uint8_t *pucDer, size_t ulLen, uint8_t *pucKeyId)
{
    uint8_t aucDigest[UPDATE_SIGN_DIGEST_LEN];
    UPDATE_DIGEST_S *pstDigest = UPDATE_DigestNew();
    // The chain stops at the first failure, so no step runs without a digest object.
    int iRet = pstDigest == nullptr || UPDATE_DigestUpdate(pstDigest, pucDer, ulLen) != 0 ||
                       UPDATE_DigestFinal(pstDigest, aucDigest) != 0
                   ? -1
                   : 0;
    UPDATE_DigestFree(pstDigest);
    if (iRet == 0)
    {
        // The id is the start of the digest over the encoded key; on failure the caller's buffer
        // is left untouched.
        memcpy(pucKeyId, aucDigest, UPDATE_SIGN_KEYID_LEN);
    }
    return iRet;
}
