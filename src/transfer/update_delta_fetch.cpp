#include "transfer/update_delta_fetch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/update_flash_read.h"
#include "flash/update_item_table.h"
#include "package/update_delta.h"
#include "package/update_trust.h"
#include "sys/update_file.h"
#include "transfer/update_rate.h"

#define DELTA_PACKET_MODE 0600

typedef std::unique_ptr<UPDATE_DELTA_S, void (*)(void *)> DeltaPtr;

/* 1 when the file at pszPath begins with a delta's header region. */
static int DeltaFileIsDelta(const char *pszPath)
{
    uint8_t aucHead[UPDATE_DELTA_FIELDS_OFFSET];
    int fd = UPDATE_FileOpenRead(pszPath);
    if (fd < 0)
    {
        return 0;
    }
    ssize_t lGot = read(fd, aucHead, sizeof(aucHead));
    close(fd);
    return lGot == (ssize_t)sizeof(aucHead) && UPDATE_DeltaIsDelta(aucHead, sizeof(aucHead));
}

static int DeltaInstalledBase(void *, const UPDATE_DELTA_BASE_S *pstBase, uint8_t *pucBuf)
{
    const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(pstBase->uiItem);
    return UPDATE_ReadFlashImage(pstRow->iSlot, pstBase->uiFlashOffset, pstBase->ullLength, pucBuf);
}

/* The package rebuilt at UPDATE_TMP_PACKET from the delta open at fd, and
 * accepted by the signature check of a build with keys. 0, or -1 with
 * *ppszWhy (and *piBase) saying why. */
static int DeltaRebuild(int fd, const UPDATE_DELTA_S *pstDelta, const char **ppszWhy, int *piBase)
{
    /* A rebuild cut short must not pass for a download of the delta's URL
     * that a later run could use again. */
    unlink(UPDATE_TMP_PACKET_SRC);
    /* The name still holds the delta (open at fd): freed and made afresh. */
    int fdOut = UPDATE_FileCreate(UPDATE_TMP_PACKET, DELTA_PACKET_MODE);
    if (fdOut < 0)
    {
        *ppszWhy = "package copy cannot be made";
        return -1;
    }
    UPDATE_DELTA_RESULT_E enRet =
        UPDATE_DeltaRebuild(fd, pstDelta, DeltaInstalledBase, nullptr, fdOut, ppszWhy, piBase);
    if (close(fdOut) != 0 && enRet == UPDATE_DELTA_OK)
    {
        *ppszWhy = "rebuilt package cannot be written";
        enRet = UPDATE_DELTA_IO;
    }
    if (enRet != UPDATE_DELTA_OK)
    {
        return -1;
    }
    char szPath[UPDATE_PATH_LEN] = UPDATE_TMP_PACKET;
    if (UPDATE_TrustPackage(szPath, nullptr, nullptr) != 0)
    {
        *ppszWhy = "rebuilt package refused by its signature check";
        return -1;
    }
    return 0;
}

/* Names the full package pstDelta names beside the delta, for the transfer
 * that brought the delta, after one line saying why (pszWhy, pszItem).
 * UPDATE_DELTA_FETCH_FULL, or -1 when the name does not fit. */
static int32_t DeltaNameFull(const UPDATE_DELTA_S *pstDelta, const char *pszWhy,
                             const char *pszItem, int32_t iTransType, const char *pszSrcName,
                             const char *pszUrl, char *pszFullSrc, char *pszFullUrl)
{
    if (UPDATE_DeltaSibling(pszSrcName, pstDelta->szFallback, pszFullSrc, UPDATE_PATH_LEN) != 0 ||
        UPDATE_DeltaSibling(pszUrl, pstDelta->szFallback, pszFullUrl, UPDATE_URL_LEN) != 0)
    {
        UPDATE_LOG("name of the full package too long\n");
        return -1;
    }
    UPDATE_LOG("delta not used (%s%s%s): fetching the full package %s\n", pszWhy,
               pszItem[0] != '\0' ? ": " : "", pszItem,
               iTransType == TRANS_TYPE_CLOUD ? pszFullUrl : pszFullSrc);
    unlink(UPDATE_TMP_PACKET);
    UPDATE_SetRateRefetch();
    return UPDATE_DELTA_FETCH_FULL;
}

int32_t UPDATE_DeltaCheckFull(const char *pszFull)
{
    if (!DeltaFileIsDelta(UPDATE_TMP_PACKET))
    {
        return 0;
    }
    UPDATE_LOG("the full package %s is a delta too\n", pszFull);
    unlink(UPDATE_TMP_PACKET);
    return -1;
}

int32_t UPDATE_DeltaResolve(const char *pszFile, int32_t iTransType, const char *pszSrcName,
                            const char *pszUrl, char *pszFullSrc, char *pszFullUrl)
{
    if (strcmp(pszFile, UPDATE_TMP_PACKET) != 0 || !DeltaFileIsDelta(UPDATE_TMP_PACKET))
    {
        return 0;
    }
    DeltaPtr pDelta((UPDATE_DELTA_S *)calloc(1, sizeof(UPDATE_DELTA_S)), free);
    int fd = UPDATE_FileOpenRead(UPDATE_TMP_PACKET);
    if (pDelta == nullptr || fd < 0)
    {
        UPDATE_LOG("delta %s cannot be read\n", UPDATE_TMP_PACKET);
        if (fd >= 0)
        {
            close(fd);
        }
        return -1;
    }
    UPDATE_LOG("%s is a delta: rebuilding the package from the installed images\n",
               UPDATE_TMP_PACKET);
    const char *pszWhy = nullptr;
    int iBase = -1;
    struct timespec stStart = {}, stEnd = {};
    clock_gettime(CLOCK_MONOTONIC, &stStart);
    int iRet = UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy);
    if (iRet == 0)
    {
        iRet = DeltaRebuild(fd, pDelta.get(), &pszWhy, &iBase);
    }
    close(fd);
    if (iRet == 0)
    {
        clock_gettime(CLOCK_MONOTONIC, &stEnd);
        UPDATE_LOG("package rebuilt from the delta: %llu bytes in %.2f s\n",
                   (unsigned long long)pDelta->ullTargetSize,
                   (double)(stEnd.tv_sec - stStart.tv_sec) +
                       (double)(stEnd.tv_nsec - stStart.tv_nsec) / 1e9);
        return 0;
    }
    const UPDATE_ITEM_ROW_S *pstRow =
        iBase >= 0 ? UPDATE_ItemRow(pDelta->astBase[iBase].uiItem) : nullptr;
    const char *pszItem = pstRow != nullptr ? pstRow->pszPass : "";
    if (pDelta->szFallback[0] == '\0')
    {
        UPDATE_LOG("delta not used (%s), and it names no full package\n", pszWhy);
        unlink(UPDATE_TMP_PACKET);
        return -1;
    }
    return DeltaNameFull(pDelta.get(), pszWhy, pszItem, iTransType, pszSrcName, pszUrl, pszFullSrc,
                         pszFullUrl);
}
