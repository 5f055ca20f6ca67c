/*
 * Package authenticity as a build setting (UPDATE_TRUSTED_KEYS). A build with
 * keys accepts only packages, and single images, signed by one of them, and
 * checks them before anything is unpacked, run or written; a package outside
 * RAM, or one that someone but root could change, is first copied to
 * "/tmp/Program.bin", and that copy is what is checked and used
 * (package/update_seal.h). A build without keys trusts the CRC alone: every function here
 * then leaves the run exactly as it was.
 */
#ifndef UPDATE_TRUST_H
#define UPDATE_TRUST_H

#include <stdint.h>

/* Keys in force: 0 in a build without keys. */
int UPDATE_TrustKeyCount(void);

/* Logs the key ids in force, once at the start of an update run. */
void UPDATE_TrustLogKeys(void);

/* Verifies the package at pszBinFile (a UPDATE_PATH_LEN buffer; it names
 * "/tmp/Program.bin" afterwards when the package was copied there). When
 * pszHead and pszCompat are given (256 and 1792 bytes), they are read again
 * from the verified file. 0, or UPDATE_ERR_CRC after one log line naming the
 * reason and the key id and UPDATE_CleanAll; the caller publishes it. */
int UPDATE_TrustPackage(char *pszBinFile, char *pszHead, char *pszCompat);

/* The package checksum test (UPDATE_CheckPacketCrc), answered from the
 * verifying pass when that pass read this very file. */
int UPDATE_TrustCheckCrc(uint32_t uiCrc, const char *pszBinFile);

/* Verifies a bare image for the item pszItem (its image name, "uImage" ...)
 * against its detached block pszSig. An image outside RAM, or one that
 * someone but root could change, is copied to pszRamFile first, and pszImage
 * (a UPDATE_PATH_LEN buffer) then names the copy. 0, or -1 after one log
 * line naming the reason and the key id. */
int UPDATE_TrustImage(char *pszImage, const char *pszItem, const char *pszSig,
                      const char *pszRamFile);

#endif
