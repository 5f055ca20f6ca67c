#include "sys/update_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "sys/update_io.h"
#include "sys/update_str.h"

/* Rounds of moving another user's directory aside before the new file is
 * renamed onto its name: only a directory can stand in a rename's way. */
#define FILE_CREATE_TRIES 3
/* A new file is made under a random name beside the fixed one and renamed
 * onto it: "DIR/.NAME.XXXXXXXX", tried again on the rare name taken. */
#define FILE_TEMP_RANDOM 8
#define FILE_TEMP_TRIES 64
#define FILE_COPY_CHUNK (64u * 1024u)
#define FILE_ASIDE_LEN 512
#define FILE_ASIDE_SUFFIX ".aside.XXXXXX"
#define FILE_ASIDE_ENTRY "was-here"
#define FILE_SEAL_PATH_LEN 1024 /* the working directory and a path of UPDATE_PATH_LEN */

namespace
{

/* bOneName: the file has no second name someone may have made for it (the
 * name itself is what is checked, not the target of a link of ours). */
int FileIsOurs(const struct stat *pstStat, int bOneName)
{
    return S_ISREG(pstStat->st_mode) && pstStat->st_uid == geteuid() &&
           (!bOneName || pstStat->st_nlink == 1) && (pstStat->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void FileLogNotOurs(const char *pszPath, const struct stat *pstStat, const char *pszOutcome)
{
    UPDATE_LOG_ONLY("%s is not a file of ours (owner %u, mode %o, %u names): %s\n", pszPath,
                    (unsigned)pstStat->st_uid, (unsigned)pstStat->st_mode,
                    (unsigned)pstStat->st_nlink, pszOutcome);
}

/* Another user's directory at the name is moved into a new directory of
 * ours beside it: removing a tree that user controls is not safe, and the
 * name must be free. */
int FileMoveAside(const char *pszPath)
{
    char szAside[FILE_ASIDE_LEN];
    char szInto[FILE_ASIDE_LEN + sizeof("/" FILE_ASIDE_ENTRY)];

    if (snprintf(szAside, sizeof(szAside), "%s" FILE_ASIDE_SUFFIX, pszPath) >=
            (int)sizeof(szAside) ||
        mkdtemp(szAside) == nullptr)
    {
        return -1;
    }
    snprintf(szInto, sizeof(szInto), "%s/%s", szAside, FILE_ASIDE_ENTRY);
    if (rename(pszPath, szInto) != 0)
    {
        int iErr = errno;
        rmdir(szAside);
        errno = iErr;
        return -1;
    }
    UPDATE_LOG_ONLY("%s was a directory: moved aside to %s\n", pszPath, szInto);
    return 0;
}

} // namespace

int UPDATE_FileFree(const char *pszPath)
{
    struct stat stStat;

    if (unlink(pszPath) == 0 || errno == ENOENT)
    {
        return 0;
    }
    int iErr = errno;
    /* one of ours stays: the caller then fails as at any other obstacle */
    if (lstat(pszPath, &stStat) == 0 && S_ISDIR(stStat.st_mode) && stStat.st_uid != geteuid())
    {
        return FileMoveAside(pszPath);
    }
    errno = iErr;
    return -1;
}

namespace
{

const char FILE_TEMP_CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/* pszTemp: "DIR/.NAME." and FILE_TEMP_RANDOM random characters, in the
 * directory of pszPath. -1 when it does not fit. */
int FileTempName(const char *pszPath, char *pszTemp, size_t ulSize)
{
    unsigned char aucRandom[FILE_TEMP_RANDOM];
    char szTail[FILE_TEMP_RANDOM + 1];

    /* An old kernel without getrandom(2): the name need only be hard to
     * guess before it exists, O_EXCL does the rest. */
    if (getrandom(aucRandom, sizeof(aucRandom), GRND_NONBLOCK) != (ssize_t)sizeof(aucRandom))
    {
        struct timespec stNow;
        clock_gettime(CLOCK_MONOTONIC, &stNow);
        uint64_t ullMix =
            (uint64_t)stNow.tv_nsec ^ ((uint64_t)getpid() << 32) ^ (uint64_t)(uintptr_t)aucRandom;
        for (unsigned char &uc : aucRandom)
        {
            ullMix = ullMix * 6364136223846793005ull + 1442695040888963407ull;
            uc = (unsigned char)(ullMix >> 33);
        }
    }
    for (size_t i = 0; i < FILE_TEMP_RANDOM; i++)
    {
        szTail[i] = FILE_TEMP_CHARS[aucRandom[i] % (sizeof(FILE_TEMP_CHARS) - 1)];
    }
    szTail[FILE_TEMP_RANDOM] = '\0';
    const char *pszBase = strrchr(pszPath, '/');
    int iDir = pszBase == nullptr ? 0 : (int)(pszBase - pszPath + 1);
    pszBase = pszBase == nullptr ? pszPath : pszBase + 1;
    pszTemp[0] = '\0';
    return UPDATE_StrAppend(pszTemp, ulSize, "%.*s.%s.%s", iDir, pszPath, pszBase, szTail);
}

/* A new file of ours under a fresh random name beside pszPath (pszTemp,
 * UPDATE_PATH_LEN bytes or more), open for writing with iFlags and mode
 * uiMode. Descriptor or -1 with errno. */
int FileTempCreate(const char *pszPath, int iFlags, mode_t uiMode, char *pszTemp, size_t ulSize)
{
    int iFd = -1;

    for (int i = 0; i < FILE_TEMP_TRIES && iFd < 0; i++)
    {
        if (FileTempName(pszPath, pszTemp, ulSize) != 0)
        {
            errno = ENAMETOOLONG;
            return -1;
        }
        /* 0600 until the mode is set: no one may open it in between */
        iFd = open(pszTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | iFlags, 0600);
        if (iFd < 0 && errno != EEXIST)
        {
            return -1;
        }
    }
    if (iFd >= 0 && fchmod(iFd, uiMode) != 0)
    {
        int iErr = errno;
        close(iFd);
        unlink(pszTemp);
        errno = iErr;
        return -1;
    }
    return iFd;
}

/* Renames pszTemp onto pszPath: whatever file or link held the name is
 * replaced in one step, so no one can take the name in between. Only a
 * directory stands in the way: another user's is moved aside first. On a
 * failure pszTemp is removed and what blocked the name is logged. */
int FileTempCommit(const char *pszTemp, const char *pszPath)
{
    for (int i = 0;; i++)
    {
        if (rename(pszTemp, pszPath) == 0)
        {
            return 0;
        }
        if ((errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) || i == FILE_CREATE_TRIES ||
            UPDATE_FileFree(pszPath) != 0)
        {
            break;
        }
    }
    int iErr = errno;
    unlink(pszTemp);
    UPDATE_LOG_ONLY("cannot make %s afresh: %s\n", pszPath, strerror(iErr));
    errno = iErr;
    return -1;
}

/* A new file at pszPath, open for writing with iFlags: made under a random
 * name and renamed onto the name at once. Logs only what stands in the way
 * at the name; the callers report the rest. */
int FileMake(const char *pszPath, int iFlags, mode_t uiMode)
{
    char szTemp[FILE_SEAL_PATH_LEN];
    int iFd = FileTempCreate(pszPath, iFlags & ~O_TRUNC, uiMode, szTemp, sizeof(szTemp));
    if (iFd < 0)
    {
        int iErr = errno;
        UPDATE_LOG_ONLY("cannot make %s afresh: %s\n", pszPath, strerror(iErr));
        errno = iErr;
        return -1;
    }
    if (FileTempCommit(szTemp, pszPath) != 0)
    {
        int iErr = errno;
        close(iFd);
        errno = iErr;
        return -1;
    }
    return iFd;
}

int FileCopyData(int iIn, int iOut)
{
    char *pcBuf = (char *)malloc(FILE_COPY_CHUNK);
    int iRet = -1;

    if (pcBuf == nullptr)
    {
        errno = ENOMEM;
        return -1;
    }
    for (;;)
    {
        ssize_t lGot = UPDATE_ReadFull(iIn, pcBuf, FILE_COPY_CHUNK);
        if (lGot <= 0 || UPDATE_WriteAll(iOut, pcBuf, (size_t)lGot) != 0)
        {
            iRet = lGot == 0 ? 0 : -1;
            break;
        }
    }
    free(pcBuf);
    return iRet;
}

/* 1 when no one but root (or the user the program runs as) can change the
 * entries of the directory: its owner, and no write bit for group or others
 * unless it is sticky (then only an entry's owner may rename or remove it). */
int FileDirSealed(const struct stat *pstStat)
{
    return S_ISDIR(pstStat->st_mode) && (pstStat->st_uid == 0 || pstStat->st_uid == geteuid()) &&
           ((pstStat->st_mode & (S_IWGRP | S_IWOTH)) == 0 || (pstStat->st_mode & S_ISVTX) != 0);
}

/* Every directory on the way to the last component of pszAbs sealed, none a
 * link (a link's target is not what was checked). */
int FileWaySealed(const char *pszAbs)
{
    char szWay[FILE_SEAL_PATH_LEN];
    struct stat stStat;

    if (UPDATE_StrCopy(szWay, sizeof(szWay), pszAbs) != 0)
    {
        return 0;
    }
    char *pcLast = strrchr(szWay, '/');
    for (char *pc = szWay; pc <= pcLast; pc++)
    {
        if (*pc != '/' || (pc > szWay && pc[-1] == '/'))
        {
            continue;
        }
        /* the directory up to this slash, without it: a trailing slash
         * would follow a link */
        int bRoot = (pc == szWay);
        if (!bRoot)
        {
            *pc = '\0';
        }
        int bSealed = lstat(bRoot ? "/" : szWay, &stStat) == 0 && FileDirSealed(&stStat);
        *pc = '/';
        if (!bSealed)
        {
            return 0;
        }
    }
    return 1;
}

/* 1 when every name of the file pstFile lies in the directory pszDir: the
 * package and the hard link a hand-over keeps beside it. */
int FileNamesAllIn(const char *pszDir, const struct stat *pstFile)
{
    DIR *pDir = opendir(pszDir);
    nlink_t ulFound = 0;

    if (pDir == nullptr)
    {
        return 0;
    }
    struct dirent *pstEnt;
    while ((pstEnt = readdir(pDir)) != nullptr && ulFound <= pstFile->st_nlink)
    {
        struct stat stName;
        if (pstEnt->d_ino == pstFile->st_ino &&
            fstatat(dirfd(pDir), pstEnt->d_name, &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
            stName.st_dev == pstFile->st_dev && stName.st_ino == pstFile->st_ino)
        {
            ulFound++;
        }
    }
    closedir(pDir);
    return ulFound == pstFile->st_nlink;
}

} // namespace

namespace
{

/* The one way to open a file someone else may have put at pszPath: a
 * regular file only, reached through no link at its last component. It is
 * examined before it is opened (opening a FIFO or a device may block or
 * act, whatever O_NONBLOCK does to the reads afterwards), and the
 * descriptor is checked again, as the name may have changed hands since.
 * The descriptor (blocking), or -1 with errno ELOOP (link), EPERM (not a
 * regular file; ENXIO for a socket) or the system's; bLog: one line for
 * those that are there but not read. */
int FileOpenRegular(const char *pszPath, int bLog, struct stat *pstFile)
{
    struct stat stName;
    int iFd = -1;

    memset(pstFile, 0, sizeof(*pstFile));
    if (lstat(pszPath, &stName) != 0)
    {
        return -1;
    }
    if (!S_ISLNK(stName.st_mode) && S_ISREG(stName.st_mode))
    {
        iFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (iFd < 0 && errno != ELOOP)
        {
            return -1;
        }
        stName.st_mode = S_IFLNK; /* ELOOP: a link was put there since the lstat */
    }
    if (iFd >= 0 && fstat(iFd, pstFile) == 0 && S_ISREG(pstFile->st_mode) &&
        fcntl(iFd, F_SETFL, fcntl(iFd, F_GETFL) & ~O_NONBLOCK) == 0)
    {
        return iFd;
    }
    int bLink = iFd < 0 && S_ISLNK(stName.st_mode);
    mode_t uiMode = iFd >= 0 ? pstFile->st_mode : stName.st_mode;
    if (iFd >= 0)
    {
        close(iFd);
    }
    if (bLog && bLink)
    {
        UPDATE_LOG("%s is a link: not followed\n", pszPath);
    }
    else if (bLog)
    {
        UPDATE_LOG("%s is not a regular file (mode %o): not read\n", pszPath, (unsigned)uiMode);
    }
    /* a socket cannot be opened at all: as open(2) says of one */
    errno = bLink ? ELOOP : S_ISSOCK(uiMode) ? ENXIO : EPERM;
    return -1;
}

} // namespace

int UPDATE_FileOpenRead(const char *pszPath)
{
    struct stat stFile;
    return FileOpenRegular(pszPath, 1, &stFile);
}

int UPDATE_FileCreate(const char *pszPath, mode_t uiMode)
{
    return FileMake(pszPath, 0, uiMode);
}

int UPDATE_FileReserve(const char *pszPath, mode_t uiMode)
{
    int iFd = FileMake(pszPath, 0, uiMode);
    if (iFd < 0)
    {
        return -1;
    }
    close(iFd);
    return 0;
}

int UPDATE_FileOpenWrite(const char *pszPath, int iFlags, mode_t uiMode)
{
    /* Not truncated before the check: the name might be a second name of a
     * file of root's elsewhere. Non-blocking: it might be a FIFO. */
    int iFd = open(pszPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (iFlags & ~O_TRUNC));
    if (iFd >= 0)
    {
        struct stat stStat;
        if (fstat(iFd, &stStat) != 0)
        {
            close(iFd);
            return -1;
        }
        if (FileIsOurs(&stStat, 1))
        {
            if (fcntl(iFd, F_SETFL, fcntl(iFd, F_GETFL) & ~O_NONBLOCK) == 0 &&
                ((iFlags & O_TRUNC) == 0 || ftruncate(iFd, 0) == 0))
            {
                return iFd;
            }
            close(iFd);
            return -1;
        }
        close(iFd);
        FileLogNotOurs(pszPath, &stStat, "made afresh");
    }
    else if (errno == ELOOP || errno == ENXIO)
    {
        /* a link, or a FIFO no one reads */
        UPDATE_LOG_ONLY("%s is not a file of ours (%s): made afresh\n", pszPath, strerror(errno));
    }
    return FileMake(pszPath, iFlags, uiMode);
}

FILE *UPDATE_FileOpenWriteStream(const char *pszPath, int iFlags, mode_t uiMode)
{
    int iFd = UPDATE_FileOpenWrite(pszPath, iFlags, uiMode);
    if (iFd < 0)
    {
        return nullptr;
    }
    FILE *pFile = fdopen(iFd, (iFlags & O_APPEND) ? "a" : "w");
    if (pFile == nullptr)
    {
        close(iFd);
    }
    return pFile;
}

int UPDATE_FileCopyFd(int iIn, const char *pszDst, mode_t uiMode)
{
    char szTemp[FILE_SEAL_PATH_LEN];
    int iOut = FileTempCreate(pszDst, 0, uiMode, szTemp, sizeof(szTemp));
    if (iOut < 0)
    {
        int iErr = errno;
        UPDATE_LOG_ONLY("cannot make %s afresh: %s\n", pszDst, strerror(iErr));
        errno = iErr;
        return -1;
    }
    int iRet = FileCopyData(iIn, iOut);
    int iErr = errno;
    if (close(iOut) != 0 && iRet == 0)
    {
        iErr = errno;
        iRet = -1;
    }
    if (iRet != 0)
    {
        unlink(szTemp);
        unlink(pszDst);
        errno = iErr;
        return -1;
    }
    /* complete before it takes the name: a reader never sees a part */
    return FileTempCommit(szTemp, pszDst);
}

int UPDATE_FileReplace(const char *pszPath, const void *pData, size_t ulLen, int iFlags,
                       mode_t uiMode)
{
    char szTemp[FILE_SEAL_PATH_LEN];
    int iFd = FileTempCreate(pszPath, iFlags, uiMode, szTemp, sizeof(szTemp));
    if (iFd < 0)
    {
        int iErr = errno;
        UPDATE_LOG_ONLY("cannot make %s afresh: %s\n", pszPath, strerror(iErr));
        errno = iErr;
        return -1;
    }
    int iRet = UPDATE_WriteAll(iFd, pData, ulLen);
    int iErr = errno;
    if (close(iFd) != 0 && iRet == 0)
    {
        iErr = errno;
        iRet = -1;
    }
    if (iRet != 0)
    {
        unlink(szTemp);
        errno = iErr;
        return UPDATE_FILE_WRITE_FAILED;
    }
    return FileTempCommit(szTemp, pszPath);
}

int UPDATE_FileCopy(const char *pszSrc, const char *pszDst, mode_t uiMode)
{
    int iIn = UPDATE_FileOpenRead(pszSrc);
    if (iIn < 0)
    {
        return -1;
    }
    int iRet = UPDATE_FileCopyFd(iIn, pszDst, uiMode);
    int iErr = errno;
    close(iIn);
    errno = iErr;
    return iRet;
}

namespace
{

/* A symbolic (bHard 0) or hard link to pszTarget under a random name beside
 * pszLink (pszTemp), renamed onto pszLink. 0 or -1 with errno. */
int FileLinkAfresh(const char *pszTarget, const char *pszLink, int bHard)
{
    char szTemp[FILE_SEAL_PATH_LEN];

    for (int i = 0; i < FILE_TEMP_TRIES; i++)
    {
        if (FileTempName(pszLink, szTemp, sizeof(szTemp)) != 0)
        {
            errno = ENAMETOOLONG;
            return -1;
        }
        if ((bHard ? link(pszTarget, szTemp) : symlink(pszTarget, szTemp)) == 0)
        {
            return FileTempCommit(szTemp, pszLink);
        }
        if (errno != EEXIST)
        {
            return -1;
        }
    }
    return -1;
}

} // namespace

int UPDATE_FileLink(const char *pszTarget, const char *pszLink)
{
    return FileLinkAfresh(pszTarget, pszLink, 0);
}

int UPDATE_FileHardLink(const char *pszTarget, const char *pszLink)
{
    return FileLinkAfresh(pszTarget, pszLink, 1);
}

int UPDATE_FileCmdText(int iHow, const char *pszSrc, const char *pszDst, char *pszCmd,
                       size_t ulSize)
{
    pszCmd[0] = '\0';
    if (iHow == UPDATE_PUT_LINK)
    {
        return UPDATE_StrAppend(pszCmd, ulSize, "ln -s %s %s", pszSrc, pszDst) != 0 ? -1 : 0;
    }
    if (UPDATE_StrAppend(pszCmd, ulSize, "cp  -f ") != 0 ||
        UPDATE_ShellQuote(pszCmd, ulSize, pszSrc) != 0 ||
        UPDATE_StrAppend(pszCmd, ulSize, " %s", pszDst) != 0)
    {
        return -1;
    }
    return 0;
}

int UPDATE_FilePut(int iHow, const char *pszSrc, const char *pszDst, mode_t uiMode, char *pszCmd,
                   size_t ulSize)
{
    if (UPDATE_FileCmdText(iHow, pszSrc, pszDst, pszCmd, ulSize) != 0)
    {
        return -1;
    }
    if (iHow == UPDATE_PUT_LINK)
    {
        return UPDATE_FileLink(pszSrc, pszDst);
    }
    return UPDATE_FileCopy(pszSrc, pszDst, uiMode);
}

int UPDATE_FileSealed(int iFd, const char *pszPath)
{
    char szAbs[FILE_SEAL_PATH_LEN] = "";
    struct stat stFile;
    struct stat stName;

    if (fstat(iFd, &stFile) != 0 || !FileIsOurs(&stFile, 0))
    {
        return 0;
    }
    if (pszPath[0] != '/' && getcwd(szAbs, sizeof(szAbs)) == nullptr)
    {
        return 0;
    }
    if (UPDATE_StrAppend(szAbs, sizeof(szAbs), "%s%s", pszPath[0] != '/' ? "/" : "", pszPath) !=
            0 ||
        !FileWaySealed(szAbs) || lstat(szAbs, &stName) != 0 || !S_ISREG(stName.st_mode) ||
        stName.st_dev != stFile.st_dev || stName.st_ino != stFile.st_ino)
    {
        return 0;
    }
    if (stFile.st_nlink == 1)
    {
        return 1;
    }
    *strrchr(szAbs, '/') = '\0';
    return FileNamesAllIn(szAbs[0] != '\0' ? szAbs : "/", &stFile);
}

int UPDATE_FileSame(const char *pszA, const char *pszB)
{
    struct stat stA;
    struct stat stB;
    return lstat(pszA, &stA) == 0 && lstat(pszB, &stB) == 0 && stA.st_dev == stB.st_dev &&
           stA.st_ino == stB.st_ino;
}

int UPDATE_FileTrusted(const char *pszPath)
{
    struct stat stStat;

    if (lstat(pszPath, &stStat) != 0)
    {
        return 0;
    }
    /* A link only root could have made, as "ln -s" in the firmware does:
     * what counts is the file it leads to. */
    int bOurLink = S_ISLNK(stStat.st_mode) && stStat.st_uid == geteuid();
    if (bOurLink && stat(pszPath, &stStat) != 0)
    {
        return 0;
    }
    if (FileIsOurs(&stStat, !bOurLink))
    {
        return 1;
    }
    FileLogNotOurs(pszPath, &stStat, "not used");
    return 0;
}

int UPDATE_OpenOwnFile(const char *pszPath, int *piForeign)
{
    struct stat stFile;

    *piForeign = 0;
    int iFd = FileOpenRegular(pszPath, 0, &stFile);
    if (iFd < 0)
    {
        *piForeign = (errno == ELOOP || errno == EPERM);
        return -1;
    }
    if (!FileIsOurs(&stFile, 0))
    {
        *piForeign = 1;
        close(iFd);
        return -1;
    }
    return iFd;
}

int UPDATE_DirCreate(const char *pszPath, mode_t uiMode)
{
    struct stat stStat;
    int bMade = (mkdir(pszPath, uiMode) == 0);

    if (!bMade && errno != EEXIST)
    {
        UPDATE_LOG_ONLY("cannot make directory %s: %s\n", pszPath, strerror(errno));
        return -1;
    }
    if (lstat(pszPath, &stStat) != 0)
    {
        UPDATE_LOG_ONLY("cannot make directory %s: %s\n", pszPath, strerror(errno));
        return -1;
    }
    if (!S_ISDIR(stStat.st_mode) || stStat.st_uid != geteuid() ||
        (stStat.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        UPDATE_LOG_ONLY(
            "%s is not a directory of ours that no one else may write (owner %u, mode %o): "
            "refused\n",
            pszPath, (unsigned)stStat.st_uid, (unsigned)stStat.st_mode);
        return -1;
    }
    /* ours and checked: no one else can put another one at the name now */
    if (bMade && chmod(pszPath, uiMode) != 0)
    {
        UPDATE_LOG_ONLY("cannot make directory %s: %s\n", pszPath, strerror(errno));
        return -1;
    }
    return 0;
}
