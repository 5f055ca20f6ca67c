/*
 * Runs the flash_eraseall applet against fake MTD devices and checks its messages, exit status and
 * effect on the blocks. A typical test registers a device, adjusts its bad blocks or injected
 * errors, runs the applet in a forked child, and then compares the captured output with the
 * counters in shared memory. Other tests use a regular file, /dev/null or no operand to reach the
 * refusals that come before erasing.
 */
#include <errno.h>

#include "common/case_name.h"
#include "entry/update_entry.h"
#include "flash/flash_applets.h"
#include "flash/mtd_abi.h"
#include "flash_test.h"

namespace
{

#define MTD_DEV "/dev/fake-mtd"
#define BLOCK 0x20000u

class Eraseall : public FlashFixture
{
  protected:
    /* Untouched flash reads 0x00, so that every erase shows. */
    FAKE_DEV_S *Device(uint8_t ucType, uint32_t uiBlocks, uint32_t uiErase = BLOCK)
    {
        return FAKE_AddMtd(MTD_DEV, ucType, uiBlocks * uiErase, uiErase, 2048, 0x00);
    }
    static FAKE_RUN_S Run(const std::string &strDevice)
    {
        // The applet gets its own process, so an exit inside it ends only the child and becomes
        // the status under test.
        return FAKE_RunChild(FLASH_EraseallMain, {"flash_eraseall", strDevice});
    }
    static std::vector<uint32_t> Range(uint32_t uiFrom, uint32_t uiTo)
    {
        std::vector<uint32_t> au;
        for (uint32_t i = uiFrom; i < uiTo; i++)
        {
            au.push_back(i);
        }
        return au;
    }
};

TEST_F(Eraseall, ProgressLinesOfAWholeDevice)
{
    FAKE_DEV_S *pstDev = Device(FLASH_MTD_TYPE_NOR, 3);
    FAKE_RUN_S r = Run(MTD_DEV);

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    // Percentages are the offset divided by the size, rounded down: 0x20000 of 0x60000 gives 33
    // and 0x40000 gives 66. The closing line stands at the end offset, where no block is left to
    // erase.
    EXPECT_EQ("\rErasing 128 Kibyte @ 0 -  0% complete."
              "\rErasing 128 Kibyte @ 20000 - 33% complete."
              "\rErasing 128 Kibyte @ 40000 - 66% complete."
              "\rErasing 128 Kibyte @ 60000 - 100% complete.\n",
              r.strOut);
    EXPECT_EQ(Range(0, 3), FAKE_BlocksErased(pstDev, 1));
    EXPECT_EQ(std::vector<unsigned char>(3 * BLOCK, 0xff), Bytes(pstDev, 0, 3 * BLOCK));
    EXPECT_EQ(3u, pstDev->uiBadBlockCalls);
    EXPECT_EQ(1u, pstDev->uiCloses);
}

TEST_F(Eraseall, NandBadBlockIsSkipped)
{
    FAKE_DEV_S *pstDev = Device(FLASH_MTD_TYPE_NAND, 8);
    // Bad blocks are entered by byte offset, not by index, so 0x20000 is block 1.
    pstDev->auiBad[pstDev->iBadCount++] = 0x20000;
    FAKE_RUN_S r = Run(MTD_DEV);

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    // The skipped block gets a message in place of its progress line. The next line is for block 2
    // of 8, hence 25%.
    EXPECT_NE(std::string::npos, r.strOut.find("\rErasing 128 Kibyte @ 0 -  0% complete."
                                               "update: \nSkipping bad block at 0x00020000\n"
                                               "\rErasing 128 Kibyte @ 40000 - 25% complete."));
    std::vector<uint32_t> auiWant = Range(0, 8);
    auiWant.erase(auiWant.begin() + 1);
    EXPECT_EQ(auiWant, FAKE_BlocksErased(pstDev, 1));
    EXPECT_EQ(std::vector<uint32_t>{1}, FAKE_BlocksErased(pstDev, 0));
    EXPECT_EQ(8u, pstDev->uiBadBlockCalls);
}

TEST_F(Eraseall, NorWithoutBadBlockInfoIsErasedWithOneCheck)
{
    FAKE_DEV_S *pstDev = Device(FLASH_MTD_TYPE_NOR, 8, 0x10000);
    pstDev->iBadBlockErrno = EOPNOTSUPP;
    FAKE_RUN_S r = Run(MTD_DEV);

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ(Range(0, 8), FAKE_BlocksErased(pstDev, 1));
    // The first EOPNOTSUPP must end the checking for NOR. On NAND the same answer is fatal, as the
    // failure cases below show.
    EXPECT_EQ(1u, pstDev->uiBadBlockCalls);
}

// One failing run. An iBadBlockErrno of 0 leaves the check working, and ulErased is how many
// leading blocks must have been erased before the stop.
struct FAIL_CASE_S
{
    const char *pszName;
    uint8_t ucType;
    int iBadBlockErrno;
    int64_t llFailEraseAt;
    const char *pszErr;
    size_t ulErased;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FAIL_CASE_S &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class EraseallFailure : public Eraseall, public ::testing::WithParamInterface<FAIL_CASE_S>
{
};

TEST_P(EraseallFailure, StopsAtOnceWithOneMessage)
{
    const FAIL_CASE_S &c = GetParam();
    FAKE_DEV_S *pstDev = Device(c.ucType, 8);
    pstDev->iBadBlockErrno = c.iBadBlockErrno;
    pstDev->llFailEraseAt = c.llFailEraseAt;
    FAKE_RUN_S r = Run(MTD_DEV);

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ(c.pszErr, r.strErr);
    // For ulErased 0 the range is empty, so no block may have been erased. The third case fails at
    // 0x40000, the start of block 2, leaving blocks 0 and 1 erased.
    EXPECT_EQ(Range(0, (uint32_t)c.ulErased), FAKE_BlocksErased(pstDev, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Device, EraseallFailure,
    ::testing::Values(FAIL_CASE_S{"NandWithoutBadBlockInfo", FLASH_MTD_TYPE_NAND, EOPNOTSUPP,
                                  FAKE_NONE, "update: bad block check not available\n", 0},
                      FAIL_CASE_S{"BadBlockCheckError", FLASH_MTD_TYPE_NAND, EIO, FAKE_NONE,
                                  "update: MEMGETBADBLOCK error (error Input/output error)\n", 0},
                      FAIL_CASE_S{"EraseOfThirdBlock", FLASH_MTD_TYPE_NOR, 0, 2 * BLOCK,
                                  "update: ioctl 0x40084d02 failed (error Input/output error)\n",
                                  2}),
    TEST_CaseName());

TEST_F(Eraseall, RegularFileIsNoCharDevice)
{
    std::vector<unsigned char> aucData = FlashPattern(1000);
    std::string strPath = File("file", aucData);
    FAKE_RUN_S r = Run(strPath);

    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: " + strPath + ": not a char device\n", r.strErr);
}

TEST_F(Eraseall, DevNullAnswersNoDeviceInformation)
{
    // This is a real character device, so it passes the check that stops a regular file and fails
    // at the information request instead.
    FAKE_RUN_S r = Run("/dev/null");
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", r.strErr);
}

TEST_F(Eraseall, MissingOperand)
{
    FAKE_DEV_S *pstDev = Device(FLASH_MTD_TYPE_NOR, 1);
    FAKE_RUN_S r = FAKE_RunChild(FLASH_EraseallMain, {"flash_eraseall"});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("update: missing operand (MTD device)\n", r.strErr);
    // Zero opens shows that the operand is checked before any device is touched.
    EXPECT_EQ(0u, pstDev->uiOpens);
}

/* 64 MiB: from 42949673 bytes on, offset * 100 no longer fits in 32 bits. */
TEST_F(Eraseall, PercentageAboveFourtyTwoMegabytes)
{
    Device(FLASH_MTD_TYPE_NOR, 64, 0x100000);
    FAKE_RUN_S r = Run(MTD_DEV);

    ASSERT_EQ(0, r.iStatus) << r.strErr;
    // Runs up to and including 64 to cover the closing 100% line. Working in blocks keeps the
    // expected value small: block 41 gives 4100 / 64 = 64.
    for (unsigned uiBlock = 0; uiBlock <= 64; uiBlock++)
    {
        char szLine[80];
        snprintf(szLine, sizeof(szLine), "\rErasing 1024 Kibyte @ %x - %2u%% complete.",
                 uiBlock * 0x100000u, uiBlock * 100u / 64u);
        EXPECT_NE(std::string::npos, r.strOut.find(szLine)) << szLine;
    }
}

TEST_F(Eraseall, EmptyDeviceEndsAtHundredPercent)
{
    // A size of 0 would make the percentage divide by zero, so the applet has to report 100
    // without computing it.
    FAKE_AddMtd(MTD_DEV, FLASH_MTD_TYPE_NOR, 0, BLOCK, 1);
    FAKE_RUN_S r = Run(MTD_DEV);
    EXPECT_EQ(0, r.iStatus);
    EXPECT_EQ("\rErasing 128 Kibyte @ 0 - 100% complete.\n", r.strOut);
}

/* The program's entry hands "update flash_eraseall DEVICE" to the applet. */
TEST_F(Eraseall, ReachedThroughTheProgramEntry)
{
    FAKE_DEV_S *pstDev = Device(FLASH_MTD_TYPE_NAND, 4);
    FAKE_RUN_S r = FAKE_RunChild(UPDATE_Main, {"update", "flash_eraseall", MTD_DEV});
    ASSERT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ(Range(0, 4), FAKE_BlocksErased(pstDev, 1));
}

} // namespace
