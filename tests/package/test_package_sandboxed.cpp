/*
 * The package steps that run device tools or use the fixed paths: service
 * stop, model copy, the gate on the installed version file and board type,
 * and the updater's extraction to /tmp/busybox. Each test runs in a sandbox
 * of its own (tests/sandbox).
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "mkpkg_pack.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"
#include "sandbox/sandbox_test.h"

namespace
{

/* A recording stub of the sandbox under another name: the stub takes its
 * name from its own path. */
void InstallRecordingStub(const char *pszPath)
{
    std::string strStub = SANDBOX_ReadFile("/usr/bin/mt");
    // The #! shows that a script was read and not a binary or an empty text. A failed assertion
    // leaves just this helper; the calling test goes on.
    ASSERT_EQ(0u, strStub.find("#!")) << strStub;
    ASSERT_EQ(0, SANDBOX_WriteFile(pszPath, strStub, 0755));
}

TEST(ServiceStop, ExactCommandsWhateverTheyReturn)
{
    SANDBOX_REQUIRE();
    // Compared as a whole, so order, arguments and the number of calls all count.
    const SANDBOX_CALLS_T astWant = {
        {"mt", "boardagent", "set", "smart", "stop"},
        {"killall", "daemon", "core"},
        {"pg_ctl", "stop", "-D", "/var/fs_disk/database", "-m", "fast"},
        {"killall", "postgres"},
    };
    // A tool that fails with 1 must not cut the sequence short, so both rounds expect the same
    // four calls.
    for (int iCode : {0, 1})
    {
        SANDBOX_ClearCalls();
        for (const char *pszTool : {"mt", "killall", "pg_ctl"})
        {
            SANDBOX_SetExitCodes(pszTool, {iCode});
        }
        // Reset so that the flag has to be set by this call; otherwise the second round would pass
        // on the value left by the first.
        g_bServicesStopped = 0;
        UPDATE_StopServices();
        EXPECT_EQ(1, g_bServicesStopped) << iCode;
        EXPECT_EQ(astWant, SANDBOX_Calls()) << iCode;
    }
}

TEST(ModelCopy, ExactCommands)
{
    SANDBOX_REQUIRE();
    InstallRecordingStub("/usr/bin/mkdir");
    InstallRecordingStub("/usr/bin/cp");
    // The pattern needs files to match, and these two fix its expansion. The stubs stand in for
    // the real tools, so the test is about the command words and not about copied files.
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/RatioB1", "model one"));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/RatioB2", "model two"));
    SANDBOX_ClearCalls();
    UPDATE_CopyModel();
    /* The shell expands the pattern before cp sees it. */
    const SANDBOX_CALLS_T astWant = {
        {"mkdir", "/var/fs_disk/model"},
        {"cp", "/usr/bin/RatioB1", "/usr/bin/RatioB2", "/var/fs_disk/model/"},
    };
    EXPECT_EQ(astWant, SANDBOX_Calls());
}

TEST(ModelCopy, FilesArriveWithTheRealTools)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/RatioB1", "model one"));
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/RatioB2", "model two"));
    UPDATE_CopyModel();
    EXPECT_EQ("model one", SANDBOX_ReadFile("/var/fs_disk/model/RatioB1"));
    EXPECT_EQ("model two", SANDBOX_ReadFile("/var/fs_disk/model/RatioB2"));
    /* A second run finds the directory there; the copy still happens. */
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/RatioB1", "model one, newer"));
    UPDATE_CopyModel();
    // The changed content shows that the second cp ran although mkdir, called without -p, finds
    // its directory in place.
    EXPECT_EQ("model one, newer", SANDBOX_ReadFile("/var/fs_disk/model/RatioB1"));
}

/* The device's board type file cannot be made under /proc: a cat that
 * answers for it stands in, every other file is read by busybox cat. */
void FakeBoardType(const char *pszBoardType)
{
    // The board type is placed between single quotes in the script, so it must not contain one.
    // Other reads go on to busybox through exec with their arguments unchanged, and its exit
    // status becomes that of this cat.
    std::string strScript = std::string("#!/bin/sh\n"
                                        "if [ \"$1\" = /proc/board_type ]; then echo '") +
                            pszBoardType + "'; exit 0; fi\nexec /bin/busybox cat \"$@\"\n";
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/cat", strScript, 0755));
}

struct GateCase
{
    const char *pszWhat;
    const char *pszVersionFile; /* null: none */
    const char *pszVersionPath;
    int iForce;
    const char *pszHead, *pszCompat;
    int iRet;
    uint32_t uiCrc;
    const char *pszLogLine;
};

TEST(Gate, OnTheInstalledVersionFile)
{
    SANDBOX_REQUIRE();
    FakeBoardType("NVR-8");
    const char *pszInstalled = "PUB:B1205P02\nINN:KDPWV520R007B02\nBUILD:2016-03-09 14:02:51\n";
    // Without a version file the check gives up with -2 and leaves the checksum at its start value
    // 0x77, and forcing does not change that. With a version file the checksum is stored even when
    // the package is refused.
    const GateCase astCase[] = {
        {"newer package", pszInstalled, UPDATE_VERSION_FILE, 0, "IN$x$B1205P03$3000000000",
         "NVR-1$NVR-8", 0, 0xB2D05E00u, "Image PubVersion: B1205P03\n"},
        {"root version file", pszInstalled, UPDATE_VERSION_FILE_ROOT, 0, "IN$x$B1205P03$5", "NVR-8",
         0, 5, "Local PubVersion: B1205P02, \n"},
        {"equal version", pszInstalled, UPDATE_VERSION_FILE, 0, "IN$x$B1205P02$5", "NVR-8", -2, 5,
         "not need update!\n"},
        {"other board", pszInstalled, UPDATE_VERSION_FILE, 1, "IN$x$B1205P03$5", "NVR-9", -3, 5,
         "Board type is not compatible.\n"},
        {"no version file", nullptr, nullptr, 0, "IN$x$B1205P03$5", "NVR-8", -2, 0x77u,
         "get Currentversion failed!\n"},
        {"no version file, forced", nullptr, nullptr, 1, "IN$x$B1205P03$5", "NVR-8", -2, 0x77u,
         "get Currentversion failed!\n"},
    };
    for (const GateCase &c : astCase)
    {
        // A version file left by the case before could be picked up again, and old log lines could
        // satisfy a search. A file may be absent here, so the results of unlink are ignored.
        unlink(UPDATE_VERSION_FILE);
        unlink(UPDATE_VERSION_FILE_ROOT);
        unlink(UPDATE_LOG_FILE);
        if (c.pszVersionFile != nullptr)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(c.pszVersionPath, c.pszVersionFile)) << c.pszWhat;
        }
        char szHead[PACKET_HEAD_LEN] = {};
        char szCompat[PACKET_COMPAT_LEN] = {};
        snprintf(szHead, sizeof(szHead), "%s", c.pszHead);
        snprintf(szCompat, sizeof(szCompat), "%s", c.pszCompat);
        uint32_t uiCrc = 0x77u;
        UPDATE_LogOpen(nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iRet, UPDATE_CheckCompatible(c.iForce, szHead, szCompat, &uiCrc)) << c.pszWhat;
        testing::internal::GetCapturedStdout();
        UPDATE_LogClose();
        EXPECT_EQ(c.uiCrc, uiCrc) << c.pszWhat;
        std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
        EXPECT_NE(std::string::npos, strLog.find(c.pszLogLine)) << c.pszWhat << "\n" << strLog;
        // Left out when there was no version file, as the globals may then still hold the texts of
        // an earlier case. The equal version is included, which shows that the board names are
        // compared even when the version is refused.
        if (c.iRet != -2 || c.pszVersionFile != nullptr)
        {
            EXPECT_STREQ("B1205P02", g_szLocalPubVersion) << c.pszWhat;
            EXPECT_STREQ("KDPWV520R007B02", g_szLocalInnerVersion) << c.pszWhat;
            /* the board type came from the device file */
            EXPECT_NE(std::string::npos, strLog.find(", pszBoardType: NVR-8\n")) << c.pszWhat;
        }
    }
}

TEST(UnpackUpdate, ToTmpBusybox)
{
    SANDBOX_REQUIRE();
    const std::string strUpdater(300000, 'u');
    ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/in/kernel", std::string(5000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/in/update", strUpdater));
    // The kernel in front moves the updater away from the start of the body, so unpacking has to
    // use its FileOffset.
    const MKPKG_IMAGE_S astImage[] = {{3, "/tmp/in/kernel", 0},
                                      {MKPKG_UpdaterIndex(), "/tmp/in/update", 0}};
    const MKPKG_PLAN_S stPlan = {"KDPWV520R007B02", "B1205P03", "NVR-8", astImage, 2};
    ASSERT_EQ(0, MKPKG_Create(&stPlan, UPDATE_TMP_PACKET));

    SUB_IMAGE_TABLE_S stTable;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(UPDATE_TMP_PACKET, &stTable));
    testing::internal::GetCapturedStdout();
    const SUB_IMAGE_S *pstUpdater = UPDATE_GetSubImage(&stTable, MKPKG_UpdaterIndex());

    UPDATE_LogOpen(nullptr);
    for (int i = 0; i < 2; i++) /* the second run overwrites with the same bytes */
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, UPDATE_UnpackUpdate(pstUpdater, UPDATE_TMP_PACKET));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(strUpdater, SANDBOX_ReadFile(UPDATE_TMP_BUSYBOX));
    }
    testing::internal::CaptureStdout();
    // A package that cannot be opened gives -1, a console line and a log line, whereas the good
    // runs print nothing.
    EXPECT_EQ(-1, UPDATE_UnpackUpdate(pstUpdater, "/tmp/none/Program.bin"));
    EXPECT_EQ("Get Binfile: /tmp/none/Program.bin failed\n",
              testing::internal::GetCapturedStdout());
    UPDATE_LogClose();
    // Copied out before the table is freed, because pstUpdater points into the table and the log
    // text below still needs the offset.
    const uint32_t ulOffset = pstUpdater->FileOffset;
    UPDATE_FreeSubImageTable(&stTable);

    std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
    char szRead[256];
    snprintf(szRead, sizeof(szRead),
             "]read FileName:update, FileLength:300000, FileOffset: %u, pszBinFile: "
             "/tmp/Program.bin\n",
             ulOffset);
    // The cast gives the three entries one type, const char *, without which the list type could
    // not be deduced from literals and a char array. The lines are searched from the start, so
    // their order is not checked.
    for (const char *pszLine : {"]replace update ......\n", (const char *)szRead,
                                "]unpack update to /tmp/busybox failed.\n"})
    {
        EXPECT_NE(std::string::npos, strLog.find(pszLine)) << pszLine << "\n" << strLog;
    }
}

TEST(PacketRam, WorkingCopyAndRamDirectories)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/Program.bin", "x"));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/Program.bin", "x"));
    // For the working copy the two functions give opposite answers: 1 for being in RAM, 0 for
    // lying outside it. A package directly under /var does not count as outside RAM either.
    EXPECT_EQ(0, UPDATE_PacketOutsideRam(UPDATE_TMP_PACKET));
    EXPECT_EQ(1, UPDATE_IsFileInRam(UPDATE_TMP_PACKET));
    EXPECT_EQ(0, UPDATE_PacketOutsideRam("/var/Program.bin"));
}

} // namespace
