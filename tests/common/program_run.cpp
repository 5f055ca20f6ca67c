#include "common/program_run.h"

#include <stdlib.h>
#include <sys/mount.h>

#include "common/device_files.h"
#include "common/random_bytes.h"
#include "entry/update_run.h"
#include "package/update_trust.h"

bool TEST_Has(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

TEST_RUN_S TEST_RunProgram(std::vector<std::string> words)
{
    /* The program of a test build then reboots without its pauses (6, 2 and
     * 1 s on the device): the nested sandbox ends at the first signal. */
    setenv(UPDATE_TEST_NO_REBOOT_PAUSE_ENV, "1", 1);
    words.insert(words.begin(), TEST_DEV_UPDATE);
    TEST_RUN_S r;
    r.iStatus = SANDBOX_Run(words, &r.strOut);
    return r;
}

void TEST_WriteInstalledAndImages(void)
{
    ASSERT_EQ(0,
              SANDBOX_WriteFile("/program/.version",
                                "PUB:B1229P01\nINN:KDPQV100R001B01\nBUILD:2016-03-09 14:02:51\n"));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", TEST_RandomBytes(70000, 1)));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program", TEST_RandomBytes(300000, 2)));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/activex", TEST_RandomBytes(5000, 3)));
}

std::vector<std::string> TEST_PackageArgs(const std::string &strPath, const std::string &strPub,
                                          const char *pszCompat)
{
    return {MKPKG_BIN,  "create",
            "-o",       strPath,
            "--inner",  "KDPQV100R002B07",
            "--pub",    strPub,
            "--compat", pszCompat,
            "--image",  "3=/var/img/uImage",
            "--image",  "4=/var/img/program",
            "--image",  "5=/var/img/activex"};
}

void TEST_MakePackage(const std::string &strPath, const std::string &strPub, const char *pszCompat,
                      const char *pszUpdater)
{
    std::vector<std::string> argv = TEST_PackageArgs(strPath, strPub, pszCompat);
    if (pszUpdater != nullptr)
    {
        argv.push_back("--updater");
        argv.push_back(pszUpdater);
    }
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
}

std::vector<std::string> TEST_SignWords(void)
{
    const std::string strKeys = UPDATE_TEST_KEY_DIR;
    if (UPDATE_TrustKeyCount() == 0 || strKeys.empty())
    {
        return {};
    }
    /* The suites' packages carry stand-in updaters, which trust no key. */
    return {"--sign", strKeys + "/signer1.pem", "--any-updater"};
}

std::string TEST_KeyDir(const char *pszBuilt)
{
    std::string strKeys = pszBuilt;
    if (strKeys.empty())
    {
        strKeys = "/var/keys";
        EXPECT_EQ(0, SANDBOX_Exec(
                         {std::string(SANDBOX_SOURCE_DIR) + "/scripts/make-test-keys", strKeys}));
    }
    return strKeys;
}

void TEST_ProgramRun::SetUpRun(const char *pszAlsoRemove)
{
    SANDBOX_REQUIRE();
    std::string strRemove = "rm -rf " TEST_DEVICE_TMP_FILES
                            " /var/log/update.log /var/runtime /var/pkg /var/bin /var/img ";
    // The list ends in a blank, so pszAlsoRemove can follow directly. For no extra names pass an
    // empty string, not nullptr.
    ASSERT_EQ(0, system((strRemove + pszAlsoRemove).c_str()));
    ASSERT_EQ(0, system("mkdir -p /var/log /var/runtime/log /var/pkg /var/bin /var/img"));
    SANDBOX_ClearCalls();
    ASSERT_EQ(0, SANDBOX_Exec({"/bin/cp", UPDATE_BIN, TEST_DEV_UPDATE}));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/cmdline", "console=ttyS0 root=ubi0:rootfs\n"));
    // /proc/cmdline cannot be rewritten, so a file is bind-mounted over it. TearDown takes the
    // mount away again; otherwise the mounts would pile up from case to case.
    ASSERT_EQ(0, mount("/var/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr));
    /* The partition writers run the flash applets through /tmp/busybox. */
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, TEST_RECORD_STUB, 0755));
}

void TEST_ProgramRun::TearDown()
{
    umount("/proc/cmdline");
}
