#include "package/update_delta.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include "entry/update_defs.h"
#include "sys/update_io.h"
#include "sys/update_str.h"

#define DELTA_BASES_OFFSET (UPDATE_DELTA_NAME_OFFSET + UPDATE_DELTA_NAME_LEN)
#define DELTA_REUSABLE (UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM | UPDATE_ITEM_ACTIVEX)
#define DELTA_SEEN_UPDATER 0x10000u /* no item bit: marks the updater base */

// Built byte by byte, so the field may lie at an unaligned address and the host's byte order does
// not matter. Bytes 04 10 00 00 give 0x1004 = 4100.
static uint32_t DeltaGet32(const uint8_t *puc)
{
    // Each byte is widened before its shift: a plain uint8_t becomes a signed int, and a top byte
    // of 0x80 or more would be shifted into the sign bit.
    return (uint32_t)puc[0] | ((uint32_t)puc[1] << 8) | ((uint32_t)puc[2] << 16) |
           ((uint32_t)puc[3] << 24);
}

static uint64_t DeltaGet64(const uint8_t *puc)
{
    return (uint64_t)DeltaGet32(puc) | ((uint64_t)DeltaGet32(puc + 4) << 32);
}

// An empty range counts as zero. The parser uses this to refuse stray bytes in fields that the
// format leaves unused.
static int DeltaAllZero(const uint8_t *puc, size_t ulLen)
{
    for (size_t i = 0; i < ulLen; i++)
    {
        if (puc[i] != 0)
        {
            return 0;
        }
    }
    return 1;
}

int UPDATE_DeltaIsDelta(const uint8_t *pucHead, size_t ulLen)
{
    // The length test comes first because it covers every read below: count word and table entry
    // both end before UPDATE_DELTA_FIELDS_OFFSET.
    if (ulLen < UPDATE_DELTA_FIELDS_OFFSET || DeltaGet32(pucHead + PACKET_COUNT_OFFSET) != 1)
    {
        return 0;
    }
    const uint8_t *pucEntry = pucHead + UPDATE_DELTA_MAGIC_OFFSET;
    // Without the terminating NUL the magic is 8 bytes, so the other 136 of the 144-byte entry
    // must be zero. A real sub-image that happens to bear this name has a non-zero length and is
    // not taken for a delta.
    size_t ulMagic = sizeof(UPDATE_DELTA_MAGIC) - 1;
    return memcmp(pucEntry, UPDATE_DELTA_MAGIC, ulMagic) == 0 &&
           DeltaAllZero(pucEntry + ulMagic, SUB_IMAGE_SIZE - ulMagic);
}

// Also the offset of the first segment's compressed data. One segment gives 4096 + 24 + 4 = 4124,
// the maximum of 4096 segments gives 102404.
size_t UPDATE_DeltaTableEnd(uint32_t uiSegs)
{
    return PACKET_BODY_OFFSET + (size_t)uiSegs * UPDATE_DELTA_SEG_SIZE + UPDATE_DELTA_GUARD_SIZE;
}

int UPDATE_DeltaNameValid(const char *pszName)
{
    size_t ulComp = 0;
    int bDots = 1;
    for (const char *p = pszName;; p++)
    {
        if (*p == '/' || *p == '\0')
        {
            if (ulComp == 0 || (bDots && ulComp <= 2))
            {
                return 0;
            }
            if (*p == '\0')
            {
                return 1;
            }
            ulComp = 0;
            bDots = 1;
            continue;
        }
        int bSafe = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                    (*p >= '0' && *p <= '9') || *p == '.' || *p == '_' || *p == '-';
        /* A leading '-' would make the name an option of ftpget or tftp. */
        if (!bSafe || (ulComp == 0 && *p == '-'))
        {
            return 0;
        }
        bDots = bDots && *p == '.';
        ulComp++;
    }
}

/* The base's kind and item against the version and the bases before it
 * (uiSeen: their item bits, and DELTA_SEEN_UPDATER). Null, or the fault. */
static const char *DeltaBaseKind(const UPDATE_DELTA_BASE_S *pstBase, uint32_t uiVersion,
                                 uint32_t *puiSeen)
{
    uint32_t uiItem = pstBase->uiItem;
    if (pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER && uiVersion >= UPDATE_DELTA_VERSION)
    {
        if (uiItem != 0 || pstBase->uiFlashOffset != 0)
        {
            return "updater base with an item or an offset";
        }
        uiItem = DELTA_SEEN_UPDATER;
    }
    else if (pstBase->uiKind != UPDATE_DELTA_BASE_IMAGE)
    {
        return "base kind unknown to the format version";
    }
    else if ((uiItem & DELTA_REUSABLE) != uiItem || uiItem == 0 || (uiItem & (uiItem - 1)) != 0)
    {
        return "base of an item that is not reused";
    }
    if ((*puiSeen & uiItem) != 0)
    {
        return "two bases of one item";
    }
    *puiSeen |= uiItem;
    return nullptr;
}

static const char *DeltaParseBases(const uint8_t *pucBuf, UPDATE_DELTA_S *pstDelta)
{
    uint32_t uiSeen = 0;
    for (uint32_t i = 0; i < UPDATE_DELTA_MAX_BASES; i++)
    {
        const uint8_t *puc = pucBuf + DELTA_BASES_OFFSET + i * UPDATE_DELTA_BASE_SIZE;
        if (i >= pstDelta->uiBases)
        {
            if (!DeltaAllZero(puc, UPDATE_DELTA_BASE_SIZE))
            {
                return "unused base record not zero";
            }
            continue;
        }
        UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[i];
        pstBase->uiItem = DeltaGet32(puc) & 0xffffu;
        pstBase->uiKind = DeltaGet32(puc) >> 16;
        pstBase->uiFlashOffset = DeltaGet32(puc + 4);
        pstBase->ullLength = DeltaGet64(puc + 8);
        memcpy(pstBase->aucSha, puc + 16, UPDATE_SIGN_DIGEST_LEN);
        const char *pszWhy = DeltaBaseKind(pstBase, pstDelta->uiVersion, &uiSeen);
        if (pszWhy != nullptr)
        {
            return pszWhy;
        }
        if (pstBase->ullLength == 0 || pstBase->ullLength > UPDATE_DELTA_MAX_TARGET)
        {
            return "base length out of range";
        }
    }
    return nullptr;
}

static const char *DeltaParseHeader(const uint8_t *pucBuf, uint64_t ullFileSize,
                                    UPDATE_DELTA_S *pstDelta)
{
    const uint8_t *pucF = pucBuf + UPDATE_DELTA_FIELDS_OFFSET;
    memcpy(pstDelta->aucHead, pucBuf, UPDATE_DELTA_HEAD_COPY);
    pstDelta->uiVersion = DeltaGet32(pucF);
    if (pstDelta->uiVersion != UPDATE_DELTA_VERSION_1 &&
        pstDelta->uiVersion != UPDATE_DELTA_VERSION)
    {
        return "unknown format version";
    }
    pstDelta->uiBases = DeltaGet32(pucF + 4);
    pstDelta->uiSegs = DeltaGet32(pucF + 8);
    if (pstDelta->uiBases > UPDATE_DELTA_MAX_BASES)
    {
        return "too many bases";
    }
    if (pstDelta->uiSegs == 0 || pstDelta->uiSegs > UPDATE_DELTA_MAX_SEGS)
    {
        return "segment count out of range";
    }
    if (DeltaGet32(pucF + 12) != 0)
    {
        return "reserved field not zero";
    }
    pstDelta->ullTargetSize = DeltaGet64(pucF + 16);
    if (pstDelta->ullTargetSize < PACKET_BODY_OFFSET ||
        pstDelta->ullTargetSize > UPDATE_DELTA_MAX_TARGET)
    {
        return "target size out of range";
    }
    memcpy(pstDelta->aucTargetSha, pucF + 24, UPDATE_SIGN_DIGEST_LEN);
    const uint8_t *pucName = pucBuf + UPDATE_DELTA_NAME_OFFSET;
    const void *pEnd = memchr(pucName, '\0', UPDATE_DELTA_NAME_LEN);
    if (pEnd == nullptr)
    {
        return "package name not terminated";
    }
    size_t ulName = (size_t)((const uint8_t *)pEnd - pucName);
    memcpy(pstDelta->szFallback, pucName, ulName + 1);
    if (!DeltaAllZero(pucName + ulName, UPDATE_DELTA_NAME_LEN - ulName) ||
        !UPDATE_DeltaNameValid(pstDelta->szFallback))
    {
        pstDelta->szFallback[0] = '\0'; /* a refused delta names no package */
        return "package name not a relative name";
    }
    const char *pszWhy = DeltaParseBases(pucBuf, pstDelta);
    if (pszWhy != nullptr)
    {
        return pszWhy;
    }
    size_t ulTail = DELTA_BASES_OFFSET + UPDATE_DELTA_MAX_BASES * UPDATE_DELTA_BASE_SIZE;
    if (!DeltaAllZero(pucBuf + ulTail, PACKET_BODY_OFFSET - ulTail))
    {
        return "header padding not zero";
    }
    return ullFileSize < UPDATE_DeltaTableEnd(pstDelta->uiSegs) ? "file ends in the segment table"
                                                                : nullptr;
}

static const char *DeltaParseSegs(const uint8_t *pucBuf, uint64_t ullFileSize,
                                  UPDATE_DELTA_S *pstDelta)
{
    uint64_t ullOut = 0;
    uint64_t ullData = UPDATE_DeltaTableEnd(pstDelta->uiSegs);
    uint32_t uiLeft = 0; /* bases whose run of segments has ended */
    uint32_t uiCurrent = UPDATE_DELTA_MAX_BASES;
    for (uint32_t i = 0; i < pstDelta->uiSegs; i++)
    {
        const uint8_t *puc = pucBuf + PACKET_BODY_OFFSET + (size_t)i * UPDATE_DELTA_SEG_SIZE;
        UPDATE_DELTA_SEG_S *pstSeg = &pstDelta->astSeg[i];
        pstSeg->uiKind = DeltaGet32(puc);
        pstSeg->uiBase = DeltaGet32(puc + 4);
        pstSeg->uiOutLen = DeltaGet32(puc + 8);
        pstSeg->ullDataLen = DeltaGet64(puc + 16);
        pstSeg->ullDataOffset = ullData;
        pstSeg->ullOutOffset = ullOut;
        if (DeltaGet32(puc + 12) != 0)
        {
            return "segment reserved field not zero";
        }
        if (pstSeg->uiKind == UPDATE_DELTA_SEG_PLAIN  ? pstSeg->uiBase != 0
            : pstSeg->uiKind == UPDATE_DELTA_SEG_BASE ? pstSeg->uiBase >= pstDelta->uiBases
                                                      : 1)
        {
            return "segment kind or base out of range";
        }
        if (pstSeg->uiOutLen == 0 || pstSeg->uiOutLen > UPDATE_DELTA_CHUNK ||
            pstSeg->ullDataLen == 0 || pstSeg->ullDataLen > ZSTD_COMPRESSBOUND(UPDATE_DELTA_CHUNK))
        {
            return "segment length out of range";
        }
        /* Each base is read from flash once: its segments form one run. */
        if (pstSeg->uiKind == UPDATE_DELTA_SEG_BASE && pstSeg->uiBase != uiCurrent)
        {
            if ((uiLeft >> pstSeg->uiBase) & 1u)
            {
                return "base used again after another";
            }
            uiLeft |= uiCurrent < UPDATE_DELTA_MAX_BASES ? 1u << uiCurrent : 0;
            uiCurrent = pstSeg->uiBase;
        }
        ullOut += pstSeg->uiOutLen;
        ullData += pstSeg->ullDataLen;
        if (ullOut > pstDelta->ullTargetSize || ullData > ullFileSize)
        {
            return "segments run past the target or the file";
        }
    }
    if (ullOut != pstDelta->ullTargetSize || ullData != ullFileSize)
    {
        return "segments do not cover the target and the file exactly";
    }
    pstDelta->uiGuard =
        DeltaGet32(pucBuf + UPDATE_DeltaTableEnd(pstDelta->uiSegs) - UPDATE_DELTA_GUARD_SIZE);
    return pstDelta->uiGuard > 1 ? "guard word neither 0 nor 1" : nullptr;
}

int UPDATE_DeltaParse(const uint8_t *pucBuf, size_t ulLen, uint64_t ullFileSize,
                      UPDATE_DELTA_S *pstDelta, const char **ppszWhy)
{
    const char *pszWhy = nullptr;
    // Guarantees the whole header region is in memory, so DeltaParseHeader can read it without
    // length checks of its own.
    if (ulLen < PACKET_BODY_OFFSET || ullFileSize < ulLen || !UPDATE_DeltaIsDelta(pucBuf, ulLen))
    {
        pszWhy = "no delta magic";
    }
    if (pszWhy == nullptr)
    {
        pszWhy = DeltaParseHeader(pucBuf, ullFileSize, pstDelta);
    }
    // The header has only compared the table with the file size; the caller may have passed fewer
    // bytes than that. uiSegs is already bounded here.
    if (pszWhy == nullptr && ulLen < UPDATE_DeltaTableEnd(pstDelta->uiSegs))
    {
        pszWhy = "segment table not read";
    }
    if (pszWhy == nullptr)
    {
        pszWhy = DeltaParseSegs(pucBuf, ullFileSize, pstDelta);
    }
    *ppszWhy = pszWhy;
    return pszWhy == nullptr ? 0 : -1;
}

/* Exactly ulLen bytes at llOffset. 0 or -1. */
static int DeltaPread(int fd, void *pBuf, size_t ulLen, uint64_t ullOffset)
{
    uint8_t *puc = (uint8_t *)pBuf;
    while (ulLen > 0)
    {
        // pread leaves the descriptor's file position alone, so reads at table offsets do not
        // depend on each other or on the seek in UPDATE_DeltaReadFd.
        ssize_t lGot = pread(fd, puc, ulLen, (off_t)ullOffset);
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        // End of file before ulLen bytes counts as a failure too; a short read just continues with
        // the rest.
        if (lGot <= 0)
        {
            return -1;
        }
        puc += lGot;
        ulLen -= (size_t)lGot;
        ullOffset += (uint64_t)lGot;
    }
    return 0;
}

int UPDATE_DeltaReadFd(int fd, UPDATE_DELTA_S *pstDelta, const char **ppszWhy)
{
    off_t llSize = lseek(fd, 0, SEEK_END);
    // Sized for the largest table, as the real segment count is unknown until the header is
    // parsed. One read of up to 102404 bytes then serves header and table.
    size_t ulNeed = UPDATE_DeltaTableEnd(UPDATE_DELTA_MAX_SEGS);
    uint8_t *pucBuf = (uint8_t *)calloc(1, ulNeed);
    int iRet = -1;
    *ppszWhy = "delta cannot be read";
    if (pucBuf != nullptr && llSize >= PACKET_BODY_OFFSET)
    {
        // A smaller delta is read whole; a larger one brings some compressed data along, which the
        // parser does not look at.
        size_t ulLen = (uint64_t)llSize < ulNeed ? (size_t)llSize : ulNeed;
        if (DeltaPread(fd, pucBuf, ulLen, 0) == 0)
        {
            iRet = UPDATE_DeltaParse(pucBuf, ulLen, (uint64_t)llSize, pstDelta, ppszWhy);
        }
    }
    free(pucBuf);
    return iRet;
}

/* What one rebuild holds: the loaded base and the two chunk buffers. */
typedef struct
{
    ZSTD_DCtx *pstDctx;
    UPDATE_DIGEST_S *pstDigest;
    uint8_t *pucIn;
    uint8_t *pucOut;
    uint8_t *pucBase;
    int iLoaded;
    int iRefused;           /* the base that failed to load, -1 */
    const char *pszRefused; /* and why */
    uint8_t *pucMissing;    /* a sparse rebuild's segment marks, else null */
} DELTA_WORK_S;

// Copes with a partly built work area: each pointer is either set or null from the zeroed struct.
static void DeltaWorkFree(DELTA_WORK_S *pstWork)
{
    ZSTD_freeDCtx(pstWork->pstDctx);
    UPDATE_DigestFree(pstWork->pstDigest);
    free(pstWork->pucIn);
    free(pstWork->pucOut);
    free(pstWork->pucBase);
}

/* Reads base iBase into memory (dropping the one held) and checks it. */
static UPDATE_DELTA_RESULT_E DeltaLoadBase(DELTA_WORK_S *pstWork, const UPDATE_DELTA_S *pstDelta,
                                           int iBase, UPDATE_DELTA_BASE_FN pfnBase, void *pCtx,
                                           const char **ppszWhy)
{
    const UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[iBase];
    uint8_t aucSha[UPDATE_SIGN_DIGEST_LEN];
    free(pstWork->pucBase);
    pstWork->iLoaded = -1;
    pstWork->pucBase = (uint8_t *)malloc((size_t)pstBase->ullLength);
    if (pstWork->pucBase == nullptr)
    {
        *ppszWhy = "no memory for the base";
        return UPDATE_DELTA_IO;
    }
    int bUpdater = pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER;
    if (pfnBase(pCtx, pstBase, pstWork->pucBase) != 0)
    {
        *ppszWhy = bUpdater ? "running updater cannot be read" : "installed image cannot be read";
        return UPDATE_DELTA_MISMATCH;
    }
    UPDATE_DIGEST_S *pstDigest = UPDATE_DigestNew();
    int iRet = (pstDigest == nullptr ||
                UPDATE_DigestUpdate(pstDigest, pstWork->pucBase, (size_t)pstBase->ullLength) != 0 ||
                UPDATE_DigestFinal(pstDigest, aucSha) != 0);
    UPDATE_DigestFree(pstDigest);
    if (iRet != 0)
    {
        *ppszWhy = "digest failed";
        return UPDATE_DELTA_IO;
    }
    if (memcmp(aucSha, pstBase->aucSha, sizeof(aucSha)) != 0)
    {
        *ppszWhy = bUpdater ? "running updater is not the delta's base"
                            : "installed image is not the delta's base";
        return UPDATE_DELTA_MISMATCH;
    }
    pstWork->iLoaded = iBase;
    return UPDATE_DELTA_OK;
}

/* Decompresses one segment into the output buffer. */
static UPDATE_DELTA_RESULT_E DeltaSegment(DELTA_WORK_S *pstWork, int fdDelta,
                                          const UPDATE_DELTA_S *pstDelta,
                                          const UPDATE_DELTA_SEG_S *pstSeg, const char **ppszWhy)
{
    if (DeltaPread(fdDelta, pstWork->pucIn, (size_t)pstSeg->ullDataLen, pstSeg->ullDataOffset) != 0)
    {
        *ppszWhy = "delta cannot be read";
        return UPDATE_DELTA_IO;
    }
    // Resets the session only, which keeps the window limit set once in UPDATE_DeltaRebuild.
    ZSTD_DCtx_reset(pstWork->pstDctx, ZSTD_reset_session_only);
    if (pstSeg->uiKind == UPDATE_DELTA_SEG_BASE)
    {
        const UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[pstSeg->uiBase];
        // zstd applies a prefix to the next frame only, so it is set again for each segment. It is
        // referenced, not copied: pucBase must stay in place until the frame is decompressed.
        ZSTD_DCtx_refPrefix(pstWork->pstDctx, pstWork->pucBase, (size_t)pstBase->ullLength);
    }
    size_t ulGot = ZSTD_decompressDCtx(pstWork->pstDctx, pstWork->pucOut, pstSeg->uiOutLen,
                                       pstWork->pucIn, (size_t)pstSeg->ullDataLen);
    // A frame that decodes cleanly but comes out short is refused as well, since later output
    // would shift in the target.
    if (ZSTD_isError(ulGot) || ulGot != pstSeg->uiOutLen)
    {
        *ppszWhy = "patch data does not decompress to its length";
        return UPDATE_DELTA_DAMAGED;
    }
    return UPDATE_DELTA_OK;
}

/* Makes segment iSeg in the output buffer, loading its base first when
 * another is held; a base refused once is not read again. */
static UPDATE_DELTA_RESULT_E DeltaProduce(DELTA_WORK_S *pstWork, int fdDelta,
                                          const UPDATE_DELTA_S *pstDelta, uint32_t iSeg,
                                          UPDATE_DELTA_BASE_FN pfnBase, void *pCtx,
                                          const char **ppszWhy, int *piBase)
{
    const UPDATE_DELTA_SEG_S *pstSeg = &pstDelta->astSeg[iSeg];
    *piBase = pstSeg->uiKind == UPDATE_DELTA_SEG_BASE ? (int)pstSeg->uiBase : -1;
    if (*piBase >= 0 && *piBase == pstWork->iRefused)
    {
        *ppszWhy = pstWork->pszRefused;
        return UPDATE_DELTA_MISMATCH;
    }
    if (*piBase >= 0 && pstWork->iLoaded != *piBase)
    {
        UPDATE_DELTA_RESULT_E enRet =
            DeltaLoadBase(pstWork, pstDelta, *piBase, pfnBase, pCtx, ppszWhy);
        if (enRet != UPDATE_DELTA_OK)
        {
            pstWork->iRefused = *piBase;
            pstWork->pszRefused = *ppszWhy;
            return enRet;
        }
    }
    UPDATE_DELTA_RESULT_E enRet = DeltaSegment(pstWork, fdDelta, pstDelta, pstSeg, ppszWhy);
    if (enRet == UPDATE_DELTA_OK)
    {
        *piBase = -1;
    }
    return enRet;
}

/* Writes the output buffer at ullAt of fdOut, into the running digest. */
static UPDATE_DELTA_RESULT_E DeltaPut(DELTA_WORK_S *pstWork, int fdOut, uint64_t ullAt,
                                      uint32_t uiLen, const char **ppszWhy)
{
    if (UPDATE_DigestUpdate(pstWork->pstDigest, pstWork->pucOut, uiLen) != 0 ||
        lseek(fdOut, (off_t)ullAt, SEEK_SET) != (off_t)ullAt ||
        UPDATE_WriteAll(fdOut, pstWork->pucOut, uiLen) != 0)
    {
        *ppszWhy = "rebuilt package cannot be written";
        return UPDATE_DELTA_IO;
    }
    return UPDATE_DELTA_OK;
}

static UPDATE_DELTA_RESULT_E DeltaRun(DELTA_WORK_S *pstWork, int fdDelta,
                                      const UPDATE_DELTA_S *pstDelta, UPDATE_DELTA_BASE_FN pfnBase,
                                      void *pCtx, int fdOut, const char **ppszWhy, int *piBase)
{
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DELTA_OK;
    uint64_t ullAt = 0;
    int bMissing = 0;
    for (uint32_t i = 0; i < pstDelta->uiSegs && enRet == UPDATE_DELTA_OK; i++)
    {
        uint32_t uiLen = pstDelta->astSeg[i].uiOutLen;
        /* The parser bounds the segments by the target; this keeps a
         * caller's table from writing past the declared size. */
        if (ullAt + uiLen > pstDelta->ullTargetSize)
        {
            *ppszWhy = "rebuilt package runs past its declared size";
            return UPDATE_DELTA_DAMAGED;
        }
        const char *pszWhy = nullptr;
        int iBase = -1;
        enRet = DeltaProduce(pstWork, fdDelta, pstDelta, i, pfnBase, pCtx, &pszWhy, &iBase);
        if (enRet == UPDATE_DELTA_OK)
        {
            enRet = DeltaPut(pstWork, fdOut, ullAt, uiLen, &pszWhy);
        }
        if (enRet != UPDATE_DELTA_OK && (!bMissing || pstWork->pucMissing == nullptr))
        {
            *ppszWhy = pszWhy; /* the first failure names the reason */
            *piBase = iBase;
        }
        if (enRet != UPDATE_DELTA_OK && enRet != UPDATE_DELTA_IO && pstWork->pucMissing != nullptr)
        {
            pstWork->pucMissing[i] = 1; /* fetched elsewhere: the rebuild goes on */
            bMissing = 1;
            enRet = UPDATE_DELTA_OK;
        }
        ullAt += uiLen;
    }
    if (enRet != UPDATE_DELTA_OK || bMissing)
    {
        return enRet != UPDATE_DELTA_OK ? enRet : UPDATE_DELTA_PARTIAL;
    }
    uint8_t aucSha[UPDATE_SIGN_DIGEST_LEN];
    if (UPDATE_DigestFinal(pstWork->pstDigest, aucSha) != 0 ||
        memcmp(aucSha, pstDelta->aucTargetSha, sizeof(aucSha)) != 0)
    {
        *ppszWhy = "rebuilt package is not the delta's target";
        return UPDATE_DELTA_DAMAGED;
    }
    return UPDATE_DELTA_OK;
}

static UPDATE_DELTA_RESULT_E DeltaRebuildWith(int fdDelta, const UPDATE_DELTA_S *pstDelta,
                                              UPDATE_DELTA_BASE_FN pfnBase, void *pCtx, int fdOut,
                                              uint8_t *pucMissing, const char **ppszWhy,
                                              int *piBase)
{
    DELTA_WORK_S stWork = {};
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DELTA_IO;
    *ppszWhy = "no memory for the rebuild";
    *piBase = -1;
    stWork.iLoaded = -1;
    stWork.iRefused = -1;
    stWork.pucMissing = pucMissing;
    stWork.pstDctx = ZSTD_createDCtx();
    stWork.pstDigest = UPDATE_DigestNew();
    stWork.pucIn = (uint8_t *)malloc(ZSTD_COMPRESSBOUND(UPDATE_DELTA_CHUNK));
    stWork.pucOut = (uint8_t *)malloc(UPDATE_DELTA_CHUNK);
    if (stWork.pstDctx != nullptr && stWork.pstDigest != nullptr && stWork.pucIn != nullptr &&
        stWork.pucOut != nullptr &&
        !ZSTD_isError(
            ZSTD_DCtx_setParameter(stWork.pstDctx, ZSTD_d_windowLogMax, UPDATE_DELTA_WINDOW_LOG)))
    {
        enRet = DeltaRun(&stWork, fdDelta, pstDelta, pfnBase, pCtx, fdOut, ppszWhy, piBase);
    }
    DeltaWorkFree(&stWork);
    return enRet;
}

UPDATE_DELTA_RESULT_E UPDATE_DeltaRebuild(int fdDelta, const UPDATE_DELTA_S *pstDelta,
                                          UPDATE_DELTA_BASE_FN pfnBase, void *pCtx, int fdOut,
                                          const char **ppszWhy, int *piBase)
{
    return DeltaRebuildWith(fdDelta, pstDelta, pfnBase, pCtx, fdOut, nullptr, ppszWhy, piBase);
}

UPDATE_DELTA_RESULT_E UPDATE_DeltaRebuildSparse(int fdDelta, const UPDATE_DELTA_S *pstDelta,
                                                UPDATE_DELTA_BASE_FN pfnBase, void *pCtx, int fdOut,
                                                uint8_t *pucMissing, const char **ppszWhy,
                                                int *piBase)
{
    memset(pucMissing, 0, pstDelta->uiSegs);
    return DeltaRebuildWith(fdDelta, pstDelta, pfnBase, pCtx, fdOut, pucMissing, ppszWhy, piBase);
}

int UPDATE_DeltaCheckTarget(int fd, const UPDATE_DELTA_S *pstDelta, const char **ppszWhy)
{
    UPDATE_DIGEST_S *pstDigest = UPDATE_DigestNew();
    uint8_t *pucBuf = (uint8_t *)malloc(UPDATE_DELTA_CHUNK);
    uint8_t aucSha[UPDATE_SIGN_DIGEST_LEN];
    int iRet = pstDigest != nullptr && pucBuf != nullptr ? 0 : -1;
    *ppszWhy = "rebuilt package cannot be read";
    for (uint64_t ullAt = 0; iRet == 0 && ullAt < pstDelta->ullTargetSize;)
    {
        uint64_t ullLeft = pstDelta->ullTargetSize - ullAt;
        size_t ulLen = ullLeft < UPDATE_DELTA_CHUNK ? (size_t)ullLeft : UPDATE_DELTA_CHUNK;
        iRet = DeltaPread(fd, pucBuf, ulLen, ullAt) == 0 &&
                       UPDATE_DigestUpdate(pstDigest, pucBuf, ulLen) == 0
                   ? 0
                   : -1;
        ullAt += ulLen;
    }
    struct stat stFile = {};
    if (iRet == 0 && (UPDATE_DigestFinal(pstDigest, aucSha) != 0 || fstat(fd, &stFile) != 0 ||
                      (uint64_t)stFile.st_size != pstDelta->ullTargetSize ||
                      memcmp(aucSha, pstDelta->aucTargetSha, sizeof(aucSha)) != 0))
    {
        *ppszWhy = "rebuilt package is not the delta's target";
        iRet = -1;
    }
    UPDATE_DigestFree(pstDigest);
    free(pucBuf);
    return iRet;
}

// The %.*s precision cuts pszFrom after its last '/': "/mnt/a/min.bin" with "full.bin" gives
// "/mnt/a/full.bin", and plain "min.bin" gives "full.bin".
int UPDATE_DeltaSibling(const char *pszFrom, const char *pszName, char *pszOut, size_t ulSize)
{
    const char *pszSlash = strrchr(pszFrom, '/');
    int iDir = pszSlash == nullptr ? 0 : (int)(pszSlash - pszFrom + 1);
    // UPDATE_StrAppend adds to the text already there, so the buffer must start out empty.
    pszOut[0] = '\0';
    return UPDATE_StrAppend(pszOut, ulSize, "%.*s%s", iDir, pszFrom, pszName) != 0 ? -1 : 0;
}

int UPDATE_DeltaUrlSibling(const char *pszUrl, const char *pszName, char *pszOut, size_t ulSize)
{
    pszOut[0] = '\0';
    const char *pszScheme = strstr(pszUrl, "://");
    if (pszScheme == nullptr)
    {
        return -2;
    }
    const char *pszPath = pszScheme + 3 + strcspn(pszScheme + 3, "/?#");
    size_t ulPath = strcspn(pszPath, "?#");
    if (*pszPath != '/')
    {
        return -2; /* the authority alone: no path */
    }
    const char *pszLast = pszPath;
    for (const char *p = pszPath; p < pszPath + ulPath; p++)
    {
        pszLast = *p == '/' ? p : pszLast;
    }
    if (pszLast + 1 == pszPath + ulPath)
    {
        return -2; /* the path ends in '/': no last component to replace */
    }
    int iDir = (int)(pszLast - pszUrl + 1);
    return UPDATE_StrAppend(pszOut, ulSize, "%.*s%s", iDir, pszUrl, pszName) != 0 ? -1 : 0;
}
