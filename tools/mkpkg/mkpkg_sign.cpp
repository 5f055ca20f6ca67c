#include "mkpkg_sign.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "mkpkg_pack.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package/update_verify.h"
#include "sys/update_io.h"

#define SIGN_CURVE "prime256v1"

namespace
{

bool SignIsP256(EVP_PKEY *pstKey)
{
    char szGroup[64] = "";
    size_t ulLen = 0;
    return EVP_PKEY_is_a(pstKey, "EC") &&
           EVP_PKEY_get_group_name(pstKey, szGroup, sizeof(szGroup), &ulLen) == 1 &&
           strcmp(szGroup, SIGN_CURVE) == 0;
}

EVP_PKEY *SignReadPem(const char *pszFile, bool bPrivate)
{
    FILE *pFile = fopen(pszFile, "r");
    if (pFile == nullptr)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(errno));
        return nullptr;
    }
    EVP_PKEY *pstKey = bPrivate ? PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr)
                                : PEM_read_PUBKEY(pFile, nullptr, nullptr, nullptr);
    if (pstKey == nullptr && !bPrivate)
    {
        rewind(pFile);
        pstKey = PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr);
    }
    fclose(pFile);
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
    int iLen = i2d_PUBKEY(pstKey, nullptr);
    if (iLen <= 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    pvecDer->assign((size_t)iLen, 0);
    unsigned char *pucAt = pvecDer->data();
    if (i2d_PUBKEY(pstKey, &pucAt) != iLen ||
        UPDATE_SignKeyId(pvecDer->data(), pvecDer->size(), pucKeyId) != 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

int SignDigest(EVP_PKEY *pstKey, const uint8_t *pucDigest, UPDATE_SIGN_BLOCK_S *pstBlock)
{
    std::vector<uint8_t> vecDer;
    EVP_PKEY_CTX *pstCtx = EVP_PKEY_CTX_new(pstKey, nullptr);
    size_t ulLen = 0;
    int iRet = MKPKG_EXIT_FAIL;
    memset(pstBlock, 0, sizeof(*pstBlock));
    if (pstCtx != nullptr && EVP_PKEY_sign_init(pstCtx) == 1 &&
        EVP_PKEY_CTX_set_signature_md(pstCtx, EVP_sha256()) == 1 &&
        EVP_PKEY_sign(pstCtx, nullptr, &ulLen, pucDigest, UPDATE_SIGN_DIGEST_LEN) == 1)
    {
        std::vector<uint8_t> vecSig(ulLen);
        if (EVP_PKEY_sign(pstCtx, vecSig.data(), &ulLen, pucDigest, UPDATE_SIGN_DIGEST_LEN) == 1 &&
            ulLen <= UPDATE_SIGN_SIG_MAX &&
            SignPublicOf(pstKey, &vecDer, pstBlock->aucKeyId) == MKPKG_EXIT_OK)
        {
            pstBlock->ucVersion = UPDATE_SIGN_VERSION;
            pstBlock->ucAlg = UPDATE_SIGN_ALG_P256;
            pstBlock->usSigLen = (uint16_t)ulLen;
            memcpy(pstBlock->aucSig, vecSig.data(), ulLen);
            iRet = MKPKG_EXIT_OK;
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
    int fd = mkstemp(&(*pstrTmp)[0]);
    if (fd < 0)
    {
        MKPKG_Error("%s: %s", pstrTmp->c_str(), strerror(errno));
        return -1;
    }
    mode_t uiMask = umask(0);
    umask(uiMask);
    fchmod(fd, 0666 & ~uiMask);
    return fd;
}

int SignFinish(int fd, int iRet, const std::string &strTmp, const char *pszPath)
{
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

struct SIGN_OUT_S
{
    int fdOut;
};

int SignFeedOut(void *pCtx, unsigned char *pucBuf, size_t ulLen, int bHead)
{
    if (bHead)
    {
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
    pstPub->stKey.pucDer = pstPub->vecDer.data();
    pstPub->stKey.ulDerLen = pstPub->vecDer.size();
    return iRet;
}

int MKPKG_SignFd(int fd, EVP_PKEY *pstKey, const char *pszName)
{
    UPDATE_PACKET_DIGEST_S stDigest;
    UPDATE_SIGN_BLOCK_S stBlock;
    int iRet = SignDigestPackage(fd, pszName, &stDigest);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = SignDigest(pstKey, stDigest.aucDigest, &stBlock);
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
    if (vecSig.size() > UPDATE_SIGN_SIG_MAX ||
        UPDATE_SignVerifyDigest(pstPub->stKey.pucDer, pstPub->stKey.ulDerLen, stDigest.aucDigest,
                                vecSig.data(), vecSig.size()) != 0)
    {
        MKPKG_Error("%s: the signature does not verify with %s over the package's signing data "
                    "(mkpkg signing-data, openssl dgst -sha256 -sign)",
                    pszName, pstPub->strFile.c_str());
        return MKPKG_EXIT_FAIL;
    }
    UPDATE_SIGN_BLOCK_S stBlock = {};
    stBlock.ucVersion = UPDATE_SIGN_VERSION;
    stBlock.ucAlg = UPDATE_SIGN_ALG_P256;
    memcpy(stBlock.aucKeyId, pstPub->stKey.aucKeyId, UPDATE_SIGN_KEYID_LEN);
    stBlock.usSigLen = (uint16_t)vecSig.size();
    memcpy(stBlock.aucSig, vecSig.data(), vecSig.size());
    /* The parser's view of the block must be the one just checked. */
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    UPDATE_SIGN_BLOCK_S stBack;
    if (UPDATE_EncodeSignBlock(&stBlock, aucRaw) != 0 ||
        UPDATE_ParseSignBlock(aucRaw, &stBack) != UPDATE_SIGN_OK)
    {
        MKPKG_Error("%s: the signature is not one DER ECDSA signature", pszName);
        return MKPKG_EXIT_FAIL;
    }
    return SignPutBlock(fd, &stBlock, pszName);
}

int MKPKG_WriteSigningData(int fdPkg, int fdOut, const char *pszName)
{
    SIGN_OUT_S stOut = {fdOut};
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
    if (lGot != 0)
    {
        MKPKG_Error("copying %s: %s", pszPkg, strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    close(fdIn);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = pfnChange(fd, pCtx, pszPkg);
    }
    return SignFinish(fd, iRet, strTmp, pszPkg);
}

int MKPKG_SignImage(const char *pszImage, EVP_PKEY *pstKey)
{
    uint8_t aucDigest[UPDATE_SIGN_DIGEST_LEN];
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    UPDATE_SIGN_BLOCK_S stBlock;
    if (UPDATE_DigestFile(pszImage, aucDigest) != 0)
    {
        MKPKG_Error("%s: %s", pszImage, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    int iRet = SignDigest(pstKey, aucDigest, &stBlock);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    UPDATE_EncodeSignBlock(&stBlock, aucRaw);
    std::string strSig = std::string(pszImage) + UPDATE_SIGN_SUFFIX;
    std::string strTmp;
    int fd = SignTempFile(strSig.c_str(), &strTmp);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    if (UPDATE_WriteAll(fd, aucRaw, sizeof(aucRaw)) != 0)
    {
        MKPKG_Error("%s: %s", strTmp.c_str(), strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    return SignFinish(fd, iRet, strTmp, strSig.c_str());
}
