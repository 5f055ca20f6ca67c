/* The signature block of a package: the block parser (its encoding must give
 * back the same 96 bytes, and a block is of one form only), the ECDSA check
 * on whatever signature it holds, and the one-pass verifier over the input
 * as a whole package file. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "package/update_sign.h"
#include "package/update_verify.h"

namespace
{

/* A valid P-256 public key made of the curve's base point (private key 1):
 * constants of the curve, no one's key. */
const uint8_t s_aucBasePointKey[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1,
    0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d,
    0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe,
    0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b,
    0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    UPDATE_PACKET_DIGEST_S stDigest = {};
    memcpy(stDigest.aucBlock, pucData, ulSize < UPDATE_SIGN_LEN ? ulSize : UPDATE_SIGN_LEN);
    UPDATE_SIGN_BLOCK_S stBlock;
    UPDATE_SIGN_BLOCK_S stImage;
    UPDATE_SIGN_RESULT_E enImage =
        UPDATE_ParseSignBlock(stDigest.aucBlock, UPDATE_SIGN_VERSION_IMAGE, &stImage);
    UPDATE_SIGN_RESULT_E enResult =
        UPDATE_ParseSignBlock(stDigest.aucBlock, UPDATE_SIGN_VERSION, &stBlock);
    if ((enResult == UPDATE_SIGN_OK && enImage != UPDATE_SIGN_WRONG_FORM) ||
        (enImage == UPDATE_SIGN_OK && enResult != UPDATE_SIGN_WRONG_FORM))
    {
        __builtin_trap();
    }
    const UPDATE_SIGN_BLOCK_S *pstOk = enResult == UPDATE_SIGN_OK  ? &stBlock
                                       : enImage == UPDATE_SIGN_OK ? &stImage
                                                                   : nullptr;
    if (pstOk != nullptr)
    {
        uint8_t aucBack[UPDATE_SIGN_LEN];
        if (UPDATE_EncodeSignBlock(pstOk, aucBack) != 0 ||
            memcmp(aucBack, stDigest.aucBlock, UPDATE_SIGN_LEN) != 0 ||
            !UPDATE_SignDerIsCanonical(pstOk->aucSig, pstOk->usSigLen))
        {
            __builtin_trap();
        }
    }
    /* The key answers to whatever id the block names: the signature itself
     * reaches the library's DER and ECDSA code. */
    UPDATE_SIGN_KEY_S stKey = {s_aucBasePointKey, sizeof(s_aucBasePointKey), {}};
    memcpy(stKey.aucKeyId, stBlock.aucKeyId, UPDATE_SIGN_KEYID_LEN);
    stDigest.bBlockRegion = 1;
    stDigest.bCompatEnds = ulSize > UPDATE_SIGN_LEN && (pucData[UPDATE_SIGN_LEN] & 1);
    if (ulSize > UPDATE_SIGN_LEN + 1)
    {
        memcpy(stDigest.aucDigest, pucData + UPDATE_SIGN_LEN + 1,
               ulSize - UPDATE_SIGN_LEN - 1 < UPDATE_SIGN_DIGEST_LEN ? ulSize - UPDATE_SIGN_LEN - 1
                                                                     : UPDATE_SIGN_DIGEST_LEN);
    }
    /* A block the parser refuses stays refused, for its own reason unless
     * board names run into it. */
    UPDATE_SIGN_RESULT_E enCheck = UPDATE_SignCheck(&stDigest, &stKey, 1, nullptr);
    UPDATE_SIGN_RESULT_E enWant =
        enResult != UPDATE_SIGN_NONE && !stDigest.bCompatEnds ? UPDATE_SIGN_MALFORMED : enResult;
    if (enResult != UPDATE_SIGN_OK && enCheck != enWant)
    {
        __builtin_trap();
    }

    /* The input as a package file. */
    int fd = open(FUZZ_InputFile(pucData, ulSize), O_RDONLY);
    if (fd >= 0)
    {
        UPDATE_VERIFY_S stVerify;
        UPDATE_SignKeyId(s_aucBasePointKey, sizeof(s_aucBasePointKey), stKey.aucKeyId);
        UPDATE_VerifyPacketFd(fd, &stKey, 1, &stVerify);
        close(fd);
    }
    return 0;
}
