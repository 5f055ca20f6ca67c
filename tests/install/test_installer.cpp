/*
 * The image installer in the sandbox, with the device tools stubbed: once a
 * failure has been published the main thread reboots the device, so no
 * further partition write or hand-over may start.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/device_files.h"
#include "common/record_stub.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "install/update_item.h"
#include "package/update_packet.h"
#include "sandbox_test.h"
#include "transfer/update_rate.h"
#include "transfer/update_status.h"

namespace
{

const char *const PKG = "/var/pkg/Program.bin";

struct INSTALL_CASE_S
{
    const char *pszName;
    bool bUpdater;  /* the package carries an updater: the pass hands over */
    bool bFailed;   /* a failure was published before the pass */
    size_t ulCalls; /* stub calls of the pass */
    friend void PrintTo(const INSTALL_CASE_S &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Installer : public ::testing::TestWithParam<INSTALL_CASE_S>
{
};

TEST_P(Installer, WritesNothingOnceAFailureIsPublished)
{
    const INSTALL_CASE_S &c = GetParam();
    SANDBOX_REQUIRE();
    ASSERT_EQ(0, system("rm -rf " TEST_DEVICE_TMP_FILES " /var/pkg && mkdir -p /var/pkg /var/img"));
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(7000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/updater", TEST_RECORD_STUB, 0755));
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_BUSYBOX, TEST_RECORD_STUB, 0755));
    std::vector<std::string> argv = {MKPKG_BIN,  "create", "-o",      PKG,
                                     "--inner",  "I",      "--pub",   "B1229P02",
                                     "--compat", "X",      "--image", "3=/var/img/uImage"};
    if (c.bUpdater)
    {
        argv.insert(argv.end(), {"--updater", "/var/img/updater"});
    }
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;

    SUB_IMAGE_TABLE_S stTable;
    ASSERT_EQ(0, UPDATE_ReadSubImageTable(PKG, &stTable));
    UPDATE_REQUEST_S stReq;
    memset(&stReq, 0, sizeof(stReq));
    stReq.ForceFlag = 1; /* no checksum test: the pass itself is what is looked at */
    UPDATE_ITEM_S stItem = {
        &stReq, UPDATE_ITEM_KERNEL | UPDATE_ITEM_UPDATER, UPDATE_ALL_NAME, PKG, &stTable, 0};
    UPDATE_LINK_S stLink = {};
    g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
    if (c.bFailed)
    {
        UPDATE_SetStatus(-1, 0, 0);
    }
    SANDBOX_ClearCalls();
    testing::internal::CaptureStdout();
    int iRet = UPDATE_InstallImages(&stItem, &stLink);
    strOut = testing::internal::GetCapturedStdout();
    UPDATE_FreeSubImageTable(&stTable);

    EXPECT_EQ(c.ulCalls, SANDBOX_Calls().size()) << strOut;
    EXPECT_EQ(c.bFailed ? -1 : 0, iRet) << strOut;
    EXPECT_EQ(c.bFailed, strOut.find("update failure -1 published, nothing more is written\n") !=
                             std::string::npos)
        << strOut;
}

INSTANTIATE_TEST_SUITE_P(Passes, Installer,
                         ::testing::Values(INSTALL_CASE_S{"Direct", false, false, 2},
                                           INSTALL_CASE_S{"DirectAfterFailure", false, true, 0},
                                           INSTALL_CASE_S{"HandOver", true, false, 1},
                                           INSTALL_CASE_S{"HandOverAfterFailure", true, true, 0}),
                         [](const ::testing::TestParamInfo<INSTALL_CASE_S> &i)
                         { return std::string(i.param.pszName); });

} // namespace
