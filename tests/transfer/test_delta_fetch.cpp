/*
 * A fetched delta on the device, inside the sandbox: the partitions are the
 * RAM-backed MTD stand-in (fake_mtd.h); the full package comes from tftpd-hpa
 * or nginx on 127.0.0.1 through busybox tftp or libcurl.
 * A delta is rebuilt into a fresh "/tmp/Program.bin" of root's alone from
 * the partitions (past a bad block); a delta whose base is not installed
 * fetches the full package it names by the same transfer; a full package is
 * left as it is.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/random_bytes.h"
#include "common/test_servers.h"
#include "common/transfer_record.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "fake_mtd.h"
#include "flash/board.h"
#include "flash/mtd_abi.h"
#include "mkpkg_board.h"
#include "mkpkg_delta.h"
#include "mkpkg_pack.h"
#include "package/update_delta.h"
#include "sandbox/sandbox_test.h"
#include "transfer/update_fetch.h"
#include "transfer/update_rate.h"

namespace
{

#define DF_DIR "/var/delta"
#define DF_BLOCK 0x20000u

class DeltaFetch : public ::testing::Test
{
  protected:
    std::string strKernel = TEST_RandomBytes(3 * DF_BLOCK + 100, 1);
    std::string strProgram = TEST_RandomBytes(5 * DF_BLOCK, 2);
    std::string strWeb = TEST_RandomBytes(DF_BLOCK / 2, 3);
    std::string strNew;
    std::vector<uint8_t> vecDelta;

    void SetUp() override
    {
        SANDBOX_REQUIRE();
        ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
        std::string strK2 = strKernel, strP2 = strProgram;
        strK2[7] ^= 1;
        strP2.insert(1000, "new");
        ASSERT_EQ(0, MakePackage(DF_DIR "/old.bin", strKernel, strProgram, strWeb));
        ASSERT_EQ(0, MakePackage(DF_DIR "/new.bin", strK2, strP2, strWeb));
        strNew = SANDBOX_ReadFile(DF_DIR "/new.bin");
        ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_DeltaMake(DF_DIR "/old.bin", DF_DIR "/new.bin",
                                                 "full/B1229P03.bin", 3, &vecDelta));
        SANDBOX_ClearCalls();
    }
    void TearDown() override
    {
        UPDATE_LogClose();
        FAKE_Reset();
    }

    /* The run's log from here on, in UPDATE_LOG_FILE. */
    static void OpenLog(void)
    {
        unlink(UPDATE_LOG_FILE);
        UPDATE_LogOpen(UPDATE_LOG_FILE);
    }
    static bool Logged(const std::string &strText)
    {
        return SANDBOX_ReadFile(UPDATE_LOG_FILE).find(strText) != std::string::npos;
    }

    void InstallAll(void) const
    {
        Install(BOARD_SLOT_KERNEL, strKernel, -1);
        Install(BOARD_SLOT_PROGRAM, strProgram, -1);
        Install(BOARD_SLOT_ACTIVEX, strWeb, -1);
    }

    /* The delta's base record of item uiItem, in vecDelta. */
    uint8_t *BaseRecord(uint32_t uiItem)
    {
        size_t ulBases = UPDATE_DELTA_NAME_OFFSET + UPDATE_DELTA_NAME_LEN;
        for (size_t i = 0; i < UPDATE_DELTA_MAX_BASES; i++)
        {
            uint8_t *puc = vecDelta.data() + ulBases + i * UPDATE_DELTA_BASE_SIZE;
            uint32_t uiGot = (uint32_t)puc[0] | (uint32_t)puc[1] << 8 | (uint32_t)puc[2] << 16 |
                             (uint32_t)puc[3] << 24;
            if (uiGot == uiItem)
            {
                return puc;
            }
        }
        return nullptr;
    }

    /* The delta's name of the full package set to pszName. */
    void NameFull(const char *pszName)
    {
        uint8_t *puc = vecDelta.data() + UPDATE_DELTA_NAME_OFFSET;
        memset(puc, 0, UPDATE_DELTA_NAME_LEN);
        memcpy(puc, pszName, strlen(pszName));
    }

    /* A package of the three images, and of the updater strU unless empty. */
    static int MakePackage(const char *pszOut, const std::string &strK, const std::string &strP,
                           const std::string &strW, const std::string &strU = "")
    {
        const std::string astr[] = {strK, strP, strW, strU};
        const char *apszFile[] = {DF_DIR "/k", DF_DIR "/p", DF_DIR "/w", DF_DIR "/u"};
        for (int i = 0; i < 4; i++)
        {
            SANDBOX_WriteFile(apszFile[i], astr[i]);
        }
        MKPKG_IMAGE_S astImage[] = {{3, apszFile[0], 0},
                                    {4, apszFile[1], 0},
                                    {5, apszFile[2], 0},
                                    {MKPKG_UpdaterIndex(), apszFile[3], 0}};
        MKPKG_PLAN_S stPlan = {"KDPQV100R002B03", "B1229P03", "NVR", astImage,
                               strU.empty() ? 3u : 4u};
        return MKPKG_Create(&stPlan, pszOut);
    }

    /* The partition of board slot iSlot holding strImage as nandwrite puts
     * it: block by block, passing over iBad (-1: none). */
    static void Install(int iSlot, const std::string &strImage, int iBad)
    {
        FAKE_DEV_S *pstDev = FAKE_AddMtd(g_pstBoard->astSlot[iSlot].pszDevice, FLASH_MTD_TYPE_NAND,
                                         16 * DF_BLOCK, DF_BLOCK, 2048);
        if (iBad >= 0)
        {
            pstDev->auiBad[pstDev->iBadCount++] = (uint32_t)iBad * DF_BLOCK;
        }
        uint32_t uiBlock = 0;
        for (size_t ulAt = 0; ulAt < strImage.size(); ulAt += DF_BLOCK, uiBlock++)
        {
            uiBlock += (int)uiBlock == iBad;
            size_t ulLen = std::min<size_t>(DF_BLOCK, strImage.size() - ulAt);
            memcpy(pstDev->pucData + uiBlock * DF_BLOCK, strImage.data() + ulAt, ulLen);
        }
    }

    void PutDelta(void) const
    {
        ASSERT_EQ(
            0, SANDBOX_WriteFile(UPDATE_TMP_PACKET, std::string(vecDelta.begin(), vecDelta.end())));
    }

    static int32_t Resolve(void)
    {
        UPDATE_TRANSFER_S stXfer =
            TEST_Transfer(TRANS_TYPE_TFTP, "127.0.0.1", "", "", "fw/Program.bin", "");
        return UPDATE_FetchResolveDelta(UPDATE_TMP_PACKET, &stXfer);
    }
};

TEST_F(DeltaFetch, RebuildsTheFullPackageFromThePartitions)
{
    Install(BOARD_SLOT_KERNEL, strKernel, 1);
    Install(BOARD_SLOT_PROGRAM, strProgram, -1);
    Install(BOARD_SLOT_ACTIVEX, strWeb, 0);
    PutDelta();
    ASSERT_EQ(0, Resolve());
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    struct stat stSt = {};
    ASSERT_EQ(0, lstat(UPDATE_TMP_PACKET, &stSt));
    EXPECT_EQ(0600u, stSt.st_mode & 07777);
    EXPECT_EQ(1u, stSt.st_nlink);
}

/* UPDATE_FetchResolveDelta for a transfer given by its settings. */
static int32_t ResolveWith(const char *pszFile, int32_t iType, const char *pszRemote,
                           const char *pszUser, const char *pszPassword, const char *pszSrc,
                           const char *pszUrl)
{
    UPDATE_TRANSFER_S stXfer =
        TEST_Transfer(iType, pszRemote, pszUser, pszPassword, pszSrc, pszUrl);
    return UPDATE_FetchResolveDelta(pszFile, &stXfer);
}

/* The full package beside the delta, by the transfer that brought it. */
struct FallbackCase
{
    const char *pszName;
    int32_t iType;
    const char *pszSrc; /* the delta's name on the server (TFTP) */
    const char *pszUrl;
    const char *pszRate;       /* progress published after the second download */
    std::string strShown = ""; /* how the log names the full package; "": not checked */
};

void PrintTo(const FallbackCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class DeltaFallback : public DeltaFetch, public ::testing::WithParamInterface<FallbackCase>
{
};

#define DF_SRV "/var/srv"

TEST_P(DeltaFallback, FetchesTheFullPackageWhenABaseIsNotInstalled)
{
    const FallbackCase &c = GetParam();
    transfer_test::TestServer stServer;
    ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strNew));
    ASSERT_TRUE(transfer_test::UseBusyboxTools());
    /* Over HTTP a server that answers no byte ranges: the whole package. */
    ASSERT_TRUE(c.iType == TRANS_TYPE_CLOUD ? transfer_test::StartFaultHttp(stServer, DF_SRV, "")
                                            : transfer_test::StartTftpd(stServer, DF_SRV));
    Install(BOARD_SLOT_KERNEL, strKernel, -1);
    Install(BOARD_SLOT_PROGRAM, strProgram.substr(1) + "x", -1);
    Install(BOARD_SLOT_ACTIVEX, strWeb, -1);
    PutDelta();
    if (c.iType == TRANS_TYPE_CLOUD)
    {
        /* The delta's own download, complete. */
        snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", c.pszUrl);
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:100"));
    }
    UPDATE_TRANSFER_S stXfer = TEST_Transfer(c.iType, "127.0.0.1", "", "", c.pszSrc, c.pszUrl);
    UPDATE_LogOpen(nullptr);
    int32_t iRet = UPDATE_FetchResolveDelta(UPDATE_TMP_PACKET, &stXfer);
    UPDATE_LogClose();
    ASSERT_EQ(0, iRet);
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    EXPECT_EQ(c.pszRate, SANDBOX_ReadFile(UPDATE_RATE_FILE));
    std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
    if (!c.strShown.empty())
    {
        EXPECT_NE(std::string::npos, strLog.find("fetching the full package " + c.strShown + "\n"))
            << strLog;
    }
    EXPECT_EQ(std::string::npos, strLog.find("secret")) << strLog;
}

const std::string s_strUrl =
    "http://127.0.0.1:" + std::to_string(transfer_test::kNginxPort) + "/fw/Program.bin";
/* Over HTTP a server that answers no byte ranges, so the whole package is
 * fetched; a URL with credentials shows them masked in the log (the server
 * asks for none). */
const std::string s_strHost = "127.0.0.1:" + std::to_string(transfer_test::kFaultPort);
const std::string s_strNoRangeUrl = "http://" + s_strHost + "/norange/fw/Program.bin";
const std::string s_strSecretUrl = "http://user:secret@" + s_strHost + "/norange/fw/Program.bin";

INSTANTIATE_TEST_SUITE_P(
    Transfers, DeltaFallback,
    ::testing::Values(
        FallbackCase{"Tftp", TRANS_TYPE_TFTP, "fw/Program.bin", "", ""},
        FallbackCase{"Http", TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET, s_strNoRangeUrl.c_str(), "59"},
        FallbackCase{"HttpWithPassword", TRANS_TYPE_CLOUD, UPDATE_TMP_PACKET,
                     s_strSecretUrl.c_str(), "59",
                     "http://user:******@" + s_strHost + "/norange/fw/full/B1229P03.bin"}),
    TEST_CaseName());

TEST_F(DeltaFetch, AFullPackageIsLeftAsItIs)
{
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_TMP_PACKET, strNew));
    struct stat stBefore = {}, stAfter = {};
    ASSERT_EQ(0, stat(UPDATE_TMP_PACKET, &stBefore));
    ASSERT_EQ(0, Resolve());
    ASSERT_EQ(0, stat(UPDATE_TMP_PACKET, &stAfter));
    EXPECT_EQ(stBefore.st_ino, stAfter.st_ino);
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    /* Another file than the package copy is never looked at. */
    PutDelta();
    UPDATE_TRANSFER_S stXfer =
        TEST_Transfer(TRANS_TYPE_LOCAL, "", "", "", "/mnt/usb/Program.bin", "");
    EXPECT_EQ(0, UPDATE_FetchResolveDelta("/mnt/usb/Program.bin", &stXfer));
}

TEST_F(DeltaFetch, ADeltaThatNamesNoPackageFailsAsADownload)
{
    vecDelta[UPDATE_DELTA_NAME_OFFSET] = '/'; /* an absolute name */
    PutDelta();
    EXPECT_EQ(-1, Resolve());
    EXPECT_NE(0, access(UPDATE_TMP_PACKET, F_OK));
}

/* A package read where it lies is not rebuilt, even when it lies at the
 * package copy's own name (-local /tmp). */
TEST_F(DeltaFetch, ADeltaReadWhereItLiesIsLeftAsItIs)
{
    InstallAll();
    PutDelta();
    EXPECT_EQ(0,
              ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_LOCAL, "", "", "", UPDATE_TMP_PACKET, ""));
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) ==
                std::string(vecDelta.begin(), vecDelta.end()));
}

/* The full package stays on the delta's server: a URL without a path names
 * none, so a name that reads as a host cannot move the fetch elsewhere. */
TEST_F(DeltaFetch, AUrlWithoutAPathNamesNoFullPackage)
{
    NameFull("127.0.0.2/evil.bin");
    PutDelta();
    OpenLog();
    for (const char *pszUrl : {"http://127.0.0.1", "http://127.0.0.1/", "http://127.0.0.1?a/b"})
    {
        PutDelta();
        EXPECT_EQ(-1, ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_CLOUD, "", "", "",
                                  UPDATE_TMP_PACKET, pszUrl))
            << pszUrl;
        EXPECT_NE(0, access(UPDATE_TMP_PACKET, F_OK)) << pszUrl;
    }
    EXPECT_TRUE(Logged("its URL has no path that names a full package"));
    EXPECT_FALSE(Logged("127.0.0.2"));
}

/* A name that would read as an option of ftpget or tftp names nothing. */
TEST_F(DeltaFetch, ANameBeginningWithADashNamesNoFullPackage)
{
    NameFull("-P2121");
    PutDelta();
    OpenLog();
    EXPECT_EQ(-1, ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_FTP, "127.0.0.1", "u", "p",
                              "Program.bin", ""));
    EXPECT_TRUE(Logged("and it names no full package"));
}

/* A target larger than /tmp can hold is refused before a byte of it is
 * written; the full package is fetched instead. */
TEST_F(DeltaFetch, ATargetThatDoesNotFitInTmpIsNotRebuilt)
{
    transfer_test::TestServer stServer;
    std::string strFull(20000, 'f');
    ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strFull));
    ASSERT_TRUE(transfer_test::StartNginx(stServer, DF_SRV));
    InstallAll();
    /* Room for the delta, not for the target. */
    std::string strSize = "size=" + std::to_string(strNew.size() / 2);
    ASSERT_EQ(0, mount("tmpfs", UPDATE_TMP_DIR, "tmpfs", 0, strSize.c_str()));
    PutDelta();
    OpenLog();
    snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", s_strUrl.c_str());
    int32_t iRet = ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_CLOUD, "", "", "", UPDATE_TMP_PACKET,
                               s_strUrl.c_str());
    std::string strGot = SANDBOX_ReadFile(UPDATE_TMP_PACKET);
    umount(UPDATE_TMP_DIR);
    EXPECT_EQ(0, iRet);
    EXPECT_TRUE(strGot == strFull);
    EXPECT_TRUE(Logged("delta not used (target larger than the free space of /tmp)"));
    EXPECT_TRUE(Logged("bytes does not fit in /tmp"));
}

/* On NOR a base's flash offset places it on the whole chip: it must lie
 * inside its item's partition of the layout, else the delta is not used. */
TEST_F(DeltaFetch, ANorBaseOutsideItsPartitionIsRefused)
{
    transfer_test::TestServer stServer;
    ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strNew));
    ASSERT_TRUE(transfer_test::UseBusyboxTools());
    ASSERT_TRUE(transfer_test::StartTftpd(stServer, DF_SRV));
    BOARD_PROFILE_S stBoard = *g_pstBoard;
    BOARD_PROFILE_S *pstSaved = g_pstBoard;
    stBoard.enFlashType = FLASH_TYPE_NOR;
    g_pstBoard = &stBoard;
    const FLASH_PART_S &stKernel = stBoard.pstLayout->astPart[FLASH_PART_KERNEL];
    const uint32_t auiAt[] = {
        0, /* the boot loader's */
        (uint32_t)(stKernel.ullOffset + stKernel.ullSize - strKernel.size() + 1)};
    OpenLog();
    for (uint32_t uiAt : auiAt)
    {
        uint8_t *pucBase = BaseRecord(UPDATE_ITEM_KERNEL);
        ASSERT_NE(nullptr, pucBase);
        for (int i = 0; i < 4; i++)
        {
            pucBase[4 + i] = (uint8_t)(uiAt >> (8 * i));
        }
        PutDelta();
        EXPECT_EQ(0, Resolve()) << uiAt;
        EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew) << uiAt;
    }
    g_pstBoard = pstSaved;
    EXPECT_TRUE(Logged("delta not used (base outside its item's partition: "));
}

/* Over HTTP(S) a base that does not match costs only its own bytes: they
 * come from the full package by byte ranges, one request per run. A server
 * that does not answer the ranges asked for gets the full package's
 * download instead. */
struct RangeCase
{
    const char *pszName;
    const char *pszPrefix; /* fault_http.py's behaviour word, or null for nginx */
    bool bTls;
    const char *pszLog; /* the line that tells what happened */
};

void PrintTo(const RangeCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

class DeltaRanges : public DeltaFetch, public ::testing::WithParamInterface<RangeCase>
{
  protected:
    bool bBundle = false;
    void TearDown() override
    {
        if (bBundle)
        {
            umount(kBundle);
        }
        DeltaFetch::TearDown();
    }
    static constexpr const char *kBundle = "/etc/ssl/certs/ca-certificates.crt";

    /* The delta's URL on the case's server, which serves DF_SRV. */
    std::string StartServer(transfer_test::TestServer &stServer, const RangeCase &c)
    {
        if (c.bTls)
        {
            EXPECT_TRUE(transfer_test::MakeTestTls());
            EXPECT_TRUE(transfer_test::StartNginxTls(stServer, DF_SRV));
            bBundle = mount(transfer_test::TlsFile("ca.crt").c_str(), kBundle, nullptr, MS_BIND,
                            nullptr) == 0;
            EXPECT_TRUE(bBundle);
            return "https://localhost:" + std::to_string(transfer_test::kNginxTlsPort) +
                   "/fw/Program.bin";
        }
        if (c.pszPrefix == nullptr)
        {
            EXPECT_TRUE(transfer_test::StartNginx(stServer, DF_SRV));
            return s_strUrl;
        }
        EXPECT_TRUE(transfer_test::StartFaultHttp(stServer, DF_SRV, ""));
        return "http://127.0.0.1:" + std::to_string(transfer_test::kFaultPort) + "/" + c.pszPrefix +
               "/fw/Program.bin";
    }
};

TEST_P(DeltaRanges, AChangedWebPlugInCostsItsOwnBytes)
{
    const RangeCase &c = GetParam();
    transfer_test::TestServer stServer;
    ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strNew));
    std::string strUrl = StartServer(stServer, c);
    Install(BOARD_SLOT_KERNEL, strKernel, -1);
    Install(BOARD_SLOT_PROGRAM, strProgram, -1);
    std::string strWeb2 = strWeb;
    strWeb2[100] ^= 1; /* changed on the device */
    Install(BOARD_SLOT_ACTIVEX, strWeb2, -1);
    PutDelta();
    OpenLog();
    snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", strUrl.c_str());
    ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:100"));
    ASSERT_EQ(0, ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_CLOUD, "", "", "", UPDATE_TMP_PACKET,
                             strUrl.c_str()));
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strNew);
    std::string strFull = strUrl.substr(0, strUrl.rfind('/') + 1) + "full/B1229P03.bin";
    EXPECT_TRUE(Logged(c.pszLog)) << SANDBOX_ReadFile(UPDATE_LOG_FILE);
    if (c.pszPrefix == nullptr)
    {
        /* One run: the web plug-in's bytes, nothing else. */
        std::string strLine = "delta: " + std::to_string(strNew.size() - strWeb.size()) + " of " +
                              std::to_string(strNew.size()) +
                              " bytes rebuilt from the installed images, " +
                              std::to_string(strWeb.size()) + " fetched from " + strFull;
        EXPECT_TRUE(Logged(strLine)) << SANDBOX_ReadFile(UPDATE_LOG_FILE);
        EXPECT_TRUE(Logged("delta: fetching 1 byte range(s) of " + strFull));
        EXPECT_FALSE(Logged("fetching the full package"));
    }
    else
    {
        EXPECT_TRUE(Logged("): fetching the full package " + strFull));
        EXPECT_FALSE(Logged("fetched from"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DeltaRanges,
    ::testing::Values(RangeCase{"Nginx", nullptr, false, "delta: fetching 1 byte range(s)"},
                      RangeCase{"NginxTls", nullptr, true, "delta: fetching 1 byte range(s)"},
                      RangeCase{"IgnoresRanges", "norange", false,
                                "delta not used (the server of the full package answers no byte "
                                "ranges): fetching"},
                      RangeCase{"WrongRange", "wrongrange", false,
                                "delta not used (rebuilt package is not the delta's target)"},
                      RangeCase{"CutRange", "cutrange", false,
                                "delta not used (byte ranges of the full package cannot be "
                                "fetched)"}),
    TEST_CaseName());

/* The updater a release carries is normally the build the device runs: as
 * a base read from the running program's own file it costs the delta
 * nothing. When the device runs another build, just the updater's bytes
 * come from the full package, by ranges. */
TEST_F(DeltaFetch, TheRunningUpdaterIsABase)
{
    std::string strSelf = SANDBOX_ReadFile("/proc/self/exe");
    ASSERT_GT(strSelf.size(), 100000u);
    std::string strOther = strSelf;
    strOther[strOther.size() / 2] ^= 1; /* another build than the one running */
    std::string strK2 = strKernel;
    strK2[7] ^= 1;
    transfer_test::TestServer stServer;
    ASSERT_TRUE(transfer_test::StartNginx(stServer, DF_SRV));
    InstallAll();
    for (const std::string *pstrOld : {&strSelf, &strOther})
    {
        ASSERT_EQ(0, MakePackage(DF_DIR "/old.bin", strKernel, strProgram, strWeb, *pstrOld));
        ASSERT_EQ(0, MakePackage(DF_DIR "/new.bin", strK2, strProgram, strWeb, strSelf));
        std::string strPkg = SANDBOX_ReadFile(DF_DIR "/new.bin");
        ASSERT_EQ(0, SANDBOX_WriteFile(DF_SRV "/fw/full/B1229P03.bin", strPkg));
        ASSERT_EQ(MKPKG_EXIT_OK, MKPKG_DeltaMakeWith(DF_DIR "/old.bin", DF_DIR "/new.bin",
                                                     "full/B1229P03.bin", 3, 1, &vecDelta));
        EXPECT_LT(vecDelta.size() * 20, strSelf.size());
        PutDelta();
        OpenLog();
        snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", s_strUrl.c_str());
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:100"));
        ASSERT_EQ(0, ResolveWith(UPDATE_TMP_PACKET, TRANS_TYPE_CLOUD, "", "", "", UPDATE_TMP_PACKET,
                                 s_strUrl.c_str()));
        EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) == strPkg);
        uint64_t ullFetched = pstrOld == &strSelf ? 0 : strSelf.size();
        EXPECT_TRUE(Logged(" bytes rebuilt from the installed images, " +
                           std::to_string(ullFetched) + " fetched from "))
            << SANDBOX_ReadFile(UPDATE_LOG_FILE);
        UPDATE_LogClose();
    }
}

} // namespace
