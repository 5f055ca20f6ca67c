/*
 * The progress file and the download status file as the recorder's
 * management software reads them: polled while a download runs, each read
 * gives one complete value (never an empty file, never a mix of two). The
 * reader is a thread of this test that reads both files by name in a loop
 * until the run has ended.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/test_servers.h"
#include "entry/update_defs.h"
#include "program_run.h"

namespace hardening
{
namespace
{

const char *const SRV_ROOT = "/var/srv";
/* Large enough that the download reports progress a few thousand times. */
#define BIG_IMAGE "/var/img/program.big"
#define BIG_IMAGE_MIB "48"

/* What the reader saw. */
struct READS_S
{
    unsigned long ulReads;
    unsigned long ulDuring; /* the download record said "in progress" (state 0) */
    unsigned long ulBad;
    std::string strFirstBad;
};

/* The whole file in one open; false when it is not there. */
bool ReadWhole(const char *pszPath, std::string *pstrText)
{
    int iFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (iFd < 0)
    {
        EXPECT_EQ(ENOENT, errno) << pszPath;
        return false;
    }
    pstrText->clear();
    char acBuf[256];
    ssize_t lGot;
    while ((lGot = read(iFd, acBuf, sizeof(acBuf))) > 0)
    {
        pstrText->append(acBuf, (size_t)lGot);
    }
    close(iFd);
    return true;
}

/* A progress value: one to three digits, 0 to 101. */
bool RateIsWhole(const std::string &strText)
{
    if (strText.empty() || strText.size() > 3 ||
        strText.find_first_not_of("0123456789") != std::string::npos)
    {
        return false;
    }
    return std::stoul(strText) <= 101;
}

/* A download record: "Stat:S,DownladRate:R" and nothing else, R a percentage. */
bool RecordIsWhole(const std::string &strText, unsigned *puiStat)
{
    unsigned uiRate = 0;
    int iEnd = -1;
    return sscanf(strText.c_str(), "Stat:%u,DownladRate:%u%n", puiStat, &uiRate, &iEnd) == 2 &&
           iEnd == (int)strText.size() && uiRate <= 100;
}

void ReadOnce(READS_S *pstReads)
{
    std::string strText;
    unsigned uiStat = 0;
    pstReads->ulReads++;
    bool bBad = ReadWhole(UPDATE_RATE_FILE, &strText) && !RateIsWhole(strText);
    if (!bBad && ReadWhole(UPDATE_DOWNLOAD_FILE, &strText))
    {
        bBad = !RecordIsWhole(strText, &uiStat);
        pstReads->ulDuring += !bBad && uiStat == 0;
    }
    if (bBad && pstReads->ulBad++ == 0)
    {
        pstReads->strFirstBad = "\"" + strText + "\"";
    }
}

class StatusFiles : public ProgramRun
{
  protected:
    static transfer_test::TestServer s_stNginx;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, system("mkdir -p /var/srv"));
        ASSERT_TRUE(transfer_test::StartNginx(s_stNginx, SRV_ROOT));
    }
    static void TearDownTestSuite()
    {
        s_stNginx.Stop();
    }
};

transfer_test::TestServer StatusFiles::s_stNginx;

TEST_F(StatusFiles, AReaderPollingDuringADownloadSeesWholeValues)
{
    ASSERT_EQ(0, system("head -c " BIG_IMAGE_MIB "M /dev/urandom > " BIG_IMAGE));
    WORDS_T argv = {MKPKG_BIN,  "create",
                    "-o",       std::string(SRV_ROOT) + "/Program.bin",
                    "--inner",  "KDPQV100R002B07",
                    "--pub",    "B1229P02",
                    "--compat", "Unknown",
                    "--image",  "3=/var/img/uImage",
                    "--image",  std::string("4=") + BIG_IMAGE};
    WORDS_T sign = TEST_SignWords();
    argv.insert(argv.end(), sign.begin(), sign.end());
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
    unlink(BIG_IMAGE);

    READS_S stReads = {0, 0, 0, ""};
    std::atomic<bool> bEnded(false);
    std::thread stReader(
        [&]
        {
            while (!bEnded.load())
            {
                ReadOnce(&stReads);
            }
        });
    RUN_S r = Run({"-skyhold",
                   "http://127.0.0.1:" + std::to_string(transfer_test::kNginxPort) + "/Program.bin",
                   "all", "-check"});
    bEnded.store(true);
    stReader.join();

    EXPECT_EQ(0, r.iStatus) << r.strOut;
    EXPECT_EQ(0ul, stReads.ulBad) << "of " << stReads.ulReads << " reads; the first "
                                  << stReads.strFirstBad;
    /* The reader really raced the writer. */
    EXPECT_GE(stReads.ulDuring, 100ul) << "of " << stReads.ulReads << " reads";
    printf("status files: %lu reads, %lu while the download ran, %lu not whole\n", stReads.ulReads,
           stReads.ulDuring, stReads.ulBad);
}

} // namespace
} // namespace hardening
