/*
 * The commands of the host tool mkpkg. Each command unit defines the rows of
 * its group; the tool's entry (mkpkg.cpp) lists the rows in the order its
 * help shows them and runs the one named by the first word.
 */
#ifndef MKPKG_CMD_H
#define MKPKG_CMD_H

typedef struct
{
    const char *pszName;
    int (*pfnRun)(int argc, char **argv); /* argv[0] is the command word; an MKPKG_EXIT_* */
    const char *pszSynopsis;              /* after "mkpkg "; further lines indented to match */
    const char *pszHelp;                  /* its paragraph of the help, or "" */
} MKPKG_CMD_S;

/* Packages: mkpkg_cmd_pack.cpp, mkpkg_info.cpp. */
extern const MKPKG_CMD_S g_stMkpkgCreate;
extern const MKPKG_CMD_S g_stMkpkgInfo;
extern const MKPKG_CMD_S g_stMkpkgExtract;

/* Signatures: mkpkg_cmd_sign.cpp. */
extern const MKPKG_CMD_S g_stMkpkgSign;
extern const MKPKG_CMD_S g_stMkpkgSigningData;
extern const MKPKG_CMD_S g_stMkpkgAttach;
extern const MKPKG_CMD_S g_stMkpkgVerify;
extern const MKPKG_CMD_S g_stMkpkgSignImage;
extern const MKPKG_CMD_S g_stMkpkgVerifyImage;

/* Delta files: mkpkg_delta.cpp. */
extern const MKPKG_CMD_S g_stMkpkgDelta;

/* With an error text: prints it and the hint to --help to standard error
 * and returns MKPKG_EXIT_USAGE. Without: prints the help to standard output
 * and returns MKPKG_EXIT_OK. */
int MKPKG_Usage(const char *pszError);

#endif
