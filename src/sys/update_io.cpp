/*
 * Repeats read and write from the offset already reached until the count is met, the transfer
 * stops advancing or a call fails. UPDATE_WriteAll builds on the write loop and turns its count
 * into plain success or failure, with errno carrying the cause.
 */
#include "sys/update_io.h"

#include <errno.h>
#include <unistd.h>

ssize_t UPDATE_ReadFull(int iFd, void *pBuf, size_t ulCount)
{
    size_t ulDone = 0;

    while (ulDone < ulCount)
    {
        ssize_t lGot = read(iFd, (char *)pBuf + ulDone, ulCount - ulDone);
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        if (lGot < 0)
        {
            // Progress outranks the error: a failure after 4096 of 8192 bytes returns 4096, and
            // only a failure at offset 0 returns -1.
            return ulDone != 0 ? (ssize_t)ulDone : -1;
        }
        if (lGot == 0)
        {
            break;
        }
        ulDone += (size_t)lGot;
    }
    return (ssize_t)ulDone;
}

ssize_t UPDATE_WriteFull(int iFd, const void *pBuf, size_t ulCount)
{
    size_t ulDone = 0;

    while (ulDone < ulCount)
    {
        ssize_t lPut = write(iFd, (const char *)pBuf + ulDone, ulCount - ulDone);
        if (lPut < 0 && errno == EINTR)
        {
            continue;
        }
        if (lPut < 0)
        {
            return ulDone != 0 ? (ssize_t)ulDone : -1;
        }
        if (lPut == 0)
        {
            break; /* no progress: the caller sees a short count */
        }
        ulDone += (size_t)lPut;
    }
    return (ssize_t)ulDone;
}

int UPDATE_WriteAll(int iFd, const void *pBuf, size_t ulCount)
{
    // Cleared so that an errno from earlier work is not reported in place of EIO when a write
    // makes no progress.
    errno = 0;
    if (UPDATE_WriteFull(iFd, pBuf, ulCount) == (ssize_t)ulCount)
    {
        return 0;
    }
    if (errno == 0)
    {
        errno = EIO;
    }
    return -1;
}
