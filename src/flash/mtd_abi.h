/*
 * The Linux MTD character-device interface as the flash code uses it: the
 * records and ioctl request numbers of the kernel's published user ABI,
 * defined here so that the program does not depend on the build machine's
 * kernel headers. Native byte order; the layouts are fixed by the kernel.
 */
#ifndef UPDATE_MTD_ABI_H
#define UPDATE_MTD_ABI_H

#include <stddef.h>
#include <stdint.h>

/* Device types reported by MEMGETINFO. */
#define FLASH_MTD_TYPE_NOR 3
#define FLASH_MTD_TYPE_NAND 4

/* ioctl requests: _IOR('M', 1, 32 bytes), _IOW('M', 2, 8), _IOW('M', 6, 8),
 * _IOW('M', 11, 8). */
#define FLASH_MEMGETINFO 0x80204D01u
#define FLASH_MEMERASE 0x40084D02u
#define FLASH_MEMUNLOCK 0x40084D06u
#define FLASH_MEMGETBADBLOCK 0x40084D0Bu

/* Answer of MEMGETINFO. */
typedef struct
{
    uint8_t ucType;
    uint32_t uiFlags;
    uint32_t uiSize; /* bytes of this device (partition) */
    uint32_t uiEraseSize;
    uint32_t uiWriteSize;
    uint32_t uiOobSize;
    uint64_t ullReserved;
} FLASH_MTD_INFO_S;

/* Argument of MEMERASE and MEMUNLOCK: a byte range of the device. */
typedef struct
{
    uint32_t uiStart;
    uint32_t uiLength;
} FLASH_ERASE_INFO_S;

/* MEMGETBADBLOCK takes a pointer to the block's 64-bit device offset. */
typedef int64_t FLASH_MTD_OFFSET_T;

/* The request numbers encode the argument sizes; keep the records in step. */
static_assert(sizeof(FLASH_MTD_INFO_S) == ((FLASH_MEMGETINFO >> 16) & 0x3fff),
              "MEMGETINFO record size");
static_assert(sizeof(FLASH_ERASE_INFO_S) == ((FLASH_MEMERASE >> 16) & 0x3fff),
              "MEMERASE record size");
static_assert(sizeof(FLASH_ERASE_INFO_S) == ((FLASH_MEMUNLOCK >> 16) & 0x3fff),
              "MEMUNLOCK record size");
static_assert(sizeof(FLASH_MTD_OFFSET_T) == ((FLASH_MEMGETBADBLOCK >> 16) & 0x3fff),
              "MEMGETBADBLOCK argument size");
static_assert(offsetof(FLASH_MTD_INFO_S, uiFlags) == 4 && offsetof(FLASH_MTD_INFO_S, uiSize) == 8 &&
                  offsetof(FLASH_MTD_INFO_S, uiEraseSize) == 12 &&
                  offsetof(FLASH_MTD_INFO_S, uiWriteSize) == 16 &&
                  offsetof(FLASH_MTD_INFO_S, uiOobSize) == 20 &&
                  offsetof(FLASH_MTD_INFO_S, ullReserved) == 24,
              "MEMGETINFO record layout");

#endif
