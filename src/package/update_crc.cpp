#include "package/update_crc.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "package/update_packet.h"

#define CRC_POLY_MSB 0x04C11DB7u
#define CRC_POLY_LSB 0xEDB88320u
#define CRC_SLICES 8

namespace
{

/* aauiSlice[0] is the classic byte table; aauiSlice[k] advances a byte that
 * sits k positions before the end of an 8-byte block, so one block costs
 * eight independent lookups instead of eight dependent ones. */
struct CrcTables
{
    uint32_t aauiSlice[CRC_SLICES][256];
};

constexpr CrcTables CrcMakeMsb()
{
    CrcTables stT{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t uiCrc = i << 24;
        for (int iBit = 0; iBit < 8; iBit++)
        {
            uiCrc = (uiCrc & 0x80000000u) != 0 ? (uiCrc << 1) ^ CRC_POLY_MSB : uiCrc << 1;
        }
        stT.aauiSlice[0][i] = uiCrc;
    }
    for (int k = 1; k < CRC_SLICES; k++)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            uint32_t uiPrev = stT.aauiSlice[k - 1][i];
            stT.aauiSlice[k][i] = (uiPrev << 8) ^ stT.aauiSlice[0][uiPrev >> 24];
        }
    }
    return stT;
}

constexpr CrcTables CrcMakeLsb()
{
    CrcTables stT{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t uiCrc = i;
        for (int iBit = 0; iBit < 8; iBit++)
        {
            uiCrc = (uiCrc & 1u) != 0 ? (uiCrc >> 1) ^ CRC_POLY_LSB : uiCrc >> 1;
        }
        stT.aauiSlice[0][i] = uiCrc;
    }
    for (int k = 1; k < CRC_SLICES; k++)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            uint32_t uiPrev = stT.aauiSlice[k - 1][i];
            stT.aauiSlice[k][i] = (uiPrev >> 8) ^ stT.aauiSlice[0][uiPrev & 0xFFu];
        }
    }
    return stT;
}

/* Evaluated by the compiler: the tables live in read-only data. */
constexpr CrcTables s_stMsb = CrcMakeMsb();
constexpr CrcTables s_stLsb = CrcMakeLsb();

/* Byte-wise loads: the same result on either byte order and at any address;
 * compilers turn them into single (swapped) loads. */
inline uint32_t CrcLoadBe32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

inline uint32_t CrcLoadLe32(const unsigned char *p)
{
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

uint32_t CrcMsbUpdate(uint32_t uiCrc, const unsigned char *p, size_t ulLen)
{
    const uint32_t(*T)[256] = s_stMsb.aauiSlice;
    while (ulLen >= CRC_SLICES)
    {
        uint32_t uiHi = uiCrc ^ CrcLoadBe32(p);
        uiCrc = T[7][uiHi >> 24] ^ T[6][(uiHi >> 16) & 0xFF] ^ T[5][(uiHi >> 8) & 0xFF] ^
                T[4][uiHi & 0xFF] ^ T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += CRC_SLICES;
        ulLen -= CRC_SLICES;
    }
    while (ulLen-- > 0)
    {
        uiCrc = (uiCrc << 8) ^ T[0][(uiCrc >> 24) ^ *p++];
    }
    return uiCrc;
}

uint32_t CrcLsbUpdate(uint32_t uiCrc, const unsigned char *p, size_t ulLen)
{
    const uint32_t(*T)[256] = s_stLsb.aauiSlice;
    while (ulLen >= CRC_SLICES)
    {
        uint32_t uiLo = uiCrc ^ CrcLoadLe32(p);
        uiCrc = T[7][uiLo & 0xFF] ^ T[6][(uiLo >> 8) & 0xFF] ^ T[5][(uiLo >> 16) & 0xFF] ^
                T[4][uiLo >> 24] ^ T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += CRC_SLICES;
        ulLen -= CRC_SLICES;
    }
    while (ulLen-- > 0)
    {
        uiCrc = (uiCrc >> 8) ^ T[0][(uiCrc ^ *p++) & 0xFF];
    }
    return uiCrc;
}

} // namespace

uint32_t UPDATE_Crc32Mpeg2(const void *pBuf, size_t ulLen, uint32_t uiCrc)
{
    return CrcMsbUpdate(uiCrc, (const unsigned char *)pBuf, ulLen);
}

uint32_t UPDATE_Crc32(uint32_t uiPrev, const void *pBuf, size_t ulLen)
{
    return ~CrcLsbUpdate(~uiPrev, (const unsigned char *)pBuf, ulLen);
}

int UPDATE_CountPacketCrc(int fd, uint32_t *puiCrc)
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
    if (lseek(fd, PACKET_BODY_OFFSET, SEEK_SET) < 0)
    {
        printf("lseek packet file failed!");
        goto out;
    }
    for (;;)
    {
        ssize_t lGot = read(fd, pucBuf, UPDATE_PACKET_CHUNK);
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
    }
    *puiCrc = uiCrc;
    iRet = 0;
out:
    fflush(stdout);
    free(pucBuf);
    return iRet;
}

int UPDATE_CheckPacketCrc(uint32_t uiCrc, const char *pszBinFile)
{
    uint32_t uiCount = 0;
    int fd = open(pszBinFile, O_RDONLY);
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
