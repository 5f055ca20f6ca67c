#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "entry/update_log.h"
#include "package/update_crc.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package_fixture.h"

namespace
{

struct RunResult
{
    int iExit;
    std::string strOut, strErr;
};

class Mkpkg : public ScratchDir
{
  protected:
    /* Runs the real tool in the scratch directory; words are quoted as given. */
    RunResult Run(const std::vector<std::string> &vecArgs)
    {
        std::string strCmd = "cd '" + strDir + "' && '" MKPKG_BIN "'";
        for (const std::string &a : vecArgs)
        {
            strCmd += " '" + a + "'";
        }
        strCmd += " >'" + Path("stdout") + "' 2>'" + Path("stderr") + "'";
        int iStatus = system(strCmd.c_str());
        RunResult stRes = {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, Read(Path("stdout")),
                           Read(Path("stderr"))};
        unlink(Path("stdout").c_str());
        unlink(Path("stderr").c_str());
        return stRes;
    }
    void SetUp() override
    {
        ScratchDir::SetUp();
        Write("kernel.img", TEST_RandomBytes(300001, 1));
        Write("program.img", TEST_RandomBytes(2 * UPDATE_PACKET_CHUNK + 3, 2));
        Write("busybox", TEST_RandomBytes(1000, 3));
        Write("custom.zip", "PK\x03\x04");
        Write("empty.img", "");
    }
    RunResult Create(std::vector<std::string> vecExtra = {})
    {
        std::vector<std::string> vecArgs = {"create",
                                            "-o",
                                            "Program.bin",
                                            "--inner",
                                            "KDPWV520R007B02",
                                            "--pub",
                                            "B1205P03",
                                            "--compat",
                                            "NVR-1,NVR-8",
                                            "--image",
                                            "3=kernel.img",
                                            "--image",
                                            "4=program.img@0x1ec0000"};
        vecArgs.insert(vecArgs.end(), vecExtra.begin(), vecExtra.end());
        return Run(vecArgs);
    }
    std::vector<std::string> Listing()
    {
        std::vector<std::string> vecNames;
        DIR *pDir = opendir(strDir.c_str());
        for (struct dirent *pEnt; pDir != nullptr && (pEnt = readdir(pDir)) != nullptr;)
        {
            if (pEnt->d_name[0] != '.')
            {
                vecNames.push_back(pEnt->d_name);
            }
        }
        if (pDir != nullptr)
        {
            closedir(pDir);
        }
        return vecNames;
    }
};

TEST_F(Mkpkg, CreatedPackagePassesTheDeviceReaders)
{
    RunResult stRes = Create({"--updater", "busybox", "--custom", "custom.zip"});
    ASSERT_EQ(0, stRes.iExit) << stRes.strErr;
    std::string strPkg = Path("Program.bin");
    std::string strFile = Read(strPkg);

    SUB_IMAGE_TABLE_S stTable;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(strPkg.c_str(), &stTable));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(11u, stTable.ulCount);
    struct
    {
        int32_t iIndex;
        const char *pszName;
        uint32_t ulFlash;
    } astWant[] = {{3, "kernel.img", 0},
                   {4, "program.img", 0x1ec0000},
                   {8, "busybox", 0},
                   {10, "custom.zip", 0}};
    uint32_t ulEnd = PACKET_BODY_OFFSET;
    for (const auto &w : astWant)
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(&stTable, w.iIndex);
        EXPECT_STREQ(w.pszName, pstEntry->FileName);
        EXPECT_EQ(w.ulFlash, pstEntry->FlashOffset);
        EXPECT_GE(pstEntry->FileOffset, ulEnd) << w.pszName;
        EXPECT_EQ(Read(Path(w.pszName)), strFile.substr(pstEntry->FileOffset, pstEntry->FileLength))
            << w.pszName;
        ulEnd = pstEntry->FileOffset + pstEntry->FileLength;
    }
    for (int32_t i : {0, 1, 2, 5, 6, 7, 9, 11})
    {
        EXPECT_EQ(0u, UPDATE_GetSubImage(&stTable, i)->FileLength) << i;
    }
    UPDATE_FreeSubImageTable(&stTable);

    /* The gate reads the checksum from field 3, and it is the body's. */
    PACKET_HEAD_S stHead;
    UPDATE_DecodeHead((const unsigned char *)strFile.data(), &stHead);
    uint32_t uiCrc = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_GateCheck(0, stHead.szHead, stHead.szCompatList, &uiCrc, "B1205P02",
                                  "KDPWV520R007B02", "NVR-8"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, UPDATE_CheckPacketCrc(uiCrc, strPkg.c_str()));
    EXPECT_STREQ("KDPWV520R007B02", stHead.szHead);
    EXPECT_STREQ("B1205P03", g_szImagePubVersion);
}

TEST_F(Mkpkg, LongTableMovesTheData)
{
    /* 21 entries end at 2052 + 21 * 144 = 5076, past the header region. */
    ASSERT_EQ(0, Create({"--image", "20=busybox"}).iExit);
    SUB_IMAGE_TABLE_S stTable;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(Path("Program.bin").c_str(), &stTable));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(21u, stTable.ulCount);
    EXPECT_EQ(5076u, UPDATE_GetSubImage(&stTable, 3)->FileOffset);
    UPDATE_FreeSubImageTable(&stTable);
    EXPECT_EQ(0, Run({"info", "Program.bin"}).iExit);
}

TEST_F(Mkpkg, InfoShowsFieldsAndChecksum)
{
    ASSERT_EQ(0, Create({"--updater", "busybox"}).iExit);
    RunResult stText = Run({"info", "Program.bin"});
    EXPECT_EQ(0, stText.iExit) << stText.strErr;
    EXPECT_EQ("", stText.strErr);
    for (const char *pszPart :
         {"inner version:  KDPWV520R007B02\n", "public version: B1205P03\n", ", matches\n",
          "compatible:     NVR-1, NVR-8\n", "9 entries, 3 present\n", "program.img", "0x01ec0000"})
    {
        EXPECT_NE(std::string::npos, stText.strOut.find(pszPart)) << pszPart << stText.strOut;
    }
    RunResult stJson = Run({"info", "--json", "Program.bin"});
    EXPECT_EQ(0, stJson.iExit);
    for (const char *pszPart :
         {"\"inner\":\"KDPWV520R007B02\"", "\"pub\":\"B1205P03\"", "\"crcMatch\":true",
          "\"compat\":[\"NVR-1\",\"NVR-8\"]", "\"count\":9",
          "{\"index\":8,\"name\":\"busybox\",\"offset\":", "\"flashOffset\":32243712"})
    {
        EXPECT_NE(std::string::npos, stJson.strOut.find(pszPart)) << pszPart << stJson.strOut;
    }
    EXPECT_EQ('{', stJson.strOut.front());
    EXPECT_EQ("}\n", stJson.strOut.substr(stJson.strOut.size() - 2));
}

TEST_F(Mkpkg, InfoFlagsDamage)
{
    ASSERT_EQ(0, Create().iExit);
    std::string strFile = Read(Path("Program.bin"));
    std::string strBody = strFile;
    strBody[strFile.size() - 1] ^= 0x40;
    std::string strHeader = strFile;
    strHeader[300] ^= 0x40; /* in the compatibility list: not covered, no damage */
    struct
    {
        const char *pszWhat;
        std::string strFile;
        int iExit;
        const char *pszOut, *pszErr;
    } astCase[] = {
        {"body byte changed", strBody, 1, "DOES NOT MATCH", ""},
        {"header byte changed", strHeader, 0, ", matches", ""},
        {"cut inside the last image", strFile.substr(0, strFile.size() - 10), 1,
         "ends past the end of the file", ""},
        {"no package", std::string(3000, '\0'), 1, "", "Program.bin: not an update package"},
    };
    for (const auto &c : astCase)
    {
        Write("Program.bin", c.strFile);
        RunResult stRes = Run({"info", "Program.bin"});
        EXPECT_EQ(c.iExit, stRes.iExit) << c.pszWhat;
        EXPECT_NE(std::string::npos, stRes.strOut.find(c.pszOut)) << c.pszWhat << stRes.strOut;
        EXPECT_NE(std::string::npos, stRes.strErr.find(c.pszErr)) << c.pszWhat << stRes.strErr;
    }
}

TEST_F(Mkpkg, ExtractRoundTrip)
{
    ASSERT_EQ(0, Create({"--custom", "custom.zip"}).iExit);
    struct
    {
        const char *pszIndex;
        const char *pszSource; /* null: nothing to extract */
        int iExit;
    } astCase[] = {
        {"4", "program.img", 0}, {"3", "kernel.img", 0}, {"10", "custom.zip", 0}, {"5", nullptr, 1},
        {"11", nullptr, 1},      {"256", nullptr, 2},    {"-1", nullptr, 2},      {"x", nullptr, 2},
    };
    for (const auto &c : astCase)
    {
        unlink(Path("out.bin").c_str());
        RunResult stRes = Run({"extract", "Program.bin", c.pszIndex, "out.bin"});
        EXPECT_EQ(c.iExit, stRes.iExit) << c.pszIndex << stRes.strErr;
        if (c.pszSource != nullptr)
        {
            EXPECT_EQ(Read(Path(c.pszSource)), Read(Path("out.bin"))) << c.pszIndex;
        }
        else
        {
            EXPECT_NE("", stRes.strErr) << c.pszIndex;
        }
    }
}

TEST_F(Mkpkg, CommandLineErrors)
{
    const std::string strLongPub(129, 'B');
    std::string strNames;
    for (int i = 0; i < 65; i++)
    {
        strNames += (i ? "," : "") + std::string("N") + std::to_string(i);
    }
    struct
    {
        std::vector<std::string> vecArgs;
        int iExit;
        const char *pszErr;
    } astCase[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"create", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image", "3=kernel.img"},
         2,
         "create needs -o FILE"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N"},
         2,
         "no sub-image given"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "3:kernel.img"},
         2,
         "--image takes INDEX=FILE[@FLASHOFFSET]"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "3=kernel.img@12z"},
         2,
         "--image takes"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "256=kernel.img"},
         2,
         "--image takes"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "3=kernel.img", "--image", "3=busybox"},
         2,
         "sub-image index 3 is given twice"},
        {{"create", "-o", "P.bin", "--inner", "a$b", "--pub", "B1205", "--compat", "N", "--image",
          "3=kernel.img"},
         2,
         "must not contain '$'"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", strLongPub, "--compat", "N", "--image",
          "3=kernel.img"},
         2,
         "longer than 128"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N,,M", "--image",
          "3=kernel.img"},
         2,
         "a board name must not be empty"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", strNames,
          "--image", "3=kernel.img"},
         2,
         "65 board names given"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "3=none.img"},
         1,
         "none.img: No such file or directory"},
        {{"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N", "--image",
          "3=empty.img"},
         1,
         "empty.img is empty"},
        {{"create", "-o", "no/dir/P.bin", "--inner", "a", "--pub", "B1205", "--compat", "N",
          "--image", "3=kernel.img"},
         1,
         "No such file or directory"},
        {{"create", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"info"}, 2, "info takes one package file"},
        {{"info", "none.bin"}, 1, "none.bin: No such file or directory"},
        {{"extract", "P.bin"}, 2, "extract takes FILE INDEX OUTPUT"},
    };
    for (const auto &c : astCase)
    {
        RunResult stRes = Run(c.vecArgs);
        std::string strWhat = c.vecArgs.empty() ? "(none)" : c.vecArgs.back();
        EXPECT_EQ(c.iExit, stRes.iExit) << strWhat << ": " << stRes.strErr;
        EXPECT_NE(std::string::npos, stRes.strErr.find(c.pszErr))
            << strWhat << ": " << stRes.strErr;
        EXPECT_EQ("", stRes.strOut) << strWhat;
    }
    /* Nothing half-written is left behind. */
    for (const std::string &strName : Listing())
    {
        EXPECT_EQ(std::string::npos, strName.find("P.bin")) << strName;
    }
}

TEST_F(Mkpkg, HelpAndWarnings)
{
    for (const char *pszHelp : {"--help", "-h", "help"})
    {
        RunResult stRes = Run({pszHelp});
        EXPECT_EQ(0, stRes.iExit) << pszHelp;
        EXPECT_EQ(0u, stRes.strOut.find("Usage: mkpkg create")) << pszHelp;
        EXPECT_NE(std::string::npos, stRes.strOut.find("updater 8, custom 10.")) << pszHelp;
    }
    EXPECT_EQ(0, Run({"create", "--help"}).iExit);
    RunResult stRes = Run({"create", "-o", "P.bin", "--inner", "a", "--pub", "V1205", "--compat",
                           "NVR-ABCDEFGHIJKLMNOPQRST", "--image", "3=kernel.img"});
    EXPECT_EQ(0, stRes.iExit);
    EXPECT_NE(std::string::npos, stRes.strErr.find("'V1205' is not a valid public version"));
    EXPECT_NE(std::string::npos, stRes.strErr.find("compares only the first 19 characters"));
}

TEST_F(Mkpkg, HelpListsTheBoardsSubImagesBySlot)
{
    EXPECT_NE(std::string::npos,
              Run({"--help"})
                  .strOut.find("\nSub-image indices of this build's board: uboot 0 (/dev/mtd1), "
                               "config 2 (/dev/mtd3), kernel 3 (/dev/mtd4), program 4 (/dev/mtd5), "
                               "activex 5 (/dev/mtd6), updater 8, custom 10.\n"));
}

/* --board packs and reads for another registered board; a key that is not
 * one is wrong usage, before any command runs. */
TEST_F(Mkpkg, BoardOptionSelectsAnotherBoard)
{
    RunResult stRes = Run({"--board", "5", "--help"});
    EXPECT_EQ(0, stRes.iExit);
    EXPECT_NE(std::string::npos, stRes.strOut.find(" program 4 (/dev/sda8),")) << stRes.strOut;
    EXPECT_EQ(std::string::npos, stRes.strOut.find("(/dev/mtd5)")) << stRes.strOut;
    for (const char *pszKey : {"12", "-1", "x", "5x", ""})
    {
        stRes = Run({"--board", pszKey, "info", "Program.bin"});
        EXPECT_EQ(2, stRes.iExit) << pszKey;
        EXPECT_EQ("mkpkg: no board '" + std::string(pszKey) + "'\nTry 'mkpkg --help'.\n",
                  stRes.strErr);
    }
    EXPECT_EQ(2, Run({"--board"}).iExit);
    EXPECT_EQ(0, Create().iExit);
    EXPECT_EQ(0, Run({"--board", "8", "info", "Program.bin"}).iExit);
}

} // namespace
