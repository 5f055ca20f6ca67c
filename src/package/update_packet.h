/*
 * The update package Program.bin. A 4096-byte header region without a magic
 * number: header text (256 bytes), compatibility list (1792 bytes), the
 * sub-image count at 2048 and the table of 144-byte entries right after it
 * (running past 4096 when there are more than 14). Sub-image data follows at
 * or after 4096; the body checksum covers 4096 to the end of file. All
 * integers are 32-bit little-endian and are read byte by byte, so the format
 * is the same on any host.
 */
#ifndef UPDATE_PACKET_H
#define UPDATE_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include "entry/update_defs.h"

#define PACKET_HEAD_LEN 256      /* szHead: text, fields split by '$' */
#define PACKET_COMPAT_LEN 1792   /* szCompatList: board types split by '$' */
#define PACKET_COUNT_OFFSET 2048 /* ulSubImageCount */
#define PACKET_TABLE_OFFSET 2052 /* first SUB_IMAGE_S */
#define PACKET_BODY_OFFSET 4096  /* first byte covered by the body checksum */
#define PACKET_FIELD_SEP '$'     /* separator of header fields and board names */

#define SUB_IMAGE_SIZE 144 /* bytes of one table entry in the file */
#define SUB_IMAGE_NAME_LEN 128
#define SUB_IMAGE_MIN_ENTRIES 32 /* every board-profile index (at most 16) lies below */

/* Read and copy chunk of the checksum and the extraction: one heap buffer. */
#define UPDATE_PACKET_CHUNK 0x40000
#define UPDATE_MSG_MALLOC_HEAD "malloc head memery failed!"

/* Fields of the header text, in order; later fields are ignored. */
enum
{
    PACKET_FIELD_INNER = 0,
    PACKET_FIELD_FREE = 1,
    PACKET_FIELD_PUB = 2,
    PACKET_FIELD_CRC = 3,
    PACKET_FIELD_COUNT = 4,
};
#define PACKET_FREE_LEN 32 /* characters kept of the free text field */
#define PACKET_CRC_LEN 32  /* characters kept of the crcSum field */

/* Fixed part of the header region as decoded; the table is read on its own. */
typedef struct
{
    char szHead[PACKET_HEAD_LEN];
    char szCompatList[PACKET_COMPAT_LEN];
    uint32_t ulSubImageCount;
} PACKET_HEAD_S;

typedef struct
{
    char FileName[SUB_IMAGE_NAME_LEN]; /* for logs only; entries are found by index */
    uint32_t FileLength;               /* 0: the package has no such sub-image */
    uint32_t FileOffset;               /* absolute, a signed 32-bit file position */
    uint32_t FlashOffset;
    uint32_t uiReserved;
} SUB_IMAGE_S;

/* A sub-image table with its count. Entries at or past ulCount are missing;
 * so are those past the end of the file, which are not held. */
typedef struct
{
    uint32_t ulCount; /* as the package declares it */
    uint32_t
        ulHeld; /* entries in pstEntry: those the file can hold, at least SUB_IMAGE_MIN_ENTRIES */
    SUB_IMAGE_S *pstEntry;
} SUB_IMAGE_TABLE_S;

/* Cursor over a '$'-separated text of bounded length that need not be
 * terminated within its bound; each separator passed is overwritten with a
 * NUL, so the text is split in place, and the last field is terminated at
 * the bound: the buffer holds ulMax + 1 bytes, and once every field has been
 * taken each of them is a terminated text inside it. */
typedef struct
{
    char *pcNext;
    size_t ulLeft;
    int bMore;
} PACKET_FIELDS_S;

void UPDATE_FieldsInit(PACKET_FIELDS_S *pstFields, char *pszText, size_t ulMax);
/* Next field as pointer and length, terminated; 0 after the last. */
int UPDATE_FieldsNext(PACKET_FIELDS_S *pstFields, char **ppcField, size_t *pulLen);

/* Little-endian integers at any address. */
uint32_t UPDATE_GetLe32(const unsigned char *pucRaw);
void UPDATE_PutLe32(unsigned char *pucRaw, uint32_t uiValue);

/* One table entry to and from its 144 bytes in the file. The decoded name is
 * always terminated (at most 127 characters). */
void UPDATE_DecodeSubImage(const unsigned char *pucRaw, SUB_IMAGE_S *pstEntry);
void UPDATE_EncodeSubImage(const SUB_IMAGE_S *pstEntry, unsigned char *pucRaw);

/* The fixed header part to and from the first PACKET_TABLE_OFFSET bytes. The
 * texts are copied as stored (not necessarily terminated). */
void UPDATE_DecodeHead(const unsigned char *pucRaw, PACKET_HEAD_S *pstHead);
void UPDATE_EncodeHead(const PACKET_HEAD_S *pstHead, unsigned char *pucRaw);

/* Remote name and package path (UPDATE_PATH_LEN bytes each) for the request. */
void UPDATE_GetPacketPath(const UPDATE_REQUEST_S *pstReq, char *pszRemote, char *pszBinFile);

/* The header text and the compatibility list (PACKET_HEAD_LEN and
 * PACKET_COMPAT_LEN bytes, zero-filled first; a short file leaves the rest
 * zero) read from the package open at iFd. 0 or -1. */
int UPDATE_ReadHeadFd(int iFd, char *pszHead, char *pszCompat);

/* The same from the package file; 0, or -1 with a log line. */
int UPDATE_ReadPacketHead(const char *pszBinFile, char *pszHead, char *pszCompat);

/* Reads the table of a package. 0 with the table filled (free it with
 * UPDATE_FreeSubImageTable), or -1 with a log line: no file, count 0, a count
 * whose table does not fit in 32 bits, no memory, a read error. A table cut
 * by the end of file keeps its missing entries zero. */
int UPDATE_ReadSubImageTable(const char *pszBinFile, SUB_IMAGE_TABLE_S *pstTable);
void UPDATE_FreeSubImageTable(SUB_IMAGE_TABLE_S *pstTable);

/* Entry iIndex, or a zero entry (FileLength 0: absent) for an index that is
 * negative or not below the count. Never null. */
const SUB_IMAGE_S *UPDATE_GetSubImage(const SUB_IMAGE_TABLE_S *pstTable, int32_t iIndex);

/* The table's entry array alone, or null on failure; the caller frees it.
 * It has at least SUB_IMAGE_MIN_ENTRIES entries, those at or past the count
 * zero, so any board-profile index reads a valid (possibly absent) entry;
 * past that, only UPDATE_GetSubImage knows the bounds. */
SUB_IMAGE_S *UPDATE_GetSubImageTable(const char *pszBinFile);

/* End of the table of a package with ulCount entries (64 bits: no wrap). */
uint64_t UPDATE_SubImageTableEnd(uint32_t ulCount);

/* Why the bytes of a non-empty entry cannot be read from a package of
 * ullFileSize bytes whose table ends at ullTableEnd, or null when they lie
 * inside the file, after the header region and the table (where the body
 * checksum covers them). Sums are taken in 64 bits. */
const char *UPDATE_SubImageProblem(const SUB_IMAGE_S *pstEntry, uint64_t ullFileSize,
                                   uint64_t ullTableEnd);

/* 1 when two non-empty entries share a byte of the package, else 0. */
int UPDATE_SubImagesOverlap(const SUB_IMAGE_S *pstA, const SUB_IMAGE_S *pstB);

/* 0 with the directory of a path containing "Program.bin" (its trailing "/"
 * kept, "." for the bare name), or -1. */
int UPDATE_CheckBinFile(const char *pszBinFile, char *pszDir, size_t ulSize);

/* 1 when the file lies on tmpfs or ramfs, else 0. */
int UPDATE_IsFileInRam(const char *pszPath);

/* 1 when the package is neither "/tmp/Program.bin" nor in RAM, else 0. */
int UPDATE_PacketOutsideRam(const char *pszBinFile);

#endif
