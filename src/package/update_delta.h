/*
 * Delta files: what a minor update fetches instead of the full package. A
 * delta rebuilds the full package byte for byte from the images the device
 * has installed, so the rebuilt package goes through the signature, the
 * checksum, the gate and the installer like any fetched one.
 *
 * Every integer is little-endian. Header region (4096 bytes):
 *
 *   offset  width  field
 *   0       2048   the target package's first 2048 bytes (head text, board
 *                  list, signature block): a reader that takes the delta for
 *                  a package sees the target's versions and boards, and then
 *                  a body checksum that never matches (the guard below)
 *   2048    4      1: a sub-image table of one entry
 *   2052    144    that entry: name "PKGDELTA" (the magic), NUL padded, all
 *                  lengths and offsets 0
 *   2196    4      format version: 1, or 2 when a base is the running updater
 *   2200    4      number of bases, 0..8
 *   2204    4      number of segments, 1..4096
 *   2208    4      reserved, 0
 *   2212    8      size of the target package
 *   2220    32     SHA-256 of the target package
 *   2252    128    name of the full package, relative to the delta's own
 *                  location, NUL terminated
 *   2380    8x48   bases: item bit (2), base kind (2), flash offset (4, NOR),
 *                  length of the base bytes (8), their SHA-256 (32); unused
 *                  records zero. Kind 0: the image installed for the item
 *                  (version 1 knows no other). Kind 1 (version 2): the
 *                  updater the device runs, item and offset 0, at most one
 *   2764    ..4096 zero
 *
 * Body: the segment table (24 bytes each: kind, base index, output length,
 * reserved 0, compressed length as 8 bytes), a guard word (0 or 1, chosen so
 * that the body checksum of the delta differs from the target's), then the
 * compressed data of each segment in order. Concatenated, the segments'
 * outputs are the target package. Kind 0 is a zstd frame of its own; kind 1
 * a zstd frame whose prefix is the whole base (the installed image); the
 * segments of one base form one run, so that each base is read once.
 * Each segment's place in the target follows from the lengths before it, so
 * the table also tells which target bytes a base produces: a device whose
 * base does not match fetches just those bytes of the full package.
 */
#ifndef UPDATE_DELTA_H
#define UPDATE_DELTA_H

#include <stddef.h>
#include <stdint.h>

#include "package/update_packet.h"
#include "package/update_sign.h"

#define UPDATE_DELTA_MAGIC "PKGDELTA"
#define UPDATE_DELTA_MAGIC_OFFSET PACKET_TABLE_OFFSET
#define UPDATE_DELTA_VERSION_1 1                   /* images as bases only */
#define UPDATE_DELTA_VERSION 2                     /* the newest: the running updater as a base */
#define UPDATE_DELTA_HEAD_COPY PACKET_COUNT_OFFSET /* bytes of the target taken as they are */
#define UPDATE_DELTA_FIELDS_OFFSET (PACKET_TABLE_OFFSET + SUB_IMAGE_SIZE)
#define UPDATE_DELTA_NAME_OFFSET (UPDATE_DELTA_FIELDS_OFFSET + 56)
#define UPDATE_DELTA_NAME_LEN 128
#define UPDATE_DELTA_MAX_BASES 8
#define UPDATE_DELTA_BASE_SIZE 48
#define UPDATE_DELTA_MAX_SEGS 4096
#define UPDATE_DELTA_SEG_SIZE 24
#define UPDATE_DELTA_GUARD_SIZE 4
/* Output of one segment: the device holds one output and one input buffer
 * of this size beside the base image. */
#define UPDATE_DELTA_CHUNK (2u << 20)
/* Largest zstd window a frame may ask for: base and chunk (32-bit limit). */
#define UPDATE_DELTA_WINDOW_LOG 30
#define UPDATE_DELTA_MAX_TARGET 0x7fffffffu /* package offsets are signed 32-bit */
/* A download shorter than this is taken for an error page: a smaller delta
 * is padded with a zstd skippable frame at the end of its last segment. */
#define UPDATE_DELTA_MIN_SIZE 10240u

typedef enum
{
    UPDATE_DELTA_SEG_PLAIN = 0, /* zstd frame of its own */
    UPDATE_DELTA_SEG_BASE = 1,  /* zstd frame against a base as prefix */
} UPDATE_DELTA_KIND_E;

typedef enum
{
    UPDATE_DELTA_BASE_IMAGE = 0,   /* the item's installed image */
    UPDATE_DELTA_BASE_UPDATER = 1, /* the running updater's own file */
} UPDATE_DELTA_BASE_KIND_E;

typedef struct
{
    uint32_t uiKind;        /* UPDATE_DELTA_BASE_KIND_E */
    uint32_t uiItem;        /* UPDATE_ITEM_KERNEL, _PROGRAM or _ACTIVEX; 0 for the updater */
    uint32_t uiFlashOffset; /* where the writer put it on a NOR chip */
    uint64_t ullLength;
    uint8_t aucSha[UPDATE_SIGN_DIGEST_LEN];
} UPDATE_DELTA_BASE_S;

typedef struct
{
    uint32_t uiKind;
    uint32_t uiBase;
    uint32_t uiOutLen;
    uint64_t ullDataLen;
    uint64_t ullDataOffset; /* derived: where the data lies in the delta */
    uint64_t ullOutOffset;  /* derived: where the output lies in the target */
} UPDATE_DELTA_SEG_S;

/* A parsed delta (about 160 KiB: allocate it, never on a thread's stack). */
typedef struct
{
    uint8_t aucHead[UPDATE_DELTA_HEAD_COPY];
    uint32_t uiVersion;
    uint64_t ullTargetSize;
    uint8_t aucTargetSha[UPDATE_SIGN_DIGEST_LEN];
    char szFallback[UPDATE_DELTA_NAME_LEN];
    uint32_t uiBases;
    UPDATE_DELTA_BASE_S astBase[UPDATE_DELTA_MAX_BASES];
    uint32_t uiSegs;
    UPDATE_DELTA_SEG_S astSeg[UPDATE_DELTA_MAX_SEGS];
    uint32_t uiGuard;
} UPDATE_DELTA_S;

/* Outcome of a rebuild. */
typedef enum
{
    UPDATE_DELTA_OK = 0,
    UPDATE_DELTA_MISMATCH, /* a base is not what the delta expects */
    UPDATE_DELTA_DAMAGED,  /* the patch data does not rebuild the target */
    UPDATE_DELTA_IO,       /* reading, writing or memory failed */
    UPDATE_DELTA_PARTIAL,  /* a sparse rebuild left segments to be fetched */
} UPDATE_DELTA_RESULT_E;

/* Fills pucBuf with the pstBase->ullLength base bytes. 0 or -1. */
typedef int (*UPDATE_DELTA_BASE_FN)(void *pCtx, const UPDATE_DELTA_BASE_S *pstBase,
                                    uint8_t *pucBuf);

/* 1 when the header region in pucHead (ulLen bytes of the file's start)
 * carries the delta magic, else 0. */
int UPDATE_DeltaIsDelta(const uint8_t *pucHead, size_t ulLen);

/* Bytes of the delta's start the parser needs: the header region, and the
 * segment table with its guard word once the header is known. */
size_t UPDATE_DeltaTableEnd(uint32_t uiSegs);

/* Parses a delta from pucBuf (its first ulLen bytes; ullFileSize is the
 * whole file's size) into a zeroed pstDelta. 0, or -1 with *ppszWhy naming
 * the first fault; szFallback is then the full package's name when that
 * name was read and valid, else empty. */
int UPDATE_DeltaParse(const uint8_t *pucBuf, size_t ulLen, uint64_t ullFileSize,
                      UPDATE_DELTA_S *pstDelta, const char **ppszWhy);

/* Reads and parses the delta open at fd. 0, or -1 with *ppszWhy. */
int UPDATE_DeltaReadFd(int fd, UPDATE_DELTA_S *pstDelta, const char **ppszWhy);

/* Writes the target package to fdOut from the delta open at fdDelta and the
 * bases pfnBase reads, one base in memory at a time; every base and the
 * result are checked against their SHA-256. *ppszWhy names a failure and
 * *piBase the base it concerns (-1 for none). */
UPDATE_DELTA_RESULT_E UPDATE_DeltaRebuild(int fdDelta, const UPDATE_DELTA_S *pstDelta,
                                          UPDATE_DELTA_BASE_FN pfnBase, void *pCtx, int fdOut,
                                          const char **ppszWhy, int *piBase);

/* As UPDATE_DeltaRebuild, but a base that cannot be read or is not the
 * delta's, and a segment whose data does not decompress, do not end the
 * rebuild: pucMissing[i] (uiSegs bytes) marks each segment i so left out,
 * whose bytes are not written (every segment is written at its place in
 * fdOut), and the rest goes on. UPDATE_DELTA_PARTIAL when a segment is
 * missing (*ppszWhy and *piBase name the first failure); the caller then
 * fills the gaps and checks the file with UPDATE_DeltaCheckTarget. */
UPDATE_DELTA_RESULT_E UPDATE_DeltaRebuildSparse(int fdDelta, const UPDATE_DELTA_S *pstDelta,
                                                UPDATE_DELTA_BASE_FN pfnBase, void *pCtx, int fdOut,
                                                uint8_t *pucMissing, const char **ppszWhy,
                                                int *piBase);

/* 0 when the file open at fd is the delta's target (its size and SHA-256),
 * else -1 with *ppszWhy. */
int UPDATE_DeltaCheckTarget(int fd, const UPDATE_DELTA_S *pstDelta, const char **ppszWhy);

/* 1 when pszName may name the full package: a relative name whose
 * components are of [A-Za-z0-9._-], none empty, "." or "..", none beginning
 * with '-'. */
int UPDATE_DeltaNameValid(const char *pszName);

/* The directory part of pszFrom up to its last '/' (nothing when it has
 * none), then pszName, into pszOut (ulSize bytes). 0, or -1 when cut. */
int UPDATE_DeltaSibling(const char *pszFrom, const char *pszName, char *pszOut, size_t ulSize);

/* The URL pszUrl with the last component of its path replaced by pszName
 * (query and fragment dropped), into pszOut (ulSize bytes): the full
 * package stays on the delta's server. 0; -1 when cut; -2 when pszUrl has
 * no scheme, no path or a path without a last component (it names no full
 * package). */
int UPDATE_DeltaUrlSibling(const char *pszUrl, const char *pszName, char *pszOut, size_t ulSize);

#endif
