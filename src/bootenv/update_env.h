/*
 * Boot environment refresh. The boot loader keeps its settings in
 * /dev/mtd2 with a backup in /dev/mtd7, each block led by a CRC-32 of the
 * rest. The older boot loader takes that CRC over 512 KiB, the newer one
 * over 128 KiB; when an update moves from one to the other, both CRCs are
 * recomputed over the block size of the boot loader being installed.
 */
#ifndef UPDATE_ENV_H
#define UPDATE_ENV_H

#include <stdint.h>

#define UPDATE_ENV_SIZE_OLD 0x80000u /* older boot loader */
#define UPDATE_ENV_SIZE_NEW 0x20000u /* newer boot loader, from version 22 patch 15 on */

/* Block size the package's boot loader uses, from its public version. */
uint32_t UPDATE_EnvBlockSize(const char *pszPubVersion);

/* The decision on given texts: installed inner version, board type,
 * boot loader revision and package public version. 1 when the checksums
 * must be recomputed, else 0. */
int UPDATE_EnvNeedRefresh(const char *pszLocalInner, const char *pszBoardType,
                          const char *pszUbootRev, const char *pszPubVersion);

/* The same on the device's probes and the version record. */
int UPDATE_NeedUpdateEnv(void);

/* Recomputes and rewrites both copies, the environment copy on pszEnvDevice
 * completely before the backup on pszBakDevice is touched (the board's
 * devices). 0, or -1 after the failing step's message. */
int UPDATE_UpdateEnv(const char *pszEnvDevice, const char *pszBakDevice);

#endif
