/*
 * The image installer in the sandbox, with the device tools stubbed: once a
 * failure has been published the main thread reboots the device, so no
 * further partition write or hand-over may start.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/device_files.h"
#include "common/record_stub.h"
#include "entry/update_log.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "install/update_comm.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "sandbox_test.h"
#include "transfer/update_rate.h"
#include "transfer/update_status.h"

namespace
{

// Every test below that uses this path deletes /var/pkg first and builds the package anew, so
// edits made to it by one case do not reach the next.
const char *const PKG = "/var/pkg/Program.bin";

/* A package at PKG of one 7000-byte kernel image (and the stand-in updater
 * when bUpdater) for this build's board, in fresh device folders, with the
 * stand-in at UPDATE_TMP_BUSYBOX. */
void PackKernel(bool bUpdater)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES " /var/pkg && mkdir -p /var/pkg /var/img"));
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(7000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/updater", TEST_RECORD_STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, TEST_RECORD_STUB, 0755));
    std::vector<std::string> argv = {MKPKG_BIN,  "create", "-o",      PKG,
                                     "--inner",  "I",      "--pub",   "B1229P02",
                                     "--compat", "X",      "--image", "3=/var/img/uImage"};
    if (bUpdater)
    {
        argv.insert(argv.end(), {"--updater", "/var/img/updater"});
    }
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
}

/* One pass of the installer over PKG for uiItems, forced (no checksum test:
 * the pass itself is what is looked at), from a cleared status record with
 * -1 published first when bFailed; its standard output in *pstrOut. */
int32_t RunPass(uint32_t uiItems, bool bFailed, std::string *pstrOut)
{
    SUB_IMAGE_TABLE_S stTable;
    if (UPDATE_ReadSubImageTable(PKG, &stTable) != 0)
    {
        ADD_FAILURE() << "no table in " << PKG;
        return -2;
    }
    UPDATE_REQUEST_S stReq;
    memset(&stReq, 0, sizeof(stReq));
    stReq.ForceFlag = 1;
    UPDATE_ITEM_S stItem = {&stReq, uiItems, UPDATE_ALL_NAME, PKG, &stTable, 0};
    UPDATE_LINK_S stLink = {};
    g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
    if (bFailed)
    {
        UPDATE_SetStatus(-1, 0, 0);
    }
    SANDBOX_ClearCalls();
    testing::internal::CaptureStdout();
    int32_t iRet = UPDATE_InstallImages(&stItem, &stLink);
    *pstrOut = testing::internal::GetCapturedStdout();
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}

struct INSTALL_CASE_S
{
    const char *pszName;
    bool bUpdater;  /* the package carries an updater: the pass hands over */
    bool bFailed;   /* a failure was published before the pass */
    size_t ulCalls; /* stub calls of the pass */
    // Found by gtest through argument-dependent lookup, so a failing case prints its name instead
    // of the raw bytes of the struct.
    friend void PrintTo(const INSTALL_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Installer : public ::testing::TestWithParam<INSTALL_CASE_S>
{
};

TEST_P(Installer, WritesNothingOnceAFailureIsPublished)
{
    const INSTALL_CASE_S &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(PackKernel(c.bUpdater));
    std::string strOut;
    int32_t iRet = RunPass(UPDATE_ITEM_KERNEL | UPDATE_ITEM_UPDATER, c.bFailed, &strOut);

    EXPECT_EQ(c.ulCalls, SANDBOX_Calls().size()) << strOut;
    EXPECT_EQ(c.bFailed ? -1 : 0, iRet) << strOut;
    EXPECT_EQ(c.bFailed, strOut.find("update failure -1 published, nothing more is written\n") !=
                             std::string::npos)
        << strOut;
}

// Direct expects 2 calls, the erase and the write of the one kernel image. HandOver expects 1, as
// the updater is started in place of that pair. A failure published beforehand brings both down to
// 0.
INSTANTIATE_TEST_SUITE_P(Passes, Installer,
                         ::testing::Values(INSTALL_CASE_S{"Direct", false, false, 2},
                                           INSTALL_CASE_S{"DirectAfterFailure", false, true, 0},
                                           INSTALL_CASE_S{"HandOver", true, false, 1},
                                           INSTALL_CASE_S{"HandOverAfterFailure", true, true, 0}),
                         TEST_CaseName());

/* Edits of the sub-image table, which the checksum does not cover: before
 * the first erase every image the pass writes must lie whole in the body,
 * apart from the others; an empty entry is skipped, its partition kept. */
enum
{
    // The values equal the numbers given to --image when the package is built, and PutEntryField
    // uses them as indexes into the table.
    PKG_KERNEL = 3, /* entries of this board's images */
    PKG_PROGRAM = 4,
    PKG_ACTIVEX = 5,
};

struct TABLE_EDIT_S
{
    const char *pszName;
    int iEntry;
    // Signed 64-bit fields keep the markers -1 and -2 apart from real 32-bit values: 0xfffff000
    // stays a positive offset here and is cut to 32 bits when it is written.
    int64_t llOffset;                     /* the new FileOffset, or -1: kept */
    int64_t llLength;                     /* the new FileLength, or -1: kept; -2: the file's size */
    const char *pszMessage;               /* the refusal's reason, or the skip line */
    std::vector<std::string> astrDevices; /* erased and written, in order; none: refused */
    friend void PrintTo(const TABLE_EDIT_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class TableEdit : public ::testing::TestWithParam<TABLE_EDIT_S>
{
};

// Overwrites one little-endian 32-bit field of a table entry in place; iField is the byte offset
// within the entry. The mode "r+b" keeps the rest of the file, where "wb" would empty it. The
// helper returns void because the ASSERT macros need that.
void PutEntryField(const char *pszPath, int iEntry, int iField, uint32_t uiValue)
{
    unsigned char aucRaw[4];
    UPDATE_PutLe32(aucRaw, uiValue);
    FILE *pFile = fopen(pszPath, "r+b");
    ASSERT_NE(nullptr, pFile);
    ASSERT_EQ(0, fseek(pFile, PACKET_TABLE_OFFSET + iEntry * SUB_IMAGE_SIZE + iField, SEEK_SET));
    ASSERT_EQ(1u, fwrite(aucRaw, sizeof(aucRaw), 1, pFile));
    fclose(pFile);
}

TEST_P(TableEdit, CheckedBeforeTheFirstErase)
{
    const TABLE_EDIT_S &c = GetParam();
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES " /var/pkg && mkdir -p /var/pkg /var/img"));
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(7000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program", std::string(9000, 'p')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/activex", std::string(3000, 'a')));
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, TEST_RECORD_STUB, 0755));
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec({MKPKG_BIN, "create", "-o", PKG, "--inner", "I", "--pub", "B1229P02",
                               "--compat", "X", "--image", "3=/var/img/uImage", "--image",
                               "4=/var/img/program", "--image", "5=/var/img/activex"},
                              &strOut))
        << strOut;
    struct stat stSt;
    ASSERT_EQ(0, stat(PKG, &stSt));
    if (c.llOffset >= 0)
    {
        // Within an entry the length is at byte 128 and the offset at byte 132.
        PutEntryField(PKG, c.iEntry, 132, (uint32_t)c.llOffset);
    }
    // Compared with -1 and not tested for being negative, because -2 is an edit too; 0 is a real
    // length, used for the absent plug-in.
    if (c.llLength != -1)
    {
        PutEntryField(PKG, c.iEntry, 128,
                      c.llLength == -2 ? (uint32_t)stSt.st_size : (uint32_t)c.llLength);
    }
    /* The checksum still matches: the table is outside what it covers. */
    int iFd = open(PKG, O_RDONLY);
    // Computed from the edited file and passed in the last field of the item. ForceFlag stays 0
    // here, unlike in the other tests, so the refusals are seen on an unforced request.
    uint32_t uiCrc = 0;
    ASSERT_EQ(0, UPDATE_CountPacketCrc(iFd, &uiCrc));
    close(iFd);

    SUB_IMAGE_TABLE_S stTable;
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(PKG, &stTable));
    UPDATE_REQUEST_S stReq;
    memset(&stReq, 0, sizeof(stReq));
    UPDATE_ITEM_S stItem = {
        &stReq,          UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM | UPDATE_ITEM_ACTIVEX,
        UPDATE_ALL_NAME, PKG,
        &stTable,        uiCrc};
    UPDATE_LINK_S stLink = {};
    g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
    SANDBOX_ClearCalls();
    testing::internal::CaptureStdout();
    int iRet = UPDATE_InstallImages(&stItem, &stLink);
    strOut = testing::internal::GetCapturedStdout();
    UPDATE_FreeSubImageTable(&stTable);

    std::vector<std::string> astrTouched;
    // Each recorded call is a list of words, the tool first. The device is the third word; a
    // shorter call yields an empty device and so fails the comparison instead of reading past the
    // end.
    for (const std::vector<std::string> &w : SANDBOX_Calls())
    {
        astrTouched.push_back(w[0] + " " + (w.size() > 2 ? w[2] : "")); /* tool and device */
    }
    // Each device stands for an erase through busybox followed by a nandwrite, so ALL_THREE gives
    // six entries in order. A refused package gives none: not even the first image may be erased
    // before a later one is found bad.
    std::vector<std::string> astrWant;
    for (const std::string &strDev : c.astrDevices)
    {
        astrWant.push_back("busybox " + strDev);
        astrWant.push_back("nandwrite " + strDev);
    }
    EXPECT_EQ(astrWant, astrTouched) << strOut;
    EXPECT_EQ(c.astrDevices.empty() ? -1 : 0, iRet) << strOut;
    if (c.pszMessage != nullptr)
    {
        std::string strWant = c.pszMessage;
        // A refusal ends with this suffix, while the skip line already carries its own line end
        // and belongs to a pass that succeeds.
        if (c.astrDevices.empty())
        {
            strWant += "; nothing is written\n";
        }
        EXPECT_NE(std::string::npos, strOut.find(strWant)) << strOut;
    }
}

// Devices in the order the pass writes them: kernel, program, web plug-in. An empty list also
// makes the test expect -1 from the pass.
const std::vector<std::string> ALL_THREE = {"/dev/mtd4", "/dev/mtd5", "/dev/mtd6"};
const std::vector<std::string> NO_ACTIVEX = {"/dev/mtd4", "/dev/mtd5"};
const std::vector<std::string> REFUSED = {};

// SumWrapsIn32Bits: 0x7fffffff + 0x80000002 is 0x100000001, which cut to 32 bits is 1 and would
// seem to lie inside the file, so the end must be computed in a wider type. Its offset is the
// largest below 2 GiB, so the length is what gets refused. OffsetBeyond2GiB has an offset that
// would be -4096 as a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Packages, TableEdit,
    ::testing::Values(TABLE_EDIT_S{"Intact", PKG_KERNEL, -1, -1, nullptr, ALL_THREE},
                      TABLE_EDIT_S{"KernelMovedIntoTheTable", PKG_KERNEL, PACKET_TABLE_OFFSET, -1,
                                   "starts inside the header region or the table", REFUSED},
                      TABLE_EDIT_S{"KernelMovedOntoTheProgram", PKG_KERNEL, 4096 + 7000, -1,
                                   "shares bytes with another image of the package", REFUSED},
                      TABLE_EDIT_S{"ProgramPastTheEnd", PKG_PROGRAM, -1, -2,
                                   "ends past the end of the file", REFUSED},
                      TABLE_EDIT_S{"SumWrapsIn32Bits", PKG_KERNEL, 0x7fffffff, 0x80000002,
                                   "ends past the end of the file", REFUSED},
                      TABLE_EDIT_S{"OffsetBeyond2GiB", PKG_ACTIVEX, 0xfffff000, 0x2000,
                                   "offset beyond 2 GiB", REFUSED},
                      TABLE_EDIT_S{
                          "WebPlugInAbsent", PKG_ACTIVEX, -1, 0,
                          "Activex.bin is not in the package, its partition is left as it is\n",
                          NO_ACTIVEX}),
    TEST_CaseName());

/* While the pass waits for the updater it relaunched, the status record says
 * so (the main thread then follows that updater's progress), and only then. */
TEST(InstallerHandOver, MarkedWhileTheRelaunchedUpdaterRuns)
{
    SANDBOX_REQUIRE();
    // A /tmp/go left from an earlier run would let the updater script end at once, and the mark
    // could come and go unseen.
    ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES
                        " /tmp/go /var/pkg && mkdir -p /var/pkg /var/img"));
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(7000, 'k')));
    // This updater runs until /tmp/go exists, which holds the hand-over open for as long as the
    // test needs to observe it.
    ASSERT_EQ(0,
              SANDBOX_WriteFile("/var/img/updater",
                                "#!/bin/sh\nwhile [ ! -e /tmp/go ]; do sleep 0.01; done\n", 0755));
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec({MKPKG_BIN, "create", "-o", PKG, "--inner", "I", "--pub", "B1229P02",
                               "--compat", "X", "--image", "3=/var/img/uImage", "--updater",
                               "/var/img/updater"},
                              &strOut))
        << strOut;
    SUB_IMAGE_TABLE_S stTable;
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(PKG, &stTable));
    UPDATE_REQUEST_S stReq;
    memset(&stReq, 0, sizeof(stReq));
    stReq.ForceFlag = 1;
    UPDATE_ITEM_S stItem = {
        &stReq, UPDATE_ITEM_KERNEL | UPDATE_ITEM_UPDATER, UPDATE_ALL_NAME, PKG, &stTable, 0};
    UPDATE_LINK_S stLink = {};
    g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
    g_stStatus.uiHandOver = 0;

    testing::internal::CaptureStdout();
    // Starts at a value that is neither success nor the -1 of a refusal.
    std::atomic<int> iRet{-100};
    // The pass blocks until the updater ends, so it needs its own thread. It uses the locals above
    // by reference, so they must stay valid until the join.
    std::thread stPass([&] { iRet = UPDATE_InstallImages(&stItem, &stLink); });
    uint32_t uiSeen = 0;
    // 12000 rounds of 5 ms make 60 seconds; the loop ends as soon as the mark is seen.
    for (int i = 0; i < 12000 && uiSeen == 0; i++) /* up to a minute */
    {
        // The pass changes the record from another thread, so the mark is read under the record's
        // mutex.
        pthread_mutex_lock(&g_stStatus.stMutex);
        uiSeen = g_stStatus.uiHandOver;
        pthread_mutex_unlock(&g_stStatus.stMutex);
        usleep(5000);
    }
    // Written even if the mark was never seen: without it the script would loop on and the join
    // would not return. EXPECT is used because leaving the test here would destroy a joinable
    // thread, which terminates the process.
    EXPECT_EQ(0, SANDBOX_WriteFile("/tmp/go", ""));
    stPass.join();
    strOut = testing::internal::GetCapturedStdout();
    // Freed after the join, since the pass reads the table through stItem.
    UPDATE_FreeSubImageTable(&stTable);
    EXPECT_NE(0u, uiSeen) << strOut;
    EXPECT_EQ(0, iRet.load()) << strOut;
    // Read without the mutex, as the pass thread has been joined by now.
    EXPECT_EQ(0u, g_stStatus.uiHandOver) << "cleared once the relaunched updater has ended";
}

/* A kernel against the room of its NAND partition (the MTD stand-in: 8
 * blocks of 1 KiB, some bad): one that does not fit is refused before the
 * first erase, its partition left as it was. */
struct ROOM_CASE_S
{
    const char *pszName;
    int iBad; /* bad blocks of /dev/mtd4 */
    bool bWritten;
    friend void PrintTo(const ROOM_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class InstallerRoom : public ::testing::TestWithParam<ROOM_CASE_S>
{
  protected:
    void TearDown() override
    {
        FAKE_Reset();
    }
};

TEST_P(InstallerRoom, KernelComparedBeforeTheFirstErase)
{
    const ROOM_CASE_S &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(PackKernel(false));
    FAKE_DEV_S *pstDev = FAKE_AddMtd("/dev/mtd4", FLASH_MTD_TYPE_NAND, 8 * 1024, 1024, 512, 0x5a);
    for (int i = 0; i < c.iBad; i++)
    {
        pstDev->auiBad[pstDev->iBadCount++] = (uint32_t)(2 * i + 1) * 1024;
    }
    std::string strOut;
    int32_t iRet = RunPass(UPDATE_ITEM_KERNEL, false, &strOut);

    EXPECT_EQ(c.bWritten ? 0 : -1, iRet) << strOut;
    EXPECT_EQ(c.bWritten ? 2u : 0u, SANDBOX_Calls().size()) << strOut;
    std::string strLine = "image uImage (7000 bytes) does not fit into /dev/mtd4 (room " +
                          std::to_string((8 - c.iBad) * 1024) + " bytes): nothing is written\n";
    EXPECT_EQ(!c.bWritten, strOut.find(strLine) != std::string::npos) << strOut;
    EXPECT_EQ(0u, pstDev->uiEraseCalls);
    EXPECT_EQ(std::string(8 * 1024, (char)0x5a), std::string((char *)pstDev->pucData, 8 * 1024));
}

INSTANTIATE_TEST_SUITE_P(Partitions, InstallerRoom,
                         ::testing::Values(ROOM_CASE_S{"Fits", 1, true},
                                           ROOM_CASE_S{"FitsNotPastTwoBadBlocks", 2, false}),
                         TEST_CaseName());

} // namespace
