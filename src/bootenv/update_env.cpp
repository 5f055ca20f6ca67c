#include "bootenv/update_env.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/mtd_abi.h"
#include "package/update_crc.h"
#include "package/update_gate.h"
#include "sys/update_io.h"
#include "sys/update_probe.h"

#define ENV_BUF_SIZE UPDATE_ENV_SIZE_OLD /* both buffers hold the larger block */
#define ENV_CRC_LEN 4
/* Version 22 patch 15: characters 3-4 and 6-7 of the short version form. */
#define ENV_VERSION_AT 3
#define ENV_PATCH_AT 6
#define ENV_NEW_VERSION "22"
#define ENV_NEW_PATCH "15"
/* Boot loader revisions from 58 on (characters 2-3) use the newer block size. */
#define ENV_UBOOT_REV_AT 2
#define ENV_UBOOT_NEW_REV "58"
#define ENV_FIELD_LEN 2
#define ENV_BOARD_A "HXB-D310-K24@32-B"
#define ENV_BOARD_B "HXB-D310-K24@64-B"
#define ENV_BOARD_LEN 19
#define ENV_UNKNOWN "Unknown"

/* Text comparison of the two characters at ulAt; a text that ends before
 * ulAt compares as empty, that is below any field. */
static int EnvField(const char *psz, size_t ulAt, const char *pszWith)
{
    if (strnlen(psz, ulAt) < ulAt)
    {
        return -1;
    }
    return strncmp(psz + ulAt, pszWith, ENV_FIELD_LEN);
}

/* 1 when the package carries the newer boot loader (version 22 patch 15 on). */
static int EnvPackageIsNew(const char *pszPubVersion)
{
    int iVersion = EnvField(pszPubVersion, ENV_VERSION_AT, ENV_NEW_VERSION);
    return iVersion > 0 ||
           (iVersion == 0 && EnvField(pszPubVersion, ENV_PATCH_AT, ENV_NEW_PATCH) >= 0);
}

uint32_t UPDATE_EnvBlockSize(const char *pszPubVersion)
{
    return EnvPackageIsNew(pszPubVersion) ? UPDATE_ENV_SIZE_NEW : UPDATE_ENV_SIZE_OLD;
}

int UPDATE_EnvNeedRefresh(const char *pszLocalInner, const char *pszBoardType,
                          const char *pszUbootRev, const char *pszPubVersion)
{
    if (!UPDATE_IsProductLine(pszLocalInner))
    {
        return 0;
    }
    if (strncmp(pszBoardType, ENV_BOARD_A, ENV_BOARD_LEN) == 0 ||
        strncmp(pszBoardType, ENV_BOARD_B, ENV_BOARD_LEN) == 0)
    {
        return 0;
    }
    if (!EnvPackageIsNew(pszPubVersion))
    {
        UPDATE_LOG("Image need to update env\n");
        return 1;
    }
    /* "Unknown" has "kn" there, which sorts above "58": no refresh */
    if (EnvField(pszUbootRev, ENV_UBOOT_REV_AT, ENV_UBOOT_NEW_REV) >= 0)
    {
        return 0;
    }
    UPDATE_LOG("Local need to update env\n");
    return 1;
}

int UPDATE_NeedUpdateEnv(void)
{
    char szUbootRev[UPDATE_VERSION_LEN];
    char szBoardType[UPDATE_VERSION_LEN] = ENV_UNKNOWN;

    memset(szUbootRev, 0, sizeof(szUbootRev));
    UPDATE_GetUbootVersion(szUbootRev);
    UPDATE_GetBoardType(szBoardType);
    return UPDATE_EnvNeedRefresh(g_szLocalInnerVersion, szBoardType, szUbootRev,
                                 g_szImagePubVersion);
}

/* Reads one copy from offset 0; a short read is accepted. */
static int EnvReadCopy(int iFd, uint8_t *pucBuf, uint32_t uiSize, const char *pszMsg)
{
    if (lseek(iFd, 0, SEEK_SET) != 0 || UPDATE_ReadFull(iFd, pucBuf, uiSize) < 0)
    {
        UPDATE_LOG("%s", pszMsg);
        return -1;
    }
    return 0;
}

static int EnvRewind(int iFd)
{
    if (lseek(iFd, 0, SEEK_SET) != 0)
    {
        UPDATE_LOG("Failed to opt file postion");
        return -1;
    }
    return 0;
}

/* Erases one copy, puts the checksum over the new block size in front of
 * its own content and writes it back. */
static int EnvRewriteCopy(int iFd, uint8_t *pucBuf, FLASH_ERASE_INFO_S *pstErase, uint32_t uiSize,
                          const char *pszWhich)
{
    int iRet = ioctl(iFd, FLASH_MEMERASE, pstErase);
    if (iRet != 0)
    {
        UPDATE_LOG("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", pszWhich,
                   pstErase->uiStart, pstErase->uiLength, iRet);
        return -1;
    }
    uint32_t uiCrc = UPDATE_Crc32(0, pucBuf + ENV_CRC_LEN, uiSize - ENV_CRC_LEN);
    memcpy(pucBuf, &uiCrc, ENV_CRC_LEN); /* native order, as the boot loader reads it */
    if (EnvRewind(iFd) != 0)
    {
        return -1;
    }
    if (UPDATE_WriteAll(iFd, pucBuf, uiSize) != 0)
    {
        UPDATE_LOG("Failed to wirte bakenv");
        return -1;
    }
    return 0;
}

int UPDATE_UpdateEnv(const char *pszEnvDevice, const char *pszBakDevice)
{
    uint32_t uiSize = UPDATE_EnvBlockSize(g_szImagePubVersion);
    uint8_t *pucEnv = nullptr;
    uint8_t *pucBak = nullptr;
    FLASH_ERASE_INFO_S *pstFhEraseInfo = nullptr;
    int iEnvFd = -1;
    int iBakFd = -1;
    int iRet = -1;

    pucEnv = (uint8_t *)malloc(ENV_BUF_SIZE);
    if (pucEnv == nullptr)
    {
        UPDATE_LOG("malloc environment failed.");
        goto out;
    }
    pucBak = (uint8_t *)malloc(ENV_BUF_SIZE);
    if (pucBak == nullptr)
    {
        UPDATE_LOG("malloc environment_bak failed.");
        goto out;
    }
    pstFhEraseInfo = (FLASH_ERASE_INFO_S *)malloc(sizeof(FLASH_ERASE_INFO_S));
    if (pstFhEraseInfo == nullptr)
    {
        UPDATE_LOG("malloc FLASH_ERASE_INFO_S failed.");
        goto out;
    }
    memset(pucEnv, 0, uiSize);
    memset(pucBak, 0, uiSize);
    memset(pstFhEraseInfo, 0, sizeof(*pstFhEraseInfo));

    iEnvFd = open(pszEnvDevice, O_RDWR | O_SYNC);
    if (iEnvFd < 0)
    {
        UPDATE_LOG("Failed to open %s", pszEnvDevice);
        goto out;
    }
    iBakFd = open(pszBakDevice, O_RDWR | O_SYNC);
    if (iBakFd < 0)
    {
        UPDATE_LOG("Failed to open %s", pszBakDevice);
        goto out;
    }
    if (EnvReadCopy(iEnvFd, pucEnv, uiSize, "Env Failed to read flash") != 0 ||
        EnvReadCopy(iBakFd, pucBak, uiSize, "BakEnv Failed to read flash") != 0 ||
        EnvRewind(iEnvFd) != 0 || EnvRewind(iBakFd) != 0)
    {
        goto out;
    }

    /* The environment copy is complete again before the backup is erased:
     * a power cut in between always leaves one valid copy. */
    pstFhEraseInfo->uiStart = 0;
    pstFhEraseInfo->uiLength = uiSize;
    if (EnvRewriteCopy(iEnvFd, pucEnv, pstFhEraseInfo, uiSize, "Env") != 0 ||
        EnvRewriteCopy(iBakFd, pucBak, pstFhEraseInfo, uiSize, "BakEnv") != 0)
    {
        goto out;
    }
    iRet = 0;
out:
    if (iBakFd >= 0)
    {
        close(iBakFd);
    }
    if (iEnvFd >= 0)
    {
        close(iEnvFd);
    }
    free(pstFhEraseInfo);
    free(pucBak);
    free(pucEnv);
    return iRet;
}
