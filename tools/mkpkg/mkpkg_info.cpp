/* The info command of mkpkg: a package's header, board types, table,
 * checksum and signature, as text or as one JSON object. */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mkpkg_check.h"
#include "mkpkg_cli.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"
#include "mkpkg_path.h"
#include "mkpkg_sign.h"
#include "mkpkg_text.h"
#include "mkpkg_updater.h"
#include "package/update_crc.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_verify.h"

namespace
{

/* What the device reads from the header: fields cut to the widths it keeps. */
struct InfoHead
{
    // Indexed by PACKET_FIELD_*. A field the header does not reach stays an empty string.
    std::string astrField[PACKET_FIELD_COUNT];
    // True once the field walk got as far as the checksum field. It separates a missing checksum
    // from one whose value is 0.
    bool bHasCrc;
    uint32_t uiExpected;
    // Non-empty names in list order. There may be more of them than UPDATE_COMPAT_MAX_NAMES; the
    // text output points that out.
    std::vector<std::string> vecNames;
};

// Walks the two text areas of the header with the same field reader: first the fixed fields, by
// position, then the list of board names, until it runs out. Missing fields are no error here;
// they keep their empty defaults.
void InfoParseHead(const PACKET_HEAD_S *pstHead, InfoHead *pstInfo)
{
    // In the order of the field indexes, so a new field needs its width here as well.
    static const size_t s_aulKeep[PACKET_FIELD_COUNT] = {UPDATE_VERSION_LEN, PACKET_FREE_LEN,
                                                         UPDATE_VERSION_LEN, PACKET_CRC_LEN};
    // The walk hands out non-const pointers into the text, so it runs on a copy and the caller's
    // header stays untouched.
    PACKET_HEAD_S stCopy = *pstHead;
    PACKET_FIELDS_S stFields;
    char *pcField = nullptr;
    size_t ulLen = 0;

    pstInfo->bHasCrc = false;
    pstInfo->uiExpected = 0;
    UPDATE_FieldsInit(&stFields, stCopy.szHead, PACKET_HEAD_LEN - 1);
    // The index is tested first, so no field is fetched beyond the last slot of astrField.
    for (int i = 0; i < PACKET_FIELD_COUNT && UPDATE_FieldsNext(&stFields, &pcField, &ulLen); i++)
    {
        pstInfo->astrField[i].assign(pcField, ulLen < s_aulKeep[i] ? ulLen : s_aulKeep[i]);
        if (i == PACKET_FIELD_CRC)
        {
            pstInfo->bHasCrc = true;
            // Parses the text after the cut, so the number printed belongs to the very characters
            // shown beside it.
            pstInfo->uiExpected = UPDATE_ParseCrcSum(pstInfo->astrField[i].c_str());
        }
    }
    UPDATE_FieldsInit(&stFields, stCopy.szCompatList, PACKET_COMPAT_LEN - 1);
    while (UPDATE_FieldsNext(&stFields, &pcField, &ulLen))
    {
        // An empty field names no board; it is dropped so that it neither prints nor adds to the
        // count of names.
        if (ulLen > 0)
        {
            pstInfo->vecNames.emplace_back(pcField, ulLen);
        }
    }
}

// One present sub-image. pstEntry is borrowed from the table, so the table must outlive the list;
// CmdInfo frees it only after printing.
struct InfoEntry
{
    // Position in the package's table, not in the list: with only entries 0 and 3 present, the
    // second element has index 3.
    uint32_t ulIndex;
    const SUB_IMAGE_S *pstEntry;
    // Null when the entry's range is good.
    const char *pszProblem;
};

/* The signature block as info shows it. */
struct InfoSign
{
    UPDATE_SIGN_RESULT_E enBlock; /* the block alone: OK, NONE, MALFORMED, WRONG_FORM */
    std::string strKeyId;         /* empty without the magic */
    bool bChecked;                /* keys were given */
    UPDATE_SIGN_RESULT_E enCheck; /* against them */
    std::string strBy;            /* the key file that verified it */
};

/* The package's signature against the keys (none: the block alone). */
int SignCheckFile(const char *pszFile, const std::vector<MKPKG_PUBKEY_S> &vecPub, InfoSign *pstSign)
{
    uint8_t aucRaw[UPDATE_SIGN_LEN] = {};
    UPDATE_SIGN_BLOCK_S stBlock;
    int fd = MKPKG_OpenToRead(pszFile);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    // pread takes its own offset and leaves the file position alone. A failed read (-1) or a file
    // that ends inside the block gives a count other than the block size and is shown as no
    // signature.
    ssize_t lGot = pread(fd, aucRaw, sizeof(aucRaw), UPDATE_SIGN_OFFSET);
    pstSign->enBlock = lGot == (ssize_t)sizeof(aucRaw)
                           ? UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBlock)
                           : UPDATE_SIGN_NONE;
    // stBlock is filled only by the parser, so its key id must not be read for UPDATE_SIGN_NONE,
    // which is also the result when the parser was not called.
    pstSign->strKeyId =
        pstSign->enBlock != UPDATE_SIGN_NONE ? MKPKG_KeyIdText(stBlock.aucKeyId) : "";
    pstSign->bChecked = !vecPub.empty();
    // Without keys the check repeats the verdict on the block, so enCheck has a defined value on
    // both paths.
    pstSign->enCheck = pstSign->enBlock;
    if (pstSign->bChecked)
    {
        std::vector<UPDATE_SIGN_KEY_S> vecKey = MKPKG_SignKeys(vecPub);
        UPDATE_VERIFY_S stVerify;
        MKPKG_HELD_S stHeld = MKPKG_ConsoleHold();
        pstSign->enCheck = UPDATE_VerifyPacketFd(fd, vecKey.data(), vecKey.size(), &stVerify);
        // The flag is set for a read error alone. A signature that does not verify is an ordinary
        // result, reported through enCheck.
        MKPKG_ConsoleRelease(&stHeld, pstSign->enCheck == UPDATE_SIGN_IO);
        const MKPKG_PUBKEY_S *pstBy = MKPKG_PubKeyById(vecPub, stVerify.aucKeyId);
        // The file name is looked up by key id and kept only after a successful check, so strBy
        // stays empty for a signature that failed.
        if (pstSign->enCheck == UPDATE_SIGN_OK && pstBy != nullptr)
        {
            pstSign->strBy = pstBy->strFile;
        }
    }
    close(fd);
    // A bad signature still returns OK here, because the package is to be shown first; CmdInfo
    // turns enCheck into the exit status.
    return MKPKG_EXIT_OK;
}

// Prints the state of the block, then the verdict of the keys if any were given. An unsigned
// package checked with --pub therefore gives "none, NOT VALID: " and the reason.
void InfoPrintSignText(const InfoSign &stSign)
{
    printf("signature:      ");
    if (stSign.enBlock == UPDATE_SIGN_NONE)
    {
        printf("none");
    }
    else
    {
        printf("key id %s", stSign.strKeyId.c_str());
        if (stSign.enBlock == UPDATE_SIGN_MALFORMED)
        {
            printf(", malformed block");
        }
        else if (stSign.enBlock == UPDATE_SIGN_WRONG_FORM)
        {
            printf(", block of another form");
        }
    }
    if (stSign.bChecked && stSign.enCheck == UPDATE_SIGN_OK)
    {
        printf(", valid (%s)", stSign.strBy.c_str());
    }
    else if (stSign.bChecked)
    {
        printf(", NOT VALID: %s", UPDATE_SignResultText(stSign.enCheck));
    }
    putchar('\n');
}

void InfoPrintSignJson(const InfoSign &stSign)
{
    printf(", \"signature\": ");
    // Null only when there is neither a block nor a check. With keys, an unsigned package still
    // gets an object, with "present" false and "key_id" null, so that "result" can say why it
    // failed.
    if (stSign.enBlock == UPDATE_SIGN_NONE && !stSign.bChecked)
    {
        printf("null");
        return;
    }
    // "valid" has three states: null means that no keys were given, not that the check failed. The
    // temporary strings behind the c_str() calls live until the printf statement ends.
    printf("{\"present\": %s, \"key_id\": %s, \"well_formed\": %s, \"valid\": %s, \"result\": %s}",
           stSign.enBlock != UPDATE_SIGN_NONE ? "true" : "false",
           stSign.strKeyId.empty() ? "null" : MKPKG_JsonText(stSign.strKeyId).c_str(),
           stSign.enBlock == UPDATE_SIGN_OK ? "true" : "false",
           !stSign.bChecked                   ? "null"
           : stSign.enCheck == UPDATE_SIGN_OK ? "true"
                                              : "false",
           stSign.bChecked ? MKPKG_JsonText(UPDATE_SignResultText(stSign.enCheck)).c_str()
                           : "null");
}

/* Everything info shows of one package. */
struct INFO_S
{
    // Borrowed from argv and without a default, so it must be set before InfoRead, which opens
    // this path.
    const char *pszFile;
    uint64_t ullSize = 0;
    InfoHead stHead;
    // The count the table claims, which can be larger than the number of entries held or present.
    uint32_t ulCount = 0;
    // True only if the header has a checksum, the body could be summed and the two agree.
    bool bCrcOk = false;
    uint32_t uiBody = 0;
    std::vector<InfoEntry> vecEntry; /* the entries that are present */
    bool bProblem = false;           /* one of them lies outside the file */
    InfoSign stSign;
    MKPKG_UPDATER_TRUST_S stUpdater; /* what the carried updater trusts */
};

/* What the carried updater trusts, as the text output shows it. */
std::string InfoUpdaterText(const MKPKG_UPDATER_TRUST_S &stTrust)
{
    switch (stTrust.enState)
    {
    case MKPKG_UPDATER_ABSENT:
        break;
    case MKPKG_UPDATER_UNMARKED:
        return "unknown (no key marker)";
    case MKPKG_UPDATER_MALFORMED:
        return "unknown (malformed key marker)";
    case MKPKG_UPDATER_NO_KEYS:
        return "none (a build without keys: the CRC alone)";
    case MKPKG_UPDATER_KEYS:
    {
        std::string strIds;
        for (const std::string &strId : stTrust.vecKeyIds)
        {
            // The separator goes before each id but the first, so two ids give "id1, id2".
            strIds += (strIds.empty() ? "" : ", ") + strId;
        }
        return strIds;
    }
    }
    return "";
}

void InfoPrintUpdaterJson(const MKPKG_UPDATER_TRUST_S &stTrust)
{
    // Indexed by enState, so the order must follow the enum. The empty first string stands for
    // MKPKG_UPDATER_ABSENT, which returns before the lookup.
    static const char *s_apszMarker[] = {"", "missing", "malformed", "no keys", "keys"};
    printf(", \"updater\": ");
    if (stTrust.enState == MKPKG_UPDATER_ABSENT)
    {
        printf("null");
        return;
    }
    printf("{\"marker\": \"%s\", \"keys\": [", s_apszMarker[stTrust.enState]);
    for (size_t i = 0; i < stTrust.vecKeyIds.size(); i++)
    {
        printf("%s%s", i > 0 ? ", " : "", MKPKG_JsonText(stTrust.vecKeyIds[i]).c_str());
    }
    printf("]}");
}

void InfoPrintText(const INFO_S &stInfo)
{
    // Padded to 16 columns, like the labels printed further down, so that the values line up.
    static const char *s_apszLabel[PACKET_FIELD_COUNT] = {
        "inner version:  ", "free text:      ", "public version: ", "crcSum:         "};
    const InfoHead &stHead = stInfo.stHead;
    printf("%s: %llu bytes\n", stInfo.pszFile, (unsigned long long)stInfo.ullSize);
    for (int i = 0; i < PACKET_FIELD_COUNT; i++)
    {
        printf("%s%s", s_apszLabel[i], MKPKG_Shown(stHead.astrField[i]).c_str());
        if (i == PACKET_FIELD_CRC && stHead.bHasCrc)
        {
            printf(" (0x%08x)", stHead.uiExpected);
        }
        else if (i == PACKET_FIELD_CRC)
        {
            printf("(none)");
        }
        putchar('\n');
    }
    // "DOES NOT MATCH" also covers a header without a checksum and a body that could not be
    // summed, since bCrcOk is false for both.
    printf("body crc:       0x%08x, %s\n", stInfo.uiBody,
           stInfo.bCrcOk ? "matches" : "DOES NOT MATCH");
    InfoPrintSignText(stInfo.stSign);
    if (stInfo.stUpdater.enState != MKPKG_UPDATER_ABSENT)
    {
        printf("updater keys:   %s\n", InfoUpdaterText(stInfo.stUpdater).c_str());
    }
    printf("compatible:     ");
    for (size_t i = 0; i < stHead.vecNames.size(); i++)
    {
        printf("%s%s", i > 0 ? ", " : "", MKPKG_Shown(stHead.vecNames[i]).c_str());
    }
    if (stHead.vecNames.size() > UPDATE_COMPAT_MAX_NAMES)
    {
        printf(" (only the first %d count)", UPDATE_COMPAT_MAX_NAMES);
    }
    putchar('\n');
    printf("sub images:     %u entries, %zu present\n", stInfo.ulCount, stInfo.vecEntry.size());
    if (!stInfo.vecEntry.empty())
    {
        printf("  index  name                             offset      length      flash\n");
    }
    for (const InfoEntry &e : stInfo.vecEntry)
    {
        // The name may fill its array with no terminating zero; strnlen keeps the read inside the
        // array.
        std::string strName = MKPKG_Shown(
            e.pstEntry->FileName, strnlen(e.pstEntry->FileName, sizeof(e.pstEntry->FileName)));
        printf("  %5u  %-31s  0x%08x  %-10u  0x%08x%s%s\n", e.ulIndex, strName.c_str(),
               e.pstEntry->FileOffset, e.pstEntry->FileLength, e.pstEntry->FlashOffset,
               e.pszProblem != nullptr ? "  ! " : "", e.pszProblem != nullptr ? e.pszProblem : "");
    }
}

// Offsets are plain decimal numbers here, as JSON has no hexadecimal: what the text output shows
// as 0x00001000 appears as 4096.
void InfoPrintEntriesJson(const std::vector<InfoEntry> &vecEntry)
{
    printf(", \"images\": [");
    for (size_t i = 0; i < vecEntry.size(); i++)
    {
        const InfoEntry &e = vecEntry[i];
        const SUB_IMAGE_S *p = e.pstEntry;
        printf("%s{\"index\": %u, \"name\": %s, \"offset\": %u, \"length\": %u, "
               "\"flash_offset\": %u, \"problem\": %s}",
               i > 0 ? ", " : "", e.ulIndex,
               MKPKG_JsonText(p->FileName, strnlen(p->FileName, sizeof(p->FileName))).c_str(),
               p->FileOffset, p->FileLength, p->FlashOffset,
               e.pszProblem != nullptr ? MKPKG_JsonText(e.pszProblem, strlen(e.pszProblem)).c_str()
                                       : "null");
    }
    putchar(']');
}

// Each part after MKPKG_JsonOpen begins with its own comma, so a new member must do the same. The
// closing brace is printed here, after the last part.
void InfoPrintJson(const INFO_S &stInfo)
{
    // One key fewer than there are fields: the checksum is the last field and is printed below as
    // a number or null.
    static const char *s_apszKey[PACKET_FIELD_COUNT - 1] = {"inner_version", "free_text",
                                                            "public_version"};
    const InfoHead &stHead = stInfo.stHead;
    MKPKG_JsonOpen();
    printf(", \"file\": %s, \"size\": %llu",
           MKPKG_JsonText(stInfo.pszFile, strlen(stInfo.pszFile)).c_str(),
           (unsigned long long)stInfo.ullSize);
    for (int i = 0; i < PACKET_FIELD_CRC; i++)
    {
        printf(", \"%s\": %s", s_apszKey[i], MKPKG_JsonText(stHead.astrField[i]).c_str());
    }
    // The null format has no conversion; printf then ignores the extra argument.
    printf(stHead.bHasCrc ? ", \"expected_crc\": %u" : ", \"expected_crc\": null",
           stHead.uiExpected);
    printf(", \"body_crc\": %u, \"crc_match\": %s, \"compatible\": [", stInfo.uiBody,
           stInfo.bCrcOk ? "true" : "false");
    for (size_t i = 0; i < stHead.vecNames.size(); i++)
    {
        printf("%s%s", i > 0 ? ", " : "", MKPKG_JsonText(stHead.vecNames[i]).c_str());
    }
    printf("], \"count\": %u", stInfo.ulCount);
    InfoPrintEntriesJson(stInfo.vecEntry);
    InfoPrintSignJson(stInfo.stSign);
    InfoPrintUpdaterJson(stInfo.stUpdater);
    printf("}\n");
}

/* Reads header, table and checksum; MKPKG_EXIT_FAIL when the file is no
 * package. The table is the caller's to free. */
int InfoRead(SUB_IMAGE_TABLE_S *pstTable, INFO_S *pstInfo)
{
    const char *pszFile = pstInfo->pszFile;
    int fd = MKPKG_OpenToRead(pszFile);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    struct stat stSt;
    // Zero-filled because a short read is accepted: in a file shorter than the header the rest
    // reads as zeros, and only a negative result counts as an error.
    unsigned char aucHead[PACKET_TABLE_OFFSET] = {};
    PACKET_HEAD_S stHead;
    int iRet = MKPKG_EXIT_FAIL;
    // Kept apart from iRet: if the body cannot be summed, the package is still shown, with a
    // checksum that does not match.
    bool bCrcRead = false;
    std::string strWhy;
    MKPKG_HELD_S stHeld = MKPKG_ConsoleHold();
    if (fstat(fd, &stSt) != 0 || pread(fd, aucHead, sizeof(aucHead), 0) < 0)
    {
        // Taken at once, before another call can change errno. The message itself waits until the
        // console is released.
        strWhy = strerror(errno);
    }
    else if (UPDATE_ReadSubImageTable(MKPKG_Followed(pszFile).c_str(), pstTable) != 0)
    {
        strWhy = "not an update package";
    }
    else
    {
        // Size, header and checksum come from this one descriptor; the size replaces the one
        // CmdInfo got from MKPKG_ReadPackage.
        pstInfo->ullSize = (uint64_t)stSt.st_size;
        pstInfo->ulCount = pstTable->ulCount;
        UPDATE_DecodeHead(aucHead, &stHead);
        InfoParseHead(&stHead, &pstInfo->stHead);
        bCrcRead = UPDATE_CountPacketCrc(fd, &pstInfo->uiBody) == 0;
        /* An updater entry outside the file is said on standard error and
         * shown with the entries. */
        MKPKG_ReadUpdaterTrust(fd, pszFile, &pstInfo->stUpdater);
        iRet = MKPKG_EXIT_OK;
    }
    MKPKG_ConsoleRelease(&stHeld, iRet != MKPKG_EXIT_OK || !bCrcRead);
    if (!strWhy.empty())
    {
        fprintf(stderr, "mkpkg: %s: %s\n", pszFile, strWhy.c_str());
    }
    close(fd);
    // Without the bHasCrc test, a body sum of 0 would match the default 0 of a header that has no
    // checksum.
    pstInfo->bCrcOk =
        bCrcRead && pstInfo->stHead.bHasCrc && pstInfo->stHead.uiExpected == pstInfo->uiBody;
    return iRet;
}

/* The entries that are present, each with the problem its range has. */
void InfoEntries(const SUB_IMAGE_TABLE_S *pstTable, INFO_S *pstInfo)
{
    /* Entries beyond the end of the file are not held: they are all zero. */
    uint64_t ullTableEnd = UPDATE_SubImageTableEnd(pstTable->ulCount);
    // The smaller of the two counts: with 10 entries claimed and 6 held, only 0 to 5 are visited.
    uint32_t ulWalk = pstTable->ulHeld < pstTable->ulCount ? pstTable->ulHeld : pstTable->ulCount;
    for (uint32_t i = 0; i < ulWalk; i++)
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable, (int32_t)i);
        // A length of 0 marks an unused slot, so its other fields are not checked.
        if (pstEntry->FileLength != 0)
        {
            const char *pszProblem =
                UPDATE_SubImageProblem(pstEntry, pstInfo->ullSize, ullTableEnd);
            // Once set it stays set, so one bad entry is enough to make the command fail after
            // printing.
            pstInfo->bProblem = pstInfo->bProblem || pszProblem != nullptr;
            pstInfo->vecEntry.push_back(InfoEntry{i, pstEntry, pszProblem});
        }
    }
}

// Negative, so it cannot be mistaken for an MKPKG_EXIT_* status, which InfoParse returns through
// the same int.
#define INFO_GO (-1) /* parsed: show the package */

// On INFO_GO, optind is left at the package file, where CmdInfo picks it up. Other results are
// exit statuses to return as they are.
int InfoParse(int argc, char **argv, bool *pbJson, std::vector<MKPKG_PUBKEY_S> *pvecPub)
{
    static const struct option s_astOpt[] = {
        {"json", no_argument, nullptr, 'j'},
        {"pub", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int iOpt;
    // Silences getopt's own messages; the errors are worded below instead.
    opterr = 0;
    // The leading colon makes getopt return ':' for a missing value instead of '?', which lets the
    // two messages differ.
    while ((iOpt = getopt_long(argc, argv, ":h", s_astOpt, nullptr)) != -1)
    {
        if (iOpt == 'h')
        {
            return MKPKG_Usage(nullptr);
        }
        if (iOpt == 'p')
        {
            // The key is loaded in place, in command line order. On failure the unfinished element
            // does no harm, since the command ends there.
            pvecPub->emplace_back();
            if (MKPKG_LoadPubKey(optarg, &pvecPub->back()) != MKPKG_EXIT_OK)
            {
                return MKPKG_EXIT_FAIL;
            }
            continue;
        }
        if (iOpt != 'j')
        {
            // optind has already moved past the option: for "info --pub" it is 2, so argv[1],
            // "--pub", is quoted.
            return MKPKG_Usage(
                (std::string(iOpt == ':' ? "option needs a value: '" : "unknown option '") +
                 argv[optind - 1] + "'")
                    .c_str());
        }
        *pbJson = true;
    }
    // Exactly one operand must remain: "info --json a.pkg" has argc 3 and optind 2, which leaves
    // 1.
    if (argc - optind != 1)
    {
        return MKPKG_Usage("info takes one package file");
    }
    return INFO_GO;
}

// Runs in stages, each only if the one before returned OK: parse, check that the package reads,
// gather, print. Printing comes before the final verdict, so a damaged package is still shown
// although the status is a failure.
int CmdInfo(int argc, char **argv)
{
    bool bJson = false;
    std::vector<MKPKG_PUBKEY_S> vecPub;
    int iRet = InfoParse(argc, argv, &bJson, &vecPub);
    if (iRet != INFO_GO)
    {
        return iRet;
    }
    INFO_S stInfo;
    stInfo.pszFile = argv[optind];
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    iRet = MKPKG_ReadPackage(stInfo.pszFile, &stTable, &stInfo.ullSize);
    // Only the status and the size of this first read are used; InfoRead fills the table again.
    // The call at the end frees the same struct even if InfoRead never ran, so a freed table must
    // be fit to be freed once more.
    UPDATE_FreeSubImageTable(&stTable);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = InfoRead(&stTable, &stInfo);
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        InfoEntries(&stTable, &stInfo);
        /* Said on standard error; the entries show which ones it cut. */
        MKPKG_CheckComplete(stInfo.pszFile, &stTable, stInfo.ullSize);
        iRet = SignCheckFile(stInfo.pszFile, vecPub, &stInfo.stSign);
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        (bJson ? InfoPrintJson : InfoPrintText)(stInfo);
        // Without --pub the signature does not affect the status. An unsigned package with a good
        // checksum and good entries exits with 0, but with 1 once a key is given.
        bool bSignOk = !stInfo.stSign.bChecked || stInfo.stSign.enCheck == UPDATE_SIGN_OK;
        iRet = stInfo.bCrcOk && !stInfo.bProblem && bSignOk ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
    }
    // Must stay after the printing, because the entries in stInfo point into this table.
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}

} // namespace

// The rest of the code sits in an unnamed namespace, so the command is reached through this
// record: its name, its handler, the usage line and the help text. A new option has to be added to
// both texts and to s_astOpt.
const MKPKG_CMD_S g_stMkpkgInfo = {
    "info", CmdInfo, "info [--json] [--pub PUB.pem]... FILE\n",
    "info     shows the header, the board types, the sub-image table, whether the\n"
    "         body checksum matches, the signature block and the key ids the updater\n"
    "         it carries trusts; with --pub, whether the signature is valid by one of\n"
    "         those keys. --json prints one JSON object.\n"};
