/* The signing commands of mkpkg: sign, signing-data, attach, verify,
 * sign-image and verify-image. */
#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "mkpkg_check.h"
#include "mkpkg_cli.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"
#include "mkpkg_path.h"
#include "mkpkg_sign.h"
#include "mkpkg_text.h"
#include "package/update_verify.h"

namespace
{

/* Options of the signing commands. */
struct SignArgs
{
    // Files named on the command line, in order. Like the option strings below, these point into
    // argv and are not copies.
    std::vector<const char *> vecPos;
    const char *pszKey = nullptr;
    const char *pszSig = nullptr;
    const char *pszItem = nullptr;
    bool bAnyUpdater = false;
    // Both waivers start off, so the package check is strict unless --allow-unused or
    // --allow-oversize is given.
    MKPKG_ALLOW_S stAllow = {false, false};
    bool bJson = false;
    // One entry for each --pub, in the order given; the option may be repeated where the command
    // accepts several keys.
    std::vector<MKPKG_PUBKEY_S> vecPub;
};

// Must differ from every exit status, because callers return anything else as the result of the
// command.
#define SIGN_ARGS_GO (-1) /* parsed: run the command */

/* One option of a signing command. SIGN_ARGS_GO or an exit status. */
int SignOption(int iOpt, SignArgs *pstArgs)
{
    // A repeated --key, --signature or --item replaces the earlier value, while each --pub adds a
    // key.
    switch (iOpt)
    {
    case 'k':
        pstArgs->pszKey = optarg;
        break;
    case 's':
        pstArgs->pszSig = optarg;
        break;
    case 'i':
        pstArgs->pszItem = optarg;
        break;
    case 'a':
        pstArgs->bAnyUpdater = true;
        break;
    case 'u':
        pstArgs->stAllow.bAllowUnused = true;
        break;
    case 'z':
        pstArgs->stAllow.bAllowOversize = true;
        break;
    case 'j':
        pstArgs->bJson = true;
        break;
    default:
        // Reached for 'p' alone, since SignParse has already dealt with help, errors and options
        // the command does not take. The entry is added first so that the key is loaded straight
        // into its place in the vector; a failed load ends the command.
        pstArgs->vecPub.emplace_back();
        if (MKPKG_LoadPubKey(optarg, &pstArgs->vecPub.back()) != MKPKG_EXIT_OK)
        {
            return MKPKG_EXIT_FAIL;
        }
    }
    return SIGN_ARGS_GO;
}

/* What the command needs beside its one file. SIGN_ARGS_GO or a usage status. */
int SignCheckNeeds(const std::string &strCmd, const char *pszTakes, const SignArgs *pstArgs)
{
    // Callers use vecPos[0] without a test of their own, so this check has to pass before any
    // command body runs.
    if (pstArgs->vecPos.size() != 1)
    {
        return MKPKG_Usage((strCmd + " takes one file").c_str());
    }
    // An upper-case letter in pszTakes makes the option mandatory. With "SPuz", for example,
    // --signature and --pub must be present, and the lower-case u and z may be missing.
    if ((strchr(pszTakes, 'K') && pstArgs->pszKey == nullptr) ||
        (strchr(pszTakes, 'S') && pstArgs->pszSig == nullptr) ||
        (strchr(pszTakes, 'P') && pstArgs->vecPub.empty()))
    {
        // One message names everything the command requires: K is looked for first, then S, whose
        // text covers --pub as well, and P alone comes last.
        return MKPKG_Usage((strCmd + " needs " +
                            (strchr(pszTakes, 'K')   ? "--key KEY.pem"
                             : strchr(pszTakes, 'S') ? "--signature SIG.der and --pub PUB.pem"
                                                     : "--pub PUB.pem"))
                               .c_str());
    }
    // A command that takes a signature checks it against vecPub[0], so a second key would go
    // unused; it is refused instead.
    if (strchr(pszTakes, 'S') && pstArgs->vecPub.size() != 1)
    {
        return MKPKG_Usage((strCmd + " needs one --pub PUB.pem").c_str());
    }
    return SIGN_ARGS_GO;
}

/* Parses "FILE" and the options the command takes (flags "k" --key, "s"
 * --signature, "p" --pub, "i" --item, "a" --any-updater, "u" --allow-unused,
 * "z" --allow-oversize, "j" --json; upper case: required). SIGN_ARGS_GO or an exit status. */
int SignParse(int argc, char **argv, const char *pszCmd, const char *pszTakes, SignArgs *pstArgs)
{
    // With a null flag pointer in each row, getopt_long returns the letter in the last column.
    // Those letters are the ones looked up in pszTakes and switched on in SignOption, so the three
    // must agree.
    static const struct option s_astOpt[] = {
        {"key", required_argument, nullptr, 'k'},
        {"signature", required_argument, nullptr, 's'},
        {"pub", required_argument, nullptr, 'p'},
        {"item", required_argument, nullptr, 'i'},
        {"any-updater", no_argument, nullptr, 'a'},
        {"allow-unused", no_argument, nullptr, 'u'},
        {"allow-oversize", no_argument, nullptr, 'z'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string strCmd = pszCmd;
    int iOpt;
    // Silences getopt's own messages, as the usage text below reports the error. The leading colon
    // in the option string makes a missing value come back as ':' instead of '?'.
    opterr = 0;
    while ((iOpt = getopt_long(argc, argv, ":h", s_astOpt, nullptr)) != -1)
    {
        if (iOpt == 'h')
        {
            return MKPKG_Usage(nullptr);
        }
        // Either case of the letter counts as taken. For verify, with "Pj", 'p' is found through
        // its upper case and 'j' directly, while 'k' matches neither and is refused.
        bool bTaken =
            strchr(pszTakes, iOpt) != nullptr || strchr(pszTakes, toupper(iOpt)) != nullptr;
        if (iOpt == ':' || iOpt == '?' || !bTaken)
        {
            return MKPKG_Usage(
                (strCmd + ": unknown option or missing value '" + argv[optind - 1] + "'").c_str());
        }
        int iRet = SignOption(iOpt, pstArgs);
        if (iRet != SIGN_ARGS_GO)
        {
            return iRet;
        }
    }
    // getopt_long by default moves plain arguments behind the options, so FILE may stand before or
    // after them and is found from optind on.
    for (int i = optind; i < argc; i++)
    {
        pstArgs->vecPos.push_back(argv[i]);
    }
    return SignCheckNeeds(strCmd, pszTakes, pstArgs);
}

/* The item an image is signed for: --item, else the file's base name. */
const char *SignItem(const SignArgs &stArgs)
{
    // Needs a parsed SignArgs, as vecPos[0] must exist. The default is taken from the name as
    // typed, before any link is followed.
    return stArgs.pszItem != nullptr ? stArgs.pszItem : MKPKG_ImageItem(stArgs.vecPos[0]);
}

/* Parses the command line, loads the private key and runs pfnSign with it. */
int SignWithKey(int argc, char **argv, const char *pszCmd, const char *pszTakes,
                int (*pfnSign)(const SignArgs &stArgs, EVP_PKEY *pstKey))
{
    // pszTakes must contain 'K', since the key path goes to the loader without a null test here.
    // The key belongs to this function: it is freed after pfnSign whatever that returns, so
    // pfnSign must neither free nor keep it.
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, pszCmd, pszTakes, &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    EVP_PKEY *pstKey = MKPKG_LoadSignKey(stArgs.pszKey);
    if (pstKey == nullptr)
    {
        return MKPKG_EXIT_FAIL;
    }
    iRet = pfnSign(stArgs, pstKey);
    EVP_PKEY_free(pstKey);
    return iRet;
}

// Context passed through the void pointer of MKPKG_Rewrite to SignInPlace; the key is borrowed
// from SignWithKey.
struct SIGN_IN_PLACE_S
{
    EVP_PKEY *pstKey;
    bool bAnyUpdater;
};

// Callback for MKPKG_Rewrite, which supplies the descriptor. It works on that descriptor and uses
// the name just as an argument to pass on.
int SignInPlace(int fd, void *pCtx, const char *pszName)
{
    const SIGN_IN_PLACE_S *pstSign = (const SIGN_IN_PLACE_S *)pCtx;
    return MKPKG_SignFd(fd, pstSign->pstKey, pstSign->bAnyUpdater, pszName);
}

// The package check comes before the rewrite, so a package that fails it is left untouched and the
// status of the check is returned.
int SignPackage(const SignArgs &stArgs, EVP_PKEY *pstKey)
{
    SIGN_IN_PLACE_S stSign = {pstKey, stArgs.bAnyUpdater};
    int iRet = MKPKG_CheckPackage(stArgs.vecPos[0], stArgs.stAllow);
    return iRet == MKPKG_EXIT_OK ? MKPKG_Rewrite(stArgs.vecPos[0], SignInPlace, &stSign) : iRet;
}

int CmdSign(int argc, char **argv)
{
    return SignWithKey(argc, argv, "sign", "Kauz", SignPackage);
}

// Takes no option but --help, because pszTakes is empty. The output is raw bytes on standard
// output, so nothing else may be printed there on success.
int CmdSigningData(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "signing-data", "", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    int fd = MKPKG_OpenToRead(stArgs.vecPos[0]);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    // The bytes go to the descriptor directly and bypass the stdio buffer; flushing first keeps
    // text printed earlier ahead of them.
    fflush(stdout);
    iRet = MKPKG_WriteSigningData(fd, STDOUT_FILENO, stArgs.vecPos[0]);
    close(fd);
    return iRet;
}

// The signature bytes are owned here, but pstPub points into the vecPub of the caller's SignArgs,
// which must outlive the rewrite.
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

// Reads the signature file first, then checks the package, and rewrites it last, so bad input of
// either kind leaves the package as it was.
int CmdAttach(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "attach", "SPuz", &stArgs);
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
    // The extra byte reveals an overlong file: it yields UPDATE_SIGN_SIG_MAX + 1 bytes and is
    // refused below, where a buffer of the exact size would quietly cut it.
    uint8_t aucSig[UPDATE_SIGN_SIG_MAX + 1];
    size_t ulGot = fread(aucSig, 1, sizeof(aucSig), pFile);
    fclose(pFile);
    // Just the length is judged here; an empty file gives 0. The content is left to
    // MKPKG_AttachFd, which gets the public key along with the bytes.
    if (ulGot == 0 || ulGot > UPDATE_SIGN_SIG_MAX)
    {
        fprintf(stderr, "mkpkg: %s: not a DER ECDSA P-256 signature (1..%d bytes)\n", stArgs.pszSig,
                UPDATE_SIGN_SIG_MAX);
        return MKPKG_EXIT_FAIL;
    }
    stAttach.vecSig.assign(aucSig, aucSig + ulGot);
    iRet = MKPKG_CheckPackage(stArgs.vecPos[0], stArgs.stAllow);
    return iRet == MKPKG_EXIT_OK ? MKPKG_Rewrite(stArgs.vecPos[0], AttachInPlace, &stAttach) : iRet;
}

/* One line, or one JSON object: the file, the verdict and the key id; 0
 * only when valid. */
int SignVerdict(const SignArgs &stArgs, UPDATE_SIGN_RESULT_E enResult,
                const UPDATE_VERIFY_S &stVerify)
{
    const char *pszFile = stArgs.vecPos[0];
    // The key id is shown for a failed verdict too, whenever the verifier found one, which helps
    // to tell a wrong key from a damaged package.
    std::string strId = stVerify.bKeyId ? MKPKG_KeyIdText(stVerify.aucKeyId) : "";
    const MKPKG_PUBKEY_S *pstBy = MKPKG_PubKeyById(stArgs.vecPub, stVerify.aucKeyId);
    // A key file is named for a valid result alone; otherwise the name stays empty and prints as
    // null in JSON or not at all in text.
    std::string strBy = enResult == UPDATE_SIGN_OK && pstBy != nullptr ? pstBy->strFile : "";
    if (stArgs.bJson)
    {
        // Starts the object, which is why the format below begins with a comma.
        MKPKG_JsonOpen();
        printf(", \"file\": %s, \"valid\": %s, \"result\": %s, \"key_id\": %s, \"key_file\": "
               "%s}\n",
               MKPKG_JsonText(pszFile, strlen(pszFile)).c_str(),
               enResult == UPDATE_SIGN_OK ? "true" : "false",
               MKPKG_JsonText(UPDATE_SignResultText(enResult)).c_str(),
               strId.empty() ? "null" : MKPKG_JsonText(strId).c_str(),
               strBy.empty() ? "null" : MKPKG_JsonText(strBy).c_str());
    }
    else
    {
        // Gives "FILE: RESULT, key id ID (PUB.pem)", with the last two parts dropped when empty.
        // The temporary built with ")" lives until printf has returned, so its pointer stays
        // valid.
        printf("%s: %s%s%s%s%s\n", pszFile, UPDATE_SignResultText(enResult),
               strId.empty() ? "" : ", key id ", strId.c_str(), strBy.empty() ? "" : " (",
               strBy.empty() ? "" : (strBy + ")").c_str());
    }
    return enResult == UPDATE_SIGN_OK ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
}

// Works in two passes: the table and completeness of the package first, then the signature over a
// freshly opened descriptor. A failure in the first pass returns without a verdict line from
// SignVerdict.
int CmdVerify(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "verify", "Pj", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    /* A cut package is said to be cut, not merely badly signed. */
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    uint64_t ullSize = 0;
    iRet = MKPKG_ReadPackage(stArgs.vecPos[0], &stTable, &ullSize);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = MKPKG_CheckComplete(stArgs.vecPos[0], &stTable, ullSize);
    }
    // Runs after success and failure alike, which is why the table is zeroed before the read.
    UPDATE_FreeSubImageTable(&stTable);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    int fd = MKPKG_OpenToRead(stArgs.vecPos[0]);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    std::vector<UPDATE_SIGN_KEY_S> vecKey = MKPKG_SignKeys(stArgs.vecPub);
    UPDATE_VERIFY_S stVerify;
    // Console output is held while the verifier runs. The release is told whether the result was
    // an I/O failure, the one outcome singled out here.
    MKPKG_HELD_S stHeld = MKPKG_ConsoleHold();
    UPDATE_SIGN_RESULT_E enResult =
        UPDATE_VerifyPacketFd(fd, vecKey.data(), vecKey.size(), &stVerify);
    MKPKG_ConsoleRelease(&stHeld, enResult == UPDATE_SIGN_IO);
    close(fd);
    return SignVerdict(stArgs, enResult, stVerify);
}

// Adapter that gives MKPKG_SignImage the signature SignWithKey expects. No package check is made,
// as the file is a bare image.
int SignOneImage(const SignArgs &stArgs, EVP_PKEY *pstKey)
{
    return MKPKG_SignImage(stArgs.vecPos[0], SignItem(stArgs), pstKey);
}

int CmdSignImage(int argc, char **argv)
{
    return SignWithKey(argc, argv, "sign-image", "Ki", SignOneImage);
}

int CmdVerifyImage(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "verify-image", "Pij", &stArgs);
    if (iRet != SIGN_ARGS_GO)
    {
        return iRet;
    }
    std::vector<UPDATE_SIGN_KEY_S> vecKey = MKPKG_SignKeys(stArgs.vecPub);
    // The suffix is added to the name as typed, and each path is then followed on its own, so the
    // signature is looked for beside a link and not beside its target.
    std::string strSig = std::string(stArgs.vecPos[0]) + UPDATE_SIGN_SUFFIX;
    UPDATE_VERIFY_S stVerify;
    // The item must equal the one used when signing, so an image renamed since then needs --item.
    // The strings returned by MKPKG_Followed are temporaries that last until this call ends.
    UPDATE_SIGN_RESULT_E enResult = UPDATE_VerifyImage(
        MKPKG_Followed(stArgs.vecPos[0]).c_str(), SignItem(stArgs),
        MKPKG_Followed(strSig.c_str()).c_str(), vecKey.data(), vecKey.size(), &stVerify);
    return SignVerdict(stArgs, enResult, stVerify);
}

} // namespace

// Each entry holds the command word, its handler, the usage line and the longer help text.
const MKPKG_CMD_S g_stMkpkgSign = {
    "sign", CmdSign,
    "sign FILE --key KEY.pem [--any-updater] [--allow-unused] [--allow-oversize]\n",
    "sign     signs a package in place (atomically: a temporary file is renamed),\n"
    "         once it passes the board checks of create; --any-updater and the\n"
    "         --allow- options as for create.\n"};
const MKPKG_CMD_S g_stMkpkgSigningData = {
    "signing-data", CmdSigningData, "signing-data FILE\n",
    "signing-data  writes the bytes a signature covers to standard output, for a\n"
    "         signer elsewhere (openssl dgst -sha256 -sign KEY.pem -out SIG.der).\n"};
const MKPKG_CMD_S g_stMkpkgAttach = {
    "attach", CmdAttach,
    "attach FILE --signature SIG.der --pub PUB.pem [--allow-unused] [--allow-oversize]\n",
    "attach   writes such a signature into the package, once it verifies with PUB.\n"};
const MKPKG_CMD_S g_stMkpkgVerify = {
    "verify", CmdVerify, "verify [--json] FILE --pub PUB.pem...\n",
    "verify   exit 0 only when the package is signed validly by one of the keys;\n"
    "         --json prints the verdict as one JSON object.\n"};
// The help text is empty because the verify-image entry describes both commands.
const MKPKG_CMD_S g_stMkpkgSignImage = {"sign-image", CmdSignImage,
                                        "sign-image IMAGE --key KEY.pem [--item NAME]\n", ""};
const MKPKG_CMD_S g_stMkpkgVerifyImage = {
    "verify-image", CmdVerifyImage, "verify-image [--json] IMAGE --pub PUB.pem... [--item NAME]\n",
    "sign-image, verify-image  the detached signature IMAGE.sig of a bare image\n"
    "         (the single-image path, -debug), bound to the item NAME: the image name\n"
    "         the device fetches (uImage, program.img, u-boot.bin, ...); default: the\n"
    "         base name of IMAGE.\n"};
