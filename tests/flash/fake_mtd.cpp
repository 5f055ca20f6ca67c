/*
 * Diverts wrapped system calls to RAM-backed devices and passes the rest to the real functions.
 * Registration fills a slot in a shared device table, and opening a registered path ties a
 * descriptor to that slot. Later calls look the descriptor up and reach a helper that applies any
 * injected failure, changes the bytes or position, and counts what happened. Devices must be
 * registered before a fork, so that the child inherits the same mappings and the parent can
 * inspect them afterwards.
 */
#include "fake_mtd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

/* Relative: the benchmarks build this file without tests/ on the include path. */
#include "../common/read_file.h"
#include "flash/mtd_abi.h"

#define FAKE_MAX_DEVS 4
#define FAKE_MAX_FDS 16
#define FAKE_MTD_MAJOR 90

// The linker's wrap option binds each __real_ name to the original function and sends ordinary
// calls to the __wrap_ one. C linkage keeps the names unmangled, which that matching depends on.
extern "C"
{
    int __real_open(const char *pszPath, int iFlags, ...);
    int __real_open64(const char *pszPath, int iFlags, ...);
    int __real___open_2(const char *pszPath, int iFlags);
    int __real___open64_2(const char *pszPath, int iFlags);
    int __real_close(int iFd);
    ssize_t __real_read(int iFd, void *pBuf, size_t ulCount);
    ssize_t __real_write(int iFd, const void *pBuf, size_t ulCount);
    off_t __real_lseek(int iFd, off_t llOffset, int iWhence);
    off64_t __real_lseek64(int iFd, off64_t llOffset, int iWhence);
    int __real_fstat(int iFd, struct stat *pstStat);
    int __real_fstat64(int iFd, struct stat64 *pstStat);
    int __real_ioctl(int iFd, unsigned long ulRequest, ...);
}

namespace
{

/* Devices live in shared memory so that a forked child's work shows in the parent. */
FAKE_DEV_S *s_pstDevs = nullptr;

// One open descriptor with its own position. A null pstDev marks a free entry, so the zero-filled
// table starts out empty. The table is ordinary memory: after a fork, parent and child each have
// their own copy, while the device counters stay common.
struct FAKE_FD_S
{
    int iFd;
    FAKE_DEV_S *pstDev;
    uint64_t ullPos;
};
FAKE_FD_S s_astFds[FAKE_MAX_FDS];

void *SharedAlloc(size_t ulSize)
{
    // Anonymous mappings start zero-filled, so a new device table has only empty paths, which is
    // what marks its slots as free.
    void *p = mmap(nullptr, ulSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
    {
        abort();
    }
    return p;
}

FAKE_DEV_S *FindDev(const char *pszPath)
{
    // Before the first registration there is no table, and every path goes to the real open.
    if (s_pstDevs == nullptr || pszPath == nullptr)
    {
        return nullptr;
    }
    for (int i = 0; i < FAKE_MAX_DEVS; i++)
    {
        if (s_pstDevs[i].szPath[0] != '\0' && strcmp(s_pstDevs[i].szPath, pszPath) == 0)
        {
            return &s_pstDevs[i];
        }
    }
    return nullptr;
}

FAKE_FD_S *FindFd(int iFd)
{
    for (FAKE_FD_S &stFd : s_astFds)
    {
        // The pstDev test comes first because a closed entry keeps its old number, which the
        // system may since have given to an unrelated file.
        if (stFd.pstDev != nullptr && stFd.iFd == iFd)
        {
            return &stFd;
        }
    }
    return nullptr;
}

/* A fake descriptor is a real one on /dev/null, so numbers never collide. */
int FakeOpen(FAKE_DEV_S *pstDev, int iFlags)
{
    for (FAKE_FD_S &stFd : s_astFds)
    {
        if (stFd.pstDev == nullptr)
        {
            // Calls the real open directly, and a failure here leaves the entry free with errno as
            // the system set it.
            int iFd = __real_open("/dev/null", O_RDWR | O_CLOEXEC);
            if (iFd < 0)
            {
                return -1;
            }
            stFd = {iFd, pstDev, 0};
            pstDev->uiOpens++;
            pstDev->uiOpenFlags = (unsigned)iFlags;
            return iFd;
        }
    }
    errno = EMFILE;
    return -1;
}

int Fail(int iErrno)
{
    errno = iErrno;
    return -1;
}

// Tests whether an injected offset lies in the half-open range from ullStart. With start 0x20000
// and length 0x20000, offset 0x20000 hits and 0x40000 does not. FAKE_NONE is negative and so never
// hits, nor does an empty range.
bool Touches(int64_t llAt, uint64_t ullStart, uint64_t ullLen)
{
    return llAt >= 0 && (uint64_t)llAt >= ullStart && (uint64_t)llAt < ullStart + ullLen;
}

bool IsBad(const FAKE_DEV_S *pstDev, uint32_t uiBlockStart)
{
    for (int i = 0; i < pstDev->iBadCount; i++)
    {
        if (pstDev->auiBad[i] == uiBlockStart)
        {
            return true;
        }
    }
    return false;
}

// Reads are cut at the end of the device: at position 0x5ff00 of a 0x60000-byte device, a request
// for 0x1000 bytes returns 0x100, and the next read returns 0. A failed read copies nothing and
// leaves the position alone.
ssize_t FakeRead(FAKE_FD_S *pstFd, void *pBuf, size_t ulCount)
{
    FAKE_DEV_S *pstDev = pstFd->pstDev;
    if (pstDev->enKind != FAKE_KIND_MTD)
    {
        return Fail(EINVAL);
    }
    if (pstFd->ullPos >= pstDev->uiSize)
    {
        return 0;
    }
    uint64_t ullLen = ulCount;
    if (pstFd->ullPos + ullLen > pstDev->uiSize)
    {
        ullLen = pstDev->uiSize - pstFd->ullPos;
    }
    if (Touches(pstDev->llFailReadAt, pstFd->ullPos, ullLen))
    {
        return Fail(EIO);
    }
    memcpy(pBuf, pstDev->pucData + pstFd->ullPos, ullLen);
    // Flips the bit in the caller's buffer only. The stored bytes stay as written, so a test can
    // tell a read error from a bad write.
    if (Touches(pstDev->llFlipReadAt, pstFd->ullPos, ullLen))
    {
        ((unsigned char *)pBuf)[pstDev->llFlipReadAt - (int64_t)pstFd->ullPos] ^= 0x01;
    }
    pstFd->ullPos += ullLen;
    return (ssize_t)ullLen;
}

ssize_t FakeWrite(FAKE_FD_S *pstFd, const void *pBuf, size_t ulCount)
{
    FAKE_DEV_S *pstDev = pstFd->pstDev;
    if (pstDev->enKind != FAKE_KIND_MTD)
    {
        return Fail(EINVAL);
    }
    if (pstFd->ullPos >= pstDev->uiSize)
    {
        return Fail(ENOSPC);
    }
    uint64_t ullLen = ulCount;
    if (pstFd->ullPos + ullLen > pstDev->uiSize)
    {
        ullLen = pstDev->uiSize - pstFd->ullPos;
    }
    // Alignment is checked on the length left after cutting at the device end, and before anything
    // is stored. With 2048-byte pages, 4096 bytes at 2048 pass, while 1000 bytes at 0 fail with
    // EINVAL.
    if (pstDev->ucType == FLASH_MTD_TYPE_NAND &&
        (pstFd->ullPos % pstDev->uiWriteSize != 0 || ullLen % pstDev->uiWriteSize != 0))
    {
        return Fail(EINVAL);
    }
    // An injected failure rejects the whole write: no byte before the offset is programmed either.
    // An errno of 0 means the test chose none, so EIO is used.
    if (Touches(pstDev->llFailWriteAt, pstFd->ullPos, ullLen))
    {
        return Fail(pstDev->iFailWriteErrno != 0 ? pstDev->iFailWriteErrno : EIO);
    }
    const unsigned char *pucSrc = (const unsigned char *)pBuf;
    // Writing 0x3c over 0xf0 leaves 0x30. Only erased bytes take the new value unchanged, so a
    // missing erase shows up as wrong data.
    for (uint64_t i = 0; i < ullLen; i++)
    {
        pstDev->pucData[pstFd->ullPos + i] &= pucSrc[i]; /* programming only clears bits */
    }
    pstFd->ullPos += ullLen;
    return (ssize_t)ullLen;
}

int FakeErase(FAKE_DEV_S *pstDev, const FLASH_ERASE_INFO_S *pstErase)
{
    // The sum is formed in 64 bits; in 32 bits, start 0xfffe0000 plus length 0x20000 would wrap to
    // 0 and pass the size check.
    uint64_t ullEnd = (uint64_t)pstErase->uiStart + pstErase->uiLength;
    if (pstErase->uiStart % pstDev->uiEraseSize != 0 ||
        pstErase->uiLength % pstDev->uiEraseSize != 0 || ullEnd > pstDev->uiSize)
    {
        return Fail(EINVAL);
    }
    // Counts valid requests, not blocks, and does so before any failure. One request may cover
    // several blocks; those ahead of a bad or failing block stay erased.
    pstDev->uiEraseCalls++;
    for (uint64_t ullAt = pstErase->uiStart; ullAt < ullEnd; ullAt += pstDev->uiEraseSize)
    {
        if (IsBad(pstDev, (uint32_t)ullAt))
        {
            return Fail(EIO);
        }
        if (Touches(pstDev->llFailEraseAt, ullAt, pstDev->uiEraseSize))
        {
            return Fail(pstDev->iFailEraseErrno != 0 ? pstDev->iFailEraseErrno : EIO);
        }
        memset(pstDev->pucData + ullAt, 0xff, pstDev->uiEraseSize);
        uint64_t ullBlock = ullAt / pstDev->uiEraseSize;
        // Blocks beyond the counter array are still erased, just not counted.
        if (ullBlock < FAKE_MAX_BLOCKS)
        {
            pstDev->auiErased[ullBlock]++;
        }
    }
    return 0;
}

int FakeBadBlock(FAKE_DEV_S *pstDev, const FLASH_MTD_OFFSET_T *pllOffset)
{
    // Counted before the injected error, so tests can see how often the code asked even when each
    // answer was a failure.
    pstDev->uiBadBlockCalls++;
    if (pstDev->iBadBlockErrno != 0)
    {
        return Fail(pstDev->iBadBlockErrno);
    }
    if (*pllOffset < 0 || (uint64_t)*pllOffset >= pstDev->uiSize)
    {
        return Fail(EINVAL);
    }
    // Rounds down to the block start, because auiBad holds block starts: offset 0x21000 with
    // 0x20000-byte blocks becomes 0x20000.
    uint32_t uiBlock = (uint32_t)*pllOffset - (uint32_t)*pllOffset % pstDev->uiEraseSize;
    return IsBad(pstDev, uiBlock) ? 1 : 0;
}

int FakeIoctl(FAKE_DEV_S *pstDev, unsigned long ulRequest, void *pArg)
{
    if (pstDev->enKind == FAKE_KIND_NVRAM)
    {
        if (ulRequest != NVRAM_IOC_SET_VALUE)
        {
            return Fail(ENOTTY);
        }
        // The call and its request are recorded even when an injected errno follows, but the value
        // is copied only on success.
        pstDev->uiNvramCalls++;
        pstDev->ulNvramRequest = ulRequest;
        if (pstDev->iNvramErrno != 0)
        {
            return Fail(pstDev->iNvramErrno);
        }
        memcpy(&pstDev->stNvram, pArg, sizeof(pstDev->stNvram));
        return 0;
    }
    switch (ulRequest)
    {
    case FLASH_MEMGETINFO:
    {
        FLASH_MTD_INFO_S stInfo;
        // Clears the whole record first, so that fields the fake does not fill reach the caller as
        // zero.
        memset(&stInfo, 0, sizeof(stInfo));
        stInfo.ucType = pstDev->ucType;
        stInfo.uiSize = pstDev->uiSize;
        stInfo.uiEraseSize = pstDev->uiEraseSize;
        stInfo.uiWriteSize = pstDev->uiWriteSize;
        pstDev->uiInfoCalls++;
        memcpy(pArg, &stInfo, sizeof(stInfo));
        return 0;
    }
    case FLASH_MEMERASE:
        return FakeErase(pstDev, (const FLASH_ERASE_INFO_S *)pArg);
    case FLASH_MEMGETBADBLOCK:
        return FakeBadBlock(pstDev, (const FLASH_MTD_OFFSET_T *)pArg);
    case FLASH_MEMUNLOCK:
        pstDev->uiUnlockCalls++;
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

off64_t FakeSeek(FAKE_FD_S *pstFd, off64_t llOffset, int iWhence)
{
    int64_t llBase = 0;
    if (iWhence == SEEK_CUR)
    {
        llBase = (int64_t)pstFd->ullPos;
    }
    else if (iWhence == SEEK_END)
    {
        llBase = pstFd->pstDev->uiSize;
    }
    else if (iWhence != SEEK_SET)
    {
        return Fail(EINVAL);
    }
    // The end itself is a valid position, from which reads return 0 and writes fail with ENOSPC.
    // Anything beyond it or below 0 is refused without moving.
    if (llBase + llOffset < 0 || llBase + llOffset > (int64_t)pstFd->pstDev->uiSize)
    {
        return Fail(EINVAL);
    }
    pstFd->ullPos = (uint64_t)(llBase + llOffset);
    return (off64_t)pstFd->ullPos;
}

/* fstat and fstat64 differ only in the record type. */
template <typename STAT_T> int FakeFstat(int iFd, STAT_T *pstStat, int (*pfnReal)(int, STAT_T *))
{
    FAKE_FD_S *pstFd = FindFd(iFd);
    if (pstFd == nullptr)
    {
        return pfnReal(iFd, pstStat);
    }
    memset(pstStat, 0, sizeof(*pstStat));
    // Reports a character device, so code that rejects other file types accepts the fake.
    pstStat->st_mode = S_IFCHR | 0600;
    // The table index is doubled, so slot 1 becomes 90:2. Linux numbers MTD devices this way, with
    // even minors for read-write nodes and odd ones for read-only.
    pstStat->st_rdev = makedev(FAKE_MTD_MAJOR, (unsigned)(pstFd->pstDev - s_pstDevs) * 2);
    return 0;
}

mode_t OpenMode(int iFlags, va_list ap)
{
    // With none of these bits set, the variadic argument is left unread, since a caller that
    // creates nothing need not pass a mode.
    return (iFlags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

} // namespace

// Takes the first slot with an empty path and aborts when all four are in use. The returned
// pointer goes into the shared table, so a test can set failures and bad blocks on it before
// running the code.
FAKE_DEV_S *FAKE_AddMtd(const char *pszPath, uint8_t ucType, uint32_t uiSize, uint32_t uiEraseSize,
                        uint32_t uiWriteSize, unsigned char ucFill)
{
    if (s_pstDevs == nullptr)
    {
        s_pstDevs = (FAKE_DEV_S *)SharedAlloc(sizeof(FAKE_DEV_S) * FAKE_MAX_DEVS);
    }
    for (int i = 0; i < FAKE_MAX_DEVS; i++)
    {
        FAKE_DEV_S *pstDev = &s_pstDevs[i];
        if (pstDev->szPath[0] == '\0')
        {
            memset(pstDev, 0, sizeof(*pstDev));
            snprintf(pstDev->szPath, sizeof(pstDev->szPath), "%s", pszPath);
            pstDev->enKind = FAKE_KIND_MTD;
            pstDev->ucType = ucType;
            pstDev->uiSize = uiSize;
            pstDev->uiEraseSize = uiEraseSize;
            pstDev->uiWriteSize = uiWriteSize;
            // Zero is a real offset, so the cleared fields must be set to FAKE_NONE, or the first
            // access to the device would fail.
            pstDev->llFailEraseAt = FAKE_NONE;
            pstDev->llFailWriteAt = FAKE_NONE;
            pstDev->llFailReadAt = FAKE_NONE;
            pstDev->llFlipReadAt = FAKE_NONE;
            // mmap refuses a length of 0, and SharedAlloc would abort on that. An empty device
            // therefore has a null pucData, which FAKE_Reset checks for.
            if (uiSize != 0)
            {
                pstDev->pucData = (unsigned char *)SharedAlloc(uiSize);
                memset(pstDev->pucData, ucFill, uiSize);
            }
            return pstDev;
        }
    }
    abort();
}

FAKE_DEV_S *FAKE_AddNvram(const char *pszPath)
{
    FAKE_DEV_S *pstDev = FAKE_AddMtd(pszPath, 0, 0, 0, 0);
    pstDev->enKind = FAKE_KIND_NVRAM;
    return pstDev;
}

// Unmaps the buffers while their sizes are still known, then clears the slots. The table stays
// mapped for the next test, so device pointers obtained earlier now refer to blank slots.
// Descriptors left open are closed too.
void FAKE_Reset(void)
{
    if (s_pstDevs == nullptr)
    {
        return;
    }
    for (int i = 0; i < FAKE_MAX_DEVS; i++)
    {
        if (s_pstDevs[i].pucData != nullptr)
        {
            munmap(s_pstDevs[i].pucData, s_pstDevs[i].uiSize);
        }
    }
    memset(s_pstDevs, 0, sizeof(FAKE_DEV_S) * FAKE_MAX_DEVS);
    for (FAKE_FD_S &stFd : s_astFds)
    {
        if (stFd.pstDev != nullptr)
        {
            __real_close(stFd.iFd);
        }
        stFd = {-1, nullptr, 0};
    }
}

// Passing 0 for uiTimes lists the untouched blocks. The erase size must not be 0, and blocks
// without a counter are left out.
std::vector<uint32_t> FAKE_BlocksErased(const FAKE_DEV_S *pstDev, unsigned uiTimes)
{
    std::vector<uint32_t> auiBlocks;
    uint32_t uiBlocks = pstDev->uiSize / pstDev->uiEraseSize;
    for (uint32_t i = 0; i < uiBlocks && i < FAKE_MAX_BLOCKS; i++)
    {
        if (pstDev->auiErased[i] == uiTimes)
        {
            auiBlocks.push_back(i);
        }
    }
    return auiBlocks;
}

FAKE_RUN_S FAKE_RunChild(FAKE_MAIN_FN pfnMain, const std::vector<std::string> &astrArgs)
{
    char szOut[] = "/tmp/fake_mtd_outXXXXXX";
    char szErr[] = "/tmp/fake_mtd_errXXXXXX";
    int iOut = mkstemp(szOut);
    int iErr = mkstemp(szErr);
    FAKE_RUN_S stRun = {-1, "", ""};

    // Text still buffered at the fork would be copied into the child and flushed again into its
    // captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t iPid = fork();
    if (iPid == 0)
    {
        // The child gets writable copies, because argv is not const and the function may alter its
        // words.
        std::vector<std::string> astrCopy(astrArgs);
        std::vector<char *> apszArgv;
        for (std::string &str : astrCopy)
        {
            apszArgv.push_back(&str[0]);
        }
        apszArgv.push_back(nullptr);
        dup2(iOut, STDOUT_FILENO);
        dup2(iErr, STDERR_FILENO);
        int iRet = pfnMain((int)astrCopy.size(), apszArgv.data());
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers inherited from the test program. The mask gives the status
        // a shell would see: -1 becomes 255.
        _exit(iRet & 0xff);
    }
    int iStatus = 0;
    // A child killed by a signal, or a failed fork, leaves the status at -1, which no normal exit
    // can produce.
    if (iPid > 0 && waitpid(iPid, &iStatus, 0) == iPid && WIFEXITED(iStatus))
    {
        stRun.iStatus = WEXITSTATUS(iStatus);
    }
    stRun.strOut = TEST_ReadFile(szOut);
    stRun.strErr = TEST_ReadFile(szErr);
    __real_close(iOut);
    __real_close(iErr);
    unlink(szOut);
    unlink(szErr);
    return stRun;
}

/* The wrapped calls. */
extern "C"
{

    int __wrap_open(const char *pszPath, int iFlags, ...)
    {
        va_list ap;
        va_start(ap, iFlags);
        mode_t uiMode = OpenMode(iFlags, ap);
        va_end(ap);
        FAKE_DEV_S *pstDev = FindDev(pszPath);
        return pstDev != nullptr ? FakeOpen(pstDev, iFlags) : __real_open(pszPath, iFlags, uiMode);
    }

    int __wrap_open64(const char *pszPath, int iFlags, ...)
    {
        va_list ap;
        va_start(ap, iFlags);
        mode_t uiMode = OpenMode(iFlags, ap);
        va_end(ap);
        FAKE_DEV_S *pstDev = FindDev(pszPath);
        return pstDev != nullptr ? FakeOpen(pstDev, iFlags)
                                 : __real_open64(pszPath, iFlags, uiMode);
    }

    // glibc's fortified headers can turn a two-argument open into this call, which would otherwise
    // slip past the fake.
    int __wrap___open_2(const char *pszPath, int iFlags)
    {
        FAKE_DEV_S *pstDev = FindDev(pszPath);
        return pstDev != nullptr ? FakeOpen(pstDev, iFlags) : __real___open_2(pszPath, iFlags);
    }

    int __wrap___open64_2(const char *pszPath, int iFlags)
    {
        FAKE_DEV_S *pstDev = FindDev(pszPath);
        return pstDev != nullptr ? FakeOpen(pstDev, iFlags) : __real___open64_2(pszPath, iFlags);
    }

    int __wrap_close(int iFd)
    {
        FAKE_FD_S *pstFd = FindFd(iFd);
        if (pstFd != nullptr)
        {
            // The counter is reached through pstDev, so it must be raised before that pointer is
            // cleared to free the entry. The descriptor underneath is real and still has to be
            // closed below.
            pstFd->pstDev->uiCloses++;
            pstFd->pstDev = nullptr;
        }
        return __real_close(iFd);
    }

    ssize_t __wrap_read(int iFd, void *pBuf, size_t ulCount)
    {
        FAKE_FD_S *pstFd = FindFd(iFd);
        return pstFd != nullptr ? FakeRead(pstFd, pBuf, ulCount) : __real_read(iFd, pBuf, ulCount);
    }

    ssize_t __wrap_write(int iFd, const void *pBuf, size_t ulCount)
    {
        FAKE_FD_S *pstFd = FindFd(iFd);
        return pstFd != nullptr ? FakeWrite(pstFd, pBuf, ulCount)
                                : __real_write(iFd, pBuf, ulCount);
    }

    off_t __wrap_lseek(int iFd, off_t llOffset, int iWhence)
    {
        FAKE_FD_S *pstFd = FindFd(iFd);
        return pstFd != nullptr ? (off_t)FakeSeek(pstFd, llOffset, iWhence)
                                : __real_lseek(iFd, llOffset, iWhence);
    }

    off64_t __wrap_lseek64(int iFd, off64_t llOffset, int iWhence)
    {
        FAKE_FD_S *pstFd = FindFd(iFd);
        return pstFd != nullptr ? FakeSeek(pstFd, llOffset, iWhence)
                                : __real_lseek64(iFd, llOffset, iWhence);
    }

    int __wrap_fstat(int iFd, struct stat *pstStat)
    {
        return FakeFstat(iFd, pstStat, __real_fstat);
    }

    int __wrap_fstat64(int iFd, struct stat64 *pstStat)
    {
        return FakeFstat(iFd, pstStat, __real_fstat64);
    }

    int __wrap_ioctl(int iFd, unsigned long ulRequest, ...)
    {
        va_list ap;
        va_start(ap, ulRequest);
        void *pArg = va_arg(ap, void *);
        va_end(ap);
        FAKE_FD_S *pstFd = FindFd(iFd);
        return pstFd != nullptr ? FakeIoctl(pstFd->pstDev, ulRequest, pArg)
                                : __real_ioctl(iFd, ulRequest, pArg);
    }

} /* extern "C" */
