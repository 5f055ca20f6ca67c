/* The signature policy of a build without trusted keys: the CRC alone. */
#include "package/update_trust.h"

#include "package/update_crc.h"
#include "package/update_keymark.h"

namespace
{

/* Read by the package maker from the updater a package carries, never here:
 * a device that runs this program trusts the next package on its CRC alone. */
__attribute__((used)) const char s_szKeyMark[] =
    UPDATE_KEYMARK_TAG UPDATE_KEYMARK_NONE UPDATE_KEYMARK_END;

} // namespace

int UPDATE_TrustKeyCount(void)
{
    return 0;
}

void UPDATE_TrustLogKeys(void) {}

int UPDATE_TrustPackage(char *, char *, char *)
{
    return 0;
}

int UPDATE_TrustCheckCrc(uint32_t uiCrc, const char *pszBinFile)
{
    return UPDATE_CheckPacketCrc(uiCrc, pszBinFile);
}

int UPDATE_TrustImage(char *, const char *, const char *, const char *)
{
    return 0;
}
