/*
 * Shared parts of the benchmarks: options, a test package in the page cache
 * and a monotonic clock.
 */
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

typedef struct
{
    uint64_t ullBodyBytes; /* bytes after the 4096-byte header region */
    int iRounds;           /* best of this many runs of each side */
    std::string strDir;    /* where the package and outputs go */
} BENCH_OPTIONS_S;

/* --mib N (default 256), --rounds N (default 5), --dir DIR (default
 * $TMPDIR or /tmp). Exits with 2 on a bad option. */
BENCH_OPTIONS_S BENCH_ParseOptions(int argc, char **argv, const char *pszName);

/* Writes a package-shaped file (4096 header bytes and the body, pseudo-random)
 * and reads it once, so that every timed run finds it in the page cache.
 * Exits with 1 on failure. */
std::string BENCH_MakePackage(const BENCH_OPTIONS_S *pstOpt, const char *pszName);

double BENCH_Now(void);
double BENCH_MBps(uint64_t ullBytes, double dSeconds);

/* Prints the build note: figures of an unoptimised build mean little. */
void BENCH_PrintBuild(const char *pszName);

/* printf into a std::string, for the sides of a row. */
std::string BENCH_Format(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

/* One figure as a line that bench/run collects into its table:
 * "row<TAB>figure<TAB>ours<TAB>reference<TAB>ratio<TAB>target", the ratio
 * with two decimals, the target as "<= 1.2" or ">= 1.0". */
void BENCH_PrintRow(const char *pszFigure, const std::string &strOurs, const std::string &strRef,
                    double dRatio, const char *pszTarget);

/* A figure that could not be measured, as a row whose "ours" says
 * "failed (REASON)"; bench/run exits non-zero when it has one. */
void BENCH_PrintFailedRow(const char *pszFigure, const std::string &strReason);

#endif
