/*
 * Checks the two CRC-32 routines and the package checksum. The plain tests hold the MSB-first sum
 * against a bitwise loop and the other sum against zlib, over fixed texts, many lengths and
 * offsets, split buffers and unusual seeds. The PacketCrc tests write files into a scratch
 * directory and expect the file checksum to match the loop run over everything after the first
 * 4096 bytes. They also pin log and console text, and close the log before reading it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "entry/update_log.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package_fixture.h"

namespace
{

/* Bit by bit, straight from the polynomial: shares nothing with the tables. */
uint32_t RefMpeg2(const std::string &s, uint32_t uiCrc = 0xFFFFFFFFu)
{
    // Each byte enters at the top of the register and bits leave at the left. Nothing is inverted
    // at the end, so a result can be passed back as uiCrc to carry on with more data, and an empty
    // string returns the seed.
    for (unsigned char c : s)
    {
        uiCrc ^= (uint32_t)c << 24;
        for (int i = 0; i < 8; i++)
        {
            uiCrc = (uiCrc & 0x80000000u) ? (uiCrc << 1) ^ 0x04C11DB7u : uiCrc << 1;
        }
    }
    return uiCrc;
}

uint32_t Zlib(uint32_t uiPrev, const unsigned char *p, size_t n)
{
    return (uint32_t)crc32(uiPrev, p, (uInt)n);
}

TEST(Crc, CheckValues)
{
    struct
    {
        const char *pszText;
        uint32_t uiMpeg2, uiCrc32;
    } astCase[] = {
        {"123456789", 0x0376E6E7u, 0xCBF43926u},
        {"", 0xFFFFFFFFu, 0x00000000u},
        {"a", 0xE66C6494u, 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0xBA62119Eu, 0x414FA339u},
    };
    for (const auto &c : astCase)
    {
        size_t n = strlen(c.pszText);
        EXPECT_EQ(c.uiMpeg2, UPDATE_Crc32Mpeg2(c.pszText, n, 0xFFFFFFFFu)) << c.pszText;
        EXPECT_EQ(c.uiMpeg2, RefMpeg2(c.pszText)) << c.pszText;
        EXPECT_EQ(c.uiCrc32, UPDATE_Crc32(0, c.pszText, n)) << c.pszText;
    }
}

/* Every length around the 8-byte step at every start offset, then longer
 * buffers around the 64 KiB interleaved block, each also split in two calls
 * at several points. */
TEST(Crc, MatchesReferenceAtAnyLengthAlignmentAndSplit)
{
    // The longest case needs 7 + 3 * 65536 + 9 bytes, so the 100 spare bytes keep each offset and
    // length inside the buffer.
    const std::string strData = TEST_RandomBytes(3 * 65536 + 100, 7);
    const unsigned char *pucData = (const unsigned char *)strData.data();
    std::vector<size_t> aulLen;
    for (size_t n = 0; n <= 40; n++)
    {
        aulLen.push_back(n);
    }
    for (size_t n : {255u, 256u, 257u, 4095u, 4096u, 65535u, 65536u, 65537u, 3u * 65536u + 9u})
    {
        aulLen.push_back(n);
    }
    for (size_t ulOff = 0; ulOff < 8; ulOff++)
    {
        for (size_t ulLen : aulLen)
        {
            const unsigned char *p = pucData + ulOff;
            std::string strPiece(strData, ulOff, ulLen);
            uint32_t uiZlib = Zlib(0, p, ulLen);
            uint32_t uiRef = RefMpeg2(strPiece);
            ASSERT_EQ(uiZlib, UPDATE_Crc32(0, p, ulLen)) << ulOff << "+" << ulLen;
            ASSERT_EQ(uiRef, UPDATE_Crc32Mpeg2(p, ulLen, 0xFFFFFFFFu)) << ulOff << "+" << ulLen;
            // For ulLen 0 the last cut wraps to the largest size_t, and for short pieces 1 or 3
            // can be too long; the check below drops these. Cuts of 0 and of the whole length stay
            // in, so an empty part must leave the sum unchanged.
            for (size_t ulCut : {(size_t)1, (size_t)3, ulLen / 2, ulLen - 1})
            {
                if (ulCut > ulLen)
                {
                    continue;
                }
                uint32_t uiFirst = UPDATE_Crc32(0, p, ulCut);
                ASSERT_EQ(uiZlib, UPDATE_Crc32(uiFirst, p + ulCut, ulLen - ulCut))
                    << ulOff << "+" << ulLen << " cut " << ulCut;
                uint32_t uiMsb = UPDATE_Crc32Mpeg2(p, ulCut, 0xFFFFFFFFu);
                ASSERT_EQ(uiRef, UPDATE_Crc32Mpeg2(p + ulCut, ulLen - ulCut, uiMsb))
                    << ulOff << "+" << ulLen << " cut " << ulCut;
            }
        }
    }
}

TEST(Crc, ContinuesFromAnyPreviousValue)
{
    const std::string s = TEST_RandomBytes(1000, 3);
    const unsigned char *p = (const unsigned char *)s.data();
    for (uint32_t uiPrev : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu, 0x80000000u})
    {
        EXPECT_EQ(Zlib(uiPrev, p, s.size()), UPDATE_Crc32(uiPrev, p, s.size())) << uiPrev;
        EXPECT_EQ(RefMpeg2(s, uiPrev), UPDATE_Crc32Mpeg2(p, s.size(), uiPrev)) << uiPrev;
    }
}

class PacketCrc : public ScratchDir
{
  protected:
    std::string strLog;
    void SetUp() override
    {
        ScratchDir::SetUp();
        strLog = Path("update.log");
        UPDATE_LogOpen(strLog.c_str());
    }
    void TearDown() override
    {
        UPDATE_LogClose();
        ScratchDir::TearDown();
    }
    uint32_t Count(const std::string &strPath, int *piRet)
    {
        // An arbitrary start value, so that a call that stores nothing does not pass for an empty
        // body's 0xFFFFFFFF.
        uint32_t uiCrc = 0x12345678u;
        int fd = open(strPath.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        *piRet = UPDATE_CountPacketCrc(fd, &uiCrc);
        close(fd);
        return uiCrc;
    }
};

TEST_F(PacketCrc, BodyOnlyIsCovered)
{
    /* Sizes around the header region and around the 256 KiB read chunk. */
    const size_t aulSize[] = {0,    100,           4095,          4096,
                              4097, 4096 + 262144, 4096 + 262145, 3 * 262144 + 17};
    // Up to 4096 bytes the body is empty, even where the file is shorter than the header, and the
    // count must still succeed with 0xFFFFFFFF. The largest case has a body of 782353 bytes: two
    // full chunks of 262144 and a rest of 258065.
    for (size_t ulSize : aulSize)
    {
        std::string strFile = TEST_RandomBytes(ulSize, (uint32_t)ulSize);
        std::string strBody = ulSize > 4096 ? strFile.substr(4096) : std::string();
        int iRet = -1;
        EXPECT_EQ(RefMpeg2(strBody), Count(Write("Program.bin", strFile), &iRet)) << ulSize;
        EXPECT_EQ(0, iRet) << ulSize;
    }
}

TEST_F(PacketCrc, HeaderChangesKeepItBodyChangesBreakIt)
{
    const std::string strBase = TEST_RandomBytes(4096 + 300000, 11);
    uint32_t uiBase = RefMpeg2(strBase.substr(4096));
    struct
    {
        size_t ulPos;
        bool bSame;
    } astCase[] = {
        {0, true},     {255, true},   {2048, true},           {4095, true},
        {4096, false}, {4097, false}, {4096 + 262144, false}, {strBase.size() - 1, false}};
    // Offset 4095 is the last byte left out and 4096 the first one covered; 4096 + 262144 begins
    // the second chunk. A CRC changes for a single flipped bit, so the false cases cannot match by
    // chance.
    for (const auto &c : astCase)
    {
        std::string strFile = strBase;
        strFile[c.ulPos] ^= 0x01;
        std::string strPath = Write("Program.bin", strFile);
        EXPECT_EQ(c.bSame ? 0 : -1, UPDATE_CheckPacketCrc(uiBase, strPath.c_str())) << c.ulPos;
    }
}

TEST_F(PacketCrc, EmptyBodyPassesOnlyForAllOnes)
{
    // With no body the sum stays at its seed, 4294967295 in decimal, so a recorded 0 is an
    // ordinary mismatch.
    std::string strPath = Write("Program.bin", std::string(4096, 'h'));
    EXPECT_EQ(0, UPDATE_CheckPacketCrc(0xFFFFFFFFu, strPath.c_str()));
    EXPECT_EQ(-1, UPDATE_CheckPacketCrc(0, strPath.c_str()));
    UPDATE_LogClose();
    std::string strText = Read(strLog);
    EXPECT_NE(std::string::npos,
              strText.find("Read head crc: 4294967295, count file crc: 4294967295.\n"));
    EXPECT_NE(std::string::npos, strText.find("Read head crc: 0, count file crc: 4294967295.\n"));
}

TEST_F(PacketCrc, MissingFileFailsWithALogFileLineOnly)
{
    std::string strPath = Path("none/Program.bin");
    testing::internal::CaptureStdout();
    // 0xFFFFFFFF is what an empty body would give, so treating the missing file as empty would
    // pass here.
    EXPECT_EQ(-1, UPDATE_CheckPacketCrc(0xFFFFFFFFu, strPath.c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    UPDATE_LogClose();
    EXPECT_NE(std::string::npos, Read(strLog).find("open file " + strPath + " failed!\n"));
}

TEST_F(PacketCrc, CountFailuresPrintOnTheConsole)
{
    struct
    {
        bool bDirectory; /* a directory reads with EISDIR; a closed descriptor cannot seek */
        const char *pszConsole;
    } astCase[] = {{true, "read head file failed!"}, {false, "lseek packet file failed!"}};
    for (const auto &c : astCase)
    {
        int fd = c.bDirectory ? open(strDir.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        uint32_t uiCrc = 7;
        testing::internal::CaptureStdout();
        // On failure the caller's value must stay at 7. The whole console output is compared, so
        // an added newline would fail too.
        EXPECT_EQ(-1, UPDATE_CountPacketCrc(fd, &uiCrc));
        EXPECT_EQ(c.pszConsole, testing::internal::GetCapturedStdout());
        EXPECT_EQ(7u, uiCrc);
        if (fd >= 0)
        {
            close(fd);
        }
    }
}

} // namespace
