/*
 * Makes, prints and applies delta files that rebuild a new package from images of an old one.
 * Creation reads both packages into memory, finds the images they share, cuts the target into
 * pieces and compresses each on its own, either plain or with the whole old image as zstd prefix;
 * padding, layout and the guard word follow in that order. Applying hands the parsed delta to
 * UPDATE_DeltaRebuild with a callback that fetches base images from a package or from separate
 * files. Piece, data and base vectors are tied together by index, so they must change in step.
 * Output files are written under a temporary name and renamed when complete.
 */
#include "mkpkg_delta.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <zstd.h>

#include "entry/update_defs.h"
#include "flash/board.h"
#include "flash/update_item_table.h"
#include "mkpkg_board.h"
#include "mkpkg_cmd.h"
#include "mkpkg_error.h"
#include "mkpkg_pack.h"
#include "mkpkg_path.h"
#include "mkpkg_text.h"
#include "package/update_crc.h"
#include "package/update_delta.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"
#include "sys/update_io.h"

namespace
{

// Items whose old images may serve as bases. The order fixes the base numbers in the delta: a base
// gets the next free number as it is found, and the updater comes after these.
const uint32_t s_auiReused[] = {UPDATE_ITEM_KERNEL, UPDATE_ITEM_PROGRAM, UPDATE_ITEM_ACTIVEX};
// The highest zstd level below the ones the library counts as "ultra", which need much more
// memory.
const int DELTA_DEFAULT_LEVEL = 19;
#define DELTA_UPDATER_ROLE "updater"

// The structure comes from calloc, so the deleter has to be free and not delete.
typedef std::unique_ptr<UPDATE_DELTA_S, void (*)(void *)> DeltaPtr;

// Zeroed memory matters: the base count must start at 0 and unset text fields must read as empty.
DeltaPtr DeltaAlloc(void)
{
    return DeltaPtr((UPDATE_DELTA_S *)calloc(1, sizeof(UPDATE_DELTA_S)), free);
}

// With a reason this is an error: stderr and the usage status. A null reason means that help was
// asked for, so the text goes to stdout and the status is OK.
int DeltaUsage(const char *pszWhy)
{
    if (pszWhy != nullptr)
    {
        MKPKG_Error("%s", pszWhy);
    }
    fprintf(pszWhy != nullptr ? stderr : stdout,
            "usage: mkpkg delta create --from OLD.bin --to NEW.bin -o NEW.delta\n"
            "                          [--full NAME] [--level N] [--no-updater-base]\n"
            "       mkpkg delta info [--json] NEW.delta\n"
            "       mkpkg delta apply NEW.delta (--base OLD.bin | --image ROLE=FILE...)\n"
            "                          -o NEW.bin\n"
            "create: a delta that rebuilds NEW.bin from the kernel, application and web\n"
            "  plug-in images of OLD.bin as a device has them installed; NAME (default:\n"
            "  NEW.bin's file name) is the full package beside the delta that a device\n"
            "  fetches when its images are not OLD.bin's. OLD.bin's updater is a base\n"
            "  too, read on the device from the updater it runs (version 2; the\n"
            "  option leaves it out, and a delta of images alone is of version 1).\n"
            "apply: rebuilds the package from OLD.bin, or from images read back from a\n"
            "  device (ROLE kernel, program, activex or updater; a longer file is cut\n"
            "  to the image's length), and checks it against the delta's SHA-256.\n");
    return pszWhy != nullptr ? MKPKG_EXIT_USAGE : MKPKG_EXIT_OK;
}

// Replaces the content of *pvecData with the whole file. On a read error the part read so far
// stays in the vector, so callers must go by the status.
int DeltaReadFile(const char *pszPath, std::vector<uint8_t> *pvecData)
{
    FILE *pFile = fopen(pszPath, "rb");
    if (pFile == nullptr)
    {
        MKPKG_Error("%s: %s", pszPath, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    pvecData->clear();
    uint8_t aucBuf[65536];
    size_t ulGot;
    while ((ulGot = fread(aucBuf, 1, sizeof(aucBuf), pFile)) > 0)
    {
        pvecData->insert(pvecData->end(), aucBuf, aucBuf + ulGot);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose ends the stream.
    int iErr = ferror(pFile);
    fclose(pFile);
    if (iErr != 0)
    {
        MKPKG_Error("%s: read error", pszPath);
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

/* A new file beside pszOut (*pstrTmp) that is renamed over it once complete,
 * so that a failed run never leaves a half-written file at pszOut. */
int DeltaOpenTemp(const char *pszOut, std::string *pstrTmp)
{
    *pstrTmp = std::string(pszOut) + ".tmp." + std::to_string(getpid());
    // O_EXCL and O_NOFOLLOW refuse a name that already exists, links included, and the process id
    // keeps parallel runs apart. The file lies in the directory of pszOut, so the rename stays
    // within one file system.
    int fd = open(pstrTmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0)
    {
        MKPKG_Error("%s: %s", pstrTmp->c_str(), strerror(errno));
    }
    return fd;
}

/* Closes fd and renames strTmp to pszOut when bOk, else removes it. */
int DeltaFinishTemp(int fd, int bOk, const std::string &strTmp, const char *pszOut)
{
    // The order matters: close runs in every case and may report a late write error, and the
    // rename is tried just when the close succeeded and bOk is set. Any failure removes the
    // temporary file and leaves pszOut as it was.
    if (close(fd) != 0 || !bOk || rename(strTmp.c_str(), pszOut) != 0)
    {
        unlink(strTmp.c_str());
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

int DeltaWriteFile(const char *pszOut, const std::vector<uint8_t> &vecData)
{
    std::string strTmp;
    int fd = DeltaOpenTemp(pszOut, &strTmp);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    int bOk = UPDATE_WriteAll(fd, vecData.data(), vecData.size()) == 0;
    int iRet = DeltaFinishTemp(fd, bOk, strTmp, pszOut);
    if (iRet != MKPKG_EXIT_OK)
    {
        MKPKG_Error("%s: cannot be written", pszOut);
    }
    return iRet;
}

// Writes UPDATE_SIGN_DIGEST_LEN bytes to pucOut, which must have that room. There is no status:
// when a digest call fails, the output is filled with zeros.
void DeltaSha(const uint8_t *puc, size_t ulLen, uint8_t *pucOut)
{
    UPDATE_DIGEST_S *pstDigest = UPDATE_DigestNew();
    if (pstDigest == nullptr || UPDATE_DigestUpdate(pstDigest, puc, ulLen) != 0 ||
        UPDATE_DigestFinal(pstDigest, pucOut) != 0)
    {
        memset(pucOut, 0, UPDATE_SIGN_DIGEST_LEN);
    }
    UPDATE_DigestFree(pstDigest);
}

// Stores little-endian whatever the host's byte order: 0x00012000 becomes 00 20 01 00. It
// overwrites existing bytes, so the vector must already reach ulAt + 4.
void DeltaPut32(std::vector<uint8_t> *pvec, size_t ulAt, uint32_t ui)
{
    for (int i = 0; i < 4; i++)
    {
        (*pvec)[ulAt + i] = (uint8_t)(ui >> (8 * i));
    }
}

// The low word goes first, which keeps all eight bytes little-endian.
void DeltaPut64(std::vector<uint8_t> *pvec, size_t ulAt, uint64_t ull)
{
    DeltaPut32(pvec, ulAt, (uint32_t)ull);
    DeltaPut32(pvec, ulAt + 4, (uint32_t)(ull >> 32));
}

/* One image of the new package built from a base. */
struct DeltaRange
{
    // Position in the new package, not in the old one.
    uint32_t uiOffset;
    uint32_t uiLength;
    // Index into astBase of the delta and into the vector of base offsets.
    uint32_t uiBase;
};

/* A planned segment: a range of the target and what it is made from. */
struct DeltaPiece
{
    uint32_t uiKind;
    // Has a meaning for pieces made from a base; plain pieces carry 0.
    uint32_t uiBase;
    uint64_t ullOffset;
    uint32_t uiLength;
};

// Cuts from ullFrom on, not at multiples of the chunk size in the target: a range of two and a
// half chunks gives two full pieces and a half one. An empty range adds nothing, so callers need
// not test for gaps.
void DeltaSplit(uint32_t uiKind, uint32_t uiBase, uint64_t ullFrom, uint64_t ullTo,
                std::vector<DeltaPiece> *pvecPiece)
{
    for (uint64_t ull = ullFrom; ull < ullTo; ull += UPDATE_DELTA_CHUNK)
    {
        uint64_t ullLen = std::min<uint64_t>(UPDATE_DELTA_CHUNK, ullTo - ull);
        pvecPiece->push_back({uiKind, uiBase, ull, (uint32_t)ullLen});
    }
}

/* What the bases are made of: the two packages and their tables. */
struct DeltaPair
{
    // The packages are referenced, not copied, and must outlive this structure. The two tables are
    // read and freed by DeltaFindBases.
    const std::vector<uint8_t> &vecOld;
    const std::vector<uint8_t> &vecNew;
    SUB_IMAGE_TABLE_S stOld;
    SUB_IMAGE_TABLE_S stNew;
};

/* Entry iIndex of OLD as a base of kind uiKind (item uiItem) for the same
 * entry of NEW, when both packages carry it. */
void DeltaAddBase(DeltaPair *pstPair, int32_t iIndex, uint32_t uiKind, uint32_t uiItem,
                  UPDATE_DELTA_S *pstDelta, std::vector<DeltaRange> *pvecRange,
                  std::vector<uint32_t> *pvecBaseOffset)
{
    const SUB_IMAGE_S *pstO = UPDATE_GetSubImage(&pstPair->stOld, iIndex);
    const SUB_IMAGE_S *pstN = UPDATE_GetSubImage(&pstPair->stNew, iIndex);
    // An entry that is missing, empty or refused by the check against its own package's size is
    // skipped without an error. Its bytes in the new package then end up in plain pieces, so the
    // delta grows but still covers the target.
    if (pstO == nullptr || pstN == nullptr || pstO->FileLength == 0 || pstN->FileLength == 0 ||
        UPDATE_SubImageProblem(pstO, pstPair->vecOld.size(), PACKET_BODY_OFFSET) != nullptr ||
        UPDATE_SubImageProblem(pstN, pstPair->vecNew.size(), PACKET_BODY_OFFSET) != nullptr)
    {
        return;
    }
    UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[pstDelta->uiBases];
    pstBase->uiKind = uiKind;
    pstBase->uiItem = uiItem;
    /* The running updater is read from its own file, not from flash. */
    pstBase->uiFlashOffset = uiKind == UPDATE_DELTA_BASE_IMAGE ? pstO->FlashOffset : 0;
    // Length and digest describe the old image, while the range added below describes the new one;
    // the two lengths may differ.
    pstBase->ullLength = pstO->FileLength;
    DeltaSha(pstPair->vecOld.data() + pstO->FileOffset, pstO->FileLength, pstBase->aucSha);
    // Grows in step with uiBases, so entry i is the position of base i in the old package. The
    // count is raised last because the range needs the number of this base, not of the next.
    pvecBaseOffset->push_back(pstO->FileOffset);
    pvecRange->push_back({pstN->FileOffset, pstN->FileLength, pstDelta->uiBases});
    pstDelta->uiBases++;
}

/* The bases (images present in both packages, and OLD's updater when
 * bUpdater) and the new images made from them. */
int DeltaFindBases(const char *pszOld, const char *pszNew, const std::vector<uint8_t> &vecOld,
                   const std::vector<uint8_t> &vecNew, int bUpdater, UPDATE_DELTA_S *pstDelta,
                   std::vector<DeltaRange> *pvecRange, std::vector<uint32_t> *pvecBaseOffset)
{
    // The tables start out zeroed so that the error path can free the old one even when reading it
    // failed.
    DeltaPair stPair = {vecOld, vecNew, {}, {}};
    if (UPDATE_ReadSubImageTable(MKPKG_Followed(pszOld).c_str(), &stPair.stOld) != 0 ||
        UPDATE_ReadSubImageTable(MKPKG_Followed(pszNew).c_str(), &stPair.stNew) != 0)
    {
        MKPKG_Error("cannot read the sub-image tables");
        UPDATE_FreeSubImageTable(&stPair.stOld);
        return MKPKG_EXIT_FAIL;
    }
    for (uint32_t uiItem : s_auiReused)
    {
        // The item leads through its row to a board slot and from there to the table index, so the
        // board must have been selected before a delta is made.
        int32_t iIndex = g_pstBoard->astSlot[UPDATE_ItemRow(uiItem)->iSlot].iImageIndex;
        DeltaAddBase(&stPair, iIndex, UPDATE_DELTA_BASE_IMAGE, uiItem, pstDelta, pvecRange,
                     pvecBaseOffset);
    }
    if (bUpdater)
    {
        DeltaAddBase(&stPair, MKPKG_UpdaterIndex(), UPDATE_DELTA_BASE_UPDATER, 0, pstDelta,
                     pvecRange, pvecBaseOffset);
    }
    UPDATE_FreeSubImageTable(&stPair.stOld);
    UPDATE_FreeSubImageTable(&stPair.stNew);
    // DeltaPieces walks the target from front to back and needs the ranges by offset. Sorting does
    // not disturb the base numbers, as each range carries its own.
    std::sort(pvecRange->begin(), pvecRange->end(),
              [](const DeltaRange &a, const DeltaRange &b) { return a.uiOffset < b.uiOffset; });
    // Ranges may touch but not overlap: after an image at 1000 of length 500 the next may start at
    // 1500, not at 1499. An overlap would make the pieces cover some target bytes twice.
    for (size_t i = 1; i < pvecRange->size(); i++)
    {
        if ((*pvecRange)[i - 1].uiOffset + (*pvecRange)[i - 1].uiLength > (*pvecRange)[i].uiOffset)
        {
            MKPKG_Error("%s: images overlap", pszNew);
            return MKPKG_EXIT_FAIL;
        }
    }
    return MKPKG_EXIT_OK;
}

// Each piece becomes a zstd frame of its own from a fresh context, so it can be decompressed
// without the pieces before it. pucBase and ullBaseLen are used for base pieces alone.
int DeltaCompress(const DeltaPiece &stPiece, const std::vector<uint8_t> &vecNew,
                  const uint8_t *pucBase, uint64_t ullBaseLen, int iLevel,
                  std::vector<uint8_t> *pvecOut)
{
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> pCctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // The bound is the worst case for this input size, so the compression cannot run out of output
    // space.
    size_t ulBound = ZSTD_compressBound(stPiece.uiLength);
    std::vector<uint8_t> vecBuf(ulBound);
    ZSTD_CCtx_setParameter(pCctx.get(), ZSTD_c_compressionLevel, iLevel);
    if (stPiece.uiKind == UPDATE_DELTA_SEG_BASE)
    {
        /* The whole base lies within the window of every chunk made from it. */
        int iLog = 10; /* zstd's smallest window */
        // Takes the smallest power of two that holds base and piece, up to the format's limit. For
        // 6,000,000 bytes together, 2^22 (4,194,304) is too small and 2^23 (8,388,608) is enough,
        // so the log is 23 if the limit allows it.
        while (iLog < UPDATE_DELTA_WINDOW_LOG && (1ull << iLog) < ullBaseLen + stPiece.uiLength)
        {
            iLog++;
        }
        ZSTD_CCtx_setParameter(pCctx.get(), ZSTD_c_windowLog, iLog);
        // Lets zstd find matches far back in a large base, which the normal search tables of a
        // level may miss.
        ZSTD_CCtx_setParameter(pCctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
        // zstd keeps a reference to the base instead of a copy, so the old package must stay in
        // memory until ZSTD_compress2 returns. A prefix applies to the next frame alone, and
        // decompression needs the very same bytes.
        ZSTD_CCtx_refPrefix(pCctx.get(), pucBase, (size_t)ullBaseLen);
    }
    size_t ulLen = ZSTD_compress2(pCctx.get(), vecBuf.data(), ulBound,
                                  vecNew.data() + stPiece.ullOffset, stPiece.uiLength);
    if (ZSTD_isError(ulLen))
    {
        MKPKG_Error("compression failed: %s", ZSTD_getErrorName(ulLen));
        return MKPKG_EXIT_FAIL;
    }
    vecBuf.resize(ulLen);
    pvecOut->swap(vecBuf);
    return MKPKG_EXIT_OK;
}

/* The header region and segment table of a planned delta, data appended. */
void DeltaLayout(const UPDATE_DELTA_S *pstDelta, const std::vector<uint8_t> &vecNew,
                 const std::vector<DeltaPiece> &vecPiece,
                 const std::vector<std::vector<uint8_t>> &vecData, std::vector<uint8_t> *pvecOut)
{
    std::vector<uint8_t> &v = *pvecOut;
    // Everything up to the end of the table starts as zero, so fields not written below, the guard
    // word among them, read as 0.
    v.assign(UPDATE_DeltaTableEnd((uint32_t)vecPiece.size()), 0);
    // Copies the start of the new package, so the delta carries its head text. The count, magic
    // and fields must be written after this, or the copy would overwrite them.
    memcpy(v.data(), vecNew.data(), UPDATE_DELTA_HEAD_COPY);
    DeltaPut32(pvecOut, PACKET_COUNT_OFFSET, 1);
    memcpy(v.data() + UPDATE_DELTA_MAGIC_OFFSET, UPDATE_DELTA_MAGIC, strlen(UPDATE_DELTA_MAGIC));
    // Offsets from here: version 0, base count 4, segment count 8, target size 16, target SHA-256
    // 24, fallback name 56 (24 plus 32 digest bytes), then the base records. The word at 12 stays
    // zero.
    size_t ulF = UPDATE_DELTA_FIELDS_OFFSET;
    int bUpdater = 0;
    for (uint32_t i = 0; i < pstDelta->uiBases; i++)
    {
        bUpdater |= pstDelta->astBase[i].uiKind == UPDATE_DELTA_BASE_UPDATER;
    }
    /* Readers of version 1 still take a delta that needs nothing newer. */
    DeltaPut32(pvecOut, ulF, bUpdater ? UPDATE_DELTA_VERSION : UPDATE_DELTA_VERSION_1);
    DeltaPut32(pvecOut, ulF + 4, pstDelta->uiBases);
    DeltaPut32(pvecOut, ulF + 8, (uint32_t)vecPiece.size());
    DeltaPut64(pvecOut, ulF + 16, vecNew.size());
    memcpy(v.data() + ulF + 24, pstDelta->aucTargetSha, UPDATE_SIGN_DIGEST_LEN);
    // Copied without its terminator; MKPKG_DeltaMakeWith limits the length to less than the field,
    // so at least one zero byte follows the name.
    memcpy(v.data() + ulF + 56, pstDelta->szFallback, strlen(pstDelta->szFallback));
    size_t ulBases = ulF + 56 + UPDATE_DELTA_NAME_LEN;
    for (uint32_t i = 0; i < pstDelta->uiBases; i++)
    {
        const UPDATE_DELTA_BASE_S *pstBase = &pstDelta->astBase[i];
        size_t ulAt = ulBases + i * UPDATE_DELTA_BASE_SIZE;
        // One word holds both values, the item in the low 16 bits and the kind above: item 4 of
        // kind 1 would be stored as 0x00010004. An item must therefore fit in 16 bits.
        DeltaPut32(pvecOut, ulAt, pstBase->uiItem | pstBase->uiKind << 16);
        DeltaPut32(pvecOut, ulAt + 4, pstBase->uiFlashOffset);
        DeltaPut64(pvecOut, ulAt + 8, pstBase->ullLength);
        memcpy(v.data() + ulAt + 16, pstBase->aucSha, UPDATE_SIGN_DIGEST_LEN);
    }
    for (size_t i = 0; i < vecPiece.size(); i++)
    {
        // Offset 16 holds the compressed size. Neither the output position nor the data position
        // is stored; both follow from adding up earlier entries, so the pieces must be in target
        // order without gaps.
        size_t ulAt = PACKET_BODY_OFFSET + i * UPDATE_DELTA_SEG_SIZE;
        DeltaPut32(pvecOut, ulAt, vecPiece[i].uiKind);
        DeltaPut32(pvecOut, ulAt + 4, vecPiece[i].uiBase);
        DeltaPut32(pvecOut, ulAt + 8, vecPiece[i].uiLength);
        DeltaPut64(pvecOut, ulAt + 16, vecData[i].size());
    }
    // The data follows in table order with nothing between the frames. Appending may move the
    // buffer, so no pointer taken from v.data() earlier may be used after this.
    for (const auto &vecSeg : vecData)
    {
        v.insert(v.end(), vecSeg.begin(), vecSeg.end());
    }
}

/* A zstd frame of raw blocks holding pucData (RFC 8878: single segment,
 * 4-byte content size, no checksum): the bytes stand as they are, so a
 * damaged byte still changes the output. */
std::vector<uint8_t> DeltaRawFrame(const uint8_t *pucData, uint32_t uiLen)
{
    const uint32_t uiBlock = 128u * 1024u; /* zstd's largest block */
    // Nine header bytes: four of magic, one descriptor and four of content size.
    std::vector<uint8_t> vec(9, 0);
    DeltaPut32(&vec, 0, 0xFD2FB528u); /* ZSTD_MAGICNUMBER */
    vec[4] = 0xA0;                    /* 4-byte content size, single segment */
    DeltaPut32(&vec, 5, uiLen);
    // An empty input still gets one block, as a frame needs a last one; the break below ends that
    // case. An input of 300,000 bytes gives blocks of 131,072, 131,072 and 37,856.
    for (uint32_t uiAt = 0; uiAt < uiLen || uiLen == 0; uiAt += uiBlock)
    {
        uint32_t uiPart = std::min(uiBlock, uiLen - uiAt);
        // Bit 0 marks the last block, bits 1 and 2 are zero for raw, and the size starts at bit 3.
        // A last block of 37,856 bytes gives 0x049F01, stored low byte first as 01 9F 04.
        uint32_t uiHead = (uiPart << 3) | (uiAt + uiPart >= uiLen ? 1u : 0u); /* raw, last */
        vec.push_back((uint8_t)uiHead);
        vec.push_back((uint8_t)(uiHead >> 8));
        vec.push_back((uint8_t)(uiHead >> 16));
        vec.insert(vec.end(), pucData + uiAt, pucData + uiAt + uiPart);
        if (uiLen == 0)
        {
            break;
        }
    }
    return vec;
}

/* A delta shorter than UPDATE_DELTA_MIN_SIZE would be taken for an error
 * page by the download. It is made long enough, without a byte that the
 * rebuild would not check: the last plain piece (the head, when nothing
 * else is plain) is split into pieces of its own, each a raw frame whose
 * bytes are output (24 bytes of table and 12 of frame per piece beside
 * them); the pieces before it keep their places in the table. */
void DeltaPad(const std::vector<uint8_t> &vecNew, std::vector<DeltaPiece> *pvecPiece,
              std::vector<std::vector<uint8_t>> *pvecData)
{
    // What one more piece adds besides its content: a table entry, the 9-byte frame header and a
    // 3-byte block header.
    const size_t ulPerPiece = UPDATE_DELTA_SEG_SIZE + 12;
    size_t ulSize = UPDATE_DeltaTableEnd((uint32_t)pvecPiece->size());
    for (const auto &vec : *pvecData)
    {
        ulSize += vec.size();
    }
    // Stays one past the piece examined, so 0 after the loop means that no plain piece exists.
    size_t ulAt = pvecPiece->size();
    while (ulAt > 0 && (*pvecPiece)[ulAt - 1].uiKind != UPDATE_DELTA_SEG_PLAIN)
    {
        ulAt--;
    }
    // The decrement happens after the comparison, and just when the delta is too short; it turns
    // ulAt from one past the piece into its index.
    if (ulSize >= UPDATE_DELTA_MIN_SIZE || ulAt-- == 0)
    {
        return;
    }
    DeltaPiece stHead = (*pvecPiece)[ulAt];
    /* Without that piece's own frame: what the raw pieces must add up to. */
    size_t ulRest = ulSize - (*pvecData)[ulAt].size() - UPDATE_DELTA_SEG_SIZE;
    // Cannot wrap: ulRest is below ulSize, which was just found to be below the minimum.
    size_t ulNeed = UPDATE_DELTA_MIN_SIZE - ulRest;
    // If 1000 bytes are needed, the piece holds 400 and each piece costs 36, then 600 / 36 + 1 =
    // 17 pieces give 400 + 612 = 1012 bytes, while 16 would stop at 976.
    size_t ulPieces = ulNeed <= stHead.uiLength ? 1 : (ulNeed - stHead.uiLength) / ulPerPiece + 1;
    // Capped so that no piece is empty and the table, where the new pieces replace one entry,
    // stays within UPDATE_DELTA_MAX_SEGS.
    ulPieces = std::min<size_t>(
        {ulPieces, stHead.uiLength, UPDATE_DELTA_MAX_SEGS - (pvecPiece->size() - 1)});
    std::vector<DeltaPiece> vecHead;
    std::vector<std::vector<uint8_t>> vecHeadData;
    for (size_t i = 0; i < ulPieces; i++)
    {
        // Each end is computed like the next start, so rounding leaves no gap: 10 bytes in 3
        // pieces are cut at 3 and 6, giving lengths 3, 3 and 4.
        uint64_t ullFrom = stHead.ullOffset + stHead.uiLength * i / ulPieces;
        uint64_t ullTo = stHead.ullOffset + stHead.uiLength * (i + 1) / ulPieces;
        vecHead.push_back({UPDATE_DELTA_SEG_PLAIN, 0, ullFrom, (uint32_t)(ullTo - ullFrom)});
        vecHeadData.push_back(DeltaRawFrame(vecNew.data() + ullFrom, (uint32_t)(ullTo - ullFrom)));
    }
    // Both vectors are changed at the same index, as entry i of one must keep describing entry i
    // of the other.
    pvecPiece->erase(pvecPiece->begin() + (long)ulAt);
    pvecPiece->insert(pvecPiece->begin() + (long)ulAt, vecHead.begin(), vecHead.end());
    pvecData->erase(pvecData->begin() + (long)ulAt);
    pvecData->insert(pvecData->begin() + (long)ulAt, vecHeadData.begin(), vecHeadData.end());
}

/* Sets the guard word so that the delta's body checksum is not the target's:
 * a reader that takes the delta for a package refuses it at the checksum. */
void DeltaGuard(const std::vector<uint8_t> &vecNew, size_t ulGuard, std::vector<uint8_t> *pvecOut)
{
    // Both checksums run from PACKET_BODY_OFFSET to the end with the same start value, so they can
    // be compared directly. The target must be at least that long, which the caller checks.
    uint32_t uiTarget = UPDATE_Crc32Mpeg2(vecNew.data() + PACKET_BODY_OFFSET,
                                          vecNew.size() - PACKET_BODY_OFFSET, 0xffffffffu);
    const uint8_t *puc = pvecOut->data() + PACKET_BODY_OFFSET;
    // Changing the guard from 0 to 1 flips a single bit, and a CRC differs for two inputs of equal
    // length that differ in one bit, so a second comparison is not needed.
    if (UPDATE_Crc32Mpeg2(puc, pvecOut->size() - PACKET_BODY_OFFSET, 0xffffffffu) == uiTarget)
    {
        DeltaPut32(pvecOut, ulGuard, 1);
    }
}

} // namespace

/* The pieces of a target of ullSize bytes: the reused ranges patched
 * against their bases, the bytes between them plain. */
static void DeltaPieces(const std::vector<DeltaRange> &vecRange, uint64_t ullSize,
                        std::vector<DeltaPiece> *pvecPiece)
{
    // Needs ranges sorted and free of overlap. With a target of 1000 bytes and one range at 200 of
    // length 300, the pieces are plain 0 to 200, base 200 to 500 and plain 500 to 1000, each cut
    // further where it exceeds a chunk.
    uint64_t ullPos = 0;
    for (const DeltaRange &r : vecRange)
    {
        DeltaSplit(UPDATE_DELTA_SEG_PLAIN, 0, ullPos, r.uiOffset, pvecPiece);
        // Widened before the addition so that offset plus length cannot wrap at 32 bits.
        DeltaSplit(UPDATE_DELTA_SEG_BASE, r.uiBase, r.uiOffset, (uint64_t)r.uiOffset + r.uiLength,
                   pvecPiece);
        ullPos = (uint64_t)r.uiOffset + r.uiLength;
    }
    DeltaSplit(UPDATE_DELTA_SEG_PLAIN, 0, ullPos, ullSize, pvecPiece);
}

// Leaves the updater out as a base, so the result is of version 1.
int MKPKG_DeltaMake(const char *pszOld, const char *pszNew, const char *pszFull, int iLevel,
                    std::vector<uint8_t> *pvecDelta)
{
    return MKPKG_DeltaMakeWith(pszOld, pszNew, pszFull, iLevel, 0, pvecDelta);
}

// Runs the whole creation in memory; *pvecDelta is written once every piece has been compressed
// and is left alone on failure. Bad input gives the usage status, other failures the general one.
int MKPKG_DeltaMakeWith(const char *pszOld, const char *pszNew, const char *pszFull, int iLevel,
                        int bUpdater, std::vector<uint8_t> *pvecDelta)
{
    std::vector<uint8_t> vecOld, vecNew;
    DeltaPtr pDelta = DeltaAlloc();
    std::vector<DeltaRange> vecRange;
    std::vector<uint32_t> vecBaseOffset;
    if (DeltaReadFile(pszOld, &vecOld) != MKPKG_EXIT_OK ||
        DeltaReadFile(pszNew, &vecNew) != MKPKG_EXIT_OK)
    {
        return MKPKG_EXIT_FAIL;
    }
    // The lower size limit keeps the subtraction in DeltaGuard from wrapping. A target that is
    // itself a delta is refused, and the name must leave room for its terminator in the fixed
    // field.
    if (vecNew.size() < PACKET_BODY_OFFSET || vecNew.size() > UPDATE_DELTA_MAX_TARGET ||
        UPDATE_DeltaIsDelta(vecNew.data(), vecNew.size()) || !UPDATE_DeltaNameValid(pszFull) ||
        strlen(pszFull) >= UPDATE_DELTA_NAME_LEN)
    {
        MKPKG_Error("%s is no package, or '%s' no relative name of at most %d characters", pszNew,
                    pszFull, UPDATE_DELTA_NAME_LEN - 1);
        return MKPKG_EXIT_USAGE;
    }
    int iRet = DeltaFindBases(pszOld, pszNew, vecOld, vecNew, bUpdater, pDelta.get(), &vecRange,
                              &vecBaseOffset);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    memcpy(pDelta->szFallback, pszFull, strlen(pszFull) + 1);
    DeltaSha(vecNew.data(), vecNew.size(), pDelta->aucTargetSha);

    std::vector<DeltaPiece> vecPiece;
    DeltaPieces(vecRange, vecNew.size(), &vecPiece);
    // Tested before the compression, which takes most of the time. DeltaPad keeps to the same
    // limit afterwards.
    if (vecPiece.size() > UPDATE_DELTA_MAX_SEGS)
    {
        MKPKG_Error("%s: too large for one delta", pszNew);
        return MKPKG_EXIT_FAIL;
    }
    std::vector<std::vector<uint8_t>> vecData(vecPiece.size());
    for (size_t i = 0; i < vecPiece.size() && iRet == MKPKG_EXIT_OK; i++)
    {
        int bBase = vecPiece[i].uiKind == UPDATE_DELTA_SEG_BASE;
        const uint8_t *pucBase =
            bBase ? vecOld.data() + vecBaseOffset[vecPiece[i].uiBase] : nullptr;
        // A base piece gets the whole old image as its prefix, not just the part at the same
        // position, so content that moved within the image is still matched.
        uint64_t ullBaseLen = bBase ? pDelta->astBase[vecPiece[i].uiBase].ullLength : 0;
        iRet = DeltaCompress(vecPiece[i], vecNew, pucBase, ullBaseLen, iLevel, &vecData[i]);
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        // The order is fixed: padding can change the number of pieces and hence the table size
        // that the layout writes, and the guard needs the checksum of the finished delta.
        DeltaPad(vecNew, &vecPiece, &vecData);
        DeltaLayout(pDelta.get(), vecNew, vecPiece, vecData, pvecDelta);
        // The guard word is the last part of the table region. Its place is computed from the
        // piece count after padding, as the earlier count could point into the table.
        DeltaGuard(vecNew,
                   UPDATE_DeltaTableEnd((uint32_t)vecPiece.size()) - UPDATE_DELTA_GUARD_SIZE,
                   pvecDelta);
    }
    return iRet;
}

namespace
{

int DeltaCreate(int argc, char **argv)
{
    static const struct option s_astOpt[] = {{"from", required_argument, nullptr, 'f'},
                                             {"to", required_argument, nullptr, 't'},
                                             {"output", required_argument, nullptr, 'o'},
                                             {"full", required_argument, nullptr, 'n'},
                                             {"level", required_argument, nullptr, 'l'},
                                             {"no-updater-base", no_argument, nullptr, 'u'},
                                             {nullptr, 0, nullptr, 0}};
    const char *pszFrom = nullptr, *pszTo = nullptr, *pszOut = nullptr, *pszFull = nullptr;
    int iLevel = DELTA_DEFAULT_LEVEL;
    int bUpdater = 1;
    int iOpt;
    // Just -o has a short form; the other options must be written out.
    while ((iOpt = getopt_long(argc, argv, "o:", s_astOpt, nullptr)) != -1)
    {
        switch (iOpt)
        {
        case 'f':
            pszFrom = optarg;
            break;
        case 't':
            pszTo = optarg;
            break;
        case 'o':
            pszOut = optarg;
            break;
        case 'n':
            pszFull = optarg;
            break;
        case 'l':
            // Text without a leading number gives 0, which the range check below refuses.
            iLevel = (int)strtol(optarg, nullptr, 10);
            break;
        case 'u':
            bUpdater = 0;
            break;
        default:
            return DeltaUsage("unknown option");
        }
    }
    // Every argument must belong to an option; a stray file name leaves optind short of argc.
    if (pszFrom == nullptr || pszTo == nullptr || pszOut == nullptr || optind != argc ||
        iLevel < 1 || iLevel > ZSTD_maxCLevel())
    {
        return DeltaUsage("create needs --from, --to and -o (and a level of 1..22)");
    }
    // The default is the last path component: "out/NEW.bin" becomes "NEW.bin". MKPKG_DeltaMakeWith
    // wants a relative name, so the directory of --to must not go into the delta.
    if (pszFull == nullptr)
    {
        const char *pszSlash = strrchr(pszTo, '/');
        pszFull = pszSlash != nullptr ? pszSlash + 1 : pszTo;
    }
    std::vector<uint8_t> vecDelta;
    int iRet = MKPKG_DeltaMakeWith(pszFrom, pszTo, pszFull, iLevel, bUpdater, &vecDelta);
    return iRet == MKPKG_EXIT_OK ? DeltaWriteFile(pszOut, vecDelta) : iRet;
}

// pszOut needs 2 * ulLen + 1 bytes. Each step writes two digits and a terminator, which the next
// step overwrites.
void DeltaHex(const uint8_t *puc, size_t ulLen, char *pszOut)
{
    for (size_t i = 0; i < ulLen; i++)
    {
        snprintf(pszOut + 2 * i, 3, "%02x", puc[i]);
    }
}

// The result is a fixed string for printing; an item without a row or role shows as "?" instead of
// failing.
const char *DeltaRole(uint32_t uiItem)
{
    const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(uiItem);
    return pstRow != nullptr && pstRow->pszRole != nullptr ? pstRow->pszRole : "?";
}

/* The role word of a base: its item's, or "updater". */
const char *DeltaBaseRole(const UPDATE_DELTA_BASE_S *pstBase)
{
    return pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER ? DELTA_UPDATER_ROLE
                                                        : DeltaRole(pstBase->uiItem);
}

/* Prints the target ranges base uiBase produces, "OFFSET+LENGTH" each
 * (JSON: [OFFSET, LENGTH] pairs); adjacent segments form one range. */
void DeltaPrintRanges(const UPDATE_DELTA_S *d, uint32_t uiBase, int bJson)
{
    int bFirst = 1;
    for (uint32_t s = 0; s < d->uiSegs; s++)
    {
        const UPDATE_DELTA_SEG_S *pstSeg = &d->astSeg[s];
        if (pstSeg->uiKind != UPDATE_DELTA_SEG_BASE || pstSeg->uiBase != uiBase)
        {
            continue;
        }
        uint64_t ullLen = pstSeg->uiOutLen;
        // Advances the outer index as well, so merged segments are not visited again. Neighbours
        // in the table are neighbours in the target: segments of 1000, 1000 and 500 bytes from
        // 4096 on print as "4096+2500".
        while (s + 1 < d->uiSegs && d->astSeg[s + 1].uiKind == UPDATE_DELTA_SEG_BASE &&
               d->astSeg[s + 1].uiBase == uiBase)
        {
            ullLen += d->astSeg[++s].uiOutLen;
        }
        printf(bJson ? "%s[%llu, %llu]" : "%s%llu+%llu",
               bFirst  ? ""
               : bJson ? ", "
                       : " ",
               (unsigned long long)pstSeg->ullOutOffset, (unsigned long long)ullLen);
        bFirst = 0;
    }
}

/* Prints the delta d of llSize bytes, as text or as one JSON object. */
void DeltaInfoPrint(const UPDATE_DELTA_S *d, off_t llSize, int bJson)
{
    // Used for the target's digest first and then again for each base, so it must be printed
    // before the next conversion.
    char szSha[2 * UPDATE_SIGN_DIGEST_LEN + 1];
    /* The target's head text up to its checksum field, '$' as it is. */
    const char *pcHead = (const char *)d->aucHead;
    // Bounded, as the head need not contain a terminator within the field; the fallback name below
    // is handled in the same way.
    size_t ulHead = strnlen(pcHead, PACKET_HEAD_LEN - 1);
    std::string strHead = bJson ? MKPKG_JsonText(pcHead, ulHead) : MKPKG_Shown(pcHead, ulHead);
    size_t ulFull = strnlen(d->szFallback, sizeof(d->szFallback));
    std::string strFull =
        bJson ? MKPKG_JsonText(d->szFallback, ulFull) : MKPKG_Shown(d->szFallback, ulFull);
    DeltaHex(d->aucTargetSha, UPDATE_SIGN_DIGEST_LEN, szSha);
    uint64_t ullPlain = 0, ullPatched = 0;
    for (uint32_t s = 0; s < d->uiSegs; s++)
    {
        (d->astSeg[s].uiKind == UPDATE_DELTA_SEG_BASE ? ullPatched : ullPlain) +=
            d->astSeg[s].uiOutLen;
    }
    // Both formats take the same arguments in the same order, so a value added to one must be
    // added to the other and to the printf call.
    const char *pszFmt = bJson ? ", \"size\": %lld, \"version\": %u, \"target_size\": %llu, "
                                 "\"target_sha256\": \"%s\", \"target_head\": %s, "
                                 "\"full_package\": %s, \"segments\": %u, \"plain_bytes\": "
                                 "%llu, \"patched_bytes\": %llu, \"bases\": ["
                               : "delta size:    %lld\nversion:       %u\ntarget size:   "
                                 "%llu\ntarget sha256: %s\ntarget head:   %s\nfull package:  "
                                 "%s\nsegments:      %u (%llu bytes plain, %llu patched)\n";
    if (bJson)
    {
        MKPKG_JsonOpen();
    }
    printf(pszFmt, (long long)llSize, d->uiVersion, (unsigned long long)d->ullTargetSize, szSha,
           strHead.c_str(), strFull.c_str(), d->uiSegs, (unsigned long long)ullPlain,
           (unsigned long long)ullPatched);
    for (uint32_t b = 0; b < d->uiBases; b++)
    {
        const UPDATE_DELTA_BASE_S *pstBase = &d->astBase[b];
        int bImage = pstBase->uiKind == UPDATE_DELTA_BASE_IMAGE;
        DeltaHex(pstBase->aucSha, UPDATE_SIGN_DIGEST_LEN, szSha);
        printf(bJson ? "%s{\"role\": \"%s\", \"length\": %llu, \"flash_offset\": %u, "
                       "\"sha256\": \"%s\", \"kind\": \"%s\", \"target_ranges\": ["
                     : "%sbase %s: %llu bytes at flash offset %u, sha256 %s\n"
                       "  kind %s, target ranges ",
               bJson && b > 0 ? ", " : "", DeltaBaseRole(pstBase),
               (unsigned long long)pstBase->ullLength, pstBase->uiFlashOffset, szSha,
               bImage ? "installed image" : "running updater");
        DeltaPrintRanges(d, b, bJson);
        printf(bJson ? "]}" : "\n");
    }
    // Closes the bases array and the object; in text mode nothing is left to print.
    printf(bJson ? "]}\n" : "");
}

int DeltaInfo(int argc, char **argv)
{
    int bJson = 0;
    int i = 1;
    // Options must come before the file, since the scan stops at the first argument without a
    // dash.
    for (; i < argc && argv[i][0] == '-'; i++)
    {
        if (strcmp(argv[i], "--json") != 0)
        {
            return DeltaUsage("info takes --json and one delta");
        }
        bJson = 1;
    }
    if (i + 1 != argc)
    {
        return DeltaUsage("info takes --json and one delta");
    }
    int fd = open(argv[i], O_RDONLY);
    DeltaPtr pDelta = DeltaAlloc();
    const char *pszWhy = strerror(errno);
    if (fd < 0 || UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy) != 0)
    {
        MKPKG_Error("%s: %s", argv[i], pszWhy);
        if (fd >= 0)
        {
            close(fd);
        }
        return MKPKG_EXIT_FAIL;
    }
    // The end offset is the file size. Moving the position does no harm, as the delta has been
    // read and the descriptor is closed next.
    off_t llSize = lseek(fd, 0, SEEK_END);
    close(fd);
    DeltaInfoPrint(pDelta.get(), llSize, bJson);
    return MKPKG_EXIT_OK;
}

/* Where apply finds each base: a package, or image files by role. */
struct DeltaSource
{
    // Null when just --image was given; both sources may also be set together.
    const char *pszPackage;
    // Pairs of item and file name, with item 0 for the updater. The names point into argv.
    std::vector<std::pair<uint32_t, const char *>> vecImage;
};

// Succeeds just when the full length was read. A longer file is accepted and the rest ignored, so
// a partition dump will do; a shorter one fails.
int DeltaReadRange(const char *pszPath, uint64_t ullOffset, uint64_t ullLen, uint8_t *pucBuf)
{
    int fd = open(pszPath, O_RDONLY);
    ssize_t lGot = fd < 0 ? -1 : pread(fd, pucBuf, (size_t)ullLen, (off_t)ullOffset);
    if (fd >= 0)
    {
        close(fd);
    }
    return lGot == (ssize_t)ullLen ? 0 : -1;
}

/* The key of a base among the --image files: its item bit, 0 for the updater. */
uint32_t DeltaBaseItem(const UPDATE_DELTA_BASE_S *pstBase)
{
    return pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER ? 0 : pstBase->uiItem;
}

// Called by UPDATE_DeltaRebuild to fill pucBuf with ullLength bytes of one base; returns 0 or -1.
// An image file for the role takes precedence over the package, and of two files for one role the
// first counts.
int DeltaHostBase(void *pCtx, const UPDATE_DELTA_BASE_S *pstBase, uint8_t *pucBuf)
{
    const DeltaSource *pstSrc = (const DeltaSource *)pCtx;
    for (const auto &stImage : pstSrc->vecImage)
    {
        if (stImage.first == DeltaBaseItem(pstBase))
        {
            return DeltaReadRange(stImage.second, 0, pstBase->ullLength, pucBuf);
        }
    }
    if (pstSrc->pszPackage == nullptr)
    {
        return -1;
    }
    SUB_IMAGE_TABLE_S stTable = {};
    if (UPDATE_ReadSubImageTable(MKPKG_Followed(pstSrc->pszPackage).c_str(), &stTable) != 0)
    {
        return -1;
    }
    int32_t iIndex = pstBase->uiKind == UPDATE_DELTA_BASE_UPDATER
                         ? MKPKG_UpdaterIndex()
                         : g_pstBoard->astSlot[UPDATE_ItemRow(pstBase->uiItem)->iSlot].iImageIndex;
    // Copied by value, so that the entry outlives the table freed on the next line.
    SUB_IMAGE_S stEntry = *UPDATE_GetSubImage(&stTable, iIndex);
    UPDATE_FreeSubImageTable(&stTable);
    // A different length shows that this is not the package the delta was made from, so nothing is
    // read from it.
    if (stEntry.FileLength != pstBase->ullLength)
    {
        return -1;
    }
    return DeltaReadRange(pstSrc->pszPackage, stEntry.FileOffset, pstBase->ullLength, pucBuf);
}

// Splits at the first '=', so the file name may contain more of them. The length is compared as
// well as the text: "kernel=f" is accepted, "kern=f" is not.
int DeltaAddImage(const char *pszArg, DeltaSource *pstSrc)
{
    const char *pszEq = strchr(pszArg, '=');
    // The trailing 0 stands for the updater, which has no item bit and takes its role word from
    // the constant; DeltaBaseItem uses the same convention.
    for (uint32_t uiItem : {UPDATE_ITEM_KERNEL, UPDATE_ITEM_PROGRAM, UPDATE_ITEM_ACTIVEX, 0u})
    {
        const char *pszRole = uiItem != 0 ? DeltaRole(uiItem) : DELTA_UPDATER_ROLE;
        if (pszEq != nullptr && (size_t)(pszEq - pszArg) == strlen(pszRole) &&
            strncmp(pszArg, pszRole, strlen(pszRole)) == 0)
        {
            pstSrc->vecImage.push_back({uiItem, pszEq + 1});
            return 0;
        }
    }
    return -1;
}

// Opens and parses the delta before the output is created, so an unreadable delta leaves no
// temporary file behind.
int DeltaApplyFile(const char *pszDelta, const DeltaSource &stSrc, const char *pszOut)
{
    DeltaPtr pDelta = DeltaAlloc();
    const char *pszWhy = "";
    int iBase = -1;
    int fd = open(pszDelta, O_RDONLY);
    if (fd < 0 || UPDATE_DeltaReadFd(fd, pDelta.get(), &pszWhy) != 0)
    {
        MKPKG_Error("%s: %s", pszDelta, fd < 0 ? strerror(errno) : pszWhy);
        if (fd >= 0)
        {
            close(fd);
        }
        return MKPKG_EXIT_FAIL;
    }
    std::string strTmp;
    int fdOut = DeltaOpenTemp(pszOut, &strTmp);
    if (fdOut < 0)
    {
        close(fd);
        return MKPKG_EXIT_FAIL;
    }
    UPDATE_DELTA_RESULT_E enRet = UPDATE_DeltaRebuild(fd, pDelta.get(), DeltaHostBase,
                                                      (void *)&stSrc, fdOut, &pszWhy, &iBase);
    close(fd);
    // A rebuild that did not end in UPDATE_DELTA_OK makes this remove the temporary file, so an
    // existing pszOut survives a failed run.
    int iRet = DeltaFinishTemp(fdOut, enRet == UPDATE_DELTA_OK, strTmp, pszOut);
    if (iRet != MKPKG_EXIT_OK)
    {
        // iBase keeps its -1 unless the rebuild sets it; when set, the role of that base is added
        // to the message.
        MKPKG_Error("%s: %s%s%s", pszDelta, pszWhy, iBase >= 0 ? ": " : "",
                    iBase >= 0 ? DeltaBaseRole(&pDelta->astBase[iBase]) : "");
    }
    return iRet;
}

int DeltaApply(int argc, char **argv)
{
    static const struct option s_astOpt[] = {{"base", required_argument, nullptr, 'b'},
                                             {"image", required_argument, nullptr, 'i'},
                                             {"output", required_argument, nullptr, 'o'},
                                             {nullptr, 0, nullptr, 0}};
    DeltaSource stSrc = {nullptr, {}};
    const char *pszOut = nullptr;
    int iOpt;
    while ((iOpt = getopt_long(argc, argv, "o:", s_astOpt, nullptr)) != -1)
    {
        if (iOpt == 'b')
        {
            stSrc.pszPackage = optarg;
        }
        else if (iOpt == 'o')
        {
            pszOut = optarg;
        }
        else if (iOpt != 'i' || DeltaAddImage(optarg, &stSrc) != 0)
        {
            // Reached by an unknown option, or by an --image whose role is not known or that has
            // no '='.
            return DeltaUsage("apply takes --base OLD.bin or --image ROLE=FILE (kernel, program, "
                              "activex, updater), and -o");
        }
    }
    // Exactly one plain argument, the delta, must remain. --base and --image may be combined, in
    // which case the package fills in the roles without a file.
    if (pszOut == nullptr || optind + 1 != argc ||
        (stSrc.pszPackage == nullptr && stSrc.vecImage.empty()))
    {
        return DeltaUsage("apply needs one delta, a base and -o");
    }
    return DeltaApplyFile(argv[optind], stSrc, pszOut);
}

} // namespace

// Takes the arguments from the command word on: argv[1] selects the subcommand, which then sees
// its own name as argv[0].
int MKPKG_DeltaMain(int argc, char **argv)
{
    static const struct
    {
        const char *pszName;
        int (*pfnRun)(int, char **);
    } s_astCmd[] = {{"create", DeltaCreate}, {"info", DeltaInfo}, {"apply", DeltaApply}};
    if (argc >= 2)
    {
        for (const auto &c : s_astCmd)
        {
            if (strcmp(argv[1], c.pszName) == 0)
            {
                // getopt keeps its position in a global, so it is set back before a subcommand
                // scans the shifted argument list.
                optind = 1;
                return c.pfnRun(argc - 1, argv + 1);
            }
        }
    }
    // Asking for --help is a success and prints to stdout; a missing or unknown subcommand is a
    // usage error.
    return DeltaUsage(argc >= 2 && strcmp(argv[1], "--help") == 0 ? nullptr
                                                                  : "delta create, info or apply");
}

const MKPKG_CMD_S g_stMkpkgDelta = {
    "delta", MKPKG_DeltaMain, "delta create|info|apply ...  (mkpkg delta --help)\n",
    "delta    a delta file that rebuilds a package from the images a device has\n"
    "         installed: made, shown and applied on the host (mkpkg delta --help).\n"};
