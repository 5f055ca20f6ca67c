/*
 * Gives each transfer test a fresh start and collects what it printed and logged. SetUp removes
 * old files, resets the global status and starts the capture; Finish ends it, called by the test
 * or else by TearDown.
 */
#include "transfer_test.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/random_bytes.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "transfer/update_status.h"

namespace transfer_test
{

bool Exists(const std::string &strPath)
{
    struct stat stSt;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(strPath.c_str(), &stSt) == 0;
}

int CountOf(const std::string &strText, const std::string &strWhat)
{
    int iCount = 0;
    // Matches do not overlap: "aa" occurs once in "aaa". strWhat must not be empty, since the
    // search advances by its length.
    for (size_t ulAt = strText.find(strWhat); ulAt != std::string::npos;
         ulAt = strText.find(strWhat, ulAt + strWhat.size()))
    {
        iCount++;
    }
    return iCount;
}

std::string Pattern(size_t ulSize, unsigned uiSeed)
{
    return TEST_RandomBytes(ulSize, uiSeed);
}

void TransferTest::SetUp()
{
    ASSERT_EQ(0, system("rm -rf " UPDATE_TMP_PACKET " " UPDATE_RATE_FILE " " UPDATE_DOWNLOAD_FILE
                        " " UPDATE_LOG_FILE "; mkdir -p /var/log"));
    g_stStatus.iErrCode = 0;
    g_stStatus.iRate = 0;
    g_stStatus.iDone = 0;
    memset(&g_stDownload, 0, sizeof(g_stDownload));
    UPDATE_LogOpen(UPDATE_LOG_FILE);
    ASSERT_NE(nullptr, g_pLogFile);
    testing::internal::CaptureStdout();
    bCapturing = true;
}

void TransferTest::Finish()
{
    // The flag lets TearDown call Finish again without losing strOut.
    if (bCapturing)
    {
        strOut = testing::internal::GetCapturedStdout();
        bCapturing = false;
    }
}

void TransferTest::TearDown()
{
    Finish();
    UPDATE_LogClose();
}

std::string TransferTest::Log() const
{
    return ReadAll(UPDATE_LOG_FILE);
}

} // namespace transfer_test
