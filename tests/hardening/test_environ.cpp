/*
 * What the environment a service starts the updater with can make its
 * libraries do. A configuration named by OPENSSL_CONF that turns off
 * TLS 1.2 and 1.3 (the server speaks no older one) shows whether OpenSSL read it; a key
 * log named by SSLKEYLOGFILE shows whether libcurl wrote TLS secrets. The
 * download is an https one from the test CA's server on 127.0.0.1.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/test_servers.h"
#include "entry/update_defs.h"
#include "entry/update_entry.h"
#include "program_run.h"
#include "sandbox_test.h"

namespace hardening
{
namespace
{

const char *const SRV_ROOT = "/var/srv";
const char *const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
const char *const EVIL_CONF = "/var/evil/openssl.cnf";
const char *const KEY_LOG = "/var/evil/keys.log";

const char *const EVIL_CONF_TEXT = "openssl_conf = init\n"
                                   "[init]\n"
                                   "ssl_conf = ssl_sect\n"
                                   "[ssl_sect]\n"
                                   "system_default = sys_sect\n"
                                   "[sys_sect]\n"
                                   "Protocol = -TLSv1.2, -TLSv1.3\n";

/* What a hostile service sets, and what an ordinary one sets that must
 * stay (the proxy variables name 127.0.0.1 in no_proxy: the download goes
 * direct). */
const std::vector<std::pair<const char *, const char *>> HOSTILE = {
    {"OPENSSL_CONF", EVIL_CONF},      {"OPENSSL_CONF_INCLUDE", "/var/evil"},
    {"OPENSSL_MODULES", "/var/evil"}, {"OPENSSL_ENGINES", "/var/evil"},
    {"SSLKEYLOGFILE", KEY_LOG},       {"QLOGDIR", "/var/evil"},
};
const std::vector<std::pair<const char *, const char *>> ORDINARY = {
    {"TZ", "UTC"},
    {"LANG", "C.UTF-8"},
    {"https_proxy", "http://10.9.9.9:3128"},
    {"no_proxy", "127.0.0.1,localhost"},
};

class Environ : public ProgramRun
{
  protected:
    static transfer_test::TestServer s_stTls;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, system("mkdir -p /var/srv"));
        ASSERT_TRUE(transfer_test::MakeTestTls());
        ASSERT_TRUE(transfer_test::StartFaultHttps(s_stTls, SRV_ROOT, transfer_test::kFaultTlsPort,
                                                   "server"));
    }
    static void TearDownTestSuite()
    {
        s_stTls.Stop();
    }

    bool bBound = false;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramRun::SetUp());
        ASSERT_EQ(0, mount(transfer_test::TlsFile("ca.crt").c_str(), SYSTEM_BUNDLE, nullptr,
                           MS_BIND, nullptr))
            << strerror(errno);
        bBound = true;
        ASSERT_EQ(0, system("rm -rf /var/evil && mkdir -p /var/evil"));
        ASSERT_EQ(0, SANDBOX_WriteFile(EVIL_CONF, EVIL_CONF_TEXT));
    }
    void TearDown() override
    {
        for (const auto &stVar : HOSTILE)
        {
            unsetenv(stVar.first);
        }
        for (const auto &stVar : ORDINARY)
        {
            unsetenv(stVar.first);
        }
        if (bBound)
        {
            umount(SYSTEM_BUNDLE);
        }
        ProgramRun::TearDown();
    }

    static void SetAll(void)
    {
        for (const auto &stVar : HOSTILE)
        {
            setenv(stVar.first, stVar.second, 1);
        }
        for (const auto &stVar : ORDINARY)
        {
            setenv(stVar.first, stVar.second, 1);
        }
    }
};

transfer_test::TestServer Environ::s_stTls;

/* An https check-only run started with the hostile variables: the package
 * arrives over TLS as without them, and no key log appears. */
TEST_F(Environ, TlsLibraryReadsNothingItNames)
{
    ASSERT_NO_FATAL_FAILURE(MakePackage(std::string(SRV_ROOT) + "/Program.bin", false));
    SetAll();
    RUN_S r = Run(
        {"-skyhold",
         "https://localhost:" + std::to_string(transfer_test::kFaultTlsPort) + "/file/Program.bin",
         "all", "-check"});
    EXPECT_EQ(0, r.iStatus) << r.strOut;
    std::string strLog = SANDBOX_ReadFile(UPDATE_LOG_FILE);
    EXPECT_FALSE(Has(strLog, "Http error: ")) << strLog;
    EXPECT_TRUE(SANDBOX_ReadFile(UPDATE_TMP_PACKET) ==
                SANDBOX_ReadFile(std::string(SRV_ROOT) + "/Program.bin"));
    EXPECT_NE(0, access(KEY_LOG, F_OK)) << "TLS secrets written to " << KEY_LOG;
}

/* The scrub itself: each listed variable goes, the others stay as they were. */
TEST_F(Environ, ListedVariablesGoOthersStay)
{
    SetAll();
    std::string strPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    UPDATE_ScrubEnvironment();
    for (const char *const *ppszName = g_apszUnsafeEnv; *ppszName != nullptr; ppszName++)
    {
        EXPECT_EQ(nullptr, getenv(*ppszName)) << *ppszName;
    }
    for (const auto &stVar : HOSTILE)
    {
        EXPECT_EQ(nullptr, getenv(stVar.first)) << stVar.first << " is not in the list";
    }
    for (const auto &stVar : ORDINARY)
    {
        ASSERT_NE(nullptr, getenv(stVar.first)) << stVar.first;
        EXPECT_STREQ(stVar.second, getenv(stVar.first));
    }
    EXPECT_STREQ(strPath.c_str(), getenv("PATH") != nullptr ? getenv("PATH") : "");
}

} // namespace
} // namespace hardening
