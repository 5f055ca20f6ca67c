/* The package commands of mkpkg: create and extract. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "mkpkg_check.h"
#include "mkpkg_cli.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"
#include "mkpkg_pack.h"
#include "mkpkg_sign.h"
#include "package/update_packet.h"
#include "sys/update_io.h"

namespace
{

/* INDEX=FILE[@FLASHOFFSET]; the file text stays in the argument. */
bool ParseImage(char *pszArg, MKPKG_IMAGE_S *pstImage)
{
    // The first '=' ends the index, so the path itself may contain more of them.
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
        // Refuses an offset that is no number, and an empty file name as in "3=@0".
        if (!MKPKG_ParseU32(pcAt + 1, &pstImage->ulFlashOffset) || pcAt == pcEq + 1)
        {
            return false;
        }
    }
    pstImage->pszFile = pcEq + 1;
    // The '=' was overwritten with a terminator above, so pszArg now holds the index text alone.
    return MKPKG_ParseIndex(pszArg, &pstImage->iIndex);
}

/* What the create command line asks for. */
struct CREATE_ARGS_S
{
    MKPKG_PLAN_S stPlan = {};
    const char *pszOut = nullptr;
    const char *pszSignKey = nullptr;
    MKPKG_ALLOW_S stAllow = {false, false};
    std::vector<MKPKG_IMAGE_S> vecImage;
};

// Lies outside the exit statuses 0, 1 and 2, so that going on cannot be confused with
// MKPKG_EXIT_OK, which --help returns to stop without an error.
#define CREATE_GO (-1) /* parsed: make the package */

enum
{
    // Values from 256 up cannot equal a character, so a long option without a letter is never
    // taken for 'o', 'h' or ':'.
    CREATE_OPT_INNER = 256,
    CREATE_OPT_PUB,
    CREATE_OPT_COMPAT,
    CREATE_OPT_IMAGE,
    CREATE_OPT_UPDATER,
    CREATE_OPT_CUSTOM,
    CREATE_OPT_SIGN,
    CREATE_OPT_ANY_UPDATER,
    CREATE_OPT_ALLOW_UNUSED,
    CREATE_OPT_ALLOW_OVERSIZE
};

/* One option of create. CREATE_GO or an exit status. */
int CreateOption(int iOpt, char **argv, CREATE_ARGS_S *pstArgs)
{
    MKPKG_IMAGE_S stImage = {};
    std::string strError;
    switch (iOpt)
    {
    case 'o':
        // optarg points into argv, which outlives the command, so the text is not copied. When an
        // option is repeated the last one wins, except for images, which are collected.
        pstArgs->pszOut = optarg;
        return CREATE_GO;
    case CREATE_OPT_INNER:
        pstArgs->stPlan.pszInner = optarg;
        return CREATE_GO;
    case CREATE_OPT_PUB:
        pstArgs->stPlan.pszPub = optarg;
        return CREATE_GO;
    case CREATE_OPT_COMPAT:
        pstArgs->stPlan.pszCompat = optarg;
        return CREATE_GO;
    case CREATE_OPT_IMAGE:
        if (!ParseImage(optarg, &stImage))
        {
            return MKPKG_Usage("--image takes INDEX=FILE[@FLASHOFFSET] with INDEX 0..255");
        }
        pstArgs->vecImage.push_back(stImage);
        return CREATE_GO;
    case CREATE_OPT_UPDATER:
    case CREATE_OPT_CUSTOM:
        // Both options become ordinary images at the index of the selected board, with flash
        // offset 0 from the cleared stImage.
        stImage.iIndex = iOpt == CREATE_OPT_UPDATER ? MKPKG_UpdaterIndex() : MKPKG_CustomIndex();
        stImage.pszFile = optarg;
        pstArgs->vecImage.push_back(stImage);
        return CREATE_GO;
    case CREATE_OPT_SIGN:
        pstArgs->pszSignKey = optarg;
        return CREATE_GO;
    case CREATE_OPT_ANY_UPDATER:
        pstArgs->stPlan.bAnyUpdater = true;
        return CREATE_GO;
    case CREATE_OPT_ALLOW_UNUSED:
        pstArgs->stAllow.bAllowUnused = true;
        return CREATE_GO;
    case CREATE_OPT_ALLOW_OVERSIZE:
        pstArgs->stAllow.bAllowOversize = true;
        return CREATE_GO;
    case 'h':
        return MKPKG_Usage(nullptr);
    // getopt_long returns ':' for a missing value only because the option string starts with a
    // colon; otherwise it would return '?' and end in the default case.
    case ':':
        strError = std::string("option '") + argv[optind - 1] + "' needs a value";
        return MKPKG_Usage(strError.c_str());
    default:
        strError = std::string("unknown option '") + argv[optind - 1] + "'";
        return MKPKG_Usage(strError.c_str());
    }
}

int CreateParse(int argc, char **argv, CREATE_ARGS_S *pstArgs)
{
    static const struct option s_astOpt[] = {
        {"output", required_argument, nullptr, 'o'},
        {"inner", required_argument, nullptr, CREATE_OPT_INNER},
        {"pub", required_argument, nullptr, CREATE_OPT_PUB},
        {"compat", required_argument, nullptr, CREATE_OPT_COMPAT},
        {"image", required_argument, nullptr, CREATE_OPT_IMAGE},
        {"updater", required_argument, nullptr, CREATE_OPT_UPDATER},
        {"custom", required_argument, nullptr, CREATE_OPT_CUSTOM},
        {"sign", required_argument, nullptr, CREATE_OPT_SIGN},
        {"any-updater", no_argument, nullptr, CREATE_OPT_ANY_UPDATER},
        {"allow-unused", no_argument, nullptr, CREATE_OPT_ALLOW_UNUSED},
        {"allow-oversize", no_argument, nullptr, CREATE_OPT_ALLOW_OVERSIZE},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int iOpt;
    // Silences getopt's own messages; CreateOption words them through MKPKG_Usage.
    opterr = 0;
    while ((iOpt = getopt_long(argc, argv, ":o:h", s_astOpt, nullptr)) != -1)
    {
        int iRet = CreateOption(iOpt, argv, pstArgs);
        if (iRet != CREATE_GO)
        {
            return iRet;
        }
    }
    // GNU getopt_long moves words that are no options to the end, so a stray word is found here
    // wherever it stood on the line.
    if (optind < argc)
    {
        std::string strError = std::string("unexpected argument '") + argv[optind] + "'";
        return MKPKG_Usage(strError.c_str());
    }
    return CREATE_GO;
}

/* The options create cannot do without. CREATE_GO or a usage status. */
int CreateCheckNeeds(const CREATE_ARGS_S *pstArgs)
{
    const struct
    {
        const void *pValue;
        const char *pszMissing;
    } astNeed[] = {
        {pstArgs->pszOut, "create needs -o FILE"},
        {pstArgs->stPlan.pszInner, "create needs --inner TEXT"},
        {pstArgs->stPlan.pszPub, "create needs --pub VERSION"},
        {pstArgs->stPlan.pszCompat, "create needs --compat NAME[,NAME...]"},
    };
    // A null pointer means the option was not given; an empty value passes this test. The order of
    // the rows decides which missing option is named first. Images are not demanded here.
    for (const auto &n : astNeed)
    {
        if (n.pValue == nullptr)
        {
            return MKPKG_Usage(n.pszMissing);
        }
    }
    return CREATE_GO;
}

/* The images against the board before anything is written: the entries
 * they will have, by index (a file that cannot be read is left to the
 * writer, which names it, as it checks the header texts). */
int CreateCheckPlan(const CREATE_ARGS_S *pstArgs)
{
    std::vector<SUB_IMAGE_S> vecEntry;
    for (const MKPKG_IMAGE_S &stImage : pstArgs->vecImage)
    {
        struct stat stSt;
        // A negative index can come only from the board lookup for --updater or --custom, since
        // MKPKG_ParseIndex yields none, and it would be no valid position in vecEntry.
        if (stat(stImage.pszFile, &stSt) != 0 || stImage.iIndex < 0)
        {
            continue;
        }
        // Grows but never shrinks: index 5 after index 2 makes six entries, and index 1 after that
        // leaves six. New entries are zeroed, so the gaps have length 0 and MKPKG_CheckLayout
        // skips them.
        vecEntry.resize(vecEntry.size() > (size_t)stImage.iIndex ? vecEntry.size()
                                                                 : (size_t)stImage.iIndex + 1);
        // Taken after the resize, which may move the array.
        SUB_IMAGE_S *pstEntry = &vecEntry[(size_t)stImage.iIndex];
        const char *pszBase = strrchr(stImage.pszFile, '/');
        snprintf(pstEntry->FileName, sizeof(pstEntry->FileName), "%s",
                 pszBase != nullptr ? pszBase + 1 : stImage.pszFile);
        // Capped rather than cut to 32 bits: a file of 5 GiB would otherwise count as 1 GiB and
        // could seem to fit its partition.
        pstEntry->FileLength = (uint32_t)(stSt.st_size > UINT32_MAX ? UINT32_MAX : stSt.st_size);
        // Only the updater is opened. A failure to open it costs just the warning here, and fd
        // stays negative for other images.
        int fd = stImage.iIndex == MKPKG_UpdaterIndex() ? open(stImage.pszFile, O_RDONLY) : -1;
        if (fd >= 0)
        {
            // The file is the bare program, so it starts at offset 0, unlike in
            // MKPKG_CheckPackage, where it lies inside the package.
            MKPKG_WarnUnstripped(fd, 0, (uint64_t)stSt.st_size, pstEntry->FileName);
            close(fd);
        }
    }
    int iRet = MKPKG_CheckLayout(vecEntry.data(), vecEntry.size(), pstArgs->stAllow);
    // The layout check speaks in exit statuses; its success has to become CREATE_GO, or CmdCreate
    // would stop there with status 0.
    return iRet == MKPKG_EXIT_OK ? CREATE_GO : iRet;
}

int CmdCreate(int argc, char **argv)
{
    CREATE_ARGS_S stArgs;
    int iRet = CreateParse(argc, argv, &stArgs);
    if (iRet == CREATE_GO)
    {
        iRet = CreateCheckNeeds(&stArgs);
    }
    if (iRet == CREATE_GO)
    {
        iRet = CreateCheckPlan(&stArgs);
    }
    // Ends the command for --help as well as for errors; nothing has been written up to this
    // point.
    if (iRet != CREATE_GO)
    {
        return iRet;
    }
    MKPKG_PLAN_S *pstPlan = &stArgs.stPlan;
    // Set only now that parsing is over, because adding an image may move the array. stArgs keeps
    // it alive until MKPKG_Create has returned.
    pstPlan->pstImage = stArgs.vecImage.data();
    pstPlan->ulImages = stArgs.vecImage.size();
    if (stArgs.pszSignKey != nullptr)
    {
        // Loaded before the package is made, so a key that cannot be read leaves no output behind.
        pstPlan->pstSignKey = MKPKG_LoadSignKey(stArgs.pszSignKey);
        if (pstPlan->pstSignKey == nullptr)
        {
            return MKPKG_EXIT_FAIL;
        }
    }
    iRet = MKPKG_Create(pstPlan, stArgs.pszOut);
    // Without --sign the key is still null, which EVP_PKEY_free accepts.
    EVP_PKEY_free(pstPlan->pstSignKey);
    return iRet;
}

/* Copies ulLength bytes at ulOffset of the package into a new file pszOut
 * (mode 0644, less the umask). */
int ExtractCopy(const char *pszPkg, uint32_t ulOffset, uint32_t ulLength, const char *pszOut)
{
    // The package is opened first: if that fails, an existing output file has not been truncated
    // yet.
    int fdIn = MKPKG_OpenToRead(pszPkg);
    if (fdIn < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    int fdOut = open(pszOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdOut < 0)
    {
        MKPKG_Error("%s: %s", pszOut, strerror(errno));
        close(fdIn);
        return MKPKG_EXIT_FAIL;
    }
    std::vector<unsigned char> vecBuf(UPDATE_PACKET_CHUNK);
    int iRet = MKPKG_EXIT_OK;
    // Copies in pieces of at most one buffer: were it 4 bytes long, a sub-image of 10 would go as
    // 4, 4 and 2. A short read is no error, as the next round asks for the rest.
    for (uint64_t ullDone = 0; ullDone < ulLength && iRet == MKPKG_EXIT_OK;)
    {
        size_t ulWant =
            ulLength - ullDone < vecBuf.size() ? (size_t)(ulLength - ullDone) : vecBuf.size();
        ssize_t lGot = pread(fdIn, vecBuf.data(), ulWant, (off_t)(ulOffset + ullDone));
        // lGot is tested before the write, since -1 cast to size_t would be an enormous length.
        if (lGot <= 0 || UPDATE_WriteAll(fdOut, vecBuf.data(), (size_t)lGot) != 0)
        {
            // A read of 0 bytes is the end of the file and sets no errno, so it gets its own text.
            // The file named is the one whose call failed.
            MKPKG_Error("%s: %s", lGot <= 0 ? pszPkg : pszOut,
                        lGot == 0 ? "ends inside the sub-image" : strerror(errno));
            iRet = MKPKG_EXIT_FAIL;
        }
        ullDone += lGot > 0 ? (uint64_t)lGot : 0;
    }
    // Some file systems report a failed write only on close, so its result counts. An earlier
    // error is not reported a second time; what was written until then stays on disk.
    if (close(fdOut) != 0 && iRet == MKPKG_EXIT_OK)
    {
        MKPKG_Error("%s: %s", pszOut, strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    close(fdIn);
    return iRet;
}

int CmdExtract(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
    {
        return MKPKG_Usage(nullptr);
    }
    // The command word counts too: "extract", the package, the index and the output make 4.
    if (argc != 4)
    {
        return MKPKG_Usage("extract takes FILE INDEX OUTPUT");
    }
    int32_t iIndex = 0;
    if (!MKPKG_ParseIndex(argv[2], &iIndex))
    {
        return MKPKG_Usage("INDEX is a number 0..255");
    }
    // Empty from the start, as the lookup and the free below also run after a failed read.
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    uint64_t ullSize = 0;
    int iRet = MKPKG_ReadPackage(argv[1], &stTable, &ullSize);
    const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, iIndex);
    // The entry is looked into only when the table was read; length 0 is how an unused index
    // shows.
    if (iRet == MKPKG_EXIT_OK && pstEntry->FileLength == 0)
    {
        MKPKG_Error("%s: no sub-image at index %d", argv[1], iIndex);
        iRet = MKPKG_EXIT_FAIL;
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        // Covers the whole package, not just the wanted entry: one cut off behind this sub-image
        // is refused as well, and before the output file is created.
        iRet = MKPKG_CheckComplete(argv[1], &stTable, ullSize);
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = ExtractCopy(argv[1], pstEntry->FileOffset, pstEntry->FileLength, argv[3]);
    }
    // Freed on every path from here, after the last use of pstEntry.
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}

} // namespace

// The declaration in mkpkg_cmd.h gives this const object external linkage; without it the name
// would be local to this unit and the command table in mkpkg.cpp could not refer to it. Further
// synopsis lines start with 20 spaces, the width of "Usage: mkpkg create ", so that they line up
// in the help.
const MKPKG_CMD_S g_stMkpkgCreate = {
    "create", CmdCreate,
    "create -o FILE --inner TEXT --pub VERSION --compat NAME[,NAME...]\n"
    "                    --image INDEX=FILE[@FLASHOFFSET]... [--updater FILE] [--custom ZIP]\n"
    "                    [--sign KEY.pem [--any-updater]] [--allow-unused] [--allow-oversize]\n",
    "create   writes an update package. --inner and --pub are the inner and the public\n"
    "         version, --compat the board types the package fits. Each --image puts FILE\n"
    "         at sub-image INDEX, to be written at FLASHOFFSET (default 0; decimal or 0x\n"
    "         hexadecimal); the text after the last '@' is always the flash offset.\n"
    "         --updater and --custom add the updater program and the customisation\n"
    "         archive at the indices the board expects. The body checksum is computed\n"
    "         and stored in the header. The package must fit this build's board: an\n"
    "         image larger than its partition (unless --allow-oversize), an index the\n"
    "         board does not install (unless --allow-unused) and a public version\n"
    "         devices cannot read are refused; an updater with a symbol table or\n"
    "         debug sections draws a warning.\n"
    "         --sign signs the package with the ECDSA P-256 key KEY.pem. It refuses a\n"
    "         package whose updater trusts other keys, none (a build without keys)\n"
    "         or shows no key marker; --any-updater signs it all the same.\n"};

const MKPKG_CMD_S g_stMkpkgExtract = {"extract", CmdExtract, "extract FILE INDEX OUTPUT\n",
                                      "extract  copies sub-image INDEX into OUTPUT.\n"};
