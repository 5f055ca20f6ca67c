/* The probes on their fixed paths, inside the sandbox: /proc/cmdline and
 * /proc/mounts are replaced by bind mounts, /program is the sandbox's own. */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "sandbox_test.h"
#include "sys/update_probe.h"

namespace
{

/* Shows pszText as the file at pszTarget for the lifetime of the record. */
struct BIND_S
{
    std::string strTarget;
    // The target must already exist, since a bind mount only covers it. A failure is recorded with
    // EXPECT, so construction goes on and the probes would then read whatever the target showed
    // before.
    BIND_S(const char *pszTarget, const std::string &strText) : strTarget(pszTarget)
    {
        std::string strSource = std::string("/var/bind") + pszTarget;
        EXPECT_EQ(0, SANDBOX_WriteFile(strSource, strText));
        EXPECT_EQ(0, mount(strSource.c_str(), pszTarget, nullptr, MS_BIND, nullptr));
    }
    // Uncovers the former file at the end of the scope; the source file under /var/bind stays and
    // is written again by the next record for the same target.
    ~BIND_S()
    {
        umount(strTarget.c_str());
    }
};

// Each probe answers 0 for its own root file system type and -1 otherwise, so at most one of the
// four is 0 in a row. The ubifs line matches none of them.
TEST(ProbeFixed, CommandLineKinds)
{
    SANDBOX_REQUIRE();
    struct
    {
        const char *pszCmdline;
        int aiExpect[4]; /* yaffs2, jffs2, squashfs, ext4 */
    } astCase[] = {
        {"ubi.mtd=4 root=ubi0:rootfs rootfstype=ubifs\n", {-1, -1, -1, -1}},
        {"root=/dev/mtdblock5 rootfstype=yaffs2\n", {0, -1, -1, -1}},
        {"root=/dev/mtdblock5 rootfstype=jffs2\n", {-1, 0, -1, -1}},
        {"root=/dev/mtdblock5 rootfstype=squashfs\n", {-1, -1, 0, -1}},
        {"root=/dev/mmcblk0p8 rootfstype=ext4\n", {-1, -1, -1, 0}},
    };
    for (const auto &c : astCase)
    {
        // Lives for one pass of the loop, so each text is unmounted before the next is mounted.
        BIND_S stBind("/proc/cmdline", c.pszCmdline);
        EXPECT_EQ(c.aiExpect[0], UPDATE_CmdlineHasYaffs2()) << c.pszCmdline;
        EXPECT_EQ(c.aiExpect[1], UPDATE_CmdlineHasJffs2()) << c.pszCmdline;
        EXPECT_EQ(c.aiExpect[2], UPDATE_CmdlineHasSquashfs()) << c.pszCmdline;
        EXPECT_EQ(c.aiExpect[3], UPDATE_CmdlineHasExt4()) << c.pszCmdline;
    }
}

TEST(ProbeFixed, RuntimeVolumeOnUbi)
{
    SANDBOX_REQUIRE();
    {
        BIND_S stBind("/proc/mounts",
                      "ubi0:rootfs / ubifs rw 0 0\nubi1_0 /var/runtime ubifs rw 0 0\n");
        EXPECT_EQ(0, UPDATE_IsRuntimeOnUbi());
    }
    // The inner block has ended the first mount, so this one does not stack on top of it.
    BIND_S stBind("/proc/mounts", "/dev/mtdblock3 /var/runtime jffs2 rw 0 0\n");
    EXPECT_EQ(-1, UPDATE_IsRuntimeOnUbi());
}

// The existence of the file decides, not its content: with only an INN line the call still returns
// 0 and szPub stays empty.
TEST(ProbeFixed, ProgramVersionFileIsPreferredEvenWithoutTags)
{
    SANDBOX_REQUIRE();
    char szPub[128] = "", szNew[128] = "", szInn[128] = "", szDate[11] = "", szTime[9] = "";
    ASSERT_EQ(0, SANDBOX_WriteFile("/program/.version", "INN:B0001\n"));
    EXPECT_EQ(0, UPDATE_GetVersionInfo(szPub, szNew, szInn, szDate, szTime));
    EXPECT_STREQ("B0001", szInn);
    EXPECT_STREQ("", szPub); /* /.version is never read then */
    // VersionReport ends with a case that expects no version file, so none may be left behind.
    unlink("/program/.version");
}

TEST(ProbeFixed, VersionReport)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, SANDBOX_WriteFile("/program/.version",
                                   "PUB:V1.2\nNEW:V1.3\nINN:B0001\nBUILD:2016-03-09 14:02:51\n"));
    testing::internal::CaptureStdout();
    // With 20 the full report is printed, with 0 only the "Inerversion" line. The new version
    // carries the build date, so V1.3 and 2016-03-09 become V1.3.160309.
    UPDATE_ShowVersion(20);
    std::string strOut = testing::internal::GetCapturedStdout();
    /* The recorder's own /proc files do not exist here: "Unknown". */
    EXPECT_EQ("Current version: V1.2\nNew Pub version: V1.3.160309\nInerversion: B0001\n"
              "Board type: Unknown\nUboot version: Unknown\nBuild date: 2016-03-09 14:02:51\n",
              strOut);
    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(0);
    EXPECT_EQ("Inerversion: B0001\n", testing::internal::GetCapturedStdout());
    unlink("/program/.version");

    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(20);
    strOut = testing::internal::GetCapturedStdout();
    // The error text has no newline and runs into the first report line. The empty date becomes
    // ".000000" after "Unknown", and the last line keeps both blanks, the one after the colon and
    // the one between date and time.
    EXPECT_EQ("open version file errorCurrent version: Unknown\nNew Pub version: Unknown.000000\n"
              "Inerversion: Unknown\nBoard type: Unknown\nUboot version: Unknown\nBuild date:  \n",
              strOut);
}

} // namespace
