/*
 * Turns the fixed byte layout of a package's start into structures and back, and answers questions
 * about where a package lies and whether its table makes sense. Reading takes the two header texts
 * on one path and the count with its table on another, each from a descriptor opened for that
 * purpose and closed again. The table goes into one heap array that the caller owns until it is
 * freed. Lookups by index then go through a shared empty entry when the table has nothing there,
 * so an absent item shows as length 0 and not as an error. The range and overlap checks are
 * separate from reading: a table that was read successfully has not been checked yet.
 */
#include "package/update_packet.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "sys/update_file.h"
#include "sys/update_io.h"
#include "sys/update_str.h"

// Type numbers statfs reports for the two Linux filesystems that live in memory. The second has
// its top bit set, so both are kept unsigned.
#define PACKET_TMPFS_MAGIC 0x01021994ul
#define PACKET_RAMFS_MAGIC 0x858458F6ul

// Positions of the four 32-bit words that close an entry; the last ends at 140 + 4 = 144, the size
// of the entry.
#define SUB_IMAGE_LENGTH_AT 128
#define SUB_IMAGE_OFFSET_AT 132
#define SUB_IMAGE_FLASH_AT 136
#define SUB_IMAGE_RESERVED_AT 140

// The table is read from the file straight over an array of this structure, so element i must
// begin at byte i * 144. Any padding or extra field would shift every later entry.
static_assert(sizeof(SUB_IMAGE_S) == SUB_IMAGE_SIZE, "an entry is 144 bytes in memory too");
static_assert(PACKET_COMPAT_LEN + PACKET_HEAD_LEN == PACKET_COUNT_OFFSET, "count follows texts");

/* The entry every missing index reads: length 0, the item is absent. */
static const SUB_IMAGE_S s_stNoImage = {};

// Assembled byte by byte, so neither the host's byte order nor the alignment of pucRaw matters.
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int. Bytes 90 00 00 00 (hex) give 144.
uint32_t UPDATE_GetLe32(const unsigned char *pucRaw)
{
    return (uint32_t)pucRaw[0] | ((uint32_t)pucRaw[1] << 8) | ((uint32_t)pucRaw[2] << 16) |
           ((uint32_t)pucRaw[3] << 24);
}

void UPDATE_PutLe32(unsigned char *pucRaw, uint32_t uiValue)
{
    pucRaw[0] = (unsigned char)uiValue;
    pucRaw[1] = (unsigned char)(uiValue >> 8);
    pucRaw[2] = (unsigned char)(uiValue >> 16);
    pucRaw[3] = (unsigned char)(uiValue >> 24);
}

// The last byte of the name is overwritten with NUL, so a name filling the whole field loses its
// final character but can be used as a text. pucRaw must not overlap pstEntry, since memcpy does
// the copying.
void UPDATE_DecodeSubImage(const unsigned char *pucRaw, SUB_IMAGE_S *pstEntry)
{
    memcpy(pstEntry->FileName, pucRaw, SUB_IMAGE_NAME_LEN);
    pstEntry->FileName[SUB_IMAGE_NAME_LEN - 1] = '\0';
    pstEntry->FileLength = UPDATE_GetLe32(pucRaw + SUB_IMAGE_LENGTH_AT);
    pstEntry->FileOffset = UPDATE_GetLe32(pucRaw + SUB_IMAGE_OFFSET_AT);
    pstEntry->FlashOffset = UPDATE_GetLe32(pucRaw + SUB_IMAGE_FLASH_AT);
    pstEntry->uiReserved = UPDATE_GetLe32(pucRaw + SUB_IMAGE_RESERVED_AT);
}

// The name field is copied whole, including whatever follows its NUL, so an entry should start out
// zeroed if the output is to be reproducible.
void UPDATE_EncodeSubImage(const SUB_IMAGE_S *pstEntry, unsigned char *pucRaw)
{
    memcpy(pucRaw, pstEntry->FileName, SUB_IMAGE_NAME_LEN);
    UPDATE_PutLe32(pucRaw + SUB_IMAGE_LENGTH_AT, pstEntry->FileLength);
    UPDATE_PutLe32(pucRaw + SUB_IMAGE_OFFSET_AT, pstEntry->FileOffset);
    UPDATE_PutLe32(pucRaw + SUB_IMAGE_FLASH_AT, pstEntry->FlashOffset);
    UPDATE_PutLe32(pucRaw + SUB_IMAGE_RESERVED_AT, pstEntry->uiReserved);
}

// Both texts are copied without adding a terminator; a field that is full in the package has no
// NUL here either.
void UPDATE_DecodeHead(const unsigned char *pucRaw, PACKET_HEAD_S *pstHead)
{
    memcpy(pstHead->szHead, pucRaw, PACKET_HEAD_LEN);
    memcpy(pstHead->szCompatList, pucRaw + PACKET_HEAD_LEN, PACKET_COMPAT_LEN);
    pstHead->ulSubImageCount = UPDATE_GetLe32(pucRaw + PACKET_COUNT_OFFSET);
}

void UPDATE_EncodeHead(const PACKET_HEAD_S *pstHead, unsigned char *pucRaw)
{
    memcpy(pucRaw, pstHead->szHead, PACKET_HEAD_LEN);
    memcpy(pucRaw + PACKET_HEAD_LEN, pstHead->szCompatList, PACKET_COMPAT_LEN);
    UPDATE_PutLe32(pucRaw + PACKET_COUNT_OFFSET, pstHead->ulSubImageCount);
}

// bMore starts at 1 even for an empty text, which therefore yields one empty field. If the first
// ulMax bytes hold no NUL, the last field is terminated at pszText[ulMax], so that byte must
// belong to the buffer too.
void UPDATE_FieldsInit(PACKET_FIELDS_S *pstFields, char *pszText, size_t ulMax)
{
    pstFields->pcNext = pszText;
    pstFields->ulLeft = strnlen(pszText, ulMax);
    pstFields->bMore = 1;
}

// Cuts the text in place and hands out pointers into it, so the fields live as long as the buffer.
// Empty fields count: with '$' as separator, "a$$b" gives "a", "" and "b", ulLeft going 4, 2, 1,
// and the fourth call returns 0. A separator at the very end gives a final empty field.
int UPDATE_FieldsNext(PACKET_FIELDS_S *pstFields, char **ppcField, size_t *pulLen)
{
    if (!pstFields->bMore)
    {
        return 0;
    }
    char *pcField = pstFields->pcNext;
    char *pcSep = (char *)memchr(pcField, PACKET_FIELD_SEP, pstFields->ulLeft);
    size_t ulLen = pcSep != nullptr ? (size_t)(pcSep - pcField) : pstFields->ulLeft;
    if (pcSep != nullptr)
    {
        *pcSep = '\0';
        pstFields->pcNext = pcSep + 1;
        pstFields->ulLeft -= ulLen + 1;
    }
    else
    {
        /* The last field ends at the bound: terminated there, inside the
         * buffer, so that it reads as a text of its own like the others. */
        pcField[ulLen] = '\0';
        pstFields->bMore = 0;
    }
    *ppcField = pcField;
    *pulLen = ulLen;
    return 1;
}

// Both output buffers must hold UPDATE_PATH_LEN bytes. pszRemote is the name asked of the source,
// pszBinFile the file the updater then opens; they are the same text when a given path is used
// without fetching.
void UPDATE_GetPacketPath(const UPDATE_REQUEST_S *pstReq, char *pszRemote, char *pszBinFile)
{
    if (pstReq->PathFlag != 0)
    {
        /* "%s/%s" cut to the buffer, as the remote side sees it. */
        UPDATE_StrCopy(pszRemote, UPDATE_PATH_LEN, pstReq->szPath);
        UPDATE_StrAppend(pszRemote, UPDATE_PATH_LEN, "/%s", UPDATE_PACKET_NAME);
        /* TFTP and FTP fetch into RAM; every other transfer uses the package where it lies. */
        int bFetched = pstReq->TransType == TRANS_TYPE_TFTP ||
                       pstReq->TransType == TRANS_TYPE_FTP ||
                       pstReq->TransType == TRANS_TYPE_TFTP_ALT;
        UPDATE_StrCopy(pszBinFile, UPDATE_PATH_LEN, bFetched ? UPDATE_TMP_PACKET : pszRemote);
        return;
    }
    // Without a path the local file is the temporary package whatever the transfer; for the cloud
    // transfer the remote name is that same file.
    UPDATE_StrCopy(pszRemote, UPDATE_PATH_LEN,
                   pstReq->TransType == TRANS_TYPE_CLOUD ? UPDATE_TMP_PACKET : UPDATE_PACKET_NAME);
    UPDATE_StrCopy(pszBinFile, UPDATE_PATH_LEN, UPDATE_TMP_PACKET);
}

/* Entries past the end of the file read as zero: only those the file can
 * hold are kept (at least every board-profile index), so a garbage count
 * costs no memory. */
static int PacketHeldEntries(int fd, uint32_t ulCount, uint32_t *pulHeld)
{
    struct stat stSt;
    if (fstat(fd, &stSt) != 0)
    {
        UPDATE_LOG("Read image file failed.\n");
        return -1;
    }
    // Rounded up, so an entry the file holds only in part still counts. With the table at 2052, a
    // 4096-byte file has 2044 bytes left: 14 whole entries and 28 bytes of another, so 15.
    uint64_t ullInFile =
        (uint64_t)stSt.st_size > PACKET_TABLE_OFFSET
            ? ((uint64_t)stSt.st_size - PACKET_TABLE_OFFSET + SUB_IMAGE_SIZE - 1) / SUB_IMAGE_SIZE
            : 0;
    // The minimum is applied last, so the held number can exceed the declared count; lookups have
    // to respect both.
    uint32_t ulHeld = ullInFile < ulCount ? (uint32_t)ullInFile : ulCount;
    *pulHeld = ulHeld > SUB_IMAGE_MIN_ENTRIES ? ulHeld : SUB_IMAGE_MIN_ENTRIES;
    return 0;
}

/* The first ulCount entries were read over the entry array as raw bytes. */
static void PacketDecodeInPlace(SUB_IMAGE_S *pstEntry, size_t ulCount)
{
    for (size_t i = 0; i < ulCount; i++)
    {
        // Source and destination are the same storage, so each entry is copied out before its
        // fields are written.
        unsigned char aucRaw[SUB_IMAGE_SIZE];
        memcpy(aucRaw, &pstEntry[i], SUB_IMAGE_SIZE);
        UPDATE_DecodeSubImage(aucRaw, &pstEntry[i]);
    }
}

// A short read is not a failure: the zeroing first makes the bytes a short file lacks read as
// empty text. pread leaves the descriptor's file position alone.
int UPDATE_ReadHeadFd(int iFd, char *pszHead, char *pszCompat)
{
    memset(pszHead, 0, PACKET_HEAD_LEN);
    memset(pszCompat, 0, PACKET_COMPAT_LEN);
    return pread(iFd, pszHead, PACKET_HEAD_LEN, 0) < 0 ||
                   pread(iFd, pszCompat, PACKET_COMPAT_LEN, PACKET_HEAD_LEN) < 0
               ? -1
               : 0;
}

int UPDATE_ReadPacketHead(const char *pszBinFile, char *pszHead, char *pszCompat)
{
    int iFd = UPDATE_FileOpenRead(pszBinFile);
    if (iFd < 0)
    {
        UPDATE_LOG("Get version failed (error %s)\n", strerror(errno));
        return -1;
    }
    int iRet = UPDATE_ReadHeadFd(iFd, pszHead, pszCompat);
    if (iRet != 0)
    {
        UPDATE_LOG("Read version file failed!\n");
    }
    close(iFd);
    return iRet;
}

/* Reads the count and the table from an open package into pstTable. */
static int PacketReadTable(int fd, const char *pszBinFile, SUB_IMAGE_TABLE_S *pstTable)
{
    // Zeroed so that a file ending before the count yields 0, which is refused below.
    unsigned char aucCount[4] = {0, 0, 0, 0};
    if (lseek(fd, PACKET_COUNT_OFFSET, SEEK_SET) < 0)
    {
        UPDATE_LOG("lseek image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    ssize_t lGot = UPDATE_ReadFull(fd, aucCount, sizeof(aucCount));
    uint32_t ulCount = UPDATE_GetLe32(aucCount);
    if (lGot < 0 || ulCount == 0)
    {
        UPDATE_LOG("Read image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    UPDATE_LOG("sub image count %lu\n", (unsigned long)ulCount);

    /* The table is read in one piece of 32-bit size; a count beyond that has
     * no entry this program could hold. */
    uint64_t ullTable = (uint64_t)ulCount * SUB_IMAGE_SIZE;
    // The largest count that passes is 29826161, whose table takes 4294967184 bytes.
    if (ullTable > UINT32_MAX || ullTable > SIZE_MAX)
    {
        UPDATE_LOG("sub image count %lu too large. BinFile:%s\n", (unsigned long)ulCount,
                   pszBinFile);
        return -1;
    }
    uint32_t ulHeld = 0;
    if (PacketHeldEntries(fd, ulCount, &ulHeld) != 0)
    {
        return -1;
    }
    // Only declared entries are read. Those added to reach the minimum keep calloc's zeros, even
    // if the file has other data at that place.
    size_t ulRead = (size_t)(ulCount < ulHeld ? ulCount : ulHeld) * SUB_IMAGE_SIZE;
    /* Read over the entry array itself and decoded in place. */
    SUB_IMAGE_S *pstEntry = (SUB_IMAGE_S *)calloc(ulHeld, sizeof(SUB_IMAGE_S));
    if (pstEntry == nullptr)
    {
        UPDATE_LOG("malloc pstFileStruct failed.\n");
        return -1;
    }
    lGot = UPDATE_ReadFull(fd, pstEntry, ulRead);
    if (lGot < 0)
    {
        UPDATE_LOG("Read image file failed.\n");
        free(pstEntry);
        return -1;
    }
    if ((uint64_t)lGot < ullTable)
    {
        UPDATE_LOG_ONLY("sub image table cut at %ld of %lu bytes, missing entries are empty\n",
                        (long)lGot, (unsigned long)ullTable);
    }
    // Rounded up so that a partly read last entry is decoded too, its missing bytes being zero:
    // 500 bytes read give 4 entries, the fourth from 68 bytes.
    PacketDecodeInPlace(pstEntry, ((size_t)lGot + SUB_IMAGE_SIZE - 1) / SUB_IMAGE_SIZE);
    pstTable->ulCount = ulCount;
    pstTable->ulHeld = ulHeld;
    pstTable->pstEntry = pstEntry;
    return 0;
}

// The table is emptied before anything can fail, so after -1 it can still be passed to lookup and
// free.
int UPDATE_ReadSubImageTable(const char *pszBinFile, SUB_IMAGE_TABLE_S *pstTable)
{
    pstTable->ulCount = 0;
    pstTable->ulHeld = 0;
    pstTable->pstEntry = nullptr;
    int fd = UPDATE_FileOpenRead(pszBinFile);
    if (fd < 0)
    {
        UPDATE_LOG("Get patifition failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    int iRet = PacketReadTable(fd, pszBinFile, pstTable);
    close(fd);
    return iRet;
}

void UPDATE_FreeSubImageTable(SUB_IMAGE_TABLE_S *pstTable)
{
    free(pstTable->pstEntry);
    pstTable->pstEntry = nullptr;
    pstTable->ulCount = 0;
    pstTable->ulHeld = 0;
}

// Does not return null. The result points into the table, or at the shared empty entry, and is
// invalid once the table is freed.
const SUB_IMAGE_S *UPDATE_GetSubImage(const SUB_IMAGE_TABLE_S *pstTable, int32_t iIndex)
{
    if (pstTable == nullptr || pstTable->pstEntry == nullptr || iIndex < 0 ||
        (uint32_t)iIndex >= pstTable->ulCount || (uint32_t)iIndex >= pstTable->ulHeld)
    {
        return &s_stNoImage;
    }
    return &pstTable->pstEntry[iIndex];
}

// The counts are dropped, so the caller can rely only on the first SUB_IMAGE_MIN_ENTRIES elements,
// and must release the array with free().
SUB_IMAGE_S *UPDATE_GetSubImageTable(const char *pszBinFile)
{
    SUB_IMAGE_TABLE_S stTable;
    if (UPDATE_ReadSubImageTable(pszBinFile, &stTable) != 0)
    {
        return nullptr;
    }
    return stTable.pstEntry;
}

uint64_t UPDATE_SubImageTableEnd(uint32_t ulCount)
{
    return PACKET_TABLE_OFFSET + (uint64_t)ulCount * SUB_IMAGE_SIZE;
}

// Returns the first problem found, or null when there is none. Length 0 gets no exemption: an
// absent entry with offset 0 is reported as starting inside the header, so callers must skip
// absent entries first.
const char *UPDATE_SubImageProblem(const SUB_IMAGE_S *pstEntry, uint64_t ullFileSize,
                                   uint64_t ullTableEnd)
{
    /* The readers seek to the offset as a signed 32-bit file position. */
    if (pstEntry->FileOffset > INT32_MAX)
    {
        return "offset beyond 2 GiB";
    }
    // Added in 64 bits, as two large 32-bit values would wrap and pass. Offset 5000 with length
    // 1000 needs a file of at least 6000 bytes.
    if ((uint64_t)pstEntry->FileOffset + pstEntry->FileLength > ullFileSize)
    {
        return "ends past the end of the file";
    }
    // Both limits are needed, since a long table can run past the fixed start of the body.
    if (pstEntry->FileOffset < PACKET_BODY_OFFSET || pstEntry->FileOffset < ullTableEnd)
    {
        return "starts inside the header region or the table";
    }
    return nullptr;
}

// Ranges exclude their end, so 5000 to 6000 and 6000 to 7000 do not overlap. Empty entries are
// dismissed first because one lying inside another's range would satisfy the comparison.
int UPDATE_SubImagesOverlap(const SUB_IMAGE_S *pstA, const SUB_IMAGE_S *pstB)
{
    if (pstA->FileLength == 0 || pstB->FileLength == 0)
    {
        return 0;
    }
    uint64_t ullEndA = (uint64_t)pstA->FileOffset + pstA->FileLength;
    uint64_t ullEndB = (uint64_t)pstB->FileOffset + pstB->FileLength;
    return pstA->FileOffset < ullEndB && pstB->FileOffset < ullEndA;
}

// The directory is everything before the first occurrence of the package name and keeps its
// trailing slash, whereas a bare name gives "." without one. A size of 1 or less is refused, as
// even "." needs two bytes.
int UPDATE_CheckBinFile(const char *pszBinFile, char *pszDir, size_t ulSize)
{
    if (ulSize <= 1)
    {
        return -1;
    }
    const char *pszName = strstr(pszBinFile, UPDATE_PACKET_NAME);
    if (pszName == nullptr)
    {
        UPDATE_LOG("update invalid bin file %s (no %s).\n", pszBinFile, UPDATE_PACKET_NAME);
        return -1;
    }
    size_t ulLen = (size_t)(pszName - pszBinFile);
    if (ulLen >= ulSize)
    {
        UPDATE_LOG("update invalid bin file %s (unexpected size %u, max %u).\n", pszBinFile,
                   (unsigned)ulLen, (unsigned)(ulSize - 1));
        return -1;
    }
    if (ulLen == 0)
    {
        UPDATE_StrCopy(pszDir, ulSize, ".");
        return 0;
    }
    memcpy(pszDir, pszBinFile, ulLen);
    pszDir[ulLen] = '\0';
    return 0;
}

// A path statfs cannot examine counts as not in RAM.
int UPDATE_IsFileInRam(const char *pszPath)
{
    struct statfs stFs;
    memset(&stFs, 0, sizeof(stFs));
    if (statfs(pszPath, &stFs) != 0)
    {
        UPDATE_LOG("update check fs of file %s error %s.\n", pszPath, strerror(errno));
        return 0;
    }
    /* f_type is a signed int on 32-bit targets: compare the 32-bit pattern. */
    unsigned long ulType = (uint32_t)stFs.f_type;
    if (ulType != PACKET_TMPFS_MAGIC && ulType != PACKET_RAMFS_MAGIC)
    {
        UPDATE_LOG("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath, ulType,
                   PACKET_TMPFS_MAGIC, PACKET_RAMFS_MAGIC);
        return 0;
    }
    return 1;
}

// The temporary package is recognised by its exact path, without asking the filesystem. For any
// other path a failed statfs leads to 1, outside RAM.
int UPDATE_PacketOutsideRam(const char *pszBinFile)
{
    if (strcmp(pszBinFile, UPDATE_TMP_PACKET) == 0)
    {
        return 0;
    }
    return UPDATE_IsFileInRam(pszBinFile) ? 0 : 1;
}
