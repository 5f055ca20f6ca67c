#include "package/update_seal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "package/update_packet.h"
#include "sys/update_file.h"
#include "sys/update_str.h"

namespace
{

/* The file at pszPath, opened for reading, or -1 with a log line. */
int SealOpen(const char *pszPath)
{
    int iFd = UPDATE_FileOpenRead(pszPath);
    if (iFd < 0)
    {
        UPDATE_LOG("open file %s failed, error %s\n", pszPath, strerror(errno));
    }
    return iFd;
}

/* 1 when the package's directory holds it under its own name, where no one
 * but root can put another file. */
int SealDirHolds(const char *pszDir, int iFd)
{
    char szName[UPDATE_PATH_LEN];
    struct stat stPacket;
    struct stat stName;

    if (UPDATE_StrCopy(szName, sizeof(szName), pszDir) != 0 ||
        UPDATE_StrAppend(szName, sizeof(szName), "/%s", UPDATE_PACKET_NAME) != 0)
    {
        return 0;
    }
    int iNameFd = UPDATE_FileOpenRead(szName);
    if (iNameFd < 0)
    {
        return 0;
    }
    int bHolds = UPDATE_FileSealed(iNameFd, szName) && fstat(iNameFd, &stName) == 0 &&
                 fstat(iFd, &stPacket) == 0 && stName.st_dev == stPacket.st_dev &&
                 stName.st_ino == stPacket.st_ino;
    close(iNameFd);
    return bHolds;
}

/* 1 when the file open at iFd must be copied before it is used: it lies
 * outside RAM, or someone but root could change it there (logged). */
int SealNeedsCopy(int iFd, const char *pszPath, int bInRam)
{
    if (!bInRam)
    {
        return 1;
    }
    if (UPDATE_FileSealed(iFd, pszPath))
    {
        return 0;
    }
    UPDATE_LOG("%s may be changed by another user: its copy is used\n", pszPath);
    return 1;
}

} // namespace

int UPDATE_SealCopy(int iFd, const char *pszSrc, const char *pszCopy)
{
    struct stat stFile;
    struct statfs stFs;

    memset(&stFs, 0, sizeof(stFs));
    if (fstat(iFd, &stFile) != 0 || lseek(iFd, 0, SEEK_SET) != 0)
    {
        UPDATE_LOG("open file %s failed, error %s\n", pszSrc, strerror(errno));
        return -1;
    }
    /* A second name that someone else may have made for a file they may
     * not read (a hard link where the kernel allows one to another user's
     * file): its bytes would reach the log with the package's head. */
    if (stFile.st_nlink > 1 && (stFile.st_mode & S_IROTH) == 0)
    {
        UPDATE_LOG("%s has another name and is not readable by all: not read\n", pszSrc);
        return -1;
    }
    /* ramfs reports no blocks at all: it grows as long as memory lasts. */
    if (statfs(UPDATE_TMP_DIR, &stFs) == 0 && stFs.f_blocks != 0 &&
        (unsigned long long)stFs.f_bavail * (unsigned long long)stFs.f_bsize <
            (unsigned long long)stFile.st_size)
    {
        UPDATE_LOG("%s (%lld bytes) does not fit in %s (%llu bytes free)\n", pszSrc,
                   (long long)stFile.st_size, UPDATE_TMP_DIR,
                   (unsigned long long)stFs.f_bavail * (unsigned long long)stFs.f_bsize);
        return -1;
    }
    UPDATE_LOG("update relocate %s -> %s\n", pszSrc, pszCopy);
    if (strcmp(pszCopy, UPDATE_TMP_PACKET) == 0)
    {
        /* The copy is no download: it must not pass for the source of one. */
        unlink(UPDATE_TMP_PACKET_SRC);
    }
    if (UPDATE_FileCopyFd(iFd, pszCopy, UPDATE_SEAL_MODE) != 0)
    {
        UPDATE_LOG("copy to %s failed, error %s\n", pszCopy, strerror(errno));
        return -1;
    }
    return 0;
}

int UPDATE_SealFile(char *pszPath, const char *pszCopy)
{
    // A file already at the place of the copy counts as lying in RAM, so only its protection
    // decides about copying.
    int bInRam = strcmp(pszPath, pszCopy) == 0 || UPDATE_IsFileInRam(pszPath) == 1;
    int iFd = SealOpen(pszPath);
    if (iFd < 0)
    {
        return -1;
    }
    int iRet = 0;
    if (SealNeedsCopy(iFd, pszPath, bInRam))
    {
        iRet = UPDATE_SealCopy(iFd, pszPath, pszCopy);
        if (iRet == 0)
        {
            // Changed only after a successful copy; on failure the buffer still names the
            // original.
            UPDATE_StrCopy(pszPath, UPDATE_PATH_LEN, pszCopy);
        }
    }
    close(iFd);
    return iRet;
}

int UPDATE_SealPacket(char *pszBinFile)
{
    return UPDATE_SealFile(pszBinFile, UPDATE_TMP_PACKET);
}

int UPDATE_SealHandOverDir(const char *pszBinFile, char *pszDir)
{
    int iFd = SealOpen(pszBinFile);
    if (iFd < 0)
    {
        return -1;
    }
    int iRet = 0;
    int bCopy = SealNeedsCopy(iFd, pszBinFile, UPDATE_PacketOutsideRam(pszBinFile) != 1);
    if (!bCopy)
    {
        iRet = UPDATE_CheckBinFile(pszBinFile, pszDir, UPDATE_PATH_LEN);
        // Evaluated only when the directory could be derived. If UPDATE_CheckBinFile failed, bCopy
        // stays 0 and its status is returned without a copy.
        bCopy = iRet == 0 && !SealDirHolds(pszDir, iFd);
        if (bCopy)
        {
            UPDATE_LOG("package directory %s holds another file than %s: handed over on %s\n",
                       pszDir, pszBinFile, UPDATE_TMP_PACKET);
        }
    }
    if (bCopy)
    {
        iRet = UPDATE_SealCopy(iFd, pszBinFile, UPDATE_TMP_PACKET);
        if (iRet != 0)
        {
            char szCmd[UPDATE_PATH_LEN];
            UPDATE_FileCmdText(UPDATE_PUT_COPY, pszBinFile, UPDATE_TMP_PACKET, szCmd,
                               sizeof(szCmd));
            UPDATE_LOG_ONLY("relocate cmd %s failed.\n", szCmd);
        }
        else
        {
            // Replaces the package's own directory, which UPDATE_CheckBinFile may already have
            // written here.
            UPDATE_StrCopy(pszDir, UPDATE_PATH_LEN, UPDATE_TMP_DIR);
        }
    }
    close(iFd);
    return iRet;
}
