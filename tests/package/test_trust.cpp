/*
 * Signed packages end to end: the update program inside the sandbox with
 * recording stubs. A build with trusted keys (preset dev-keys) must refuse
 * every package and image not signed by one of them before anything is
 * erased, unpacked or run; a build without keys must take signed and
 * unsigned packages alike. Each test skips in the build it does not concern.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/program_run.h"
#include "common/random_bytes.h"
#include "entry/update_defs.h"
#include "mkpkg_sign.h"
#include "package/update_sign.h"
#include "package/update_trust.h"

namespace
{

const std::string MKPKG = MKPKG_BIN;
const std::string DEV_UPDATE = TEST_DEV_UPDATE;
const std::string PKG_DIR = "/var/pkg";
const std::string PKG = PKG_DIR + "/Program.bin";
const std::string STUB = TEST_RECORD_STUB;
/* On the host's disk, not in RAM: the out dir of this test. */
const std::string DISK_DIR = std::string(SANDBOX_OUT_DIR) + "/pkg";

typedef TEST_RUN_S RunOut;

bool Has(const std::string &s, const std::string &strPart)
{
    return TEST_Has(s, strPart);
}

class Trust : public TEST_ProgramRun
{
  protected:
    std::string strKeys; /* signer1, signer2 (trusted by dev-keys), other */

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SetUpRun("/tmp/uImage.sig /program/.version"));
        ASSERT_NO_FATAL_FAILURE(TEST_WriteInstalledAndImages());
        strKeys = TEST_KeyDir(UPDATE_TEST_KEY_DIR);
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
        std::vector<std::string> argv = TEST_PackageArgs(strPath, "B1229P02", "Unknown");
        if (pszUpdater != nullptr)
        {
            argv.insert(argv.end(), {"--updater", pszUpdater});
        }
        if (pszSigner != nullptr)
        {
            argv.insert(argv.end(), {"--sign", Key(pszSigner)});
        }
        if (pszSigner != nullptr && pszUpdater != nullptr)
        {
            /* The stub updaters carry no key marker. */
            argv.push_back("--any-updater");
        }
        std::string strOut;
        ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
    }

    /* The signature of the block at lAt (form ucVersion) replaced by its
     * twin (r, n - s): as valid for the library, not for the device. */
    static void FlipS(const std::string &strPath, long lAt, uint8_t ucVersion)
    {
        uint8_t aucRaw[UPDATE_SIGN_LEN];
        UPDATE_SIGN_BLOCK_S stBlock;
        int fd = open(strPath.c_str(), O_RDWR);
        ASSERT_EQ((ssize_t)sizeof(aucRaw), pread(fd, aucRaw, sizeof(aucRaw), lAt)) << strPath;
        ASSERT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, ucVersion, &stBlock)) << strPath;
        std::vector<uint8_t> vecSig(stBlock.aucSig, stBlock.aucSig + stBlock.usSigLen);
        ASSERT_EQ(0, MKPKG_SigFlipS(&vecSig));
        stBlock.usSigLen = (uint16_t)vecSig.size();
        memcpy(stBlock.aucSig, vecSig.data(), vecSig.size());
        ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
        ASSERT_EQ((ssize_t)sizeof(aucRaw), pwrite(fd, aucRaw, sizeof(aucRaw), lAt));
        close(fd);
    }

    static void Poke(const std::string &strPath, long lAt)
    {
        ASSERT_EQ(0, system(("printf 'X' | dd of='" + strPath +
                             "' bs=1 seek=" + std::to_string(lAt) + " conv=notrunc 2>/dev/null")
                                .c_str()));
    }

    static RunOut Run(std::vector<std::string> words)
    {
        return TEST_RunProgram(words);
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
    /* Both runs from the same clean device: their calls are compared. */
    for (int i = 0; i < 2; i++)
    {
        if (i > 0)
        {
            TearDown();
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
        MakePackage(PKG, apszSigner[i]);
        RunOut r = Run({"-local", PKG_DIR, "all", "-w"});
        EXPECT_EQ(0, r.iStatus) << r.strOut;
        EXPECT_FALSE(Has(r.strOut, "signature")) << r.strOut;
        EXPECT_FALSE(Has(r.strOut, "trusted package keys")) << r.strOut;
        aCalls[i] = SANDBOX_Calls();
    }
    EXPECT_EQ(aCalls[0], aCalls[1]);
    EXPECT_FALSE(aCalls[0].empty());
}

struct VERDICT_CASE_S
{
    const char *pszName;
    const char *pszSigner;
    long lPoke; /* -1: none */
    int iStatus;
    const char *pszLine;  /* the verdict line up to its key id */
    const char *pszKeyOf; /* whose key id ends the line; null: none */
    bool bTwin = false;   /* the block's signature replaced by its high-S twin */
    friend void PrintTo(const VERDICT_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class CheckOnlyVerdicts : public Trust, public ::testing::WithParamInterface<VERDICT_CASE_S>
{
};

TEST_P(CheckOnlyVerdicts, Logged)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    const VERDICT_CASE_S &c = GetParam();
    std::string strLine = std::string(c.pszLine) + (c.pszKeyOf ? KeyId(c.pszKeyOf) : "");
    MakePackage(PKG, c.pszSigner);
    if (c.lPoke >= 0)
    {
        Poke(PKG, c.lPoke);
    }
    if (c.bTwin)
    {
        FlipS(PKG, UPDATE_SIGN_OFFSET, UPDATE_SIGN_VERSION);
    }
    RunOut r = Run({"-local", PKG_DIR, "all", "-check"});
    EXPECT_EQ(c.iStatus, r.iStatus) << c.pszName << "\n" << r.strOut;
    EXPECT_TRUE(Has(r.strOut, strLine + "\n")) << c.pszName << "\n" << r.strOut;
    EXPECT_TRUE(
        Has(r.strOut, "trusted package keys: " + KeyId("signer1") + " " + KeyId("signer2") + "\n"))
        << r.strOut;
    EXPECT_TRUE(SANDBOX_Calls().empty()) << c.pszName;
    if (c.iStatus != 0)
    {
        /* (a check-only failure removes the progress file with the package copy) */
        EXPECT_TRUE(Has(r.strOut, "load or update failed!err:-4")) << c.pszName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, CheckOnlyVerdicts,
    ::testing::Values(
        VERDICT_CASE_S{"first_key", "signer1", -1, 0, "package signature valid, key id ",
                       "signer1"},
        VERDICT_CASE_S{"second_key", "signer2", -1, 0, "package signature valid, key id ",
                       "signer2"},
        VERDICT_CASE_S{"other_key", "other", -1, UPDATE_EXIT_CRC,
                       "package signature refused: unknown key, key id ", "other"},
        VERDICT_CASE_S{"unsigned", nullptr, -1, UPDATE_EXIT_CRC,
                       "package signature refused: no signature block, key id none", nullptr},
        VERDICT_CASE_S{"body_changed", "signer1", 5000, UPDATE_EXIT_CRC,
                       "package signature refused: bad signature, key id ", "signer1"},
        VERDICT_CASE_S{"header_changed", "signer1", 3, UPDATE_EXIT_CRC,
                       "package signature refused: bad signature, key id ", "signer1"},
        VERDICT_CASE_S{"malformed", "signer1", 1952 + 9, UPDATE_EXIT_CRC,
                       "package signature refused: malformed signature block, key id ", "signer1"},
        VERDICT_CASE_S{"high_s_twin", "signer1", -1, UPDATE_EXIT_CRC,
                       "package signature refused: malformed signature block, key id ", "signer1",
                       true}),
    TEST_CaseName());

/* A valid signature does not stand in for the checksum: the checksum the
 * verifying pass computed is still compared (in a check-only run and before
 * an install). */
struct MODE_CASE_S
{
    const char *pszName;
    const char *pszMode;
    friend void PrintTo(const MODE_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class SignedPackageStillNeedsItsChecksum : public Trust,
                                           public ::testing::WithParamInterface<MODE_CASE_S>
{
};

TEST_P(SignedPackageStillNeedsItsChecksum, Compared)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    const char *pszMode = GetParam().pszMode;
    MakePackage(PKG, nullptr);
    Poke(PKG, (long)strlen("KDPQV100R002B07$mkpkg$B1229P02$")); /* the crcSum text */
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec({MKPKG, "sign", PKG, "--key", Key("signer1")}, &strOut)) << strOut;
    RunOut r = Run({"-local", PKG_DIR, "all", pszMode});
    EXPECT_EQ(std::string(pszMode) == "-check" ? UPDATE_EXIT_CRC : SANDBOX_EXIT_REBOOT, r.iStatus)
        << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "package signature valid, key id " + KeyId("signer1") + "\n"))
        << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "update check crc failed.\n")) << r.strOut;
    ExpectUntouched(pszMode);
}

INSTANTIATE_TEST_SUITE_P(Trust, SignedPackageStillNeedsItsChecksum,
                         ::testing::Values(MODE_CASE_S{"check_only", "-check"},
                                           MODE_CASE_S{"install", "-w"}),
                         TEST_CaseName());

struct REFUSED_CASE_S
{
    const char *pszName;
    const char *pszSigner;
    std::vector<std::string> words;
    friend void PrintTo(const REFUSED_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class RefusedInstall : public Trust, public ::testing::WithParamInterface<REFUSED_CASE_S>
{
};

TEST_P(RefusedInstall, WritesAndStartsNothing)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    const char *pszSigner = GetParam().pszSigner;
    const std::vector<std::string> &words = GetParam().words;
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage(PKG, pszSigner, "/var/img/newupdate");
    int iReboots = SANDBOX_RebootCount();
    RunOut r = Run(words);
    std::string strCase =
        (pszSigner ? pszSigner : "unsigned") + std::string(" ") + words[3] + " " + words.back();
    EXPECT_EQ(SANDBOX_EXIT_REBOOT, r.iStatus) << strCase << "\n" << r.strOut;
    EXPECT_EQ(iReboots + 1, SANDBOX_RebootCount()) << strCase;
    EXPECT_TRUE(Has(r.strOut, "package signature refused: ")) << strCase;
    EXPECT_TRUE(Has(r.strOut, "Update failed. System reboot soon...")) << strCase;
    EXPECT_EQ("101", SANDBOX_ReadFile("/tmp/update_rate.log")) << strCase;
    ExpectUntouched(strCase.c_str());
}

/* An install (forced or not) of a package the device does not trust fails
 * like a checksum mismatch: the device reboots, and neither a partition nor
 * the package's updater was touched. */
INSTANTIATE_TEST_SUITE_P(
    Trust, RefusedInstall,
    ::testing::Values(
        REFUSED_CASE_S{"unsigned", nullptr, {"-local", PKG_DIR, "all", "-w"}},
        REFUSED_CASE_S{"unsigned_forced", nullptr, {"-local", PKG_DIR, "all", "-w", "-f"}},
        REFUSED_CASE_S{
            "other_key_relaunched", "other", {"-local", PKG_DIR, "uImage", "-w", "-f", "-loop"}}),
    TEST_CaseName());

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
    EXPECT_EQ(UPDATE_EXIT_ERR, r.iStatus) << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "does not fit in /tmp")) << r.strOut;
    EXPECT_TRUE(Has(r.strOut, "not verified: no copy in RAM")) << r.strOut;
    EXPECT_TRUE(SANDBOX_Calls().empty());
}

/* Unknown words hand the run to the package's updater: it must be trusted
 * before it is unpacked. */
struct SIGNER_CASE_S
{
    const char *pszName;
    const char *pszSigner; /* null: unsigned */
    friend void PrintTo(const SIGNER_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class RelaunchUnpacksOnlyATrustedUpdater : public Trust,
                                           public ::testing::WithParamInterface<SIGNER_CASE_S>
{
};

TEST_P(RelaunchUnpacksOnlyATrustedUpdater, Checked)
{
    if (!Keyed())
    {
        GTEST_SKIP() << "a build without trusted keys";
    }
    const char *pszSigner = GetParam().pszSigner;
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
    MakePackage(PKG, pszSigner, "/var/img/newupdate");
    unlink("/tmp/busybox");
    RunOut r = Run({"-local", PKG_DIR, "all", "-w", "newword"});
    SANDBOX_CALLS_T calls = SANDBOX_CallsOf("busybox");
    if (pszSigner == nullptr)
    {
        EXPECT_NE(0, r.iStatus);
        EXPECT_TRUE(Has(r.strOut, "package signature refused: no signature block, key id none\n"))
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
}

INSTANTIATE_TEST_SUITE_P(Trust, RelaunchUnpacksOnlyATrustedUpdater,
                         ::testing::Values(SIGNER_CASE_S{"unsigned", nullptr},
                                           SIGNER_CASE_S{"signed", "signer1"}),
                         TEST_CaseName());

/* What is done to a validly signed image before the run. */
enum IMAGE_FAULT_E
{
    IMAGE_AS_SIGNED,
    IMAGE_CHANGED,     /* a byte of the image */
    IMAGE_OTHER_ITEMS, /* the program image and its own valid block, as uImage and uImage.sig */
    IMAGE_OLD_FORM,    /* the block's form that named no item */
    IMAGE_HIGH_S,      /* the block's signature replaced by its high-S twin */
};

struct IMAGE_CASE_S
{
    const char *pszName;
    const char *pszSigner; /* null: no .sig */
    IMAGE_FAULT_E enFault;
    bool bWritten;        /* by a build with keys; one without writes every image */
    const char *pszLine;  /* the verdict line up to its key id */
    const char *pszKeyOf; /* whose key id follows; null: none */
    friend void PrintTo(const IMAGE_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class SingleImageNeedsItsSignatureFile : public Trust,
                                         public ::testing::WithParamInterface<IMAGE_CASE_S>
{
  protected:
    void SignImage(const std::string &strImage, const char *pszSigner)
    {
        std::string strOut;
        ASSERT_EQ(0,
                  SANDBOX_Exec({MKPKG, "sign-image", strImage, "--key", Key(pszSigner)}, &strOut))
            << strOut;
    }

    void Prepare(const IMAGE_CASE_S &c)
    {
        const std::string strImage = "/var/img/uImage";
        if (c.enFault == IMAGE_OTHER_ITEMS)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program.img", TEST_RandomBytes(60000, 7)));
            SignImage("/var/img/program.img", c.pszSigner);
            ASSERT_EQ(0, rename("/var/img/program.img", strImage.c_str()));
            ASSERT_EQ(0, rename("/var/img/program.img.sig", (strImage + ".sig").c_str()));
            return;
        }
        if (c.pszSigner != nullptr)
        {
            SignImage(strImage, c.pszSigner);
        }
        if (c.enFault == IMAGE_CHANGED)
        {
            Poke(strImage, 100);
        }
        else if (c.enFault == IMAGE_OLD_FORM)
        {
            const uint8_t ucOld = UPDATE_SIGN_VERSION;
            int fd = open((strImage + ".sig").c_str(), O_WRONLY);
            ASSERT_EQ(1, pwrite(fd, &ucOld, 1, 8));
            close(fd);
        }
        else if (c.enFault == IMAGE_HIGH_S)
        {
            FlipS(strImage + ".sig", 0, UPDATE_SIGN_VERSION_IMAGE);
        }
    }
};

/* A build with keys writes a bare image only with a valid block made for
 * its own item, and touches no partition otherwise; a build without keys
 * looks at no block at all. */
TEST_P(SingleImageNeedsItsSignatureFile, Checked)
{
    const IMAGE_CASE_S &c = GetParam();
    std::string strLine =
        std::string(c.pszLine) + (c.pszKeyOf ? KeyId(c.pszKeyOf) : "") + ": /var/img/uImage\n";
    /* The single-image writer runs the device's busybox. */
    ASSERT_EQ(0, SANDBOX_WriteFile("/usr/bin/busybox", STUB, 0755));
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    RunOut r = Run({"-debug", "-local", "/var/img", "uImage", "-w"});
    if (Keyed())
    {
        EXPECT_TRUE(Has(r.strOut, strLine)) << c.pszName << "\n" << r.strOut;
    }
    else
    {
        EXPECT_FALSE(Has(r.strOut, "signature")) << c.pszName << "\n" << r.strOut;
    }
    if (c.bWritten || !Keyed())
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
}

INSTANTIATE_TEST_SUITE_P(
    Trust, SingleImageNeedsItsSignatureFile,
    ::testing::Values(
        IMAGE_CASE_S{"signed", "signer2", IMAGE_AS_SIGNED, true, "image signature valid, key id ",
                     "signer2"},
        IMAGE_CASE_S{"no_sig", nullptr, IMAGE_AS_SIGNED, false,
                     "image signature refused: no signature block, key id none", nullptr},
        IMAGE_CASE_S{"other_key", "other", IMAGE_AS_SIGNED, false,
                     "image signature refused: unknown key, key id ", "other"},
        IMAGE_CASE_S{"changed", "signer1", IMAGE_CHANGED, false,
                     "image signature refused: bad signature, key id ", "signer1"},
        IMAGE_CASE_S{"other_items_pair", "signer1", IMAGE_OTHER_ITEMS, false,
                     "image signature refused: bad signature, key id ", "signer1"},
        IMAGE_CASE_S{"old_form", "signer1", IMAGE_OLD_FORM, false,
                     "image signature refused: signature block of another form, key id ",
                     "signer1"},
        IMAGE_CASE_S{"high_s_twin", "signer1", IMAGE_HIGH_S, false,
                     "image signature refused: malformed signature block, key id ", "signer1"}),
    TEST_CaseName());

/* mkpkg signs a package that carries this build's program only when that
 * program, once it has taken over a device, accepts the signing key. */
struct CARRIED_CASE_S
{
    const char *pszName;
    const char *pszSigner;
    bool bTold;     /* --any-updater */
    int iKeyedExit; /* when this build trusts signer1 and signer2 */
    int iPlainExit; /* when it trusts no key */
    const char *pszKeyedSays, *pszPlainSays;
    friend void PrintTo(const CARRIED_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class SigningChecksTheCarriedProgram : public Trust,
                                       public ::testing::WithParamInterface<CARRIED_CASE_S>
{
};

TEST_P(SigningChecksTheCarriedProgram, Refused)
{
    const CARRIED_CASE_S &c = GetParam();
    std::vector<std::string> argv = TEST_PackageArgs(PKG, "B1229P02", "Unknown");
    argv.insert(argv.end(), {"--updater", DEV_UPDATE, "--sign", Key(c.pszSigner)});
    if (c.bTold)
    {
        argv.push_back("--any-updater");
    }
    std::string strOut;
    int iStatus = SANDBOX_Exec(argv, &strOut);
    EXPECT_EQ(Keyed() ? c.iKeyedExit : c.iPlainExit, iStatus) << strOut;
    EXPECT_TRUE(Has(strOut, Keyed() ? c.pszKeyedSays : c.pszPlainSays)) << strOut;
    EXPECT_EQ(iStatus == 0, access(PKG.c_str(), F_OK) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trust, SigningChecksTheCarriedProgram,
    ::testing::Values(CARRIED_CASE_S{"trusted_signer", "signer1", false, 0, 1, "",
                                     "the updater it carries is built without trusted keys"},
                      CARRIED_CASE_S{"other_signer", "other", false, 1, 1, ", not the signing key ",
                                     "the updater it carries is built without trusted keys"},
                      CARRIED_CASE_S{"told", "other", true, 0, 0, "", ""}),
    TEST_CaseName());

} // namespace
