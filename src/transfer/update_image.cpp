#include "transfer/update_image.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_flash.h"
#include "flash/update_item_table.h"
#include "package/update_gate.h"
#include "package/update_sign.h"
#include "package/update_trust.h"
#include "sys/update_file.h"
#include "sys/update_str.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"

namespace
{

/* The first of these bits set in the request names the image of the run; its
 * file name, slot and partition are its row of the item table. */
const uint32_t s_auiImageBits[] = {
    UPDATE_ITEM_KERNEL,        UPDATE_ITEM_PROGRAM,     UPDATE_ITEM_ACTIVEX,
    UPDATE_ITEM_UBOOT,         UPDATE_ITEM_SLAVE_UBOOT, UPDATE_ITEM_SLAVE_KERNEL,
    UPDATE_ITEM_SLAVE_PROGRAM, UPDATE_ITEM_CONFIG,
};

int IsNetworkFetch(uint16_t usTrans)
{
    return usTrans == TRANS_TYPE_TFTP || usTrans == TRANS_TYPE_TFTP_ALT ||
           usTrans == TRANS_TYPE_FTP;
}

int ImageFetch(const UPDATE_REQUEST_S *pstReq, const char *pszRemote, const char *pszFile)
{
    char szCmd[UPDATE_PATH_LEN + 1] = "";
    char szShown[UPDATE_PATH_LEN + 1] = "";

    if (UPDATE_MakeImageCmd(pstReq->TransType, pstReq->szRemote, pstReq->szUser, pstReq->szPassword,
                            pszRemote, pszFile, szCmd, sizeof(szCmd)) != 0 ||
        UPDATE_MakeImageCmd(pstReq->TransType, pstReq->szRemote, pstReq->szUser,
                            UPDATE_PASSWORD_MASK, pszRemote, pszFile, szShown,
                            sizeof(szShown)) != 0)
    {
        UPDATE_LOG("load image file failed! please try again!\n");
        return -1;
    }
    UPDATE_LOG_ONLY("loadinging....\n");
    UPDATE_LOG_ONLY("loading cmd: %s\n", szShown);
    printf("\n");
    fflush(stdout);
    if (UPDATE_TryFetch(szCmd, pszFile) == 0)
    {
        /* A tool that brought nothing leaves the file made for it empty:
         * that is no image, and must not reach the writer. */
        if (UPDATE_GetFileSize(pszFile) == 0)
        {
            unlink(pszFile);
        }
        UPDATE_LOG_ONLY("loading done!\n");
        return 0;
    }
    UPDATE_LOG("load image file failed! please try again!\n");
    return -1;
}

/* A build with trusted keys writes only a signed image: its detached block
 * is fetched beside it by the same transfer ("NAME.sig") and checked, for
 * this item's image name, before the partition is touched. The image then
 * named by pszFile may be its copy in RAM. */
int ImageTrust(const UPDATE_REQUEST_S *pstReq, const UPDATE_ITEM_ROW_S *pstImage,
               const char *pszRemote, char *pszFile, int bFetch)
{
    char szRemoteSig[UPDATE_PATH_LEN] = "";
    char szSig[UPDATE_PATH_LEN] = "";
    char szRam[UPDATE_PATH_LEN] = "";

    if (UPDATE_StrAppend(szRemoteSig, sizeof(szRemoteSig), "%s%s", pszRemote, UPDATE_SIGN_SUFFIX) !=
            0 ||
        UPDATE_StrAppend(szSig, sizeof(szSig), "%s%s", pszFile, UPDATE_SIGN_SUFFIX) != 0 ||
        UPDATE_StrAppend(szRam, sizeof(szRam), "%s/%s", UPDATE_TMP_DIR, pstImage->pszImage) != 0)
    {
        UPDATE_LOG("image signature refused: name too long: %s\n", pszFile);
        return -1;
    }
    if (UPDATE_TrustKeyCount() == 0)
    {
        /* Written where it lies, as nothing is checked; but only a regular
         * file is handed to the writer, never a link or a FIFO someone put
         * at the name. A missing image is the writer's to report. */
        struct stat stImage;
        if (lstat(pszFile, &stImage) != 0 && errno == ENOENT)
        {
            return 0;
        }
        int iFd = UPDATE_FileOpenRead(pszFile);
        if (iFd < 0)
        {
            return -1;
        }
        close(iFd);
        return 0;
    }
    if (bFetch)
    {
        unlink(szSig); /* a block left by an earlier run never stands for this image */
        if (ImageFetch(pstReq, szRemoteSig, szSig) != 0)
        {
            UPDATE_LOG("image signature refused: no signature file %s\n", szRemoteSig);
            return -1;
        }
    }
    return UPDATE_TrustImage(pszFile, pstImage->pszImage, szSig, szRam);
}

} // namespace

int32_t UPDATE_GetFileSize(const char *pszPath)
{
    struct stat stInfo;
    if (stat(pszPath, &stInfo) != 0)
    {
        return -1;
    }
    return (int32_t)stInfo.st_size;
}

/* The item of the run: the first bit of the request in s_auiImageBits, or
 * null after the log line. */
static const UPDATE_ITEM_ROW_S *ImageSelect(const UPDATE_REQUEST_S *pstReq)
{
    for (uint32_t uiBit : s_auiImageBits)
    {
        if (pstReq->UpdateType & uiBit)
        {
            return UPDATE_ItemRow(uiBit);
        }
    }
    UPDATE_LOG("not support this type, please check you param!\n");
    return nullptr;
}

/* The remote name and the image file (UPDATE_PATH_LEN bytes each): a
 * network fetch goes to the fixed file in /tmp, a local image is read
 * where it lies. 0 or -1 with a log line. */
static int ImageNames(const UPDATE_REQUEST_S *pstReq, const UPDATE_ITEM_ROW_S *pstImage,
                      char *pszRemote, char *pszFile)
{
    if (pstReq->PathFlag == 1)
    {
        if (UPDATE_StrAppend(pszRemote, UPDATE_PATH_LEN, "%s/%s", pstReq->szPath,
                             pstImage->pszImage) != 0)
        {
            UPDATE_LOG("image path %s/%s too long\n", pstReq->szPath, pstImage->pszImage);
            return -1;
        }
    }
    else
    {
        UPDATE_StrCopy(pszRemote, UPDATE_PATH_LEN, pstImage->pszImage);
    }
    if (pstReq->PathFlag == 1 && !IsNetworkFetch(pstReq->TransType))
    {
        UPDATE_StrCopy(pszFile, UPDATE_PATH_LEN, pszRemote);
    }
    else
    {
        UPDATE_StrAppend(pszFile, UPDATE_PATH_LEN, "%s/%s", UPDATE_TMP_DIR, pstImage->pszImage);
    }
    return 0;
}

/* The services stopped, the image fetched and its signature checked; from
 * then on pszFile names the bytes that were checked. 0 or -1. */
static int ImageObtain(const UPDATE_REQUEST_S *pstReq, const UPDATE_ITEM_ROW_S *pstImage,
                       const char *pszRemote, char *pszFile)
{
    int bNetwork = IsNetworkFetch(pstReq->TransType);

    UPDATE_SetRate(5);
    if (g_bServicesStopped == 0)
    {
        UPDATE_StopServices();
    }
    UPDATE_SetRate(10);
    /* The configuration is only wiped: no image of it is fetched or read. */
    if (pstImage->uiBit == UPDATE_ITEM_CONFIG)
    {
        return 0;
    }
    if (bNetwork && ImageFetch(pstReq, pszRemote, pszFile) != 0)
    {
        return -1;
    }
    if (ImageTrust(pstReq, pstImage, pszRemote, pszFile, bNetwork) != 0)
    {
        UPDATE_SetRate(UPDATE_RATE_FAILED);
        return -1;
    }
    return 0;
}

/* The image written to its partition. 0, or -1 / the writer's status. */
static int ImageWrite(const UPDATE_ITEM_ROW_S *pstImage, const char *pszFile)
{
    /* The NAND writer erases before it writes: a missing image must never reach it. */
    int32_t iSize = UPDATE_GetFileSize(pszFile);
    if (iSize < 0 && pstImage->uiBit != UPDATE_ITEM_CONFIG)
    {
        UPDATE_LOG("image file %s not found, partition left untouched\n", pszFile);
        return -1;
    }
    if (pstImage->uiBit != UPDATE_ITEM_CONFIG &&
        UPDATE_CheckImageFits(pszFile, (uint64_t)iSize, pstImage->iSlot, pstImage->iPart) != 0)
    {
        UPDATE_SetRate(UPDATE_RATE_FAILED);
        return -1;
    }
    int iRet = UPDATE_WriteImage(g_pstBoard->astSlot[pstImage->iSlot].pszDevice, pszFile,
                                 UPDATE_PartSize(g_pstBoard, pstImage->iPart),
                                 g_pstBoard->enFlashType, 0, (uint32_t)(iSize < 0 ? 0 : iSize),
                                 UPDATE_PartOffset(g_pstBoard, pstImage->iPart));
    if (iRet != 0)
    {
        UPDATE_LOG("update uImage failed.\n");
    }
    return iRet;
}

int UPDATE_LoadImage(const UPDATE_REQUEST_S *pstReq)
{
    char szRemote[UPDATE_PATH_LEN] = "";
    char szFile[UPDATE_PATH_LEN] = "";

    const UPDATE_ITEM_ROW_S *pstImage = ImageSelect(pstReq);
    int iRet = pstImage != nullptr ? ImageNames(pstReq, pstImage, szRemote, szFile) : -1;
    if (iRet == 0)
    {
        iRet = ImageObtain(pstReq, pstImage, szRemote, szFile);
    }
    if (iRet == 0)
    {
        UPDATE_SetRate(40);
        iRet = ImageWrite(pstImage, szFile);
    }
    return iRet;
}
