/*
 * Partition writers: one image, a byte range of a file, into one partition
 * of the board, on NOR, NAND or eMMC, with the device's tools and the
 * program's own flash applets. The package writer and the single-image
 * writer share one rule table and one attempt loop; they differ in the
 * applet program, the root file-system probes and the NOR target.
 */
#ifndef UPDATE_FLASH_H
#define UPDATE_FLASH_H

#include <stdint.h>

#include "flash/board.h"

/* Writes an image of the update package through the applets of
 * "/tmp/busybox". pszDevice is exactly the slot device of g_pstBoard;
 * uiPartSize is the low 32 bits of the paired layout entry's size;
 * FlashOffset is the absolute offset on the chip (NOR and eMMC only).
 * 0 when the image is in place or the configuration was wiped; -1 after ten
 * failed attempts or a failed eMMC command; the erase status when a NAND
 * erase failed. */
int UPDATE_WriteFlash(const char *pszDevice, const char *pszBinFile, uint32_t uiPartSize,
                      FLASH_TYPE_E enFlashType, uint32_t FileOffset, uint32_t FileLength,
                      uint32_t FlashOffset);

/* Writes a bare image file through the applets of "/bin/busybox", without
 * root file-system probes. On NOR the image goes to offset 0 of its own
 * partition device, so FlashOffset is not used there. Results as above. */
int UPDATE_WriteImage(const char *pszDevice, const char *pszBinFile, uint32_t uiPartSize,
                      FLASH_TYPE_E enFlashType, uint32_t FileOffset, uint32_t FileLength,
                      uint32_t FlashOffset);

/* Compares an image of ullSize bytes with the room of its target, board
 * slot iSlot and layout entry iPart, before anything is erased. The room on
 * NAND is the MTD driver's size of the slot device less its bad blocks; on
 * NOR the layout entry's size, within the chip; on eMMC the layout entry's
 * size. 0 when it fits or the room cannot be learnt (no MTD device there,
 * no layout size: the writer's own erase fails the same way); -1 with one
 * line naming the image, its size, the device and its room. */
int UPDATE_CheckImageFits(const char *pszImage, uint64_t ullSize, int iSlot, int iPart);

/* Lines of /proc/mtd that begin with "mtd"; 0 when it cannot be opened. */
int UPDATE_CountMtd(void);

/* Kills the JFFS2 garbage collector of every MTD device. */
void UPDATE_StopJffs2Gc(void);

#endif
