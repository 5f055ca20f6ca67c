#include "sys/update_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_log.h"

/* Another user may take the name again between our unlink and our create;
 * a few rounds win against a slow one, and a busy one only makes us fail. */
#define FILE_CREATE_TRIES 3
#define FILE_COPY_CHUNK (64u * 1024u)
#define FILE_ASIDE_LEN 512
#define FILE_ASIDE_SUFFIX ".aside.XXXXXX"
#define FILE_ASIDE_ENTRY "was-here"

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

/* The name freed and a new file made, open for writing with iFlags. Logs
 * only what stands in the way at the name; the callers report the rest. */
int FileMake(const char *pszPath, int iFlags, mode_t uiMode)
{
    int iFd = -1;
    int bBlocked = 0;

    for (int i = 0; i < FILE_CREATE_TRIES && iFd < 0; i++)
    {
        if (UPDATE_FileFree(pszPath) != 0)
        {
            bBlocked = 1;
            break;
        }
        /* 0600 until the mode is set: no one may open it in between */
        iFd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | iFlags, 0600);
        bBlocked = (iFd < 0 && errno == EEXIST);
        if (iFd < 0 && !bBlocked)
        {
            break;
        }
    }
    if (iFd < 0)
    {
        if (bBlocked)
        {
            int iErr = errno;
            UPDATE_LOG_ONLY("cannot make %s afresh: %s\n", pszPath, strerror(iErr));
            errno = iErr;
        }
        return -1;
    }
    if (fchmod(iFd, uiMode) != 0)
    {
        int iErr = errno;
        close(iFd);
        unlink(pszPath);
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
        return -1;
    }
    for (;;)
    {
        ssize_t lGot = read(iIn, pcBuf, FILE_COPY_CHUNK);
        if (lGot == 0)
        {
            iRet = 0;
            break;
        }
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (lGot < 0)
        {
            break;
        }
        ssize_t lDone = 0;
        while (lDone < lGot)
        {
            ssize_t lPut = write(iOut, pcBuf + lDone, (size_t)(lGot - lDone));
            if (lPut < 0 && errno == EINTR)
            {
                continue;
            }
            if (lPut <= 0)
            {
                break;
            }
            lDone += lPut;
        }
        if (lDone < lGot)
        {
            break;
        }
    }
    free(pcBuf);
    return iRet;
}

} // namespace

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

int UPDATE_FileCopy(const char *pszSrc, const char *pszDst, mode_t uiMode)
{
    int iIn = open(pszSrc, O_RDONLY | O_CLOEXEC);
    if (iIn < 0)
    {
        return -1;
    }
    int iOut = FileMake(pszDst, 0, uiMode);
    if (iOut < 0)
    {
        close(iIn);
        return -1;
    }
    int iRet = FileCopyData(iIn, iOut);
    if (close(iOut) != 0)
    {
        iRet = -1;
    }
    close(iIn);
    if (iRet != 0)
    {
        int iErr = errno;
        unlink(pszDst);
        errno = iErr;
    }
    return iRet;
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
    *piForeign = 0;
    /* Not through a link, and without waiting for the writer of a FIFO. */
    int iFd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
    {
        *piForeign = (errno == ELOOP);
        return -1;
    }
    struct stat stSt;
    if (fstat(iFd, &stSt) != 0 || !FileIsOurs(&stSt, 0))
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
