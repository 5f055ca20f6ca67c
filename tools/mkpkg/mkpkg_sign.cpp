/*
 * Signs packages and single images with ECDSA P-256 keys. The shared update code computes a
 * digest, SignDigest makes a low-S signature and a block from it, and the block goes to a fixed
 * offset inside a package or to a separate file beside an image. MKPKG_AttachFd instead takes a
 * finished signature and verifies it before writing the block. MKPKG_Rewrite applies a change to a
 * copy of a package, and SignFinish then renames the copy over the original or removes it, so a
 * failed change leaves the original in place.
 */
#include "mkpkg_sign.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "mkpkg_error.h"
#include "mkpkg_path.h"
#include "mkpkg_updater.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package/update_verify.h"
#include "sys/update_io.h"

// OpenSSL's name for the curve P-256, the same curve as NID_X9_62_prime256v1 below.
#define SIGN_CURVE "prime256v1"

namespace
{

// Works for private and public keys alike. The key type is tested first, then the curve, so an EC
// key on secp384r1, for instance, is refused.
bool SignIsP256(EVP_PKEY *pstKey)
{
    char szGroup[64] = "";
    size_t ulLen = 0;
    return EVP_PKEY_is_a(pstKey, "EC") &&
           EVP_PKEY_get_group_name(pstKey, szGroup, sizeof(szGroup), &ulLen) == 1 &&
           strcmp(szGroup, SIGN_CURVE) == 0;
}

// Returns a P-256 key that the caller must free, or null after an error message has been printed.
EVP_PKEY *SignReadPem(const char *pszFile, bool bPrivate)
{
    FILE *pFile = fopen(pszFile, "r");
    if (pFile == nullptr)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(errno));
        return nullptr;
    }
    // Without a callback OpenSSL asks on the terminal for the passphrase of an encrypted private
    // key.
    EVP_PKEY *pstKey = bPrivate ? PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr)
                                : PEM_read_PUBKEY(pFile, nullptr, nullptr, nullptr);
    bool bSecret = false;
    if (pstKey == nullptr && !bPrivate)
    {
        /* A private key handed where the public one belongs is a slip that
         * spreads the secret (to scripts, CI logs, the signing server's
         * clients): named, never used. */
        rewind(pFile);
        // Read only to choose the better error message; the key is freed at once and bSecret alone
        // remembers it.
        EVP_PKEY *pstPrivate = PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr);
        bSecret = pstPrivate != nullptr;
        EVP_PKEY_free(pstPrivate);
    }
    fclose(pFile);
    if (bSecret)
    {
        MKPKG_Error("%s: a private key; --pub takes the public key (openssl pkey -in %s -pubout "
                    "-out PUB.pem)",
                    pszFile, pszFile);
        return nullptr;
    }
    if (pstKey == nullptr)
    {
        MKPKG_Error("%s: no PEM %s key", pszFile, bPrivate ? "private" : "public");
        return nullptr;
    }
    if (!SignIsP256(pstKey))
    {
        MKPKG_Error("%s: not an ECDSA P-256 key (make one with: openssl genpkey -algorithm EC "
                    "-pkeyopt ec_paramgen_curve:P-256)",
                    pszFile);
        EVP_PKEY_free(pstKey);
        return nullptr;
    }
    return pstKey;
}

/* DER public key and key id of a key pair or a public key. */
int SignPublicOf(EVP_PKEY *pstKey, std::vector<uint8_t> *pvecDer, uint8_t *pucKeyId)
{
    // Called with null, the function only tells the length. Just the public half is encoded, so a
    // key pair and its public key give the same key id.
    int iLen = i2d_PUBKEY(pstKey, nullptr);
    if (iLen <= 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    pvecDer->assign((size_t)iLen, 0);
    // i2d_PUBKEY moves the pointer it is given past the output, so it gets a copy of the address.
    unsigned char *pucAt = pvecDer->data();
    if (i2d_PUBKEY(pstKey, &pucAt) != iLen ||
        UPDATE_SignKeyId(pvecDer->data(), pvecDer->size(), pucKeyId) != 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

/* Decodes a DER ECDSA P-256 signature, puts n - S for S and encodes it
 * again (shortest DER): with bOnlyHigh only an S above n / 2, which gives the
 * low-S twin; otherwise always, which gives the other twin. 0, or -1 when it
 * is not one DER ECDSA signature. */
int SignReencode(std::vector<uint8_t> *pvecSig, bool bOnlyHigh)
{
    // d2i_ECDSA_SIG moves this pointer to the end of what it parsed; the comparison with the end
    // of the data below then refuses trailing bytes.
    const unsigned char *pucAt = pvecSig->data();
    ECDSA_SIG *pstSig = d2i_ECDSA_SIG(nullptr, &pucAt, (long)pvecSig->size());
    EC_GROUP *pstGroup = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *pstHalf = BN_new();
    int iRet = -1;
    // The order n is odd, so the shift gives n / 2 rounded down. With a toy order of 13 the half
    // is 6: an S of 9 is high and becomes 4, while 4 stays unless bOnlyHigh is false, which turns
    // it into 9.
    if (pstSig != nullptr && pucAt == pvecSig->data() + pvecSig->size() && pstGroup != nullptr &&
        pstHalf != nullptr && BN_rshift1(pstHalf, EC_GROUP_get0_order(pstGroup)) == 1)
    {
        const BIGNUM *pstR = nullptr, *pstS = nullptr;
        ECDSA_SIG_get0(pstSig, &pstR, &pstS);
        // pstR and pstS belong to pstSig, and ECDSA_SIG_set0 frees them when it takes new values,
        // so it must be given copies.
        BIGNUM *pstNewR = BN_dup(pstR);
        BIGNUM *pstNewS = BN_dup(pstS);
        bool bFlip = !bOnlyHigh || BN_cmp(pstS, pstHalf) > 0;
        if (pstNewR != nullptr && pstNewS != nullptr &&
            (!bFlip || BN_sub(pstNewS, EC_GROUP_get0_order(pstGroup), pstS) == 1) &&
            ECDSA_SIG_set0(pstSig, pstNewR, pstNewS) == 1)
        {
            // Null makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free follows.
            unsigned char *pucOut = nullptr;
            int iLen = i2d_ECDSA_SIG(pstSig, &pucOut);
            if (iLen > 0)
            {
                // The caller's signature is replaced only here, so a failure leaves it as it was.
                pvecSig->assign(pucOut, pucOut + iLen);
                iRet = 0;
            }
            OPENSSL_free(pucOut);
        }
        else
        {
            // ECDSA_SIG_set0 owns the numbers only when it succeeds; in this branch they are still
            // ours to free.
            BN_free(pstNewR);
            BN_free(pstNewS);
        }
    }
    BN_free(pstHalf);
    EC_GROUP_free(pstGroup);
    ECDSA_SIG_free(pstSig);
    return iRet;
}

/* A block of form ucVersion around the signature (at most UPDATE_SIGN_SIG_MAX bytes). */
void SignFillBlock(uint8_t ucVersion, const uint8_t *pucKeyId, const std::vector<uint8_t> &vecSig,
                   UPDATE_SIGN_BLOCK_S *pstBlock)
{
    // Clears the bytes behind a short signature, so the same signature gives the same block.
    memset(pstBlock, 0, sizeof(*pstBlock));
    pstBlock->ucVersion = ucVersion;
    pstBlock->ucAlg = UPDATE_SIGN_ALG_P256;
    memcpy(pstBlock->aucKeyId, pucKeyId, UPDATE_SIGN_KEYID_LEN);
    pstBlock->usSigLen = (uint16_t)vecSig.size();
    // Does not check the length: callers must compare it with UPDATE_SIGN_SIG_MAX first, as
    // SignDigest and MKPKG_AttachFd do.
    memcpy(pstBlock->aucSig, vecSig.data(), vecSig.size());
}

/* Signs the digest; the block carries the low-S form of the signature, the
 * only one devices accept. */
int SignDigest(EVP_PKEY *pstKey, const uint8_t *pucDigest, uint8_t ucVersion,
               UPDATE_SIGN_BLOCK_S *pstBlock)
{
    std::vector<uint8_t> vecDer;
    std::vector<uint8_t> vecSig;
    uint8_t aucKeyId[UPDATE_SIGN_KEYID_LEN];
    EVP_PKEY_CTX *pstCtx = EVP_PKEY_CTX_new(pstKey, nullptr);
    size_t ulLen = 0;
    int iRet = MKPKG_EXIT_FAIL;
    memset(pstBlock, 0, sizeof(*pstBlock));
    // EVP_PKEY_sign takes a finished digest and does not hash again; naming SHA-256 tells it which
    // digest this is. The call with a null buffer asks for the largest signature size.
    if (pstCtx != nullptr && EVP_PKEY_sign_init(pstCtx) == 1 &&
        EVP_PKEY_CTX_set_signature_md(pstCtx, EVP_sha256()) == 1 &&
        EVP_PKEY_sign(pstCtx, nullptr, &ulLen, pucDigest, UPDATE_SIGN_DIGEST_LEN) == 1)
    {
        vecSig.resize(ulLen);
        if (EVP_PKEY_sign(pstCtx, vecSig.data(), &ulLen, pucDigest, UPDATE_SIGN_DIGEST_LEN) == 1)
        {
            // A DER signature varies in length: for P-256 it takes up to 72 bytes but is often
            // shorter, so the buffer is cut to the length really written.
            vecSig.resize(ulLen);
            // The size is tested after the re-encoding, which can change it: a high S may need a
            // leading zero byte in DER, its low twin does not.
            if (SignReencode(&vecSig, true) == 0 && vecSig.size() <= UPDATE_SIGN_SIG_MAX &&
                SignPublicOf(pstKey, &vecDer, aucKeyId) == MKPKG_EXIT_OK)
            {
                SignFillBlock(ucVersion, aucKeyId, vecSig, pstBlock);
                iRet = MKPKG_EXIT_OK;
            }
        }
    }
    EVP_PKEY_CTX_free(pstCtx);
    if (iRet != MKPKG_EXIT_OK)
    {
        MKPKG_Error("signing failed");
    }
    return iRet;
}

/* The package's digest, refusing one whose block would overlap its text. */
int SignDigestPackage(int fd, const char *pszName, UPDATE_PACKET_DIGEST_S *pstDigest)
{
    if (UPDATE_DigestPacketFd(fd, pstDigest) != 0)
    {
        MKPKG_Error("%s: cannot be read", pszName);
        return MKPKG_EXIT_FAIL;
    }
    // Both flags are filled in by the digest pass. They are checked before a signature is made or
    // attached, since SignPutBlock itself does not look at what it overwrites.
    if (!pstDigest->bBlockRegion)
    {
        MKPKG_Error("%s: too short for a package", pszName);
        return MKPKG_EXIT_FAIL;
    }
    if (!pstDigest->bCompatEnds)
    {
        MKPKG_Error("%s: its compatibility list does not end before offset %d, where the signature "
                    "block lies: it cannot be signed",
                    pszName, UPDATE_SIGN_OFFSET);
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

// Writes in place with pwrite, so the file position does not matter and a block already there is
// replaced.
int SignPutBlock(int fd, const UPDATE_SIGN_BLOCK_S *pstBlock, const char *pszName)
{
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    if (UPDATE_EncodeSignBlock(pstBlock, aucRaw) != 0 ||
        pwrite(fd, aucRaw, sizeof(aucRaw), UPDATE_SIGN_OFFSET) != (ssize_t)sizeof(aucRaw))
    {
        MKPKG_Error("%s: writing the signature block: %s", pszName, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

/* A new file beside pszPath, with the mode a new file gets. */
int SignTempFile(const char *pszPath, std::string *pstrTmp)
{
    *pstrTmp = std::string(pszPath) + ".XXXXXX";
    // Puts the real name into *pstrTmp, which the caller hands on to SignFinish.
    int fd = mkstemp(&(*pstrTmp)[0]);
    if (fd < 0)
    {
        MKPKG_Error("%s: %s", pstrTmp->c_str(), strerror(errno));
        return -1;
    }
    // Setting the mask is the only way to read it, so it is restored at once. With 022 the file
    // gets mode 0644.
    mode_t uiMask = umask(0);
    umask(uiMask);
    fchmod(fd, 0666 & ~uiMask);
    return fd;
}

// Ends the work on a file from SignTempFile, whatever the status so far: it closes fd in each
// case, renames on success and unlinks on failure. Callers must not use fd or the temporary name
// afterwards.
int SignFinish(int fd, int iRet, const std::string &strTmp, const char *pszPath)
{
    // Checked before the rename, because a write error can surface as late as close; an earlier
    // failure is kept and not reported twice.
    if (close(fd) != 0 && iRet == MKPKG_EXIT_OK)
    {
        MKPKG_Error("%s: %s", strTmp.c_str(), strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    if (iRet == MKPKG_EXIT_OK && rename(strTmp.c_str(), pszPath) != 0)
    {
        MKPKG_Error("%s: %s", pszPath, strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    if (iRet != MKPKG_EXIT_OK)
    {
        unlink(strTmp.c_str());
    }
    return iRet;
}

// Context that MKPKG_WriteSigningData passes through the tap to SignFeedOut.
struct SIGN_OUT_S
{
    int fdOut;
};

int SignFeedOut(void *pCtx, unsigned char *pucBuf, size_t ulLen, int bHead)
{
    if (bHead)
    {
        // Blanks the signature block in the buffer itself, so the signing data does not depend on
        // a signature the package may already carry.
        UPDATE_SignZeroBlock(pucBuf, ulLen);
    }
    return UPDATE_WriteAll(((SIGN_OUT_S *)pCtx)->fdOut, pucBuf, ulLen);
}

} // namespace

std::string MKPKG_KeyIdText(const uint8_t *pucKeyId)
{
    char szId[UPDATE_SIGN_KEYID_TEXT_LEN];
    UPDATE_SignKeyIdText(pucKeyId, szId);
    return szId;
}

// The result points into vecPub and is valid only while that vector is unchanged; null means that
// no key has this id.
const MKPKG_PUBKEY_S *MKPKG_PubKeyById(const std::vector<MKPKG_PUBKEY_S> &vecPub,
                                       const uint8_t *pucId)
{
    for (const MKPKG_PUBKEY_S &p : vecPub)
    {
        if (memcmp(p.stKey.aucKeyId, pucId, UPDATE_SIGN_KEYID_LEN) == 0)
        {
            return &p;
        }
    }
    return nullptr;
}

// The entries take over the pointers to the DER bytes, not the bytes, so vecPub must outlive the
// returned vector.
std::vector<UPDATE_SIGN_KEY_S> MKPKG_SignKeys(const std::vector<MKPKG_PUBKEY_S> &vecPub)
{
    std::vector<UPDATE_SIGN_KEY_S> vecKey;
    for (const MKPKG_PUBKEY_S &p : vecPub)
    {
        vecKey.push_back(p.stKey);
    }
    return vecKey;
}

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY *MKPKG_LoadSignKey(const char *pszFile)
{
    return SignReadPem(pszFile, true);
}

int MKPKG_LoadPubKey(const char *pszFile, MKPKG_PUBKEY_S *pstPub)
{
    EVP_PKEY *pstKey = SignReadPem(pszFile, false);
    if (pstKey == nullptr)
    {
        return MKPKG_EXIT_FAIL;
    }
    pstPub->strFile = pszFile;
    int iRet = SignPublicOf(pstKey, &pstPub->vecDer, pstPub->stKey.aucKeyId);
    EVP_PKEY_free(pstKey);
    // Set only after SignPublicOf has sized vecDer, as stKey points into it; changing vecDer later
    // would leave the pointer stale.
    pstPub->stKey.pucDer = pstPub->vecDer.data();
    pstPub->stKey.ulDerLen = pstPub->vecDer.size();
    return iRet;
}

int MKPKG_SignFd(int fd, EVP_PKEY *pstKey, bool bAnyUpdater, const char *pszName)
{
    UPDATE_PACKET_DIGEST_S stDigest;
    UPDATE_SIGN_BLOCK_S stBlock;
    int iRet = SignDigestPackage(fd, pszName, &stDigest);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = SignDigest(pstKey, stDigest.aucDigest, UPDATE_SIGN_VERSION, &stBlock);
    }
    // Comes after the signing because the key id is taken from the new block, but before
    // SignPutBlock, so a refused package is not touched.
    if (iRet == MKPKG_EXIT_OK && !bAnyUpdater)
    {
        iRet = MKPKG_CheckUpdater(fd, stBlock.aucKeyId, pszName);
    }
    return iRet == MKPKG_EXIT_OK ? SignPutBlock(fd, &stBlock, pszName) : iRet;
}

int MKPKG_AttachFd(int fd, const std::vector<uint8_t> &vecSig, const MKPKG_PUBKEY_S *pstPub,
                   const char *pszName)
{
    UPDATE_PACKET_DIGEST_S stDigest;
    int iRet = SignDigestPackage(fd, pszName, &stDigest);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    /* A signer elsewhere may give either of the twins (r, s) and (r, n - s);
     * the block gets the low one. Not DER at all: the check below says so. */
    std::vector<uint8_t> vecLow = vecSig;
    // On failure the original bytes go on to the verification, which then reports the error.
    if (SignReencode(&vecLow, true) != 0)
    {
        vecLow = vecSig;
    }
    // The length test comes first and also guards the copy in SignFillBlock. Verifying the low
    // form is enough, since (r, s) and (r, n - s) verify for the same digest and key.
    if (vecLow.size() > UPDATE_SIGN_SIG_MAX ||
        UPDATE_SignVerifyDigest(pstPub->stKey.pucDer, pstPub->stKey.ulDerLen, stDigest.aucDigest,
                                vecLow.data(), vecLow.size()) != 0)
    {
        MKPKG_Error("%s: the signature does not verify with %s over the package's signing data "
                    "(mkpkg signing-data, openssl dgst -sha256 -sign)",
                    pszName, pstPub->strFile.c_str());
        return MKPKG_EXIT_FAIL;
    }
    UPDATE_SIGN_BLOCK_S stBlock;
    SignFillBlock(UPDATE_SIGN_VERSION, pstPub->stKey.aucKeyId, vecLow, &stBlock);
    /* The parser's view of the block must be the one just checked. */
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    UPDATE_SIGN_BLOCK_S stBack;
    if (UPDATE_EncodeSignBlock(&stBlock, aucRaw) != 0 ||
        UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack) != UPDATE_SIGN_OK)
    {
        MKPKG_Error("%s: the signature is not one DER ECDSA signature", pszName);
        return MKPKG_EXIT_FAIL;
    }
    // The first write to the package; each refusal above leaves it unchanged.
    return SignPutBlock(fd, &stBlock, pszName);
}

int MKPKG_SigFlipS(std::vector<uint8_t> *pvecSig)
{
    // Flipping twice leads back to the same S, as n - (n - S) = S.
    return SignReencode(pvecSig, false) == 0 ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
}

int MKPKG_WriteSigningData(int fdPkg, int fdOut, const char *pszName)
{
    SIGN_OUT_S stOut = {fdOut};
    // Borrows the checksum pass as a reader: it hands the package's bytes to SignFeedOut, while
    // the checksum itself is dropped.
    UPDATE_CRC_TAP_S stTap = {&stOut, SignFeedOut};
    uint32_t uiCrc = 0;
    if (UPDATE_CountPacketCrcTap(fdPkg, &uiCrc, &stTap) != 0)
    {
        MKPKG_Error("%s: writing the signing data failed: %s", pszName, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

int MKPKG_Rewrite(const char *pszPkg, int (*pfnChange)(int fd, void *pCtx, const char *pszName),
                  void *pCtx)
{
    int fdIn = open(pszPkg, O_RDONLY);
    struct stat stSt;
    if (fdIn < 0 || fstat(fdIn, &stSt) != 0)
    {
        MKPKG_Error("%s: %s", pszPkg, strerror(errno));
        // Either call may have failed; only after a failed fstat is there a descriptor to close.
        if (fdIn >= 0)
        {
            close(fdIn);
        }
        return MKPKG_EXIT_FAIL;
    }
    std::string strTmp;
    int fd = SignTempFile(pszPkg, &strTmp);
    if (fd < 0)
    {
        close(fdIn);
        return MKPKG_EXIT_FAIL;
    }
    // Replaces the default mode from SignTempFile with that of the package; the mask drops the
    // file type bits.
    fchmod(fd, stSt.st_mode & 07777);
    int iRet = MKPKG_EXIT_OK;
    std::vector<unsigned char> vecBuf(UPDATE_PACKET_CHUNK);
    ssize_t lGot;
    while ((lGot = read(fdIn, vecBuf.data(), vecBuf.size())) > 0)
    {
        if (UPDATE_WriteAll(fd, vecBuf.data(), (size_t)lGot) != 0)
        {
            break;
        }
    }
    // The loop leaves 0 at the end of the file, -1 on a read error and a positive count when a
    // write failed, so this one test covers both failures.
    if (lGot != 0)
    {
        MKPKG_Error("copying %s: %s", pszPkg, strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    close(fdIn);
    if (iRet == MKPKG_EXIT_OK)
    {
        // Gets the copy, with the file position at its end, so the callback has to address it by
        // offset. The original name is passed for messages.
        iRet = pfnChange(fd, pCtx, pszPkg);
    }
    return SignFinish(fd, iRet, strTmp, pszPkg);
}

int MKPKG_SignImage(const char *pszImage, const char *pszItem, EVP_PKEY *pstKey)
{
    uint8_t aucDigest[UPDATE_SIGN_DIGEST_LEN];
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    UPDATE_SIGN_BLOCK_S stBlock;
    if (strlen(pszItem) > UPDATE_SIGN_ITEM_MAX)
    {
        MKPKG_Error("item '%s' is longer than %d characters", pszItem, UPDATE_SIGN_ITEM_MAX);
        return MKPKG_EXIT_USAGE;
    }
    // The digest code follows no links, so it gets the resolved name. The temporary string lives
    // until the call returns.
    if (UPDATE_DigestImage(MKPKG_Followed(pszImage).c_str(), pszItem, aucDigest) != 0)
    {
        MKPKG_Error("%s: %s", pszImage, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    // Uses a block version of its own, which keeps image signatures apart from package signatures.
    int iRet = SignDigest(pstKey, aucDigest, UPDATE_SIGN_VERSION_IMAGE, &stBlock);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    UPDATE_EncodeSignBlock(&stBlock, aucRaw);
    // Built from the name as given, not from the link's target, so the signature lies beside the
    // link the user named.
    std::string strSig = std::string(pszImage) + UPDATE_SIGN_SUFFIX;
    std::string strTmp;
    int fd = SignTempFile(strSig.c_str(), &strTmp);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    // A failure does not return here, because SignFinish still has to close and remove the
    // temporary file.
    if (UPDATE_WriteAll(fd, aucRaw, sizeof(aucRaw)) != 0)
    {
        MKPKG_Error("%s: %s", strTmp.c_str(), strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    return SignFinish(fd, iRet, strTmp, strSig.c_str());
}

// The result points into pszImage and is not to be freed. "out/kernel.bin" gives "kernel.bin"; a
// name without a slash comes back whole.
const char *MKPKG_ImageItem(const char *pszImage)
{
    const char *pszBase = strrchr(pszImage, '/');
    return pszBase != nullptr ? pszBase + 1 : pszImage;
}
