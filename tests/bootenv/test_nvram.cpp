/*
 * Checks how SetEnvToFlash hands one name and value record to the NVRAM driver, using a fake
 * device that notes the request, the data and the number of closes. The fixture builds the record,
 * and Set makes the call and returns its status along with the printed text.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "bootenv/update_nvram.h"
#include "entry/update_defs.h"
#include "fake_mtd.h"
#include "sys/update_str.h"

namespace
{

class Nvram : public ::testing::Test
{
  protected:
    NVRAM_VALUE_S stValue;

    void SetUp() override
    {
        // Zeroing the whole record first gives the bytes behind the short strings a known value,
        // since the record is later compared as raw memory.
        memset(&stValue, 0, sizeof(stValue));
        UPDATE_StrCopy(stValue.szName, sizeof(stValue.szName), "sync_mmap");
        UPDATE_StrCopy(stValue.szValue, sizeof(stValue.szValue), "1");
        /* The driver gets the whole record, not only the used bytes. */
        stValue.szValue[NVRAM_VALUE_LEN - 2] = 'z';
    }
    void TearDown() override
    {
        FAKE_Reset();
    }
    int Set(std::string *pstrOut)
    {
        testing::internal::CaptureStdout();
        int iRet = SetEnvToFlash(&stValue);
        *pstrOut = testing::internal::GetCapturedStdout();
        return iRet;
    }
};

TEST_F(Nvram, WithoutTheDriverTheOpenFailureIsReported)
{
    // With a real driver present the open would succeed and the call would change a stored
    // setting.
    if (access(UPDATE_NVRAM_DEV, F_OK) == 0)
    {
        GTEST_SKIP() << UPDATE_NVRAM_DEV " exists on this machine";
    }
    std::string strOut;
    EXPECT_EQ(-1, Set(&strOut));
    EXPECT_EQ("open /dev/hal_nvram failed in SetEnvToFlash at line 55\n", strOut);
}

TEST_F(Nvram, TheWholeRecordGoesToTheDriver)
{
    FAKE_DEV_S *pstDrv = FAKE_AddNvram(UPDATE_NVRAM_DEV);
    std::string strOut;

    EXPECT_EQ(0, Set(&strOut));
    EXPECT_EQ("", strOut);
    EXPECT_EQ(1u, pstDrv->uiNvramCalls);
    EXPECT_EQ(0x00040615ul, pstDrv->ulNvramRequest);
    EXPECT_EQ(0, memcmp(&stValue, &pstDrv->stNvram, 5184));
    // Exactly one close rules out both a leaked descriptor and a second close.
    EXPECT_EQ(1u, pstDrv->uiCloses);
}

TEST_F(Nvram, ARefusedValueIsReportedAndTheDeviceClosed)
{
    FAKE_DEV_S *pstDrv = FAKE_AddNvram(UPDATE_NVRAM_DEV);
    // The fake driver refuses the request with this error, whose strerror text is expected in the
    // message.
    pstDrv->iNvramErrno = EINVAL;
    std::string strOut;

    EXPECT_EQ(-1, Set(&strOut));
    EXPECT_EQ("Failed to set nvram value(1) of sync_mmap, errno(Invalid argument)\n", strOut);
    EXPECT_EQ(1u, pstDrv->uiCloses);
}

} // namespace
