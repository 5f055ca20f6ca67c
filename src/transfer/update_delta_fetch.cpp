#include "transfer/update_delta_fetch.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_flash_read.h"
#include "flash/update_item_table.h"
#include "package/update_delta.h"
#include "package/update_trust.h"
#include "sys/update_file.h"
#include "sys/update_str.h"
#include "transfer/update_http.h"
#include "transfer/update_range.h"
#include "transfer/update_rate.h"
#include "transfer/update_self.h"

#define DELTA_PACKET_MODE 0600
static_assert(UPDATE_DELTA_MIN_SIZE >= UPDATE_HTTP_MIN_SIZE, "a delta must pass as a download");
/* Room /tmp keeps beside a rebuilt package: the log, the status files and
 * what the recorder's own services write there meanwhile. */
#define DELTA_TMP_MARGIN (4ull << 20)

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
    if (pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER)
    {
        return UPDATE_SelfImageRead(pucBuf, pstBase->ullLength);
    }
    const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(pstBase->uiItem);
    return UPDATE_ReadFlashImage(pstRow->iSlot, pstBase->uiFlashOffset, pstBase->ullLength, pucBuf);
}

/* The name a log line gives base iBase: its item's pass name, or "updater". */
static const char *DeltaBaseName(const UPDATE_DELTA_S *pstDelta, int iBase)
{
    const UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[iBase];
    const UPDATE_ITEM_ROW_S *pstRow =
        pstBase->uiKind == UPDATE_DELTA_BASE_IMAGE ? UPDATE_ItemRow(pstBase->uiItem) : nullptr;
    return pstRow != nullptr ? pstRow->pszPass : "updater";
}

/* Bytes that may still be written to /tmp; ramfs reports no blocks at all
 * and grows as long as memory lasts, so there the free memory counts. */
static uint64_t DeltaTmpFree(void)
{
    struct statfs stFs = {};
    struct sysinfo stInfo = {};
    if (statfs(UPDATE_TMP_DIR, &stFs) == 0 && stFs.f_blocks != 0)
    {
        return (uint64_t)stFs.f_bavail * (uint64_t)stFs.f_bsize;
    }
    return sysinfo(&stInfo) == 0 ? (uint64_t)stInfo.freeram * stInfo.mem_unit : 0;
}

/* 1 when a target of ullTarget bytes fits in /tmp beside the margin, else
 * 0 with a line giving the figures. */
static int DeltaTargetFits(uint64_t ullTarget)
{
    uint64_t ullFree = DeltaTmpFree();
    if (ullFree >= DELTA_TMP_MARGIN && ullFree - DELTA_TMP_MARGIN >= ullTarget)
    {
        return 1;
    }
    UPDATE_LOG("the delta's target of %llu bytes does not fit in %s (%llu bytes free, %llu kept)\n",
               (unsigned long long)ullTarget, UPDATE_TMP_DIR, (unsigned long long)ullFree,
               (unsigned long long)DELTA_TMP_MARGIN);
    return 0;
}

/* The index of the first base that lies outside its item's own partition
 * of the board's layout, else -1. On NAND a base is read from its
 * partition's device, which it cannot leave; on NOR the delta's flash offset
 * places it on the whole chip, so offset and length must stay inside the
 * item's entry, or a delta could probe the boot loader by its SHA-256. */
static int DeltaBaseOutside(const UPDATE_DELTA_S *pstDelta)
{
    for (uint32_t i = 0; i < pstDelta->uiBases; i++)
    {
        const UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[i];
        if (pstBase->uiKind != UPDATE_DELTA_BASE_IMAGE)
        {
            continue; /* read from the running program's own file */
        }
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(pstBase->uiItem);
        const FLASH_PART_S *pstPart = &g_pstBoard->pstLayout->astPart[pstRow->iPart];
        uint64_t ullEnd = (uint64_t)pstBase->uiFlashOffset + pstBase->ullLength;
        int bInside = g_pstBoard->enFlashType != FLASH_TYPE_NOR ||
                      (pstBase->uiFlashOffset >= pstPart->ullOffset &&
                       ullEnd <= pstPart->ullOffset + pstPart->ullSize);
        if (!bInside)
        {
            return (int)i;
        }
    }
    return -1;
}

/* One delta's rebuild: the full package's names beside it, and what the
 * installed images could not give (about 70 KiB: allocated). */
typedef struct
{
    int iNames; /* 0: names made; -1: too long; -2: the URL has no path */
    char szFullSrc[UPDATE_PATH_LEN];
    char szFullUrl[UPDATE_URL_LEN];
    const char *pszRangeUrl; /* the full package's URL when ranges may be asked, else null */
    uint8_t aucMissing[UPDATE_DELTA_MAX_SEGS];
    UPDATE_RANGE_S astRange[UPDATE_RANGE_MAX];
    uint64_t ullFetched;
} DELTA_JOB_S;

typedef std::unique_ptr<DELTA_JOB_S, void (*)(void *)> JobPtr;

/* The full package's names for the transfer that brought the delta. */
static void DeltaFullNames(const UPDATE_DELTA_S *pstDelta, int32_t iTransType,
                           const char *pszSrcName, const char *pszUrl, DELTA_JOB_S *pstJob)
{
    pstJob->iNames = 0;
    if (iTransType == TRANS_TYPE_CLOUD)
    {
        pstJob->iNames = UPDATE_DeltaUrlSibling(pszUrl, pstDelta->szFallback, pstJob->szFullUrl,
                                                sizeof(pstJob->szFullUrl));
    }
    if (UPDATE_DeltaSibling(pszSrcName, pstDelta->szFallback, pstJob->szFullSrc,
                            sizeof(pstJob->szFullSrc)) != 0 &&
        pstJob->iNames == 0)
    {
        pstJob->iNames = -1;
    }
    /* Byte ranges over HTTP(S) only: TFTP and FTP fetch the whole package. */
    pstJob->pszRangeUrl =
        iTransType == TRANS_TYPE_CLOUD && pstJob->iNames == 0 ? pstJob->szFullUrl : nullptr;
}

/* The segments a sparse rebuild left out, fetched from the full package into
 * fdOut and the whole file then checked against the target. 0, or -1 with
 * *ppszWhy. */
static int DeltaFillGaps(int fdOut, const UPDATE_DELTA_S *pstDelta, DELTA_JOB_S *pstJob,
                         const char **ppszWhy)
{
    uint32_t uiRuns =
        UPDATE_RangePlan(pstDelta->astSeg, pstDelta->uiSegs, pstJob->aucMissing, pstJob->astRange);
    char szShown[UPDATE_PATH_LEN];
    UPDATE_MaskUrl(szShown, sizeof(szShown), pstJob->pszRangeUrl);
    UPDATE_LOG("delta: fetching %u byte range(s) of %s\n", uiRuns, szShown);
    UPDATE_RANGE_RESULT_E enRet = UPDATE_RangeFetch(pstJob->pszRangeUrl, pstJob->astRange, uiRuns,
                                                    fdOut, &pstJob->ullFetched);
    if (enRet == UPDATE_RANGE_REFUSED)
    {
        *ppszWhy = "the server of the full package answers no byte ranges";
        return -1;
    }
    if (enRet != UPDATE_RANGE_OK)
    {
        *ppszWhy = "byte ranges of the full package cannot be fetched";
        return -1;
    }
    /* The copy was made for writing only: read it back through its own
     * descriptor, so that the bytes checked are those of the file written. */
    char szSelfFd[40];
    snprintf(szSelfFd, sizeof(szSelfFd), "/proc/self/fd/%d", fdOut);
    int fdRead = open(szSelfFd, O_RDONLY | O_CLOEXEC);
    int iRet = fdRead >= 0 ? UPDATE_DeltaCheckTarget(fdRead, pstDelta, ppszWhy) : -1;
    if (fdRead < 0)
    {
        *ppszWhy = "rebuilt package cannot be read";
    }
    else
    {
        close(fdRead);
    }
    return iRet;
}

/* Rebuilds into fdOut: the missing bytes by ranges when the transfer has
 * them, else the first failure ends the rebuild. 0, or -1 with *ppszWhy
 * and *piBase. */
static int DeltaRebuildInto(int fd, int fdOut, const UPDATE_DELTA_S *pstDelta, DELTA_JOB_S *pstJob,
                            const char **ppszWhy, int *piBase)
{
    if (pstJob->pszRangeUrl == nullptr)
    {
        return UPDATE_DeltaRebuild(fd, pstDelta, DeltaInstalledBase, nullptr, fdOut, ppszWhy,
                                   piBase) == UPDATE_DELTA_OK
                   ? 0
                   : -1;
    }
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DeltaRebuildSparse(
        fd, pstDelta, DeltaInstalledBase, nullptr, fdOut, pstJob->aucMissing, ppszWhy, piBase);
    if (enRet == UPDATE_DELTA_PARTIAL)
    {
        UPDATE_LOG("delta: %s%s%s: its bytes come from the full package\n", *ppszWhy,
                   *piBase >= 0 ? ": " : "", *piBase >= 0 ? DeltaBaseName(pstDelta, *piBase) : "");
        *piBase = -1;
        return DeltaFillGaps(fdOut, pstDelta, pstJob, ppszWhy);
    }
    return enRet == UPDATE_DELTA_OK ? 0 : -1;
}

/* The package rebuilt at UPDATE_TMP_PACKET from the delta open at fd, and
 * accepted by the signature check of a build with keys. 0, or -1 with
 * *ppszWhy (and *piBase) saying why. */
static int DeltaRebuild(int fd, const UPDATE_DELTA_S *pstDelta, DELTA_JOB_S *pstJob,
                        const char **ppszWhy, int *piBase)
{
    /* A rebuild cut short must not pass for a download of the delta's URL
     * that a later run could use again. */
    unlink(UPDATE_TMP_PACKET_SRC);
    *piBase = DeltaBaseOutside(pstDelta);
    if (*piBase >= 0)
    {
        *ppszWhy = "base outside its item's partition";
        return -1;
    }
    if (!DeltaTargetFits(pstDelta->ullTargetSize))
    {
        *ppszWhy = "target larger than the free space of " UPDATE_TMP_DIR;
        return -1;
    }
    /* The name still holds the delta (open at fd): freed and made afresh. */
    int fdOut = UPDATE_FileCreate(UPDATE_TMP_PACKET, DELTA_PACKET_MODE);
    if (fdOut < 0)
    {
        *ppszWhy = "package copy cannot be made";
        return -1;
    }
    int iRet = DeltaRebuildInto(fd, fdOut, pstDelta, pstJob, ppszWhy, piBase);
    if (close(fdOut) != 0 && iRet == 0)
    {
        *ppszWhy = "rebuilt package cannot be written";
        iRet = -1;
    }
    if (iRet != 0)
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
 * UPDATE_DELTA_FETCH_FULL, or -1 when the name does not fit or the
 * delta's URL has no path whose last component could be replaced. */
static int32_t DeltaNameFull(const DELTA_JOB_S *pstJob, const char *pszWhy, const char *pszItem,
                             int32_t iTransType, char *pszFullSrc, char *pszFullUrl)
{
    if (pstJob->iNames == -2)
    {
        UPDATE_LOG("delta not used (%s), and its URL has no path that names a full package\n",
                   pszWhy);
        unlink(UPDATE_TMP_PACKET);
        return -1;
    }
    if (pstJob->iNames != 0)
    {
        UPDATE_LOG("name of the full package too long\n");
        return -1;
    }
    UPDATE_StrCopy(pszFullSrc, UPDATE_PATH_LEN, pstJob->szFullSrc);
    UPDATE_StrCopy(pszFullUrl, UPDATE_URL_LEN, pstJob->szFullUrl);
    char szShown[UPDATE_PATH_LEN];
    UPDATE_MaskUrl(szShown, sizeof(szShown),
                   iTransType == TRANS_TYPE_CLOUD ? pszFullUrl : pszFullSrc);
    UPDATE_LOG("delta not used (%s%s%s): fetching the full package %s\n", pszWhy,
               pszItem[0] != '\0' ? ": " : "", pszItem, szShown);
    unlink(UPDATE_TMP_PACKET);
    UPDATE_SetRateRefetch();
    return UPDATE_DELTA_FETCH_FULL;
}

/* The two lines of a rebuilt package: its size and time, and where its
 * bytes came from. */
static void DeltaLogRebuilt(const UPDATE_DELTA_S *pstDelta, const DELTA_JOB_S *pstJob,
                            int32_t iTransType, const struct timespec *pstStart)
{
    struct timespec stEnd = {};
    clock_gettime(CLOCK_MONOTONIC, &stEnd);
    UPDATE_LOG("package rebuilt from the delta: %llu bytes in %.2f s\n",
               (unsigned long long)pstDelta->ullTargetSize,
               (double)(stEnd.tv_sec - pstStart->tv_sec) +
                   (double)(stEnd.tv_nsec - pstStart->tv_nsec) / 1e9);
    char szShown[UPDATE_PATH_LEN];
    UPDATE_MaskUrl(szShown, sizeof(szShown),
                   iTransType == TRANS_TYPE_CLOUD ? pstJob->szFullUrl : pstJob->szFullSrc);
    UPDATE_LOG("delta: %llu of %llu bytes rebuilt from the installed images, %llu fetched from "
               "%s\n",
               (unsigned long long)(pstDelta->ullTargetSize - pstJob->ullFetched),
               (unsigned long long)pstDelta->ullTargetSize, (unsigned long long)pstJob->ullFetched,
               szShown);
}

int32_t UPDATE_DeltaCheckFull(const char *pszFull)
{
    if (!DeltaFileIsDelta(UPDATE_TMP_PACKET))
    {
        return 0;
    }
    char szShown[UPDATE_PATH_LEN];
    UPDATE_MaskUrl(szShown, sizeof(szShown), pszFull);
    UPDATE_LOG("the full package %s is a delta too\n", szShown);
    unlink(UPDATE_TMP_PACKET);
    return -1;
}

/* 1 when the transfer type fetches the package into UPDATE_TMP_PACKET: a
 * package read where it lies (-local, even in /tmp) is never rebuilt. */
static int DeltaTransferFetches(int32_t iTransType)
{
    return iTransType == TRANS_TYPE_TFTP || iTransType == TRANS_TYPE_TFTP_ALT ||
           iTransType == TRANS_TYPE_FTP || iTransType == TRANS_TYPE_CLOUD;
}

int32_t UPDATE_DeltaResolve(const char *pszFile, int32_t iTransType, const char *pszSrcName,
                            const char *pszUrl, char *pszFullSrc, char *pszFullUrl)
{
    if (!DeltaTransferFetches(iTransType) || strcmp(pszFile, UPDATE_TMP_PACKET) != 0 ||
        !DeltaFileIsDelta(UPDATE_TMP_PACKET))
    {
        return 0;
    }
    DeltaPtr pDelta((UPDATE_DELTA_S *)calloc(1, sizeof(UPDATE_DELTA_S)), free);
    JobPtr pJob((DELTA_JOB_S *)calloc(1, sizeof(DELTA_JOB_S)), free);
    int fd = UPDATE_FileOpenRead(UPDATE_TMP_PACKET);
    if (pDelta == nullptr || pJob == nullptr || fd < 0)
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
    struct timespec stStart = {};
    clock_gettime(CLOCK_MONOTONIC, &stStart);
    int iRet = UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy);
    if (iRet == 0)
    {
        DeltaFullNames(pDelta.get(), iTransType, pszSrcName, pszUrl, pJob.get());
        /* Opened before anything of the delta is read from flash or fetched. */
        UPDATE_SelfImageOpen();
        iRet = DeltaRebuild(fd, pDelta.get(), pJob.get(), &pszWhy, &iBase);
        UPDATE_SelfImageClose();
    }
    close(fd);
    if (iRet == 0)
    {
        DeltaLogRebuilt(pDelta.get(), pJob.get(), iTransType, &stStart);
        return 0;
    }
    if (pDelta->szFallback[0] == '\0')
    {
        UPDATE_LOG("delta not used (%s), and it names no full package\n", pszWhy);
        unlink(UPDATE_TMP_PACKET);
        return -1;
    }
    return DeltaNameFull(pJob.get(), pszWhy, iBase >= 0 ? DeltaBaseName(pDelta.get(), iBase) : "",
                         iTransType, pszFullSrc, pszFullUrl);
}
