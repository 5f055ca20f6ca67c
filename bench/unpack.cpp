/*
 * unpack: UPDATE_UnpackFile of a sub-image range against "dd bs=256k" of the
 * same range, in the same run, the package in the page cache for both.
 *   unpack [--mib N] [--rounds N] [--dir DIR]
 */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench_common.h"
#include "package/update_crc.h"
#include "package/update_packet.h"
#include "package/update_unpack.h"

// Extracts one byte range from a generated package in two ways, through UPDATE_UnpackFile and
// through a spawned dd, and reports the throughput of each. main alternates the two timers round
// by round and keeps the fastest time of each. It then compares the two output files by CRC before
// deleting them. The ratio is only printed: once the rounds are done, the exit status depends on
// whether the outputs match.
extern char **environ;

namespace
{

double TimeUnpack(const std::string &strPkg, const std::string &strOut, uint32_t ulLength)
{
    // The old output goes before the clock starts, so each round creates a new file and the time
    // to free the previous one is not counted.
    unlink(strOut.c_str());
    double dStart = BENCH_Now();
    if (UPDATE_UnpackFile(strPkg.c_str(), PACKET_BODY_OFFSET, ulLength, strOut.c_str()) != 0)
    {
        fprintf(stderr, "unpack: UPDATE_UnpackFile failed\n");
        exit(1);
    }
    return BENCH_Now() - dStart;
}

double TimeDd(const std::string &strPkg, const std::string &strOut, uint32_t ulLength)
{
    std::string strIf = "if=" + strPkg;
    std::string strOf = "of=" + strOut;
    // Both numbers are bytes only because of the skip_bytes and count_bytes flags below. Without
    // them dd would count in 256 KiB blocks, so count=1048576 would ask for 256 GiB instead of 1
    // MiB.
    std::string strSkip = "skip=" + std::to_string(PACKET_BODY_OFFSET);
    std::string strCount = "count=" + std::to_string(ulLength);
    const char *apszArgv[] = {"dd",
                              strIf.c_str(),
                              strOf.c_str(),
                              "bs=256k",
                              strSkip.c_str(),
                              strCount.c_str(),
                              "iflag=skip_bytes,count_bytes",
                              "status=none",
                              nullptr};
    unlink(strOut.c_str());
    double dStart = BENCH_Now();
    pid_t iPid = 0;
    int iStatus = 0;
    // The measured time includes starting dd and waiting for its exit. posix_spawnp returns an
    // error number rather than -1, hence the test against 0.
    if (posix_spawnp(&iPid, "dd", nullptr, nullptr, (char *const *)apszArgv, environ) != 0 ||
        waitpid(iPid, &iStatus, 0) != iPid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
    {
        fprintf(stderr, "unpack: dd failed\n");
        exit(1);
    }
    return BENCH_Now() - dStart;
}

// The CRC is carried from chunk to chunk, so the file is never held in memory whole. An empty file
// and one that does not open both give 0.
uint32_t FileCrc(const std::string &strPath)
{
    FILE *pFile = fopen(strPath.c_str(), "rb");
    static unsigned char s_aucBuf[UPDATE_PACKET_CHUNK];
    uint32_t uiCrc = 0;
    size_t ulGot;
    while (pFile != nullptr && (ulGot = fread(s_aucBuf, 1, sizeof(s_aucBuf), pFile)) > 0)
    {
        uiCrc = UPDATE_Crc32(uiCrc, s_aucBuf, ulGot);
    }
    if (pFile != nullptr)
    {
        fclose(pFile);
    }
    return uiCrc;
}

} // namespace

int main(int argc, char **argv)
{
    BENCH_OPTIONS_S stOpt = BENCH_ParseOptions(argc, argv, "unpack");
    BENCH_PrintBuild("unpack");
    // This must come before the cast to 32 bits below: a body of 4294967296 bytes would turn into
    // a length of 0.
    if (stOpt.ullBodyBytes > UINT32_MAX)
    {
        fprintf(stderr, "unpack: a sub-image is below 4 GiB\n");
        return 2;
    }
    std::string strPkg = BENCH_MakePackage(&stOpt, "unpack");
    std::string strOurs = stOpt.strDir + "/unpack_bench_ours.bin";
    std::string strDd = stOpt.strDir + "/unpack_bench_dd.bin";
    uint32_t ulLength = (uint32_t)stOpt.ullBodyBytes;

    // The start value is far above any real round, so the first round replaces it. The minimum is
    // kept because other load on the machine can only lengthen a round.
    double dOurs = 1e9, dDd = 1e9;
    for (int i = 0; i < stOpt.iRounds; i++)
    {
        double d = TimeUnpack(strPkg, strOurs, ulLength);
        dOurs = d < dOurs ? d : dOurs;
        d = TimeDd(strPkg, strDd, ulLength);
        dDd = d < dDd ? d : dDd;
    }
    bool bSame = FileCrc(strOurs) == FileCrc(strDd);
    unlink(strPkg.c_str());
    unlink(strOurs.c_str());
    unlink(strDd.c_str());

    double dOursMBps = BENCH_MBps(ulLength, dOurs);
    double dDdMBps = BENCH_MBps(ulLength, dDd);
    printf("unpack: range %u bytes (%u MiB) at offset 4096, into %s, page cache warm, best of %d\n",
           ulLength, ulLength >> 20, stOpt.strDir.c_str(), stOpt.iRounds);
    printf("unpack: UPDATE_UnpackFile   %8.1f MB/s\n", dOursMBps);
    printf("unpack: dd bs=256k          %8.1f MB/s\n", dDdMBps);
    printf("unpack: outputs %s\n", bSame ? "identical" : "DIFFER");
    // A ratio of throughputs, so above 1 means UPDATE_UnpackFile is faster: 900 against 1000 MB/s
    // gives 0.90. The inner test avoids a division by zero.
    double dRatio = dOursMBps / (dDdMBps > 0 ? dDdMBps : 1);
    printf("unpack: ratio UnpackFile / dd = %.2f (target >= 0.9)\n", dRatio);
    BENCH_PrintRow(
        BENCH_Format("sub-image extraction vs dd bs=256k, %u MiB", ulLength >> 20).c_str(),
        BENCH_Format("%.0f MB/s", dOursMBps), BENCH_Format("%.0f MB/s", dDdMBps), dRatio, ">= 0.9");
    return bSame ? 0 : 1;
}
