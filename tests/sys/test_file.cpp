/*
 * The fixed-name helpers against what another user may have put at a name
 * first (made here by root and given to uid 65534): links to a root file,
 * a second name of one, a FIFO, a directory, files of theirs or writable by
 * all. Nothing is written through (not even a link of root's), nothing of
 * theirs counts as ours.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "sandbox_test.h"
#include "sys/update_file.h"

/* Another user who makes the name again as soon as it is removed, and so
 * wins every race between a removal and a create (armed by a test). */
static int s_bRemakeAfterUnlink = 0;
extern "C" int __real_unlink(const char *pszPath);
extern "C" int __wrap_unlink(const char *pszPath)
{
    int iRet = __real_unlink(pszPath);
    if (s_bRemakeAfterUnlink && strcmp(pszPath, "/tmp/fixed.name") == 0)
    {
        int iErr = errno;
        int iFd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (iFd >= 0)
        {
            EXPECT_EQ(0, fchown(iFd, 65534, 65534));
            close(iFd);
        }
        errno = iErr;
    }
    return iRet;
}

namespace
{

const char *const NAME = "/tmp/fixed.name";
const char *const VICTIM = "/var/victim";
const uid_t LOCAL_USER = 65534;

enum PUT_E
{
    PUT_NOTHING,
    PUT_OURS,
    PUT_OURS_FOR_ALL, /* ours, but writable by everyone */
    PUT_THEIRS,
    PUT_LINK,
    PUT_OUR_LINK, /* root's own link to a root file, as the firmware's "ln -s" */
    PUT_DANGLING_LINK,
    PUT_HARD_LINK,
    PUT_FIFO,
    PUT_DIRECTORY,
    PUT_OUR_DIRECTORY,
};

struct FILE_CASE_S
{
    const char *pszName;
    PUT_E enPut;
    int bTrusted;  /* UPDATE_FileTrusted */
    int bWritable; /* UPDATE_FileOpenWrite gives a descriptor */
    int bReadable; /* UPDATE_FileOpenRead gives a descriptor */
};

const FILE_CASE_S s_astCases[] = {
    {"Nothing", PUT_NOTHING, 0, 1, 0},
    {"Ours", PUT_OURS, 1, 1, 1},
    {"OursForAll", PUT_OURS_FOR_ALL, 0, 1, 1},
    {"Theirs", PUT_THEIRS, 0, 1, 1},
    {"Link", PUT_LINK, 0, 1, 0},
    {"OurLink", PUT_OUR_LINK, 1, 1, 0},
    {"DanglingLink", PUT_DANGLING_LINK, 0, 1, 0},
    {"HardLink", PUT_HARD_LINK, 0, 1, 1},
    {"Fifo", PUT_FIFO, 0, 1, 0},
    {"Directory", PUT_DIRECTORY, 0, 1, 0}, /* moved aside */
    {"OurDirectory", PUT_OUR_DIRECTORY, 0, 0, 0},
};

void Put(PUT_E enPut)
{
    ASSERT_EQ(0,
              system("rm -rf /tmp/fixed.name /tmp/fixed.name.aside.* /var/victim /var/victim.new"));
    ASSERT_EQ(0, SANDBOX_WriteFile(VICTIM, "victim"));
    switch (enPut)
    {
    case PUT_NOTHING:
        break;
    case PUT_OURS:
        ASSERT_EQ(0, SANDBOX_WriteFile(NAME, "old record", 0644));
        break;
    case PUT_OURS_FOR_ALL:
        ASSERT_EQ(0, SANDBOX_WriteFile(NAME, "old record", 0644));
        ASSERT_EQ(0, chmod(NAME, 0666));
        break;
    case PUT_THEIRS:
        ASSERT_EQ(0, SANDBOX_WriteFile(NAME, "old record", 0644));
        ASSERT_EQ(0, chown(NAME, LOCAL_USER, LOCAL_USER));
        break;
    case PUT_LINK:
        ASSERT_EQ(0, symlink(VICTIM, NAME));
        ASSERT_EQ(0, lchown(NAME, LOCAL_USER, LOCAL_USER));
        break;
    case PUT_OUR_LINK:
        ASSERT_EQ(0, symlink(VICTIM, NAME));
        break;
    case PUT_DANGLING_LINK:
        ASSERT_EQ(0, symlink("/var/victim.new", NAME));
        ASSERT_EQ(0, lchown(NAME, LOCAL_USER, LOCAL_USER));
        break;
    case PUT_HARD_LINK:
        /* a second name of a root file on the same file system */
        ASSERT_EQ(0, SANDBOX_WriteFile("/tmp/victim", "victim"));
        ASSERT_EQ(0, link("/tmp/victim", NAME));
        break;
    case PUT_FIFO:
        ASSERT_EQ(0, mkfifo(NAME, 0666));
        ASSERT_EQ(0, chown(NAME, LOCAL_USER, LOCAL_USER));
        break;
    case PUT_DIRECTORY:
        ASSERT_EQ(0, mkdir(NAME, 0777));
        ASSERT_EQ(0, chown(NAME, LOCAL_USER, LOCAL_USER));
        break;
    case PUT_OUR_DIRECTORY:
        ASSERT_EQ(0, mkdir(NAME, 0755));
        break;
    }
}

void ExpectNothingWrittenThrough(const char *pszCase)
{
    EXPECT_EQ("victim", SANDBOX_ReadFile(VICTIM)) << pszCase;
    EXPECT_NE(0, access("/var/victim.new", F_OK)) << pszCase;
    struct stat stStat;
    if (lstat("/tmp/victim", &stStat) == 0)
    {
        EXPECT_EQ("victim", SANDBOX_ReadFile("/tmp/victim")) << pszCase;
    }
}

TEST(FixedName, TrustedOnlyWhenOurs)
{
    SANDBOX_REQUIRE();
    for (const FILE_CASE_S &c : s_astCases)
    {
        Put(c.enPut);
        EXPECT_EQ(c.bTrusted, UPDATE_FileTrusted(NAME)) << c.pszName;
    }
}

TEST(FixedName, OpenWriteNeverWritesThrough)
{
    SANDBOX_REQUIRE();
    for (const FILE_CASE_S &c : s_astCases)
    {
        Put(c.enPut);
        int iFd = UPDATE_FileOpenWrite(NAME, O_TRUNC, 0644);
        EXPECT_EQ(c.bWritable, iFd >= 0) << c.pszName;
        if (iFd >= 0)
        {
            EXPECT_EQ(3, write(iFd, "new", 3)) << c.pszName;
            close(iFd);
            EXPECT_EQ("new", SANDBOX_ReadFile(NAME)) << c.pszName;
            EXPECT_EQ(1, UPDATE_FileTrusted(NAME)) << c.pszName << ": ours afterwards";
        }
        if (c.enPut == PUT_DIRECTORY)
        {
            EXPECT_EQ(0, system("test -d /tmp/fixed.name.aside.*/was-here")) << "kept aside";
        }
        ExpectNothingWrittenThrough(c.pszName);
    }
}

TEST(FixedName, CreateIsAlwaysFreshWithItsMode)
{
    SANDBOX_REQUIRE();
    mode_t uiOld = umask(077);
    for (const FILE_CASE_S &c : s_astCases)
    {
        Put(c.enPut);
        int iFd = UPDATE_FileCreate(NAME, 0755);
        EXPECT_EQ(c.bWritable, iFd >= 0) << c.pszName;
        if (iFd >= 0)
        {
            close(iFd);
            struct stat stStat;
            ASSERT_EQ(0, lstat(NAME, &stStat));
            EXPECT_EQ(0755u, stStat.st_mode & 07777) << c.pszName << ": not less the umask";
            EXPECT_EQ(0, stStat.st_size) << c.pszName;
        }
        ExpectNothingWrittenThrough(c.pszName);
    }
    umask(uiOld);
}

/* Only a regular file is opened, and a FIFO not even for a moment (an
 * open for reading would wait for a writer). */
TEST(FixedName, ReadOnlyARegularFileThroughNoLink)
{
    SANDBOX_REQUIRE();
    for (const FILE_CASE_S &c : s_astCases)
    {
        Put(c.enPut);
        int iFd = UPDATE_FileOpenRead(NAME);
        EXPECT_EQ(c.bReadable, iFd >= 0) << c.pszName;
        if (iFd >= 0)
        {
            char acBuf[16];
            EXPECT_EQ(c.enPut == PUT_HARD_LINK ? 6 : 10, read(iFd, acBuf, sizeof(acBuf)))
                << c.pszName << ": blocking reads of the file itself";
            close(iFd);
        }
        else if (c.enPut != PUT_NOTHING)
        {
            EXPECT_TRUE(errno == ELOOP || errno == EPERM) << c.pszName << ": " << strerror(errno);
        }
    }
}

/* A user who makes the name again after every removal: the new file is
 * made under another name and renamed onto it, so the user never holds it
 * at the end and the make never fails. */
TEST(FixedName, CreateWinsAgainstAUserWhoRemakesTheName)
{
    SANDBOX_REQUIRE();
    for (const FILE_CASE_S &c : s_astCases)
    {
        if (!c.bWritable)
        {
            continue;
        }
        Put(c.enPut);
        s_bRemakeAfterUnlink = 1;
        int iFd = UPDATE_FileCreate(NAME, 0644);
        int iCopy = UPDATE_FileCopy("/var/victim", NAME, 0644);
        s_bRemakeAfterUnlink = 0;
        EXPECT_GE(iFd, 0) << c.pszName;
        EXPECT_EQ(0, iCopy) << c.pszName;
        close(iFd);
        EXPECT_EQ(1, UPDATE_FileTrusted(NAME)) << c.pszName;
        EXPECT_EQ("victim", SANDBOX_ReadFile(NAME)) << c.pszName;
        EXPECT_NE(0, system("ls -a /tmp | grep -q '^\\.fixed\\.name\\.'"))
            << c.pszName << ": a temporary name is left";
    }
}

TEST(FixedName, DirectoryOnlyWhenOurs)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, system("rm -rf /tmp/fixed.dir /var/victim.dir && mkdir /var/victim.dir"));
    EXPECT_EQ(0, UPDATE_DirCreate("/tmp/fixed.dir", 0755)) << "made";
    EXPECT_EQ(0, UPDATE_DirCreate("/tmp/fixed.dir", 0755)) << "ours already";
    ASSERT_EQ(0, chmod("/tmp/fixed.dir", 0777));
    EXPECT_EQ(-1, UPDATE_DirCreate("/tmp/fixed.dir", 0755)) << "writable by all";
    ASSERT_EQ(0, rmdir("/tmp/fixed.dir"));
    ASSERT_EQ(0, symlink("/var/victim.dir", "/tmp/fixed.dir"));
    EXPECT_EQ(-1, UPDATE_DirCreate("/tmp/fixed.dir", 0755)) << "a link to a directory of root's";
    ASSERT_EQ(0, unlink("/tmp/fixed.dir"));
    ASSERT_EQ(0, mkdir("/tmp/fixed.dir", 0755));
    ASSERT_EQ(0, chown("/tmp/fixed.dir", LOCAL_USER, LOCAL_USER));
    EXPECT_EQ(-1, UPDATE_DirCreate("/tmp/fixed.dir", 0755)) << "another user's";
}

/* A file that no one but root can change, where the path shows it: the
 * layout is made by root (chown gives a piece to the local user), then the
 * file is opened at the path and judged. */
struct SEALED_CASE_S
{
    const char *pszName;
    const char *pszLayout; /* shell line run as root in /var */
    const char *pszPath;
    int bSealed;
};

// clang-format off
const SEALED_CASE_S s_astSealed[] = {
    {"RootsFile",         "mkdir s && echo p > s/P",                                "/var/s/P",      1},
    {"WritableByGroup",   "mkdir s && echo p > s/P && chmod 664 s/P",               "/var/s/P",      0},
    {"TheUsersFile",      "mkdir s && echo p > s/P && chown 65534 s/P",             "/var/s/P",      0},
    {"SecondNameBeside",  "mkdir s && echo p > s/P && ln s/P s/lnAll.bin",          "/var/s/P",      1},
    {"SecondNameElsewhere", "mkdir s t && echo p > s/P && ln s/P t/P",              "/var/s/P",      0},
    {"DirectoryOfTheUser", "mkdir s && echo p > s/P && chown 65534 s",              "/var/s/P",      0},
    {"DirectoryForAll",   "mkdir s && echo p > s/P && chmod 777 s",                 "/var/s/P",      0},
    {"StickyForAll",      "mkdir s && echo p > s/P && chmod 1777 s",                "/var/s/P",      1},
    {"InTmp",             "echo p > /tmp/P",                                        "/tmp/P",        1},
    {"ThroughALinkedDir", "mkdir s && echo p > s/P && ln -s s l",                   "/var/l/P",      0},
    {"ALinkToIt",         "mkdir s && echo p > s/P && ln -s P s/L",                 "/var/s/L",      0},
    {"Relative",          "mkdir s && echo p > s/P",                                "s/P",           1},
    {"DotDot",            "mkdir -p s/d && echo p > s/P",                           "/var/s/d/../P", 1},
};
// clang-format on

TEST(SealedFile, OnlyWhatNoOneButRootCanChange)
{
    SANDBOX_REQUIRE();
    char szCwd[512];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof(szCwd)));
    ASSERT_EQ(0, chdir("/var"));
    for (const SEALED_CASE_S &c : s_astSealed)
    {
        ASSERT_EQ(0, system("rm -rf /var/s /var/t /var/l /tmp/P")) << c.pszName;
        ASSERT_EQ(0, system(c.pszLayout)) << c.pszName;
        int iFd = open(c.pszPath, O_RDONLY);
        ASSERT_GE(iFd, 0) << c.pszName;
        EXPECT_EQ(c.bSealed, UPDATE_FileSealed(iFd, c.pszPath)) << c.pszName;
        close(iFd);
    }
    ASSERT_EQ(0, chdir(szCwd));
}

/* The file open is not the one the path names now. */
TEST(SealedFile, NotWhenThePathNamesAnotherFile)
{
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, system("rm -rf /var/s && mkdir /var/s && echo p > /var/s/P && echo q > /var/s/Q"));
    int iFd = open("/var/s/P", O_RDONLY);
    ASSERT_GE(iFd, 0);
    EXPECT_EQ(0, UPDATE_FileSealed(iFd, "/var/s/Q"));
    close(iFd);
}

} // namespace
