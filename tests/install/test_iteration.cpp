/*
 * The package iteration and the slave-board installer in the sandbox, with
 * the device tools stubbed: which passes run in which order, what each pass
 * writes, the hard link that keeps the package alive across a hand-over,
 * the stop at the first failing pass and the per-item summary; and the
 * slave board's three turns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/count_of.h"
#include "common/device_files.h"
#include "common/record_stub.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "install/update_comm.h"
#include "install/update_slave.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "sandbox_test.h"
#include "transfer/update_rate.h"
#include "transfer/update_status.h"

/* The writers' one-second pauses between attempts are not slept. */
extern "C" unsigned __wrap_sleep(unsigned)
{
    return 0;
}

namespace
{

const std::string STUB = TEST_RECORD_STUB;
const char *const PKG = UPDATE_TMP_PACKET;
#define HANDOVER_LOG "/var/handover.log"
#define HANDOVER_EXIT "/var/handover.exit"
const char *const RUNTIME_MARKER = UPDATE_RUNTIME_DIR "/marker";

/* The package's own updater: records its words and the hard links beside the
 * package, then ends as a relaunched updater does (on success it removes
 * the package from /tmp). Its status comes from HANDOVER_EXIT (0 without). */
const char HANDOVER_UPDATER[] = "#!/bin/sh\n"
                                "printf '%s ' \"$@\" >>" HANDOVER_LOG "\n"
                                "(cd \"$3\" && echo ln*) >>" HANDOVER_LOG "\n"
                                "code=$(cat " HANDOVER_EXIT " 2>/dev/null || echo 0)\n"
                                "[ \"$code\" != 0 ] || rm -f " UPDATE_TMP_PACKET "\n"
                                "exit \"$code\"\n";

/* Image sizes per package entry: the writes name them (-l), so each write
 * shows which entry it took. */
struct IMAGE_S
{
    int iIndex;
    const char *pszName;
    size_t ulSize;
};
const IMAGE_S s_astImages[] = {
    {0, "uboot", 3000},         {2, "config", 2000},         {3, "uImage", 7000},
    {4, "program", 9000},       {5, "activex", 1000},        {11, "slave_uboot", 1100},
    {12, "slave_kernel", 1200}, {13, "slave_program", 1300},
};

class Iteration : public ::testing::Test
{
  protected:
    SUB_IMAGE_TABLE_S stTable = {};
    UPDATE_REQUEST_S stReq = {};
    UPDATE_ITEM_S stItem = {};
    BOARD_PROFILE_S stBoard = {};
    FLASH_LAYOUT_S stLayout = {};
    std::string strOut;

    void SetUp() override
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0,
                  system("rm -rf " TEST_DEVICE_TMP_FILES " /tmp/ln* /var/img " HANDOVER_LOG
                         " " HANDOVER_EXIT " " UPDATE_LOG_FILE " && mkdir -p /var/img /var/log"));
        /* A copy of the selected board, which a case may change. */
        BOARD_PROFILE_S *pstSelected = nullptr;
        ASSERT_EQ(0, UPDATE_SelectBoard(&pstSelected));
        stBoard = *pstSelected;
        stLayout = *pstSelected->pstLayout;
        stBoard.pstLayout = &stLayout;
        g_pstBoard = &stBoard;
        for (const IMAGE_S &stImage : s_astImages)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(std::string("/var/img/") + stImage.pszName,
                                           std::string(stImage.ulSize, stImage.pszName[0])));
        }
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/updater", HANDOVER_UPDATER, 0755));
        /* The partition writers run the flash applets through /tmp/busybox. */
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, STUB, 0755));
        ASSERT_EQ(0, SANDBOX_WriteFile(RUNTIME_MARKER, "runtime file"));
        g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
        UPDATE_LogOpen(UPDATE_LOG_FILE);
    }
    void TearDown() override
    {
        UPDATE_LogClose();
        UPDATE_FreeSubImageTable(&stTable);
        UPDATE_SelectBoard(&g_pstBoard);
    }

    /* The package of s_astImages, less the entry iWithout when one is given. */
    void MakePackage(bool bUpdater, int iWithout = -1)
    {
        /* The slave images sit at indices of other boards' profiles, which
         * the fixture switches to. */
        std::vector<std::string> argv = {
            MKPKG_BIN, "create",   "-o",       PKG, "--inner",       "I",
            "--pub",   "B1229P02", "--compat", "X", "--allow-unused"};
        for (const IMAGE_S &stImage : s_astImages)
        {
            if (stImage.iIndex == iWithout)
            {
                continue;
            }
            argv.insert(argv.end(), {"--image", std::to_string(stImage.iIndex) + "=/var/img/" +
                                                    stImage.pszName});
        }
        if (bUpdater)
        {
            argv.insert(argv.end(), {"--updater", "/var/img/updater"});
        }
        std::string strMade;
        ASSERT_EQ(0, SANDBOX_Exec(argv, &strMade)) << strMade;
        ASSERT_EQ(0, UPDATE_ReadSubImageTable(PKG, &stTable));
        int iFd = open(PKG, O_RDONLY);
        ASSERT_GE(iFd, 0);
        ASSERT_EQ(0, UPDATE_CountPacketCrc(iFd, &stItem.uiCrcNum));
        close(iFd);
        stItem.pstRequest = &stReq;
        stItem.pszBinFile = PKG;
        stItem.pstFileStruct = &stTable;
        SANDBOX_ClearCalls();
    }

    int Iterate(uint32_t uiType)
    {
        stReq.UpdateType = (uint16_t)uiType;
        testing::internal::CaptureStdout();
        int iRet = UPDATE_UpdatePackage(&stItem);
        strOut = testing::internal::GetCapturedStdout();
        return iRet;
    }

    /* The partitions written, in order: each writer begins by naming its
     * device; and every write command the stubs saw took the package entry
     * of the slot that owns its device. */
    void ExpectWritten(const std::vector<int> &aiSlots)
    {
        std::vector<std::string> astrWant;
        for (int iSlot : aiSlots)
        {
            astrWant.push_back(g_pstBoard->astSlot[iSlot].pszDevice);
        }
        std::vector<std::string> astrBegun;
        const std::string strBegin = "Begin write flash, mtd:";
        for (size_t i = strOut.find(strBegin); i != std::string::npos;
             i = strOut.find(strBegin, i + 1))
        {
            size_t ulFrom = i + strBegin.size();
            astrBegun.push_back(strOut.substr(ulFrom, strOut.find('\n', ulFrom) - ulFrom));
        }
        EXPECT_EQ(astrWant, astrBegun) << strOut;
        for (const SANDBOX_ARGV_T &call : SANDBOX_Calls())
        {
            if (call[0] == "nandwrite" && call.size() == 9)
            {
                ExpectEntry(call[2], call[4], call[6]);
            }
            else if (call[0] == "nandwrite_mboot" && call.size() == 7)
            {
                ExpectEntry(g_pstBoard->astSlot[BOARD_SLOT_UBOOT].pszDevice, call[2], call[4]);
            }
            else if (call[0] != "busybox" || call[1] != "flash_eraseall")
            {
                ADD_FAILURE() << "unexpected call " << testing::PrintToString(call);
            }
        }
        /* The configuration partition of this board is the runtime files. */
        bool bConfig = false;
        for (int iSlot : aiSlots)
        {
            bConfig = bConfig || iSlot == BOARD_SLOT_CONFIG;
        }
        EXPECT_EQ(bConfig, SANDBOX_ReadFile(RUNTIME_MARKER).empty());
    }

    void ExpectEntry(const std::string &strDevice, const std::string &strOffset,
                     const std::string &strLength)
    {
        for (const BOARD_SLOT_S &stSlot : g_pstBoard->astSlot)
        {
            if (stSlot.pszDevice != nullptr && strDevice == stSlot.pszDevice)
            {
                const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, stSlot.iImageIndex);
                EXPECT_EQ(std::to_string(pstEntry->FileOffset), strOffset) << strDevice;
                EXPECT_EQ(std::to_string(pstEntry->FileLength), strLength) << strDevice;
                return;
            }
        }
        ADD_FAILURE() << "a write to " << strDevice << ", which no slot names";
    }

    static size_t Count(const std::string &s, const std::string &strPart)
    {
        return (size_t)TEST_CountOf(s, strPart);
    }
};

/* ---- passes written by this updater (no updater in the package) ---------- */

/* Updating the configuration wipes it; the package carries no image for it,
 * so an empty entry must not make the pass skip the wipe. */
TEST_F(Iteration, ConfigurationIsWipedWithoutAnImage)
{
    MakePackage(false, g_pstBoard->astSlot[BOARD_SLOT_CONFIG].iImageIndex);
    ASSERT_EQ(0u, UPDATE_GetSubImage(&stTable, g_pstBoard->astSlot[BOARD_SLOT_CONFIG].iImageIndex)
                      ->FileLength);
    EXPECT_EQ(0, Iterate(UPDATE_ITEM_CONFIG)) << strOut;
    ExpectWritten({BOARD_SLOT_CONFIG});
    EXPECT_NE(std::string::npos, strOut.find("remount config mtd as read-only\n")) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find("is not in the package")) << strOut;
}

struct DIRECT_CASE_S
{
    const char *pszName;
    uint32_t uiType;               /* the request's item set */
    uint32_t uiBoardMask;          /* 0: the selected board's */
    int iPasses;                   /* each pass starts by removing the OEM scratch directory */
    std::vector<int> aiNandCodes;  /* nandwrite's exit codes in turn */
    std::vector<int> aiMbootCodes; /* nandwrite_mboot's (the boot loader's writer) */
    std::vector<int> aiSlots;      /* the partitions written, in order */
    std::vector<const char *> apszPasses; /* announcements, in order */
    int iRet;
    const char *pszFailed;  /* the failing pass's message, or null */
    const char *pszSummary; /* UPDATE_ShowResult after a success */
    friend void PrintTo(const DIRECT_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Direct : public Iteration, public ::testing::WithParamInterface<DIRECT_CASE_S>
{
};

TEST_P(Direct, PassesInOrderUntilTheFirstFailure)
{
    const DIRECT_CASE_S &c = GetParam();
    if (c.uiBoardMask != 0)
    {
        stBoard.uiItemMask = c.uiBoardMask;
    }
    MakePackage(false);
    SANDBOX_SetExitCodes("nandwrite", c.aiNandCodes);
    SANDBOX_SetExitCodes("nandwrite_mboot", c.aiMbootCodes);
    int iRet = Iterate(c.uiType);

    EXPECT_EQ(c.iRet, iRet) << strOut;
    EXPECT_EQ((size_t)c.iPasses, Count(SANDBOX_ReadFile(UPDATE_LOG_FILE), "rm oem \n"));
    ExpectWritten(c.aiSlots);
    size_t ulAt = 0;
    for (const char *pszPass : c.apszPasses)
    {
        size_t ulNext = strOut.find(pszPass, ulAt);
        EXPECT_NE(std::string::npos, ulNext) << pszPass << " after " << ulAt << "\n" << strOut;
        ulAt = ulNext == std::string::npos ? ulAt : ulNext + 1;
    }
    EXPECT_EQ(c.pszFailed != nullptr ? 1u : 0u, Count(strOut, "failed! ulRet=")) << strOut;
    if (c.pszFailed != nullptr)
    {
        EXPECT_NE(std::string::npos, strOut.find(c.pszFailed)) << strOut;
        return;
    }
    testing::internal::CaptureStdout();
    UPDATE_ShowResult(&stReq);
    EXPECT_EQ(c.pszSummary, testing::internal::GetCapturedStdout());
}

const char *const KERNEL = "update uImage......\n";
const char *const PROGRAM = "update program......\n";
const char *const ACTIVEX = "update web oem activex & logo......\n";
const char *const UBOOT = "loading u-boot.bin....\n";
const char *const CONFIG = "loading config....\n";

INSTANTIATE_TEST_SUITE_P(
    Sets, Direct,
    ::testing::Values(
        /* the board also has the web plug-in: no group pass, two single ones */
        DIRECT_CASE_S{"KernelAndProgram",
                      UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM,
                      0,
                      2,
                      {},
                      {},
                      {BOARD_SLOT_KERNEL, BOARD_SLOT_PROGRAM},
                      {KERNEL, PROGRAM},
                      0,
                      nullptr,
                      "update uImage success!\nupdate program success!\n"},
        DIRECT_CASE_S{"ConfigurationAlone",
                      UPDATE_ITEM_CONFIG,
                      0,
                      1,
                      {},
                      {},
                      {BOARD_SLOT_CONFIG},
                      {"remount config mtd as read-only\n", CONFIG},
                      0,
                      nullptr,
                      "update config success!\n"},
        /* the single passes go by bit number: config (3) before the web plug-in (5) */
        DIRECT_CASE_S{"ProgramActivexConfig",
                      UPDATE_ITEM_PROGRAM | UPDATE_ITEM_ACTIVEX | UPDATE_ITEM_CONFIG,
                      0,
                      3,
                      {},
                      {},
                      {BOARD_SLOT_PROGRAM, BOARD_SLOT_CONFIG, BOARD_SLOT_ACTIVEX},
                      {PROGRAM, CONFIG, ACTIVEX},
                      0,
                      nullptr,
                      "update program success!\nupdate config success!\nupdate activex success!\n"},
        /* the board's complete set and the boot loader: the group pass, then "Uboot.bin" */
        DIRECT_CASE_S{"GroupThenBootLoader",
                      UPDATE_ITEM_ALL | UPDATE_ITEM_UBOOT,
                      0,
                      2,
                      {},
                      {},
                      {BOARD_SLOT_KERNEL, BOARD_SLOT_PROGRAM, BOARD_SLOT_ACTIVEX, BOARD_SLOT_UBOOT},
                      {KERNEL, PROGRAM, ACTIVEX, UBOOT},
                      0,
                      nullptr,
                      "update all success!\n"},
        /* a board with kernel and program only: the group pass asks for those */
        DIRECT_CASE_S{"GroupOfASmallerBoard",
                      UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM,
                      0x001f,
                      1,
                      {},
                      {},
                      {BOARD_SLOT_KERNEL, BOARD_SLOT_PROGRAM},
                      {KERNEL, PROGRAM},
                      0,
                      nullptr,
                      "update all success!\n"},
        DIRECT_CASE_S{
            "OnlyTheUpdaterBit", UPDATE_ITEM_UPDATER, 0, 0, {}, {}, {}, {}, 0, nullptr, ""},
        /* the first pass fails: the second never starts */
        DIRECT_CASE_S{"FirstPassFails",
                      UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM,
                      0,
                      1,
                      {1},
                      {},
                      {BOARD_SLOT_KERNEL},
                      {KERNEL},
                      -1,
                      "update uImage.bin failed! ulRet=-1\n",
                      nullptr},
        /* the group items stay written when the boot loader's pass fails */
        DIRECT_CASE_S{"BootLoaderFailsAfterTheGroup",
                      UPDATE_ITEM_ALL | UPDATE_ITEM_UBOOT,
                      0,
                      2,
                      {},
                      {1},
                      {BOARD_SLOT_KERNEL, BOARD_SLOT_PROGRAM, BOARD_SLOT_ACTIVEX, BOARD_SLOT_UBOOT},
                      {KERNEL, PROGRAM, ACTIVEX, UBOOT},
                      -1,
                      "update Uboot.bin failed! ulRet=-1\n",
                      nullptr}),
    TEST_CaseName());

/* ---- passes handed over to the package's updater ------------------------- */

/* Each pass runs the package's updater for its own item; the hard link named
 * after the pass keeps the package while that updater removes it, and is
 * moved back after the pass, so the next pass (which checks the package
 * again) finds it. */
TEST_F(Iteration, EachPassHandsOverWithItsOwnLink)
{
    MakePackage(true);
    int iRet = Iterate(UPDATE_ITEM_KERNEL | UPDATE_ITEM_CONFIG | UPDATE_ITEM_UPDATER);
    EXPECT_EQ(0, iRet) << strOut;
    EXPECT_EQ("update -local /tmp/ uImage -w -loop lnuImage.bin\n"
              "update -local /tmp/ config -w -loop lnConfig.bin\n",
              SANDBOX_ReadFile(HANDOVER_LOG))
        << strOut;
    EXPECT_EQ(0, access(PKG, F_OK)) << "moved back after the last pass";
    EXPECT_NE(0, access("/tmp/lnuImage.bin", F_OK));
    EXPECT_NE(0, access("/tmp/lnConfig.bin", F_OK));
    EXPECT_TRUE(SANDBOX_CallsOf("nandwrite").empty()) << "this updater writes nothing";
}

/* The group pass and a single pass each carry the updater bit. */
TEST_F(Iteration, GroupAndSinglePassBothHandOver)
{
    MakePackage(true);
    EXPECT_EQ(0, Iterate(UPDATE_ITEM_ALL | UPDATE_ITEM_UBOOT | UPDATE_ITEM_UPDATER)) << strOut;
    EXPECT_EQ("update -local /tmp/ all -w -loop lnAll.bin\n"
              "update -local /tmp/ uboot -w -loop lnUboot.bin\n",
              SANDBOX_ReadFile(HANDOVER_LOG))
        << strOut;
}

/* A failing hand-over ends the iteration with its status; the package is
 * still moved back onto its name. */
TEST_F(Iteration, FailingHandOverStopsTheIteration)
{
    MakePackage(true);
    ASSERT_EQ(0, SANDBOX_WriteFile(HANDOVER_EXIT, "3\n"));
    EXPECT_EQ(3, Iterate(UPDATE_ITEM_KERNEL | UPDATE_ITEM_CONFIG | UPDATE_ITEM_UPDATER)) << strOut;
    EXPECT_EQ("update -local /tmp/ uImage -w -loop lnuImage.bin\n", SANDBOX_ReadFile(HANDOVER_LOG));
    EXPECT_NE(std::string::npos, strOut.find("update uImage.bin failed! ulRet=3\n")) << strOut;
    EXPECT_EQ(0, access(PKG, F_OK));
    EXPECT_NE(0, access("/tmp/lnuImage.bin", F_OK));
}

/* A file already at the link's path is not replaced and not moved: once the
 * package's updater has removed the package, the next pass finds none and
 * fails its checksum test. */
TEST_F(Iteration, ExistingLinkPathIsLeftAlone)
{
    MakePackage(true);
    ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/lnuImage.bin", "older file"));
    EXPECT_EQ(UPDATE_ERR_CRC,
              Iterate(UPDATE_ITEM_KERNEL | UPDATE_ITEM_CONFIG | UPDATE_ITEM_UPDATER))
        << strOut;
    EXPECT_EQ("update -local /tmp/ uImage -w -loop lnuImage.bin\n", SANDBOX_ReadFile(HANDOVER_LOG));
    EXPECT_EQ("older file", SANDBOX_ReadFile("/tmp/lnuImage.bin"));
    EXPECT_NE(0, access(PKG, F_OK));
    EXPECT_NE(std::string::npos, strOut.find("update Config.bin failed! ulRet=-4\n")) << strOut;
}

/* ---- the configuration partition is remounted read-only first ------------ */

struct REMOUNT_CASE_S
{
    const char *pszName;
    const char *pszCmdline;
    bool bRuntimeOnUbi;
    const char *pszType; /* the remount's file system type; null: nothing is remounted */
    friend void PrintTo(const REMOUNT_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Remount : public Iteration, public ::testing::WithParamInterface<REMOUNT_CASE_S>
{
  protected:
    std::vector<std::string> astrBound;

    /* A file bound over a /proc entry for this test. */
    void Bind(const char *pszProc, const std::string &strData)
    {
        std::string strSrc = std::string("/var/proc") + (pszProc + 5);
        ASSERT_EQ(0, SANDBOX_WriteFile(strSrc, strData));
        ASSERT_EQ(0, mount(strSrc.c_str(), pszProc, nullptr, MS_BIND, nullptr)) << pszProc;
        astrBound.push_back(pszProc);
    }
    void TearDown() override
    {
        for (auto it = astrBound.rbegin(); it != astrBound.rend(); ++it)
        {
            EXPECT_EQ(0, umount2(it->c_str(), MNT_DETACH)) << *it;
        }
        Iteration::TearDown();
    }
};

TEST_P(Remount, BeforeTheConfigurationIsWritten)
{
    const REMOUNT_CASE_S &c = GetParam();
    Bind(UPDATE_PROC_CMDLINE, std::string(c.pszCmdline) + "\n");
    Bind(UPDATE_PROC_MOUNTS,
         std::string("ubi0:rootfs / ubifs ro,relatime 0 0\n") +
             (c.bRuntimeOnUbi ? "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n"
                              : "/dev/mtdblock3 /var/runtime jffs2 rw,relatime 0 0\n"));
    Bind("/proc/sys/vm/drop_caches", "");
    /* mount is a recording stub here, and a failing one: its status is not looked at. */
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/mount", STUB, 0755));
    MakePackage(false);
    SANDBOX_SetExitCodes("mount", {1});
    EXPECT_EQ(0, Iterate(UPDATE_ITEM_CONFIG)) << strOut;

    SANDBOX_CALLS_T calls = SANDBOX_Calls();
    size_t ulAnnounce = strOut.find("remount config mtd as read-only\n");
    size_t ulWrite = strOut.find("Begin write flash, mtd:/dev/mtd3");
    EXPECT_LT(ulAnnounce, ulWrite) << strOut;
    if (c.pszType == nullptr)
    {
        EXPECT_TRUE(SANDBOX_CallsOf("mount").empty()) << strOut;
        EXPECT_LT(strOut.find("remount nothing\n", ulAnnounce), ulWrite) << strOut;
        return;
    }
    ASSERT_FALSE(calls.empty()) << strOut;
    EXPECT_EQ((SANDBOX_ARGV_T{"mount", "-o", "remount,ro", "-t", c.pszType, "/dev/mtdblock3",
                              UPDATE_RUNTIME_DIR}),
              calls[0])
        << "the first call, before the partition is touched";
    EXPECT_EQ(1u, SANDBOX_CallsOf("mount").size());
    EXPECT_EQ(std::string::npos, strOut.find("remount nothing")) << strOut;
}

#define CMD_ROOT "console=ttyS0,115200 root=/dev/mtdblock5 rootfstype="

INSTANTIATE_TEST_SUITE_P(
    Roots, Remount,
    ::testing::Values(REMOUNT_CASE_S{"Yaffs2", CMD_ROOT "yaffs2", false, "yaffs2"},
                      REMOUNT_CASE_S{"Jffs2", CMD_ROOT "jffs2", false, "jffs2"},
                      /* a squashfs root keeps its runtime on JFFS2 unless UBI holds it */
                      REMOUNT_CASE_S{"SquashfsRuntimeOnJffs2", CMD_ROOT "squashfs", false, "jffs2"},
                      REMOUNT_CASE_S{"SquashfsRuntimeOnUbi", CMD_ROOT "squashfs", true, nullptr},
                      REMOUNT_CASE_S{"Ubifs", "console=ttyS0,115200 ubi.mtd=5 root=ubi0:rootfs",
                                     false, nullptr}),
    TEST_CaseName());

/* ---- the slave board ------------------------------------------------------ */

struct SLAVE_CASE_S
{
    const char *pszName;
    uint32_t uiMask;
    uint64_t aullSize[3]; /* slave uboot, kernel, program partitions */
    std::vector<int> aiNandCodes;
    std::vector<int> aiSlots; /* written, in order */
    int iRet;
    int32_t iRate;          /* the progress published last */
    const char *pszFailure; /* in the log file only */
    friend void PrintTo(const SLAVE_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Slave : public Iteration, public ::testing::WithParamInterface<SLAVE_CASE_S>
{
};

TEST_P(Slave, TurnsWriteTheSlavePartitions)
{
    const SLAVE_CASE_S &c = GetParam();
    /* A board with a slave board: its three slots, and a layout with the
     * case's slave partition sizes. */
    const BOARD_PROFILE_S *pstWithSlave = UPDATE_GetBoardProfile(7);
    ASSERT_NE(nullptr, pstWithSlave);
    for (int iSlot : {BOARD_SLOT_SLAVE_UBOOT, BOARD_SLOT_SLAVE_KERNEL, BOARD_SLOT_SLAVE_PROGRAM})
    {
        stBoard.astSlot[iSlot] = pstWithSlave->astSlot[iSlot];
    }
    stLayout.astPart[FLASH_PART_SLAVE_UBOOT].ullSize = c.aullSize[0];
    stLayout.astPart[FLASH_PART_SLAVE_KERNEL].ullSize = c.aullSize[1];
    stLayout.astPart[FLASH_PART_SLAVE_PROGRAM].ullSize = c.aullSize[2];
    MakePackage(false);
    SANDBOX_SetExitCodes("nandwrite", c.aiNandCodes);
    stItem.uiItemMask = c.uiMask;

    testing::internal::CaptureStdout();
    int iRet = UPDATE_InstallSlaveImages(&stItem);
    strOut = testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.iRet, iRet) << strOut;
    ExpectWritten(c.aiSlots);
    EXPECT_EQ(c.iRate, g_stStatus.iRate);
    static const struct
    {
        int iSlot;
        const char *pszAnnounce;
    } astAnnounce[] = {{BOARD_SLOT_SLAVE_KERNEL, "update slave uImage......\n"},
                       {BOARD_SLOT_SLAVE_PROGRAM, "update slave program......\n"},
                       {BOARD_SLOT_SLAVE_UBOOT, "loading slave u-boot.bin....\n"}};
    for (const auto &stAnnounce : astAnnounce)
    {
        bool bWritten = false;
        for (int iSlot : c.aiSlots)
        {
            bWritten = bWritten || iSlot == stAnnounce.iSlot;
        }
        EXPECT_EQ(bWritten ? 1u : 0u, Count(strOut, stAnnounce.pszAnnounce))
            << stAnnounce.pszAnnounce << strOut;
    }
    UPDATE_LogClose();
    std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
    if (c.pszFailure != nullptr)
    {
        EXPECT_NE(std::string::npos, strLog.find(c.pszFailure)) << strLog;
        EXPECT_EQ(std::string::npos, strOut.find(c.pszFailure)) << "the file only";
    }
    EXPECT_EQ(std::string::npos, strLog.find("slave uImage failed")) << "no other failure";
}

const uint64_t kMiB = 0x100000;
const uint32_t SLAVES =
    UPDATE_ITEM_SLAVE_UBOOT | UPDATE_ITEM_SLAVE_KERNEL | UPDATE_ITEM_SLAVE_PROGRAM;

INSTANTIATE_TEST_SUITE_P(
    Turns, Slave,
    ::testing::Values(
        SLAVE_CASE_S{"NoSlavePartitions", 0xffff, {0, 0, 0}, {}, {}, 0, 95, nullptr},
        /* the master's kernel bit is enough when the slave kernel partition exists */
        SLAVE_CASE_S{"MasterKernelBit",
                     UPDATE_ITEM_KERNEL,
                     {kMiB, 2 * kMiB, 3 * kMiB},
                     {},
                     {BOARD_SLOT_SLAVE_KERNEL},
                     0,
                     95,
                     nullptr},
        SLAVE_CASE_S{"AllThreeInTurnOrder",
                     SLAVES,
                     {kMiB, 2 * kMiB, 3 * kMiB},
                     {},
                     {BOARD_SLOT_SLAVE_KERNEL, BOARD_SLOT_SLAVE_PROGRAM, BOARD_SLOT_SLAVE_UBOOT},
                     0,
                     95,
                     nullptr},
        SLAVE_CASE_S{"MasterBitsWithOneSlavePartition",
                     UPDATE_ITEM_KERNEL | UPDATE_ITEM_PROGRAM | UPDATE_ITEM_UBOOT,
                     {kMiB, 0, 0},
                     {},
                     {BOARD_SLOT_SLAVE_UBOOT},
                     0,
                     95,
                     nullptr},
        /* a size whose low 32 bits are 0 is still a partition */
        SLAVE_CASE_S{"SizeAbove32Bits",
                     UPDATE_ITEM_SLAVE_PROGRAM,
                     {0, 0, 0x100000000ull},
                     {},
                     {BOARD_SLOT_SLAVE_PROGRAM},
                     0,
                     95,
                     nullptr},
        SLAVE_CASE_S{"OtherBitsWriteNothing",
                     UPDATE_ITEM_CONFIG | UPDATE_ITEM_ACTIVEX | UPDATE_ITEM_TVCONFIG,
                     {kMiB, 2 * kMiB, 3 * kMiB},
                     {},
                     {},
                     0,
                     95,
                     nullptr},
        /* the first failing write ends the turns: the kernel stays written */
        SLAVE_CASE_S{"ProgramWriteFails",
                     SLAVES,
                     {kMiB, 2 * kMiB, 3 * kMiB},
                     {0, 1},
                     {BOARD_SLOT_SLAVE_KERNEL, BOARD_SLOT_SLAVE_PROGRAM},
                     -1,
                     90,
                     "update slave program failed.\n"},
        SLAVE_CASE_S{"BootLoaderWriteFails",
                     SLAVES,
                     {kMiB, 2 * kMiB, 3 * kMiB},
                     {0, 0, 1},
                     {BOARD_SLOT_SLAVE_KERNEL, BOARD_SLOT_SLAVE_PROGRAM, BOARD_SLOT_SLAVE_UBOOT},
                     -1,
                     95,
                     "update uboot failed.\n"}),
    TEST_CaseName());

} // namespace
