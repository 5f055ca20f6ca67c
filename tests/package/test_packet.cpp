/*
 * Checks how update packages are read and written: head and table formats, choice of paths,
 * reading a table from a file, and whether a file lies in RAM. The format tests start from bytes
 * laid out by hand, decode them and encode them back, so decoder and encoder cannot pass by
 * sharing one mistake. The table tests then build files with MakePackage, which relies on that
 * encoder, and read them back. Case arrays run through loops, and where console text is captured
 * and compared, a changed message fails the test too.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

#include "package/update_packet.h"
#include "package_fixture.h"

namespace
{

/* One table entry as it lies in a package, written out byte by byte. */
std::string HandEntry()
{
    // The explicit length 16 is needed because the literal holds zero bytes: without it append
    // would stop after four bytes, at the 0x00 that begins the offset.
    std::string s("uImage.bin");
    s.resize(SUB_IMAGE_NAME_LEN, '\0');
    s.append("\x78\x56\x34\x12"  /* FileLength 0x12345678 */
             "\x00\x10\x00\x00"  /* FileOffset 4096 */
             "\xEF\xBE\xAD\xDE"  /* FlashOffset 0xDEADBEEF */
             "\x01\x00\x00\x80", /* reserved 0x80000001 */
             16);
    return s;
}

TEST(PacketFormat, EntryDecodesByteByByte)
{
    const std::string strRaw = HandEntry();
    ASSERT_EQ((size_t)SUB_IMAGE_SIZE, strRaw.size());
    SUB_IMAGE_S stEntry;
    memset(&stEntry, 0xA5, sizeof(stEntry));
    UPDATE_DecodeSubImage((const unsigned char *)strRaw.data(), &stEntry);
    EXPECT_STREQ("uImage.bin", stEntry.FileName);
    EXPECT_EQ(0x12345678u, stEntry.FileLength);
    EXPECT_EQ(4096u, stEntry.FileOffset);
    EXPECT_EQ(0xDEADBEEFu, stEntry.FlashOffset);
    EXPECT_EQ(0x80000001u, stEntry.uiReserved);

    // aucBack starts uninitialised, so the encoder has to write each byte, the zero padding after
    // the name included.
    unsigned char aucBack[SUB_IMAGE_SIZE];
    UPDATE_EncodeSubImage(&stEntry, aucBack);
    EXPECT_EQ(strRaw, std::string((const char *)aucBack, SUB_IMAGE_SIZE));
}

TEST(PacketFormat, EntryAtAnOddAddressAndNameWithoutTerminator)
{
    unsigned char aucRaw[SUB_IMAGE_SIZE + 1];
    memcpy(aucRaw + 1, HandEntry().data(), SUB_IMAGE_SIZE);
    // The name field has no zero byte left. The decoder is expected to drop the last character and
    // end the string itself, and the length behind it must still decode.
    memset(aucRaw + 1, 'n', SUB_IMAGE_NAME_LEN);
    SUB_IMAGE_S stEntry;
    UPDATE_DecodeSubImage(aucRaw + 1, &stEntry);
    EXPECT_EQ(std::string(SUB_IMAGE_NAME_LEN - 1, 'n'), stEntry.FileName);
    EXPECT_EQ(0x12345678u, stEntry.FileLength);
}

TEST(PacketFormat, HeadCountIsLittleEndianAt2048)
{
    // The zeroed buffer supplies the terminators, since the copies below take 19 and 11 characters
    // without one. Bytes 02 01 00 80 from 2048 on read as 0x80000102; a big-endian reader would
    // give 0x02010080.
    unsigned char aucRaw[PACKET_TABLE_OFFSET] = {};
    memcpy(aucRaw, "inner$free$B1205$42", 19);
    memcpy(aucRaw + PACKET_HEAD_LEN, "NVR-A$NVR-B", 11);
    aucRaw[2048] = 0x02;
    aucRaw[2049] = 0x01;
    aucRaw[2051] = 0x80;
    PACKET_HEAD_S stHead;
    UPDATE_DecodeHead(aucRaw, &stHead);
    EXPECT_EQ(0x80000102u, stHead.ulSubImageCount);
    EXPECT_STREQ("inner$free$B1205$42", stHead.szHead);
    EXPECT_STREQ("NVR-A$NVR-B", stHead.szCompatList);

    unsigned char aucBack[PACKET_TABLE_OFFSET];
    UPDATE_EncodeHead(&stHead, aucBack);
    EXPECT_EQ(0, memcmp(aucRaw, aucBack, sizeof(aucRaw)));
}

TEST(PacketPath, ByTransferTypeAndPath)
{
    // 505 characters plus "/Progr" make 511, where the expected results cut a longer path, in the
    // middle of the file name.
    const std::string strLong(505, 'd');
    // With PathFlag 1 both outputs are the path joined with Program.bin, except that the TFTP and
    // FTP types put strBin under /tmp. With PathFlag 0 the path is ignored: strBin is
    // /tmp/Program.bin, and strRemote is the bare name, or the /tmp path for the cloud type.
    struct
    {
        uint16_t PathFlag, TransType;
        std::string strPath, strRemote, strBin;
    } astCase[] = {
        {1, TRANS_TYPE_TFTP, "/upd", "/upd/Program.bin", "/tmp/Program.bin"},
        {1, TRANS_TYPE_FTP, "pub", "pub/Program.bin", "/tmp/Program.bin"},
        {1, TRANS_TYPE_TFTP_ALT, "/a", "/a/Program.bin", "/tmp/Program.bin"},
        {1, TRANS_TYPE_LOCAL, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {1, TRANS_TYPE_CLOUD, "/var/c", "/var/c/Program.bin", "/var/c/Program.bin"},
        {1, 2, "/x", "/x/Program.bin", "/x/Program.bin"},
        {1, TRANS_TYPE_LOCAL, strLong, strLong + "/Progr", strLong + "/Progr"},
        {0, TRANS_TYPE_TFTP, "/ignored", "Program.bin", "/tmp/Program.bin"},
        {0, TRANS_TYPE_LOCAL, "", "Program.bin", "/tmp/Program.bin"},
        {0, TRANS_TYPE_CLOUD, "", "/tmp/Program.bin", "/tmp/Program.bin"},
    };
    for (const auto &c : astCase)
    {
        UPDATE_REQUEST_S stReq = {};
        stReq.PathFlag = c.PathFlag;
        stReq.TransType = c.TransType;
        memcpy(stReq.szPath, c.strPath.c_str(), c.strPath.size() + 1);
        char szRemote[UPDATE_PATH_LEN], szBin[UPDATE_PATH_LEN];
        memset(szRemote, 'r', sizeof(szRemote));
        memset(szBin, 'b', sizeof(szBin));
        UPDATE_GetPacketPath(&stReq, szRemote, szBin);
        EXPECT_EQ(c.strRemote, szRemote) << c.TransType << " " << c.strPath;
        EXPECT_EQ(c.strBin, szBin) << c.TransType << " " << c.strPath;
    }
}

/* A package made of a count and entries; entry i is named "img<i>" and has
 * length i + 1, offset 4096 + i and flash offset 0x100 * i. */
std::string MakePackage(uint32_t ulCount, uint32_t ulEntries)
{
    // The string ends where the table starts, so the count fills its last four bytes and the
    // entries can simply be appended. ulCount and ulEntries are independent, so a head can promise
    // more or fewer entries than the file holds. No image data is added.
    std::string s(PACKET_TABLE_OFFSET, '\0');
    UPDATE_PutLe32((unsigned char *)&s[PACKET_COUNT_OFFSET], ulCount);
    for (uint32_t i = 0; i < ulEntries; i++)
    {
        SUB_IMAGE_S stEntry = {};
        snprintf(stEntry.FileName, sizeof(stEntry.FileName), "img%u", i);
        stEntry.FileLength = i + 1;
        stEntry.FileOffset = PACKET_BODY_OFFSET + i;
        stEntry.FlashOffset = 0x100 * i;
        unsigned char aucRaw[SUB_IMAGE_SIZE];
        UPDATE_EncodeSubImage(&stEntry, aucRaw);
        s.append((const char *)aucRaw, SUB_IMAGE_SIZE);
    }
    return s;
}

class SubImageTable : public ScratchDir
{
};

TEST_F(SubImageTable, RefusedTables)
{
    const std::string strCountOnly = MakePackage(0, 0);
    // A count that cannot be read in full or is 0 is refused before it is printed. 29826162
    // entries of 144 bytes are 4294967328 bytes, 32 more than 2^32, so a 32-bit product would wrap
    // to 32 and look small.
    struct
    {
        const char *pszWhat;
        std::string strFile;    /* empty: no file at all */
        const char *pszMessage; /* after "sub image count" lines; %s is the path */
    } astCase[] = {
        {"missing file", "", "Get patifition failed. BinFile:%s\n"},
        {"ends before the count", std::string(2000, 'x'), "Read image file failed. BinFile:%s\n"},
        {"count cut to zero bytes", std::string(2048, 'x'), "Read image file failed. BinFile:%s\n"},
        {"count 0", MakePackage(0, 3), "Read image file failed. BinFile:%s\n"},
        {"table of 2^32 bytes", MakePackage(29826162, 1),
         "sub image count 29826162\nsub image count 29826162 too large. BinFile:%s\n"},
        {"count 0xFFFFFFFF", MakePackage(0xFFFFFFFFu, 1),
         "sub image count 4294967295\nsub image count 4294967295 too large. BinFile:%s\n"},
    };
    for (const auto &c : astCase)
    {
        std::string strPath =
            c.strFile.empty() ? Path("Program.bin") : Write("Program.bin", c.strFile);
        if (c.strFile.empty())
        {
            unlink(strPath.c_str());
        }
        char szWant[1024];
        snprintf(szWant, sizeof(szWant), c.pszMessage, strPath.c_str());
        // The counts start at 99 to show that a refused read resets the table, so a caller sees an
        // empty one.
        SUB_IMAGE_TABLE_S stTable = {99, 99, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_ReadSubImageTable(strPath.c_str(), &stTable)) << c.pszWhat;
        EXPECT_EQ(szWant, testing::internal::GetCapturedStdout()) << c.pszWhat;
        EXPECT_EQ(nullptr, stTable.pstEntry) << c.pszWhat;
        EXPECT_EQ(0u, stTable.ulCount) << c.pszWhat;
        EXPECT_EQ(0u, stTable.ulHeld) << c.pszWhat;

        testing::internal::CaptureStdout();
        EXPECT_EQ(nullptr, UPDATE_GetSubImageTable(strPath.c_str())) << c.pszWhat;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(SubImageTable, EntriesByIndex)
{
    // A present entry has length index + 1, so 0 can stand for absent. In "index at the count" the
    // file does hold entry 3, but the count of 3 excludes it. The file cut inside an entry ends at
    // 2052 + 576 + 2 = 2630, with two name bytes of entry 4, whose fields must still read as 0.
    // Forty entries end at 2052 + 5760 = 7812, past 4096.
    struct
    {
        const char *pszWhat;
        uint32_t ulCount;
        std::string strFile;
        int32_t iIndex;
        uint32_t ulLength; /* 0: reads as absent */
    } astCase[] = {
        {"first entry", 3, MakePackage(3, 3), 0, 1},
        {"last entry", 3, MakePackage(3, 3), 2, 3},
        {"index at the count", 3, MakePackage(3, 5), 3, 0},
        {"negative index", 3, MakePackage(3, 3), -1, 0},
        {"past every slot", 3, MakePackage(3, 3), SUB_IMAGE_MIN_ENTRIES + 5, 0},
        {"table past 4096", 40, MakePackage(40, 40) + std::string(100, 'b'), 39, 40},
        {"file ends inside the table", 10, MakePackage(10, 4), 4, 0},
        {"file ends inside an entry", 10, MakePackage(10, 5).substr(0, 2052 + 4 * 144 + 2), 4, 0},
        {"last whole entry before the cut", 10, MakePackage(10, 4), 3, 4},
    };
    for (const auto &c : astCase)
    {
        std::string strPath = Write("Program.bin", c.strFile);
        SUB_IMAGE_TABLE_S stTable;
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, UPDATE_ReadSubImageTable(strPath.c_str(), &stTable)) << c.pszWhat;
        EXPECT_EQ("sub image count " + std::to_string(c.ulCount) + "\n",
                  testing::internal::GetCapturedStdout())
            << c.pszWhat;
        EXPECT_EQ(c.ulCount, stTable.ulCount) << c.pszWhat;
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, c.iIndex);
        // A lookup outside the table gives a zeroed entry instead of null, so the fields can be
        // read without a check; the end of the test expects the same for a null table.
        ASSERT_NE(nullptr, pstEntry) << c.pszWhat;
        EXPECT_EQ(c.ulLength, pstEntry->FileLength) << c.pszWhat;
        if (c.ulLength != 0)
        {
            EXPECT_EQ("img" + std::to_string(c.iIndex), pstEntry->FileName) << c.pszWhat;
            EXPECT_EQ(PACKET_BODY_OFFSET + (uint32_t)c.iIndex, pstEntry->FileOffset);
            EXPECT_EQ(0x100u * (uint32_t)c.iIndex, pstEntry->FlashOffset);
        }
        else
        {
            EXPECT_EQ(0u, pstEntry->FileOffset) << c.pszWhat;
            EXPECT_EQ(0u, pstEntry->FlashOffset) << c.pszWhat;
        }
        UPDATE_FreeSubImageTable(&stTable);
        EXPECT_EQ(nullptr, stTable.pstEntry);
    }
    EXPECT_EQ(0u, UPDATE_GetSubImage(nullptr, 0)->FileLength);
}

TEST_F(SubImageTable, ArrayCoversEveryBoardIndex)
{
    /* Entry 3 exists in the file but lies past the count: it must not be read. */
    std::string strPath = Write("Program.bin", MakePackage(2, 4));
    testing::internal::CaptureStdout();
    SUB_IMAGE_S *pstTable = UPDATE_GetSubImageTable(strPath.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, pstTable);
    EXPECT_EQ(2u, pstTable[1].FileLength);
    // The array has SUB_IMAGE_MIN_ENTRIES slots even for a count of 2, so a fixed board index can
    // be used on it directly.
    for (int i = 2; i < SUB_IMAGE_MIN_ENTRIES; i++)
    {
        EXPECT_EQ(0u, pstTable[i].FileLength) << i;
    }
    free(pstTable);
}

TEST_F(SubImageTable, CountJustBelowTheLimitIsRead)
{
    /* 29826161 entries are 4294967184 bytes: the reader holds what the file has. */
    std::string strPath = Write("Program.bin", MakePackage(29826161, 2));
    SUB_IMAGE_TABLE_S stTable;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(strPath.c_str(), &stTable));
    testing::internal::GetCapturedStdout();
    // Indexes 2 and 29826160 are below the count but past what the file holds, so they read as
    // absent. ulHeld stays at the minimum: memory follows the file, where going by the count would
    // take about 4 GB.
    EXPECT_EQ(2u, UPDATE_GetSubImage(&stTable, 1)->FileLength);
    EXPECT_EQ(0u, UPDATE_GetSubImage(&stTable, 2)->FileLength);
    EXPECT_EQ(0u, UPDATE_GetSubImage(&stTable, 29826160)->FileLength);
    EXPECT_EQ(29826161u, stTable.ulCount);
    EXPECT_EQ((uint32_t)SUB_IMAGE_MIN_ENTRIES, stTable.ulHeld);
    UPDATE_FreeSubImageTable(&stTable);
}

TEST(PacketDir, DirectoryOfThePackage)
{
    const std::string strLong = std::string(588, 'p') + "/Program.bin";
    const std::string strEdge = std::string(511, 'q') + "Program.bin";
    // The directory is what comes before the first "Program.bin", matched as plain text, so a
    // trailing ".old" passes. It must fit with its terminator: 511 characters fit in 512 bytes,
    // 588 and a slash do not. The "." for a bare name needs two bytes, so sizes 1 and 0 fail,
    // without a message.
    struct
    {
        std::string strPath;
        size_t ulSize;
        int iRet;
        std::string strDir;
        std::string strConsole;
    } astCase[] = {
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/", ""},
        {"Program.bin", 512, 0, ".", ""},
        {"/mnt/usb/Program.bin.old", 512, 0, "/mnt/usb/", ""},
        {"/a/Program.bin/b/Program.bin", 512, 0, "/a/", ""},
        {strEdge, 512, 0, std::string(511, 'q'), ""},
        {"/mnt/usb/program.bin", 512, -1, "keep",
         "update invalid bin file /mnt/usb/program.bin (no Program.bin).\n"},
        {strLong, 512, -1, "keep",
         "update invalid bin file " + strLong + " (unexpected size 589, max 511).\n"},
        {"/x/Program.bin", 3, -1, "keep",
         "update invalid bin file /x/Program.bin (unexpected size 3, max 2).\n"},
        {"Program.bin", 1, -1, "keep", ""},
        {"Program.bin", 0, -1, "keep", ""},
    };
    for (const auto &c : astCase)
    {
        // "keep" shows that a failed call leaves the output alone.
        char szDir[600] = "keep";
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iRet, UPDATE_CheckBinFile(c.strPath.c_str(), szDir, c.ulSize)) << c.strPath;
        EXPECT_EQ(c.strConsole, testing::internal::GetCapturedStdout()) << c.strPath;
        EXPECT_EQ(c.strDir, szDir) << c.strPath;
    }
}

bool OnRamFs(const char *pszPath)
{
    // f_type differs in width and sign between platforms; the cast to 32 bits keeps a
    // sign-extended 0x858458F6 from comparing unequal.
    struct statfs stFs = {};
    return statfs(pszPath, &stFs) == 0 &&
           ((uint32_t)stFs.f_type == 0x01021994u || (uint32_t)stFs.f_type == 0x858458F6u);
}

TEST(PacketRam, TmpfsAgainstADiskFileSystem)
{
    char szCwd[512];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof(szCwd)));
    if (!OnRamFs("/dev/shm") || OnRamFs(szCwd))
    {
        GTEST_SKIP() << "needs /dev/shm on tmpfs and the build directory on a disk";
    }
    struct statfs stFs = {};
    ASSERT_EQ(0, statfs(szCwd, &stFs));
    char szDiskMsg[1024];
    snprintf(szDiskMsg, sizeof(szDiskMsg),
             "update file %s in fs 0x%lx (neither 0x1021994 nor 0x858458f6).\n", szCwd,
             (unsigned long)(uint32_t)stFs.f_type);
    const std::string strGone = std::string(szCwd) + "/no/such/Program.bin";
    struct
    {
        std::string strPath;
        // UPDATE_PacketOutsideRam answers the reverse of UPDATE_IsFileInRam and prints the same
        // text; a path that cannot be examined counts as outside RAM. An iInRam of -1 leaves out
        // the first call.
        int iInRam, iOutside;
        std::string strConsole; /* for each of the two calls */
    } astCase[] = {
        {"/dev/shm", 1, 0, ""},
        {szCwd, 0, 1, szDiskMsg},
        {strGone, 0, 1,
         "update check fs of file " + strGone + " error No such file or directory.\n"},
        /* the working copy counts as in RAM without a look at its file system */
        {"/tmp/Program.bin", -1, 0, ""},
    };
    for (const auto &c : astCase)
    {
        if (c.iInRam >= 0)
        {
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.iInRam, UPDATE_IsFileInRam(c.strPath.c_str())) << c.strPath;
            EXPECT_EQ(c.strConsole, testing::internal::GetCapturedStdout()) << c.strPath;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.iOutside, UPDATE_PacketOutsideRam(c.strPath.c_str())) << c.strPath;
        EXPECT_EQ(c.strConsole, testing::internal::GetCapturedStdout()) << c.strPath;
    }
}

} // namespace
