/*
 * A RAM-backed stand-in for the kernel's MTD character devices (and the
 * NVRAM driver), reached through link-time wrapping of the system calls in a
 * test executable only: opening a registered path yields a descriptor whose
 * reads, writes, seeks, status and ioctls act on the fake; every other
 * descriptor goes to the real calls.
 *
 * It behaves like flash: an erase sets one whole erase block to 0xff, a
 * write can only clear bits, a write at the end of the device fails with
 * ENOSPC, NAND writes must be page aligned, erasing a bad block fails with
 * EIO. Device state lives in shared memory, so a forked child's work is
 * visible to the parent that checks it.
 */
#ifndef TEST_FAKE_MTD_H
#define TEST_FAKE_MTD_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bootenv/update_nvram.h"

#define FAKE_MAX_BLOCKS 4096
#define FAKE_MAX_BAD 8
#define FAKE_NONE (-1)

typedef enum
{
    FAKE_KIND_MTD,
    FAKE_KIND_NVRAM,
} FAKE_KIND_E;

typedef struct
{
    char szPath[64];
    FAKE_KIND_E enKind;

    /* MTD geometry and behaviour */
    uint8_t ucType;
    uint32_t uiSize;
    uint32_t uiEraseSize;
    uint32_t uiWriteSize;
    int iBadBlockErrno; /* MEMGETBADBLOCK fails with this errno (EOPNOTSUPP: no bad-block info) */
    int iBadCount;
    uint32_t auiBad[FAKE_MAX_BAD];

    /* failures on demand: the first operation touching the offset fails */
    int64_t llFailEraseAt;
    int iFailEraseErrno;
    int64_t llFailWriteAt;
    int iFailWriteErrno;
    int64_t llFailReadAt;
    int64_t llFlipReadAt; /* reads return this byte with bit 0 inverted */

    /* what the code under test did */
    unsigned uiOpens;
    unsigned uiOpenFlags;
    unsigned uiInfoCalls;
    unsigned uiEraseCalls;
    unsigned uiBadBlockCalls;
    unsigned uiUnlockCalls;
    unsigned uiCloses;
    unsigned auiErased[FAKE_MAX_BLOCKS]; /* erase count per block */

    /* NVRAM driver */
    int iNvramErrno;
    unsigned uiNvramCalls;
    unsigned long ulNvramRequest;
    NVRAM_VALUE_S stNvram;

    unsigned char *pucData;
} FAKE_DEV_S;

/* Registers a device; its contents start as ucFill (0xff: erased). */
FAKE_DEV_S *FAKE_AddMtd(const char *pszPath, uint8_t ucType, uint32_t uiSize, uint32_t uiEraseSize,
                        uint32_t uiWriteSize, unsigned char ucFill = 0xff);
FAKE_DEV_S *FAKE_AddNvram(const char *pszPath);
/* Forgets every device. */
void FAKE_Reset(void);

/* Blocks of the device erased exactly iTimes. */
std::vector<uint32_t> FAKE_BlocksErased(const FAKE_DEV_S *pstDev, unsigned uiTimes);

/* Result of a function run in a forked child with its output captured. */
typedef struct
{
    int iStatus; /* exit status, or -1 when the child did not exit normally */
    std::string strOut;
    std::string strErr;
} FAKE_RUN_S;

typedef int (*FAKE_MAIN_FN)(int iArgc, char **apszArgv);

/* Runs pfnMain(argv) in a forked child. The child ends with the function's
 * result, or with whatever status the function exits with. */
FAKE_RUN_S FAKE_RunChild(FAKE_MAIN_FN pfnMain, const std::vector<std::string> &astrArgs);

#endif
