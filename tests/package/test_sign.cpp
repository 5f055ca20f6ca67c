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
#include "package/update_keymark.h"
#include "package/update_packet.h"
#include "package/update_sign.h"
#include "package/update_trust.h"
#include "package/update_verify.h"
#include "package_fixture.h"
#include "update_trusted_keys.h"

namespace
{

// One P-256 key in the forms the tests need: the in-memory key signs in process through mkpkg's
// functions, the PEM files serve the mkpkg and openssl commands, and stPub is what the verifier is
// given. TearDown() frees pstKey.
struct TestKey
{
    EVP_PKEY *pstKey;
    std::string strPriv, strPub; /* PEM files */
    MKPKG_PUBKEY_S stPub;
};

/* Image layout of the test packages: entry index, size, seed. */
const struct
{
    // The seed is the index itself: SetUp() passes iIndex to TEST_RandomBytes(). The bodies lie in
    // the package in this order, so image 4 starts 70000 bytes after PACKET_BODY_OFFSET.
    // EveryRegionIsCovered has these sizes written into its offsets, so a change here must be made
    // there too. Entry 4 is two chunks and 7 bytes long, so its length is not a whole number of
    // chunks.
    int32_t iIndex;
    size_t ulSize;
} s_astImages[] = {{3, 70000}, {4, 2 * UPDATE_PACKET_CHUNK + 7}, {5, 5000}, {8, 3000}};

// Fixture for the in-process tests. SetUp() makes three fresh keys and the image files, Package()
// builds a package from those images, Poke() damages one byte of a file, and Verify() runs the
// verifier with a chosen set of trusted keys. Files are named through Path() and Write(), in the
// scratch directory.
class Sign : public ScratchDir
{
  protected:
    // By default Trusted() hands out keys 0 and 1, so a package signed with key 2 stands for a
    // signer the device does not know.
    TestKey astKey[3]; /* two trusted, one other */

    void SetUp() override
    {
        // The base class goes first, because Path() and Write() below name files in its scratch
        // directory.
        ScratchDir::SetUp();
        for (int i = 0; i < 3; i++)
        {
            TestKey &k = astKey[i];
            // The one-shot generator of OpenSSL 3; the null arguments select the default library
            // context and no property query. The caller owns the returned key.
            k.pstKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            ASSERT_NE(nullptr, k.pstKey);
            k.strPriv = Path("key" + std::to_string(i) + ".pem");
            k.strPub = Path("key" + std::to_string(i) + ".pub.pem");
            FILE *f = fopen(k.strPriv.c_str(), "w");
            // A null cipher writes the key unencrypted, so the commands can read it without asking
            // for a passphrase.
            ASSERT_EQ(1, PEM_write_PrivateKey(f, k.pstKey, nullptr, nullptr, 0, nullptr, nullptr));
            fclose(f);
            f = fopen(k.strPub.c_str(), "w");
            ASSERT_EQ(1, PEM_write_PUBKEY(f, k.pstKey));
            // Closing flushes the stream. MKPKG_LoadPubKey() opens the same file by name next and
            // could otherwise find it empty or cut short.
            fclose(f);
            ASSERT_EQ(0, MKPKG_LoadPubKey(k.strPub.c_str(), &k.stPub));
        }
        for (const auto &i : s_astImages)
        {
            // The entry index serves as the seed, so each image is generated from a seed of its
            // own.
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

    // Picks keys by their index in astKey, in the order given. An empty list gives an empty
    // trusted set, which the no_keys case uses.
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
        // A second loop on purpose: the image records keep c_str() pointers into vecFiles. Were
        // the pointers taken while vecFiles still grew, a reallocation could move the strings and
        // leave earlier records pointing at freed memory.
        for (size_t n = 0; n < vecFiles.size(); n++)
        {
            vecImage.push_back(MKPKG_IMAGE_S{s_astImages[n].iIndex, vecFiles[n].c_str(), 0});
        }
        // The plan holds plain pointers to the image records and their path strings, so vecImage
        // and vecFiles must stay alive and unchanged until MKPKG_Create() returns. A null key
        // makes the package unsigned.
        MKPKG_PLAN_S stPlan = {"KDPQV100R002B07", "B1229P02",
                               pszCompat,         vecImage.data(),
                               vecImage.size(),   iSigner >= 0 ? astKey[iSigner].pstKey : nullptr};
        stPlan.bAnyUpdater = true; /* entry 8, the updater's, is random bytes: no key marker */
        std::string strPath = Path(strName);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // so compile only in functions returning void. After a failure the path is still returned
        // and the caller's own checks go on.
        EXPECT_EQ(MKPKG_EXIT_OK, MKPKG_Create(&stPlan, strPath.c_str()));
        return strPath;
    }

    // Opens the package read-only and returns the verifier's result. Callers that also need the
    // key id or the checksum pass pstOut; for the others a local record takes those details and is
    // dropped.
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

    // Changes one byte in place by XOR, so a non-zero ucXor is sure to change it whatever it was;
    // storing a fixed value might write back the byte already there. lAt must lie inside the file:
    // at its end pread() returns 0 and the assertion fails.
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

/* DER of a signature (r, s) given as their value bytes; each INTEGER gets
 * the leading zero a value with its top bit set needs. */
std::vector<uint8_t> DerSig(const std::vector<uint8_t> &vecR, const std::vector<uint8_t> &vecS)
{
    // Worked example: DerSig({0x01}, {0x02}) gives 30 06 02 01 01 02 01 02, 8 bytes. The value
    // bytes are otherwise taken as given, neither stripped nor checked, so tests can spell bad
    // integers too: {0x00, 0x01} becomes 02 02 00 01, with a zero DER does not allow.
    std::vector<uint8_t> vecBody;
    for (const std::vector<uint8_t> *pvecInt : {&vecR, &vecS})
    {
        // DER integers are signed, so a first byte of 0x80 or more would read as negative. 32
        // bytes of 0x81 therefore become 33 content bytes, with 0x00 in front. An empty value has
        // no first byte to look at and is written as 02 00.
        bool bPad = !pvecInt->empty() && ((*pvecInt)[0] & 0x80) != 0;
        vecBody.push_back(0x02);
        vecBody.push_back((uint8_t)(pvecInt->size() + (bPad ? 1 : 0)));
        if (bPad)
        {
            vecBody.push_back(0x00);
        }
        vecBody.insert(vecBody.end(), pvecInt->begin(), pvecInt->end());
    }
    // A length in one byte is valid DER only up to 127. Two integers of 33 content bytes make a
    // body of 70, so the signatures built here stay well within that.
    std::vector<uint8_t> vecSig = {0x30, (uint8_t)vecBody.size()};
    vecSig.insert(vecSig.end(), vecBody.begin(), vecBody.end());
    return vecSig;
}

/* Half the order of P-256 (rounded down), and one more. */
const std::vector<uint8_t> s_vecHalfOrder = {
    0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b, 0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};
// The order n is odd, so with h as half of it rounded down, n = 2h + 1 and h + 1 = n - h. This
// value is therefore the twin of the one above and the smallest S that counts as high; the two
// arrays differ in the last byte only.
const std::vector<uint8_t> s_vecHalfOrderPlusOne = {
    0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b, 0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa9};

// Makes a block around any signature bytes, well formed or not, with the made-up key id A0, A1, A2
// and so on. No key is needed, since the parser tests never check the signature itself.
UPDATE_SIGN_BLOCK_S BlockOf(const std::vector<uint8_t> &vecSig, uint8_t ucVersion)
{
    // Zeroing first leaves the rest of aucSig zero after a short signature, as the parser demands
    // of the padding.
    UPDATE_SIGN_BLOCK_S stBlock = {};
    stBlock.ucVersion = ucVersion;
    stBlock.ucAlg = UPDATE_SIGN_ALG_P256;
    for (int i = 0; i < UPDATE_SIGN_KEYID_LEN; i++)
    {
        stBlock.aucKeyId[i] = (uint8_t)(0xA0 + i);
    }
    stBlock.usSigLen = (uint16_t)vecSig.size();
    // Nothing checks the size here: vecSig must fit into aucSig.
    memcpy(stBlock.aucSig, vecSig.data(), vecSig.size());
    return stBlock;
}

// Encodes a good block and parses it back, then changes single bytes of the encoded form to see
// which result each field gives. As the cases show, the layout is: magic in bytes 0 to 7, version
// at 8, algorithm at 9, key id from 10, signature length at 18 and 19, signature from 20.
TEST_F(Sign, BlockRoundTripAndFieldChecks)
{
    /* The longest signature a device takes: r of 33 bytes (its top bit set),
     * s of 32 (a low S never has it set). */
    std::vector<uint8_t> vecSig = DerSig(std::vector<uint8_t>(32, 0x81), s_vecHalfOrder);
    // 2 bytes of sequence header, 2 + 33 for r and 2 + 32 for s make 71.
    ASSERT_EQ(71u, vecSig.size());
    UPDATE_SIGN_BLOCK_S stBlock = BlockOf(vecSig, UPDATE_SIGN_VERSION);
    uint8_t aucRaw[UPDATE_SIGN_LEN];
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
    UPDATE_SIGN_BLOCK_S stBack;
    ASSERT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack));
    EXPECT_EQ(0, memcmp(&stBlock, &stBack, sizeof(stBlock)));
    EXPECT_EQ(0x00, aucRaw[18]); /* length big-endian */
    EXPECT_EQ(71, aucRaw[19]);

    // A damaged magic means there is no block at all (NONE), while damage behind an intact magic
    // is MALFORMED. The image version is a known form in the wrong place, hence a result of its
    // own. siglen_high turns the length into 0x0147, 327 bytes. siglen_not_der gives 70, a length
    // in range that disagrees with the 71 bytes the DER header accounts for. A changed key id
    // still parses, because the parser does not judge whose key it is.
    struct
    {
        const char *pszName;
        int iAt;
        uint8_t ucValue;
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"magic", 0, 'X', UPDATE_SIGN_NONE},
        {"magic_nul", 7, 'X', UPDATE_SIGN_NONE},
        {"version_unknown", 8, 3, UPDATE_SIGN_MALFORMED},
        {"version_image", 8, UPDATE_SIGN_VERSION_IMAGE, UPDATE_SIGN_WRONG_FORM},
        {"alg", 9, 2, UPDATE_SIGN_MALFORMED},
        {"siglen_high", 18, 1, UPDATE_SIGN_MALFORMED},
        {"siglen_over", 19, UPDATE_SIGN_SIG_MAX + 1, UPDATE_SIGN_MALFORMED},
        {"siglen_short", 19, UPDATE_SIGN_SIG_MIN - 1, UPDATE_SIGN_MALFORMED},
        {"siglen_not_der", 19, 70, UPDATE_SIGN_MALFORMED},
        {"der_tag", 20, 0x31, UPDATE_SIGN_MALFORMED},
        {"der_len", 21, 10, UPDATE_SIGN_MALFORMED},
        {"key_id", 12, 0x55, UPDATE_SIGN_OK},
    };
    for (const auto &c : astCase)
    {
        uint8_t aucBad[UPDATE_SIGN_LEN];
        // Each case starts from the good encoding, so one changed byte is the only thing that can
        // explain its result.
        memcpy(aucBad, aucRaw, sizeof(aucBad));
        aucBad[c.iAt] = c.ucValue;
        EXPECT_EQ(c.enWant, UPDATE_ParseSignBlock(aucBad, UPDATE_SIGN_VERSION, &stBack))
            << c.pszName;
    }
    /* Each form is asked for by its own check. */
    stBlock.ucVersion = UPDATE_SIGN_VERSION_IMAGE;
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
    EXPECT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION_IMAGE, &stBack));
    EXPECT_EQ(UPDATE_SIGN_WRONG_FORM, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack));
    // The key id can still be read from stBack after the WRONG_FORM result.
    EXPECT_EQ(0, memcmp(stBack.aucKeyId, stBlock.aucKeyId, UPDATE_SIGN_KEYID_LEN));
    /* Padding after a shorter signature must stay zero. */
    stBlock = BlockOf(DerSig({0x01}, {0x02}), UPDATE_SIGN_VERSION);
    // This signature is 8 bytes long and takes up bytes 20 to 27 of the block. The last byte,
    // changed below, is therefore padding, and neither the length nor the DER is touched.
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
    EXPECT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack));
    aucRaw[UPDATE_SIGN_LEN - 1] = 1;
    EXPECT_EQ(UPDATE_SIGN_MALFORMED, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack));
    // All zeros is what an unsigned package holds in this place, so it must read as no signature
    // and not as a damaged one.
    uint8_t aucZero[UPDATE_SIGN_LEN] = {};
    EXPECT_EQ(UPDATE_SIGN_NONE, UPDATE_ParseSignBlock(aucZero, UPDATE_SIGN_VERSION, &stBack));
    // The encoder refuses a length above the maximum with -1 instead of writing a block that the
    // parser would reject.
    stBlock.usSigLen = UPDATE_SIGN_SIG_MAX + 1;
    EXPECT_EQ(-1, UPDATE_EncodeSignBlock(&stBlock, aucRaw));
}

/* One spelling of a signature: strict DER, and S no higher than half the
 * group order. */
TEST_F(Sign, ParserTakesOnlyStrictDerWithLowS)
{
    const std::vector<uint8_t> vecR(32, 0x5a);
    // The variants below start from a good signature of 39 bytes: 2 for the header, 34 for r and 3
    // for s. Here a byte is appended and the sequence length raised from 37 to 38, so the outer
    // length still agrees and the surplus byte inside the sequence is the one fault left to find.
    std::vector<uint8_t> vecTrailing = DerSig(vecR, {0x01});
    vecTrailing.push_back(0x00);
    vecTrailing[1]++;
    std::vector<uint8_t> vecThree = DerSig(vecR, {0x01});
    vecThree.insert(vecThree.end(), {0x02, 0x01, 0x01});
    // The sequence length grows with the third INTEGER, from 37 to 40, so the parser has to notice
    // the extra element itself and cannot rely on a length mismatch.
    vecThree[1] += 3;
    std::vector<uint8_t> vecLongForm = DerSig(vecR, {0x01});
    // 0x81 announces one more length byte. DER allows that form only for lengths of 128 and more,
    // and r has 32 bytes.
    vecLongForm[3] = 0x81; /* r's length in long form */
    std::vector<uint8_t> vecBadTag = DerSig(vecR, {0x01});
    // Byte 2 is the tag of r; 0x03 is the tag of a BIT STRING.
    vecBadTag[2] = 0x03;
    std::vector<uint8_t> vecRCut = DerSig(vecR, {0x01});
    // r's content starts at byte 4, so a length of 40 would end at 44 in a signature of 39 bytes.
    vecRCut[3] = 40; /* r's length past the sequence */
    // The s cases sit on both sides of the limit. s_short has 31 bytes of 0xff, written with a
    // zero in front, and is still low: the comparison must go by value and not by the leading
    // bytes. s_33_bytes has 33 significant bytes and exceeds any 32-byte number. r_negative and
    // r_empty are spelled out byte by byte, because DerSig() would add the zero that r_negative
    // must lack.
    struct
    {
        const char *pszName;
        std::vector<uint8_t> vecSig;
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"s_half_order", DerSig(vecR, s_vecHalfOrder), UPDATE_SIGN_OK},
        {"s_one", DerSig(vecR, {0x01}), UPDATE_SIGN_OK},
        {"s_short", DerSig(vecR, std::vector<uint8_t>(31, 0xff)), UPDATE_SIGN_OK},
        {"s_half_order_plus_one", DerSig(vecR, s_vecHalfOrderPlusOne), UPDATE_SIGN_MALFORMED},
        {"s_top_bit", DerSig(vecR, std::vector<uint8_t>(32, 0x80)), UPDATE_SIGN_MALFORMED},
        {"s_33_bytes", DerSig(vecR, std::vector<uint8_t>(33, 0x01)), UPDATE_SIGN_MALFORMED},
        {"s_zero", DerSig(vecR, {0x00}), UPDATE_SIGN_MALFORMED},
        {"s_leading_zero", DerSig(vecR, {0x00, 0x01}), UPDATE_SIGN_MALFORMED},
        {"r_leading_zero", DerSig({0x00, 0x7f}, {0x01}), UPDATE_SIGN_MALFORMED},
        {"r_negative", {0x30, 0x06, 0x02, 0x01, 0x80, 0x02, 0x01, 0x01}, UPDATE_SIGN_MALFORMED},
        {"r_empty", {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01}, UPDATE_SIGN_MALFORMED},
        {"trailing_byte", vecTrailing, UPDATE_SIGN_MALFORMED},
        {"three_integers", vecThree, UPDATE_SIGN_MALFORMED},
        {"long_form_length", vecLongForm, UPDATE_SIGN_MALFORMED},
        {"not_an_integer", vecBadTag, UPDATE_SIGN_MALFORMED},
        {"r_past_the_end", vecRCut, UPDATE_SIGN_MALFORMED},
    };
    for (const auto &c : astCase)
    {
        UPDATE_SIGN_BLOCK_S stBlock = BlockOf(c.vecSig, UPDATE_SIGN_VERSION);
        uint8_t aucRaw[UPDATE_SIGN_LEN];
        // The encoder accepts the bad spellings as well; refusing them is the parser's work.
        ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stBlock, aucRaw)) << c.pszName;
        UPDATE_SIGN_BLOCK_S stBack;
        EXPECT_EQ(c.enWant, UPDATE_ParseSignBlock(aucRaw, UPDATE_SIGN_VERSION, &stBack))
            << c.pszName;
        // The canonical check on its own must agree with the parser in each case, since the two
        // would otherwise disagree on which signatures are acceptable.
        EXPECT_EQ(c.enWant == UPDATE_SIGN_OK,
                  UPDATE_SignDerIsCanonical(c.vecSig.data(), c.vecSig.size()) == 1)
            << c.pszName;
    }
}

/* A signed package is the unsigned one plus the 96 bytes no reader reads. */
TEST_F(Sign, SignedPackageDiffersOnlyInTheBlock)
{
    // Both packages come from the same image files and the same plan apart from the key, so a
    // difference outside the block can only come from signing.
    std::string strPlain = Read(Package("plain.bin", -1));
    std::string strSigned = Read(Package("signed.bin", 0));
    ASSERT_EQ(strPlain.size(), strSigned.size());
    for (size_t i = 0; i < strPlain.size(); i++)
    {
        if (i < UPDATE_SIGN_OFFSET || i >= UPDATE_SIGN_OFFSET + UPDATE_SIGN_LEN)
        {
            // ASSERT stops at the first difference; EXPECT could print a failure for each byte of
            // two large files.
            ASSERT_EQ(strPlain[i], strSigned[i]) << "offset " << i;
        }
    }
    EXPECT_EQ(0, memcmp(&strSigned[UPDATE_SIGN_OFFSET], UPDATE_SIGN_MAGIC, UPDATE_SIGN_MAGIC_LEN));
    EXPECT_EQ(std::string(UPDATE_SIGN_LEN, '\0'),
              strPlain.substr(UPDATE_SIGN_OFFSET, UPDATE_SIGN_LEN));
}

// Checks which result the verifier gives for each pairing of signer and trusted keys, and that it
// fills in the key id and the body checksum whatever that result is. A signature by a key outside
// the set is UNKNOWN_KEY and not BAD, so the caller can tell a foreign signer from a damaged
// package.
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
        // bKeyId follows the presence of a block, not the success of the check: it is set for an
        // unknown key too, and clear for the unsigned package.
        EXPECT_EQ(c.iSigner >= 0, stVerify.bKeyId != 0) << c.pszName;
        if (c.iSigner >= 0)
        {
            EXPECT_EQ(0, memcmp(stVerify.aucKeyId, astKey[c.iSigner].stPub.stKey.aucKeyId,
                                UPDATE_SIGN_KEYID_LEN))
                << c.pszName;
        }
        /* The same pass computed the package checksum. */
        int fd = open(strPkg.c_str(), O_RDONLY);
        // The checksum is counted a second time by the separate function and compared. It must
        // match even where the signature was missing or its key unknown, so the verifier may not
        // stop reading the body at that point.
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
    // Base for the two table cases: entry n starts at lTable + n * SUB_IMAGE_SIZE.
    const long lTable = PACKET_TABLE_OFFSET;
    // Outside the block each change gives BAD, including unused bytes such as the last one before
    // the bodies. block_signature hits byte 40 of the block, inside the content of r (the
    // signature starts at 20, r's content at 24), so the DER stays well formed and only the
    // cryptographic check can fail. block_padding is the last byte, beyond even a 71-byte
    // signature, which ends at byte 90.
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
        // Negative offsets count back from the end: -1 is the last byte of the file, -10 lies in
        // entry 8, the last of the bodies.
        long lAt = c.lAt >= 0 ? c.lAt : (long)strGood.size() + c.lAt;
        Poke(strPkg, lAt, 0x01);
        EXPECT_EQ(c.enWant, Verify(strPkg, Trusted())) << c.pszName << " at " << lAt;
    }
}

// Covers packages of the wrong length and blocks that do not belong to their content. A file of
// 2000 bytes gives NONE. One cut 100 bytes into the first image still has its whole block, and as
// the signature covers the entire file, both the missing bytes and a single added one give BAD.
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
    // With key 0's id in place, the lookup finds a trusted key and the result rests on the
    // signature alone: BAD, where the unchanged file would give UNKNOWN_KEY. The id selects a key
    // and proves nothing.
    memcpy(&strForged[UPDATE_SIGN_OFFSET + 10], astKey[0].stPub.stKey.aucKeyId,
           UPDATE_SIGN_KEYID_LEN);
    EXPECT_EQ(UPDATE_SIGN_BAD, Verify(Write("forged.bin", strForged), Trusted()));

    /* Board names reaching into the block would be read as names. */
    std::string strLong = strGood;
    // Fills the name area up to the first byte of the block, leaving no terminating zero. The
    // result is MALFORMED and not BAD, so the layout fault is reported as such even though the
    // changed bytes also break the signature.
    memset(&strLong[PACKET_HEAD_LEN], 'A', UPDATE_SIGN_OFFSET - PACKET_HEAD_LEN);
    EXPECT_EQ(UPDATE_SIGN_MALFORMED, Verify(Write("long_compat.bin", strLong), Trusted()));
}

/* (r, s) and (r, n - s) verify alike: the device takes the low one only,
 * and mkpkg writes no other. */
TEST_F(Sign, HighSTwinIsRefusedAndNeverWritten)
{
    std::string strGood = Read(Package("good.bin", 0));
    UPDATE_SIGN_BLOCK_S stBlock;
    ASSERT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock((const uint8_t *)&strGood[UPDATE_SIGN_OFFSET],
                                                    UPDATE_SIGN_VERSION, &stBlock));
    std::vector<uint8_t> vecTwin(stBlock.aucSig, stBlock.aucSig + stBlock.usSigLen);
    // Replaces s by n - s in place. As mkpkg wrote the low one, the vector now holds the high one.
    ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SigFlipS(&vecTwin));
    ASSERT_FALSE(UPDATE_SignDerIsCanonical(vecTwin.data(), vecTwin.size()));

    /* The library takes the twin: only the parser stands in its way. */
    UPDATE_PACKET_DIGEST_S stDigest;
    int fd = open(Path("good.bin").c_str(), O_RDONLY);
    ASSERT_EQ(0, UPDATE_DigestPacketFd(fd, &stDigest));
    close(fd);
    EXPECT_EQ(0,
              UPDATE_SignVerifyDigest(astKey[0].stPub.stKey.pucDer, astKey[0].stPub.stKey.ulDerLen,
                                      stDigest.aucDigest, vecTwin.data(), vecTwin.size()));
    UPDATE_SIGN_BLOCK_S stTwin = stBlock;
    stTwin.usSigLen = (uint16_t)vecTwin.size();
    // Clears the old signature before copying the twin, whose length can differ. Bytes left over
    // behind it would be non-zero padding, and the block would then be MALFORMED for the wrong
    // reason.
    memset(stTwin.aucSig, 0, sizeof(stTwin.aucSig));
    memcpy(stTwin.aucSig, vecTwin.data(), vecTwin.size());
    std::string strTwin = strGood;
    // Writes over the block inside the copied package. The block is not part of the signed bytes,
    // so the digest stays the same and S is the only thing wrong.
    ASSERT_EQ(0, UPDATE_EncodeSignBlock(&stTwin, (uint8_t *)&strTwin[UPDATE_SIGN_OFFSET]));
    EXPECT_EQ(UPDATE_SIGN_MALFORMED, Verify(Write("twin.bin", strTwin), Trusted()));

    /* Half of all ECDSA signatures have a high S: 40 in a row low is mkpkg's
     * doing, for packages and images alike. */
    for (int i = 0; i < 20; i++)
    {
        std::string strPkg = Read(Package("p" + std::to_string(i) + ".bin", 1));
        ASSERT_EQ(UPDATE_SIGN_OK,
                  UPDATE_ParseSignBlock((const uint8_t *)&strPkg[UPDATE_SIGN_OFFSET],
                                        UPDATE_SIGN_VERSION, &stBlock))
            << i;
        // The same file is signed in each round and img5.sig replaced. ECDSA uses a fresh random
        // value for each signature, so every round is still a new sample.
        ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SignImage(Path("img5").c_str(), "uImage", astKey[1].pstKey));
        std::string strSig = Read(Path("img5.sig"));
        ASSERT_EQ(UPDATE_SIGN_OK, UPDATE_ParseSignBlock((const uint8_t *)strSig.data(),
                                                        UPDATE_SIGN_VERSION_IMAGE, &stBlock))
            << i;
    }
}

// An image signature lives in its own file beside the image and covers the item name as well as
// the content. The cases check the size of that file, its form, the content and the name, each on
// its own.
TEST_F(Sign, DetachedImageSignaturesAreBoundToTheirItem)
{
    std::string strImage = Path("img3");
    EVP_PKEY *pstKey = astKey[0].pstKey;
    ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SignImage(strImage.c_str(), "uImage", pstKey));
    std::string strSig = Read(strImage + ".sig");
    ASSERT_EQ((size_t)UPDATE_SIGN_LEN, strSig.size());
    EXPECT_EQ(UPDATE_SIGN_VERSION_IMAGE, strSig[8]);
    /* Another item's image with its own valid pair, both renamed. */
    ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SignImage(Path("img4").c_str(), "program.img", pstKey));
    std::string strOtherSig = Read(Path("img4.sig"));
    std::string strOldForm = strSig;
    strOldForm[8] = UPDATE_SIGN_VERSION; /* the form that named no item */
    // One character over the limit. The table below keeps only a pointer to the text, so this
    // string has to outlive it.
    const std::string strLongItem(UPDATE_SIGN_ITEM_MAX + 1, 'u');
    // Offset 69999 is the last byte of the 70000-byte image. long_sig adds just one zero byte and
    // is refused, so the file size must match exactly. item_prefix shows that the whole name
    // counts. other_items_pair is a valid image and signature made for program.img: presented as
    // uImage, it is BAD though neither file was altered.
    struct
    {
        const char *pszName;
        std::string strImage;
        std::string strSigBody; /* empty: no file */
        const char *pszItem;
        long lPokeImage; /* -1: none */
        UPDATE_SIGN_RESULT_E enWant;
    } astCase[] = {
        {"valid", Read(strImage), strSig, "uImage", -1, UPDATE_SIGN_OK},
        {"no_sig", Read(strImage), "", "uImage", -1, UPDATE_SIGN_NONE},
        {"short_sig", Read(strImage), strSig.substr(0, UPDATE_SIGN_LEN - 1), "uImage", -1,
         UPDATE_SIGN_MALFORMED},
        {"long_sig", Read(strImage), strSig + '\0', "uImage", -1, UPDATE_SIGN_MALFORMED},
        {"image_changed", Read(strImage), strSig, "uImage", 69999, UPDATE_SIGN_BAD},
        {"other_item", Read(strImage), strSig, "program.img", -1, UPDATE_SIGN_BAD},
        {"item_prefix", Read(strImage), strSig, "uImag", -1, UPDATE_SIGN_BAD},
        {"other_items_pair", Read(Path("img4")), strOtherSig, "uImage", -1, UPDATE_SIGN_BAD},
        {"old_form", Read(strImage), strOldForm, "uImage", -1, UPDATE_SIGN_WRONG_FORM},
        {"item_too_long", Read(strImage), strSig, strLongItem.c_str(), -1, UPDATE_SIGN_IO},
    };
    std::vector<UPDATE_SIGN_KEY_S> vecKeys = Trusted();
    for (const auto &c : astCase)
    {
        std::string strImg = Write(std::string(c.pszName) + ".img", c.strImage);
        if (!c.strSigBody.empty())
        {
            Write(std::string(c.pszName) + ".img.sig", c.strSigBody);
        }
        if (c.lPokeImage >= 0)
        {
            Poke(strImg, c.lPokeImage, 0x80);
        }
        UPDATE_VERIFY_S stVerify;
        EXPECT_EQ(c.enWant, UPDATE_VerifyImage(strImg.c_str(), c.pszItem, (strImg + ".sig").c_str(),
                                               vecKeys.data(), vecKeys.size(), &stVerify))
            << c.pszName;
    }
    // Leaves out key 0, which signed the image.
    std::vector<UPDATE_SIGN_KEY_S> vecOther = Trusted({1, 2});
    UPDATE_VERIFY_S stVerify;
    EXPECT_EQ(UPDATE_SIGN_UNKNOWN_KEY,
              UPDATE_VerifyImage(strImage.c_str(), "uImage", (strImage + ".sig").c_str(),
                                 vecOther.data(), vecOther.size(), &stVerify));
    /* A package's block is never an image's. */
    std::string strPkg = Read(Package("pkg.bin", 0));
    // Overwrites the good signature of img3, so this has to come after the checks that use it. The
    // block is a valid one from a package signed by a trusted key, and its version alone makes it
    // WRONG_FORM.
    Write("img3.sig", strPkg.substr(UPDATE_SIGN_OFFSET, UPDATE_SIGN_LEN));
    EXPECT_EQ(UPDATE_SIGN_WRONG_FORM,
              UPDATE_VerifyImage(strImage.c_str(), "uImage", (strImage + ".sig").c_str(),
                                 vecKeys.data(), vecKeys.size(), &stVerify));
}

/* The tool as users run it. */
class MkpkgSign : public Sign
{
  protected:
    // Runs one mkpkg command through the shell from inside the scratch directory, so arguments can
    // use bare file names. Returns the exit code, or -1 if the command did not exit normally.
    // Output goes to the files out and err, which the next call overwrites; pstrOut receives both,
    // standard output first. strArgs reaches the shell as it is, so callers must quote whatever
    // needs it.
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
    // The common part of a create command: entries 3 and 5 and no updater. Further options can be
    // appended to the returned text.
    std::string CreateArgs(const std::string &strOut, const std::string &strCompat = "Unknown")
    {
        return "create -o " + strOut + " --inner I1 --pub B1229P02 --compat " + strCompat +
               " --image 3=img3 --image 5=img5";
    }
};

// Takes a package through the main commands. The exit codes tell the outcomes apart: 0 for success
// and 1 for a signature that is missing or does not verify with the given keys.
TEST_F(MkpkgSign, CreateSignVerifyInfo)
{
    std::string strOut;
    ASSERT_EQ(0, Run(CreateArgs("a.bin") + " --sign key0.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify a.bin --pub key0.pub.pem", &strOut)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("valid signature, key id " +
                                             MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId)));
    EXPECT_EQ(1, Run("verify a.bin --pub key2.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("unknown key")) << strOut;
    // Several --pub options form a set: one match is enough, even if it is not the first.
    EXPECT_EQ(0, Run("verify a.bin --pub key2.pub.pem --pub key0.pub.pem"));
    EXPECT_EQ(0, Run("info --json a.bin --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos,
              strOut.find("\"key_id\": \"" + MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId) +
                          "\", \"well_formed\": true, \"valid\": true"))
        << strOut;
    // info does not just print: given a key that does not match, it exits with 1.
    EXPECT_EQ(1, Run("info a.bin --pub key1.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("NOT VALID: unknown key")) << strOut;

    /* Unsigned: info still succeeds, verify does not. */
    ASSERT_EQ(0, Run(CreateArgs("u.bin")));
    EXPECT_EQ(0, Run("info --json u.bin", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("\"signature\": null")) << strOut;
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
    // The block ends before offset 2048, so this comparison and the one above leave out the region
    // that signing may change.
    EXPECT_EQ(strBefore.substr(2048), strAfter.substr(2048));
}

// Signs a package with a tool other than mkpkg: signing-data writes the bytes to sign, openssl
// makes a DER signature over their SHA-256, and attach checks it and puts it into the block. The
// package on disk changes only in the last step.
TEST_F(MkpkgSign, ExternalSignerRoundTrip)
{
    ASSERT_EQ(0, Run(CreateArgs("p.bin")));
    std::string strOut;
    ASSERT_EQ(0, Run("signing-data p.bin"));
    // Must be read before the next Run(), which overwrites the file out.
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

    /* openssl gives either twin, (r, s) or (r, n - s): both attach, as the
     * one block a device takes. */
    std::string strSigned = Read(Path("p.bin"));
    std::string strDer = Read(Path("sig.der"));
    std::vector<uint8_t> vecTwin(strDer.begin(), strDer.end());
    ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_SigFlipS(&vecTwin));
    Write("twin.der", std::string(vecTwin.begin(), vecTwin.end()));
    for (const char *pszSig : {"sig.der", "twin.der"})
    {
        // Starts again from the unsigned package, so the second signature is not attached on top
        // of the first. Comparing with strSigned then shows that both spellings lead to exactly
        // the same file.
        Write("p.bin", strPkg);
        ASSERT_EQ(0, Run("attach p.bin --signature " + std::string(pszSig) + " --pub key1.pub.pem",
                         &strOut))
            << pszSig << ": " << strOut;
        EXPECT_EQ(strSigned, Read(Path("p.bin"))) << pszSig;
        EXPECT_EQ(0, Run("verify p.bin --pub key1.pub.pem")) << pszSig;
    }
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
    // The refused create must not leave an output file behind.
    EXPECT_NE(0, access(Path("not.bin").c_str(), F_OK));
    // Without a signature the longer list is accepted, so create alone cannot rule it out and sign
    // has to check the length again.
    ASSERT_EQ(0, Run(CreateArgs("long.bin", strNot)));
    EXPECT_EQ(1, Run("sign long.bin --key key0.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("cannot be signed")) << strOut;
    EXPECT_EQ(1, Run("sign long.bin --key key0.pub.pem", &strOut));
    // Without --pub there is nothing to verify against. The exit code is 2 and not 1, so a wrong
    // command line does not look like a bad signature.
    EXPECT_EQ(2, Run("verify long.bin"));

    ASSERT_EQ(0, Run("sign-image img4 --key key2.pem", &strOut)) << strOut;
    EXPECT_EQ((size_t)UPDATE_SIGN_LEN, Read(Path("img4.sig")).size());
    EXPECT_EQ(0, Run("verify-image img4 --pub key2.pub.pem"));
    EXPECT_EQ(1, Run("verify-image img4 --pub key0.pub.pem"));
    EXPECT_EQ(1, Run("verify-image img5 --pub key2.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("no signature block")) << strOut;

    /* An image is signed for one item: by default its file's base name. */
    ASSERT_EQ(0, system(("mkdir -p '" + Path("d") + "'").c_str()));
    ASSERT_EQ(0, Run("sign-image img5 --key key0.pem --item uImage", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify-image img5 --pub key0.pub.pem --item uImage"));
    // Without --item the name checked is img5, taken from the file name, while the signature was
    // made for uImage.
    EXPECT_EQ(1, Run("verify-image img5 --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("img5: bad signature")) << strOut;
    Write("d/program.img", Read(Path("img5")));
    ASSERT_EQ(0, Run("sign-image d/program.img --key key0.pem", &strOut)) << strOut;
    EXPECT_EQ(0, Run("verify-image d/program.img --pub key0.pub.pem --item program.img"));
    // Copies a valid image and its signature under another item's name. The base name is now
    // uImage, the signature still says program.img, and the pair is refused.
    Write("d/uImage", Read(Path("d/program.img")));
    Write("d/uImage.sig", Read(Path("d/program.img.sig")));
    EXPECT_EQ(1, Run("verify-image d/uImage --pub key0.pub.pem", &strOut));
    EXPECT_NE(std::string::npos, strOut.find("d/uImage: bad signature")) << strOut;
    EXPECT_EQ(2, Run("sign-image img5 --key key0.pem --item " +
                         std::string(UPDATE_SIGN_ITEM_MAX + 1, 'u'),
                     &strOut));
    // A package signature names no item, so sign takes no --item and treats it as a usage error.
    EXPECT_EQ(2, Run("sign img5 --key key0.pem --item uImage", &strOut));
}

/* A package signed for devices whose next updater would not check the next
 * one, or not by this key, is refused unless --any-updater says so. The
 * updaters here are files with the key marker a build carries. */
TEST_F(MkpkgSign, SigningLooksAtWhatTheCarriedUpdaterTrusts)
{
    // Builds a marker as the tests need it: the tag, a comma-separated list of key ids or the word
    // for no keys, and the end mark.
    auto Mark = [](const std::string &strText)
    { return std::string(UPDATE_KEYMARK_TAG) + strText + UPDATE_KEYMARK_END; };
    std::string strId0 = MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId);
    std::string strId1 = MKPKG_KeyIdText(astKey[1].stPub.stKey.aucKeyId);
    std::string strBody = TEST_RandomBytes(5000, 9);
    // The marker may stand anywhere in the file. The same marker twice is accepted (debug_copy),
    // two that differ are malformed (two_markers), and so is one without its end. trusts_signer
    // lists the signing key second, so the whole list has to be searched. The marker separates ids
    // with a bare comma, info with a comma and a space.
    struct
    {
        const char *pszName;
        std::string strUpdater; /* empty: none */
        const char *pszExtra;
        int iExit;
        std::string strSays; /* in the messages, or in info's "updater keys:" line */
    } astCase[] = {
        {"no_updater", "", "", 0, ""},
        {"trusts_signer", strBody + Mark(strId1 + "," + strId0) + strBody, "", 0,
         strId1 + ", " + strId0},
        {"debug_copy", Mark(strId0) + strBody + Mark(strId0), "", 0, strId0},
        {"no_keys", strBody + Mark(UPDATE_KEYMARK_NONE), "", 1, "built without trusted keys"},
        {"other_key", Mark(strId1), "", 1, "trusts " + strId1 + ", not the signing key " + strId0},
        {"no_marker", strBody, "", 1, "shows no trusted-key marker"},
        {"two_markers", Mark(strId0) + Mark(strId1), "", 1, "shows a malformed trusted-key marker"},
        {"bad_id", Mark("22cdb534c31cd8f"), "", 1, "shows a malformed trusted-key marker"},
        {"no_end", std::string(UPDATE_KEYMARK_TAG) + strId0, "", 1, "malformed"},
        {"no_keys_told", Mark(UPDATE_KEYMARK_NONE), " --any-updater", 0,
         "none (a build without keys: the CRC alone)"},
        {"no_marker_told", strBody, " --any-updater", 0, "unknown (no key marker)"},
    };
    for (const auto &c : astCase)
    {
        std::string strArgs = CreateArgs(std::string(c.pszName) + ".bin");
        std::string strUnsigned = strArgs;
        if (!c.strUpdater.empty())
        {
            Write(std::string(c.pszName) + ".upd", c.strUpdater);
            strArgs += " --updater " + std::string(c.pszName) + ".upd";
        }
        std::string strOut;
        EXPECT_EQ(c.iExit, Run(strArgs + " --sign key0.pem" + c.pszExtra, &strOut))
            << c.pszName << ": " << strOut;
        // A package file exists exactly when the command succeeded; a refusal leaves none.
        EXPECT_EQ(c.iExit == 0, access(Path(std::string(c.pszName) + ".bin").c_str(), F_OK) == 0)
            << c.pszName;
        if (c.iExit != 0)
        {
            EXPECT_NE(std::string::npos, strOut.find(c.strSays)) << c.pszName << ": " << strOut;
            /* sign in place refuses alike and leaves the package as it was. */
            ASSERT_EQ(0, Run(strArgs, &strOut)) << c.pszName << ": " << strOut;
            std::string strBefore = Read(Path(std::string(c.pszName) + ".bin"));
            EXPECT_EQ(1, Run("sign " + std::string(c.pszName) + ".bin --key key0.pem", &strOut))
                << c.pszName;
            EXPECT_EQ(strBefore, Read(Path(std::string(c.pszName) + ".bin"))) << c.pszName;
            EXPECT_EQ(0, Run("sign " + std::string(c.pszName) + ".bin --key key0.pem --any-updater",
                             &strOut))
                << c.pszName << ": " << strOut;
        }
        else if (!c.strUpdater.empty())
        {
            EXPECT_EQ(0, Run("info " + std::string(c.pszName) + ".bin", &strOut)) << strOut;
            EXPECT_NE(std::string::npos, strOut.find("updater keys:   " + c.strSays + "\n"))
                << c.pszName << ": " << strOut;
        }
    }
}

/* The key ids this build trusts, as mkpkg shows them. */
std::vector<std::string> TrustedIds(void)
{
    // Stays empty in a build without trusted keys, where the loop over s_astTrustedKeys is not
    // compiled.
    std::vector<std::string> vecIds;
#if UPDATE_TRUSTED_KEY_COUNT > 0
    for (const UPDATE_SIGN_KEY_S &stKey : s_astTrustedKeys)
    {
        vecIds.push_back(MKPKG_KeyIdText(stKey.aucKeyId));
    }
#endif
    return vecIds;
}

/* The signing mistakes of a team, each with its message, and the verdicts
 * as JSON. */
TEST_F(MkpkgSign, MistakesAreNamedAndVerdictsReadAsJson)
{
    std::string strOut;
    ASSERT_EQ(0, Run(CreateArgs("p.bin") + " --sign key0.pem", &strOut)) << strOut;
    std::string strPkg = Read(Path("p.bin"));
    // Removing 100 bytes from the end leaves the header and the block whole. The messages below
    // must then give exactly 100 bytes as missing.
    Write("cut.bin", strPkg.substr(0, strPkg.size() - 100));
    ASSERT_EQ(0, Run(CreateArgs("u7.bin") + " --image 7=img3 --allow-unused", &strOut)) << strOut;
    // truncate() extends the empty file to 1048576 zero bytes, the size quoted in the message
    // below.
    ASSERT_EQ(0, truncate(Write("big", "").c_str(), 1024 * 1024));
    ASSERT_EQ(0, Run(CreateArgs("big.bin") + " --image 0=big --allow-oversize", &strOut)) << strOut;
    ASSERT_EQ(0, Run("sign-image img3 --item uImage --key key0.pem", &strOut)) << strOut;
    // The order matters for u7.bin and big.bin: the refusal is tried first, while the package is
    // still unsigned, and then the option that permits signing. An empty strOut matches any
    // output, so those rows check the exit code alone. In the JSON for an unknown key, key_id
    // still names the signer while key_file is null, as none of the given files matched.
    struct
    {
        std::string strArgs;
        int iExit;
        std::string strOut;
    } astCase[] = {
        {"verify p.bin --pub key0.pem", 1,
         "key0.pem: a private key; --pub takes the public key (openssl pkey -in key0.pem -pubout"},
        {"info p.bin --pub key1.pem", 1, "key1.pem: a private key; --pub takes the public key"},
        {"verify cut.bin --pub key0.pub.pem", 1, "mkpkg: cut.bin: truncated: 100 bytes missing"},
        {"sign cut.bin --key key0.pem", 1, "mkpkg: cut.bin: truncated: 100 bytes missing"},
        {"sign u7.bin --key key0.pem", 2, "sub-image 7 (img3): the board installs nothing"},
        {"sign u7.bin --key key0.pem --allow-unused", 0, ""},
        {"sign big.bin --key key0.pem", 2,
         "sub-image 0 (big) of 1048576 bytes does not fit the uboot partition (/dev/mtd1)"},
        {"sign big.bin --key key0.pem --allow-oversize", 0, ""},
        {"verify --json p.bin --pub key0.pub.pem", 0,
         "{\"format\": 1, \"file\": \"p.bin\", \"valid\": true, \"result\": \"valid signature\", "
         "\"key_id\": \"" +
             MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId) +
             "\", \"key_file\": \"key0.pub.pem\"}\n"},
        {"verify --json p.bin --pub key1.pub.pem", 1,
         "{\"format\": 1, \"file\": \"p.bin\", \"valid\": false, \"result\": \"unknown key\", "
         "\"key_id\": \"" +
             MKPKG_KeyIdText(astKey[0].stPub.stKey.aucKeyId) + "\", \"key_file\": null}\n"},
        {"verify-image --json img3 --item uImage --pub key0.pub.pem", 0,
         "\"file\": \"img3\", \"valid\": true"},
        {"verify-image --json img3 --item program.img --pub key0.pub.pem", 1,
         "\"file\": \"img3\", \"valid\": false"},
    };
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.iExit, Run(c.strArgs, &strOut)) << c.strArgs << ": " << strOut;
        EXPECT_NE(std::string::npos, strOut.find(c.strOut)) << c.strArgs << ": " << strOut;
    }
}

/* The program of this build carries the marker of the keys it trusts. */
TEST_F(MkpkgSign, InfoShowsTheKeysOfTheCarriedProgram)
{
    // The same ids in the two spellings that info uses: quoted for the JSON array and plain for
    // the text line. Both stay empty when the build trusts no keys.
    std::string strIds, strText;
    for (const std::string &strId : TrustedIds())
    {
        strIds += (strIds.empty() ? "\"" : ", \"") + strId + "\"";
        strText += (strText.empty() ? "" : ", ") + strId;
    }
    std::string strOut;
    // The package is left unsigned, so the check of the updater's keys does not apply and the
    // command succeeds in builds with and without keys.
    ASSERT_EQ(0, Run(CreateArgs("u.bin") + " --updater '" UPDATE_BIN "'", &strOut)) << strOut;
    EXPECT_EQ(0, Run("info u.bin", &strOut)) << strOut;
    std::string strWant =
        UPDATE_TrustKeyCount() == 0 ? "none (a build without keys: the CRC alone)" : strText;
    EXPECT_NE(std::string::npos, strOut.find("\nupdater keys:   " + strWant + "\n")) << strOut;
    EXPECT_EQ(0, Run("info --json u.bin", &strOut)) << strOut;
    std::string strMarker = UPDATE_TrustKeyCount() == 0 ? "no keys" : "keys";
    // Without keys, strIds is empty and the expected text ends in an empty array, with the marker
    // given as "no keys".
    EXPECT_NE(std::string::npos, strOut.find(", \"updater\": {\"marker\": \"" + strMarker +
                                             "\", \"keys\": [" + strIds + "]}}"))
        << strOut;
    // A package without an updater shows null, which differs from an updater that carries an empty
    // key list.
    ASSERT_EQ(0, Run(CreateArgs("n.bin"), &strOut)) << strOut;
    EXPECT_EQ(0, Run("info --json n.bin", &strOut)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find(", \"updater\": null}")) << strOut;
}

} // namespace
