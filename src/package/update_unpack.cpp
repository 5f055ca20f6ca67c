/*
 * Copies one byte range of a package, such as a sub-image, into a file of its own. The public
 * functions differ only in how the target is opened: UPDATE_UnpackFile opens the name as it is,
 * while the fresh variant, which UPDATE_UnpackUpdate uses for the updater, creates it with a given
 * mode. All of them pass through UnpackTo, which owns the buffer and both descriptors and
 * positions the package before UnpackCopy moves the data. Offset and length are taken as given, so
 * a caller has to check the table entry beforehand.
 */
#include "package/update_unpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "sys/update_file.h"
#include "sys/update_io.h"

#define UNPACK_FILE_MODE 0777
#define UNPACK_UMASK_MODE (-1) /* UNPACK_FILE_MODE less the umask, the file opened as it is */

/* Copies ulLeft bytes from the current position of fdBin to fdOut in chunks
 * of UPDATE_PACKET_CHUNK. */
static int UnpackCopy(int fdBin, int fdOut, uint32_t ulLeft, unsigned char *pucBuf,
                      const char *pszBinFile)
{
    for (;;)
    {
        ssize_t lGot = UPDATE_ReadFull(fdBin, pucBuf, UPDATE_PACKET_CHUNK);
        if (lGot < 0)
        {
            UPDATE_LOG("read bin file fail");
            return -1;
        }
        if (lGot == 0)
        {
            /* A cut package must not leave a cut updater or archive that
             * looks complete. */
            if (ulLeft != 0)
            {
                UPDATE_LOG("Binfile %s ends %lu bytes before the end of the sub image\n",
                           pszBinFile, (unsigned long)ulLeft);
                return -1;
            }
            return 0;
        }
        // The read may run past the sub-image into what follows, so the last write is cut to
        // ulLeft. With 300000 bytes to copy, the first pass writes 262144 and leaves 37856; the
        // second may read a full chunk but writes only 37856. A length of 0 ends here with an
        // empty target.
        int bLast = (uint32_t)lGot >= ulLeft || (size_t)lGot >= UINT32_MAX;
        size_t ulWrite = bLast ? ulLeft : (size_t)lGot;
        if (!bLast)
        {
            // Cannot wrap: this branch is taken only when lGot is below ulLeft, so at least one
            // byte remains.
            ulLeft -= (uint32_t)lGot;
        }
        if (UPDATE_WriteAll(fdOut, pucBuf, ulWrite) != 0)
        {
            UPDATE_LOG("write new file fail");
            return -1;
        }
        if (bLast)
        {
            return 0;
        }
    }
}

/* The target: opened as it is with the umask's mode, or made afresh with iMode. */
static int UnpackOpenTarget(const char *pszUnpackFileName, int iMode)
{
    if (iMode == UNPACK_UMASK_MODE)
    {
        // The mode applies only when the file is created; an existing file is emptied and keeps
        // its own mode.
        return open(pszUnpackFileName, O_RDWR | O_CREAT | O_TRUNC, UNPACK_FILE_MODE);
    }
    return UPDATE_FileCreate(pszUnpackFileName, (mode_t)iMode);
}

static int UnpackTo(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                    const char *pszUnpackFileName, int iMode)
{
    // Stays -1 until the copy has run, so each early jump to the cleanup reports failure.
    int iRet = -1;
    int fdBin = -1;
    int fdOut = -1;
    unsigned char *pucBuf = (unsigned char *)calloc(1, UPDATE_PACKET_CHUNK);
    if (pucBuf == nullptr)
    {
        printf(UPDATE_MSG_MALLOC_HEAD);
        fflush(stdout);
        goto out;
    }
    fdBin = UPDATE_FileOpenRead(pszBinFile);
    if (fdBin < 0)
    {
        UPDATE_LOG("Get Binfile: %s failed\n", pszBinFile);
        goto out;
    }
    /* A negative offset (a package of 2 GiB or more) fails here. */
    if (lseek(fdBin, (off_t)iFileOffset, SEEK_SET) < 0)
    {
        UPDATE_LOG("lseek image file failed. BinFile:%s\n", pszBinFile);
        goto out;
    }
    // Opened last, so a package that cannot be opened or positioned leaves an existing target
    // untouched.
    fdOut = UnpackOpenTarget(pszUnpackFileName, iMode);
    if (fdOut < 0)
    {
        UPDATE_LOG("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        goto out;
    }
    iRet = UnpackCopy(fdBin, fdOut, ulFileLength, pucBuf, pszBinFile);
// Reached on success and failure alike; descriptors still at -1 were never opened, and free
// accepts a null buffer.
out:
    if (fdOut >= 0)
    {
        close(fdOut);
    }
    if (fdBin >= 0)
    {
        close(fdBin);
    }
    free(pucBuf);
    return iRet;
}

int UPDATE_UnpackFile(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                      const char *pszUnpackFileName)
{
    return UnpackTo(pszBinFile, iFileOffset, ulFileLength, pszUnpackFileName, UNPACK_UMASK_MODE);
}

int UPDATE_UnpackFileFresh(const char *pszBinFile, int32_t iFileOffset, uint32_t ulFileLength,
                           const char *pszUnpackFileName, mode_t uiMode)
{
    return UnpackTo(pszBinFile, iFileOffset, ulFileLength, pszUnpackFileName, (int)uiMode);
}

int UPDATE_UnpackUpdate(const SUB_IMAGE_S *pstEntry, const char *pszBinFile)
{
    UPDATE_LOG_ONLY("replace update ......\n");
    UPDATE_LOG_ONLY("read FileName:%.*s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
                    SUB_IMAGE_NAME_LEN - 1, pstEntry->FileName, (int)pstEntry->FileLength,
                    (int)pstEntry->FileOffset, pszBinFile);
    // The unsigned table offset becomes signed here: 0x80000000 turns into -2147483648, which the
    // seek in UnpackTo refuses.
    int iRet = UPDATE_UnpackFileFresh(pszBinFile, (int32_t)pstEntry->FileOffset,
                                      pstEntry->FileLength, UPDATE_TMP_BUSYBOX, UPDATE_EXEC_MODE);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("unpack update to %s failed.\n", UPDATE_TMP_BUSYBOX);
    }
    return iRet;
}
