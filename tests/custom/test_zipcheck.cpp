/*
 * Checks the screening of archive member names: UPDATE_ZipNameIsUnsafe on single names, and
 * UPDATE_ZipFindUnsafeName on whole archives, which returns 1 and the offending name, or 0 and an
 * empty name. The archive tests write member files, let the zip tool pack them, patch bytes in the
 * result and hand it to the check as a new file. Patching keeps every length, so the offsets
 * stored in the archive stay valid. The zip tool must be installed for these tests.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "custom/update_zipcheck.h"
#include "files.h"

namespace
{

// A name is unsafe when it starts with a slash or has a component that is exactly two dots. Dots
// inside a longer component, as in "..x", do not count.
TEST(ZipName, UnsafeNames)
{
    struct
    {
        std::string strName;
        int bUnsafe;
    } astCase[] = {
        {"oem/manuinfo.txt", 0},
        {"", 0},
        {"oem/", 0},
        {"oem/a b.txt", 0},
        {"oem/..x", 0},
        {"oem/x..", 0},
        {"oem/./x", 0},
        {"...", 0},
        {"oem\\..\\x", 0}, /* a backslash is an ordinary character here */
        {"/etc/passwd", 1},
        {"/", 1},
        {"..", 1},
        {"../x", 1},
        {"oem/..", 1},
        {"oem/../x", 1},
        {"oem//../x", 1},
        {"oem/new\n/../x", 1},
        {std::string("oem/x\0/../y", 11), 1}, /* checked over the whole stored length */
    };
    for (const auto &c : astCase)
    {
        EXPECT_EQ(c.bUnsafe, UPDATE_ZipNameIsUnsafe(c.strName.data(), c.strName.size()))
            << c.strName;
    }
}

/* Archives made by Info-ZIP zip, then changed in place the way a crafted
 * archive would be: zip itself never stores "..", so names are patched. */
class ZipArchive : public TempDir
{
  protected:
    std::string Zip(const std::vector<std::string> &astrMembers, const char *pszOpts = "-q -D")
    {
        // The old a.zip is removed first because zip would otherwise add to it, and entries of an
        // earlier call would remain. Single quotes let names hold blanks and newlines; a name with
        // a single quote would break the command.
        std::string strCmd = "cd '" + strDir + "' && rm -f a.zip && zip " + pszOpts + " a.zip";
        for (const auto &s : astrMembers)
        {
            strCmd += " '" + s + "'";
        }
        EXPECT_EQ(0, system(strCmd.c_str()));
        return ReadFile(strDir + "/a.zip");
    }
    /* A stub in front, the offsets adjusted (zip -A): a linear walk stops at
     * once, the directory still leads to every entry. */
    std::string Stubbed(const std::string &strZip)
    {
        Write("sfx.zip", "#!/bin/sh\nexit 0\n" + strZip);
        std::string strCmd = "cd '" + strDir + "' && zip -q -A sfx.zip";
        EXPECT_EQ(0, system(strCmd.c_str()));
        return ReadFile(strDir + "/sfx.zip");
    }
    int Check(const std::string &strBytes, std::string *pstrName)
    {
        std::string strPath = Write("c.zip", strBytes);
        // The buffer starts with junk so that a result of 0 passes only if the function has
        // cleared the name itself.
        char szName[64] = "junk";
        int iRet = UPDATE_ZipFindUnsafeName(strPath.c_str(), szName, sizeof(szName));
        *pstrName = szName;
        return iRet;
    }
};

/* Replaces the iWhich-th occurrence of strFrom (-1: every one). */
void Patch(std::string &s, const std::string &strFrom, const std::string &strTo, int iWhich)
{
    int iSeen = 0;
    for (size_t ulPos = s.find(strFrom); ulPos != std::string::npos;
         ulPos = s.find(strFrom, ulPos + 1), iSeen++)
    {
        if (iWhich < 0 || iWhich == iSeen)
        {
            // Only strTo.size() characters are overwritten, so strTo may be a shorter prefix:
            // "oem/../" laid over "oem/QQ/evil.txt" gives "oem/../evil.txt". strTo must not be
            // longer than strFrom, or it would run into the bytes behind the name.
            s.replace(ulPos, strTo.size(), strTo);
        }
    }
}

uint32_t Le32(const std::string &s, size_t ulPos)
{
    const unsigned char *p = (const unsigned char *)s.data() + ulPos;
    // The top byte is widened before the shift, since a value of 0x80 or more would reach the sign
    // bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Offset of the central directory (the archive has no comment). */
size_t CentralOffset(const std::string &s)
{
    // The end record is 22 bytes long without a comment and holds the offset at byte 16; in a
    // 1000-byte archive it is read at 994.
    return Le32(s, s.size() - 22 + 16);
}

TEST_F(ZipArchive, ArchiveCases)
{
    Write("oem/manuinfo.txt", "MODEL:X1\n");
    Write("oem/a b.txt", "blank\n");
    Write("oem/new\nline", "newline\n");
    Write("oem/QQ/evil.txt", "evil\n");
    Write("QQQQ/abs.txt", "abs\n");
    Write("oem/data.txt", "oem/../evil.txt /etc/passwd\n");
    const std::vector<std::string> astrAll = {"oem/manuinfo.txt", "oem/a b.txt",  "oem/new\nline",
                                              "oem/QQ/evil.txt",  "QQQQ/abs.txt", "oem/data.txt"};
    const std::string strBase = Zip(astrAll);
    const std::string strEvil = "oem/QQ/evil.txt";

    struct
    {
        const char *pszWhat;
        std::string strBytes;
        int iRet;
        const char *pszName;
    } astCase[] = {
        {"names with blanks, newlines, unsafe text in data", strBase, 0, ""},
        {"\"..\" in both names", strBase, 1, "oem/../evil.txt"},
        {"\"..\" in the local header only", strBase, 1, "oem/../evil.txt"},
        {"\"..\" in the central directory only", strBase, 1, "oem/../evil.txt"},
        {"absolute name", strBase, 1, "/tmp/abs.txt"},
        {"no central directory", strBase.substr(0, CentralOffset(strBase)), 1, "oem/../evil.txt"},
        {"local entry the directory does not point to", strBase, 1, "oem/../evil.txt"},
        {"data before the archive, \"..\" in the local header only", Stubbed(strBase), 1,
         "oem/../evil.txt"},
        {"no archive at all", "MODEL:X1\n", 0, ""},
        {"empty file", "", 0, ""},
    };
    // The indexes follow the row order of astCase, so a row inserted above shifts them. Each name
    // occurs first in its local header (0) and then in the central directory (1); -1 changes both.
    Patch(astCase[1].strBytes, strEvil, "oem/../", -1);
    Patch(astCase[2].strBytes, strEvil, "oem/../", 0);
    Patch(astCase[3].strBytes, strEvil, "oem/../", 1);
    Patch(astCase[4].strBytes, "QQQQ/abs", "/tmp/abs", -1);
    Patch(astCase[5].strBytes, strEvil, "oem/../", -1);
    Patch(astCase[7].strBytes, strEvil, "oem/../", 0);
    {
        /* the directory entry names a safe file at offset 0, the walk of
         * local headers still meets the crafted one */
        std::string &s = astCase[6].strBytes;
        size_t ulCentral = s.find(strEvil, CentralOffset(s));
        Patch(s, strEvil, "oem/../", 0);
        s.replace(ulCentral, 7, "oem/ok/");
        // The name follows the 46 fixed bytes of its directory entry, whose local header offset is
        // at byte 42. Zero makes the entry point to the first member, so no directory entry leads
        // to the patched local header.
        s.replace(ulCentral - 46 + 42, 4, std::string(4, '\0'));
    }
    for (const auto &c : astCase)
    {
        std::string strName;
        EXPECT_EQ(c.iRet, Check(c.strBytes, &strName)) << c.pszWhat;
        EXPECT_EQ(c.pszName, strName) << c.pszWhat;
    }
}

TEST_F(ZipArchive, ResourceArchiveStoredInsideIsNotRead)
{
    Write("inner/QQ/x.txt", "x\n");
    std::string strCmd = "cd '" + strDir + "/inner' && zip -q -D ../res.zip QQ/x.txt";
    ASSERT_EQ(0, system(strCmd.c_str()));
    std::string strInner = ReadFile(strDir + "/res.zip");
    Patch(strInner, "QQ/", "../", -1);
    Write("oem/res.zip", strInner);
    // With -0 the inner archive is stored uncompressed, so its headers and "../x.txt" appear
    // literally in the outer file. They are member data and must not be taken for entries.
    std::string strOuter = Zip({"oem/res.zip"}, "-q -D -0");
    ASSERT_NE(std::string::npos, strOuter.find("../x.txt")) << "stored unchanged";

    std::string strName;
    EXPECT_EQ(0, Check(strOuter, &strName));
}

TEST_F(ZipArchive, LongNameIsShownCutAndPrintable)
{
    std::string strLong = "oem/" + std::string(100, 'a') + "/QQ/x";
    Write(strLong, "x\n");
    std::string s = Zip({strLong});
    Patch(s, "/QQ/", "/../", -1);
    Patch(s, "oem/aaa",
          "\x01"
          "em",
          -1);
    Write("c.zip", s);
    char szName[16];
    EXPECT_EQ(1, UPDATE_ZipFindUnsafeName((strDir + "/c.zip").c_str(), szName, sizeof(szName)));
    // 15 characters fit beside the terminator: "?em/" and 11 of the 100 letters. The ".." lies far
    // behind the cut, so the result 1 shows that the whole name is checked, not the shortened
    // copy.
    EXPECT_STREQ("?em/aaaaaaaaaaa", szName);
}

TEST(ZipFile, MissingArchiveIsLeftToUnzip)
{
    char szName[16] = "junk";
    EXPECT_EQ(0, UPDATE_ZipFindUnsafeName("/nonexistent/custom.zip", szName, sizeof(szName)));
    EXPECT_STREQ("", szName);
}

} // namespace
