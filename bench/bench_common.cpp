/*
 * Supplies the benchmarks with their options, their input file, a clock and their result lines. A
 * program parses its options first, since the body size and directory in them decide what
 * BENCH_MakePackage writes and where. It then times its runs as differences of BENCH_Now and
 * prints the figures as tab-separated rows. Bad options and file errors end the process here, so
 * callers get no error value to check.
 */
#include "bench_common.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "package/update_packet.h"

#define BENCH_MIB (1024ull * 1024ull)

static void BenchUsage(const char *pszName)
{
    fprintf(stderr, "Usage: %s [--mib N] [--rounds N] [--dir DIR]\n", pszName);
    exit(2);
}

BENCH_OPTIONS_S BENCH_ParseOptions(int argc, char **argv, const char *pszName)
{
    const char *pszTmp = getenv("TMPDIR");
    BENCH_OPTIONS_S stOpt = {256 * BENCH_MIB, 5, pszTmp != nullptr ? pszTmp : "/tmp"};
    for (int i = 1; i < argc; i += 2)
    {
        // Options come in pairs, so a last word without a value is refused before argv[i + 1] is
        // used.
        if (i + 1 >= argc)
        {
            BenchUsage(pszName);
        }
        char *pszEnd = nullptr;
        if (strcmp(argv[i], "--mib") == 0 || strcmp(argv[i], "--rounds") == 0)
        {
            long lValue = strtol(argv[i + 1], &pszEnd, 10);
            // "12x" stops at the x and an empty word gives 0, so both are refused; a number too
            // big for long is clamped by strtol and fails the upper limit.
            if (*pszEnd != '\0' || lValue <= 0 || lValue > 1024)
            {
                BenchUsage(pszName);
            }
            // Only --mib and --rounds get here, and their third character tells them apart.
            if (argv[i][2] == 'm')
            {
                stOpt.ullBodyBytes = (uint64_t)lValue * BENCH_MIB;
            }
            else
            {
                stOpt.iRounds = (int)lValue;
            }
        }
        else if (strcmp(argv[i], "--dir") == 0)
        {
            stOpt.strDir = argv[i + 1];
        }
        else
        {
            BenchUsage(pszName);
        }
    }
    return stOpt;
}

// The file stays on disk under the returned path; removing it is left to the caller.
std::string BENCH_MakePackage(const BENCH_OPTIONS_S *pstOpt, const char *pszName)
{
    std::string strPath = pstOpt->strDir + "/" + pszName + "_bench_Program.bin";
    int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
    {
        perror(strPath.c_str());
        exit(1);
    }
    std::vector<unsigned char> vecBuf(UPDATE_PACKET_CHUNK);
    uint32_t uiSeed = 12345;
    uint64_t ullLeft = PACKET_BODY_OFFSET + pstOpt->ullBodyBytes;
    while (ullLeft > 0)
    {
        for (unsigned char &c : vecBuf)
        {
            // The fixed seed gives the same bytes on every run; the product wraps modulo 2^32, and
            // bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
            uiSeed = uiSeed * 1103515245u + 12345u;
            c = (unsigned char)(uiSeed >> 16);
        }
        size_t ulPart = ullLeft < vecBuf.size() ? (size_t)ullLeft : vecBuf.size();
        if (write(fd, vecBuf.data(), ulPart) != (ssize_t)ulPart)
        {
            perror(strPath.c_str());
            exit(1);
        }
        ullLeft -= ulPart;
    }
    /* One full read: the timed runs then all start from a warm page cache. */
    lseek(fd, 0, SEEK_SET);
    while (read(fd, vecBuf.data(), vecBuf.size()) > 0)
    {
    }
    close(fd);
    return strPath;
}

double BENCH_Now(void)
{
    struct timespec stTs;
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    return (double)stTs.tv_sec + (double)stTs.tv_nsec / 1e9;
}

// Counts in units of 10^6 bytes, not MiB: 268439552 bytes in 0.5 s give about 536.9. A time of
// zero or less gives 0.0 instead of a division by zero.
double BENCH_MBps(uint64_t ullBytes, double dSeconds)
{
    return dSeconds > 0 ? (double)ullBytes / dSeconds / 1e6 : 0.0;
}

void BENCH_PrintBuild(const char *pszName)
{
#ifdef NDEBUG
    printf("%s: optimised build\n", pszName);
#else
    printf("%s: note: unoptimised (debug) build; use the release preset for real figures\n",
           pszName);
#endif
}

std::string BENCH_Format(const char *pszFormat, ...)
{
    char szBuf[256];
    va_list ap;
    va_start(ap, pszFormat);
    // Text beyond 255 characters is cut off, not overrun.
    vsnprintf(szBuf, sizeof(szBuf), pszFormat, ap);
    va_end(ap);
    return szBuf;
}

void BENCH_PrintRow(const char *pszFigure, const std::string &strOurs, const std::string &strRef,
                    double dRatio, const char *pszTarget)
{
    printf("row\t%s\t%s\t%s\t%.2f\t%s\n", pszFigure, strOurs.c_str(), strRef.c_str(), dRatio,
           pszTarget);
    // Stdout into a pipe is fully buffered; flushing hands the row over at once, even if the
    // process later dies.
    fflush(stdout);
}

void BENCH_PrintFailedRow(const char *pszFigure, const std::string &strReason)
{
    printf("row\t%s\tfailed (%s)\t-\t-\t-\n", pszFigure, strReason.c_str());
    fflush(stdout);
}
