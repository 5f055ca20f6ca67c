/*
 * Package signatures: the block parser and the verifier against packages
 * made by mkpkg's writer, with keys made for each test run; and the mkpkg
 * commands as users run them (with the openssl command as the signer
 * elsewhere). Runs in every build: none of this depends on the keys the
 * program trusts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "mkpkg_pack.h"
#include "mkpkg_sign.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package/update_sign.h"
#include "package/update_verify.h"
#include "package_fixture.h"

namespace
{

struct TestKey
{
    EVP_PKEY *pstKey;
    std::string strPriv, strPub; /* PEM files */
    MKPKG_PUBKEY_S stPub;
};

/* Image layout of the test packages: entry index, size, seed. */
const struct
{
    int32_t iIndex;
    size_t ulSize;
} s_astImages[] = {{3, 70000}, {4, 2 * UPDATE_PACKET_CHUNK + 7}, {5, 5000}, {8, 3000}};

class Sign : public ScratchDir
{
  protected:
    TestKey astKey[3]; /* two trusted, one other */

    void SetUp() override
    {
        ScratchDir::SetUp();
        for (int i = 0; i < 3; i++)
        {
            TestKey &k = astKey[i];
            k.pstKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            ASSERT_NE(nullptr, k.pstKey);
            k.strPriv = Path("key" + std::to_string(i) + ".pem");
            k.strPub = Path("key" + std::to_string(i) + ".pub.pem");
            FILE *f = fopen(k.strPriv.c_str(), "w");
            ASSERT_EQ(1, PEM_write_PrivateKey(f, k.pstKey, nullptr, nullptr, 0, nullptr, nullptr));
            fclose(f);
            f = fopen(k.strPub.c_str(), "w");
            ASSERT_EQ(1, PEM_write_PUBKEY(f, k.pstKey));
            fclose(f);
            ASSERT_EQ(0, MKPKG_LoadPubKey(k.strPub.c_str(), &k.stPub));
        }
        for (const auto &i : s_astImages)
        {
            Write("img" + std::to_string(i.iIndex), TEST_RandomBytes(i.ulSize, (uint32_t)i.iIndex));
        }
    }
    void TearDown() override
    {
        for (TestKey &k : astKey)
        {
            EVP_PKEY_free(k.pstKey);
        }
        ScratchDir::TearDown();
    }

    std::vector<UPDATE_SIGN_KEY_S> Trusted(std::vector<int> vecWhich = {0, 1})
    {
        std::vector<UPDATE_SIGN_KEY_S> v;
        for (int i : vecWhich)
        {
            v.push_back(astKey[i].stPub.stKey);
        }
        return v;
    }

    /* A package by mkpkg's writer, signed by key iSigner (-1: unsigned). */
    std::string Package(const std::string &strName, int iSigner,
                        const char *pszCompat = "NVR-8,Unknown")
    {
        std::vector<std::string> vecFiles;
        std::vector<MKPKG_IMAGE_S> vecImage;
        for (const auto &i : s_astImages)
        {
            vecFiles.push_back(Path("img" + std::to_string(i.iIndex)));
        }
        for (size_t n = 0; n < vecFiles.size(); n++)
        {
            vecImage.push_back(MKPKG_IMAGE_S{s_astImages[n].iIndex, vecFiles[n].c_str(), 0});
        }
        MKPKG_PLAN_S stPlan = {"KDPQV100R002B07", "B1229P02",
                               pszCompat,         vecImage.data(),
                               vecImage.size(),   iSigner >= 0 ? astKey[iSigner].pstKey : nullptr};
        std::string strPath = Path(strName);
        EXPECT_EQ(MKPKG_EXIT_OK, MKPKG_Create(&stPlan, strPath.c_str()));
        return strPath;
    }

    UPDATE_SIGN_RESULT_E Verify(const std::string &strPath, std::vector<UPDATE_SIGN_KEY_S> vecKeys,
                                UPDATE_VERIFY_S *pstOut = nullptr)
    {
        UPDATE_VERIFY_S stVerify;
        int fd = open(strPath.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << strPath;
        UPDATE_SIGN_RESULT_E enResult =
            UPDATE_VerifyPacketFd(fd, vecKeys.data(), vecKeys.size(), pstOut ? pstOut : &stVerify);
        close(fd);
        return enResult;
    }

    static void Poke(const std::string &strPath, long lAt, uint8_t ucXor)
    {
        int fd = open(strPath.c_str(), O_RDWR);
        uint8_t uc = 0;
        ASSERT_EQ(1, pread(fd, &uc, 1, lAt));
        uc ^= ucXor;
        ASSERT_EQ(1, pwrite(fd, &uc, 1, lAt));
        close(fd);
    }
};

TEST_F(Sign, BlockRoundTripAndFieldChecks)
{
    UPDATE_SIGN_BLOCK_S stBlock = {};
    stBlock.ucVersion = UPDATE_SIGN_VERSION;
    stBlock.ucAlg = UPDATE_SIGN_ALG_P256;
    for (int i = 0; i < UPDATE_SIGN_KEYID_LEN; i++)
    {
        stBlock.aucKeyId[i] = (uint8_t)(0xA0 + i);
    }
    stBlock.usSigLen = UPDATE_SIGN_SIG_MAX;
    stBlock.aucSig[0] = 0x30;
    stBlock.aucSig[1] = UPDATE_SIGN_SIG_MAX - 2;
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
    UPDATE_SIGN_BLOCK_S stBack;
    ASSERT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, &stBack));
    EXPECT_EQ(0, memcmp(&stBlock, &stBack, sizeof(stBlock)));
    EXPECT_EQ(0x00, aucRaw[18]); /* length big-endian */
    EXPECT_EQ(UPDATE_SIGN_SIG_MAX, aucRaw[19]);

    struct
    {
        const char *pszName;
        int iAt;
        uint8_t ucValue;
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"magic", 0, 'X', UPDATE_SIGN_NONE},
        {"magic_nul", 7, 'X', UPDATE_SIGN_NONE},
        {"version", 8, 2, UPDATE_SIGN_MALFORMED},
        {"alg", 9, 2, UPDATE_SIGN_MALFORMED},
        {"siglen_high", 18, 1, UPDATE_SIGN_MALFORMED},
        {"siglen_over", 19, UPDATE_SIGN_SIG_MAX + 1, UPDATE_SIGN_MALFORMED},
        {"siglen_short", 19, UPDATE_SIGN_SIG_MIN - 1, UPDATE_SIGN_MALFORMED},
        {"siglen_not_der", 19, UPDATE_SIGN_SIG_MAX - 1, UPDATE_SIGN_MALFORMED},
        {"der_tag", 20, 0x31, UPDATE_SIGN_MALFORMED},
        {"der_len", 21, 10, UPDATE_SIGN_MALFORMED},
        {"key_id", 12, 0x55, UPDATE_SIGN_OK},
    };
    for (const auto &c : astCase)
    {
        uint8_t aucBad[UPDATE_SIGN_LEN];
        memcpy(aucBad, aucRaw, sizeof(aucBad));
        aucBad[c.iAt] = c.ucValue;
        EXPECT_EQ(c.enWant, UPDATE_ParseSignBlock(aucBad, &stBack)) << c.pszName;
    }
    /* Padding after a shorter signature must stay zero. */
    stBlock.usSigLen = 70;
    stBlock.aucSig[1] = 68;
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
    EXPECT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, &stBack));
    aucRaw[UPDATE_SIGN_LEN - 1] = 1;
    EXPECT_EQ(UPDATE_SIGN_MALFORMED, UPDATE_ParseSignBlock(aucRaw, &stBack));
    uint8_t aucZero[UPDATE_SIGN_LEN] = {};
    EXPECT_EQ(UPDATE_SIGN_NONE, UPDATE_ParseSignBlock(aucZero, &stBack));
    stBlock.usSigLen = UPDATE_SIGN_SIG_MAX + 1;
    EXPECT_EQ(-1, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
}

/* A signed package is the unsigned one plus the 96 bytes no reader reads. */
TEST_F(Sign, SignedPackageDiffersOnlyInTheBlock)
{
    std::string strPlain = Read(Package("plain.bin", -1));
    std::string strSigned = Read(Package("signed.bin", 0));
    ASSERT_EQ(strPlain.size(), strSigned.size());
    for (size_t i = 0; i < strPlain.size(); i++)
    {
        if (i < UPDATE_SIGN_OFFSET || i >= UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN)
        {
            ASSERT_EQ(strPlain[i], strSigned[i]) << "offset " << i;
        }
    }
    EXPECT_EQ(0, memcmp(&strSigned[UPDATE_SIGN_OFFSET], UPDATE_SIGN_MAGIC, UPDATE_SIGN_MAGIC_LEN));
    EXPECT_EQ(std::string(UPDATE_SIGN_LEN, '\0'),
              strPlain.substr(UPDATE_SIGN_OFFSET, UPDATE_SIGN_LEN));
}

TEST_F(Sign, VerifierOutcomes)
{
    struct
    {
        const char *pszName;
        int iSigner;
        std::vector<int> vecTrusted;
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"first_key", 0, {0, 1}, UPDATE_SIGN_OK},
        {"second_key", 1, {0, 1}, UPDATE_SIGN_OK},
        {"rotated_out", 0, {1}, UPDATE_SIGN_UNKNOWN_KEY},
        {"other_key", 2, {0, 1}, UPDATE_SIGN_UNKNOWN_KEY},
        {"unsigned", -1, {0, 1}, UPDATE_SIGN_NONE},
        {"no_keys", 0, {}, UPDATE_SIGN_UNKNOWN_KEY},
    };
    for (const auto &c : astCase)
    {
        std::string strPkg = Package(std::string(c.pszName) + ".bin", c.iSigner);
        UPDATE_VERIFY_S stVerify;
        EXPECT_EQ(c.enWant, Verify(strPkg, Trusted(c.vecTrusted), &stVerify)) << c.pszName;
        EXPECT_EQ(c.iSigner >= 0, stVerify.bKeyId != 0) << c.pszName;
        if (c.iSigner >= 0)
        {
            EXPECT_EQ(0, memcmp(stVerify.aucKeyId, astKey[c.iSigner].stPub.stKey.aucKeyId,
                                UPDATE_SIGN_KEYID_LEN))
                << c.pszName;
        }
        /* The same pass computed the package checksum. */
        int fd = open(strPkg.c_str(), O_RDONLY);
        uint32_t uiCrc = 0;
        ASSERT_EQ(0, UPDATE_CountPacketCrc(fd, &uiCrc));
        close(fd);
        EXPECT_TRUE(stVerify.bBodyCrc);
        EXPECT_EQ(uiCrc, stVerify.uiBodyCrc) << c.pszName;
    }
}

/* One byte changed anywhere the signature covers breaks it; a change in the
 * block shows as the block's own fault. */
TEST_F(Sign, EveryRegionIsCovered)
{
    const long lTable = PACKET_TABLE_OFFSET;
    struct
    {
        const char *pszName;
        long lAt; /* negative: from the end */
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"header_text", 10, UPDATE_SIGN_BAD},
        {"compat_list", PACKET_HEAD_LEN + 1, UPDATE_SIGN_BAD},
        {"compat_tail_before_block", UPDATE_SIGN_OFFSET - 1, UPDATE_SIGN_BAD},
        {"count", PACKET_COUNT_OFFSET, UPDATE_SIGN_BAD},
        {"table_entry", lTable + 3 * SUB_IMAGE_SIZE + 130, UPDATE_SIGN_BAD},
        {"updater_entry", lTable + 8 * SUB_IMAGE_SIZE + 132, UPDATE_SIGN_BAD},
        {"header_region_tail", PACKET_BODY_OFFSET - 1, UPDATE_SIGN_BAD},
        {"image_3", PACKET_BODY_OFFSET, UPDATE_SIGN_BAD},
        {"image_4", PACKET_BODY_OFFSET + 70000 + UPDATE_PACKET_CHUNK, UPDATE_SIGN_BAD},
        {"image_5", PACKET_BODY_OFFSET + 70000 + 2 * UPDATE_PACKET_CHUNK + 7 + 10, UPDATE_SIGN_BAD},
        {"updater", -10, UPDATE_SIGN_BAD},
        {"last_byte", -1, UPDATE_SIGN_BAD},
        {"block_magic", UPDATE_SIGN_OFFSET, UPDATE_SIGN_NONE},
        {"block_version", UPDATE_SIGN_OFFSET + 8, UPDATE_SIGN_MALFORMED},
        {"block_key_id", UPDATE_SIGN_OFFSET + 10, UPDATE_SIGN_UNKNOWN_KEY},
        {"block_signature", UPDATE_SIGN_OFFSET + 40, UPDATE_SIGN_BAD},
        {"block_padding", UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN - 1, UPDATE_SIGN_MALFORMED},
    };
    std::string strGood = Read(Package("good.bin", 0));
    for (const auto &c : astCase)
    {
        std::string strPkg = Write(std::string(c.pszName) + ".bin", strGood);
        long lAt = c.lAt >= 0 ? c.lAt : (long)strGood.size() + c.lAt;
        Poke(strPkg, lAt, 0x01);
        EXPECT_EQ(c.enWant, Verify(strPkg, Trusted())) << c.pszName << " at " << lAt;
    }
}

TEST_F(Sign, CutAndForgedPackages)
{
    std::string strGood = Read(Package("good.bin", 0));
    EXPECT_EQ(UPDATE_SIGN_NONE, Verify(Write("head_only.bin", strGood.substr(0, 2000)), Trusted()));
    EXPECT_EQ(
        UPDATE_SIGN_BAD,
        Verify(Write("cut_body.bin", strGood.substr(0, PACKET_BODY_OFFSET + 100)), Trusted()));
    EXPECT_EQ(UPDATE_SIGN_BAD, Verify(Write("longer.bin", strGood + "x"), Trusted()));

    /* The other key's signature under a trusted key's id. */
    std::string strOther = Read(Package("other.bin", 2));
    std::string strForged = strOther;
    memcpy(&strForged[UPDATE_SIGN_OFFSET + 10], astKey[0].stPub.stKey.aucKeyId,
           UPDATE_SIGN_KEYID_LEN);
    EXPECT_EQ(UPDATE_SIGN_BAD, Verify(Write("forged.bin", strForged), Trusted()));

    /* Board names reaching into the block would be read as names. */
    std::string strLong = strGood;
    memset(&strLong[PACKET_HEAD_LEN], 'A', UPDATE_SIGN_OFFSET - PACKET_HEAD_LEN);
    EXPECT_EQ(UPDATE_SIGN_MALFORMED, Verify(Write("long_compat.bin", strLong), Trusted()));
}

TEST_F(Sign, DetachedImageSignatures)
{
    std::string strImage = Path("img3");
    EVP_PKEY *pstKey = astKey[0].pstKey;
    ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SignImage(strImage.c_str(), pstKey));
    std::string strSig = Read(strImage + ".sig");
    ASSERT_EQ((size_t)UPDATE_SIGN_LEN, strSig.size());
    struct
    {
        const char *pszName;
        std::string strSigBody; /* empty: no file */
        long lPokeImage;        /* -1: none */
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"valid", strSig, -1, UPDATE_SIGN_OK},
        {"no_sig", "", -1, UPDATE_SIGN_NONE},
        {"short_sig", strSig.substr(0, UPDATE_SIGN_LEN - 1), -1, UPDATE_SIGN_MALFORMED},
        {"long_sig", strSig + '\0', -1, UPDATE_SIGN_MALFORMED},
        {"image_changed", strSig, 69999, UPDATE_SIGN_BAD},
    };
    std::vector<UPDATE_SIGN_KEY_S> vecKeys = Trusted();
    for (const auto &c : astCase)
    {
        std::string strImg = Write(std::string(c.pszName) + ".img", Read(strImage));
        if (!c.strSigBody.empty())
        {
            Write(std::string(c.pszName) + ".img.sig", c.strSigBody);
        }
        if (c.lPokeImage >= 0)
        {
            Poke(strImg, c.lPokeImage, 0x80);
        }
        UPDATE_VERIFY_S stVerify;
        EXPECT_EQ(c.enWant, UPDATE_VerifyImage(strImg.c_str(), (strImg + ".sig").c_str(),
                                               vecKeys.data(), vecKeys.size(), &stVerify))
            << c.pszName;
    }
    std::vector<UPDATE_SIGN_KEY_S> vecOther = Trusted({1, 2});
    UPDATE_VERIFY_S stVerify;
    EXPECT_EQ(UPDATE_SIGN_UNKNOWN_KEY,
              UPDATE_VerifyImage(strImage.c_str(), (strImage + ".sig").c_str(), vecOther.data(),
                                 vecOther.size(), &stVerify));
}

/* The tool as users run it. */
class MkpkgSign : public Sign
{
  protected:
    int Run(const std::string &strArgs, std::string *pstrOut = nullptr)
    {
        std::string strCmd = "cd '" + strDir + "' && '" MKPKG_BIN "' " + strArgs + " >out 2>err";
        int iStatus = system(strCmd.c_str());
        if (pstrOut != nullptr)
        {
            *pstrOut = Read(Path("out")) + Read(Path("err"));
        }
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }
    std::string CreateArgs(const std::string &strOut, const std::string &strCompat = "Unknown")
    {
        return "create -o " + strOut + " --inner I1 --pub B1229P02 --compat " + strCompat +
               " --image 3=img3 --image 5=img5";
    }
};

TEST_F(MkpkgSign, CreateSignVerifyInfo)
{
    std::string strOut;
    ASSERT_EQ(0, Run(CreateArgs("a.bin") + " --sign key0.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify a.bin --pub key0.pub.pem", &strOut)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("valid signature, key id " +
                                             MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId)));
    EXPECT_EQ(1, Run("verify a.bin --pub key2.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("unknown key")) << strOut;
    EXPECT_EQ(0, Run("verify a.bin --pub key2.pub.pem --pub key0.pub.pem"));
    EXPECT_EQ(0, Run("info --json a.bin --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos,
              strOut.find("\"keyId\":\"" + MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId) +
                          "\",\"wellFormed\":true,\"valid\":true"))
        << strOut;
    EXPECT_EQ(1, Run("info a.bin --pub key1.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("NOT VALID: unknown key")) << strOut;

    /* Unsigned: info still succeeds, verify does not. */
    ASSERT_EQ(0, Run(CreateArgs("u.bin")));
    EXPECT_EQ(0, Run("info --json u.bin", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("\"signature\":null")) << strOut;
    EXPECT_EQ(1, Run("verify u.bin --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("no signature block")) << strOut;

    /* sign in place keeps the mode and the rest of the file. */
    chmod(Path("u.bin").c_str(), 0640);
    std::string strBefore = Read(Path("u.bin"));
    ASSERT_EQ(0, Run("sign u.bin --key key1.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify u.bin --pub key1.pub.pem"));
    struct stat stSt;
    ASSERT_EQ(0, stat(Path("u.bin").c_str(), &stSt));
    EXPECT_EQ(0640u, stSt.st_mode & 0777);
    std::string strAfter = Read(Path("u.bin"));
    EXPECT_EQ(strBefore.substr(0, UPDATE_SIGN_OFFSET), strAfter.substr(0, UPDATE_SIGN_OFFSET));
    EXPECT_EQ(strBefore.substr(2048), strAfter.substr(2048));
}

TEST_F(MkpkgSign, ExternalSignerRoundTrip)
{
    ASSERT_EQ(0, Run(CreateArgs("p.bin")));
    std::string strOut;
    ASSERT_EQ(0, Run("signing-data p.bin"));
    std::string strData = Read(Path("out"));
    std::string strPkg = Read(Path("p.bin"));
    EXPECT_EQ(strPkg, strData); /* unsigned: the block is zero already */
    ASSERT_EQ(0,
              system(("cd '" + strDir +
                      "' && mv out data && openssl dgst -sha256 -sign key1.pem -out sig.der data")
                         .c_str()));
    /* A signature that does not verify with the named key is refused and
     * leaves the package as it was. */
    EXPECT_EQ(1, Run("attach p.bin --signature sig.der --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("does not verify")) << strOut;
    EXPECT_EQ(strPkg, Read(Path("p.bin")));
    ASSERT_EQ(0, Run("attach p.bin --signature sig.der --pub key1.pub.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify p.bin --pub key1.pub.pem"));
    /* The signing data of the signed package is still the same bytes. */
    ASSERT_EQ(0, Run("signing-data p.bin"));
    EXPECT_EQ(strData, Read(Path("out")));
}

TEST_F(MkpkgSign, RefusalsAndImages)
{
    std::string strOut;
    /* 1695 characters of board names fit before the block, 1696 do not. */
    std::string strFits = std::string(18, 'N') + "," + std::string(1695 - 19, 'M');
    std::string strNot = strFits + "M";
    EXPECT_EQ(0, Run(CreateArgs("fits.bin", strFits) + " --sign key0.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify fits.bin --pub key0.pub.pem"));
    EXPECT_EQ(2, Run(CreateArgs("not.bin", strNot) + " --sign key0.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("a signed package has room for 1695")) << strOut;
    EXPECT_NE(0, access(Path("not.bin").c_str(), F_OK));
    ASSERT_EQ(0, Run(CreateArgs("long.bin", strNot)));
    EXPECT_EQ(1, Run("sign long.bin --key key0.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("cannot be signed")) << strOut;
    EXPECT_EQ(1, Run("sign long.bin --key key0.pub.pem", &strOut));
    EXPECT_EQ(2, Run("verify long.bin"));

    ASSERT_EQ(0, Run("sign-image img4 --key key2.pem", &strOut)) << strOut;
    EXPECT_EQ((size_t)UPDATE_SIGN_LEN, Read(Path("img4.sig")).size());
    EXPECT_EQ(0, Run("verify-image img4 --pub key2.pub.pem"));
    EXPECT_EQ(1, Run("verify-image img4 --pub key0.pub.pem"));
    EXPECT_EQ(1, Run("verify-image img5 --pub key2.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("no signature block")) << strOut;
}

} // namespace
