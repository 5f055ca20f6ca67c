/*
 * digest: the verifying pass of a signed package (UPDATE_DigestPacketFd: one
 * read of the whole file feeding both the body checksum and the SHA-256 of
 * the signed data) against a command that hashes the same file, by default
 * "openssl dgst -sha256", in the same run with the file in the page cache.
 *   digest [--mib N] [--rounds N] [--dir DIR] [-- COMMAND [WORD...]]
 * The command gets the file's path as its last word; its output is dropped.
 * Under qemu-arm-static the command may be the armhf openssl run the same way.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench_common.h"
#include "package/update_crc.h"
#include "package/update_verify.h"

extern char **environ;

namespace
{

double TimeDigestPass(const char *pszPath, UPDATE_PACKET_DIGEST_S *pstOut)
{
    double dStart = BENCH_Now();
    int fd = open(pszPath, O_RDONLY);
    if (fd < 0 || UPDATE_DigestPacketFd(fd, pstOut) != 0)
    {
        perror(pszPath);
        exit(1);
    }
    close(fd);
    return BENCH_Now() - dStart;
}

double TimeCrcPass(const char *pszPath)
{
    uint32_t uiCrc = 0;
    double dStart = BENCH_Now();
    int fd = open(pszPath, O_RDONLY);
    if (fd < 0 || UPDATE_CountPacketCrc(fd, &uiCrc) != 0)
    {
        perror(pszPath);
        exit(1);
    }
    close(fd);
    return BENCH_Now() - dStart;
}

/* The command with the path as its last word, output to /dev/null. */
double TimeCommand(std::vector<char *> vecArgv, const char *pszPath)
{
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_addopen(&stActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    vecArgv.push_back(const_cast<char *>(pszPath));
    vecArgv.push_back(nullptr);
    double dStart = BENCH_Now();
    pid_t pid;
    int iStatus = 0;
    if (posix_spawnp(&pid, vecArgv[0], &stActions, nullptr, vecArgv.data(), environ) != 0 ||
        waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
    {
        fprintf(stderr, "digest: %s failed\n", vecArgv[0]);
        exit(1);
    }
    double dTime = BENCH_Now() - dStart;
    posix_spawn_file_actions_destroy(&stActions);
    return dTime;
}

} // namespace

int main(int argc, char **argv)
{
    int iOwn = argc;
    std::vector<char *> vecCmd;
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--") == 0)
        {
            iOwn = i;
            vecCmd.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    static char s_szOpenssl[] = "openssl", s_szDgst[] = "dgst", s_szSha[] = "-sha256";
    if (vecCmd.empty())
    {
        vecCmd = {s_szOpenssl, s_szDgst, s_szSha};
    }
    BENCH_OPTIONS_S stOpt = BENCH_ParseOptions(iOwn, argv, "digest");
    BENCH_PrintBuild("digest");
    std::string strPath = BENCH_MakePackage(&stOpt, "digest");

    double dOurs = 1e9, dRef = 1e9, dCrc = 1e9;
    UPDATE_PACKET_DIGEST_S stDigest;
    for (int i = 0; i < stOpt.iRounds; i++)
    {
        double d = TimeDigestPass(strPath.c_str(), &stDigest);
        dOurs = d < dOurs ? d : dOurs;
        d = TimeCommand(vecCmd, strPath.c_str());
        dRef = d < dRef ? d : dRef;
        d = TimeCrcPass(strPath.c_str());
        dCrc = d < dCrc ? d : dCrc;
    }
    unlink(strPath.c_str());

    std::string strCmd;
    for (char *psz : vecCmd)
    {
        strCmd += (strCmd.empty() ? "" : " ") + std::string(psz);
    }
    /* Our pass reads the header region too; the command reads every byte. */
    uint64_t ullBytes = stOpt.ullBodyBytes + 4096;
    double dOursMBps = BENCH_MBps(ullBytes, dOurs);
    double dRefMBps = BENCH_MBps(ullBytes, dRef);
    printf("digest: file %llu bytes, 256 KiB reads, page cache warm, best of %d\n",
           (unsigned long long)ullBytes, stOpt.iRounds);
    printf("digest: UPDATE_DigestPacketFd (CRC + SHA-256)  %8.1f MB/s  %.3f s\n", dOursMBps, dOurs);
    printf("digest: %s  %8.1f MB/s  %.3f s (process start included)\n", strCmd.c_str(), dRefMBps,
           dRef);
    printf("digest: UPDATE_CountPacketCrc alone            %8.1f MB/s  %.3f s\n",
           BENCH_MBps(ullBytes, dCrc), dCrc);
    double dRatio = dOursMBps / (dRefMBps > 0 ? dRefMBps : 1);
    printf("digest: ratio of speeds = %.2f (target >= 0.9)\n", dRatio);
    BENCH_PrintRow(
        BENCH_Format("package CRC + SHA-256 in one pass vs openssl dgst -sha256, %llu MiB",
                     (unsigned long long)(stOpt.ullBodyBytes >> 20))
            .c_str(),
        BENCH_Format("%.0f MB/s", dOursMBps), BENCH_Format("%.0f MB/s", dRefMBps), dRatio,
        ">= 0.9");
    return 0;
}
