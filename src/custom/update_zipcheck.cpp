#include "custom/update_zipcheck.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sys/update_file.h"

#define ZIP_LOCAL_MAGIC 0x04034b50u
#define ZIP_CENTRAL_MAGIC 0x02014b50u
#define ZIP_END_MAGIC 0x06054b50u
#define ZIP_DESCRIPTOR_MAGIC 0x08074b50u
#define ZIP_LOCAL_LEN 30
#define ZIP_CENTRAL_LEN 46
#define ZIP_DESCRIPTOR_LEN 16
#define ZIP_END_FIELDS 20    /* magic up to and including the directory offset */
#define ZIP_END_SEARCH 65557 /* end record (22) plus the longest comment; covers a 64 KiB peek */
#define ZIP_NAME_MAX 65535   /* names carry a 16-bit length */
#define ZIP_FLAG_DESCRIPTOR 0x0008u

/* Outcome of one step of a walk. */
#define ZIP_GO_ON 0
#define ZIP_STOP 1 /* the structure ends here: a reader stops or fails here too */
#define ZIP_UNSAFE 2

typedef struct
{
    int iFd;
    uint8_t *pucName; /* ZIP_NAME_MAX bytes */
    uint8_t *pucTail; /* ZIP_END_SEARCH bytes */
    char *pszOut;
    size_t ulOutSize;
} ZIP_SCAN_S;

static uint16_t ZipLe16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t ZipLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* 0 when all ulLen bytes at ulOff were read, -1 at the end of the file or on an error. */
static int ZipRead(int iFd, uint64_t ulOff, void *pBuf, size_t ulLen)
{
    uint8_t *puc = (uint8_t *)pBuf;
    while (ulLen > 0)
    {
        ssize_t lGot = pread(iFd, puc, ulLen, (off_t)ulOff);
        if (lGot <= 0)
        {
            return -1;
        }
        puc += lGot;
        ulOff += (uint64_t)lGot;
        ulLen -= (size_t)lGot;
    }
    return 0;
}

int UPDATE_ZipNameIsUnsafe(const char *pszName, size_t ulLen)
{
    if (ulLen > 0 && pszName[0] == '/')
    {
        return 1;
    }
    size_t ulStart = 0;
    for (size_t i = 0; i <= ulLen; i++)
    {
        if (i == ulLen || pszName[i] == '/')
        {
            if (i - ulStart == 2 && pszName[ulStart] == '.' && pszName[ulStart + 1] == '.')
            {
                return 1;
            }
            ulStart = i + 1;
        }
    }
    return 0;
}

static void ZipShowName(const uint8_t *pucName, size_t ulLen, char *pszOut, size_t ulSize)
{
    size_t ulShow = ulLen < ulSize - 1 ? ulLen : ulSize - 1;
    for (size_t i = 0; i < ulShow; i++)
    {
        uint8_t uc = pucName[i];
        pszOut[i] = (uc < 0x20 || uc >= 0x7f) ? '?' : (char)uc;
    }
    pszOut[ulShow] = '\0';
}

static int ZipCheckName(ZIP_SCAN_S *pstScan, uint64_t ulOff, size_t ulLen)
{
    if (ZipRead(pstScan->iFd, ulOff, pstScan->pucName, ulLen) != 0)
    {
        return ZIP_STOP;
    }
    if (!UPDATE_ZipNameIsUnsafe((const char *)pstScan->pucName, ulLen))
    {
        return ZIP_GO_ON;
    }
    ZipShowName(pstScan->pucName, ulLen, pstScan->pszOut, pstScan->ulOutSize);
    return ZIP_UNSAFE;
}

/* The local header at ulOff into aucHead, then its name. */
static int ZipCheckLocal(ZIP_SCAN_S *pstScan, uint64_t ulOff, uint8_t aucHead[ZIP_LOCAL_LEN])
{
    if (ZipRead(pstScan->iFd, ulOff, aucHead, ZIP_LOCAL_LEN) != 0 ||
        ZipLe32(aucHead) != ZIP_LOCAL_MAGIC)
    {
        return ZIP_STOP;
    }
    return ZipCheckName(pstScan, ulOff + ZIP_LOCAL_LEN, ZipLe16(aucHead + 26));
}

/* Linear reading, as a streaming unzip does: local header after local
 * header from the start, data descriptors skipped, until anything else. */
static int ZipWalkLocal(ZIP_SCAN_S *pstScan)
{
    uint64_t ulOff = 0;
    for (;;)
    {
        uint8_t aucHead[ZIP_LOCAL_LEN];
        if (ZipRead(pstScan->iFd, ulOff, aucHead, 4) != 0)
        {
            return ZIP_STOP;
        }
        if (ZipLe32(aucHead) == ZIP_DESCRIPTOR_MAGIC)
        {
            ulOff += ZIP_DESCRIPTOR_LEN;
            continue;
        }
        int iRet = ZipCheckLocal(pstScan, ulOff, aucHead);
        if (iRet != ZIP_GO_ON)
        {
            return iRet;
        }
        if (ZipLe16(aucHead + 6) & ZIP_FLAG_DESCRIPTOR)
        {
            return ZIP_STOP; /* the size follows the data: a linear reader cannot go on */
        }
        ulOff += ZIP_LOCAL_LEN + (uint64_t)ZipLe16(aucHead + 26) + ZipLe16(aucHead + 28) +
                 ZipLe32(aucHead + 18);
    }
}

/* Central directory entries from ulOff on, each with the local header it
 * names: readers take the name from either. */
static int ZipWalkCentral(ZIP_SCAN_S *pstScan, uint64_t ulOff)
{
    for (;;)
    {
        uint8_t aucHead[ZIP_CENTRAL_LEN];
        uint8_t aucLocal[ZIP_LOCAL_LEN];
        if (ZipRead(pstScan->iFd, ulOff, aucHead, sizeof(aucHead)) != 0 ||
            ZipLe32(aucHead) != ZIP_CENTRAL_MAGIC)
        {
            return ZIP_STOP;
        }
        uint16_t usNameLen = ZipLe16(aucHead + 28);
        int iRet = ZipCheckName(pstScan, ulOff + ZIP_CENTRAL_LEN, usNameLen);
        if (iRet == ZIP_GO_ON &&
            ZipCheckLocal(pstScan, ZipLe32(aucHead + 42), aucLocal) == ZIP_UNSAFE)
        {
            iRet = ZIP_UNSAFE;
        }
        if (iRet != ZIP_GO_ON)
        {
            return iRet;
        }
        ulOff +=
            ZIP_CENTRAL_LEN + (uint64_t)usNameLen + ZipLe16(aucHead + 30) + ZipLe16(aucHead + 32);
    }
}

/* Every end record in the tail is tried: readers differ in which one they
 * believe, so each directory that one of them may name is checked. */
static int ZipWalkEnds(ZIP_SCAN_S *pstScan)
{
    off_t lSize = lseek(pstScan->iFd, 0, SEEK_END);
    if (lSize < ZIP_END_FIELDS)
    {
        return ZIP_STOP;
    }
    size_t ulTail = lSize < ZIP_END_SEARCH ? (size_t)lSize : ZIP_END_SEARCH;
    if (ZipRead(pstScan->iFd, (uint64_t)lSize - ulTail, pstScan->pucTail, ulTail) != 0)
    {
        return ZIP_STOP;
    }
    for (size_t i = 0; i + ZIP_END_FIELDS <= ulTail; i++)
    {
        if (ZipLe32(pstScan->pucTail + i) == ZIP_END_MAGIC &&
            ZipWalkCentral(pstScan, ZipLe32(pstScan->pucTail + i + 16)) == ZIP_UNSAFE)
        {
            return ZIP_UNSAFE;
        }
    }
    return ZIP_STOP;
}

int UPDATE_ZipFindUnsafeName(const char *pszZip, char *pszName, size_t ulSize)
{
    ZIP_SCAN_S stScan;
    int iRet = 0;

    memset(&stScan, 0, sizeof(stScan));
    pszName[0] = '\0';
    stScan.pszOut = pszName;
    stScan.ulOutSize = ulSize;
    stScan.iFd = UPDATE_FileOpenRead(pszZip);
    if (stScan.iFd < 0)
    {
        goto out;
    }
    stScan.pucName = (uint8_t *)malloc(ZIP_NAME_MAX);
    stScan.pucTail = (uint8_t *)malloc(ZIP_END_SEARCH);
    if (stScan.pucName == nullptr || stScan.pucTail == nullptr)
    {
        iRet = -1;
        goto out;
    }
    if (ZipWalkLocal(&stScan) == ZIP_UNSAFE || ZipWalkEnds(&stScan) == ZIP_UNSAFE)
    {
        iRet = 1;
    }
out:
    free(stScan.pucName);
    free(stScan.pucTail);
    if (stScan.iFd >= 0)
    {
        close(stScan.iFd);
    }
    return iRet;
}
