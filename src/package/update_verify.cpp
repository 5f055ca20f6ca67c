/*
 * Decides whether a package or a bare image carries a valid signature by one of the caller's keys.
 * Both routes end in VerifyBlock, which parses the 96-byte block, looks up the key it names and
 * checks the signature over a SHA-256 digest. A package's digest and block come out of one pass,
 * in which VerifyFeed sees the buffers of the checksum reader; an image is hashed separately and
 * its block read from a second file. Results and key id reach the caller through VerifyKeyId,
 * except when a package cannot be read.
 */
#include "package/update_verify.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "package/update_crc.h"
#include "package/update_packet.h"
#include "sys/update_file.h"

namespace
{

// Passed as the untyped context of the checksum reader, so that VerifyFeed reaches both the
// running hash and the result. It lives on the stack of UPDATE_DigestPacketFd for the length of
// the pass.
struct VERIFY_TAP_S
{
    UPDATE_DIGEST_S *pstDigest;
    UPDATE_PACKET_DIGEST_S *pstOut;
};

int VerifyFeed(void *pCtx, unsigned char *pucBuf, size_t ulLen, int bHead)
{
    VERIFY_TAP_S *pstTap = (VERIFY_TAP_S *)pCtx;
    if (bHead)
    {
        UPDATE_PACKET_DIGEST_S *pstOut = pstTap->pstOut;
        // A shorter head leaves both flags at 0 and aucBlock zeroed, as UPDATE_DigestPacketFd
        // cleared them; the copy and the search below then never run past the buffer.
        pstOut->bBlockRegion = ulLen >= UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN;
        if (pstOut->bBlockRegion)
        {
            // The copy has to come before the zeroing below, which wipes the block in this same
            // buffer.
            memcpy(pstOut->aucBlock, pucBuf + UPDATE_SIGN_OFFSET, UPDATE_SIGN_LEN);
            pstOut->bCompatEnds = memchr(pucBuf + PACKET_HEAD_LEN, '\0',
                                         UPDATE_SIGN_OFFSET - PACKET_HEAD_LEN) != nullptr;
        }
        UPDATE_SignZeroBlock(pucBuf, ulLen);
    }
    return UPDATE_DigestUpdate(pstTap->pstDigest, pucBuf, ulLen);
}

// Records the outcome together with the key id, which may be present even when the check failed,
// for instance with an unknown key. A block its caller left zeroed reports no id.
void VerifyKeyId(const UPDATE_SIGN_BLOCK_S *pstBlock, UPDATE_SIGN_RESULT_E enResult,
                 UPDATE_VERIFY_S *pstOut)
{
    static const uint8_t s_aucNoId[UPDATE_SIGN_KEYID_LEN] = {};
    pstOut->enResult = enResult;
    /* The parser fills the id whenever the magic is there. */
    pstOut->bKeyId = memcmp(pstBlock->aucKeyId, s_aucNoId, UPDATE_SIGN_KEYID_LEN) != 0;
    memcpy(pstOut->aucKeyId, pstBlock->aucKeyId, UPDATE_SIGN_KEYID_LEN);
}

/* The parsed block against the digest of its data. */
UPDATE_SIGN_RESULT_E VerifyBlock(const uint8_t *pucRaw, uint8_t ucVersion, const uint8_t *pucDigest,
                                 const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                 UPDATE_SIGN_BLOCK_S *pstBlock)
{
    UPDATE_SIGN_RESULT_E enResult = UPDATE_ParseSignBlock(pucRaw, ucVersion, pstBlock);
    if (enResult != UPDATE_SIGN_OK)
    {
        return enResult;
    }
    const UPDATE_SIGN_KEY_S *pstKey = UPDATE_SignFindKey(pstKeys, ulKeys, pstBlock->aucKeyId);
    if (pstKey == nullptr)
    {
        return UPDATE_SIGN_UNKNOWN_KEY;
    }
    // Any non-zero return counts as a bad signature, so an error inside the check can't pass as
    // success.
    return UPDATE_SignVerifyDigest(pstKey->pucDer, pstKey->ulDerLen, pucDigest, pstBlock->aucSig,
                                   pstBlock->usSigLen) == 0
               ? UPDATE_SIGN_OK
               : UPDATE_SIGN_BAD;
}

} // namespace

void UPDATE_SignZeroBlock(uint8_t *pucHead, size_t ulLen)
{
    // At or below the offset there is nothing to clear, and the test keeps the subtraction below
    // from wrapping. With ulLen = UPDATE_SIGN_OFFSET + 10, just 10 bytes are cleared.
    if (ulLen > UPDATE_SIGN_OFFSET)
    {
        size_t ulEnd = ulLen < UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN
                           ? ulLen
                           : UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN;
        memset(pucHead + UPDATE_SIGN_OFFSET, 0, ulEnd - UPDATE_SIGN_OFFSET);
    }
}

int UPDATE_DigestPacketFd(int fd, UPDATE_PACKET_DIGEST_S *pstDigest)
{
    memset(pstDigest, 0, sizeof(*pstDigest));
    VERIFY_TAP_S stTap = {UPDATE_DigestNew(), pstDigest};
    if (stTap.pstDigest == nullptr)
    {
        return -1;
    }
    UPDATE_CRC_TAP_S stCrcTap = {&stTap, VerifyFeed};
    // The digest is finished only if the whole pass succeeded; the hash context is freed either
    // way.
    int iRet = UPDATE_CountPacketCrcTap(fd, &pstDigest->uiBodyCrc, &stCrcTap) == 0 &&
                       UPDATE_DigestFinal(stTap.pstDigest, pstDigest->aucDigest) == 0
                   ? 0
                   : -1;
    UPDATE_DigestFree(stTap.pstDigest);
    return iRet;
}

UPDATE_SIGN_RESULT_E UPDATE_SignCheck(const UPDATE_PACKET_DIGEST_S *pstDigest,
                                      const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                      UPDATE_SIGN_BLOCK_S *pstBlock)
{
    UPDATE_SIGN_BLOCK_S stBlock;
    if (pstBlock == nullptr)
    {
        pstBlock = &stBlock;
    }
    // Cleared first, so that the early return below hands back an empty block.
    memset(pstBlock, 0, sizeof(*pstBlock));
    if (!pstDigest->bBlockRegion)
    {
        return UPDATE_SIGN_NONE;
    }
    UPDATE_SIGN_RESULT_E enResult = VerifyBlock(pstDigest->aucBlock, UPDATE_SIGN_VERSION,
                                                pstDigest->aucDigest, pstKeys, ulKeys, pstBlock);
    /* Board names running into the block would make its bytes part of the
     * list every device reads. */
    if (enResult != UPDATE_SIGN_NONE && !pstDigest->bCompatEnds)
    {
        // Overrides even UPDATE_SIGN_OK, while a package without a block keeps UPDATE_SIGN_NONE.
        return UPDATE_SIGN_MALFORMED;
    }
    return enResult;
}

UPDATE_SIGN_RESULT_E UPDATE_VerifyPacketFd(int fd, const UPDATE_SIGN_KEY_S *pstKeys, size_t ulKeys,
                                           UPDATE_VERIFY_S *pstOut)
{
    UPDATE_PACKET_DIGEST_S stDigest;
    UPDATE_SIGN_BLOCK_S stBlock = {};
    memset(pstOut, 0, sizeof(*pstOut));
    if (UPDATE_DigestPacketFd(fd, &stDigest) != 0)
    {
        pstOut->enResult = UPDATE_SIGN_IO;
        return UPDATE_SIGN_IO;
    }
    // Set whenever the pass succeeded, whatever the signature turns out to be, so the checksum is
    // usable for unsigned packages too.
    pstOut->bBodyCrc = 1;
    pstOut->uiBodyCrc = stDigest.uiBodyCrc;
    VerifyKeyId(&stBlock, UPDATE_SignCheck(&stDigest, pstKeys, ulKeys, &stBlock), pstOut);
    return pstOut->enResult;
}

int UPDATE_DigestImage(const char *pszImage, const char *pszItem, uint8_t *pucDigest)
{
    size_t ulItem = strlen(pszItem);
    if (ulItem > UPDATE_SIGN_ITEM_MAX)
    {
        return -1;
    }
    int fd = UPDATE_FileOpenRead(pszImage);
    if (fd < 0)
    {
        return -1;
    }
    int iRet = -1;
    UPDATE_DIGEST_S *pstDigest = UPDATE_DigestNew();
    unsigned char *pucBuf = (unsigned char *)malloc(UPDATE_PACKET_CHUNK);
    /* The item's name and its NUL are part of the signed data. */
    if (pstDigest != nullptr && pucBuf != nullptr &&
        UPDATE_DigestUpdate(pstDigest, UPDATE_SIGN_IMAGE_PREFIX,
                            strlen(UPDATE_SIGN_IMAGE_PREFIX)) == 0 &&
        UPDATE_DigestUpdate(pstDigest, pszItem, ulItem + 1) == 0)
    {
        ssize_t lGot;
        while ((lGot = read(fd, pucBuf, UPDATE_PACKET_CHUNK)) > 0 &&
               UPDATE_DigestUpdate(pstDigest, pucBuf, (size_t)lGot) == 0)
        {
        }
        // The loop also stops with lGot at -1 on a read error or above 0 when hashing failed; only
        // 0, the end of the file, yields a digest.
        if (lGot == 0 && UPDATE_DigestFinal(pstDigest, pucDigest) == 0)
        {
            iRet = 0;
        }
    }
    free(pucBuf);
    UPDATE_DigestFree(pstDigest);
    close(fd);
    return iRet;
}

UPDATE_SIGN_RESULT_E UPDATE_VerifyImage(const char *pszImage, const char *pszItem,
                                        const char *pszSig, const UPDATE_SIGN_KEY_S *pstKeys,
                                        size_t ulKeys, UPDATE_VERIFY_S *pstOut)
{
    uint8_t aucRaw[UPDATE_SIGN_LEN + 1];
    uint8_t aucDigest[UPDATE_SIGN_DIGEST_LEN];
    UPDATE_SIGN_BLOCK_S stBlock = {};
    UPDATE_SIGN_RESULT_E enResult;

    memset(pstOut, 0, sizeof(*pstOut));
    int fd = UPDATE_FileOpenRead(pszSig);
    if (fd < 0)
    {
        // Only an absent file means unsigned; a link or a denied open is reported as an I/O error.
        enResult = errno == ENOENT ? UPDATE_SIGN_NONE : UPDATE_SIGN_IO;
    }
    else
    {
        /* One byte more than a block: a longer file is no block. */
        ssize_t lGot = read(fd, aucRaw, sizeof(aucRaw));
        close(fd);
        // A file of 95 bytes gives 95 and a longer one gives 97, both malformed. The size is
        // settled before the image is hashed, which may take long.
        if (lGot != UPDATE_SIGN_LEN)
        {
            enResult = lGot < 0 ? UPDATE_SIGN_IO : UPDATE_SIGN_MALFORMED;
        }
        else if (UPDATE_DigestImage(pszImage, pszItem, aucDigest) != 0)
        {
            enResult = UPDATE_SIGN_IO;
        }
        else
        {
            enResult = VerifyBlock(aucRaw, UPDATE_SIGN_VERSION_IMAGE, aucDigest, pstKeys, ulKeys,
                                   &stBlock);
        }
    }
    // Reached on every path: stBlock is still zeroed if VerifyBlock was not called, so no key id
    // is reported then.
    VerifyKeyId(&stBlock, enResult, pstOut);
    return enResult;
}
