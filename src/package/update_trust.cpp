/* The signature policy of a build with trusted keys (update_trusted_keys.h,
 * generated from UPDATE_TRUSTED_KEYS). */
#include "package/update_trust.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_end.h"
#include "entry/update_log.h"
#include "package/update_crc.h"
#include "package/update_keymark.h"
#include "package/update_packet.h"
#include "package/update_seal.h"
#include "package/update_verify.h"
#include "sys/update_file.h"
#include "sys/update_str.h"
#include "update_trusted_keys.h"

namespace
{

/* Read by the package maker from the updater a package carries, never here. */
__attribute__((used)) const char s_szKeyMark[] =
    UPDATE_KEYMARK_TAG UPDATE_TRUSTED_KEY_IDS_TEXT UPDATE_KEYMARK_END;

/* The package the verifying pass read and the checksum it computed there,
 * so that the checksum test needs no second read. Worker thread only. */
struct TRUST_PASS_S
{
    char szPath[UPDATE_PATH_LEN];
    // Compared with the checksum from the package header in UPDATE_TrustCheckCrc; it means
    // something only while bValid is 1.
    uint32_t uiBodyCrc;
    // Cleared at the start of every UPDATE_TrustPackage call and set last, after the path and the
    // checksum are stored, so a refused package never leaves an older result in force.
    int bValid;
};
TRUST_PASS_S s_stPass;

// Text for the log lines: the key id as hex digits when the check got as far as reading one, else
// "none". pszId must hold UPDATE_SIGN_KEYID_TEXT_LEN bytes.
void TrustKeyText(const UPDATE_VERIFY_S *pstVerify, char *pszId)
{
    if (pstVerify->bKeyId)
    {
        UPDATE_SignKeyIdText(pstVerify->aucKeyId, pszId);
    }
    else
    {
        UPDATE_StrCopy(pszId, UPDATE_SIGN_KEYID_TEXT_LEN, "none");
    }
}

} // namespace

int UPDATE_TrustKeyCount(void)
{
    return UPDATE_TRUSTED_KEY_COUNT;
}

void UPDATE_TrustLogKeys(void)
{
    // Room for UPDATE_SIGN_MAX_KEYS ids: four times 17 bytes is 68, which is 64 digits, three
    // spaces and the NUL.
    char szIds[UPDATE_SIGN_MAX_KEYS * UPDATE_SIGN_KEYID_TEXT_LEN] = "";
    for (const UPDATE_SIGN_KEY_S &stKey : s_astTrustedKeys)
    {
        char szId[UPDATE_SIGN_KEYID_TEXT_LEN];
        UPDATE_SignKeyIdText(stKey.aucKeyId, szId);
        UPDATE_StrAppend(szIds, sizeof(szIds), "%s%s", szIds[0] != '\0' ? " " : "", szId);
    }
    UPDATE_LOG("trusted package keys: %s\n", szIds);
}

// Seals first, since that may rewrite pszBinFile to name the copy, then verifies, then records the
// pass for UPDATE_TrustCheckCrc. A failed seal returns UPDATE_ERR, a refused signature
// UPDATE_ERR_CRC; both run UPDATE_CleanAll before returning.
int UPDATE_TrustPackage(char *pszBinFile, char *pszHead, char *pszCompat)
{
    UPDATE_VERIFY_S stVerify;
    char szId[UPDATE_SIGN_KEYID_TEXT_LEN];

    s_stPass.bValid = 0;
    /* Verified where no one else can change it, or as a copy of ours. */
    if (UPDATE_SealPacket(pszBinFile) != 0)
    {
        UPDATE_LOG("package %s not verified: no copy in RAM\n", pszBinFile);
        UPDATE_CleanAll();
        return UPDATE_ERR;
    }
    int fd = UPDATE_FileOpenRead(pszBinFile);
    if (fd < 0)
    {
        // The verifying call that fills stVerify is not reached here; zeroing it makes bKeyId 0,
        // so the log shows "none".
        memset(&stVerify, 0, sizeof(stVerify));
        stVerify.enResult = UPDATE_SIGN_IO;
    }
    else
    {
        UPDATE_VerifyPacketFd(fd, s_astTrustedKeys, UPDATE_TRUSTED_KEY_COUNT, &stVerify);
        // The head is read through the descriptor that was just verified, and only after the
        // signature holds. A null pszHead skips the step; a failed read turns the result into a
        // refusal.
        if (stVerify.enResult == UPDATE_SIGN_OK && pszHead != nullptr &&
            UPDATE_ReadHeadFd(fd, pszHead, pszCompat) != 0)
        {
            stVerify.enResult = UPDATE_SIGN_IO;
        }
        close(fd);
    }
    TrustKeyText(&stVerify, szId);
    if (stVerify.enResult != UPDATE_SIGN_OK)
    {
        UPDATE_LOG("package signature refused: %s, key id %s\n",
                   UPDATE_SignResultText(stVerify.enResult), szId);
        UPDATE_CleanAll();
        return UPDATE_ERR_CRC;
    }
    UPDATE_LOG("package signature valid, key id %s\n", szId);
    // The path as it stands after sealing, so a later checksum test must pass the same text to
    // match.
    UPDATE_StrCopy(s_stPass.szPath, sizeof(s_stPass.szPath), pszBinFile);
    s_stPass.uiBodyCrc = stVerify.uiBodyCrc;
    s_stPass.bValid = 1;
    return 0;
}

int UPDATE_TrustCheckCrc(uint32_t uiCrc, const char *pszBinFile)
{
    // Without a valid pass for this path, the checksum is computed from the file itself.
    if (!s_stPass.bValid || strcmp(s_stPass.szPath, pszBinFile) != 0)
    {
        return UPDATE_CheckPacketCrc(uiCrc, pszBinFile);
    }
    UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n", uiCrc, s_stPass.uiBodyCrc);
    return uiCrc == s_stPass.uiBodyCrc ? 0 : -1;
}

int UPDATE_TrustImage(char *pszImage, const char *pszItem, const char *pszSig,
                      const char *pszRamFile)
{
    UPDATE_VERIFY_S stVerify;
    char szId[UPDATE_SIGN_KEYID_TEXT_LEN];

    // Must come before the verification: pszImage may name the copy afterwards, and that is the
    // file to check.
    if (UPDATE_SealFile(pszImage, pszRamFile) != 0)
    {
        UPDATE_LOG("image %s not verified: no copy in RAM\n", pszImage);
        return -1;
    }
    UPDATE_VerifyImage(pszImage, pszItem, pszSig, s_astTrustedKeys, UPDATE_TRUSTED_KEY_COUNT,
                       &stVerify);
    TrustKeyText(&stVerify, szId);
    if (stVerify.enResult != UPDATE_SIGN_OK)
    {
        UPDATE_LOG("image signature refused: %s, key id %s: %s\n",
                   UPDATE_SignResultText(stVerify.enResult), szId, pszImage);
        return -1;
    }
    UPDATE_LOG("image signature valid, key id %s: %s\n", szId, pszImage);
    return 0;
}
