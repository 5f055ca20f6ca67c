/*
 * Wraps allocation, file and ioctl calls so that the flash applets need no error branches: each
 * wrapper returns only on success and otherwise ends in FLASH_Die, which exits the process.
 * Descriptors and buffers still open at that point are left to the kernel.
 */
#include "flash/flash_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sys/update_io.h"

void FLASH_Die(const char *pszFmt, ...)
{
    va_list ap;

    /* Progress text may still sit in the stdout buffer; let it out first so
     * that a console shows the message after the last progress line. */
    fflush(stdout);
    fputs("update: ", stderr);
    va_start(ap, pszFmt);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    exit(1);
}

void *FLASH_MallocOrExit(size_t ulSize)
{
    void *p = malloc(ulSize);
    // malloc(0) may legally return null, so null counts as failure only for a nonzero size.
    if (p == nullptr && ulSize != 0)
    {
        FLASH_Die("out-of-memory\n");
    }
    return p;
}

int FLASH_OpenOrExit(const char *pszPath, int iFlags)
{
    int iFd = open(pszPath, iFlags, 0666);
    if (iFd < 0)
    {
        // strerror(errno) is evaluated before FLASH_Die is entered, so its fflush cannot change
        // the reported error.
        FLASH_Die("can't open '%s' (error %s)\n", pszPath, strerror(errno));
    }
    return iFd;
}

off_t FLASH_SeekOrExit(int iFd, off_t llOffset, int iWhence)
{
    off_t llPos = lseek(iFd, llOffset, iWhence);
    if (llPos == (off_t)-1)
    {
        if (iWhence == SEEK_SET)
        {
            FLASH_Die("lseek(%lu) (error %s)\n", (unsigned long)llOffset, strerror(errno));
        }
        FLASH_Die("lseek (error %s)\n", strerror(errno));
    }
    return llPos;
}

void FLASH_ReadOrExit(int iFd, void *pBuf, size_t ulCount)
{
    if (ulCount == 0)
    {
        return;
    }
    // The signed comparison makes a negative result a mismatch too.
    if (UPDATE_ReadFull(iFd, pBuf, ulCount) != (ssize_t)ulCount)
    {
        FLASH_Die("short read\n");
    }
}

int FLASH_IoctlOrExit(int iFd, unsigned long ulRequest, void *pArg)
{
    int iRet = ioctl(iFd, ulRequest, pArg);
    if (iRet < 0)
    {
        FLASH_Die("ioctl %#x failed (error %s)\n", (unsigned)ulRequest, strerror(errno));
    }
    return iRet;
}

uint32_t FLASH_ParseNumber(const char *pszText)
{
    unsigned long long ullValue = strtoull(pszText, nullptr, 0);
    // Clamps instead of truncating: 0x100000001 gives 0xffffffff, not 1.
    return ullValue > UINT32_MAX ? UINT32_MAX : (uint32_t)ullValue;
}
