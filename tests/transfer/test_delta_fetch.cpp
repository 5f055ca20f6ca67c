/*
 * A fetched delta on the device, inside the sandbox: the partitions are the
 * RAM-backed MTD stand-in (fake_mtd.h); the full package comes from tftpd-hpa
 * or nginx on 127.0.0.1 through busybox tftp or libcurl.
 * A delta is rebuilt into a fresh "/tmp/Program.bin" of root's alone from
 * the partitions (past a bad block); a delta whose base is not installed
 * fetches the full package it names by the same transfer; a full package is
 * left as it is.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/random_bytes.h"
#include "common/test_servers.h"
#include "common/transfer_record.h"
#include "entry/update_defs.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "mkpkg_delta.h"
#include "mkpkg_pack.h"
#include "package/update_delta.h"
#include "sandbox/sandbox_test.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"

namespace
{

#define DF_DIR "/var/delta"
#define DF_BLOCK 0x20000u

class DeltaFetch : public ::testing::Test
{
  protected:
    std::string strKernel = TEST_RandomBytes(3 * DF_BLOCK + 100, 1);
    std::string strProgram = TEST_RandomBytes(5 * DF_BLOCK, 2);
    std::string strWeb = TEST_RandomBytes(DF_BLOCK / 2, 3);
    std::string strNew;
    std::vector<uint8_t> vecDelta;

    void SetUp() override
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
        std::string strK2 = strKernel, strP2 = strProgram;
        strK2[7] ^= 1;
        strP2.insert(1000, "new");
        ASSERT_EQ(0, MakePackage(DF_DIR "/old.bin", strKernel, strProgram, strWeb));
        ASSERT_EQ(0, MakePackage(DF_DIR "/new.bin", strK2, strP2, strWeb));
        strNew = SANDBOX_ReadFile(DF_DIR "/new.bin");
        ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_DeltaMake(DF_DIR "/old.bin", DF_DIR "/new.bin",
                                                 "full/B1229P03.bin", 3, &vecDelta));
        SANDBOX_ClearCalls();
    }
    void TearDown() override
    {
        FAKE_Reset();
    }

    static int MakePackage(const char *pszOut, const std::string &strK, const std::string &strP,
                           const std::string &strW)
    {
        const std::string astr[] = {strK, strP, strW};
        const char *apszFile[] = {DF_DIR "/k", DF_DIR "/p", DF_DIR "/w"};
        for (int i = 0; i < 3; i++)
        {
            SANDBOX_WriteFile(apszFile[i], astr[i]);
        }
        MKPKG_IMAGE_S astImage[] = {{3, apszFile[0], 0}, {4, apszFile[1], 0}, {5, apszFile[2], 0}};
        MKPKG_PLAN_S stPlan = {"KDPQV100R002B03", "B1229P03", "NVR", astImage, 3};
        return MKPKG_Create(&stPlan, pszOut);
    }

    /* The partition of board slot iSlot holding strImage as nandwrite puts
     * it: block by block, passing over iBad (-1: none). */
    static void Install(int iSlot, const std::string &strImage, int iBad)
    {
        FAKE_DEV_S *pstDev = FAKE_AddMtd(g_pstBoard->astSlot[iSlot].pszDevice, FLASH_MTD_TYPE_NAND,
                                         16 * DF_BLOCK, DF_BLOCK, 2048);
        if (iBad >= 0)
        {
            pstDev->auiBad[pstDev->iBadCount++] = (uint32_t)iBad * DF_BLOCK;
        }
        uint32_t uiBlock = 0;
        for (size_t ulAt = 0; ulAt < strImage.size(); ulAt += DF_BLOCK, uiBlock++)
        {
            uiBlock += (int)uiBlock == iBad;
            size_t ulLen = std::min<size_t>(DF_BLOCK, strImage.size() - ulAt);
            memcpy(pstDev->pucData + uiBlock * DF_BLOCK, strImage.data() + ulAt, ulLen);
        }
    }

    void PutDelta(void) const
    {
        ASSERT_EQ(
            0, SANDBOX_WriteFile(UPDATE_TMP_PACKET, std::string(vecDelta.begin(), vecDelta.end())));
    }

    static int32_t Resolve(void)
    {
        UPDATE_TRANSFER_S stXfer =
            TEST_Transfer(TRANS_TYPE_TFTP, "127.0.0.1", "", "", "fw/Program.bin", "");
        return UPDATE_FetchResolveDelta(UPDATE_TMP_PACKET, &stXfer);
    }
};

TEST_F(DeltaFetch, RebuildsTheFullPackageFromThePartitions)
{
    Install(BOARD_SLOT_KERNEL, strKernel, 1);
    Install(BOARD_SLOT_PROGRAM, strProgram, -1);
    Install(BOARD_SLOT_ACTIVEX, strWeb, 0);
    PutDelta();
    ASSERT_EQ(0, Resolve());
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    struct stat stSt = {};
    ASSERT_EQ(0, lstat(UPDATE_TMP_PACKET, &stSt));
    EXPECT_EQ(0600u, stSt.st_mode & 07777);
    EXPECT_EQ(1u, stSt.st_nlink);
}

/* The full package beside the delta, by the transfer that brought it. */
struct FallbackCase
{
    const char *pszName;
    int32_t iType;
    const char *pszSrc; /* the delta's name on the server (TFTP) */
    const char *pszUrl;
    const char *pszRate; /* progress published after the second download */
};

void PrintTo(const FallbackCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class DeltaFallback : public DeltaFetch, public ::testing::WithParamInterface<FallbackCase>
{
};

#define DF_SRV "/var/srv"

TEST_P(DeltaFallback, FetchesTheFullPackageWhenABaseIsNotInstalled)
{
    const FallbackCase &c = GetParam();
    transfer_test::TestServer stServer;
    ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strNew));
    ASSERT_TRUE(transfer_test::UseBusyboxTools());
    ASSERT_TRUE(c.iType == TRANS_TYPE_CLOUD ? transfer_test::StartNginx(stServer, DF_SRV)
                                            : transfer_test::StartTftpd(stServer, DF_SRV));
    Install(BOARD_SLOT_KERNEL, strKernel, -1);
    Install(BOARD_SLOT_PROGRAM, strProgram.substr(1) + "x", -1);
    Install(BOARD_SLOT_ACTIVEX, strWeb, -1);
    PutDelta();
    if (c.iType == TRANS_TYPE_CLOUD)
    {
        /* The delta's own download, complete. */
        snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", c.pszUrl);
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:100"));
    }
    UPDATE_TRANSFER_S stXfer = TEST_Transfer(c.iType, "127.0.0.1", "", "", c.pszSrc, c.pszUrl);
    ASSERT_EQ(0, UPDATE_FetchResolveDelta(UPDATE_TMP_PACKET, &stXfer));
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    EXPECT_EQ(c.pszRate, SANDBOX_ReadFile(UPDATE_RATE_FILE));
}

const std::string s_strUrl =
    "http://127.0.0.1:" + std::to_string(transfer_test::kNginxPort) + "/fw/Program.bin";

INSTANTIATE_TEST_SUITE_P(Transfers, DeltaFallback,
                         ::testing::Values(FallbackCase{"Tftp", TRANS_TYPE_TFTP, "fw/Program.bin",
                                                        "", ""},
                                           FallbackCase{"Http", TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET,
                                                        s_strUrl.c_str(), "59"}),
                         TEST_CaseName());

TEST_F(DeltaFetch, AFullPackageIsLeftAsItIs)
{
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_PACKET, strNew));
    struct stat stBefore = {}, stAfter = {};
    ASSERT_EQ(0, stat(UPDATE_TMP_PACKET, &stBefore));
    ASSERT_EQ(0, Resolve());
    ASSERT_EQ(0, stat(UPDATE_TMP_PACKET, &stAfter));
    EXPECT_EQ(stBefore.st_ino, stAfter.st_ino);
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    /* Another file than the package copy is never looked at. */
    PutDelta();
    UPDATE_TRANSFER_S stXfer =
        TEST_Transfer(TRANS_TYPE_LOCAL, "", "", "", "/mnt/usb/Program.bin", "");
    EXPECT_EQ(0, UPDATE_FetchResolveDelta("/mnt/usb/Program.bin", &stXfer));
}

TEST_F(DeltaFetch, ADeltaThatNamesNoPackageFailsAsADownload)
{
    vecDelta[UPDATE_DELTA_NAME_OFFSET] = '/'; /* an absolute name */
    PutDelta();
    EXPECT_EQ(-1, Resolve());
    EXPECT_NE(0, access(UPDATE_TMP_PACKET, F_OK));
}

} // namespace
