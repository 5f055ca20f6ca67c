/*
 * Checksums: CRC-32/MPEG-2 over the package body (everything after the
 * 4096-byte header region) and the reflected CRC-32 of the boot environment.
 * Both run from constant tables, as five interleaved word-wide registers over
 * long buffers.
 */
#ifndef UPDATE_CRC_H
#define UPDATE_CRC_H

#include <stddef.h>
#include <stdint.h>

#define UPDATE_CRC_MPEG2_INIT 0xFFFFFFFFu /* running value of an empty body; no final XOR */

/* MSB-first CRC-32 (poly 0x04C11DB7) continued from uiCrc over the buffer. */
uint32_t UPDATE_Crc32Mpeg2(const void *pBuf, size_t ulLen, uint32_t uiCrc);

/* Reflected CRC-32 with zlib's crc32() convention: uiPrev 0 starts afresh,
 * and a result passed back as uiPrev continues it. */
uint32_t UPDATE_Crc32(uint32_t uiPrev, const void *pBuf, size_t ulLen);

/* Body checksum of an open package, from offset 4096 to the end of file.
 * 0 with *puiCrc set, or -1 (reported on the console). */
int UPDATE_CountPacketCrc(int fd, uint32_t *puiCrc);

/* A second consumer of the bytes the checksum pass reads (a signature
 * digest), so that one read of the package serves both. pfnFeed gets the
 * header region first (bHead 1: bytes 0..4095, fewer for a shorter file; it
 * may change them, the checksum does not cover them), then each body chunk
 * in file order; a non-zero result ends the pass with -1. */
typedef struct
{
    void *pCtx;
    int (*pfnFeed)(void *pCtx, unsigned char *pucBuf, size_t ulLen, int bHead);
} UPDATE_CRC_TAP_S;

/* UPDATE_CountPacketCrc reading the whole file from offset 0, every byte
 * also handed to the tap, in the same buffer. */
int UPDATE_CountPacketCrcTap(int fd, uint32_t *puiCrc, const UPDATE_CRC_TAP_S *pstTap);

/* 0 when the body checksum of the package equals uiCrc, -1 otherwise or on
 * any failure (reported to the log file only). */
int UPDATE_CheckPacketCrc(uint32_t uiCrc, const char *pszBinFile);

#endif
