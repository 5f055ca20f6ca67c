/*
 * mkpkg: makes, shows and unpacks update packages (Program.bin) on the host.
 *
 *   mkpkg create -o Program.bin --inner TEXT --pub VERSION --compat NAME[,NAME...]
 *                --image INDEX=FILE[@FLASHOFFSET]... [--updater FILE] [--custom ZIP]
 *                [--sign KEY.pem [--any-updater]]
 *   mkpkg info [--json] [--pub PUB.pem]... Program.bin
 *   mkpkg extract Program.bin INDEX FILE
 *   mkpkg sign Program.bin --key KEY.pem [--any-updater]
 *   mkpkg signing-data Program.bin > data
 *   mkpkg attach Program.bin --signature SIG.der --pub PUB.pem
 *   mkpkg verify Program.bin --pub PUB.pem...
 *   mkpkg sign-image IMAGE --key KEY.pem [--item NAME]
 *   mkpkg verify-image IMAGE --pub PUB.pem... [--item NAME]
 *   mkpkg --version
 *   mkpkg --board KEY COMMAND ...   the same for another board than the build's
 *
 * The commands live in units by group (mkpkg_cmd.h); this unit lists them
 * and runs the one the first word names. The format code is the program's
 * own (updatecore); messages of that code, which the program writes to its
 * console, go to standard error here so that standard output carries only
 * what was asked for.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "flash/board.h"
#include "mkpkg_board.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"

#define MKPKG_STR_(x) #x
#define MKPKG_STR(x) MKPKG_STR_(x)

namespace
{

/* The commands in the order the help lists them: one row per command. */
// clang-format off
const MKPKG_CMD_S *const s_apstCmd[] = {
    &g_stMkpkgCreate,
    &g_stMkpkgInfo,
    &g_stMkpkgExtract,
    &g_stMkpkgSign,
    &g_stMkpkgSigningData,
    &g_stMkpkgAttach,
    &g_stMkpkgVerify,
    &g_stMkpkgSignImage,
    &g_stMkpkgVerifyImage,
    &g_stMkpkgDelta,
};
// clang-format on

const char s_szExitStatus[] =
    "Exit status: 0 success, 1 failure (a file, or a bad package: info exits 1 when the\n"
    "checksum does not match, an entry lies outside the file or, with --pub, the\n"
    "signature is not valid; verify when it is not valid), 2 wrong usage (also a\n"
    "package that does not fit the board, or a public version that does not parse).\n";

const char s_szBoardOption[] =
    "--board KEY before the command packs and reads for the board of that key instead\n"
    "of this build's board (key " MKPKG_STR(BOARD_KEY_DEFAULT) ").\n";

/* Selects the board of the key text: a decimal key of both registries. */
int SelectBoard(const char *pszKey)
{
    char *pszEnd = nullptr;
    long lKey = strtol(pszKey, &pszEnd, 10);
    if (pszEnd == pszKey || *pszEnd != '\0' || lKey < 0 || lKey > INT32_MAX ||
        UPDATE_SelectBoardKey((int32_t)lKey, &g_pstBoard) != 0)
    {
        return MKPKG_Usage((std::string("no board '") + pszKey + "'").c_str());
    }
    return MKPKG_EXIT_OK;
}

/* The board's sub-image indices, as the last line of the help. */
void UsageBoard(void)
{
    printf("\nSub-image indices of this build's board:");
    const char *pszSep = " ";
    for (const MKPKG_BOARD_IMAGE_S &stImage : MKPKG_BoardImages())
    {
        if (stImage.pszDevice != nullptr)
        {
            printf(" %s %d (%s),", stImage.pszRole, stImage.iIndex, stImage.pszDevice);
            continue;
        }
        printf("%s%s %d", pszSep, stImage.pszRole, stImage.iIndex);
        pszSep = ", ";
    }
    printf(".\n");
}

} // namespace

int MKPKG_Usage(const char *pszError)
{
    if (pszError != nullptr)
    {
        fprintf(stderr, "mkpkg: %s\nTry 'mkpkg --help'.\n", pszError);
        return MKPKG_EXIT_USAGE;
    }
    const char *pszLead = "Usage: ";
    for (const MKPKG_CMD_S *pstCmd : s_apstCmd)
    {
        printf("%smkpkg %s", pszLead, pstCmd->pszSynopsis);
        pszLead = "       ";
    }
    printf("%smkpkg --help | --version\n\n", pszLead);
    for (const MKPKG_CMD_S *pstCmd : s_apstCmd)
    {
        fputs(pstCmd->pszHelp, stdout);
    }
    printf("\n%s", s_szExitStatus);
    printf("\n%s", s_szBoardOption);
    UsageBoard();
    return MKPKG_EXIT_OK;
}

int main(int argc, char **argv)
{
    if (UPDATE_SelectBoard(&g_pstBoard) != 0)
    {
        fprintf(stderr, "mkpkg: no board profile\n");
        return MKPKG_EXIT_FAIL;
    }
    if (argc >= 2 && strcmp(argv[1], "--board") == 0)
    {
        int iRet = argc < 3 ? MKPKG_Usage("--board needs a key") : SelectBoard(argv[2]);
        if (iRet != MKPKG_EXIT_OK)
        {
            return iRet;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 2)
    {
        return MKPKG_Usage("no command given");
    }
    const char *pszCmd = argv[1];
    if (strcmp(pszCmd, "--help") == 0 || strcmp(pszCmd, "-h") == 0 || strcmp(pszCmd, "help") == 0)
    {
        return MKPKG_Usage(nullptr);
    }
    if (strcmp(pszCmd, "--version") == 0)
    {
        printf("mkpkg %s\n", MKPKG_VERSION);
        return MKPKG_EXIT_OK;
    }
    for (const MKPKG_CMD_S *pstCmd : s_apstCmd)
    {
        if (strcmp(pszCmd, pstCmd->pszName) == 0)
        {
            return pstCmd->pfnRun(argc - 1, argv + 1);
        }
    }
    return MKPKG_Usage((std::string("unknown command '") + pszCmd + "'").c_str());
}
