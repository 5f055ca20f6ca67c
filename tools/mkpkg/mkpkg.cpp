/*
 * mkpkg: makes, shows and unpacks update packages (Program.bin) on the host.
 *
 *   mkpkg create -o Program.bin --inner TEXT --pub VERSION --compat NAME[,NAME...]
 *                --image INDEX=FILE[@FLASHOFFSET]... [--updater FILE] [--custom ZIP]
 *                [--sign KEY.pem]
 *   mkpkg info [--json] [--pub PUB.pem]... Program.bin
 *   mkpkg extract Program.bin INDEX FILE
 *   mkpkg sign Program.bin --key KEY.pem
 *   mkpkg signing-data Program.bin > data
 *   mkpkg attach Program.bin --signature SIG.der --pub PUB.pem
 *   mkpkg verify Program.bin --pub PUB.pem...
 *   mkpkg sign-image IMAGE --key KEY.pem
 *   mkpkg verify-image IMAGE --pub PUB.pem...
 *
 * The format code is the program's own (updatecore); messages of that code,
 * which the program writes to its console, go to standard error here so that
 * standard output carries only what was asked for.
 */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flash/board.h"
#include "flash/update_item_table.h"
#include "mkpkg_delta.h"
#include "mkpkg_pack.h"
#include "mkpkg_sign.h"
#include "package/update_crc.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"
#include "package/update_verify.h"

#include <openssl/evp.h>

namespace
{

/* pszFile opened for reading, or -1 with the reason on standard error. */
int OpenToRead(const char *pszFile)
{
    int fd = open(pszFile, O_RDONLY);
    if (fd < 0)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(errno));
    }
    return fd;
}

const char s_szUsage[] =
    "Usage: mkpkg create -o FILE --inner TEXT --pub VERSION --compat NAME[,NAME...]\n"
    "                    --image INDEX=FILE[@FLASHOFFSET]... [--updater FILE] [--custom ZIP]\n"
    "                    [--sign KEY.pem]\n"
    "       mkpkg info [--json] [--pub PUB.pem]... FILE\n"
    "       mkpkg extract FILE INDEX OUTPUT\n"
    "       mkpkg sign FILE --key KEY.pem\n"
    "       mkpkg signing-data FILE\n"
    "       mkpkg attach FILE --signature SIG.der --pub PUB.pem\n"
    "       mkpkg verify FILE --pub PUB.pem...\n"
    "       mkpkg sign-image IMAGE --key KEY.pem\n"
    "       mkpkg verify-image IMAGE --pub PUB.pem...\n"
    "       mkpkg --help\n"
    "\n"
    "create   writes an update package. --inner and --pub are the inner and the public\n"
    "         version, --compat the board types the package fits. Each --image puts FILE\n"
    "         at sub-image INDEX, to be written at FLASHOFFSET (default 0; decimal or 0x\n"
    "         hexadecimal); the text after the last '@' is always the flash offset.\n"
    "         --updater and --custom add the updater program and the customisation\n"
    "         archive at the indices the board expects. The body checksum is computed\n"
    "         and stored in the header.\n"
    "         --sign signs the package with the ECDSA P-256 key KEY.pem.\n"
    "info     shows the header, the board types, the sub-image table, whether the\n"
    "         body checksum matches and the signature block; with --pub, whether the\n"
    "         signature is valid by one of those keys. --json prints one JSON object.\n"
    "extract  copies sub-image INDEX into OUTPUT.\n"
    "sign     signs a package in place (atomically: a temporary file is renamed).\n"
    "signing-data  writes the bytes a signature covers to standard output, for a\n"
    "         signer elsewhere (openssl dgst -sha256 -sign KEY.pem -out SIG.der).\n"
    "attach   writes such a signature into the package, once it verifies with PUB.\n"
    "verify   exit 0 only when the package is signed validly by one of the keys.\n"
    "sign-image, verify-image  the detached signature IMAGE.sig of a bare image\n"
    "         (the single-image path, -debug).\n"
    "\n"
    "Exit status: 0 success, 1 failure (a file, or a bad package: info exits 1 when the\n"
    "checksum does not match, an entry lies outside the file or, with --pub, the\n"
    "signature is not valid; verify when it is not valid), 2 wrong usage.\n";

int Usage(const char *pszError)
{
    if (pszError != nullptr)
    {
        fprintf(stderr, "mkpkg: %s\nTry 'mkpkg --help'.\n", pszError);
        return MKPKG_EXIT_USAGE;
    }
    fputs(s_szUsage, stdout);
    printf("\nSub-image indices of this build's board:");
    for (int iSlot = 0; iSlot < BOARD_SLOT_COUNT; iSlot++)
    {
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRowOfSlot(iSlot);
        const BOARD_SLOT_S *pstSlot = &g_pstBoard->astSlot[iSlot];
        if (pstRow != nullptr && pstRow->pszRole != nullptr && pstSlot->pszDevice != nullptr)
        {
            printf(" %s %d (%s),", pstRow->pszRole, pstSlot->iImageIndex, pstSlot->pszDevice);
        }
    }
    printf(" updater %d, custom %d.\n", MKPKG_UpdaterIndex(), MKPKG_CustomIndex());
    return MKPKG_EXIT_OK;
}

/* Whole text as an unsigned 32-bit number, decimal or 0x hexadecimal. */
bool ParseU32(const char *pszText, uint32_t *pulOut)
{
    if (*pszText == '\0' || *pszText == '-' || *pszText == '+' || *pszText == ' ')
    {
        return false;
    }
    char *pszEnd = nullptr;
    errno = 0;
    unsigned long long ullValue = strtoull(pszText, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0' || ullValue > UINT32_MAX)
    {
        return false;
    }
    *pulOut = (uint32_t)ullValue;
    return true;
}

bool ParseIndex(const char *pszText, int32_t *piOut)
{
    uint32_t ulValue = 0;
    if (!ParseU32(pszText, &ulValue) || ulValue > MKPKG_MAX_INDEX)
    {
        return false;
    }
    *piOut = (int32_t)ulValue;
    return true;
}

/* INDEX=FILE[@FLASHOFFSET]; the file text stays in the argument. */
bool ParseImage(char *pszArg, MKPKG_IMAGE_S *pstImage)
{
    char *pcEq = strchr(pszArg, '=');
    if (pcEq == nullptr || pcEq[1] == '\0')
    {
        return false;
    }
    *pcEq = '\0';
    char *pcAt = strrchr(pcEq + 1, '@');
    pstImage->ulFlashOffset = 0;
    if (pcAt != nullptr)
    {
        *pcAt = '\0';
        if (!ParseU32(pcAt + 1, &pstImage->ulFlashOffset) || pcAt == pcEq + 1)
        {
            return false;
        }
    }
    pstImage->pszFile = pcEq + 1;
    return ParseIndex(pszArg, &pstImage->iIndex);
}

int CmdCreate(int argc, char **argv)
{
    enum
    {
        OPT_INNER = 256,
        OPT_PUB,
        OPT_COMPAT,
        OPT_IMAGE,
        OPT_UPDATER,
        OPT_CUSTOM,
        OPT_SIGN
    };
    static const struct option s_astOpt[] = {
        {"output", required_argument, nullptr, 'o'},
        {"inner", required_argument, nullptr, OPT_INNER},
        {"pub", required_argument, nullptr, OPT_PUB},
        {"compat", required_argument, nullptr, OPT_COMPAT},
        {"image", required_argument, nullptr, OPT_IMAGE},
        {"updater", required_argument, nullptr, OPT_UPDATER},
        {"custom", required_argument, nullptr, OPT_CUSTOM},
        {"sign", required_argument, nullptr, OPT_SIGN},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    MKPKG_PLAN_S stPlan = {};
    const char *pszOut = nullptr;
    const char *pszSignKey = nullptr;
    std::vector<MKPKG_IMAGE_S> vecImage;
    std::string strError;
    int iOpt;

    opterr = 0;
    while ((iOpt = getopt_long(argc, argv, ":o:h", s_astOpt, nullptr)) != -1)
    {
        MKPKG_IMAGE_S stImage = {};
        switch (iOpt)
        {
        case 'o':
            pszOut = optarg;
            break;
        case OPT_INNER:
            stPlan.pszInner = optarg;
            break;
        case OPT_PUB:
            stPlan.pszPub = optarg;
            break;
        case OPT_COMPAT:
            stPlan.pszCompat = optarg;
            break;
        case OPT_IMAGE:
            if (!ParseImage(optarg, &stImage))
            {
                return Usage("--image takes INDEX=FILE[@FLASHOFFSET] with INDEX 0..255");
            }
            vecImage.push_back(stImage);
            break;
        case OPT_UPDATER:
        case OPT_CUSTOM:
            stImage.iIndex = iOpt == OPT_UPDATER ? MKPKG_UpdaterIndex() : MKPKG_CustomIndex();
            stImage.pszFile = optarg;
            vecImage.push_back(stImage);
            break;
        case OPT_SIGN:
            pszSignKey = optarg;
            break;
        case 'h':
            return Usage(nullptr);
        case ':':
            strError = std::string("option '") + argv[optind - 1] + "' needs a value";
            return Usage(strError.c_str());
        default:
            strError = std::string("unknown option '") + argv[optind - 1] + "'";
            return Usage(strError.c_str());
        }
    }
    if (optind < argc)
    {
        strError = std::string("unexpected argument '") + argv[optind] + "'";
        return Usage(strError.c_str());
    }
    const struct
    {
        const void *pValue;
        const char *pszMissing;
    } astNeed[] = {
        {pszOut, "create needs -o FILE"},
        {stPlan.pszInner, "create needs --inner TEXT"},
        {stPlan.pszPub, "create needs --pub VERSION"},
        {stPlan.pszCompat, "create needs --compat NAME[,NAME...]"},
    };
    for (const auto &n : astNeed)
    {
        if (n.pValue == nullptr)
        {
            return Usage(n.pszMissing);
        }
    }
    stPlan.pstImage = vecImage.data();
    stPlan.ulImages = vecImage.size();
    if (pszSignKey != nullptr)
    {
        stPlan.pstSignKey = MKPKG_LoadSignKey(pszSignKey);
        if (stPlan.pstSignKey == nullptr)
        {
            return MKPKG_EXIT_FAIL;
        }
    }
    int iRet = MKPKG_Create(&stPlan, pszOut);
    EVP_PKEY_free(stPlan.pstSignKey);
    return iRet;
}

/* Library messages meant for the device console are held back and shown on
 * standard error only when the step failed. */
struct HeldConsole
{
    int fdSaved;
    FILE *pHeld;
};

HeldConsole ConsoleHold(void)
{
    HeldConsole stHeld = {-1, tmpfile()};
    fflush(stdout);
    if (stHeld.pHeld != nullptr)
    {
        stHeld.fdSaved = dup(STDOUT_FILENO);
        dup2(fileno(stHeld.pHeld), STDOUT_FILENO);
    }
    return stHeld;
}

void ConsoleRelease(HeldConsole *pstHeld, bool bShow)
{
    fflush(stdout);
    if (pstHeld->pHeld == nullptr)
    {
        return;
    }
    dup2(pstHeld->fdSaved, STDOUT_FILENO);
    close(pstHeld->fdSaved);
    if (bShow)
    {
        char acBuf[4096];
        size_t ulGot;
        rewind(pstHeld->pHeld);
        while ((ulGot = fread(acBuf, 1, sizeof(acBuf), pstHeld->pHeld)) > 0)
        {
            fwrite(acBuf, 1, ulGot, stderr);
        }
    }
    fclose(pstHeld->pHeld);
    pstHeld->pHeld = nullptr;
}

void JsonString(const char *pcText, size_t ulLen)
{
    putchar('"');
    for (size_t i = 0; i < ulLen; i++)
    {
        unsigned char c = (unsigned char)pcText[i];
        if (c == '"' || c == '\\')
        {
            printf("\\%c", c);
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            printf("\\u%04x", c); /* bytes beyond ASCII shown as Latin-1 */
        }
        else
        {
            putchar(c);
        }
    }
    putchar('"');
}

/* What the device reads from the header: fields cut to the widths it keeps. */
struct InfoHead
{
    std::string astrField[PACKET_FIELD_COUNT];
    bool bHasCrc;
    uint32_t uiExpected;
    std::vector<std::string> vecNames;
};

void InfoParseHead(const PACKET_HEAD_S *pstHead, InfoHead *pstInfo)
{
    static const size_t s_aulKeep[PACKET_FIELD_COUNT] = {UPDATE_VERSION_LEN, PACKET_FREE_LEN,
                                                         UPDATE_VERSION_LEN, PACKET_CRC_LEN};
    PACKET_HEAD_S stCopy = *pstHead;
    PACKET_FIELDS_S stFields;
    char *pcField = nullptr;
    size_t ulLen = 0;

    pstInfo->bHasCrc = false;
    pstInfo->uiExpected = 0;
    UPDATE_FieldsInit(&stFields, stCopy.szHead, PACKET_HEAD_LEN - 1);
    for (int i = 0; i < PACKET_FIELD_COUNT && UPDATE_FieldsNext(&stFields, &pcField, &ulLen); i++)
    {
        pstInfo->astrField[i].assign(pcField, ulLen < s_aulKeep[i] ? ulLen : s_aulKeep[i]);
        if (i == PACKET_FIELD_CRC)
        {
            pstInfo->bHasCrc = true;
            pstInfo->uiExpected = UPDATE_ParseCrcSum(pstInfo->astrField[i].c_str());
        }
    }
    UPDATE_FieldsInit(&stFields, stCopy.szCompatList, PACKET_COMPAT_LEN - 1);
    while (UPDATE_FieldsNext(&stFields, &pcField, &ulLen))
    {
        if (ulLen > 0)
        {
            pstInfo->vecNames.emplace_back(pcField, ulLen);
        }
    }
}

struct InfoEntry
{
    uint32_t ulIndex;
    const SUB_IMAGE_S *pstEntry;
    const char *pszProblem;
};

/* The signature block as info shows it. */
struct InfoSign
{
    UPDATE_SIGN_RESULT_E enBlock; /* the block alone: OK, NONE or MALFORMED */
    std::string strKeyId;         /* empty without the magic */
    bool bChecked;                /* keys were given */
    UPDATE_SIGN_RESULT_E enCheck; /* against them */
    std::string strBy;            /* the key file that verified it */
};

const MKPKG_PUBKEY_S *SignPubById(const std::vector<MKPKG_PUBKEY_S> &vecPub, const uint8_t *pucId)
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

/* The package's signature against the keys (none: the block alone). */
int SignCheckFile(const char *pszFile, const std::vector<MKPKG_PUBKEY_S> &vecPub, InfoSign *pstSign)
{
    uint8_t aucRaw[UPDATE_SIGN_LEN] = {};
    UPDATE_SIGN_BLOCK_S stBlock;
    int fd = OpenToRead(pszFile);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    ssize_t lGot = pread(fd, aucRaw, sizeof(aucRaw), UPDATE_SIGN_OFFSET);
    pstSign->enBlock = lGot == (ssize_t)sizeof(aucRaw) ? UPDATE_ParseSignBlock(aucRaw, &stBlock)
                                                       : UPDATE_SIGN_NONE;
    pstSign->strKeyId =
        pstSign->enBlock != UPDATE_SIGN_NONE ? MKPKG_KeyIdText(stBlock.aucKeyId) : "";
    pstSign->bChecked = !vecPub.empty();
    pstSign->enCheck = pstSign->enBlock;
    if (pstSign->bChecked)
    {
        std::vector<UPDATE_SIGN_KEY_S> vecKey;
        for (const MKPKG_PUBKEY_S &p : vecPub)
        {
            vecKey.push_back(p.stKey);
        }
        UPDATE_VERIFY_S stVerify;
        HeldConsole stHeld = ConsoleHold();
        pstSign->enCheck = UPDATE_VerifyPacketFd(fd, vecKey.data(), vecKey.size(), &stVerify);
        ConsoleRelease(&stHeld, pstSign->enCheck == UPDATE_SIGN_IO);
        const MKPKG_PUBKEY_S *pstBy = SignPubById(vecPub, stVerify.aucKeyId);
        if (pstSign->enCheck == UPDATE_SIGN_OK && pstBy != nullptr)
        {
            pstSign->strBy = pstBy->strFile;
        }
    }
    close(fd);
    return MKPKG_EXIT_OK;
}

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
    printf(",\"signature\":");
    if (stSign.enBlock == UPDATE_SIGN_NONE && !stSign.bChecked)
    {
        printf("null");
        return;
    }
    printf("{\"present\":%s,\"keyId\":", stSign.enBlock != UPDATE_SIGN_NONE ? "true" : "false");
    if (stSign.strKeyId.empty())
    {
        printf("null");
    }
    else
    {
        JsonString(stSign.strKeyId.data(), stSign.strKeyId.size());
    }
    printf(",\"wellFormed\":%s,\"valid\":", stSign.enBlock == UPDATE_SIGN_OK ? "true" : "false");
    printf("%s", !stSign.bChecked ? "null" : stSign.enCheck == UPDATE_SIGN_OK ? "true" : "false");
    printf(",\"result\":");
    if (stSign.bChecked)
    {
        const char *pszText = UPDATE_SignResultText(stSign.enCheck);
        JsonString(pszText, strlen(pszText));
    }
    else
    {
        printf("null");
    }
    putchar('}');
}

void InfoPrintText(const char *pszFile, uint64_t ullSize, const InfoHead &stInfo, uint32_t ulCount,
                   bool bCrcOk, uint32_t uiBody, const std::vector<InfoEntry> &vecEntry,
                   const InfoSign &stSign)
{
    static const char *s_apszLabel[PACKET_FIELD_COUNT] = {
        "inner version:  ", "free text:      ", "public version: ", "crcSum:         "};
    printf("%s: %llu bytes\n", pszFile, (unsigned long long)ullSize);
    for (int i = 0; i < PACKET_FIELD_COUNT; i++)
    {
        printf("%s%s", s_apszLabel[i], stInfo.astrField[i].c_str());
        if (i == PACKET_FIELD_CRC && stInfo.bHasCrc)
        {
            printf(" (0x%08x)", stInfo.uiExpected);
        }
        else if (i == PACKET_FIELD_CRC)
        {
            printf("(none)");
        }
        putchar('\n');
    }
    printf("body crc:       0x%08x, %s\n", uiBody, bCrcOk ? "matches" : "DOES NOT MATCH");
    InfoPrintSignText(stSign);
    printf("compatible:     ");
    for (size_t i = 0; i < stInfo.vecNames.size(); i++)
    {
        printf("%s%s", i > 0 ? ", " : "", stInfo.vecNames[i].c_str());
    }
    if (stInfo.vecNames.size() > UPDATE_COMPAT_MAX_NAMES)
    {
        printf(" (only the first %d count)", UPDATE_COMPAT_MAX_NAMES);
    }
    putchar('\n');
    printf("sub images:     %u entries, %zu present\n", ulCount, vecEntry.size());
    if (!vecEntry.empty())
    {
        printf("  index  name                             offset      length      flash\n");
    }
    for (const InfoEntry &e : vecEntry)
    {
        printf("  %5u  %-31s  0x%08x  %-10u  0x%08x%s%s\n", e.ulIndex, e.pstEntry->FileName,
               e.pstEntry->FileOffset, e.pstEntry->FileLength, e.pstEntry->FlashOffset,
               e.pszProblem != nullptr ? "  ! " : "", e.pszProblem != nullptr ? e.pszProblem : "");
    }
}

void InfoPrintJson(const char *pszFile, uint64_t ullSize, const InfoHead &stInfo, uint32_t ulCount,
                   bool bCrcOk, uint32_t uiBody, const std::vector<InfoEntry> &vecEntry,
                   const InfoSign &stSign)
{
    static const char *s_apszKey[PACKET_FIELD_COUNT] = {"inner", "free", "pub", "crcSum"};
    printf("{\"file\":");
    JsonString(pszFile, strlen(pszFile));
    printf(",\"size\":%llu", (unsigned long long)ullSize);
    for (int i = 0; i < PACKET_FIELD_COUNT; i++)
    {
        printf(",\"%s\":", s_apszKey[i]);
        JsonString(stInfo.astrField[i].data(), stInfo.astrField[i].size());
    }
    if (stInfo.bHasCrc)
    {
        printf(",\"expectedCrc\":%u", stInfo.uiExpected);
    }
    else
    {
        printf(",\"expectedCrc\":null");
    }
    printf(",\"bodyCrc\":%u,\"crcMatch\":%s,\"compat\":[", uiBody, bCrcOk ? "true" : "false");
    for (size_t i = 0; i < stInfo.vecNames.size(); i++)
    {
        printf("%s", i > 0 ? "," : "");
        JsonString(stInfo.vecNames[i].data(), stInfo.vecNames[i].size());
    }
    printf("],\"count\":%u,\"images\":[", ulCount);
    for (size_t i = 0; i < vecEntry.size(); i++)
    {
        const InfoEntry &e = vecEntry[i];
        printf("%s{\"index\":%u,\"name\":", i > 0 ? "," : "", e.ulIndex);
        JsonString(e.pstEntry->FileName, strlen(e.pstEntry->FileName));
        printf(",\"offset\":%u,\"length\":%u,\"flashOffset\":%u,\"problem\":",
               e.pstEntry->FileOffset, e.pstEntry->FileLength, e.pstEntry->FlashOffset);
        if (e.pszProblem != nullptr)
        {
            JsonString(e.pszProblem, strlen(e.pszProblem));
        }
        else
        {
            printf("null");
        }
        putchar('}');
    }
    putchar(']');
    InfoPrintSignJson(stSign);
    printf("}\n");
}

/* Reads what info shows; MKPKG_EXIT_FAIL when the file is no package. */
int InfoRead(const char *pszFile, PACKET_HEAD_S *pstHead, SUB_IMAGE_TABLE_S *pstTable,
             uint64_t *pullSize, uint32_t *puiBody, bool *pbCrcRead)
{
    int fd = OpenToRead(pszFile);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    struct stat stSt;
    unsigned char aucHead[PACKET_TABLE_OFFSET] = {};
    int iRet = MKPKG_EXIT_FAIL;
    std::string strWhy;
    HeldConsole stHeld = ConsoleHold();
    if (fstat(fd, &stSt) != 0 || pread(fd, aucHead, sizeof(aucHead), 0) < 0)
    {
        strWhy = strerror(errno);
    }
    else if (UPDATE_ReadSubImageTable(pszFile, pstTable) != 0)
    {
        strWhy = "not an update package";
    }
    else
    {
        *pullSize = (uint64_t)stSt.st_size;
        UPDATE_DecodeHead(aucHead, pstHead);
        *pbCrcRead = UPDATE_CountPacketCrc(fd, puiBody) == 0;
        iRet = MKPKG_EXIT_OK;
    }
    ConsoleRelease(&stHeld, iRet != MKPKG_EXIT_OK || !*pbCrcRead);
    if (!strWhy.empty())
    {
        fprintf(stderr, "mkpkg: %s: %s\n", pszFile, strWhy.c_str());
    }
    close(fd);
    return iRet;
}

int CmdInfo(int argc, char **argv)
{
    static const struct option s_astOpt[] = {
        {"json", no_argument, nullptr, 'j'},
        {"pub", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool bJson = false;
    std::vector<MKPKG_PUBKEY_S> vecPub;
    int iOpt;
    opterr = 0;
    while ((iOpt = getopt_long(argc, argv, ":h", s_astOpt, nullptr)) != -1)
    {
        if (iOpt == 'h')
        {
            return Usage(nullptr);
        }
        if (iOpt == 'p')
        {
            vecPub.emplace_back();
            if (MKPKG_LoadPubKey(optarg, &vecPub.back()) != MKPKG_EXIT_OK)
            {
                return MKPKG_EXIT_FAIL;
            }
            continue;
        }
        if (iOpt != 'j')
        {
            return Usage(
                (std::string(iOpt == ':' ? "option needs a value: '" : "unknown option '") +
                 argv[optind - 1] + "'")
                    .c_str());
        }
        bJson = true;
    }
    if (argc - optind != 1)
    {
        return Usage("info takes one package file");
    }
    const char *pszFile = argv[optind];

    PACKET_HEAD_S stHead;
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    uint64_t ullSize = 0;
    uint32_t uiBody = 0;
    bool bCrcRead = false;
    if (InfoRead(pszFile, &stHead, &stTable, &ullSize, &uiBody, &bCrcRead) != MKPKG_EXIT_OK)
    {
        return MKPKG_EXIT_FAIL;
    }
    InfoHead stInfo;
    InfoParseHead(&stHead, &stInfo);
    bool bCrcOk = bCrcRead && stInfo.bHasCrc && stInfo.uiExpected == uiBody;

    /* Entries beyond the end of the file are not held: they are all zero. */
    uint64_t ullTableEnd = UPDATE_SubImageTableEnd(stTable.ulCount);
    uint32_t ulWalk = stTable.ulHeld < stTable.ulCount ? stTable.ulHeld : stTable.ulCount;
    std::vector<InfoEntry> vecEntry;
    bool bProblem = false;
    for (uint32_t i = 0; i < ulWalk; i++)
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, (int32_t)i);
        if (pstEntry->FileLength != 0)
        {
            const char *pszProblem = UPDATE_SubImageProblem(pstEntry, ullSize, ullTableEnd);
            bProblem = bProblem || pszProblem != nullptr;
            vecEntry.push_back(InfoEntry{i, pstEntry, pszProblem});
        }
    }
    InfoSign stSign;
    if (SignCheckFile(pszFile, vecPub, &stSign) != MKPKG_EXIT_OK)
    {
        UPDATE_FreeSubImageTable(&stTable);
        return MKPKG_EXIT_FAIL;
    }
    (bJson ? InfoPrintJson : InfoPrintText)(pszFile, ullSize, stInfo, stTable.ulCount, bCrcOk,
                                            uiBody, vecEntry, stSign);
    UPDATE_FreeSubImageTable(&stTable);
    bool bSignOk = !stSign.bChecked || stSign.enCheck == UPDATE_SIGN_OK;
    return bCrcOk && !bProblem && bSignOk ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
}

int CmdExtract(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
    {
        return Usage(nullptr);
    }
    if (argc != 4)
    {
        return Usage("extract takes FILE INDEX OUTPUT");
    }
    int32_t iIndex = 0;
    if (!ParseIndex(argv[2], &iIndex))
    {
        return Usage("INDEX is a number 0..255");
    }
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    std::string strWhy;
    HeldConsole stHeld = ConsoleHold();
    int iRet = MKPKG_EXIT_FAIL;
    if (UPDATE_ReadSubImageTable(argv[1], &stTable) != 0)
    {
        strWhy = "not an update package";
    }
    else
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, iIndex);
        if (pstEntry->FileLength == 0)
        {
            strWhy = "no sub-image at index " + std::to_string(iIndex);
        }
        else if (UPDATE_UnpackFile(argv[1], (int32_t)pstEntry->FileOffset, pstEntry->FileLength,
                                   argv[3]) == 0)
        {
            iRet = MKPKG_EXIT_OK;
        }
    }
    ConsoleRelease(&stHeld, iRet != MKPKG_EXIT_OK);
    if (!strWhy.empty())
    {
        fprintf(stderr, "mkpkg: %s: %s\n", argv[1], strWhy.c_str());
    }
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}

/* Options of the signing commands. */
struct SignArgs
{
    std::vector<const char *> vecPos;
    const char *pszKey = nullptr;
    const char *pszSig = nullptr;
    std::vector<MKPKG_PUBKEY_S> vecPub;
};

#define SIGN_ARGS_GO (-1) /* parsed: run the command */

/* Parses "FILE" and the options the command takes (flags "k" --key, "s"
 * --signature, "p" --pub, upper case: required). SIGN_ARGS_GO or an exit
 * status. */
int SignParse(int argc, char **argv, const char *pszCmd, const char *pszTakes, SignArgs *pstArgs)
{
    static const struct option s_astOpt[] = {
        {"key", required_argument, nullptr, 'k'},
        {"signature", required_argument, nullptr, 's'},
        {"pub", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string strCmd = pszCmd;
    int iOpt;
    opterr = 0;
    while ((iOpt = getopt_long(argc, argv, ":h", s_astOpt, nullptr)) != -1)
    {
        if (iOpt == 'h')
        {
            return Usage(nullptr);
        }
        bool bTaken =
            strchr(pszTakes, iOpt) != nullptr || strchr(pszTakes, toupper(iOpt)) != nullptr;
        if (iOpt == ':' || iOpt == '?' || !bTaken)
        {
            return Usage(
                (strCmd + ": unknown option or missing value '" + argv[optind - 1] + "'").c_str());
        }
        if (iOpt == 'k')
        {
            pstArgs->pszKey = optarg;
        }
        else if (iOpt == 's')
        {
            pstArgs->pszSig = optarg;
        }
        else
        {
            pstArgs->vecPub.emplace_back();
            if (MKPKG_LoadPubKey(optarg, &pstArgs->vecPub.back()) != MKPKG_EXIT_OK)
            {
                return MKPKG_EXIT_FAIL;
            }
        }
    }
    for (int i = optind; i < argc; i++)
    {
        pstArgs->vecPos.push_back(argv[i]);
    }
    if (pstArgs->vecPos.size() != 1)
    {
        return Usage((strCmd + " takes one file").c_str());
    }
    if ((strchr(pszTakes, 'K') && pstArgs->pszKey == nullptr) ||
        (strchr(pszTakes, 'S') && pstArgs->pszSig == nullptr) ||
        (strchr(pszTakes, 'P') && pstArgs->vecPub.empty()))
    {
        return Usage((strCmd + " needs " +
                      (strchr(pszTakes, 'K')   ? "--key KEY.pem"
                       : strchr(pszTakes, 'S') ? "--signature SIG.der and --pub PUB.pem"
                                               : "--pub PUB.pem"))
                         .c_str());
    }
    if (strchr(pszTakes, 'S') && pstArgs->vecPub.size() != 1)
    {
        return Usage((strCmd + " needs one --pub PUB.pem").c_str());
    }
    return SIGN_ARGS_GO;
}

int SignInPlace(int fd, void *pCtx, const char *pszName)
{
    return MKPKG_SignFd(fd, (EVP_PKEY *)pCtx, pszName);
}

int CmdSign(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "sign", "K", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    EVP_PKEY *pstKey = MKPKG_LoadSignKey(stArgs.pszKey);
    if (pstKey == nullptr)
    {
        return MKPKG_EXIT_FAIL;
    }
    iRet = MKPKG_Rewrite(stArgs.vecPos[0], SignInPlace, pstKey);
    EVP_PKEY_free(pstKey);
    return iRet;
}

int CmdSigningData(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "signing-data", "", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    int fd = OpenToRead(stArgs.vecPos[0]);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    fflush(stdout);
    iRet = MKPKG_WriteSigningData(fd, STDOUT_FILENO, stArgs.vecPos[0]);
    close(fd);
    return iRet;
}

struct ATTACH_S
{
    std::vector<uint8_t> vecSig;
    const MKPKG_PUBKEY_S *pstPub;
};

int AttachInPlace(int fd, void *pCtx, const char *pszName)
{
    ATTACH_S *pstAttach = (ATTACH_S *)pCtx;
    return MKPKG_AttachFd(fd, pstAttach->vecSig, pstAttach->pstPub, pszName);
}

int CmdAttach(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "attach", "SP", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    ATTACH_S stAttach;
    stAttach.pstPub = &stArgs.vecPub[0];
    FILE *pFile = fopen(stArgs.pszSig, "rb");
    if (pFile == nullptr)
    {
        fprintf(stderr, "mkpkg: %s: %s\n", stArgs.pszSig, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    uint8_t aucSig[UPDATE_SIGN_SIG_MAX + 1];
    size_t ulGot = fread(aucSig, 1, sizeof(aucSig), pFile);
    fclose(pFile);
    if (ulGot == 0 || ulGot > UPDATE_SIGN_SIG_MAX)
    {
        fprintf(stderr, "mkpkg: %s: not a DER ECDSA P-256 signature (1..%d bytes)\n", stArgs.pszSig,
                UPDATE_SIGN_SIG_MAX);
        return MKPKG_EXIT_FAIL;
    }
    stAttach.vecSig.assign(aucSig, aucSig + ulGot);
    return MKPKG_Rewrite(stArgs.vecPos[0], AttachInPlace, &stAttach);
}

/* One line: the file, the verdict and the key id; 0 only when valid. */
int SignVerdict(const char *pszFile, UPDATE_SIGN_RESULT_E enResult, const UPDATE_VERIFY_S &stVerify,
                const std::vector<MKPKG_PUBKEY_S> &vecPub)
{
    printf("%s: %s", pszFile, UPDATE_SignResultText(enResult));
    if (stVerify.bKeyId)
    {
        printf(", key id %s", MKPKG_KeyIdText(stVerify.aucKeyId).c_str());
    }
    const MKPKG_PUBKEY_S *pstBy = SignPubById(vecPub, stVerify.aucKeyId);
    if (enResult == UPDATE_SIGN_OK && pstBy != nullptr)
    {
        printf(" (%s)", pstBy->strFile.c_str());
    }
    putchar('\n');
    return enResult == UPDATE_SIGN_OK ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
}

std::vector<UPDATE_SIGN_KEY_S> SignKeys(const std::vector<MKPKG_PUBKEY_S> &vecPub)
{
    std::vector<UPDATE_SIGN_KEY_S> vecKey;
    for (const MKPKG_PUBKEY_S &p : vecPub)
    {
        vecKey.push_back(p.stKey);
    }
    return vecKey;
}

int CmdVerify(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "verify", "P", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    int fd = OpenToRead(stArgs.vecPos[0]);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    std::vector<UPDATE_SIGN_KEY_S> vecKey = SignKeys(stArgs.vecPub);
    UPDATE_VERIFY_S stVerify;
    HeldConsole stHeld = ConsoleHold();
    UPDATE_SIGN_RESULT_E enResult =
        UPDATE_VerifyPacketFd(fd, vecKey.data(), vecKey.size(), &stVerify);
    ConsoleRelease(&stHeld, enResult == UPDATE_SIGN_IO);
    close(fd);
    return SignVerdict(stArgs.vecPos[0], enResult, stVerify, stArgs.vecPub);
}

int CmdSignImage(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "sign-image", "K", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    EVP_PKEY *pstKey = MKPKG_LoadSignKey(stArgs.pszKey);
    if (pstKey == nullptr)
    {
        return MKPKG_EXIT_FAIL;
    }
    iRet = MKPKG_SignImage(stArgs.vecPos[0], pstKey);
    EVP_PKEY_free(pstKey);
    return iRet;
}

int CmdVerifyImage(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "verify-image", "P", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    std::vector<UPDATE_SIGN_KEY_S> vecKey = SignKeys(stArgs.vecPub);
    std::string strSig = std::string(stArgs.vecPos[0]) + UPDATE_SIGN_SUFFIX;
    UPDATE_VERIFY_S stVerify;
    UPDATE_SIGN_RESULT_E enResult = UPDATE_VerifyImage(stArgs.vecPos[0], strSig.c_str(),
                                                       vecKey.data(), vecKey.size(), &stVerify);
    return SignVerdict(stArgs.vecPos[0], enResult, stVerify, stArgs.vecPub);
}

} // namespace

int main(int argc, char **argv)
{
    if (UPDATE_SelectBoard(&g_pstBoard) != 0)
    {
        fprintf(stderr, "mkpkg: no board profile\n");
        return MKPKG_EXIT_FAIL;
    }
    if (argc < 2)
    {
        return Usage("no command given");
    }
    const char *pszCmd = argv[1];
    if (strcmp(pszCmd, "--help") == 0 || strcmp(pszCmd, "-h") == 0 || strcmp(pszCmd, "help") == 0)
    {
        return Usage(nullptr);
    }
    static const struct
    {
        const char *pszName;
        int (*pfnRun)(int, char **);
    } s_astCmd[] = {{"create", CmdCreate},
                    {"info", CmdInfo},
                    {"extract", CmdExtract},
                    {"sign", CmdSign},
                    {"signing-data", CmdSigningData},
                    {"attach", CmdAttach},
                    {"verify", CmdVerify},
                    {"sign-image", CmdSignImage},
                    {"verify-image", CmdVerifyImage},
                    {"delta", MKPKG_DeltaMain}};
    for (const auto &c : s_astCmd)
    {
        if (strcmp(pszCmd, c.pszName) == 0)
        {
            return c.pfnRun(argc - 1, argv + 1);
        }
    }
    return Usage((std::string("unknown command '") + pszCmd + "'").c_str());
}
