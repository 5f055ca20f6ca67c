/*
 * crc: body checksum of a package through UPDATE_CountPacketCrc against
 * zlib's crc32() over the same bytes, read the same way (256 KiB chunks from
 * offset 4096), in the same run with the file in the page cache.
 *   crc [--mib N] [--rounds N] [--dir DIR]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "bench_common.h"
#include "package/update_crc.h"
#include "package/update_packet.h"

namespace
{

// The time includes opening and closing the file, as in TimeReadLoop, so both sides carry that
// cost.
double TimeCountPacketCrc(const char *pszPath, uint32_t *puiCrc)
{
    double dStart = BENCH_Now();
    int fd = open(pszPath, O_RDONLY);
    if (fd < 0 || UPDATE_CountPacketCrc(fd, puiCrc) != 0)
    {
        perror(pszPath);
        exit(1);
    }
    close(fd);
    return BENCH_Now() - dStart;
}

/* The same read loop as the package check, with another checksum. */
double TimeReadLoop(const char *pszPath, bool bZlib, uint32_t *puiCrc)
{
    double dStart = BENCH_Now();
    std::vector<unsigned char> vecBuf(UPDATE_PACKET_CHUNK);
    int fd = open(pszPath, O_RDONLY);
    // Skipping the header region keeps the checksum to the body, the same bytes that the package
    // check covers.
    if (fd < 0 || lseek(fd, PACKET_BODY_OFFSET, SEEK_SET) < 0)
    {
        perror(pszPath);
        exit(1);
    }
    // With a null buffer zlib returns its starting value, which is 0, so both variants start
    // alike.
    uint32_t uiCrc = bZlib ? (uint32_t)crc32(0, Z_NULL, 0) : 0;
    ssize_t lGot;
    while ((lGot = read(fd, vecBuf.data(), vecBuf.size())) > 0)
    {
        // Each result is the running value for the next chunk, so the final checksum doesn't
        // depend on how many bytes each read returns.
        uiCrc = bZlib ? (uint32_t)crc32(uiCrc, vecBuf.data(), (uInt)lGot)
                      : UPDATE_Crc32(uiCrc, vecBuf.data(), (size_t)lGot);
    }
    close(fd);
    *puiCrc = uiCrc;
    return BENCH_Now() - dStart;
}

} // namespace

int main(int argc, char **argv)
{
    BENCH_OPTIONS_S stOpt = BENCH_ParseOptions(argc, argv, "crc");
    BENCH_PrintBuild("crc");
    std::string strPath = BENCH_MakePackage(&stOpt, "crc");

    // The start values exceed any realistic run time, so the first round replaces them.
    double dOurs = 1e9, dZlib = 1e9, dRefl = 1e9;
    uint32_t uiOurs = 0, uiZlib = 0, uiRefl = 0;
    for (int i = 0; i < stOpt.iRounds; i++)
    {
        // The three sides take turns within a round, so a slow spell of the machine is less likely
        // to hit just one. The minimum is kept because interference only adds time.
        double d = TimeCountPacketCrc(strPath.c_str(), &uiOurs);
        dOurs = d < dOurs ? d : dOurs;
        d = TimeReadLoop(strPath.c_str(), true, &uiZlib);
        dZlib = d < dZlib ? d : dZlib;
        d = TimeReadLoop(strPath.c_str(), false, &uiRefl);
        dRefl = d < dRefl ? d : dRefl;
    }
    unlink(strPath.c_str());

    uint64_t ullBytes = stOpt.ullBodyBytes;
    double dOursMBps = BENCH_MBps(ullBytes, dOurs);
    double dZlibMBps = BENCH_MBps(ullBytes, dZlib);
    printf("crc: body %llu bytes (%llu MiB), 256 KiB reads, page cache warm, best of %d\n",
           (unsigned long long)ullBytes, (unsigned long long)(ullBytes >> 20), stOpt.iRounds);
    printf("crc: UPDATE_CountPacketCrc (CRC-32/MPEG-2)  %8.1f MB/s  crc 0x%08x\n", dOursMBps,
           uiOurs);
    printf("crc: zlib crc32() (CRC-32)                  %8.1f MB/s  crc 0x%08x\n", dZlibMBps,
           uiZlib);
    // This one computes the same CRC as zlib and must match it. The package checksum is a
    // different CRC variant, so its value is printed but not compared.
    printf("crc: UPDATE_Crc32 (CRC-32)                  %8.1f MB/s  crc 0x%08x%s\n",
           BENCH_MBps(ullBytes, dRefl), uiRefl, uiRefl == uiZlib ? "" : "  MISMATCH WITH ZLIB");
    // Speeds are divided, so higher is better: 1500 against 1200 MB/s gives 1.25. The fallback
    // divisor avoids dividing by zero when BENCH_MBps returned 0.
    double dRatio = dOursMBps / (dZlibMBps > 0 ? dZlibMBps : 1);
    printf("crc: ratio CountPacketCrc / zlib = %.2f (target >= 1.0)\n", dRatio);
    BENCH_PrintRow(
        BENCH_Format("package CRC vs zlib crc32(), %llu MiB", (unsigned long long)(ullBytes >> 20))
            .c_str(),
        BENCH_Format("%.0f MB/s", dOursMBps), BENCH_Format("%.0f MB/s", dZlibMBps), dRatio,
        ">= 1.0");
    // The exit status reflects checksum agreement alone; missing the speed target still returns 0.
    return uiRefl == uiZlib ? 0 : 1;
}
