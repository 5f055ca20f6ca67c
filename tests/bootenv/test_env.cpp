#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bootenv/update_env.h"
#include "common/temp_dir.h"
#include "entry/update_defs.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "package/update_crc.h"
#include "package/update_gate.h"
#include "sys/update_str.h"

namespace
{

// The partition is 512 KiB in 64 KiB erase blocks, eight in all. An older environment block fills
// it completely, while a newer one of 128 KiB takes the first two erase blocks.
#define ENV_PART_SIZE 0x80000u
#define ENV_ERASE_SIZE 0x10000u
#define ENV_PKG_OLD "B1222P14" /* carries the older boot loader: 512 KiB blocks */
#define ENV_PKG_NEW "B1222P15" /* the newer one: 128 KiB blocks */

/* The two copies of the build's board. */
const char *const ENV_DEV = UPDATE_GetBoardProfile(BOARD_KEY_DEFAULT)->pszEnvDevice;
const char *const BAK_DEV = UPDATE_GetBoardProfile(BOARD_KEY_DEFAULT)->pszBackEnvDevice;

const char *const s_pszEnvVars = "bootargs=console=ttyS0,115200 root=/dev/mtdblock3\n"
                                 "bootcmd=bootm 0x82000000\n"
                                 "bootdelay=3\n"
                                 "ethaddr=00:11:22:33:44:55\n";
// Differs from the main set in bak and bootdelay, so a result in which one copy was written over
// the other cannot pass.
const char *const s_pszBakVars = "bak=1\n"
                                 "bootargs=console=ttyS0,115200 root=/dev/mtdblock3\n"
                                 "bootcmd=bootm 0x82000000\n"
                                 "bootdelay=1\n";

struct RunOut
{
    int iStatus;
    std::string strOut;
};

// The status stays -1 when the pipe cannot be opened; otherwise it is the wait status from pclose,
// which is 0 only for a command that exited with 0. Output is read before pclose, because the
// stream is gone afterwards.
RunOut Shell(const std::string &strCmd)
{
    RunOut st = {-1, ""};
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (pPipe == nullptr)
    {
        return st;
    }
    st.strOut = TEST_ReadStream(pPipe);
    st.iStatus = pclose(pPipe);
    return st;
}

/* Both environment partitions as RAM-backed NOR, filled from images that
 * U-Boot's own mkenvimage makes; results read back with libubootenv. */
class EnvFlash : public TEST_TempDir
{
  protected:
    FAKE_DEV_S *pstEnv = nullptr;
    FAKE_DEV_S *pstBak = nullptr;

    void SetUp() override
    {
        TEST_TempDir::SetUp();
        pstEnv = FAKE_AddMtd(ENV_DEV, FLASH_MTD_TYPE_NOR, ENV_PART_SIZE, ENV_ERASE_SIZE, 1);
        pstBak = FAKE_AddMtd(BAK_DEV, FLASH_MTD_TYPE_NOR, ENV_PART_SIZE, ENV_ERASE_SIZE, 1);
        ASSERT_NE(nullptr, pstEnv);
        ASSERT_NE(nullptr, pstBak);
        memset(g_szLocalInnerVersion, 0, sizeof(g_szLocalInnerVersion));
        memset(g_szImagePubVersion, 0, sizeof(g_szImagePubVersion));
    }
    void TearDown() override
    {
        FAKE_Reset();
        TEST_TempDir::TearDown();
    }
    std::string PutFile(const std::string &strName, const void *pData, size_t ulLen)
    {
        return Write(strName, std::string((const char *)pData, ulLen));
    }
    /* Writes an image of the variables made by mkenvimage into the device. */
    void Load(FAKE_DEV_S *pstDev, const char *pszVars, uint32_t uiBlock)
    {
        std::string strVars = PutFile("vars.txt", pszVars, strlen(pszVars));
        std::string strImage = Path("image.bin");
        char szCmd[512];
        snprintf(szCmd, sizeof(szCmd), "mkenvimage -s 0x%x -o '%s' '%s'", uiBlock, strImage.c_str(),
                 strVars.c_str());
        ASSERT_EQ(0, system(szCmd));
        FILE *f = fopen(strImage.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(uiBlock, fread(pstDev->pucData, 1, uiBlock, f));
        fclose(f);
    }
    /* fw_printenv on a copy of the device, configured for one copy of uiBlock bytes. */
    RunOut PrintEnv(const FAKE_DEV_S *pstDev, uint32_t uiBlock)
    {
        std::string strPart = PutFile("part.bin", pstDev->pucData, pstDev->uiSize);
        char szConfig[512];
        int iLen = snprintf(szConfig, sizeof(szConfig), "%s 0x0 0x%x\n", strPart.c_str(), uiBlock);
        std::string strConfig = PutFile("fw_env.config", szConfig, (size_t)iLen);
        return Shell("fw_printenv -c '" + strConfig + "' 2>&1");
    }
    static uint32_t StoredCrc(const FAKE_DEV_S *pstDev)
    {
        uint32_t uiCrc;
        memcpy(&uiCrc, pstDev->pucData, sizeof(uiCrc));
        return uiCrc;
    }
    static std::vector<unsigned char> Data(const FAKE_DEV_S *pstDev)
    {
        return std::vector<unsigned char>(pstDev->pucData + 4, pstDev->pucData + pstDev->uiSize);
    }
    int Update(std::string *pstrOut)
    {
        testing::internal::CaptureStdout();
        int iRet = UPDATE_UpdateEnv(ENV_DEV, BAK_DEV);
        *pstrOut = testing::internal::GetCapturedStdout();
        return iRet;
    }
};

TEST_F(EnvFlash, RefreshForTheOtherBootLoader)
{
    struct
    {
        const char *pszWhat;
        uint32_t uiImageBlock; /* what the installed boot loader wrote */
        const char *pszPub;
        uint32_t uiNewBlock;
    } astCase[] = {
        {"to the newer boot loader", UPDATE_ENV_SIZE_OLD, ENV_PKG_NEW, UPDATE_ENV_SIZE_NEW},
        {"to the older boot loader", UPDATE_ENV_SIZE_NEW, ENV_PKG_OLD, UPDATE_ENV_SIZE_OLD},
    };
    for (const auto &c : astCase)
    {
        // Erased NOR flash reads as 0xff. Refilling it and clearing the erase counters makes each
        // case independent of what the previous one wrote.
        memset(pstEnv->pucData, 0xff, ENV_PART_SIZE);
        memset(pstBak->pucData, 0xff, ENV_PART_SIZE);
        memset(pstEnv->auiErased, 0, sizeof(pstEnv->auiErased));
        memset(pstBak->auiErased, 0, sizeof(pstBak->auiErased));
        Load(pstEnv, s_pszEnvVars, c.uiImageBlock);
        Load(pstBak, s_pszBakVars, c.uiImageBlock);
        const RunOut stEnvBefore = PrintEnv(pstEnv, c.uiImageBlock);
        const RunOut stBakBefore = PrintEnv(pstBak, c.uiImageBlock);
        ASSERT_EQ(0, stEnvBefore.iStatus) << stEnvBefore.strOut;
        ASSERT_EQ(0, stBakBefore.iStatus) << stBakBefore.strOut;
        // Shows that there is work to do: if the image were already valid at the new size, an
        // update that did nothing would pass the later checks.
        ASSERT_NE(0, PrintEnv(pstEnv, c.uiNewBlock).iStatus) << "the new size sees a bad CRC";
        const std::vector<unsigned char> aucEnvData = Data(pstEnv);
        const std::vector<unsigned char> aucBakData = Data(pstBak);

        UPDATE_StrCopy(g_szImagePubVersion, sizeof(g_szImagePubVersion), c.pszPub);
        std::string strOut;
        EXPECT_EQ(0, Update(&strOut)) << c.pszWhat;
        EXPECT_EQ("", strOut) << c.pszWhat;

        for (const FAKE_DEV_S *pstDev : {pstEnv, pstBak})
        {
            // The CRC starts behind its own 4 bytes: for the newer loader it covers 0x20000 - 4 =
            // 0x1fffc bytes from offset 4.
            EXPECT_EQ(UPDATE_Crc32(0, pstDev->pucData + 4, c.uiNewBlock - 4), StoredCrc(pstDev))
                << c.pszWhat << " " << pstDev->szPath;
            EXPECT_EQ((unsigned)(O_RDWR | O_SYNC), pstDev->uiOpenFlags & (O_ACCMODE | O_SYNC));
            // Going to the newer loader this is 0x20000 / 0x10000 = 2 erase blocks; going to the
            // older one it is 0x80000 / 0x10000 = 8, the whole partition.
            EXPECT_EQ(c.uiNewBlock / ENV_ERASE_SIZE, FAKE_BlocksErased(pstDev, 1).size())
                << c.pszWhat << ": the new block erased once, nothing beyond it";
        }
        EXPECT_EQ(aucEnvData, Data(pstEnv)) << c.pszWhat << ": settings unchanged";
        EXPECT_EQ(aucBakData, Data(pstBak)) << c.pszWhat << ": each copy keeps its own";

        const RunOut stEnvAfter = PrintEnv(pstEnv, c.uiNewBlock);
        const RunOut stBakAfter = PrintEnv(pstBak, c.uiNewBlock);
        EXPECT_EQ(0, stEnvAfter.iStatus) << stEnvAfter.strOut;
        EXPECT_EQ(0, stBakAfter.iStatus) << stBakAfter.strOut;
        EXPECT_EQ(stEnvBefore.strOut, stEnvAfter.strOut) << c.pszWhat;
        EXPECT_EQ(stBakBefore.strOut, stBakAfter.strOut) << c.pszWhat;
        // Only the backup set has bootdelay 1; the main set has 3.
        EXPECT_NE(std::string::npos, stBakAfter.strOut.find("bootdelay=1\n"));
    }
}

/* A failure on the environment copy leaves the backup untouched; a failure
 * on the backup comes only after the environment copy is complete again. */
TEST_F(EnvFlash, FailuresKeepOneValidCopy)
{
    enum
    {
        FAIL_READ,
        FAIL_ERASE,
        FAIL_WRITE
    };
    // bEnvValid tells whether the environment copy passes its CRC at the new size afterwards,
    // bBakIntact whether the backup is unchanged byte for byte. A failed backup read still expects
    // an unrefreshed environment copy, so that read has to come before the environment copy is
    // rewritten. A failed backup write expects a changed backup, because its blocks were erased
    // just before.
    struct
    {
        const char *pszWhat;
        int bOnBackup;
        int iFail;
        const char *pszSays;
        int bEnvValid, bBakIntact;
    } astCase[] = {
        {"env read", 0, FAIL_READ, "Env Failed to read flash", 0, 1},
        {"backup read", 1, FAIL_READ, "BakEnv Failed to read flash", 0, 1},
        {"env erase", 0, FAIL_ERASE,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", 0, 1},
        {"env write", 0, FAIL_WRITE, "Failed to wirte bakenv", 0, 1},
        {"backup erase", 1, FAIL_ERASE,
         "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", 1, 1},
        {"backup write", 1, FAIL_WRITE, "Failed to wirte bakenv", 1, 0},
    };
    // Every case moves from the older to the newer loader, hence the 0x20000 length in the
    // expected erase messages.
    UPDATE_StrCopy(g_szImagePubVersion, sizeof(g_szImagePubVersion), ENV_PKG_NEW);
    for (const auto &c : astCase)
    {
        memset(pstEnv->pucData, 0xff, ENV_PART_SIZE);
        memset(pstBak->pucData, 0xff, ENV_PART_SIZE);
        Load(pstEnv, s_pszEnvVars, UPDATE_ENV_SIZE_OLD);
        Load(pstBak, s_pszBakVars, UPDATE_ENV_SIZE_OLD);
        const std::vector<unsigned char> aucBakBefore(pstBak->pucData,
                                                      pstBak->pucData + ENV_PART_SIZE);
        FAKE_DEV_S *pstFailing = c.bOnBackup ? pstBak : pstEnv;
        // Offset 0 makes the first access of the chosen kind fail, and FAKE_NONE leaves the other
        // two kinds working.
        pstFailing->llFailReadAt = c.iFail == FAIL_READ ? 0 : FAKE_NONE;
        pstFailing->llFailEraseAt = c.iFail == FAIL_ERASE ? 0 : FAKE_NONE;
        pstFailing->llFailWriteAt = c.iFail == FAIL_WRITE ? 0 : FAKE_NONE;

        std::string strOut;
        EXPECT_EQ(-1, Update(&strOut)) << c.pszWhat;
        EXPECT_EQ(c.pszSays, strOut) << c.pszWhat;
        EXPECT_EQ(c.bEnvValid, PrintEnv(pstEnv, UPDATE_ENV_SIZE_NEW).iStatus == 0) << c.pszWhat;
        EXPECT_EQ(c.bBakIntact,
                  std::vector<unsigned char>(pstBak->pucData, pstBak->pucData + ENV_PART_SIZE) ==
                      aucBakBefore)
            << c.pszWhat;
        // The devices live through the whole loop and a round sets faults on one of them only, so
        // a fault left on the environment device would also hit the backup cases.
        pstFailing->llFailReadAt = pstFailing->llFailEraseAt = pstFailing->llFailWriteAt =
            FAKE_NONE;
    }
}

TEST_F(EnvFlash, MissingDevices)
{
    if (access("/dev/mtd2", F_OK) == 0 || access("/dev/mtd7", F_OK) == 0)
    {
        GTEST_SKIP() << "this machine has MTD devices of its own";
    }
    struct
    {
        const char *pszPath;
        const char *pszSays;
    } astCase[] = {
        {ENV_DEV, "Failed to open /dev/mtd2"},
        {BAK_DEV, "Failed to open /dev/mtd7"},
    };
    for (const auto &c : astCase)
    {
        FAKE_Reset();
        if (strcmp(c.pszPath, ENV_DEV) != 0)
        {
            FAKE_AddMtd(ENV_DEV, FLASH_MTD_TYPE_NOR, ENV_PART_SIZE, ENV_ERASE_SIZE, 1);
        }
        std::string strOut;
        EXPECT_EQ(-1, Update(&strOut));
        EXPECT_EQ(c.pszSays, strOut);
    }
}

} // namespace
