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
/* Long buffers run as CRC_STREAMS interleaved streams of CRC_BLOCK bytes:
 * a single stream waits on its own table lookups, independent ones overlap.
 * The stream results are joined by multiplying with x^(8 * CRC_BLOCK). */
#define CRC_STREAMS 4
#define CRC_BLOCK 16384

namespace
{

/* aauiSlice[0] is the classic byte table; aauiSlice[k] advances a byte that
 * sits k positions before the end of an 8-byte block, so one block costs
 * eight independent lookups instead of eight dependent ones. */
struct CrcTables
{
    uint32_t aauiSlice[CRC_SLICES][256];
    uint32_t uiBlockShift; /* x^(8 * CRC_BLOCK) mod P in the register's bit order */
};

inline constexpr uint32_t CrcSwap(uint32_t ui)
{
    return (ui >> 24) | ((ui >> 8) & 0xFF00u) | ((ui << 8) & 0xFF0000u) | (ui << 24);
}

/* The MSB-first slices hold byte-swapped entries: the 8-byte steps then keep
 * the register byte-swapped and take the data as a little-endian word, with
 * no swap per step (see CrcMsb). aauiSlice[0] is also kept unswapped for the
 * single-byte steps. */
struct CrcMsbTables
{
    uint32_t auiByte[256];
    CrcTables stSwapped;
};

constexpr CrcMsbTables CrcMakeMsb()
{
    CrcMsbTables stM{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t uiCrc = i << 24;
        for (int iBit = 0; iBit < 8; iBit++)
        {
            uiCrc = (uiCrc & 0x80000000u) != 0 ? (uiCrc << 1) ^ CRC_POLY_MSB : uiCrc << 1;
        }
        stM.auiByte[i] = uiCrc;
    }
    uint32_t aauiPlain[CRC_SLICES][256] = {};
    for (uint32_t i = 0; i < 256; i++)
    {
        aauiPlain[0][i] = stM.auiByte[i];
    }
    for (int k = 1; k < CRC_SLICES; k++)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            uint32_t uiPrev = aauiPlain[k - 1][i];
            aauiPlain[k][i] = (uiPrev << 8) ^ stM.auiByte[uiPrev >> 24];
        }
    }
    for (int k = 0; k < CRC_SLICES; k++)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            stM.stSwapped.aauiSlice[k][i] = CrcSwap(aauiPlain[k][i]);
        }
    }
    uint32_t uiShift = 1u; /* x^0; each zero byte multiplies by x^8 */
    for (int i = 0; i < CRC_BLOCK; i++)
    {
        uiShift = (uiShift << 8) ^ stM.auiByte[uiShift >> 24];
    }
    stM.stSwapped.uiBlockShift = uiShift;
    return stM;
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
    uint32_t uiShift = 0x80000000u; /* x^0 in reflected order */
    for (int i = 0; i < CRC_BLOCK; i++)
    {
        uiShift = (uiShift >> 8) ^ stT.aauiSlice[0][uiShift & 0xFFu];
    }
    stT.uiBlockShift = uiShift;
    return stT;
}

/* Evaluated by the compiler: the tables live in read-only data. */
constexpr CrcMsbTables s_stMsb = CrcMakeMsb();
constexpr CrcTables s_stLsb = CrcMakeLsb();

/* Byte-wise load: the same result on either byte order and at any address;
 * compilers turn it into a single load. */
inline uint32_t CrcLoadLe32(const unsigned char *p)
{
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

/* 8 bytes against the slices, the low byte of the register with the first
 * data byte; both directions share it once the MSB register is swapped. */
inline uint32_t CrcSlice8(const uint32_t (*T)[256], uint32_t uiReg, const unsigned char *p)
{
    uint32_t uiLo = uiReg ^ CrcLoadLe32(p);
    return T[7][uiLo & 0xFF] ^ T[6][(uiLo >> 8) & 0xFF] ^ T[5][(uiLo >> 16) & 0xFF] ^
           T[4][uiLo >> 24] ^ T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
}

/* Most significant bit first (CRC-32/MPEG-2). Its register's top byte meets
 * the first data byte; swapped, that is the low byte as in CrcSlice8. */
struct CrcMsb
{
    static uint32_t Enter(uint32_t uiCrc)
    {
        return CrcSwap(uiCrc);
    }
    static uint32_t Leave(uint32_t uiReg)
    {
        return CrcSwap(uiReg);
    }
    static uint32_t Step8(uint32_t uiReg, const unsigned char *p)
    {
        return CrcSlice8(s_stMsb.stSwapped.aauiSlice, uiReg, p);
    }
    static uint32_t Step1(uint32_t uiCrc, unsigned char uc)
    {
        return (uiCrc << 8) ^ s_stMsb.auiByte[(uiCrc >> 24) ^ uc];
    }
    /* uiA * uiB mod P, bit 31 the highest power. */
    static uint32_t Mul(uint32_t uiA, uint32_t uiB)
    {
        uint32_t uiProduct = 0;
        for (int i = 31; i >= 0; i--)
        {
            uiProduct =
                (uiProduct & 0x80000000u) != 0 ? (uiProduct << 1) ^ CRC_POLY_MSB : uiProduct << 1;
            uiProduct ^= ((uiB >> i) & 1u) != 0 ? uiA : 0;
        }
        return uiProduct;
    }
    static constexpr uint32_t uiBlockShift = s_stMsb.stSwapped.uiBlockShift;
};

/* Least significant bit first (zlib's CRC-32). */
struct CrcLsb
{
    static uint32_t Enter(uint32_t uiCrc)
    {
        return uiCrc;
    }
    static uint32_t Leave(uint32_t uiReg)
    {
        return uiReg;
    }
    static uint32_t Step8(uint32_t uiReg, const unsigned char *p)
    {
        return CrcSlice8(s_stLsb.aauiSlice, uiReg, p);
    }
    static uint32_t Step1(uint32_t uiCrc, unsigned char uc)
    {
        return (uiCrc >> 8) ^ s_stLsb.aauiSlice[0][(uiCrc ^ uc) & 0xFF];
    }
    /* uiA * uiB mod P, bit 0 the highest power. */
    static uint32_t Mul(uint32_t uiA, uint32_t uiB)
    {
        uint32_t uiProduct = 0;
        for (int i = 0; i < 32; i++)
        {
            uiProduct ^= (uiB & (0x80000000u >> i)) != 0 ? uiA : 0;
            uiA = (uiA & 1u) != 0 ? (uiA >> 1) ^ CRC_POLY_LSB : uiA >> 1;
        }
        return uiProduct;
    }
    static constexpr uint32_t uiBlockShift = s_stLsb.uiBlockShift;
};

/* The register after the buffer. A register is linear in its start value
 * and the data: running block k from 0 and adding the previous register
 * moved over the block's zero bytes gives the same result as one stream. */
template <typename Dir> uint32_t CrcUpdate(uint32_t uiCrc, const unsigned char *p, size_t ulLen)
{
    while (ulLen >= (size_t)CRC_STREAMS * CRC_BLOCK)
    {
        uint32_t auiReg[CRC_STREAMS] = {Dir::Enter(uiCrc)};
        for (size_t j = 0; j < CRC_BLOCK; j += CRC_SLICES)
        {
            for (int k = 0; k < CRC_STREAMS; k++)
            {
                auiReg[k] = Dir::Step8(auiReg[k], p + (size_t)k * CRC_BLOCK + j);
            }
        }
        uiCrc = Dir::Leave(auiReg[0]);
        for (int k = 1; k < CRC_STREAMS; k++)
        {
            uiCrc = Dir::Mul(uiCrc, Dir::uiBlockShift) ^ Dir::Leave(auiReg[k]);
        }
        p += (size_t)CRC_STREAMS * CRC_BLOCK;
        ulLen -= (size_t)CRC_STREAMS * CRC_BLOCK;
    }
    uint32_t uiReg = Dir::Enter(uiCrc);
    for (; ulLen >= CRC_SLICES; ulLen -= CRC_SLICES, p += CRC_SLICES)
    {
        uiReg = Dir::Step8(uiReg, p);
    }
    uiCrc = Dir::Leave(uiReg);
    while (ulLen-- > 0)
    {
        uiCrc = Dir::Step1(uiCrc, *p++);
    }
    return uiCrc;
}

} // namespace

uint32_t UPDATE_Crc32Mpeg2(const void *pBuf, size_t ulLen, uint32_t uiCrc)
{
    return CrcUpdate<CrcMsb>(uiCrc, (const unsigned char *)pBuf, ulLen);
}

uint32_t UPDATE_Crc32(uint32_t uiPrev, const void *pBuf, size_t ulLen)
{
    return ~CrcUpdate<CrcLsb>(~uiPrev, (const unsigned char *)pBuf, ulLen);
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
