/*
 * Stands in for sleep and curl_easy_setopt through the linker's wrap names and holds the fixture
 * that resets what they record. The wrappers write to two file-level records, a stall rule and a
 * list of pauses, which tests read through accessors. SetUp clears both, so a test sees what was
 * recorded since its own start. SetUp also begins the stdout capture that Finish ends.
 */
#include "transfer_test.h"

/* The wrapper below forwards every kind of argument itself. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/random_bytes.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "transfer/update_status.h"

namespace transfer_test
{

/* Set by the wrapper (the download runs on the test's thread or the worker
 * it joins before the test looks). */
static STALL_RULE_S s_stAsked;

STALL_RULE_S AskedStallRule()
{
    return s_stAsked;
}

static std::vector<PAUSE_S> s_vecPauses;

const std::vector<PAUSE_S> &Pauses()
{
    return s_vecPauses;
}

} // namespace transfer_test

extern "C" unsigned __wrap_sleep(unsigned uiSeconds)
{
    // The log is read at the moment of the pause, so a test can tell which messages came before
    // it.
    transfer_test::s_vecPauses.push_back({uiSeconds, transfer_test::ReadAll(UPDATE_LOG_FILE)});
    return 0;
}

extern "C" CURLcode __real_curl_easy_setopt(CURL *pCurl, CURLoption eOption, ...);

/* The argument's type follows from the option's number range (curl.h). */
extern "C" CURLcode __wrap_curl_easy_setopt(CURL *pCurl, CURLoption eOption, ...)
{
    va_list ap;
    va_start(ap, eOption);
    CURLcode eRet;
    if (eOption < CURLOPTTYPE_OBJECTPOINT)
    {
        long lValue = va_arg(ap, long);
        if (eOption == CURLOPT_LOW_SPEED_LIMIT)
        {
            transfer_test::s_stAsked.lLimit = lValue;
        }
        if (eOption == CURLOPT_LOW_SPEED_TIME)
        {
            // The time asked for is recorded before lValue is replaced; the speed limit reaches
            // curl unchanged.
            transfer_test::s_stAsked.lTime = lValue;
            lValue = transfer_test::kStallSec;
        }
        eRet = __real_curl_easy_setopt(pCurl, eOption, lValue);
    }
    else if (eOption >= CURLOPTTYPE_OFF_T && eOption < CURLOPTTYPE_BLOB)
    {
        eRet = __real_curl_easy_setopt(pCurl, eOption, va_arg(ap, curl_off_t));
    }
    else
    {
        // Function pointers and blobs also come here and are read as void *.
        eRet = __real_curl_easy_setopt(pCurl, eOption, va_arg(ap, void *));
    }
    va_end(ap);
    return eRet;
}

namespace transfer_test
{

bool Exists(const std::string &strPath)
{
    struct stat stSt;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(strPath.c_str(), &stSt) == 0;
}

std::string Pattern(size_t ulSize, unsigned uiSeed)
{
    return TEST_RandomBytes(ulSize, uiSeed);
}

void TransferTest::SetUp()
{
    ASSERT_EQ(0, system("rm -rf " UPDATE_TMP_PACKET " " UPDATE_TMP_PACKET_SRC " " UPDATE_RATE_FILE
                        " " UPDATE_DOWNLOAD_FILE " " UPDATE_LOG_FILE "; mkdir -p /var/log"));
    g_stStatus.iErrCode = 0;
    g_stStatus.iRate = 0;
    g_stStatus.iDone = 0;
    memset(&g_stDownload, 0, sizeof(g_stDownload));
    s_stAsked = STALL_RULE_S{0, 0};
    s_vecPauses.clear();
    UPDATE_LogOpen(UPDATE_LOG_FILE);
    ASSERT_NE(nullptr, g_pLogFile);
    testing::internal::CaptureStdout();
    // An ASSERT failing above leaves the flag false, so TearDown then fetches no capture.
    bCapturing = true;
}

void TransferTest::Finish()
{
    // TearDown calls this again after a test that called it; the flag keeps a capture from being
    // fetched twice.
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
