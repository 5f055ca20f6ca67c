#include "bootenv/update_nvram.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "entry/update_defs.h"

/* The open message always names line 55: that text is part of the console
 * output others read, not a pointer into this file. */
#define NVRAM_OPEN_LINE 55

int SetEnvToFlash(const NVRAM_VALUE_S *pstValue)
{
    int iFd = open(UPDATE_NVRAM_DEV, O_RDWR);
    if (iFd < 0)
    {
        printf("open %s failed in %s at line %d\n", UPDATE_NVRAM_DEV, "SetEnvToFlash",
               NVRAM_OPEN_LINE);
        fflush(stdout);
        return -1;
    }

    int iRet = 0;
    /* The driver only reads the record; the request type takes a plain pointer. */
    if (ioctl(iFd, NVRAM_IOC_SET_VALUE, (void *)pstValue) < 0)
    {
        printf("Failed to set nvram value(%s) of %s, errno(%s)\n", pstValue->szValue,
               pstValue->szName, strerror(errno));
        fflush(stdout);
        iRet = -1;
    }
    close(iFd);
    return iRet;
}
