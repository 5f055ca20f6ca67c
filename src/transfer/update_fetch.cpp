#include "transfer/update_fetch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "package/update_seal.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_io.h"
#include "sys/update_str.h"
#include "transfer/update_delta_fetch.h"
#include "transfer/update_http.h"
#include "transfer/update_rate.h"

#define FETCH_STR2(x) #x
#define FETCH_STR(x) FETCH_STR2(x)
#define FETCH_PAUSE_SEC 1
#define FETCH_SOURCE_MODE 0600 /* a URL may carry a password */

/* Request values a fetch command line carries, each as one quoted word. */
enum
{
    FETCH_ARG_NONE = -1,
    FETCH_ARG_REMOTE,
    FETCH_ARG_USER,
    FETCH_ARG_PASSWORD,
    FETCH_ARG_SRC,
    FETCH_ARG_LOCAL, /* the file a single image is fetched into */
    FETCH_ARG_COUNT
};

/* A command line is a list of literal texts, each followed by a quoted value. */
typedef struct
{
    const char *pszText;
    int iArg;
} FETCH_PART_S;

#define FETCH_MKDIR "mkdir -p " UPDATE_TMP_DIR ";"
#define FETCH_STDERR " 2>>" UPDATE_LOG_FILE

static const FETCH_PART_S s_astTftpCmd[] = {
    {FETCH_MKDIR "tftp -g -r ", FETCH_ARG_SRC},
    {" -l " UPDATE_TMP_PACKET " ", FETCH_ARG_REMOTE},
    {" -b " FETCH_STR(UPDATE_TFTP_BLOCK) FETCH_STDERR, FETCH_ARG_NONE},
    {nullptr, FETCH_ARG_NONE},
};

static const FETCH_PART_S s_astFtpCmd[] = {
    {FETCH_MKDIR "ftpget -u ", FETCH_ARG_USER},
    {" -p ", FETCH_ARG_PASSWORD},
    {" ", FETCH_ARG_REMOTE},
    {" " UPDATE_TMP_PACKET " ", FETCH_ARG_SRC},
    {FETCH_STDERR, FETCH_ARG_NONE},
    {nullptr, FETCH_ARG_NONE},
};

/* A single image: no directory made, the tool's errors on its own stderr. */
static const FETCH_PART_S s_astTftpImageCmd[] = {
    {"tftp -g -r ", FETCH_ARG_SRC}, {" -l ", FETCH_ARG_LOCAL},
    {" ", FETCH_ARG_REMOTE},        {" -b " FETCH_STR(UPDATE_TFTP_BLOCK), FETCH_ARG_NONE},
    {nullptr, FETCH_ARG_NONE},
};

static const FETCH_PART_S s_astFtpImageCmd[] = {
    {"ftpget -u ", FETCH_ARG_USER}, {" -p ", FETCH_ARG_PASSWORD}, {" ", FETCH_ARG_REMOTE},
    {" ", FETCH_ARG_LOCAL},         {" ", FETCH_ARG_SRC},         {nullptr, FETCH_ARG_NONE},
};

static int FetchIsTftp(int32_t iTransType)
{
    return iTransType == TRANS_TYPE_TFTP || iTransType == TRANS_TYPE_TFTP_ALT;
}

static int FetchUsesTool(int32_t iTransType)
{
    return FetchIsTftp(iTransType) || iTransType == TRANS_TYPE_FTP;
}

/* Builds the tftp or ftpget line. The logged line is built by the same call
 * with the mask in place of the password, never by editing the real one.
 * -1 when the line does not fit: a cut line could end inside a quote. */
static int32_t FetchFormatCmd(const FETCH_PART_S *pstPart,
                              const char *const apszArgs[FETCH_ARG_COUNT], char *pszCmd,
                              size_t ulSize)
{
    int bCut = 0;

    pszCmd[0] = '\0';
    for (; pstPart->pszText != nullptr && !bCut; pstPart++)
    {
        bCut = UPDATE_StrAppend(pszCmd, ulSize, "%s", pstPart->pszText);
        if (!bCut && pstPart->iArg != FETCH_ARG_NONE)
        {
            bCut = (UPDATE_ShellQuote(pszCmd, ulSize, apszArgs[pstPart->iArg]) != 0);
        }
    }
    if (bCut)
    {
        pszCmd[0] = '\0';
        return -1;
    }
    return 0;
}

int32_t UPDATE_TryFetch(const char *pszCmd, const char *pszLocal)
{
    for (int i = 0; i < UPDATE_FETCH_TRIES; i++)
    {
        /* The tools open their local file by name and follow a link there;
         * they find a file of ours, made again before every attempt (busybox
         * tftp removes it after a failed one). */
        if (UPDATE_FileReserve(pszLocal, UPDATE_FILE_MODE) == 0 && UPDATE_SystemCmd(pszCmd) == 0)
        {
            return 0;
        }
        sleep(FETCH_PAUSE_SEC); /* also after the last attempt */
    }
    return -1;
}

int32_t UPDATE_MakeImageCmd(int32_t iTransType, const char *pszRemote, const char *pszUser,
                            const char *pszPassword, const char *pszSrcName, const char *pszLocal,
                            char *pszCmd, size_t ulSize)
{
    const char *apszArgs[FETCH_ARG_COUNT] = {pszRemote, pszUser, pszPassword, pszSrcName, pszLocal};
    return FetchFormatCmd(FetchIsTftp(iTransType) ? s_astTftpImageCmd : s_astFtpImageCmd, apszArgs,
                          pszCmd, ulSize);
}

/* 1 when the download record says the copy in RAM is still arriving: the
 * updater that fetched it was killed, and what it left is part of a package. */
static int FetchCopyIsPartial(void)
{
    uint32_t uiRate = UPDATE_RATE_DONE;
    uint32_t uiStat = DOWNLOAD_STAT_FAILED;

    if (access(UPDATE_DOWNLOAD_FILE, F_OK) != 0)
    {
        return 0;
    }
    UPDATE_GetDownloadStat(&uiRate, &uiStat);
    return (uiStat == DOWNLOAD_STAT_OK || uiStat == DOWNLOAD_STAT_START) &&
           uiRate < UPDATE_RATE_DONE;
}

/* 1 when the copy in RAM was downloaded by this program from pszUrl (as
 * cut to the download context): its source record says so, and neither the
 * copy nor the record is anyone else's. */
static int FetchCopyIsFrom(const char *pszUrl)
{
    char szUrl[UPDATE_URL_LEN];
    char szSource[UPDATE_URL_LEN + 1];

    if (!UPDATE_FileTrusted(UPDATE_TMP_PACKET) || !UPDATE_FileTrusted(UPDATE_TMP_PACKET_SRC))
    {
        return 0;
    }
    int iFd = UPDATE_FileOpenRead(UPDATE_TMP_PACKET_SRC);
    if (iFd < 0)
    {
        return 0;
    }
    ssize_t lLen = UPDATE_ReadFull(iFd, szSource, sizeof(szSource) - 1);
    close(iFd);
    if (lLen < 0)
    {
        return 0;
    }
    szSource[lLen] = '\0';
    UPDATE_StrCopy(szUrl, sizeof(szUrl), pszUrl);
    return strcmp(szSource, szUrl) == 0;
}

/* Written before the download starts, so that what a killed download left
 * is still known by its source. Without the record the next run only
 * downloads again. */
static void FetchRecordSource(const char *pszUrl)
{
    int iFd = UPDATE_FileCreate(UPDATE_TMP_PACKET_SRC, FETCH_SOURCE_MODE);
    if (iFd < 0)
    {
        return;
    }
    size_t ulLen = strlen(pszUrl);
    int bWritten = (UPDATE_WriteAll(iFd, pszUrl, ulLen) == 0);
    if (close(iFd) != 0 || !bWritten)
    {
        unlink(UPDATE_TMP_PACKET_SRC);
    }
}

void UPDATE_SetupTransfer(const UPDATE_REQUEST_S *pstReq, UPDATE_TRANSFER_S *pstXfer)
{
    memset(pstXfer, 0, sizeof(*pstXfer));
    pstXfer->iType = pstReq->TransType;
    pstXfer->pszRemote = pstReq->szRemote;
    pstXfer->pszUser = pstReq->szUser;
    pstXfer->pszPassword = pstReq->szPassword;
    UPDATE_StrCopy(pstXfer->szUrl, sizeof(pstXfer->szUrl), pstReq->szUrl);
    UPDATE_GetPacketPath(pstReq, pstXfer->szSrcName, pstXfer->szBinFile);
}

int32_t UPDATE_HttpGetPacket(const UPDATE_TRANSFER_S *pstXfer)
{
    const char *pszUrl = pstXfer->szUrl;
    if (access(UPDATE_TMP_PACKET, F_OK) == 0)
    {
        if (!FetchCopyIsFrom(pszUrl))
        {
            UPDATE_LOG("%s was not downloaded from this URL by the updater: fetched again\n",
                       UPDATE_TMP_PACKET);
        }
        else if (!FetchCopyIsPartial())
        {
            return 0; /* fetched earlier in this boot */
        }
        else
        {
            UPDATE_LOG("%s is from a download that did not end: fetched again\n",
                       UPDATE_TMP_PACKET);
        }
    }
    int32_t iRet = UPDATE_InitDownloadStat(&g_stDownload);
    if (iRet != 0)
    {
        UPDATE_LOG("failed to init download stat");
        return iRet;
    }
    UPDATE_StrCopy(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), pszUrl);
    UPDATE_StrCopy(g_stDownload.szFile, sizeof(g_stDownload.szFile), UPDATE_TMP_PACKET);
    FetchRecordSource(g_stDownload.szUrl);
    return UPDATE_HttpDownload(&g_stDownload);
}

int32_t UPDATE_MakeLoadCmd(const UPDATE_TRANSFER_S *pstXfer, char *pszCmd, size_t ulSize)
{
    if (FetchUsesTool(pstXfer->iType))
    {
        const char *apszArgs[FETCH_ARG_COUNT] = {pstXfer->pszRemote, pstXfer->pszUser,
                                                 pstXfer->pszPassword, pstXfer->szSrcName,
                                                 UPDATE_TMP_PACKET};
        int32_t iRet = FetchFormatCmd(FetchIsTftp(pstXfer->iType) ? s_astTftpCmd : s_astFtpCmd,
                                      apszArgs, pszCmd, ulSize);
        if (iRet != 0)
        {
            UPDATE_LOG("load cmd too long.\n");
        }
        return iRet;
    }
    if (pstXfer->iType == TRANS_TYPE_CLOUD)
    {
        int32_t iRet = UPDATE_HttpGetPacket(pstXfer);
        if (iRet != 0)
        {
            UPDATE_LOG("download version failed.\n");
        }
        return iRet;
    }
    return 0;
}

int32_t UPDATE_GetRemoteBin(const UPDATE_TRANSFER_S *pstXfer)
{
    char szCmd[UPDATE_FETCH_CMD_LEN];
    memset(szCmd, 0, sizeof(szCmd));

    int32_t iRet = UPDATE_MakeLoadCmd(pstXfer, szCmd, sizeof(szCmd));
    if (iRet != 0)
    {
        UPDATE_LOG("Get remote bin file failed.\n");
        return iRet;
    }
    if (!FetchUsesTool(pstXfer->iType))
    {
        return 0;
    }

    /* The mask may be longer than the password: room for the difference. */
    char szShown[UPDATE_FETCH_CMD_LEN + sizeof(UPDATE_PASSWORD_MASK)];
    const char *apszShown[FETCH_ARG_COUNT] = {pstXfer->pszRemote, pstXfer->pszUser,
                                              UPDATE_PASSWORD_MASK, pstXfer->szSrcName,
                                              UPDATE_TMP_PACKET};
    FetchFormatCmd(FetchIsTftp(pstXfer->iType) ? s_astTftpCmd : s_astFtpCmd, apszShown, szShown,
                   sizeof(szShown));

    UPDATE_LOG("loading Program.bin....\n");
    UPDATE_LOG_ONLY("loading cmd: %s\n", szShown);
    /* The copy will be the server's, not that of an earlier download. */
    unlink(UPDATE_TMP_PACKET_SRC);
    if (UPDATE_TryFetch(szCmd, UPDATE_TMP_PACKET) == 0)
    {
        UPDATE_LOG("done!\n");
        return 0;
    }
    UPDATE_LOG("load bin file failed! please try again!\n");
    return -1;
}

int32_t UPDATE_FetchResolveDelta(const char *pszFile, const UPDATE_TRANSFER_S *pstXfer)
{
    /* The full package comes by the same transfer, under its own names. */
    UPDATE_TRANSFER_S stFull = *pstXfer;
    int32_t iRet = UPDATE_DeltaResolve(pszFile, pstXfer->iType, pstXfer->szSrcName, pstXfer->szUrl,
                                       stFull.szSrcName, stFull.szUrl);
    if (iRet != UPDATE_DELTA_FETCH_FULL)
    {
        return iRet;
    }
    iRet = UPDATE_GetRemoteBin(&stFull);
    return iRet == 0 ? UPDATE_DeltaCheckFull(pstXfer->iType == TRANS_TYPE_CLOUD ? stFull.szUrl
                                                                                : stFull.szSrcName)
                     : iRet;
}

/* Reads up to ulSize bytes from the current position; a short read is fine. */
static int32_t FetchReadBlock(int iFd, char *pszBuf, size_t ulSize)
{
    if (UPDATE_ReadFull(iFd, pszBuf, ulSize) < 0)
    {
        UPDATE_LOG("Read version file failed!\n");
        return -1;
    }
    return 0;
}

int32_t UPDATE_LoadPacketHead(UPDATE_TRANSFER_S *pstXfer, char *pszHead, char *pszCompatList)
{
    char *pszBinFile = pstXfer->szBinFile;
    UPDATE_StrCopy(pszBinFile, UPDATE_PATH_LEN,
                   FetchUsesTool(pstXfer->iType) ? UPDATE_TMP_PACKET : pstXfer->szSrcName);
    int32_t iRet = UPDATE_GetRemoteBin(pstXfer);
    if (iRet == 0)
    {
        iRet = UPDATE_FetchResolveDelta(pszBinFile, pstXfer);
    }
    if (iRet != 0)
    {
        UPDATE_LOG("Get remote bin file failed.\n");
        return iRet;
    }

    /* Nothing of the package is read before it is sealed: the head logged
     * and gated below is that of the bytes checked and installed, and a
     * file someone else named (a link, a FIFO) is never read as the package.
     * The first open only finds whether there is a package to seal. */
    UPDATE_LOG_ONLY("open file:%s\n", pszBinFile);
    int iFd = UPDATE_FileOpenRead(pszBinFile);
    if (iFd >= 0)
    {
        close(iFd);
        iFd = UPDATE_SealPacket(pszBinFile) == 0 ? UPDATE_FileOpenRead(pszBinFile) : -2;
        if (iFd == -2)
        {
            UPDATE_LOG("package %s not verified: no copy in RAM\n", pszBinFile);
        }
    }
    if (iFd < 0)
    {
        if (iFd == -1)
        {
            UPDATE_LOG("Get version failed (error %s)\n", strerror(errno));
        }
        return -1;
    }

    iRet = FetchReadBlock(iFd, pszHead, PACKET_HEAD_LEN);
    if (iRet == 0)
    {
        iRet = FetchReadBlock(iFd, pszCompatList, PACKET_COMPAT_LEN);
    }
    if (iRet == 0)
    {
        /* Neither block need hold a terminator within its area. */
        UPDATE_LOG_ONLY("read head:%.*s, compatlist: %.*s\n", PACKET_HEAD_LEN - 1, pszHead,
                        PACKET_COMPAT_LEN - 1, pszCompatList);
    }
    close(iFd);
    return iRet;
}
