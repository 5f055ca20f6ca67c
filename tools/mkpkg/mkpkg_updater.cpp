/*
 * Finds out which signing keys the updater inside a package accepts, and decides from that whether
 * the package may be signed with a given key. The check reads the updater's table entry, loads the
 * whole program into memory, searches it for the marker text and parses that text into key ids. A
 * failed read stops this chain with an error status, while a missing or odd marker is a state in
 * the trust result, which the signing check then turns into a refusal. Reads use pread, so the
 * descriptor's file position stays where it was.
 */
#include "mkpkg_updater.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mkpkg_board.h"
#include "mkpkg_error.h"
#include "package/update_keymark.h"
#include "package/update_packet.h"
#include "package/update_sign.h"

// Two hex digits for each byte of a key id.
#define UPDATER_KEYID_DIGITS (2 * UPDATE_SIGN_KEYID_LEN)
/* The longest marker text: every key id and its separator. */
#define UPDATER_MARK_MAX (UPDATE_SIGN_MAX_KEYS * (UPDATER_KEYID_DIGITS + 1))

namespace
{

// Lower case only, because the ids are later compared as plain strings with the text of the
// signing key's id.
bool UpdaterIsKeyId(const std::string &strId)
{
    return strId.size() == UPDATER_KEYID_DIGITS &&
           strId.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/* The text between the tag and the end mark: "none" or the key ids. */
MKPKG_UPDATER_E UpdaterParseMark(const std::string &strText, std::vector<std::string> *pvecIds)
{
    if (strText == UPDATE_KEYMARK_NONE)
    {
        return MKPKG_UPDATER_NO_KEYS;
    }
    size_t ulAt = 0;
    for (;;)
    {
        // Each pass takes one id. Without a further separator, npos as the length makes substr
        // take the rest. An empty text or a trailing separator yields an empty id, which fails the
        // length check below.
        size_t ulSep = strText.find(UPDATE_KEYMARK_SEP, ulAt);
        std::string strId = strText.substr(ulAt, ulSep == std::string::npos ? ulSep : ulSep - ulAt);
        // The count is tested before the push, so a list of exactly UPDATE_SIGN_MAX_KEYS ids
        // passes and one more makes the whole marker malformed.
        if (!UpdaterIsKeyId(strId) || pvecIds->size() == UPDATE_SIGN_MAX_KEYS)
        {
            // Drops the ids already collected, so a malformed marker never leaves a partial list
            // behind.
            pvecIds->clear();
            return MKPKG_UPDATER_MALFORMED;
        }
        pvecIds->push_back(strId);
        if (ulSep == std::string::npos)
        {
            return MKPKG_UPDATER_KEYS;
        }
        ulAt = ulSep + strlen(UPDATE_KEYMARK_SEP);
    }
}

/* The bytes of the updater entry; *pbAbsent when the package has none. */
int UpdaterRead(int fd, const char *pszName, std::string *pstrProgram, bool *pbAbsent)
{
    unsigned char aucCount[4] = {};
    unsigned char aucEntry[SUB_IMAGE_SIZE] = {};
    SUB_IMAGE_S stEntry;
    struct stat stSt;
    uint32_t uiIndex = (uint32_t)MKPKG_UpdaterIndex();
    *pbAbsent = true;
    /* As the device reads a table: an entry past its end counts as empty. */
    if (pread(fd, aucCount, sizeof(aucCount), PACKET_COUNT_OFFSET) != (ssize_t)sizeof(aucCount) ||
        uiIndex >= UPDATE_GetLe32(aucCount) ||
        pread(fd, aucEntry, sizeof(aucEntry), PACKET_TABLE_OFFSET + uiIndex * SUB_IMAGE_SIZE) !=
            (ssize_t)sizeof(aucEntry))
    {
        return MKPKG_EXIT_OK;
    }
    UPDATE_DecodeSubImage(aucEntry, &stEntry);
    // A zero length marks an unused entry, which is reported as absent and not as an error.
    if (stEntry.FileLength == 0)
    {
        return MKPKG_EXIT_OK;
    }
    *pbAbsent = false;
    // Added in 64 bits so the sum cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010 and fails the
    // test, where 32 bits would give 0x10. Passing it also limits the allocation below to the
    // file's size.
    if (fstat(fd, &stSt) != 0 ||
        (uint64_t)stEntry.FileOffset + stEntry.FileLength > (uint64_t)stSt.st_size)
    {
        MKPKG_Error("%s: the updater at entry %u lies outside the file", pszName, uiIndex);
        return MKPKG_EXIT_FAIL;
    }
    pstrProgram->assign(stEntry.FileLength, '\0');
    if (pread(fd, &(*pstrProgram)[0], stEntry.FileLength, stEntry.FileOffset) !=
        (ssize_t)stEntry.FileLength)
    {
        MKPKG_Error("%s: the updater at entry %u cannot be read", pszName, uiIndex);
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

std::string UpdaterKeyList(const std::vector<std::string> &vecIds)
{
    std::string strList;
    for (const std::string &strId : vecIds)
    {
        strList += (strList.empty() ? "" : " ") + strId;
    }
    return strList;
}

} // namespace

void MKPKG_FindKeyMark(const std::string &strProgram, MKPKG_UPDATER_TRUST_S *pstTrust)
{
    const std::string strTag = UPDATE_KEYMARK_TAG;
    std::string strMark;
    bool bFound = false;
    pstTrust->vecKeyIds.clear();
    pstTrust->enState = MKPKG_UPDATER_UNMARKED;
    /* A build with debug information holds the text twice; a program with
     * two markers that differ says nothing for sure. */
    for (size_t ulTag = strProgram.find(strTag); ulTag != std::string::npos;
         ulTag = strProgram.find(strTag, ulTag + 1))
    {
        size_t ulText = ulTag + strTag.size();
        size_t ulEnd = strProgram.find(UPDATE_KEYMARK_END, ulText);
        // The npos test comes first, as the subtraction means nothing without an end mark. The
        // first marker has nothing to be compared with; each later one must match the text kept
        // from the one before.
        if (ulEnd == std::string::npos || ulEnd - ulText > UPDATER_MARK_MAX ||
            (bFound && strProgram.compare(ulText, ulEnd - ulText, strMark) != 0))
        {
            pstTrust->enState = MKPKG_UPDATER_MALFORMED;
            return;
        }
        strMark = strProgram.substr(ulText, ulEnd - ulText);
        bFound = true;
    }
    if (bFound)
    {
        // Parsed only after the search has gone through the whole program, so a differing second
        // marker is still noticed.
        pstTrust->enState = UpdaterParseMark(strMark, &pstTrust->vecKeyIds);
    }
}

int MKPKG_ReadUpdaterTrust(int fd, const char *pszName, MKPKG_UPDATER_TRUST_S *pstTrust)
{
    std::string strProgram;
    bool bAbsent = true;
    // Set before reading, so the result is defined even when the read fails; callers tell that
    // case from a truly absent updater by the status.
    pstTrust->enState = MKPKG_UPDATER_ABSENT;
    pstTrust->vecKeyIds.clear();
    int iRet = UpdaterRead(fd, pszName, &strProgram, &bAbsent);
    if (iRet == MKPKG_EXIT_OK && !bAbsent)
    {
        MKPKG_FindKeyMark(strProgram, pstTrust);
    }
    return iRet;
}

int MKPKG_CheckUpdater(int fd, const uint8_t *pucKeyId, const char *pszName)
{
    MKPKG_UPDATER_TRUST_S stTrust;
    char szId[UPDATE_SIGN_KEYID_TEXT_LEN];
    int iRet = MKPKG_ReadUpdaterTrust(fd, pszName, &stTrust);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    UPDATE_SignKeyIdText(pucKeyId, szId);
    switch (stTrust.enState)
    {
    case MKPKG_UPDATER_ABSENT:
        return MKPKG_EXIT_OK;
    case MKPKG_UPDATER_KEYS:
        // One match is enough, whatever other keys the updater trusts.
        for (const std::string &strId : stTrust.vecKeyIds)
        {
            if (strId == szId)
            {
                return MKPKG_EXIT_OK;
            }
        }
        MKPKG_Error("%s: the updater it carries trusts %s, not the signing key %s: a device that "
                    "runs it refuses the next package signed by this key",
                    pszName, UpdaterKeyList(stTrust.vecKeyIds).c_str(), szId);
        break;
    case MKPKG_UPDATER_NO_KEYS:
        MKPKG_Error("%s: the updater it carries is built without trusted keys: a device that runs "
                    "it trusts the next package on its CRC alone",
                    pszName);
        break;
    case MKPKG_UPDATER_UNMARKED:
    case MKPKG_UPDATER_MALFORMED:
        MKPKG_Error("%s: the updater it carries shows %s trusted-key marker: which packages a "
                    "device that runs it accepts is unknown",
                    pszName, stTrust.enState == MKPKG_UPDATER_UNMARKED ? "no" : "a malformed");
        break;
    }
    // Reached only by the states that break out of the switch; the accepted ones have already
    // returned.
    MKPKG_Error(
        "sign it anyway with --any-updater, or carry an updater built with the signing key");
    return MKPKG_EXIT_FAIL;
}
