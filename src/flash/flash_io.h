/*
 * I/O helpers of the flash applets. The *OrExit helpers print one
 * "update: ..." line on standard error and end the process with status 1 on
 * failure, so the applets read as straight sequences of steps; the *Full
 * helpers loop over short transfers and interrupted calls and return.
 */
#ifndef UPDATE_FLASH_IO_H
#define UPDATE_FLASH_IO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Prints "update: " and the formatted message on standard error, exits 1. */
[[noreturn]] void FLASH_Die(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

void *FLASH_MallocOrExit(size_t ulSize);
int FLASH_OpenOrExit(const char *pszPath, int iFlags);
off_t FLASH_SeekOrExit(int iFd, off_t llOffset, int iWhence);

/* Bytes transferred (count, or fewer at end of file for a read); on an error
 * the bytes done so far, or -1 when none were. */
ssize_t FLASH_ReadFull(int iFd, void *pBuf, size_t ulCount);
ssize_t FLASH_WriteFull(int iFd, const void *pBuf, size_t ulCount);

/* Anything but exactly ulCount bytes is fatal ("update: short read"). */
void FLASH_ReadOrExit(int iFd, void *pBuf, size_t ulCount);

int FLASH_IoctlOrExit(int iFd, unsigned long ulRequest, void *pArg);

/* A number of an applet's command line: automatic base (0x hex, 0 octal,
 * else decimal), text after the digits ignored, values beyond 32 bits held
 * at 0xffffffff as a 32-bit strtoul would. */
uint32_t FLASH_ParseNumber(const char *pszText);

#endif
