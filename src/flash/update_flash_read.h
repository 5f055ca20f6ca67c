/*
 * Reading an installed image back from its partition, as the partition
 * writer put it there: on NAND from the partition's start, skipping the
 * blocks the driver reports bad (nandwrite skips them the same way); on NOR
 * from the whole chip at the image's flash offset (flashcp writes there).
 */
#ifndef UPDATE_FLASH_READ_H
#define UPDATE_FLASH_READ_H

#include <stdint.h>

/* The first ullLength bytes the writer put for the item of board slot
 * iSlot into pucBuf. 0, or -1 with a log line: the device cannot be read,
 * ends first, or the board writes the item in a way that cannot be read
 * back byte for byte (eMMC's tool, NAND with its out-of-band data). */
int UPDATE_ReadFlashImage(int iSlot, uint32_t uiFlashOffset, uint64_t ullLength, uint8_t *pucBuf);

#endif
