/*
 * upd_sandbox: runs one command in a throw-away copy of this machine, so that
 * a test may reboot, stop services and write the recorder's fixed paths
 * without reaching the host. See README.md beside this file.
 *
 *   upd_sandbox [--out DIR] [--tmpfs DIR]... [--bind SRC:DST]... [--bind-ro SRC:DST]...
 *               [--stub PATH]... -- COMMAND [ARGS...]
 *   upd_sandbox --nest -- COMMAND [ARGS...]   (inside a sandbox only)
 *
 * The launcher enters a new user namespace (when not root) and forks, into
 * new PID, mount and network namespaces, process 1 of the new PID namespace:
 * our init. The init builds a new root on a tmpfs (the host's top-level
 * directories bound read-only, private tmpfs over /tmp, /var, /program and
 * /run, a private /dev, RAM overlays over /usr/bin and /usr/sbin), installs
 * the stub tools, shows the source and build trees this tool was built from
 * read-only at their own paths when one of its own directories would hide
 * them (a checkout below /tmp), drops the host's root, runs COMMAND and
 * reaps every child. A SIGTERM to the init is the device's reboot: it is
 * recorded and the sandbox ends; the kernel kills whatever still runs in it
 * when the init exits.
 *
 * Stubs are one-line scripts whose interpreter is this binary, so the kernel
 * runs "upd_sandbox --record STUB ARGS..." for them.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/sched.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "sandbox_base.h"

#define SB_MAX_LIST 32
/* Each tree at its path as given and at its real path (links resolved). */
#define SB_MAX_TREES 4
#define SB_RECORD_WORD "--record"
/* The init mounts the new root here before it pivots into it. */
#define SB_NEWROOT "/tmp"
/* The host's root between the pivot and its detachment. */
#define SB_HOST SANDBOX_DIR "/host"
#define SB_OVERLAY_DIR SANDBOX_DIR "/overlay"
#define SB_PATH_ENV "/usr/sbin:/usr/bin:/sbin:/bin"

typedef struct
{
    const char *pszSrc;
    char *pszDst;
    int bReadOnly;
    int iFd; /* the source, opened before the host's root goes away */
} SB_BIND_S;

typedef struct
{
    const char *pszOut;
    int iOutFd; /* the launcher's handle on the out dir, for a reboot(2) record */
    const char *apszTmpfs[SB_MAX_LIST];
    int iTmpfs;
    SB_BIND_S astBind[SB_MAX_LIST];
    int iBind;
    SB_BIND_S astTree[SB_MAX_TREES]; /* the source and build trees, read-only */
    int iTree;
    char aszTree[SB_MAX_TREES][PATH_MAX];
    const char *apszStub[SB_MAX_LIST];
    int iStub;
    int bNest;
    char **ppszCmd;
    char szCwd[PATH_MAX];
} SB_OPTS_S;

/* Top-level directories the sandbox owns instead of binding the host's. */
static const char *const s_apszOwnTop[] = {"tmp", "var", "program", "dev", "proc", "sys", "run"};
/* Of those, the kernel's: nothing can be bound into them. */
static const char *const s_apszKernelTop[] = {"proc", "sys"};
/* The trees this tool was built from and for: the tests, tools and
 * benchmarks run inside are found there. */
static const char *const s_apszTrees[] = {SANDBOX_TREE_SOURCE, SANDBOX_TREE_BUILD};
static const char *const s_apszTmpfs[] = {"/tmp", "/var", "/program"};
static const char *const s_apszFixedDirs[] = {"/var/log", "/var/runtime/log", "/var/cmdtmp",
                                              "/var/devcap", "/var/fs_disk"};
static const char *const s_apszDevNodes[] = {"null", "zero", "full", "random", "urandom", "tty"};
/* On merged-/usr systems /bin and /sbin are links and are skipped. */
static const char *const s_apszOverlays[] = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};
/* Default stubs: each in /usr/sbin and /usr/bin, which lead PATH, so both
 * "name" and the usual absolute paths reach the stub. */
static const char *const s_apszStubNames[] = {
    "reboot",     "mt",        "pg_ctl",          "killall",      "loadtools",
    "flash_tool", "nandwrite", "nandwrite_mboot", "ubiupdatevol", "mmcwrite"};
static const char *const s_apszStubDirs[] = {"/usr/sbin", "/usr/bin"};
static const char *const s_apszStubExtra[] = {"/var/cmdtmp/mmcwrite"};

/* Devices of the file systems the sandbox mounted itself: only below these
 * may it create a missing directory or file (one that does not fit in the
 * table is simply not trusted). */
static dev_t s_aPrivateDev[16 + SB_MAX_LIST];
static int s_iPrivateDev;

static int SbFail(const char *pszWhat, const char *pszPath)
{
    fprintf(stderr, "upd_sandbox: %s %s: %s\n", pszWhat, pszPath, strerror(errno));
    return -1;
}

/* Bounded path formatting: a path that does not fit is an error, never cut. */
static int SbFormat(char *pszOut, size_t ulSize, const char *pszFmt, ...)
    __attribute__((format(printf, 3, 4)));
static int SbFormat(char *pszOut, size_t ulSize, const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    int iLen = vsnprintf(pszOut, ulSize, pszFmt, ap);
    va_end(ap);
    if (iLen < 0 || (size_t)iLen >= ulSize)
    {
        fprintf(stderr, "upd_sandbox: path too long: %s\n", pszOut);
        return -1;
    }
    return 0;
}

static int SbMount(const char *pszSrc, const char *pszDst, const char *pszType,
                   unsigned long ulFlags, const char *pszData)
{
    if (mount(pszSrc, pszDst, pszType, ulFlags, pszData) != 0)
    {
        return SbFail("cannot mount on", pszDst);
    }
    return 0;
}

/* Makes a mount and everything below it read-only (only adds a restriction,
 * so it is allowed on the locked mounts of a user namespace too). */
static int SbReadOnly(const char *pszPath)
{
    struct mount_attr stAttr = {};
    stAttr.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(AT_FDCWD, pszPath, AT_RECURSIVE, &stAttr, sizeof(stAttr)) != 0)
    {
        return SbFail("cannot make read-only", pszPath);
    }
    return 0;
}

static int SbIsPrivate(const char *pszDir)
{
    struct stat st;
    if (stat(pszDir, &st) != 0)
    {
        return 0;
    }
    for (int i = 0; i < s_iPrivateDev; i++)
    {
        if (s_aPrivateDev[i] == st.st_dev)
        {
            return 1;
        }
    }
    return 0;
}

/* Mounts a file system of the sandbox's own and remembers its device. */
static int SbMountPrivate(const char *pszSrc, const char *pszDst, const char *pszType,
                          const char *pszData)
{
    struct stat st;
    if (SbMount(pszSrc, pszDst, pszType, MS_NOSUID | MS_NODEV, pszData) != 0)
    {
        return -1;
    }
    if (stat(pszDst, &st) != 0)
    {
        return SbFail("cannot stat", pszDst);
    }
    if (s_iPrivateDev < (int)(sizeof(s_aPrivateDev) / sizeof(s_aPrivateDev[0])))
    {
        s_aPrivateDev[s_iPrivateDev++] = st.st_dev;
    }
    return 0;
}

/* Refuses to create pszPath unless its parent is one of the sandbox's own
 * file systems: a missing directory below a host directory would otherwise be
 * created on the host (the read-only binds refuse that too). */
static int SbMayCreate(const char *pszPath, int bCheck)
{
    char szParent[PATH_MAX];
    if (!bCheck)
    {
        return 0;
    }
    if (SbFormat(szParent, sizeof(szParent), "%s", pszPath) != 0)
    {
        return -1;
    }
    char *pszSlash = strrchr(szParent, '/');
    if (pszSlash == szParent)
    {
        pszSlash[1] = '\0';
    }
    else if (pszSlash != nullptr)
    {
        *pszSlash = '\0';
    }
    if (!SbIsPrivate(szParent))
    {
        fprintf(stderr, "upd_sandbox: will not create %s: %s is not the sandbox's own\n", pszPath,
                szParent);
        return -1;
    }
    return 0;
}

/* mkdir -p; with bCheck only below the sandbox's own file systems. */
static int SbMkdirs(const char *pszPath, int bCheck)
{
    char szPath[PATH_MAX];
    if (SbFormat(szPath, sizeof(szPath), "%s", pszPath) != 0)
    {
        return -1;
    }
    for (char *p = szPath + 1;; p++)
    {
        if (*p != '/' && *p != '\0')
        {
            continue;
        }
        char cSaved = *p;
        *p = '\0';
        struct stat st;
        if (stat(szPath, &st) != 0)
        {
            if (SbMayCreate(szPath, bCheck) != 0)
            {
                return -1;
            }
            if (mkdir(szPath, 0755) != 0 && errno != EEXIST)
            {
                return SbFail("cannot create", szPath);
            }
        }
        *p = cSaved;
        if (cSaved == '\0')
        {
            return 0;
        }
    }
}

/* Creates pszPath afresh (a stub, the marker, a mount point for a file). */
static int SbWriteNew(const char *pszPath, const char *pszText, mode_t uMode)
{
    if (SbMayCreate(pszPath, 1) != 0)
    {
        return -1;
    }
    if (unlink(pszPath) != 0 && errno != ENOENT)
    {
        return SbFail("cannot replace", pszPath);
    }
    int iFd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, uMode);
    if (iFd < 0)
    {
        return SbFail("cannot create", pszPath);
    }
    size_t ulLen = strlen(pszText);
    int iRet = write(iFd, pszText, ulLen) == (ssize_t)ulLen ? 0 : SbFail("cannot write", pszPath);
    if (fchmod(iFd, uMode) != 0) /* the umask must not take the stub's x bits */
    {
        iRet = SbFail("cannot chmod", pszPath);
    }
    close(iFd);
    return iRet;
}

static int SbWriteProc(const char *pszPath, const char *pszText)
{
    int iFd = open(pszPath, O_WRONLY | O_CLOEXEC);
    if (iFd < 0)
    {
        return SbFail("cannot open", pszPath);
    }
    size_t ulLen = strlen(pszText);
    int iRet = write(iFd, pszText, ulLen) == (ssize_t)ulLen ? 0 : SbFail("cannot write", pszPath);
    close(iFd);
    return iRet;
}

/* ---- the stub side ---------------------------------------------------- */

/* One shell word: bare when it holds only characters no shell treats
 * specially, else single-quoted with each ' written as '\''. */
static void SbQuote(std::string *pstrOut, const char *pszWord)
{
    const char *pszPlain = "%+,-./:=@_";
    int bBare = *pszWord != '\0';
    for (const char *p = pszWord; *p != '\0' && bBare; p++)
    {
        bBare = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                strchr(pszPlain, *p) != nullptr;
    }
    if (bBare)
    {
        *pstrOut += pszWord;
        return;
    }
    *pstrOut += '\'';
    for (const char *p = pszWord; *p != '\0'; p++)
    {
        *pstrOut += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
    }
    *pstrOut += '\'';
}

static int SbAppendRecord(const char *pszPath, const std::string &strRecord)
{
    int iFd = open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (iFd < 0)
    {
        return SbFail("cannot open", pszPath);
    }
    int iRet = 0;
    /* One write under the lock: concurrent stubs never interleave. */
    if (flock(iFd, LOCK_EX) != 0 ||
        write(iFd, strRecord.data(), strRecord.size()) != (ssize_t)strRecord.size())
    {
        iRet = SbFail("cannot append to", pszPath);
    }
    close(iFd);
    return iRet;
}

/* Parses the codes left in pszText: the first is this call's, the rest is
 * what the next calls get; the last code stays for every later call. */
static int SbNextCode(const char *pszText, int *piCode, const char **ppszRest)
{
    char *pszEnd = nullptr;
    errno = 0;
    long lCode = strtol(pszText, &pszEnd, 10);
    if (pszEnd == pszText || errno != 0 || lCode < 0 || lCode > 255 ||
        (*pszEnd != '\0' && strchr(" \t\n", *pszEnd) == nullptr))
    {
        return -1;
    }
    *piCode = (int)lCode;
    *ppszRest = pszEnd + strspn(pszEnd, " \t\n");
    return 0;
}

/* The exit status of this call of stub pszName (0 when no file sets one). */
static int SbTakeExitCode(const char *pszName)
{
    char szPath[PATH_MAX];
    char szText[4096];
    if (SbFormat(szPath, sizeof(szPath), "%s/%s", SANDBOX_EXIT_DIR, pszName) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    int iFd = open(szPath, O_RDWR | O_CLOEXEC);
    if (iFd < 0)
    {
        if (errno == ENOENT)
        {
            return 0;
        }
        SbFail("cannot open", szPath);
        return SANDBOX_EXIT_SETUP;
    }
    int iCode = SANDBOX_EXIT_SETUP;
    const char *pszRest = "";
    ssize_t lLen = flock(iFd, LOCK_EX) == 0 ? pread(iFd, szText, sizeof(szText) - 1, 0) : -1;
    szText[lLen > 0 ? lLen : 0] = '\0';
    const char *pszFirst = szText + strspn(szText, " \t\n");
    if (lLen >= 0 && *pszFirst == '\0') /* an emptied list: success */
    {
        iCode = 0;
    }
    else if (lLen < 0 || lLen == (ssize_t)sizeof(szText) - 1 ||
             SbNextCode(pszFirst, &iCode, &pszRest) != 0)
    {
        fprintf(stderr, "upd_sandbox: %s: want exit codes 0..255 separated by blanks\n", szPath);
        iCode = SANDBOX_EXIT_SETUP;
    }
    else if (*pszRest != '\0')
    {
        size_t ulRest = strlen(pszRest);
        if (ftruncate(iFd, 0) != 0 || pwrite(iFd, pszRest, ulRest, 0) != (ssize_t)ulRest)
        {
            SbFail("cannot update", szPath);
            iCode = SANDBOX_EXIT_SETUP;
        }
    }
    close(iFd);
    return iCode;
}

/* Kernel-built argument vector: upd_sandbox --record STUB ARGS... */
static int SbRecord(int iArgc, char **ppszArgv)
{
    if (iArgc < 3 || !SANDBOX_Inside())
    {
        fprintf(stderr, "upd_sandbox: a stub runs only inside a sandbox\n");
        return SANDBOX_EXIT_SETUP;
    }
    const char *pszSlash = strrchr(ppszArgv[2], '/');
    const char *pszName = pszSlash != nullptr ? pszSlash + 1 : ppszArgv[2];
    std::string strRecord;
    SbQuote(&strRecord, pszName);
    for (int i = 3; i < iArgc; i++)
    {
        strRecord += ' ';
        SbQuote(&strRecord, ppszArgv[i]);
    }
    strRecord += '\n';
    if (SbAppendRecord(SANDBOX_CALLS_LOG, strRecord) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    int iCode = SbTakeExitCode(pszName);
    /* Like the device's reboot: signal init and return; a failing reboot
     * (non-zero code set by the test) signals nothing. */
    if (iCode == 0 && strcmp(pszName, "reboot") == 0 && kill(1, SIGTERM) != 0)
    {
        SbFail("cannot signal", "process 1");
        iCode = SANDBOX_EXIT_SETUP;
    }
    return iCode;
}

/* ---- the reboot record ------------------------------------------------ */

static void SbRecordReboot(int iDirFd, const char *pszHow)
{
    struct timespec stNow;
    char szLine[256];
    clock_gettime(CLOCK_REALTIME, &stNow);
    snprintf(szLine, sizeof(szLine), "reboot requested time=%lld.%09ld %s\n",
             (long long)stNow.tv_sec, stNow.tv_nsec, pszHow);
    fprintf(stderr, "upd_sandbox: %s", szLine);
    int iFd = openat(iDirFd, SANDBOX_REBOOT_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (iFd < 0 || write(iFd, szLine, strlen(szLine)) != (ssize_t)strlen(szLine))
    {
        SbFail("cannot record the reboot in", SANDBOX_REBOOT_NAME);
    }
    if (iFd >= 0)
    {
        close(iFd);
    }
}

/* ---- building the sandbox (run by the init, process 1) ---------------- */

static int SbIsOwnTop(const char *pszName)
{
    for (const char *pszOwn : s_apszOwnTop)
    {
        if (strcmp(pszName, pszOwn) == 0)
        {
            return 1;
        }
    }
    return 0;
}

/* Brings one entry of the host's / into the new root: a link as a link, a
 * directory or file as a read-only bind. */
static int SbBindTop(const char *pszName)
{
    char szHost[PATH_MAX];
    char szDst[PATH_MAX];
    char szLink[PATH_MAX];
    struct stat st;
    if (SbFormat(szHost, sizeof(szHost), "/%s", pszName) != 0 ||
        SbFormat(szDst, sizeof(szDst), "%s/%s", SB_NEWROOT, pszName) != 0)
    {
        return -1;
    }
    if (lstat(szHost, &st) != 0)
    {
        return SbFail("cannot stat", szHost);
    }
    if (S_ISLNK(st.st_mode))
    {
        ssize_t lLen = readlink(szHost, szLink, sizeof(szLink) - 1);
        if (lLen < 0)
        {
            return SbFail("cannot read link", szHost);
        }
        szLink[lLen] = '\0';
        return symlink(szLink, szDst) == 0 ? 0 : SbFail("cannot link", szDst);
    }
    if (S_ISDIR(st.st_mode))
    {
        if (mkdir(szDst, 0755) != 0)
        {
            return SbFail("cannot create", szDst);
        }
    }
    else if (S_ISREG(st.st_mode))
    {
        if (SbWriteNew(szDst, "", 0644) != 0)
        {
            return -1;
        }
    }
    else
    {
        return 0;
    }
    if (SbMount(szHost, szDst, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    {
        return -1;
    }
    return SbReadOnly(szDst);
}

/* A tmpfs on SB_NEWROOT becomes the new root; it holds the host's top-level
 * entries and empty mount points for the sandbox's own directories. */
static int SbBuildRoot(void)
{
    char szDir[PATH_MAX];
    int iRet = 0;
    if (SbMountPrivate("upd_sandbox", SB_NEWROOT, "tmpfs", "mode=0755") != 0)
    {
        return -1;
    }
    DIR *pDir = opendir("/");
    if (pDir == nullptr)
    {
        return SbFail("cannot list", "/");
    }
    struct dirent *pstEnt;
    while (iRet == 0 && (pstEnt = readdir(pDir)) != nullptr)
    {
        if (strcmp(pstEnt->d_name, ".") != 0 && strcmp(pstEnt->d_name, "..") != 0 &&
            !SbIsOwnTop(pstEnt->d_name))
        {
            iRet = SbBindTop(pstEnt->d_name);
        }
    }
    closedir(pDir);
    for (const char *pszOwn : s_apszOwnTop)
    {
        if (iRet == 0 && (SbFormat(szDir, sizeof(szDir), "%s/%s", SB_NEWROOT, pszOwn) != 0 ||
                          mkdir(szDir, 0755) != 0))
        {
            iRet = SbFail("cannot create", szDir);
        }
    }
    if (iRet == 0)
    {
        iRet = SbMountPrivate("upd_sandbox", SB_NEWROOT "/run", "tmpfs", "mode=0755");
    }
    if (iRet == 0)
    {
        iRet = SbMkdirs(SB_NEWROOT SB_HOST, 1);
    }
    return iRet;
}

/* The new root becomes /, the host's root stays reachable at SB_HOST until
 * SbDropHost: the binds of --out, --bind and the device nodes come from it. */
static int SbPivot(void)
{
    if (chdir(SB_NEWROOT) != 0)
    {
        return SbFail("cannot enter", SB_NEWROOT);
    }
    if (syscall(SYS_pivot_root, ".", "." SB_HOST) != 0)
    {
        return SbFail("cannot pivot into", SB_NEWROOT);
    }
    return chdir("/") == 0 ? 0 : SbFail("cannot enter", "/");
}

static int SbDropHost(void)
{
    if (umount2(SB_HOST, MNT_DETACH) != 0)
    {
        return SbFail("cannot detach", SB_HOST);
    }
    return rmdir(SB_HOST) == 0 ? 0 : SbFail("cannot remove", SB_HOST);
}

/* A private /dev: the harmless character devices bound from the host, a pty
 * instance of our own; tests create /dev/mtdN and the like as files. */
static int SbMountDev(void)
{
    char szSrc[PATH_MAX];
    char szDst[PATH_MAX];
    if (SbMountPrivate("upd_sandbox", "/dev", "tmpfs", "mode=0755") != 0)
    {
        return -1;
    }
    for (const char *pszNode : s_apszDevNodes)
    {
        if (SbFormat(szSrc, sizeof(szSrc), "%s/dev/%s", SB_HOST, pszNode) != 0 ||
            SbFormat(szDst, sizeof(szDst), "/dev/%s", pszNode) != 0 ||
            SbWriteNew(szDst, "", 0666) != 0 ||
            SbMount(szSrc, szDst, nullptr, MS_BIND, nullptr) != 0)
        {
            return -1;
        }
    }
    if (mkdir("/dev/pts", 0755) != 0 || mkdir("/dev/shm", 01777) != 0)
    {
        return SbFail("cannot create", "/dev/pts or /dev/shm");
    }
    if (SbMount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620") != 0 ||
        SbMountPrivate("upd_sandbox", "/dev/shm", "tmpfs", "mode=1777") != 0)
    {
        return -1;
    }
    if (symlink("pts/ptmx", "/dev/ptmx") != 0 || symlink("/proc/self/fd", "/dev/fd") != 0 ||
        symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
        symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
        symlink("/proc/self/fd/2", "/dev/stderr") != 0)
    {
        return SbFail("cannot link in", "/dev");
    }
    return 0;
}

/* /proc of the new PID namespace; the kernel knobs in it stay read-only
 * (a write to /proc/sys or /proc/sysrq-trigger would reach the host). */
static int SbMountProc(void)
{
    static const char *const apszGuard[] = {"/proc/sys", "/proc/sysrq-trigger"};
    if (SbMount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
        return -1;
    }
    for (const char *pszPath : apszGuard)
    {
        if (access(pszPath, F_OK) != 0) /* a kernel without sysrq has no trigger */
        {
            continue;
        }
        if (SbMount(pszPath, pszPath, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            SbReadOnly(pszPath) != 0)
        {
            return -1;
        }
    }
    return 0;
}

/* RAM overlays over the host's program directories, for stubs at their
 * absolute paths. */
static int SbMountOverlays(void)
{
    char szUpper[PATH_MAX];
    char szWork[PATH_MAX];
    char szData[3 * PATH_MAX];
    int iIndex = 0;
    for (const char *pszDir : s_apszOverlays)
    {
        struct stat st;
        if (lstat(pszDir, &st) != 0 || !S_ISDIR(st.st_mode))
        {
            continue;
        }
        iIndex++;
        if (SbFormat(szUpper, sizeof(szUpper), "%s/%d/upper", SB_OVERLAY_DIR, iIndex) != 0 ||
            SbFormat(szWork, sizeof(szWork), "%s/%d/work", SB_OVERLAY_DIR, iIndex) != 0 ||
            SbFormat(szData, sizeof(szData), "lowerdir=%s,upperdir=%s,workdir=%s", pszDir, szUpper,
                     szWork) != 0 ||
            SbMkdirs(szUpper, 1) != 0 || SbMkdirs(szWork, 1) != 0 ||
            SbMountPrivate("overlay", pszDir, "overlay", szData) != 0)
        {
            return -1;
        }
    }
    return 0;
}

static int SbMountFileSystems(const SB_OPTS_S *pstOpts)
{
    for (const char *pszDir : s_apszTmpfs)
    {
        if (SbMountPrivate("upd_sandbox", pszDir, "tmpfs",
                           strcmp(pszDir, "/tmp") == 0 ? "mode=1777" : "mode=0755") != 0)
        {
            return -1;
        }
    }
    for (const char *pszDir : s_apszFixedDirs)
    {
        if (SbMkdirs(pszDir, 1) != 0)
        {
            return -1;
        }
    }
    if (SbMountDev() != 0 || SbMountProc() != 0 ||
        SbMount("sysfs", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
            0 ||
        SbMountOverlays() != 0)
    {
        return -1;
    }
    for (int i = 0; i < pstOpts->iTmpfs; i++)
    {
        if (SbMkdirs(pstOpts->apszTmpfs[i], 1) != 0 ||
            SbMountPrivate("upd_sandbox", pstOpts->apszTmpfs[i], "tmpfs", "mode=0755") != 0)
        {
            return -1;
        }
    }
    return 0;
}

/* Creates the missing directories above pszPath (in the sandbox's own). */
static int SbMakeParent(const char *pszPath)
{
    char szDir[PATH_MAX];
    if (SbFormat(szDir, sizeof(szDir), "%s", pszPath) != 0)
    {
        return -1;
    }
    *strrchr(szDir, '/') = '\0';
    return szDir[0] == '\0' ? 0 : SbMkdirs(szDir, 1);
}

/* Binds the file or directory behind iFd (opened on the host) onto pszDst,
 * which is created first (a directory or an empty file) when missing. */
static int SbBindFd(int iFd, const char *pszDst)
{
    char szSrc[64];
    struct stat st;
    if (fstat(iFd, &st) != 0)
    {
        return SbFail("cannot stat the source of", pszDst);
    }
    if (access(pszDst, F_OK) != 0)
    {
        if (SbMakeParent(pszDst) != 0)
        {
            return -1;
        }
        if (!S_ISDIR(st.st_mode))
        {
            if (SbWriteNew(pszDst, "", 0644) != 0)
            {
                return -1;
            }
        }
        else if (SbMayCreate(pszDst, 1) != 0)
        {
            return -1;
        }
        else if (mkdir(pszDst, 0755) != 0)
        {
            return SbFail("cannot create", pszDst);
        }
    }
    snprintf(szSrc, sizeof(szSrc), "/proc/self/fd/%d", iFd);
    return SbMount(szSrc, pszDst, nullptr, MS_BIND | MS_REC, nullptr);
}

static int SbInstallStub(const char *pszPath)
{
    if (SbMakeParent(pszPath) != 0)
    {
        return -1;
    }
    return SbWriteNew(pszPath, "#!" SANDBOX_SELF " " SB_RECORD_WORD "\n", 0755);
}

/* This binary, opened by its path in the init's namespace: /proc/self/exe
 * names it in the launcher's, which a bind cannot use. */
static int SbOpenSelf(void)
{
    char szPath[PATH_MAX];
    ssize_t lLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (lLen < 0)
    {
        SbFail("cannot read", "/proc/self/exe");
        return -1;
    }
    szPath[lLen] = '\0';
    int iFd = open(szPath, O_PATH | O_CLOEXEC);
    if (iFd < 0)
    {
        SbFail("cannot open", szPath);
    }
    return iFd;
}

static int SbInstallStubs(const SB_OPTS_S *pstOpts, int iSelfFd)
{
    char szPath[PATH_MAX];
    if (SbBindFd(iSelfFd, SANDBOX_SELF) != 0 || SbReadOnly(SANDBOX_SELF) != 0 ||
        SbMkdirs(SANDBOX_EXIT_DIR, 1) != 0)
    {
        return -1;
    }
    for (const char *pszDir : s_apszStubDirs)
    {
        for (const char *pszName : s_apszStubNames)
        {
            if (SbFormat(szPath, sizeof(szPath), "%s/%s", pszDir, pszName) != 0 ||
                SbInstallStub(szPath) != 0)
            {
                return -1;
            }
        }
    }
    for (const char *pszPath : s_apszStubExtra)
    {
        if (SbInstallStub(pszPath) != 0)
        {
            return -1;
        }
    }
    for (int i = 0; i < pstOpts->iStub; i++)
    {
        if (SbInstallStub(pstOpts->apszStub[i]) != 0)
        {
            return -1;
        }
    }
    return 0;
}

static int SbLoopbackUp(void)
{
    struct ifreq stReq = {};
    memcpy(stReq.ifr_name, "lo", sizeof("lo"));
    int iSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSock < 0)
    {
        return SbFail("cannot open a socket for", "lo");
    }
    int iRet = 0;
    if (ioctl(iSock, SIOCGIFFLAGS, &stReq) != 0)
    {
        iRet = SbFail("cannot read the flags of", "lo");
    }
    stReq.ifr_flags |= IFF_UP;
    if (iRet == 0 && ioctl(iSock, SIOCSIFFLAGS, &stReq) != 0)
    {
        iRet = SbFail("cannot bring up", "lo");
    }
    close(iSock);
    return iRet;
}

/* Opens the sources of binds in the init's namespace, before the host's
 * root goes away (a mount can only be bound from the caller's own). */
static int SbOpenBinds(SB_BIND_S *astBind, int iCount)
{
    for (int i = 0; i < iCount; i++)
    {
        astBind[i].iFd = open(astBind[i].pszSrc, O_PATH | O_CLOEXEC);
        if (astBind[i].iFd < 0)
        {
            return SbFail("cannot open", astBind[i].pszSrc);
        }
    }
    return 0;
}

static int SbMountBinds(const SB_BIND_S *astBind, int iCount)
{
    for (int i = 0; i < iCount; i++)
    {
        if (SbBindFd(astBind[i].iFd, astBind[i].pszDst) != 0 ||
            (astBind[i].bReadOnly && SbReadOnly(astBind[i].pszDst) != 0))
        {
            return -1;
        }
    }
    return 0;
}

static int SbBuild(SB_OPTS_S *pstOpts)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        return SbFail("cannot make private", "/");
    }
    if (pstOpts->bNest)
    {
        return SbMountProc();
    }
    int iOutFd = -1;
    int iSelfFd = SbOpenSelf();
    if (iSelfFd < 0)
    {
        return -1;
    }
    if (pstOpts->pszOut != nullptr)
    {
        iOutFd = open(pstOpts->pszOut, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (iOutFd < 0)
        {
            return SbFail("cannot open", pstOpts->pszOut);
        }
    }
    if (SbOpenBinds(pstOpts->astTree, pstOpts->iTree) != 0 ||
        SbOpenBinds(pstOpts->astBind, pstOpts->iBind) != 0)
    {
        return -1;
    }
    if (SbBuildRoot() != 0 || SbPivot() != 0 || SbMountFileSystems(pstOpts) != 0 ||
        SbMkdirs(SANDBOX_OUT_DIR, 1) != 0 ||
        (iOutFd >= 0 && SbBindFd(iOutFd, SANDBOX_OUT_DIR) != 0) ||
        SbInstallStubs(pstOpts, iSelfFd) != 0)
    {
        return -1;
    }
    /* The trees first: a --bind may then name a path inside one. */
    if (SbMountBinds(pstOpts->astTree, pstOpts->iTree) != 0 ||
        SbMountBinds(pstOpts->astBind, pstOpts->iBind) != 0 || SbDropHost() != 0 ||
        SbLoopbackUp() != 0)
    {
        return -1;
    }
    /* Written last: a test that finds the marker finds a finished sandbox. */
    return SbWriteNew(SANDBOX_MARKER, SANDBOX_INIT_NAME "\n", 0644);
}

/* ---- the init --------------------------------------------------------- */

static void SbIgnore(int) {}

static int SbExitStatus(int iStatus)
{
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

static pid_t SbStartCommand(const SB_OPTS_S *pstOpts, const sigset_t *pstOldMask)
{
    pid_t iPid = fork();
    if (iPid != 0)
    {
        if (iPid < 0)
        {
            SbFail("cannot fork", pstOpts->ppszCmd[0]);
        }
        return iPid;
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, pstOldMask, nullptr);
    execvp(pstOpts->ppszCmd[0], pstOpts->ppszCmd);
    int iErr = errno;
    SbFail("cannot run", pstOpts->ppszCmd[0]);
    _exit(iErr == ENOENT ? SANDBOX_EXIT_NOCMD : SANDBOX_EXIT_NOEXEC);
}

/* Runs the command and reaps every child until the command ends (its
 * status) or someone sends SIGTERM to process 1 (the reboot). */
static int SbInit(SB_OPTS_S *pstOpts)
{
    sigset_t stWait;
    sigset_t stOld;
    /* A namespace's init gets only signals it handles, so install handlers;
     * the signals stay blocked and are taken by sigwaitinfo. */
    signal(SIGTERM, SbIgnore);
    signal(SIGCHLD, SbIgnore);
    sigemptyset(&stWait);
    sigaddset(&stWait, SIGTERM);
    sigaddset(&stWait, SIGCHLD);
    sigprocmask(SIG_BLOCK, &stWait, &stOld);

    if (SbBuild(pstOpts) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    /* The kernel's clock and modules are the host's: no process started
     * here gets the right to change them. */
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME) != 0 || prctl(PR_CAPBSET_DROP, CAP_SYS_MODULE) != 0)
    {
        SbFail("cannot drop", "CAP_SYS_TIME and CAP_SYS_MODULE");
        return SANDBOX_EXIT_SETUP;
    }
    if (setenv("PATH", SB_PATH_ENV, 1) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    if (chdir(pstOpts->szCwd) != 0)
    {
        fprintf(stderr, "upd_sandbox: %s is not in the sandbox, starting in /\n", pstOpts->szCwd);
        if (chdir("/") != 0)
        {
            return SANDBOX_EXIT_SETUP;
        }
    }
    pid_t iCmd = SbStartCommand(pstOpts, &stOld);
    if (iCmd < 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    for (;;)
    {
        siginfo_t stInfo;
        int iSig = sigwaitinfo(&stWait, &stInfo);
        if (iSig == SIGTERM)
        {
            char szHow[128];
            char szComm[32] = "?";
            char szPath[64];
            snprintf(szPath, sizeof(szPath), "/proc/%d/comm", (int)stInfo.si_pid);
            FILE *pFile = fopen(szPath, "r");
            if (pFile != nullptr)
            {
                if (fgets(szComm, sizeof(szComm), pFile) != nullptr)
                {
                    szComm[strcspn(szComm, "\n")] = '\0';
                }
                fclose(pFile);
            }
            snprintf(szHow, sizeof(szHow), "signal=SIGTERM pid=%d comm=%s", (int)stInfo.si_pid,
                     szComm);
            int iDirFd = open(SANDBOX_OUT_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
            SbRecordReboot(iDirFd, szHow);
            return SANDBOX_EXIT_REBOOT;
        }
        int iStatus;
        pid_t iPid;
        while ((iPid = waitpid(-1, &iStatus, WNOHANG)) > 0)
        {
            if (iPid == iCmd)
            {
                return SbExitStatus(iStatus);
            }
        }
    }
}

/* ---- the launcher ----------------------------------------------------- */

static int SbUsage(const char *pszWhy)
{
    fprintf(stderr,
            "upd_sandbox: %s\n"
            "usage: upd_sandbox [--out DIR] [--tmpfs DIR]... [--bind SRC:DST]... "
            "[--bind-ro SRC:DST]... [--stub PATH]... -- COMMAND [ARGS...]\n"
            "       upd_sandbox --nest -- COMMAND [ARGS...]\n",
            pszWhy);
    return SANDBOX_EXIT_SETUP;
}

/* A path inside the sandbox: absolute, no "..", not the sandbox's own dir. */
static int SbCheckInside(const char *pszPath)
{
    size_t ulOwn = strlen(SANDBOX_DIR);
    if (pszPath[0] != '/' || pszPath[1] == '\0' || strstr(pszPath, "/..") != nullptr ||
        (strncmp(pszPath, SANDBOX_DIR, ulOwn) == 0 &&
         (pszPath[ulOwn] == '\0' || pszPath[ulOwn] == '/')))
    {
        fprintf(stderr, "upd_sandbox: %s: want an absolute path without \"..\" outside %s\n",
                pszPath, SANDBOX_DIR);
        return -1;
    }
    return 0;
}

static int SbAddTo(const char **apszList, int *piCount, const char *pszValue)
{
    if (*piCount >= SB_MAX_LIST || SbCheckInside(pszValue) != 0)
    {
        return -1;
    }
    apszList[(*piCount)++] = pszValue;
    return 0;
}

static int SbAddBind(SB_OPTS_S *pstOpts, char *pszValue, int bReadOnly)
{
    char *pszColon = strchr(pszValue, ':');
    if (pszColon == nullptr || pstOpts->iBind >= SB_MAX_LIST)
    {
        return -1;
    }
    *pszColon = '\0';
    SB_BIND_S *pstBind = &pstOpts->astBind[pstOpts->iBind];
    pstBind->pszSrc = pszValue;
    pstBind->pszDst = pszColon + 1;
    pstBind->bReadOnly = bReadOnly;
    if (SbCheckInside(pstBind->pszDst) != 0)
    {
        return -1;
    }
    pstOpts->iBind++;
    return 0;
}

/* 1 when pszPath is pszDir or lies below it. */
static int SbIsBelow(const char *pszPath, const char *pszDir)
{
    size_t ulLen = strlen(pszDir);
    return strncmp(pszPath, pszDir, ulLen) == 0 &&
           (pszPath[ulLen] == '\0' || pszPath[ulLen] == '/');
}

/* The first word of an absolute path ("tmp" for "/tmp/x") into pszTop. */
static void SbTopOf(const char *pszPath, char *pszTop, size_t ulSize)
{
    size_t ulLen = strcspn(pszPath + 1, "/");
    ulLen = ulLen < ulSize - 1 ? ulLen : ulSize - 1;
    memcpy(pszTop, pszPath + 1, ulLen);
    pszTop[ulLen] = '\0';
}

/* Adds the tree at pszPath (absolute, without "..") to the read-only binds
 * when one of the sandbox's own directories would hide it; refuses a tree
 * that cannot be shown at its path. */
static int SbAddTree(SB_OPTS_S *pstOpts, const char *pszPath)
{
    char szTop[NAME_MAX + 1];
    SbTopOf(pszPath, szTop, sizeof(szTop));
    if (!SbIsOwnTop(szTop))
    {
        return 0; /* the host's directory, bound as a whole */
    }
    int bKernel = SbIsBelow(pszPath, SANDBOX_DIR);
    for (const char *pszKernel : s_apszKernelTop)
    {
        bKernel = bKernel || strcmp(szTop, pszKernel) == 0;
    }
    if (bKernel)
    {
        fprintf(stderr,
                "upd_sandbox: the tree %s lies below /%s, which the sandbox replaces and where "
                "nothing can be shown: use a checkout and build folder elsewhere\n",
                pszPath, szTop);
        return -1;
    }
    for (int i = 0; i < pstOpts->iTree; i++)
    {
        if (SbIsBelow(pszPath, pstOpts->astTree[i].pszDst))
        {
            return 0; /* inside a tree shown already (a build folder in the checkout) */
        }
    }
    if (pstOpts->iTree >= SB_MAX_TREES ||
        SbFormat(pstOpts->aszTree[pstOpts->iTree], PATH_MAX, "%s", pszPath) != 0)
    {
        return -1;
    }
    SB_BIND_S *pstTree = &pstOpts->astTree[pstOpts->iTree];
    pstTree->pszSrc = pstOpts->aszTree[pstOpts->iTree];
    pstTree->pszDst = pstOpts->aszTree[pstOpts->iTree];
    pstTree->bReadOnly = 1;
    pstOpts->iTree++;
    return 0;
}

/* The source and build trees, each at its path as given and at its real
 * path; a tree that does not exist (any more) has nothing to show. */
static int SbAddTrees(SB_OPTS_S *pstOpts)
{
    for (const char *pszTree : s_apszTrees)
    {
        char szReal[PATH_MAX];
        if (pszTree[0] != '/' || strstr(pszTree, "/..") != nullptr)
        {
            fprintf(stderr, "upd_sandbox: the tree %s is not an absolute path without \"..\"\n",
                    pszTree);
            return -1;
        }
        if (realpath(pszTree, szReal) == nullptr)
        {
            continue;
        }
        if (SbAddTree(pstOpts, pszTree) != 0 || SbAddTree(pstOpts, szReal) != 0)
        {
            return -1;
        }
    }
    return 0;
}

static int SbParseArgs(int iArgc, char **ppszArgv, SB_OPTS_S *pstOpts)
{
    int i = 1;
    for (; i < iArgc && strcmp(ppszArgv[i], "--") != 0; i++)
    {
        const char *pszOpt = ppszArgv[i];
        if (strcmp(pszOpt, "--nest") == 0)
        {
            pstOpts->bNest = 1;
            continue;
        }
        if (i + 1 >= iArgc)
        {
            return SbUsage("an option wants a value");
        }
        char *pszValue = ppszArgv[++i];
        int iRet = -1;
        if (strcmp(pszOpt, "--out") == 0 && pstOpts->pszOut == nullptr)
        {
            pstOpts->pszOut = pszValue;
            iRet = 0;
        }
        else if (strcmp(pszOpt, "--tmpfs") == 0)
        {
            iRet = SbAddTo(pstOpts->apszTmpfs, &pstOpts->iTmpfs, pszValue);
        }
        else if (strcmp(pszOpt, "--stub") == 0)
        {
            iRet = SbAddTo(pstOpts->apszStub, &pstOpts->iStub, pszValue);
        }
        else if (strcmp(pszOpt, "--bind") == 0 || strcmp(pszOpt, "--bind-ro") == 0)
        {
            iRet = SbAddBind(pstOpts, pszValue, strcmp(pszOpt, "--bind-ro") == 0);
        }
        if (iRet != 0)
        {
            return SbUsage("bad option");
        }
    }
    if (i + 1 >= iArgc)
    {
        return SbUsage("no command");
    }
    pstOpts->ppszCmd = &ppszArgv[i + 1];
    if (pstOpts->bNest && (pstOpts->pszOut != nullptr || pstOpts->iTmpfs != 0 ||
                           pstOpts->iBind != 0 || pstOpts->iStub != 0))
    {
        return SbUsage("--nest takes no other option");
    }
    if (pstOpts->bNest && !SANDBOX_Inside())
    {
        return SbUsage("--nest runs only inside a sandbox");
    }
    return 0;
}

/* --out DIR on the host: created if missing, its two logs started afresh. In
 * a nested sandbox the enclosing sandbox's out dir serves. */
static int SbOpenOut(SB_OPTS_S *pstOpts)
{
    const char *pszOut = pstOpts->bNest ? SANDBOX_OUT_DIR : pstOpts->pszOut;
    if (pszOut == nullptr)
    {
        return 0;
    }
    if (!pstOpts->bNest && SbMkdirs(pszOut, 0) != 0)
    {
        return -1;
    }
    pstOpts->iOutFd = open(pszOut, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pstOpts->iOutFd < 0)
    {
        return SbFail("cannot open", pszOut);
    }
    if (!pstOpts->bNest &&
        ((unlinkat(pstOpts->iOutFd, SANDBOX_CALLS_NAME, 0) != 0 && errno != ENOENT) ||
         (unlinkat(pstOpts->iOutFd, SANDBOX_REBOOT_NAME, 0) != 0 && errno != ENOENT)))
    {
        return SbFail("cannot clear the logs in", pszOut);
    }
    return 0;
}

/* Maps the caller to root in a new user namespace. */
static int SbEnterUserNs(void)
{
    char szMap[64];
    unsigned uUid = (unsigned)geteuid();
    unsigned uGid = (unsigned)getegid();
    if (unshare(CLONE_NEWUSER) != 0)
    {
        fprintf(stderr,
                "upd_sandbox: cannot create a user namespace (%s): not root and no "
                "unprivileged user namespaces here; sandboxed tests are skipped (run them as "
                "root, or allow user namespaces: sysctl kernel.unprivileged_userns_clone=1)\n",
                strerror(errno));
        return SANDBOX_EXIT_SKIP;
    }
    snprintf(szMap, sizeof(szMap), "0 %u 1\n", uUid);
    if (SbWriteProc("/proc/self/setgroups", "deny") != 0 ||
        SbWriteProc("/proc/self/uid_map", szMap) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    snprintf(szMap, sizeof(szMap), "0 %u 1\n", uGid);
    return SbWriteProc("/proc/self/gid_map", szMap) == 0 ? 0 : SANDBOX_EXIT_SETUP;
}

/* Process 1 of the new PID namespace. It dies with the launcher (a killed
 * test run must not leave a sandbox behind). */
static int SbRunInit(SB_OPTS_S *pstOpts, int iAliveFd)
{
    struct pollfd stPoll = {iAliveFd, POLLIN, 0};
    if (getpid() != 1)
    {
        fprintf(stderr, "upd_sandbox: init is not process 1\n");
        return SANDBOX_EXIT_SETUP;
    }
    prctl(PR_SET_NAME, SANDBOX_INIT_NAME);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || poll(&stPoll, 1, 0) != 0)
    {
        return SANDBOX_EXIT_SETUP; /* the launcher is gone already */
    }
    close(iAliveFd);
    return SbInit(pstOpts);
}

/* The launcher's part: wait for the init and turn its end into our status. */
static int SbWaitInit(const SB_OPTS_S *pstOpts, pid_t iInit)
{
    int iStatus = 0;
    while (waitpid(iInit, &iStatus, 0) < 0)
    {
        if (errno != EINTR)
        {
            SbFail("cannot wait for", "the sandbox");
            return SANDBOX_EXIT_SETUP;
        }
    }
    /* reboot(2) inside a PID namespace kills its init and reports SIGHUP
     * (restart) or SIGINT (halt, power off); nothing else can end our init
     * with these, as it handles neither. */
    if (WIFSIGNALED(iStatus) && (WTERMSIG(iStatus) == SIGHUP || WTERMSIG(iStatus) == SIGINT))
    {
        if (pstOpts->iOutFd >= 0)
        {
            SbRecordReboot(pstOpts->iOutFd, "syscall=reboot");
        }
        return SANDBOX_EXIT_REBOOT;
    }
    return SbExitStatus(iStatus);
}

/* Forks with iFlags' namespaces for the child only, like fork(2): the
 * launcher stays in its own (where a sanitizer's helper threads may still be
 * made, which a PID namespace whose init has died refuses). */
static pid_t SbClone(int iFlags)
{
    struct clone_args stArgs = {};
    stArgs.flags = (uint64_t)iFlags;
    stArgs.exit_signal = SIGCHLD;
    pid_t iPid = (pid_t)syscall(SYS_clone3, &stArgs, sizeof(stArgs));
    if (iPid < 0 && errno == ENOSYS) /* older kernels, container filters */
    {
        iPid = (pid_t)syscall(SYS_clone, (unsigned long)iFlags | SIGCHLD, 0, 0, 0, 0);
    }
    return iPid;
}

/* Starts the init in new PID, mount (and network) namespaces: as root
 * directly, otherwise (or as a root without the right, in a container) as
 * the root of a new user namespace. 0 and *piInit, or an exit status. */
static int SbStartInit(SB_OPTS_S *pstOpts, pid_t *piInit)
{
    int aiAlive[2];
    int iFlags = CLONE_NEWPID | CLONE_NEWNS | (pstOpts->bNest ? 0 : CLONE_NEWNET);
    int bUserNs = pstOpts->bNest || geteuid() != 0;
    int iRet = !pstOpts->bNest && bUserNs ? SbEnterUserNs() : 0;
    if (iRet != 0)
    {
        return iRet;
    }
    if (pipe2(aiAlive, O_CLOEXEC) != 0)
    {
        SbFail("cannot make", "a pipe");
        return SANDBOX_EXIT_SETUP;
    }
    pid_t iInit = SbClone(iFlags);
    if (iInit < 0 && errno == EPERM && !bUserNs)
    {
        iRet = SbEnterUserNs();
        if (iRet != 0)
        {
            return iRet;
        }
        iInit = SbClone(iFlags);
    }
    if (iInit == 0)
    {
        close(aiAlive[1]);
        _exit(SbRunInit(pstOpts, aiAlive[0]));
    }
    if (iInit < 0)
    {
        int iSkip = errno == EPERM;
        SbFail("cannot create", "the namespaces");
        return iSkip ? SANDBOX_EXIT_SKIP : SANDBOX_EXIT_SETUP;
    }
    close(aiAlive[0]);
    *piInit = iInit; /* aiAlive[1] stays open while the launcher lives */
    return 0;
}

int main(int iArgc, char **ppszArgv)
{
    static SB_OPTS_S s_stOpts; /* large (paths); zero-filled as a static */
    SB_OPTS_S *pstOpts = &s_stOpts;

    if (iArgc >= 2 && strcmp(ppszArgv[1], SB_RECORD_WORD) == 0)
    {
        return SbRecord(iArgc, ppszArgv);
    }
    pstOpts->iOutFd = -1;
    int iRet = SbParseArgs(iArgc, ppszArgv, pstOpts);
    if (iRet != 0)
    {
        return iRet;
    }
    /* A nested sandbox shares the files of the enclosing one. */
    if (!pstOpts->bNest && SbAddTrees(pstOpts) != 0)
    {
        return SANDBOX_EXIT_SETUP;
    }
    if (SbOpenOut(pstOpts) != 0 || getcwd(pstOpts->szCwd, sizeof(pstOpts->szCwd)) == nullptr)
    {
        return SANDBOX_EXIT_SETUP;
    }
    pid_t iInit = -1;
    iRet = SbStartInit(pstOpts, &iInit);
    return iRet != 0 ? iRet : SbWaitInit(pstOpts, iInit);
}
