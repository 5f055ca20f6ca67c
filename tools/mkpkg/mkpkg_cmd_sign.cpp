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

#include "mkpkg_cli.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"
#include "mkpkg_sign.h"
#include "package/update_verify.h"

namespace
{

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
            return MKPKG_Usage(nullptr);
        }
        bool bTaken =
            strchr(pszTakes, iOpt) != nullptr || strchr(pszTakes, toupper(iOpt)) != nullptr;
        if (iOpt == ':' || iOpt == '?' || !bTaken)
        {
            return MKPKG_Usage(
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
        return MKPKG_Usage((strCmd + " takes one file").c_str());
    }
    if ((strchr(pszTakes, 'K') && pstArgs->pszKey == nullptr) ||
        (strchr(pszTakes, 'S') && pstArgs->pszSig == nullptr) ||
        (strchr(pszTakes, 'P') && pstArgs->vecPub.empty()))
    {
        return MKPKG_Usage((strCmd + " needs " +
                            (strchr(pszTakes, 'K')   ? "--key KEY.pem"
                             : strchr(pszTakes, 'S') ? "--signature SIG.der and --pub PUB.pem"
                                                     : "--pub PUB.pem"))
                               .c_str());
    }
    if (strchr(pszTakes, 'S') && pstArgs->vecPub.size() != 1)
    {
        return MKPKG_Usage((strCmd + " needs one --pub PUB.pem").c_str());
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
    int fd = MKPKG_OpenToRead(stArgs.vecPos[0]);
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
    const MKPKG_PUBKEY_S *pstBy = MKPKG_PubKeyById(vecPub, stVerify.aucKeyId);
    if (enResult == UPDATE_SIGN_OK && pstBy != nullptr)
    {
        printf(" (%s)", pstBy->strFile.c_str());
    }
    putchar('\n');
    return enResult == UPDATE_SIGN_OK ? MKPKG_EXIT_OK : MKPKG_EXIT_FAIL;
}

int CmdVerify(int argc, char **argv)
{
    SignArgs stArgs;
    int iRet = SignParse(argc, argv, "verify", "P", &stArgs);
    if (iRet != SIGN_ARGS_GO)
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
    MKPKG_HELD_S stHeld = MKPKG_ConsoleHold();
    UPDATE_SIGN_RESULT_E enResult =
        UPDATE_VerifyPacketFd(fd, vecKey.data(), vecKey.size(), &stVerify);
    MKPKG_ConsoleRelease(&stHeld, enResult == UPDATE_SIGN_IO);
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
    std::vector<UPDATE_SIGN_KEY_S> vecKey = MKPKG_SignKeys(stArgs.vecPub);
    std::string strSig = std::string(stArgs.vecPos[0]) + UPDATE_SIGN_SUFFIX;
    UPDATE_VERIFY_S stVerify;
    UPDATE_SIGN_RESULT_E enResult = UPDATE_VerifyImage(stArgs.vecPos[0], strSig.c_str(),
                                                       vecKey.data(), vecKey.size(), &stVerify);
    return SignVerdict(stArgs.vecPos[0], enResult, stVerify, stArgs.vecPub);
}

} // namespace

const MKPKG_CMD_S g_stMkpkgSign = {
    "sign", CmdSign, "sign FILE --key KEY.pem\n",
    "sign     signs a package in place (atomically: a temporary file is renamed).\n"};
const MKPKG_CMD_S g_stMkpkgSigningData = {
    "signing-data", CmdSigningData, "signing-data FILE\n",
    "signing-data  writes the bytes a signature covers to standard output, for a\n"
    "         signer elsewhere (openssl dgst -sha256 -sign KEY.pem -out SIG.der).\n"};
const MKPKG_CMD_S g_stMkpkgAttach = {
    "attach", CmdAttach, "attach FILE --signature SIG.der --pub PUB.pem\n",
    "attach   writes such a signature into the package, once it verifies with PUB.\n"};
const MKPKG_CMD_S g_stMkpkgVerify = {
    "verify", CmdVerify, "verify FILE --pub PUB.pem...\n",
    "verify   exit 0 only when the package is signed validly by one of the keys.\n"};
const MKPKG_CMD_S g_stMkpkgSignImage = {"sign-image", CmdSignImage,
                                        "sign-image IMAGE --key KEY.pem\n", ""};
const MKPKG_CMD_S g_stMkpkgVerifyImage = {
    "verify-image", CmdVerifyImage, "verify-image IMAGE --pub PUB.pem...\n",
    "sign-image, verify-image  the detached signature IMAGE.sig of a bare image\n"
    "         (the single-image path, -debug).\n"};
