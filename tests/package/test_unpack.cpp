/*
 * Checks UPDATE_UnpackFile, which copies a byte range of a package file into a target file, by its
 * return value, its console text and the target left on disk. The fixture builds a new package for
 * each test and keeps the same bytes in memory as the reference. Table-driven loops then run the
 * call with stdout captured, or with a chosen umask, and compare the outcome with the row.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "package/update_unpack.h"
#include "package_fixture.h"

namespace
{

class Unpack : public ScratchDir
{
  protected:
    std::string strPkg;
    std::string strBody;
    void SetUp() override
    {
        // This override hides the base SetUp, so the base has to be called explicitly, before
        // Write is used.
        ScratchDir::SetUp();
        /* Three chunks and a bit, so ranges can end on and off chunk edges. */
        strBody = TEST_RandomBytes(3 * UPDATE_PACKET_CHUNK + 1000, 5);
        strPkg = Write("Program.bin", strBody);
    }
};

TEST_F(Unpack, Ranges)
{
    const uint32_t C = UPDATE_PACKET_CHUNK;
    // Repeats the size used in SetUp; the two must change together, or the end-of-package cases
    // miss the real end.
    const uint32_t ulSize = (uint32_t)(3 * UPDATE_PACKET_CHUNK + 1000);
    struct
    {
        const char *pszWhat;
        uint32_t ulOffset, ulLength;
        int iRet;
        // A failed copy can still leave data: offset ulSize - 10 with length 30 writes the 10
        // bytes that exist, returns -1 and reports 20 missing.
        uint32_t ulTarget; /* bytes the target holds afterwards */
        const char *pszConsole;
    } astCase[] = {
        {"length 0", 4096, 0, 0, 0, ""},
        {"one byte", 17, 1, 0, 1, ""},
        {"exactly one chunk", 4096, C, 0, C, ""},
        {"exactly two chunks", 1, 2 * C, 0, 2 * C, ""},
        {"a chunk and one byte", 4096, C + 1, 0, C + 1, ""},
        {"up to the end of the package", 100, ulSize - 100, 0, ulSize - 100, ""},
        {"the whole package", 0, ulSize, 0, ulSize, ""},
        {"offset at the end, length 0", ulSize, 0, 0, 0, ""},
        {"offset past the end, length 0", ulSize + 5000, 0, 0, 0, ""},
        {"offset past the end", ulSize + 5000, 10, -1, 0, "ends 10 bytes before"},
        {"range past the end", ulSize - 10, 30, -1, 10, "ends 20 bytes before"},
        {"offset of 2 GiB", 0x80000000u, 10, -1, 0xFFFFFFFFu, "lseek image file failed."},
    };
    for (const auto &c : astCase)
    {
        std::string strOut = Path("out.bin");
        Write("out.bin", std::string(C + 77, 'o')); /* an old, longer file is truncated */
        testing::internal::CaptureStdout();
        // The cast turns 0x80000000 into -2147483648, a negative offset, which is how that row
        // reaches the lseek failure.
        EXPECT_EQ(c.iRet, UPDATE_UnpackFile(strPkg.c_str(), (int32_t)c.ulOffset, c.ulLength,
                                            strOut.c_str()))
            << c.pszWhat;
        std::string strConsole = testing::internal::GetCapturedStdout();
        // An empty expectation demands complete silence; other rows only look for a fragment of
        // the output.
        if (*c.pszConsole == '\0')
        {
            EXPECT_EQ("", strConsole) << c.pszWhat;
        }
        else
        {
            EXPECT_NE(std::string::npos, strConsole.find(c.pszConsole))
                << c.pszWhat << ": " << strConsole;
        }
        if (c.ulTarget == 0xFFFFFFFFu)
        {
            continue; /* failed before the target was opened: the old file stays */
        }
        std::string strGot = Read(strOut);
        EXPECT_EQ(c.ulTarget, strGot.size()) << c.pszWhat;
        // substr throws when its start lies beyond the string, so the offset is capped at ulSize,
        // which yields an empty string. EXPECT_TRUE keeps a mismatch from printing the binary
        // data.
        EXPECT_TRUE(strGot == strBody.substr(c.ulOffset < ulSize ? c.ulOffset : ulSize, c.ulTarget))
            << c.pszWhat;
    }
    EXPECT_EQ(strBody, Read(strPkg));
}

TEST_F(Unpack, Failures)
{
    const std::string strMissingDir = Path("no/such/dir/out.bin");
    const std::string strMissingPkg = Path("none/Program.bin");
    // Messages are compared whole here, so any extra output fails. Mode 40700 is octal: the
    // directory type bits plus permissions 0700 on strDir.
    struct
    {
        const char *pszWhat;
        std::string strBin, strOut;
        std::string strConsole;
    } astCase[] = {
        {"missing target directory", strPkg, strMissingDir,
         "open pszUnpackFileName file:" + strMissingDir + ". fail\n"},
        {"missing package", strMissingPkg, Path("out.bin"),
         "Get Binfile: " + strMissingPkg + " failed\n"},
        {"package is a directory", strDir, Path("out.bin"),
         strDir + " is not a regular file (mode 40700): not read\nGet Binfile: " + strDir +
             " failed\n"},
        {"target device full", strPkg, "/dev/full", "write new file fail"},
    };
    for (const auto &c : astCase)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, UPDATE_UnpackFile(c.strBin.c_str(), 4096, 1000, c.strOut.c_str()))
            << c.pszWhat;
        EXPECT_EQ(c.strConsole, testing::internal::GetCapturedStdout()) << c.pszWhat;
    }
    EXPECT_EQ(strBody, Read(strPkg));
}

TEST_F(Unpack, TargetModeFollowsTheUmask)
{
    struct
    {
        mode_t uiUmask, uiMode;
    } astCase[] = {{022, 0755}, {077, 0700}, {0, 0777}};
    for (const auto &c : astCase)
    {
        std::string strOut = Path("mode.bin");
        // An existing file would keep its old mode, so each row needs the target to be created
        // anew.
        unlink(strOut.c_str());
        mode_t uiOld = umask(c.uiUmask);
        int iRet = UPDATE_UnpackFile(strPkg.c_str(), 0, 10, strOut.c_str());
        // The umask belongs to the whole process, so it is restored before an assertion can leave
        // the test.
        umask(uiOld);
        EXPECT_EQ(0, iRet);
        struct stat stSt = {};
        ASSERT_EQ(0, stat(strOut.c_str(), &stSt));
        // The mask drops the file type bits. Umask 022 leaves 0755 of 0777.
        EXPECT_EQ(c.uiMode, stSt.st_mode & 0777) << std::oct << c.uiUmask;
    }
}

} // namespace
