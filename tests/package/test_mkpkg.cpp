#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Exit status of the command, or -1 when the shell did not end by a normal exit.
    int iExit;
    std::string strOut, strErr;
};

class Mkpkg : public ScratchDir
{
  protected:
    /* Runs the real tool in the scratch directory; words are quoted as given. */
    RunResult Run(const std::vector<std::string> &vecArgs)
    {
        // Changing the directory first lets the tests pass bare file names, and && keeps the tool
        // from running anywhere else if that fails.
        std::string strCmd = "cd '" + strDir + "' && '" MKPKG_BIN "'";
        for (const std::string &a : vecArgs)
        {
            // Single quotes keep the shell off characters such as the $ in a$b, so the words must
            // not hold a single quote themselves.
            strCmd += " '" + a + "'";
        }
        strCmd += " >'" + Path("stdout") + "' 2>'" + Path("stderr") + "'";
        int iStatus = system(strCmd.c_str());
        RunResult stRes = {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, Read(Path("stdout")),
                           Read(Path("stderr"))};
        // Both streams are already in stRes; removing their files leaves the scratch directory
        // with the inputs and what the tool wrote.
        unlink(Path("stdout").c_str());
        unlink(Path("stderr").c_str());
        return stRes;
    }
    void SetUp() override
    {
        ScratchDir::SetUp();
        Write("kernel.img", TEST_RandomBytes(300001, 1));
        // Two full chunks and 3 bytes, so that copying by chunks has to handle a short last piece.
        Write("program.img", TEST_RandomBytes(2 * UPDATE_PACKET_CHUNK + 3, 2));
        Write("busybox", TEST_RandomBytes(1000, 3));
        Write("custom.zip", "PK\x03\x04");
        Write("empty.img", "");
    }
    RunResult Create(std::vector<std::string> vecExtra = {})
    {
        // The words in vecExtra follow these, so a test adds sub-images without repeating the
        // rest. Slot 3 is given no flash offset and reads back as 0; slot 4 gets 0x1ec0000.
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
        // A directory that cannot be opened gives an empty list. Names that start with a dot are
        // left out, which drops . and .. but also hidden files.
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
    // The table reaches up to the highest index used: the custom image sits at 10, which makes 11
    // entries, and the unused slots below it stay empty.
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
        // ulEnd is the end of the image before, starting from the body offset, so the images must
        // lie in index order without overlapping. Gaps between them are allowed.
        EXPECT_GE(pstEntry->FileOffset, ulEnd) << w.pszName;
        EXPECT_EQ(Read(Path(w.pszName)), strFile.substr(pstEntry->FileOffset, pstEntry->FileLength))
            << w.pszName;
        ulEnd = pstEntry->FileOffset + pstEntry->FileLength;
    }
    // Index 11 is one past the table of 11 entries; the lookup must still return an entry that can
    // be read, with length 0.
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
    // uiCrc is filled in by this call and used by the checksum test below, so the gate has to run
    // first. It also ends the first field of the head at its '$', which is why szHead then reads
    // as the inner version alone.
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
    ASSERT_EQ(0, Create({"--image", "20=busybox", "--allow-unused"}).iExit);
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
         {"{\"format\": 1, ", "\"inner_version\": \"KDPWV520R007B02\"",
          "\"public_version\": \"B1205P03\"", "\"crc_match\": true",
          "\"compatible\": [\"NVR-1\", \"NVR-8\"]", "\"count\": 9",
          "{\"index\": 8, \"name\": \"busybox\", \"offset\": ", "\"flash_offset\": 32243712"})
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
         "ends past the end of the file", "Program.bin: truncated: 10 bytes missing"},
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

// An empty slot, 5, and an index past the table, 11, are answered with 1. The words 256, -1 and x
// are not valid indices at all and count as command line errors with 2.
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
        // An output file left by the case before could otherwise pass for the result of this one.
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
         "mkpkg: no/dir/P.bin: No such file or directory"},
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
    RunResult stRes = Run({"create", "-o", "P.bin", "--inner", "a", "--pub", "B1205P03", "--compat",
                           "NVR-ABCDEFGHIJKLMNOPQRST", "--image", "3=kernel.img"});
    EXPECT_EQ(0, stRes.iExit);
    EXPECT_NE(std::string::npos, stRes.strErr.find("compares only the first 19 characters"));
    stRes = Run({"--version"});
    EXPECT_EQ(0, stRes.iExit);
    EXPECT_EQ(0u, stRes.strOut.find("mkpkg ")) << stRes.strOut;
}

/* The mistakes a team makes with its own images, refused before a byte is
 * written (the kernel partition of the board is 8 MiB). */
TEST_F(Mkpkg, PackagesThatDoNotFitTheBoardAreRefused)
{
    ASSERT_EQ(0, truncate(Write("big.img", "").c_str(), 9 * 1024 * 1024));
    ASSERT_EQ(0, truncate(Write("full.img", "").c_str(), 8 * 1024 * 1024));
    struct
    {
        std::vector<std::string> vecExtra;
        int iExit;
        const char *pszErr;
    } astCase[] = {
        {{"--image", "3=big.img"},
         2,
         "sub-image 3 (big.img) of 9437184 bytes does not fit the kernel partition (/dev/mtd4) of "
         "8388608 bytes; --allow-oversize packs it all the same"},
        {{"--image", "3=full.img"}, 0, ""},
        {{"--image", "3=big.img", "--allow-oversize"}, 0, ""},
        {{"--image", "7=busybox"},
         2,
         "sub-image 7 (busybox): the board installs nothing at index 7 (it installs uboot 0, "
         "config 2, kernel 3, program 4, activex 5, updater 8, custom 10); --allow-unused"},
        {{"--image", "7=busybox", "--allow-unused"}, 0, ""},
        {{"--image", "1=busybox"}, 2, "the board installs nothing at index 1"},
        {{"--image", "5=kernel.img", "--custom", "custom.zip"}, 0, ""},
        {{"--pub", "V1205"},
         2,
         "'V1205' is not a valid public version (such as B1205P03); devices would refuse"},
    };
    for (const auto &c : astCase)
    {
        unlink(Path("Program.bin").c_str());
        std::vector<std::string> vecArgs = {
            "create",   "-o",       "Program.bin", "--inner", "KDPWV520R007B02", "--pub",
            "B1205P03", "--compat", "NVR-8",       "--image", "4=program.img"};
        vecArgs.insert(vecArgs.end(), c.vecExtra.begin(), c.vecExtra.end());
        RunResult stRes = Run(vecArgs);
        std::string strWhat = c.vecExtra[0] + " " + c.vecExtra[1];
        EXPECT_EQ(c.iExit, stRes.iExit) << strWhat << ": " << stRes.strErr;
        EXPECT_NE(std::string::npos, stRes.strErr.find(c.pszErr))
            << strWhat << ": " << stRes.strErr;
        EXPECT_EQ(c.iExit == 0, access(Path("Program.bin").c_str(), F_OK) == 0) << strWhat;
    }
}

/* An updater with its symbol table draws a warning with both sizes; this
 * test's own tool is such a program (a debug build), random bytes are not. */
TEST_F(Mkpkg, UnstrippedUpdaterIsNamed)
{
    struct stat stSt;
    ASSERT_EQ(0, stat(MKPKG_BIN, &stSt));
    RunResult stRes = Create({"--updater", MKPKG_BIN});
    EXPECT_EQ(0, stRes.iExit) << stRes.strErr;
    std::string strWant = "warning: the updater mkpkg carries a symbol table";
    size_t ulAt = stRes.strErr.find(strWant);
    ASSERT_NE(std::string::npos, ulAt) << stRes.strErr;
    std::string strSizes = ": " + std::to_string(stSt.st_size) + " bytes, about ";
    EXPECT_NE(std::string::npos, stRes.strErr.find(strSizes, ulAt)) << stRes.strErr;
    unsigned long long ullStripped = 0;
    ASSERT_EQ(
        1, sscanf(stRes.strErr.c_str() + stRes.strErr.find(", about ") + 8, "%llu", &ullStripped));
    EXPECT_GT(ullStripped, 0u);
    EXPECT_LT(ullStripped, (unsigned long long)stSt.st_size);
    stRes = Create({"--updater", "busybox"});
    EXPECT_EQ(0, stRes.iExit);
    EXPECT_EQ("", stRes.strErr);
}

/* Each file mistake is named with its file and the reason. */
TEST_F(Mkpkg, FileMistakesAreNamed)
{
    ASSERT_EQ(0, Create().iExit);
    std::string strFile = Read(Path("Program.bin"));
    Write("cut.bin", strFile.substr(0, strFile.size() - 1234));
    std::string strDelta(PACKET_BODY_OFFSET, '\0');
    strDelta[PACKET_COUNT_OFFSET] = 1;
    strDelta.replace(PACKET_TABLE_OFFSET, 8, "PKGDELTA");
    Write("new.delta", strDelta);
    struct
    {
        std::vector<std::string> vecArgs;
        int iExit;
        const char *pszErr;
    } astCase[] = {
        {{"info", "new.delta"}, 1, "mkpkg: new.delta: this is a delta: use mkpkg delta info"},
        {{"extract", "new.delta", "3", "out.bin"}, 1, "new.delta: this is a delta"},
        {{"extract", "none.bin", "3", "out.bin"}, 1, "mkpkg: none.bin: No such file or directory"},
        {{"extract", "Program.bin", "3", "no/dir/out.bin"},
         1,
         "mkpkg: no/dir/out.bin: No such file or directory"},
        {{"extract", "Program.bin", "5", "out.bin"}, 1, "Program.bin: no sub-image at index 5"},
        {{"extract", "cut.bin", "3", "out.bin"},
         1,
         "mkpkg: cut.bin: truncated: 1234 bytes missing"},
        {{"info", "cut.bin"}, 1, "mkpkg: cut.bin: truncated: 1234 bytes missing"},
    };
    for (const auto &c : astCase)
    {
        unlink(Path("out.bin").c_str());
        RunResult stRes = Run(c.vecArgs);
        std::string strWhat = c.vecArgs[0] + " " + c.vecArgs[1];
        EXPECT_EQ(c.iExit, stRes.iExit) << strWhat << ": " << stRes.strErr;
        EXPECT_NE(std::string::npos, stRes.strErr.find(c.pszErr))
            << strWhat << ": " << stRes.strErr;
        EXPECT_NE(0, access(Path("out.bin").c_str(), F_OK)) << strWhat;
    }
}

TEST_F(Mkpkg, ExtractWritesAPlainFile)
{
    ASSERT_EQ(0, Create().iExit);
    mode_t uiMask = umask(022);
    RunResult stRes = Run({"extract", "Program.bin", "3", "out.bin"});
    umask(uiMask);
    ASSERT_EQ(0, stRes.iExit) << stRes.strErr;
    struct stat stSt;
    ASSERT_EQ(0, stat(Path("out.bin").c_str(), &stSt));
    EXPECT_EQ(0644u, stSt.st_mode & 07777);
}

/* On the host a link the user names is theirs: every command that reads a
 * package or an image follows it (the device's own readers do not). */
TEST_F(Mkpkg, LinksTheUserNamesAreFollowed)
{
    ASSERT_EQ(0, Create().iExit);
    ASSERT_EQ(0, symlink("Program.bin", Path("link.bin").c_str()));
    ASSERT_EQ(0, symlink("kernel.img", Path("link.img").c_str()));
    const std::vector<std::vector<std::string>> vecCmd = {
        {"info", "link.bin"},
        {"info", "--json", "link.bin"},
        {"extract", "link.bin", "3", "out.bin"},
        {"delta", "create", "--from", "link.bin", "--to", "link.bin", "-o", "d.bin"},
        {"create", "-o", "Other.bin", "--inner", "KDPWV520R007B02", "--pub", "B1205P03", "--compat",
         "NVR-1", "--image", "3=link.img"},
    };
    for (const auto &vecArgs : vecCmd)
    {
        RunResult stRes = Run(vecArgs);
        EXPECT_EQ(0, stRes.iExit) << vecArgs[0] << " " << vecArgs[1] << ": " << stRes.strErr;
        EXPECT_EQ(std::string::npos, stRes.strErr.find("not followed")) << stRes.strErr;
    }
    EXPECT_EQ(Read(Path("kernel.img")), Read(Path("out.bin")));
}

/* Texts of a hostile package never reach the terminal as control bytes. */
TEST_F(Mkpkg, PackageTextsAreEscapedInEveryOutput)
{
    Write("k\x1b[2J.img", TEST_RandomBytes(100, 4));
    ASSERT_EQ(0, Run({"create", "-o", "Program.bin", "--inner", "K\x1b]0;owned\x07", "--pub",
                      "B1205P03", "--compat",
                      "NVR\x9b"
                      "1",
                      "--image", "3=k\x1b[2J.img"})
                     .iExit);
    RunResult stText = Run({"info", "Program.bin"});
    RunResult stJson = Run({"info", "--json", "Program.bin"});
    for (const RunResult *pstRes : {&stText, &stJson})
    {
        EXPECT_EQ(0, pstRes->iExit) << pstRes->strErr;
        for (char c : pstRes->strOut)
        {
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << (int)(unsigned char)c;
        }
    }
    for (const char *pszPart :
         {"inner version:  K\\x1b]0;owned\\x07\n", "NVR\\x9b1\n", "k\\x1b[2J.img"})
    {
        EXPECT_NE(std::string::npos, stText.strOut.find(pszPart)) << pszPart << stText.strOut;
    }
    for (const char *pszPart : {"\"inner_version\": \"K\\u001b]0;owned\\u0007\"",
                                "[\"NVR\\u009b1\"]", "\"name\": \"k\\u001b[2J.img\""})
    {
        EXPECT_NE(std::string::npos, stJson.strOut.find(pszPart)) << pszPart << stJson.strOut;
    }
}

TEST_F(Mkpkg, HelpListsTheBoardsSubImagesBySlot)
{
    // The slots and devices are those of the board this build is made for, so a build for another
    // board needs another text. Updater and custom are listed without a device. The newlines at
    // both ends make the whole line count.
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
