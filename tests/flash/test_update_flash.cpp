/*
 * The partition writers against the device's tools replaced by recording
 * stubs, inside the test sandbox. The kernel command line, the mount table,
 * /proc/mtd and drop_caches come from files bound over /proc for one call.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bootenv/update_nvram.h"
#include "common/case_name.h"
#include "entry/update_defs.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "flash/update_flash.h"
#include "sandbox/sandbox_test.h"
#include "sys/update_cmd.h"

/* The one-second pauses between attempts are counted, not waited for. */
static unsigned s_uiSleeps;
// Takes the place of sleep() through the linker's --wrap option, which sends calls of sleep to
// __wrap_sleep. That needs the unmangled name, hence extern "C". Returning 0 tells the caller that
// the full time has passed.
extern "C" unsigned __wrap_sleep(unsigned uiSeconds)
{
    EXPECT_EQ(1u, uiSeconds);
    s_uiSleeps++;
    return 0;
}

namespace
{

#define BIN "/tmp/Program.bin"
#define IMG "/tmp/program.img"
#define RUNTIME_FILE UPDATE_RUNTIME_DIR "/config.db"
// Holds the replacement files under the same relative paths as in /proc, so that /proc/cmdline is
// served by /tmp/fake_proc/cmdline.
#define FAKE_PROC "/tmp/fake_proc"
#define DROP_CACHES "/proc/sys/vm/drop_caches"

// The root file system type in these lines changes the commands expected on NAND: for /dev/mtd5
// the package writer uses nandwrite -o under yaffs2, but -p under UBI and jffs2.
#define CMD_UBI "console=ttyS0,115200 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs"
#define CMD_YAFFS2 "console=ttyS0,115200 root=/dev/mtdblock5 rootfstype=yaffs2"
#define CMD_JFFS2 "console=ttyS0,115200 root=/dev/mtdblock5 rootfstype=jffs2"
#define CMD_SQUASHFS "console=ttyS0,115200 root=/dev/mtdblock5 rootfstype=squashfs"
#define CMD_EXT4 "console=ttyS0,115200 root=/dev/mmcblk0p8 rootfstype=ext4"

/* The stubs of the applet programs record under these names. */
#define STUB_TMP_BUSYBOX "tmp.busybox"
// The system busybox is a plain copy of the stub and shows up as "busybox", which tells its calls
// from those of the temporary one.
#define STUB_SYS_BUSYBOX "busybox"

// One row of the writer tables: the first fields set up the board and the probed files, the later
// ones hold the complete expected result.
struct WRITE_CASE_S
{
    const char *pszName;
    int iBoard; /* profile key: 8 is the selected board, 6 has a TV configuration slot */
    int bImage; /* the single-image writer, else the package writer */
    FLASH_TYPE_E enType;
    const char *pszCmdline;
    // Chooses the /var/runtime entry of the faked mount table, ubifs or jffs2, independently of
    // the root file system named in pszCmdline.
    int bRuntimeOnUbi;
    const char *pszDevice;
    const char *pszOutput; /* everything printed: log and console lines */
    // Compared in full and in order; an empty list means that no stub may have run at all.
    std::vector<std::string> astrCalls;
    int bWiped; /* /var/runtime emptied */
    // Expects exactly one NVRAM call, carrying sync_mmap with the value 1; otherwise none is
    // allowed.
    int bSyncMmap;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const WRITE_CASE_S &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

/* Stubs, a file in the runtime directory, a clean calls log, the board. */
class Writer : public ::testing::Test
{
  protected:
    // Mount points still bound, oldest first. Unbind works through them backwards and empties the
    // list.
    std::vector<std::string> astrMounts;

    void SetUp() override
    {
        // Stands before everything else, because the lines below write programs into system
        // directories and the tests mount over /proc.
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
        /* /tmp/busybox forwards to a stub of its own name, so the calls
         * show which applet program ran. */
        std::string strStub = SANDBOX_ReadFile("/usr/sbin/nandwrite");
        // The text is copied into the other stubs, so an empty read has to stop here instead of
        // producing programs that record nothing.
        ASSERT_NE("", strStub);
        ASSERT_EQ(0, SANDBOX_WriteFile("/usr/sbin/" STUB_TMP_BUSYBOX, strStub, 0755));
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX,
                                       "#!/bin/sh\nexec /usr/sbin/" STUB_TMP_BUSYBOX " \"$@\"\n",
                                       0755));
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_SYS_BUSYBOX, strStub, 0755));
        // A marker for the wipe: a test reads it back and sees either "settings" or, once the
        // runtime directory was emptied, an empty string.
        ASSERT_EQ(0, SANDBOX_WriteFile(RUNTIME_FILE, "settings\n"));
        // Comes after the preparation, so that the log holds only what the test itself causes.
        SANDBOX_ClearCalls();
        s_uiSleeps = 0;
    }
    void TearDown() override
    {
        // Covers tests that stop at an assertion before their own Unbind. After a normal end the
        // list is already empty and this does nothing.
        Unbind();
        FAKE_Reset();
        // Tests point g_pstBoard at other profiles, so the default selection is restored for
        // whatever runs next.
        UPDATE_SelectBoard(&g_pstBoard);
    }

    /* Binds a file over /proc/... for the coming call. */
    void Bind(const char *pszProc, const std::string &strData)
    {
        // substr(5) cuts off "/proc" and keeps the slash: "/proc/cmdline" becomes "/cmdline", and
        // the source file "/tmp/fake_proc/cmdline".
        std::string strSrc = FAKE_PROC + std::string(pszProc).substr(5);
        ASSERT_EQ(0, SANDBOX_WriteFile(strSrc, strData));
        ASSERT_EQ(0, mount(strSrc.c_str(), pszProc, nullptr, MS_BIND, nullptr))
            << pszProc << ": " << strerror(errno);
        // Reached only after a successful mount, because the assertion above leaves the function;
        // Unbind therefore never tries to remove a mount that was not made.
        astrMounts.push_back(pszProc);
    }
    // Sets up the three files that steer a write or show its effect. Call it before the writer,
    // and pair it with Unbind before calling it again, as the loop over file names does.
    void Probes(const char *pszCmdline, int bRuntimeOnUbi)
    {
        Bind(UPDATE_PROC_CMDLINE, std::string(pszCmdline) + "\n");
        // The root entry is the same in every case; only the /var/runtime entry follows the flag.
        Bind(UPDATE_PROC_MOUNTS,
             std::string("ubi0:rootfs / ubifs ro,relatime 0 0\n") +
                 (bRuntimeOnUbi ? "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n"
                                : "/dev/mtdblock3 /var/runtime jffs2 rw,relatime 0 0\n"));
        // An empty file takes the writer's request to drop the caches: the text can be read back
        // from FAKE_PROC, and the kernel's real switch is not touched.
        Bind(DROP_CACHES, "");
    }
    void Unbind()
    {
        // Newest first, so that a mount lying on top of another is removed before the one beneath
        // it.
        for (auto it = astrMounts.rbegin(); it != astrMounts.rend(); ++it)
        {
            // MNT_DETACH takes the mount out of the tree even while something still has it open. A
            // failure is only noted, so the remaining mounts are removed as well.
            EXPECT_EQ(0, umount2(it->c_str(), MNT_DETACH)) << *it;
        }
        astrMounts.clear();
    }

    /* Each call as one line: the stub's name and its arguments. */
    static std::vector<std::string> Calls(void)
    {
        std::vector<std::string> astrLines;
        for (const SANDBOX_ARGV_T &astrArgv : SANDBOX_Calls())
        {
            std::string strLine;
            for (const std::string &strWord : astrArgv)
            {
                // Joining with blanks hides where one argument ends, so a test about blanks inside
                // a file name has to compare the word lists of SANDBOX_CallsOf instead.
                strLine += (strLine.empty() ? "" : " ") + strWord;
            }
            astrLines.push_back(strLine);
        }
        return astrLines;
    }

    struct RESULT_S
    {
        int iRet;
        std::string strOut;
    };
    // Runs one of the two writers, which share a signature, and returns its status with all it
    // printed. The third argument is fixed at 0x6140000 and comes back as the last word of each
    // mmcwrite call.
    static RESULT_S Write(int bImage, const char *pszDevice, const char *pszFile,
                          FLASH_TYPE_E enType, uint32_t uiOffset, uint32_t uiLength,
                          uint32_t uiFlash)
    {
        testing::internal::CaptureStdout();
        int iRet = (bImage ? UPDATE_WriteImage : UPDATE_WriteFlash)(
            pszDevice, pszFile, 0x6140000, enType, uiOffset, uiLength, uiFlash);
        // The status was taken in the statement before, so ending the capture here collects the
        // complete output of the call.
        return {iRet, testing::internal::GetCapturedStdout()};
    }
    /* The package writer gets an image at 4096 (100 bytes) of the package
     * for a partition at 2 MiB; the single-image writer a whole file. */
    static RESULT_S Write(const WRITE_CASE_S &c)
    {
        // These numbers reappear in the expected commands: 4096 and 100 as -g and -l, or as 0x1000
        // and 0x64 for mmcwrite; 0x200000 as 2097152 in the flashcp line.
        return c.bImage ? Write(1, c.pszDevice, IMG, c.enType, 0, 100, 0x1ec0000)
                        : Write(0, c.pszDevice, BIN, c.enType, 4096, 100, 0x200000);
    }
};

class WriterRows : public Writer, public ::testing::WithParamInterface<WRITE_CASE_S>
{
};

// Runs a row's write once and checks every visible effect: status, output, commands, the runtime
// directory, the cache request and the NVRAM value. A command too many fails just like a missing
// one.
TEST_P(WriterRows, RunExactlyTheseCommands)
{
    const WRITE_CASE_S &c = GetParam();
    // Replaces the board chosen in SetUp. It has to precede the write, because the same device can
    // mean different things: /dev/mtd9 is the TV configuration on profile 6 and matches no slot on
    // profile 8.
    g_pstBoard = UPDATE_GetBoardProfile(c.iBoard);
    // Registered for every row, so that rows without bSyncMmap prove that the driver was there and
    // still not called.
    FAKE_DEV_S *pstNvram = FAKE_AddNvram(UPDATE_NVRAM_DEV);
    Probes(c.pszCmdline, c.bRuntimeOnUbi);

    RESULT_S r = Write(c);
    std::string strDropCaches = SANDBOX_ReadFile(FAKE_PROC "/sys/vm/drop_caches");
    // Puts the real /proc back before the checks, which need only the sandbox's own files and the
    // values already read.
    Unbind();

    EXPECT_EQ(0, r.iRet);
    EXPECT_EQ(c.pszOutput, r.strOut);
    EXPECT_EQ(c.astrCalls, Calls());
    EXPECT_EQ(c.bWiped ? "" : "settings\n", SANDBOX_ReadFile(RUNTIME_FILE));
    // Each eMMC row expects the cache request, even the one that merely removes the configuration;
    // NAND and NOR rows expect the file to stay empty.
    EXPECT_EQ(c.enType == FLASH_TYPE_EMMC ? "1\n" : "", strDropCaches);
    EXPECT_EQ(c.bSyncMmap ? 1u : 0u, pstNvram->uiNvramCalls);
    if (c.bSyncMmap)
    {
        NVRAM_VALUE_S stWant;
        // memcmp below looks at the whole struct, so the bytes behind both strings count too: the
        // writer has to hand over a zero-filled value.
        memset(&stWant, 0, sizeof(stWant));
        // Copies the nine letters without a terminator; the zeroed struct supplies it.
        memcpy(stWant.szName, "sync_mmap", 9);
        stWant.szValue[0] = '1';
        EXPECT_EQ(0, memcmp(&stWant, &pstNvram->stNvram, sizeof(stWant)));
    }
}

// These macros build the expected text by joining adjacent string literals, so their arguments
// must be literals as well.
#define BEGIN(dev) "Begin write flash, mtd:" dev "\n"
#define OVER "Write flash over.\n"
// The printed form carries the program's full path, while the CALL_ form below is what the stub
// records. Package rows erase with the temporary busybox, single-image rows with the system one.
#define ERASE_TMP(dev) UPDATE_TMP_BUSYBOX " flash_eraseall " dev "\n"
#define ERASE_SYS(dev) UPDATE_SYS_BUSYBOX " flash_eraseall " dev "\n"
#define CALL_ERASE_TMP(dev) STUB_TMP_BUSYBOX " flash_eraseall " dev
#define CALL_ERASE_SYS(dev) STUB_SYS_BUSYBOX " flash_eraseall " dev
// The recorded form has no directory; rows put "/usr/sbin/" in front of it for the printed line.
// The mode is -o or -p, depending on partition, file system and writer.
#define NANDWRITE(mode, dev) "nandwrite " mode " " dev " -g 4096 -l 100 -m " BIN
#define NANDWRITE_IMG(mode, dev) "nandwrite " mode " " dev " -g 0 -l 100 -m " IMG
// On NAND this replaces the erase, and the output ends here without the OVER line. The eMMC rows
// print their removal differently and do end with OVER.
#define WIPED "rm -rf /var/runtime/*.\n"

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Package, WriterRows,
    ::testing::Values(
        WRITE_CASE_S{"NandUbiBootLoader", 8, 0, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd1",
            BEGIN("/dev/mtd1") ERASE_TMP("/dev/mtd1") "MTD_BOOTLOAD\n/usr/sbin/nandwrite_mboot -g 4096 -l 100 -m " BIN "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd1"), "nandwrite_mboot -g 4096 -l 100 -m " BIN}, 0, 0},
        WRITE_CASE_S{"NandUbiConfigIsRemovedNotErased", 8, 0, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") WIPED,
            {}, 1, 0},
        WRITE_CASE_S{"NandYaffs2ConfigOnUbiRuntimeIsRemoved", 8, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 1, "/dev/mtd3",
            BEGIN("/dev/mtd3") WIPED,
            {}, 1, 0},
        WRITE_CASE_S{"NandYaffs2ConfigIsOnlyErased", 8, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") ERASE_TMP("/dev/mtd3") OVER,
            {CALL_ERASE_TMP("/dev/mtd3")}, 0, 0},
        WRITE_CASE_S{"NandJffs2ConfigIsOnlyErased", 8, 0, FLASH_TYPE_NAND, CMD_JFFS2, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") ERASE_TMP("/dev/mtd3") OVER,
            {CALL_ERASE_TMP("/dev/mtd3")}, 0, 0},
        WRITE_CASE_S{"NandYaffs2Application", 8, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") ERASE_TMP("/dev/mtd5") "MTD_PROGRAM\n/usr/sbin/" NANDWRITE("-o", "/dev/mtd5") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd5"), NANDWRITE("-o", "/dev/mtd5")}, 0, 0},
        WRITE_CASE_S{"NandYaffs2WebPlugin", 8, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 0, "/dev/mtd6",
            BEGIN("/dev/mtd6") ERASE_TMP("/dev/mtd6") "MTD_PROGRAM\n/usr/sbin/" NANDWRITE("-o", "/dev/mtd6") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd6"), NANDWRITE("-o", "/dev/mtd6")}, 0, 0},
        WRITE_CASE_S{"NandJffs2Application", 8, 0, FLASH_TYPE_NAND, CMD_JFFS2, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") ERASE_TMP("/dev/mtd5") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd5") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd5"), NANDWRITE("-p", "/dev/mtd5")}, 0, 0},
        WRITE_CASE_S{"NandUbiApplication", 8, 0, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") ERASE_TMP("/dev/mtd5") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd5") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd5"), NANDWRITE("-p", "/dev/mtd5")}, 0, 0},
        WRITE_CASE_S{"NandYaffs2BootLoader", 8, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 0, "/dev/mtd1",
            BEGIN("/dev/mtd1") ERASE_TMP("/dev/mtd1") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd1") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd1"), NANDWRITE("-p", "/dev/mtd1")}, 0, 0},
        WRITE_CASE_S{"NandExt4BootLoader", 8, 0, FLASH_TYPE_NAND, CMD_EXT4, 0, "/dev/mtd1",
            BEGIN("/dev/mtd1") ERASE_TMP("/dev/mtd1") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd1") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd1"), NANDWRITE("-p", "/dev/mtd1")}, 0, 0},
        WRITE_CASE_S{"NandSquashfsKernel", 8, 0, FLASH_TYPE_NAND, CMD_SQUASHFS, 0, "/dev/mtd4",
            BEGIN("/dev/mtd4") ERASE_TMP("/dev/mtd4") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd4") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd4"), NANDWRITE("-p", "/dev/mtd4")}, 0, 0},
        WRITE_CASE_S{"NandUbiTvConfig", 6, 0, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd9",
            BEGIN("/dev/mtd9") ERASE_TMP("/dev/mtd9") "MTD_BOOTLOAD\n/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 4096 -s 100 " BIN "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd9"), "ubiupdatevol /dev/ubi0_0 --skip 4096 -s 100 " BIN}, 0, 1},
        /* ext4 turns the UBI tools off, but the value is still set. */
        WRITE_CASE_S{"NandExt4TvConfig", 6, 0, FLASH_TYPE_NAND, CMD_EXT4, 0, "/dev/mtd9",
            BEGIN("/dev/mtd9") ERASE_TMP("/dev/mtd9") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd9") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd9"), NANDWRITE("-p", "/dev/mtd9")}, 0, 1},
        WRITE_CASE_S{"NandYaffs2TvConfig", 6, 0, FLASH_TYPE_NAND, CMD_YAFFS2, 0, "/dev/mtd9",
            BEGIN("/dev/mtd9") ERASE_TMP("/dev/mtd9") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd9") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd9"), NANDWRITE("-p", "/dev/mtd9")}, 0, 0},
        /* The selected board has no TV configuration slot: nothing matches it. */
        WRITE_CASE_S{"NandUbiDeviceOfNoSlot", 8, 0, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd9",
            BEGIN("/dev/mtd9") ERASE_TMP("/dev/mtd9") "/usr/sbin/" NANDWRITE("-p", "/dev/mtd9") "\n" OVER,
            {CALL_ERASE_TMP("/dev/mtd9"), NANDWRITE("-p", "/dev/mtd9")}, 0, 0},
        WRITE_CASE_S{"NorApplicationGoesToTheWholeChip", 8, 0, FLASH_TYPE_NOR, CMD_UBI, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") UPDATE_TMP_BUSYBOX " flashcp -g 4096 -l 100 -o 2097152 " BIN " /dev/mtd0\n" OVER,
            {STUB_TMP_BUSYBOX " flashcp -g 4096 -l 100 -o 2097152 " BIN " /dev/mtd0"}, 0, 0},
        WRITE_CASE_S{"NorConfigIsErased", 8, 0, FLASH_TYPE_NOR, CMD_UBI, 1, "/dev/mtd3",
            BEGIN("/dev/mtd3") ERASE_TMP("/dev/mtd3") OVER,
            {CALL_ERASE_TMP("/dev/mtd3")}, 0, 0},
        WRITE_CASE_S{"EmmcApplication", 8, 0, FLASH_TYPE_EMMC, CMD_EXT4, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") "update CMD :/var/cmdtmp/mmcwrite '" BIN "' ext4 0x1000 0x64 0x200000 0x6140000\n" OVER,
            {"mmcwrite " BIN " ext4 0x1000 0x64 0x200000 0x6140000"}, 0, 0},
        WRITE_CASE_S{"EmmcBootLoader", 8, 0, FLASH_TYPE_EMMC, CMD_EXT4, 0, "/dev/mtd1",
            BEGIN("/dev/mtd1") "update CMD :/var/cmdtmp/mmcwrite '" BIN "' 0x1000 0x64 0x200000 0x6140000\n" OVER,
            {"mmcwrite " BIN " 0x1000 0x64 0x200000 0x6140000"}, 0, 0},
        WRITE_CASE_S{"EmmcConfigIsRemoved", 8, 0, FLASH_TYPE_EMMC, CMD_EXT4, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") "update CMD :rm -rf /var/runtime/*\n" OVER,
            {}, 1, 0}),
    TEST_CaseName());
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SingleImage, WriterRows,
    ::testing::Values(
        WRITE_CASE_S{"NandApplicationOnUbiIsProgramMode", 8, 1, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") ERASE_SYS("/dev/mtd5") "/usr/sbin/" NANDWRITE_IMG("-o", "/dev/mtd5") "\n" OVER,
            {CALL_ERASE_SYS("/dev/mtd5"), NANDWRITE_IMG("-o", "/dev/mtd5")}, 0, 0},
        WRITE_CASE_S{"NandJffs2WebPluginIsProgramMode", 8, 1, FLASH_TYPE_NAND, CMD_JFFS2, 0, "/dev/mtd6",
            BEGIN("/dev/mtd6") ERASE_SYS("/dev/mtd6") "/usr/sbin/" NANDWRITE_IMG("-o", "/dev/mtd6") "\n" OVER,
            {CALL_ERASE_SYS("/dev/mtd6"), NANDWRITE_IMG("-o", "/dev/mtd6")}, 0, 0},
        WRITE_CASE_S{"NandUbiBootLoaderIsPlain", 8, 1, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd1",
            BEGIN("/dev/mtd1") ERASE_SYS("/dev/mtd1") "/usr/sbin/" NANDWRITE_IMG("-p", "/dev/mtd1") "\n" OVER,
            {CALL_ERASE_SYS("/dev/mtd1"), NANDWRITE_IMG("-p", "/dev/mtd1")}, 0, 0},
        WRITE_CASE_S{"NandConfigOnUbiRuntimeIsErased", 8, 1, FLASH_TYPE_NAND, CMD_UBI, 1, "/dev/mtd3",
            BEGIN("/dev/mtd3") ERASE_SYS("/dev/mtd3") OVER,
            {CALL_ERASE_SYS("/dev/mtd3")}, 0, 0},
        WRITE_CASE_S{"NandUbiTvConfigIsPlain", 6, 1, FLASH_TYPE_NAND, CMD_UBI, 0, "/dev/mtd9",
            BEGIN("/dev/mtd9") ERASE_SYS("/dev/mtd9") "/usr/sbin/" NANDWRITE_IMG("-p", "/dev/mtd9") "\n" OVER,
            {CALL_ERASE_SYS("/dev/mtd9"), NANDWRITE_IMG("-p", "/dev/mtd9")}, 0, 0},
        /* The partition device with offset 0: the image lands at the start of
         * its partition whatever the layout table says. */
        WRITE_CASE_S{"NorImageGoesToItsPartition", 8, 1, FLASH_TYPE_NOR, CMD_UBI, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") UPDATE_SYS_BUSYBOX " flashcp -g 0 -l 100 -o 0 " IMG " /dev/mtd5\n" OVER,
            {STUB_SYS_BUSYBOX " flashcp -g 0 -l 100 -o 0 " IMG " /dev/mtd5"}, 0, 0},
        WRITE_CASE_S{"NorConfigIsErased", 8, 1, FLASH_TYPE_NOR, CMD_UBI, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") ERASE_SYS("/dev/mtd3") OVER,
            {CALL_ERASE_SYS("/dev/mtd3")}, 0, 0},
        WRITE_CASE_S{"EmmcApplication", 8, 1, FLASH_TYPE_EMMC, CMD_UBI, 0, "/dev/mtd5",
            BEGIN("/dev/mtd5") "update CMD is /var/cmdtmp/mmcwrite '" IMG "' ext4 0x0 0x64 0x1ec0000 0x6140000\n" OVER,
            {"mmcwrite " IMG " ext4 0x0 0x64 0x1ec0000 0x6140000"}, 0, 0},
        WRITE_CASE_S{"EmmcConfigIsRemoved", 8, 1, FLASH_TYPE_EMMC, CMD_UBI, 0, "/dev/mtd3",
            BEGIN("/dev/mtd3") "update CMD is rm -rf /var/runtime/*\n" OVER,
            {}, 1, 0}),
    TEST_CaseName());
// clang-format on

/* Lines of the output that contain pszText. */
size_t Count(const std::string &strOut, const std::string &strText)
{
    size_t ulCount = 0;
    // Counts occurrences, and each search resumes one character behind the last hit, so
    // overlapping hits count too: "aa" is found twice in "aaa".
    for (size_t ul = strOut.find(strText); ul != std::string::npos;
         ul = strOut.find(strText, ul + 1))
    {
        ulCount++;
    }
    return ulCount;
}

// The last permitted attempt still counts as a success: nine failures, a pause after each, then a
// tenth run that returns 0.
TEST_F(Writer, NineFailedWritesThenSuccessReturnZeroAfterNinePauses)
{
    Probes(CMD_UBI, 0);
    // One exit code for each run, in order: nine failures and a success.
    SANDBOX_SetExitCodes("nandwrite", {1, 1, 1, 1, 1, 1, 1, 1, 1, 0});

    RESULT_S r = Write(0, "/dev/mtd5", BIN, FLASH_TYPE_NAND, 4096, 100, 0);

    EXPECT_EQ(0, r.iRet);
    EXPECT_EQ(9u, s_uiSleeps);
    EXPECT_EQ(10u, SANDBOX_CallsOf("nandwrite").size());
    EXPECT_EQ(1u, SANDBOX_CallsOf(STUB_TMP_BUSYBOX).size()); /* the erase is not repeated */
    // The attempts are numbered from 0, so nine failures print [0] to [8] and [9] must not appear.
    EXPECT_EQ(9u, Count(r.strOut, "NAND flash write failed["));
    EXPECT_EQ(1u, Count(r.strOut, "NAND flash write failed[8].\n"));
    EXPECT_EQ(0u, Count(r.strOut, "final failed"));
    EXPECT_EQ(1u, Count(r.strOut, OVER));
}

TEST_F(Writer, TenFailedNandWritesGiveUp)
{
    Probes(CMD_UBI, 0);
    // The single code holds for every run, which makes all ten attempts fail.
    SANDBOX_SetExitCodes("nandwrite", {1});

    RESULT_S r = Write(0, "/dev/mtd5", BIN, FLASH_TYPE_NAND, 4096, 100, 0);

    EXPECT_EQ(-1, r.iRet);
    // Ten attempts have nine gaps between them: there is no pause after the last failure, and the
    // writer gives up at once.
    EXPECT_EQ(9u, s_uiSleeps);
    EXPECT_EQ(10u, SANDBOX_CallsOf("nandwrite").size());
    EXPECT_EQ(1u, Count(r.strOut, "NAND flash write failed[9].\nNAND flash write final failed.\n"));
    EXPECT_EQ(0u, Count(r.strOut, OVER));
}

// The exit status of the copy, 2, appears in each message, yet the writer returns -1. No erase
// comes before the copy on NOR, so all ten calls of the temporary busybox are flashcp.
TEST_F(Writer, TenFailedNorCopiesGiveUpWithTheirStatus)
{
    Probes(CMD_UBI, 0);
    SANDBOX_SetExitCodes(STUB_TMP_BUSYBOX, {2});

    RESULT_S r = Write(0, "/dev/mtd5", BIN, FLASH_TYPE_NOR, 4096, 100, 0x200000);

    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ(9u, s_uiSleeps);
    EXPECT_EQ(10u, SANDBOX_CallsOf(STUB_TMP_BUSYBOX).size());
    EXPECT_EQ(1u, Count(r.strOut, "NOR flash write failed[0] error [2]\n"));
    EXPECT_EQ(1u, Count(r.strOut, "NOR flash write failed[9] error [2]\nNOR flash write final "
                                  "failed.\n"));
}

// Here the eraser's own status, 3, is returned, unlike the -1 after failed writes. There is
// neither a second attempt nor a pause, and nandwrite is not started.
TEST_F(Writer, FailedNandEraseReturnsItsStatusWithoutWriting)
{
    Probes(CMD_YAFFS2, 0);
    SANDBOX_SetExitCodes(STUB_TMP_BUSYBOX, {3});

    RESULT_S r = Write(0, "/dev/mtd5", BIN, FLASH_TYPE_NAND, 4096, 100, 0);

    EXPECT_EQ(3, r.iRet);
    EXPECT_EQ(0u, s_uiSleeps);
    // The complete output is compared, which also shows that the OVER line is missing after a
    // failed erase.
    EXPECT_EQ(BEGIN("/dev/mtd5") ERASE_TMP("/dev/mtd5") "Erase flash failed, err=3\n"
                                                        "Erase flash failed.\n",
              r.strOut);
    EXPECT_EQ(0u, SANDBOX_CallsOf("nandwrite").size());
}

// An mmcwrite that fails once ends the update: one call, the result -1 instead of the tool's 4,
// and no request to drop the caches.
TEST_F(Writer, FailedEmmcWriteIsNotRetriedNorSynced)
{
    Probes(CMD_EXT4, 0);
    SANDBOX_SetExitCodes("mmcwrite", {4});

    RESULT_S r = Write(0, "/dev/mtd5", BIN, FLASH_TYPE_EMMC, 0, 100, 0);

    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ(1u, SANDBOX_CallsOf("mmcwrite").size());
    EXPECT_EQ(1u, Count(r.strOut, "update /dev/mtd5 failed!\n"));
    // Still the empty file that Probes created, so nothing was written to drop_caches.
    EXPECT_EQ("", SANDBOX_ReadFile(FAKE_PROC "/sys/vm/drop_caches"));
}

// No NVRAM fake is added here, so opening the driver fails. The message is printed, but the
// partition write decides the result and the call returns 0.
TEST_F(Writer, TvConfigWithoutNvramDriverStillSucceeds)
{
    g_pstBoard = UPDATE_GetBoardProfile(6);
    Probes(CMD_UBI, 0);

    RESULT_S r = Write(0, "/dev/mtd9", BIN, FLASH_TYPE_NAND, 4096, 100, 0);

    EXPECT_EQ(0, r.iRet);
    EXPECT_EQ(1u, Count(r.strOut, "open /dev/hal_nvram failed in SetEnvToFlash at line 55\n"));
    EXPECT_EQ(1u, Count(r.strOut, OVER));
}

/* The eMMC line runs through the shell; the file name stays one word. */
TEST_F(Writer, EmmcFileNameReachesTheToolAsOneWord)
{
    Probes(CMD_EXT4, 0);
    // The blank, the semicolon and the quote would each split or end an unquoted word; the quote
    // would also close simple single quoting.
    const char *pszFile = "/tmp/a b;touch /tmp/pwned;'";

    RESULT_S r = Write(0, "/dev/mtd1", pszFile, FLASH_TYPE_EMMC, 0, 100, 0);

    EXPECT_EQ(0, r.iRet);
    // Compared as a word list, since a joined line could not show that the name stayed whole. The
    // device is /dev/mtd1, so there is no ext4 word, and the length 100 appears as 0x64.
    EXPECT_EQ((SANDBOX_CALLS_T{{pszFile, "0x0", "0x64", "0x0", "0x6140000"}}),
              SANDBOX_CallsOf("mmcwrite"));
    // If the shell had taken the part after the semicolon as a command, this file would exist.
    EXPECT_NE(0, access("/tmp/pwned", F_OK));
}

/* The NAND and NOR tools get their file on a line split at blanks: a file
 * name that would not stay one word is refused before the erase, which
 * would otherwise leave the partition empty after ten failed writes. */
TEST_F(Writer, FileThatIsNotOneWordIsRefusedBeforeTheErase)
{
    // Five characters of "/tmp/" and UPDATE_CMD_WORD_LEN - 6 letters make UPDATE_CMD_WORD_LEN - 1
    // in all, the longest name that leaves room for the terminator. One more "w" is too long for
    // NAND and NOR.
    const std::string strLongest = "/tmp/" + std::string(UPDATE_CMD_WORD_LEN - 1 - 5, 'w');
    struct
    {
        std::string strFile;
        int bImage;
        FLASH_TYPE_E enType;
        int iRet;
    } astCase[] = {
        {"/tmp/usb disk/Program.bin", 0, FLASH_TYPE_NAND, -1},
        {"/tmp/usb\tdisk/Program.bin", 0, FLASH_TYPE_NAND, -1},
        {strLongest + "w", 0, FLASH_TYPE_NAND, -1},
        {strLongest + "w", 0, FLASH_TYPE_NOR, -1},
        {"/tmp/a b/uImage", 1, FLASH_TYPE_NAND, -1},
        {strLongest, 0, FLASH_TYPE_NAND, 0},
        {strLongest + "w", 0, FLASH_TYPE_EMMC, 0}, /* through the shell, quoted */
    };
    for (const auto &c : astCase)
    {
        // Bound anew for each case and removed straight after the write, so the mounts do not pile
        // up over the loop.
        Probes(CMD_UBI, 0);
        // Cleared for every case, because a refused one must find the log empty while accepted
        // ones leave calls in it.
        SANDBOX_ClearCalls();
        RESULT_S r = Write(c.bImage, "/dev/mtd5", c.strFile.c_str(), c.enType, 4096, 100, 0);
        Unbind();
        EXPECT_EQ(c.iRet, r.iRet) << c.strFile << "\n" << r.strOut;
        if (c.iRet != 0)
        {
            // Not even the erase may have run, so the old contents of the partition are still
            // there.
            EXPECT_EQ(SANDBOX_CALLS_T{}, SANDBOX_Calls()) << c.strFile;
            EXPECT_EQ(1u, Count(r.strOut, c.strFile + " cannot be passed to the writer of "
                                                      "/dev/mtd5 as one word\n"))
                << r.strOut;
        }
    }
}

/* A command line that does not fit is refused, never run cut short. */
TEST_F(Writer, CommandLineTooLongIsNotRun)
{
    Probes(CMD_UBI, 0);
    // At 505 characters the name alone is long. eMMC has no limit on a single word, as the case
    // above shows, so it is the length of the whole command line that gets this one refused.
    std::string strFile = "/tmp/" + std::string(500, 'p');

    RESULT_S r = Write(0, "/dev/mtd5", strFile.c_str(), FLASH_TYPE_EMMC, 0, 100, 0);

    EXPECT_EQ(-1, r.iRet);
    EXPECT_EQ(SANDBOX_CALLS_T{}, SANDBOX_Calls());
}

/* /proc/mtd exists only on the recorder: a private /proc holds it for the
 * call, with process 1's name so that the stubs still know the sandbox. */
class StopGc : public Writer
{
  protected:
    // Binds a whole directory over /proc instead of single files, as a file can only be bound over
    // one that exists. Until Unbind, /proc shows nothing but what was put into FAKE_PROC.
    void FakeProc(const char *pszMtd)
    {
        // Has to be read before the mount, which hides the real /proc/1/comm.
        std::string strComm = SANDBOX_ReadFile("/proc/1/comm");
        ASSERT_EQ(0, SANDBOX_WriteFile(FAKE_PROC "/1/comm", strComm));
        // With null no mtd file is written, which gives the case of a system without MTD devices.
        if (pszMtd != nullptr)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(FAKE_PROC "/mtd", pszMtd));
        }
        ASSERT_EQ(0, mount(FAKE_PROC, "/proc", nullptr, MS_BIND, nullptr)) << strerror(errno);
        astrMounts.push_back("/proc");
    }
};

// Eight devices must give eight killall calls, for mtd0 to mtd7 in that order. The first line of
// the table is a heading and must not be taken for a device.
TEST_F(StopGc, KillsTheCollectorOfEveryMtdDevice)
{
    std::string strMtd = "dev:    size   erasesize  name\n";
    for (int i = 0; i < 8; i++)
    {
        strMtd +=
            "mtd" + std::to_string(i) + ": 00100000 00020000 \"part" + std::to_string(i) + "\"\n";
    }
    FakeProc(strMtd.c_str());

    testing::internal::CaptureStdout();
    UPDATE_StopJffs2Gc();
    std::string strOut = testing::internal::GetCapturedStdout();
    Unbind();

    SANDBOX_CALLS_T astWant;
    for (int i = 0; i < 8; i++)
    {
        // Three separate words, so the process name has to arrive as one argument of its own.
        astWant.push_back({"killall", "-9", "jffs2_gcd_mtd" + std::to_string(i)});
    }
    EXPECT_EQ(astWant, SANDBOX_Calls());
    EXPECT_EQ(1u, Count(strOut, "kill cmd killall -9 jffs2_gcd_mtd7\n"));
}

// Without the file the count is 0 and no killall runs. Both calls try to open it, which is why the
// same message is expected twice.
TEST_F(StopGc, WithoutProcMtdNothingIsKilled)
{
    FakeProc(nullptr);

    testing::internal::CaptureStdout();
    int iCount = UPDATE_CountMtd();
    UPDATE_StopJffs2Gc();
    std::string strOut = testing::internal::GetCapturedStdout();
    Unbind();

    EXPECT_EQ(0, iCount);
    EXPECT_EQ("Failed to open No such file or directory\n"
              "Failed to open No such file or directory\n",
              strOut);
    EXPECT_EQ(SANDBOX_CALLS_T{}, SANDBOX_Calls());
}

} // namespace

namespace
{

/* The room of an image's target before the first erase: a table of boards,
 * devices and sizes. pszLine: the refusal's line, or null when it fits. */
struct ROOM_CASE_S
{
    const char *pszName;
    int iBoard;      /* profile key, with its own layout */
    int iBadBlocks;  /* NAND: /dev/mtd4 made a fake of 16 blocks with these bad; -1: none */
    int iBadErrno;   /* MEMGETBADBLOCK fails with this errno; 0: answers */
    // Added to the room worked out in the test: 0 is an image that fits exactly, 1 is one byte too
    // many, and -1 leaves one byte free.
    int64_t llDelta; /* the image's size against the room */
    const char *pszLine;
    // Defined inside the struct as a friend, so GoogleTest finds it through the type of the
    // argument and prints the row's name.
    friend void PrintTo(const ROOM_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

// The erase block of the fake NAND, 128 KiB; sixteen of them make a device of 2 MiB.
#define ROOM_BLOCK 0x20000u

class Room : public Writer, public ::testing::WithParamInterface<ROOM_CASE_S>
{
};

// Works out the room on its own, from the fake device or the layout, and asks
// UPDATE_CheckImageFits about an image of that size plus llDelta. An image that fits must print
// nothing, one that does not must print exactly the refusal.
TEST_P(Room, ImageComparedWithItsPartition)
{
    const ROOM_CASE_S &c = GetParam();
    g_pstBoard = UPDATE_GetBoardProfile(c.iBoard);
    g_pstBoard->pstLayout = UPDATE_GetFlashLayout(c.iBoard);
    // The room for NOR and eMMC rows. A NAND row with a fake device replaces it below.
    uint64_t ullRoom = g_pstBoard->pstLayout->astPart[FLASH_PART_KERNEL].ullSize;
    if (c.iBadBlocks >= 0)
    {
        FAKE_DEV_S *pstDev =
            FAKE_AddMtd("/dev/mtd4", FLASH_MTD_TYPE_NAND, 16 * ROOM_BLOCK, ROOM_BLOCK, 2048);
        for (int i = 0; i < c.iBadBlocks; i++)
        {
            // Puts the bad blocks at 3, 8 and so on, apart from each other and behind good ones,
            // so a count that stops at the first good or first bad block gives a wrong room.
            pstDev->auiBad[pstDev->iBadCount++] = (uint32_t)(3 + 5 * i) * ROOM_BLOCK;
        }
        pstDev->iBadBlockErrno = c.iBadErrno;
        // Two bad blocks leave 14 * 0x20000 = 1835008 bytes. When the driver cannot answer, none
        // is taken off and the room is the full 2097152.
        ullRoom = (16u - (c.iBadErrno == 0 ? c.iBadBlocks : 0)) * ROOM_BLOCK;
    }
    // Added as signed numbers, so that a delta of -1 makes the size smaller.
    uint64_t ullSize = (uint64_t)((int64_t)ullRoom + c.llDelta);
    testing::internal::CaptureStdout();
    int iRet = UPDATE_CheckImageFits("uImage", ullSize, BOARD_SLOT_KERNEL, FLASH_PART_KERNEL);
    std::string strOut = testing::internal::GetCapturedStdout();
    // Taken back before the checks, so that it also happens on the early return below and the
    // profile does not keep the layout for later tests.
    g_pstBoard->pstLayout = nullptr;
    if (c.pszLine == nullptr)
    {
        EXPECT_EQ(0, iRet) << strOut;
        EXPECT_EQ("", strOut);
        return;
    }
    EXPECT_EQ(-1, iRet);
    char szWant[256];
    // pszLine is itself the format, and takes the size first and the room second.
    snprintf(szWant, sizeof(szWant), c.pszLine, (unsigned long long)ullSize,
             (unsigned long long)ullRoom);
    EXPECT_EQ(szWant, strOut);
    EXPECT_TRUE(Calls().empty());
}

// Only the device name is filled in here, as a literal; both %llu stay in the text until the test
// knows the numbers.
#define ROOM_LINE(dev)                                                                             \
    "image uImage (%llu bytes) does not fit into " dev " (room %llu bytes): "                      \
    "nothing is written\n"

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Boards, Room,
    ::testing::Values(
        /* NAND: the driver's size less the bad blocks, counted past the first. */
        ROOM_CASE_S{"NandExactlyFull", 8, 2, 0, 0, nullptr},
        ROOM_CASE_S{"NandOneByteOver", 8, 2, 0, 1, ROOM_LINE("/dev/mtd4")},
        ROOM_CASE_S{"NandNoBadBlocksOver", 8, 0, 0, 1, ROOM_LINE("/dev/mtd4")},
        /* A driver without a bad-block table has none bad. */
        ROOM_CASE_S{"NandNoBadBlockTable", 8, 2, EOPNOTSUPP, 0, nullptr},
        ROOM_CASE_S{"NandNoBadBlockTableOver", 8, 2, EOPNOTSUPP, 1, ROOM_LINE("/dev/mtd4")},
        /* No MTD device there: its erase would fail too; nothing compared. */
        ROOM_CASE_S{"NandNoDevice", 8, -1, 0, 1 << 30, nullptr},
        /* NOR and eMMC: the layout's size of the partition. */
        ROOM_CASE_S{"NorFits", 4, -1, 0, 0, nullptr},
        ROOM_CASE_S{"NorOver", 4, -1, 0, 1, ROOM_LINE("/dev/mtd4")},
        ROOM_CASE_S{"EmmcFits", 11, -1, 0, -1, nullptr},
        ROOM_CASE_S{"EmmcOver", 11, -1, 0, 1, ROOM_LINE("/dev/mmcblk0p7")}),
    TEST_CaseName());
// clang-format on

/* On NOR the room ends with the chip: a layout entry that runs past the
 * chip's end gives only what lies on the chip. */
TEST_F(Writer, NorRoomEndsWithTheChip)
{
    g_pstBoard = UPDATE_GetBoardProfile(4);
    // A copy, so that moving the kernel partition leaves the board's own layout as it was.
    FLASH_LAYOUT_S stLayout = *UPDATE_GetFlashLayout(4);
    FLASH_PART_S &stChip = stLayout.astPart[FLASH_PART_CHIP];
    FLASH_PART_S &stKernel = stLayout.astPart[FLASH_PART_KERNEL];
    // The partition now starts 0x10000 bytes before the end of the chip, while its ullSize stays
    // unchanged; only those 65536 bytes can count as room.
    stKernel.ullOffset = stChip.ullSize - 0x10000;
    // Points at a local variable, so it must be cleared again before the test returns.
    g_pstBoard->pstLayout = &stLayout;
    testing::internal::CaptureStdout();
    // The exact fit passes and one byte more is refused, which pins the limit. The first call must
    // print nothing, as the output compared below holds a single refusal.
    EXPECT_EQ(0, UPDATE_CheckImageFits("uImage", 0x10000, BOARD_SLOT_KERNEL, FLASH_PART_KERNEL));
    EXPECT_EQ(-1, UPDATE_CheckImageFits("uImage", 0x10001, BOARD_SLOT_KERNEL, FLASH_PART_KERNEL));
    std::string strOut = testing::internal::GetCapturedStdout();
    g_pstBoard->pstLayout = nullptr;
    EXPECT_EQ("image uImage (65537 bytes) does not fit into /dev/mtd4 (room 65536 bytes): nothing "
              "is written\n",
              strOut);
}

} // namespace
