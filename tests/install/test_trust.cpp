/*
 * Signed packages end to end: the update program inside the sandbox with
 * recording stubs. A build with trusted keys (preset dev-keys) must refuse
 * every package and image not signed by one of them before anything is
 * erased, unpacked or run; a build without keys must take signed and
 * unsigned packages alike. Each test skips in the build it does not concern.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/device_files.h"
#include "common/random_bytes.h"
#include "common/record_stub.h"
#include "install/update_trust.h"
#include "sandbox_test.h"

namespace
{

const std::string UPDATE = UPDATE_BIN;
const std::string MKPKG = MKPKG_BIN;
const std::string DEV_UPDATE = "/var/bin/update";
const std::string PKG_DIR = "/var/pkg";
const std::string PKG = PKG_DIR + "/Program.bin";
const std::string STUB = TEST_RECORD_STUB;
/* On the host's disk, not in RAM: the out dir of this test. */
const std::string DISK_DIR = std::string(SANDBOX_OUT_DIR) + "/pkg";

struct RunOut
{
    int iStatus;
    std::string strOut;
};

bool Has(const std::string &s, const std::string &strPart)
{
    return s.find(strPart) != std::string::npos;
}

class Trust : public ::testing::Test
{
  protected:
    std::string strKeys; /* signer1, signer2 (trusted by dev-keys), other */

    void SetUp() override
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES " /tmp/uImage.sig /var/log/update.log"
                            " /var/runtime /var/pkg /var/bin /var/img /program/.version"));
        ASSERT_EQ(0, system("mkdir -p /var/log /var/runtime/log /var/pkg /var/bin"));
        SANDBOX_ClearCalls();
        ASSERT_EQ(0, SANDBOX_Exec({"/bin/cp", UPDATE, DEV_UPDATE}));
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/cmdline", "console=ttyS0 root=ubi0:rootfs\n"));
        ASSERT_EQ(0, mount("/var/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr));
        ASSERT_EQ(
            0, SANDBOX_WriteFile("/program/.version",
                                 "PUB:B1229P01\nINN:KDPQV100R001B01\nBUILD:2016-03-09 14:02:51\n"));
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", TEST_RandomBytes(70000, 1)));
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program", TEST_RandomBytes(300000, 2)));
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/activex", TEST_RandomBytes(5000, 3)));
        ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/busybox", STUB, 0755));
        strKeys = UPDATE_TEST_KEY_DIR;
        if (strKeys.empty())
        {
            /* A build without keys: throw-away keys made for this test. */
            strKeys = "/var/keys";
            ASSERT_EQ(0, SANDBOX_Exec({std::string(SANDBOX_SOURCE_DIR) + "/scripts/make-test-keys",
                                       strKeys}));
        }
    }
    void TearDown() override
    {
        umount("/proc/cmdline");
    }

    bool Keyed() const
    {
        return UPDATE_TrustKeyCount() > 0;
    }

    std::string Key(const char *pszName) const
    {
        return strKeys + "/" + pszName + ".pem";
    }

    /* Key id of NAME's public key as the device logs it. */
    std::string KeyId(const char *pszName) const
    {
        std::string strOut;
        EXPECT_EQ(
            0, SANDBOX_Exec({"/bin/sh", "-c",
                             "openssl pkey -pubin -in '" + strKeys + "/" + pszName +
                                 ".pub.pem' -outform DER | sha256sum | cut -c1-16 | tr -d '\\n'"},
                            &strOut));
        return strOut;
    }

    /* A package signed by pszSigner ("signer1" ...; null: unsigned). */
    void MakePackage(const std::string &strPath, const char *pszSigner,
                     const char *pszUpdater = nullptr)
    {
        std::vector<std::string> argv = {MKPKG,      "create",
                                         "-o",       strPath,
                                         "--inner",  "KDPQV100R002B07",
                                         "--pub",    "B1229P02",
                                         "--compat", "Unknown",
                                         "--image",  "3=/var/img/uImage",
                                         "--image",  "4=/var/img/program",
                                         "--image",  "5=/var/img/activex"};
        if (pszUpdater != nullptr)
        {
            argv.insert(argv.end(), {"--updater", pszUpdater});
        }
        if (pszSigner != nullptr)
        {
            argv.insert(argv.end(), {"--sign", Key(pszSigner)});
        }
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
    }

    static void Poke(const std::string &strPath, long lAt)
    {
        ASSERT_EQ(0, system(("printf 'X' | dd of='" + strPath +
                             "' bs=1 seek=" + std::to_string(lAt) + " conv=notrunc 2>/dev/null")
                                .c_str()));
    }

    RunOut Run(std::vector<std::string> words)
    {
        words.insert(words.begin(), DEV_UPDATE);
        RunOut r;
        r.iStatus = SANDBOX_Run(words, &r.strOut);
        return r;
    }

    /* Nothing of the package reached a partition or ran. */
    static void ExpectUntouched(const char *pszCase)
    {
        for (const SANDBOX_ARGV_T &call : SANDBOX_Calls())
        {
            EXPECT_NE("nandwrite", call[0]) << pszCase;
            EXPECT_FALSE(
                call[0] == "busybox" && call.size() > 1 &&
                (call[1] == "flash_eraseall" || call[1] == "flashcp" || call[1] == "update"))
                << pszCase << ": " << call[1];
        }
    }
};

TEST_F(Trust, BuildWithoutKeysTakesSignedAndUnsignedAlike)
{
    if (Keyed())
    {
        GTEST_SKIP() << "a build with trusted keys";
    }
    SANDBOX_CALLS_T aCalls[2];
    const char *apszSigner[2] = {nullptr, "signer1"};
    for (int i = 0; i < 2; i++)
    {
        SetUp();
        MakePackage(PKG, apszSigner[i]);
        RunOut r = Run({"-local", PKG_DIR, "all", "-w"});
        EXPECT_EQ(0, r.iStatus) << r.strOut;
        EXPECT_FALSE(Has(r.strOut, "signature")) << r.strOut;
        EXPECT_FALSE(Has(r.strOut, "trusted package keys")) << r.strOut;
        aCalls[i] = SANDBOX_Calls();
        TearDown();
    }
    EXPECT_EQ(aCalls[0], aCalls[1]);
    EXPECT_FALSE(aCalls[0].empty());
}

TEST_F(Trust, CheckOnlyVerdicts)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    struct
    {
        const char *pszName;
        const char *pszSigner;
        long lPoke; /* -1: none */
        int iStatus;
        std::string strLine;
    } astCase[] = {
        {"first_key", "signer1", -1, 0, "package signature valid, key id " + KeyId("signer1")},
        {"second_key", "signer2", -1, 0, "package signature valid, key id " + KeyId("signer2")},
        {"other_key", "other", -1, 252,
         "package signature refused: unknown key, key id " + KeyId("other")},
        {"unsigned", nullptr, -1, 252,
         "package signature refused: no signature block, key id none"},
        {"body_changed", "signer1", 5000, 252,
         "package signature refused: bad signature, key id " + KeyId("signer1")},
        {"header_changed", "signer1", 3, 252,
         "package signature refused: bad signature, key id " + KeyId("signer1")},
        {"malformed", "signer1", 1952 + 9, 252,
         "package signature refused: malformed signature block, key id " + KeyId("signer1")},
    };
    for (const auto &c : astCase)
    {
        SetUp();
        MakePackage(PKG, c.pszSigner);
        if (c.lPoke >= 0)
        {
            Poke(PKG, c.lPoke);
        }
        RunOut r = Run({"-local", PKG_DIR, "all", "-check"});
        EXPECT_EQ(c.iStatus, r.iStatus) << c.pszName << "\n" << r.strOut;
        EXPECT_TRUE(Has(r.strOut, c.strLine + "\n")) << c.pszName << "\n" << r.strOut;
        EXPECT_TRUE(Has(r.strOut, "trusted package keys: " + KeyId("signer1") + " " +
                                      KeyId("signer2") + "\n"))
            << r.strOut;
        EXPECT_TRUE(SANDBOX_Calls().empty()) << c.pszName;
        if (c.iStatus != 0)
        {
            /* (a check-only failure removes the progress file with the package copy) */
            EXPECT_TRUE(Has(r.strOut, "load or update failed!err:-4")) << c.pszName;
        }
        TearDown();
    }
}

/* A valid signature does not stand in for the checksum: the checksum the
 * verifying pass computed is still compared (in a check-only run and before
 * an install). */
TEST_F(Trust, SignedPackageStillNeedsItsChecksum)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    for (const char *pszMode : {"-check", "-w"})
    {
        SetUp();
        MakePackage(PKG, nullptr);
        Poke(PKG, (long)strlen("KDPQV100R002B07$mkpkg$B1229P02$")); /* the crcSum text */
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec({MKPKG, "sign", PKG, "--key", Key("signer1")}, &strOut))
            << strOut;
        RunOut r = Run({"-local", PKG_DIR, "all", pszMode});
        EXPECT_EQ(std::string(pszMode) == "-check" ? 252 : SANDBOX_EXIT_REBOOT, r.iStatus)
            << r.strOut;
        EXPECT_TRUE(Has(r.strOut, "package signature valid, key id " + KeyId("signer1") + "\n"))
            << r.strOut;
        EXPECT_TRUE(Has(r.strOut, "update check crc failed.\n")) << r.strOut;
        ExpectUntouched(pszMode);
        TearDown();
    }
}

/* An install (forced or not) of a package the device does not trust fails
 * like a checksum mismatch: the device reboots, and neither a partition nor
 * the package's updater was touched. */
TEST_F(Trust, RefusedInstallWritesAndStartsNothing)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    const struct
    {
        const char *pszSigner;
        std::vector<std::string> words;
    } astCase[] = {
        {nullptr, {"-local", PKG_DIR, "all", "-w"}},
        {nullptr, {"-local", PKG_DIR, "all", "-w", "-f"}},
        {"other", {"-local", PKG_DIR, "uImage", "-w", "-f", "-loop"}},
    };
    for (const auto &c : astCase)
    {
        const char *pszSigner = c.pszSigner;
        const std::vector<std::string> &words = c.words;
        {
            SetUp();
            ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
            MakePackage(PKG, pszSigner, "/var/img/newupdate");
            int iReboots = SANDBOX_RebootCount();
            RunOut r = Run(words);
            std::string strCase = (pszSigner ? pszSigner : "unsigned") + std::string(" ") +
                                  words[3] + " " + words.back();
            EXPECT_EQ(SANDBOX_EXIT_REBOOT, r.iStatus) << strCase << "\n" << r.strOut;
            EXPECT_EQ(iReboots + 1, SANDBOX_RebootCount()) << strCase;
            EXPECT_TRUE(Has(r.strOut, "package signature refused: ")) << strCase;
            EXPECT_TRUE(Has(r.strOut, "Update failed. System reboot soon...")) << strCase;
            EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log")) << strCase;
            ExpectUntouched(strCase.c_str());
            TearDown();
        }
    }
}

/* A package on a disk is verified as a copy in RAM, and only that copy is
 * written. */
TEST_F(Trust, PackageOutsideRamIsUsedFromItsVerifiedCopy)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    ASSERT_EQ(0, system(("rm -rf '" + DISK_DIR + "' && mkdir -p '" + DISK_DIR + "'").c_str()));
    MakePackage(DISK_DIR + "/Program.bin", "signer2");
    RunOut r = Run({"-local", DISK_DIR, "all", "-w"});
    ASSERT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "update relocate " + DISK_DIR + "/Program.bin -> /tmp/Program.bin\n"))
        << r.strOut;
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("nandwrite");
    ASSERT_EQ(3u, calls.size()) << r.strOut;
    for (const SANDBOX_ARGV_T &call : calls)
    {
        EXPECT_EQ("/tmp/Program.bin", call.back());
    }
    EXPECT_EQ("100", SANDBOX_ReadFile("/tmp/update_rate.log"));
    /* The copy is gone afterwards, the package untouched. */
    EXPECT_NE(0, access("/tmp/Program.bin", F_OK));
    EXPECT_EQ(0, access((DISK_DIR + "/Program.bin").c_str(), F_OK));
}

TEST_F(Trust, PackageThatDoesNotFitInRamIsRefused)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    ASSERT_EQ(0, system(("rm -rf '" + DISK_DIR + "' && mkdir -p '" + DISK_DIR + "'").c_str()));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program", TEST_RandomBytes(3 << 20, 4)));
    MakePackage(DISK_DIR + "/Program.bin", "signer1");
    /* A /tmp with room for the program's own RAM copy, not for the package. */
    struct stat stProgram;
    ASSERT_EQ(0, stat(DEV_UPDATE.c_str(), &stProgram));
    std::string strSize = "size=" + std::to_string(stProgram.st_size + (1 << 20));
    ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, strSize.c_str()));
    ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/busybox", STUB, 0755));
    RunOut r = Run({"-local", DISK_DIR, "all", "-check"});
    umount("/tmp");
    EXPECT_EQ(255, r.iStatus) << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "does not fit in /tmp")) << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "not verified: no copy in RAM")) << r.strOut;
    EXPECT_TRUE(SANDBOX_Calls().empty());
}

/* Unknown words hand the run to the package's updater: it must be trusted
 * before it is unpacked. */
TEST_F(Trust, RelaunchUnpacksOnlyATrustedUpdater)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    for (const char *pszSigner : {(const char *)nullptr, "signer1"})
    {
        SetUp();
        ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
        MakePackage(PKG, pszSigner, "/var/img/newupdate");
        unlink("/tmp/busybox");
        RunOut r = Run({"-local", PKG_DIR, "all", "-w", "newword"});
        SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
        if (pszSigner == nullptr)
        {
            EXPECT_NE(0, r.iStatus);
            EXPECT_TRUE(
                Has(r.strOut, "package signature refused: no signature block, key id none\n"))
                << r.strOut;
            EXPECT_NE(0, access("/tmp/busybox", F_OK));
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log"));
        }
        else
        {
            EXPECT_EQ(0, r.iStatus) << r.strOut;
            ASSERT_EQ(1u, calls.size()) << r.strOut;
            EXPECT_EQ("update", calls[0][0]);
            EXPECT_EQ("newword", calls[0][calls[0].size() - 2]);
        }
        TearDown();
    }
}

TEST_F(Trust, SingleImageNeedsItsSignatureFile)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    struct
    {
        const char *pszName;
        const char *pszSigner; /* null: no .sig */
        bool bChangeImage;
        std::string strLine;
    } astCase[] = {
        {"signed", "signer2", false,
         "image signature valid, key id " + KeyId("signer2") + ": /var/img/uImage\n"},
        {"no_sig", nullptr, false,
         "image signature refused: no signature block, key id none: /var/img/uImage\n"},
        {"other_key", "other", false,
         "image signature refused: unknown key, key id " + KeyId("other") + ": /var/img/uImage\n"},
        {"changed", "signer1", true,
         "image signature refused: bad signature, key id " + KeyId("signer1") +
             ": /var/img/uImage\n"},
    };
    for (const auto &c : astCase)
    {
        SetUp();
        /* The single-image writer runs the device's busybox. */
        ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/busybox", STUB, 0755));
        if (c.pszSigner != nullptr)
        {
            std::string strOut;
            ASSERT_EQ(
                0, SANDBOX_Exec({MKPKG, "sign-image", "/var/img/uImage", "--key", Key(c.pszSigner)},
                                &strOut))
                << strOut;
        }
        if (c.bChangeImage)
        {
            Poke("/var/img/uImage", 100);
        }
        RunOut r = Run({"-debug", "-local", "/var/img", "uImage", "-w"});
        EXPECT_TRUE(Has(r.strOut, c.strLine)) << c.pszName << "\n" << r.strOut;
        if (c.pszSigner != nullptr && !c.bChangeImage && strcmp(c.pszName, "other_key") != 0)
        {
            EXPECT_EQ(0, r.iStatus) << r.strOut;
            SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
            ASSERT_FALSE(calls.empty()) << r.strOut;
            EXPECT_EQ((SANDBOX_ARGV_T{"flash_eraseall", "/dev/mtd4"}), calls[0]);
        }
        else
        {
            EXPECT_EQ(SANDBOX_EXIT_REBOOT, r.iStatus) << c.pszName;
            ExpectUntouched(c.pszName);
        }
        TearDown();
    }
}

} // namespace
