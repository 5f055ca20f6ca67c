/*
 * Signing of packages and bare images on the host (OpenSSL's libcrypto):
 * the signature block of update_sign.h written into a package, or as the
 * detached "IMAGE.sig" of an image. Errors go to standard error, prefixed
 * "mkpkg: "; functions return an MKPKG_EXIT_* status.
 */
#ifndef MKPKG_SIGN_H
#define MKPKG_SIGN_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <openssl/types.h>

#include "package/update_sign.h"

/* A public key as the device holds it: DER and key id. */
typedef struct
{
    std::string strFile;
    std::vector<uint8_t> vecDer;
    UPDATE_SIGN_KEY_S stKey; /* points into vecDer */
} MKPKG_PUBKEY_S;

/* A PEM private key, ECDSA P-256; null after a message. Free it with
 * EVP_PKEY_free. */
EVP_PKEY *MKPKG_LoadSignKey(const char *pszFile);

/* A PEM public key, P-256; a private key is refused. */
int MKPKG_LoadPubKey(const char *pszFile, MKPKG_PUBKEY_S *pstPub);

/* Signs the package open for reading and writing at fd in place: the block
 * is written last, over the zero bytes the signature covers. Unless
 * bAnyUpdater, a package whose carried updater does not trust the key is
 * refused (mkpkg_updater.h). */
int MKPKG_SignFd(int fd, EVP_PKEY *pstKey, bool bAnyUpdater, const char *pszName);

/* Writes a signature made elsewhere (DER, over the package's signing data)
 * into the package at fd, once it verifies with the public key; a high-S
 * signature is written as its low-S twin, the form devices accept. */
int MKPKG_AttachFd(int fd, const std::vector<uint8_t> &vecSig, const MKPKG_PUBKEY_S *pstPub,
                   const char *pszName);

/* Writes the package's signing data (the whole file, its signature block
 * zero) to the descriptor. */
int MKPKG_WriteSigningData(int fdPkg, int fdOut, const char *pszName);

/* Copies the package to a temporary file beside it, lets pfnChange change
 * the copy and renames it over the package: the package is either as it
 * was or completely changed. */
int MKPKG_Rewrite(const char *pszPkg, int (*pfnChange)(int fd, void *pCtx, const char *pszName),
                  void *pCtx);

/* Writes IMAGE.sig, the detached block over the image file for the item
 * pszItem, the image name the device fetches it by ("uImage" ...). */
int MKPKG_SignImage(const char *pszImage, const char *pszItem, EVP_PKEY *pstKey);

/* The item an image is signed for unless told otherwise: its base name. */
const char *MKPKG_ImageItem(const char *pszImage);

/* The DER ECDSA P-256 signature replaced by its twin (r, n - s), which
 * verifies alike. */
int MKPKG_SigFlipS(std::vector<uint8_t> *pvecSig);

/* The key of vecPub with this key id, or null. */
const MKPKG_PUBKEY_S *MKPKG_PubKeyById(const std::vector<MKPKG_PUBKEY_S> &vecPub,
                                       const uint8_t *pucId);

/* The keys as the verifier takes them (pointing into vecPub). */
std::vector<UPDATE_SIGN_KEY_S> MKPKG_SignKeys(const std::vector<MKPKG_PUBKEY_S> &vecPub);

/* The key ids as device trust lists show them. */
std::string MKPKG_KeyIdText(const uint8_t *pucKeyId);

#endif
