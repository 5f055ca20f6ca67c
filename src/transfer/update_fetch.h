/*
 * Fetching the package and reading its head. TFTP and FTP run the device's
 * busybox tftp or ftpget through the shell (three attempts); the cloud type
 * downloads over HTTP; a local package is read where it lies.
 */
#ifndef UPDATE_FETCH_H
#define UPDATE_FETCH_H

#include <stddef.h>
#include <stdint.h>

#include "entry/update_defs.h"
#include "package/update_packet.h"

/* The fetch command line: 512 characters and the terminating zero. */
#define UPDATE_FETCH_CMD_LEN (UPDATE_PATH_LEN + 1)

/* Everything one transfer of the package needs, filled once from the
 * request by UPDATE_SetupTransfer and passed by pointer through the fetch,
 * the delta fallback and the HTTP download: a new setting is one field here
 * and one line there. The server and the account point into the request,
 * which outlives every transfer of the run. */
typedef struct
{
    int32_t iType;         /* TRANS_TYPE_* */
    const char *pszRemote; /* server address (TFTP, FTP) */
    const char *pszUser;   /* FTP account */
    const char *pszPassword;
    char szSrcName[UPDATE_PATH_LEN]; /* the package on the server, or its local path */
    char szUrl[UPDATE_URL_LEN];      /* the cloud type's package */
    char szBinFile[UPDATE_PATH_LEN]; /* where the package lies once fetched */
} UPDATE_TRANSFER_S;

/* Fills pstXfer from the request: type, server, account, URL, and the
 * package's names as UPDATE_GetPacketPath gives them. The one setup of the
 * normal run and of the relaunch path. */
void UPDATE_SetupTransfer(const UPDATE_REQUEST_S *pstReq, UPDATE_TRANSFER_S *pstXfer);

/* Builds the fetch command for TFTP (0, 4) and FTP (1) into pszCmd (ulSize
 * bytes), each request value one single-quoted shell word. Cloud (5) runs
 * the HTTP fetch at once and returns its status; other types build nothing
 * and return 0. -1 when the command does not fit. */
int32_t UPDATE_MakeLoadCmd(const UPDATE_TRANSFER_S *pstXfer, char *pszCmd, size_t ulSize);

/* Runs a fetch command into pszLocal up to three times, one second apart
 * (also after the last failure); before each attempt pszLocal is made afresh
 * as a file of ours for the tool to fill. 0 on the first success, -1 after
 * three failures. */
int32_t UPDATE_TryFetch(const char *pszCmd, const char *pszLocal);

/* Builds the fetch command of a single image (TFTP 0, 4 or FTP 1) from the
 * server's pszSrcName into pszLocal, each request value one quoted word;
 * -1 when it does not fit. */
int32_t UPDATE_MakeImageCmd(int32_t iTransType, const char *pszRemote, const char *pszUser,
                            const char *pszPassword, const char *pszSrcName, const char *pszLocal,
                            char *pszCmd, size_t ulSize);

/* Fetches the package into UPDATE_TMP_PACKET (nothing for a local package).
 * 0, -1 after three failed TFTP/FTP attempts, or the HTTP fetch status. */
int32_t UPDATE_GetRemoteBin(const UPDATE_TRANSFER_S *pstXfer);

/* Fetches the package and seals it (UPDATE_SealPacket: used where it lies
 * only when no one else can change it, else the program's copy in /tmp),
 * leaving the sealed file's path in pstXfer->szBinFile; then reads that
 * file's first PACKET_HEAD_LEN bytes into pszHead and the next
 * PACKET_COMPAT_LEN bytes into pszCompatList (zero-filled caller buffers;
 * short reads accepted). 0, -1 when the package cannot be sealed, opened or
 * read, or the fetch status. */
int32_t UPDATE_LoadPacketHead(UPDATE_TRANSFER_S *pstXfer, char *pszHead, char *pszCompatList);

/* Downloads the transfer's szUrl into UPDATE_TMP_PACKET unless a complete package that
 * this program downloaded earlier from the same URL is already there (its
 * source recorded in UPDATE_TMP_PACKET_SRC, both files of root's alone).
 * 0 or the download status. */
int32_t UPDATE_HttpGetPacket(const UPDATE_TRANSFER_S *pstXfer);

/* A delta the fetch left at pszFile (see UPDATE_DeltaResolve) becomes the
 * full package it rebuilds, or the full package it names is fetched instead
 * by the same transfer, with the full package's names in place of the
 * delta's. 0 when UPDATE_TMP_PACKET holds a full package, else the failing
 * status. */
int32_t UPDATE_FetchResolveDelta(const char *pszFile, const UPDATE_TRANSFER_S *pstXfer);

#endif
