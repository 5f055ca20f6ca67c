/*
 * I/O helpers of the flash applets. The *OrExit helpers print one
 * "update: ..." line on standard error and end the process with status 1 on
 * failure, so the applets read as straight sequences of steps. Whole reads
 * and writes are the program's own (sys/update_io.h): the applets are part
 * of the multi-call program, not programs of their own.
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

/* Anything but exactly ulCount bytes is fatal ("update: short read"). */
void FLASH_ReadOrExit(int iFd, void *pBuf, size_t ulCount);

int FLASH_IoctlOrExit(int iFd, unsigned long ulRequest, void *pArg);

/* A number of an applet's command line: automatic base (0x hex, 0 octal,
 * else decimal), text after the digits ignored, values beyond 32 bits held
 * at 0xffffffff as a 32-bit strtoul would. */
uint32_t FLASH_ParseNumber(const char *pszText);

#endif
