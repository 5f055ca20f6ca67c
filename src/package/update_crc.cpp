#include "package/update_crc.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "package/update_packet.h"
#include "sys/update_file.h"
#include "sys/update_io.h"

#define CRC_POLY_MSB 0x04C11DB7u
#define CRC_POLY_LSB 0xEDB88320u
/* Long buffers run as CRC_BRAIDS interleaved registers, each taking every
 * CRC_BRAIDS-th 32-bit word: independent lookups overlap instead of waiting
 * on each other, and five registers, their words and the pointers still fit
 * the 32-bit ARM's register file (more spill to the stack there). */
#define CRC_BRAIDS 5
#define CRC_WORD 4
#define CRC_BRAID_BYTES (CRC_BRAIDS * CRC_WORD)

namespace
{

/* Both checksums run as a reflected register: the MSB-first one byte-swapped
 * (its top byte, which meets the next data byte, is then the low byte), with
 * byte-swapped table entries. auiByte is the one-byte step; aauiBraid[k]
 * moves byte k of a word over the rest of its braid's block (the word and
 * CRC_BRAIDS - 1 words of the other braids, all taken as zero). */
struct CrcTables
{
    uint32_t aauiBraid[CRC_WORD][256]; /* first: the low byte's lookup needs no offset */
    uint32_t auiByte[256];
};

inline constexpr uint32_t CrcSwap(uint32_t ui)
{
    return (ui >> 24) | ((ui >> 8) & 0xFF00u) | ((ui << 8) & 0xFF0000u) | (ui << 24);
}

constexpr uint32_t CrcZeros(const CrcTables &stT, uint32_t uiReg, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
    {
        uiReg = (uiReg >> 8) ^ stT.auiByte[uiReg & 0xFFu];
    }
    return uiReg;
}

constexpr CrcTables CrcMake(bool bMsb)
{
    CrcTables stT{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t uiCrc = bMsb ? i << 24 : i;
        for (int iBit = 0; iBit < 8; iBit++)
        {
            if (bMsb)
            {
                uiCrc = (uiCrc & 0x80000000u) != 0 ? (uiCrc << 1) ^ CRC_POLY_MSB : uiCrc << 1;
            }
            else
            {
                uiCrc = (uiCrc & 1u) != 0 ? (uiCrc >> 1) ^ CRC_POLY_LSB : uiCrc >> 1;
            }
        }
        stT.auiByte[i] = bMsb ? CrcSwap(uiCrc) : uiCrc;
    }
    for (int k = 0; k < CRC_WORD; k++)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            stT.aauiBraid[k][i] = CrcZeros(stT, i << (8 * k), CRC_BRAID_BYTES);
        }
    }
    return stT;
}

/* Evaluated by the compiler: the tables live in read-only data. */
constexpr CrcTables s_stMsb = CrcMake(true);
constexpr CrcTables s_stLsb = CrcMake(false);

/* Byte-wise load: the same result on either byte order and at any address;
 * compilers turn it into a single load. */
inline uint32_t CrcLoadLe32(const unsigned char *p)
{
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

/* A braid's register with its next word folded in, moved over its block. */
template <const CrcTables *pT> inline uint32_t CrcBraid(uint32_t uiWord)
{
    return pT->aauiBraid[0][uiWord & 0xFF] ^ pT->aauiBraid[1][(uiWord >> 8) & 0xFF] ^
           pT->aauiBraid[2][(uiWord >> 16) & 0xFF] ^ pT->aauiBraid[3][uiWord >> 24];
}

/* The reflected register after the buffer. Before the last block every braid
 * register stands where its braid meets that block's next word; the last
 * block folds them into one register word by word. */
template <const CrcTables *pT>
uint32_t CrcUpdate(uint32_t uiReg, const unsigned char *p, size_t ulLen)
{
    if (ulLen >= 2 * CRC_BRAID_BYTES)
    {
        size_t ulBlocks = ulLen / CRC_BRAID_BYTES;
        uint32_t uiB0 = uiReg, uiB1 = 0, uiB2 = 0, uiB3 = 0, uiB4 = 0;
        for (size_t i = 1; i < ulBlocks; i++, p += CRC_BRAID_BYTES)
        {
            uiB0 = CrcBraid<pT>(uiB0 ^ CrcLoadLe32(p));
            uiB1 = CrcBraid<pT>(uiB1 ^ CrcLoadLe32(p + 4));
            uiB2 = CrcBraid<pT>(uiB2 ^ CrcLoadLe32(p + 8));
            uiB3 = CrcBraid<pT>(uiB3 ^ CrcLoadLe32(p + 12));
            uiB4 = CrcBraid<pT>(uiB4 ^ CrcLoadLe32(p + 16));
        }
        uiReg = CrcZeros(*pT, uiB0 ^ CrcLoadLe32(p), CRC_WORD);
        uiReg = CrcZeros(*pT, uiReg ^ uiB1 ^ CrcLoadLe32(p + 4), CRC_WORD);
        uiReg = CrcZeros(*pT, uiReg ^ uiB2 ^ CrcLoadLe32(p + 8), CRC_WORD);
        uiReg = CrcZeros(*pT, uiReg ^ uiB3 ^ CrcLoadLe32(p + 12), CRC_WORD);
        uiReg = CrcZeros(*pT, uiReg ^ uiB4 ^ CrcLoadLe32(p + 16), CRC_WORD);
        p += CRC_BRAID_BYTES;
        ulLen -= ulBlocks * CRC_BRAID_BYTES;
    }
    while (ulLen-- > 0)
    {
        uiReg = (uiReg >> 8) ^ pT->auiByte[(uiReg ^ *p++) & 0xFFu];
    }
    return uiReg;
}

} // namespace

uint32_t UPDATE_Crc32Mpeg2(const void *pBuf, size_t ulLen, uint32_t uiCrc)
{
    return CrcSwap(CrcUpdate<&s_stMsb>(CrcSwap(uiCrc), (const unsigned char *)pBuf, ulLen));
}

uint32_t UPDATE_Crc32(uint32_t uiPrev, const void *pBuf, size_t ulLen)
{
    return ~CrcUpdate<&s_stLsb>(~uiPrev, (const unsigned char *)pBuf, ulLen);
}

int UPDATE_CountPacketCrcTap(int fd, uint32_t *puiCrc, const UPDATE_CRC_TAP_S *pstTap)
{
    int iRet = -1;
    uint32_t uiCrc = UPDATE_CRC_MPEG2_INIT;
    unsigned char *pucBuf = (unsigned char *)calloc(1, UPDATE_PACKET_CHUNK);
    if (pucBuf == nullptr)
    {
        printf(UPDATE_MSG_MALLOC_HEAD);
        fflush(stdout);
        return -1;
    }
    if (lseek(fd, pstTap != nullptr ? 0 : PACKET_BODY_OFFSET, SEEK_SET) < 0)
    {
        printf("lseek packet file failed!");
        goto out;
    }
    if (pstTap != nullptr)
    {
        ssize_t lHead = UPDATE_ReadFull(fd, pucBuf, PACKET_BODY_OFFSET);
        if (lHead < 0)
        {
            printf("read head file failed!");
            goto out;
        }
        if (pstTap->pfnFeed(pstTap->pCtx, pucBuf, (size_t)lHead, 1) != 0)
        {
            goto out;
        }
    }
    for (;;)
    {
        ssize_t lGot = UPDATE_ReadFull(fd, pucBuf, UPDATE_PACKET_CHUNK);
        if (lGot < 0)
        {
            printf("read head file failed!");
            goto out;
        }
        if (lGot == 0)
        {
            break;
        }
        uiCrc = UPDATE_Crc32Mpeg2(pucBuf, (size_t)lGot, uiCrc);
        if (pstTap != nullptr && pstTap->pfnFeed(pstTap->pCtx, pucBuf, (size_t)lGot, 0) != 0)
        {
            goto out;
        }
    }
    *puiCrc = uiCrc;
    iRet = 0;
out:
    fflush(stdout);
    free(pucBuf);
    return iRet;
}

int UPDATE_CountPacketCrc(int fd, uint32_t *puiCrc)
{
    return UPDATE_CountPacketCrcTap(fd, puiCrc, nullptr);
}

int UPDATE_CheckPacketCrc(uint32_t uiCrc, const char *pszBinFile)
{
    uint32_t uiCount = 0;
    int fd = UPDATE_FileOpenRead(pszBinFile);
    if (fd < 0)
    {
        UPDATE_LOG_ONLY("open file %s failed!\n", pszBinFile);
        return -1;
    }
    int iRet = UPDATE_CountPacketCrc(fd, &uiCount);
    close(fd);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("Count crc failed!\n");
        return -1;
    }
    UPDATE_LOG_ONLY("Read head crc: %u, count file crc: %u.\n", uiCrc, uiCount);
    return uiCount == uiCrc ? 0 : -1;
}
