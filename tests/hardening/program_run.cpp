/*
 * Prepares the sandbox, the process-wide update state and the input images for each case, and
 * builds packages from those images. SetUp has to run first, because MakePackage reads the files
 * it writes below /var/img. Begin and End bracket a call made in this process and hand back its
 * console text.
 */
#include "program_run.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "flash/board.h"
#include "package/update_gate.h"
#include "transfer/update_status.h"

namespace hardening
{

const std::string STUB = TEST_RECORD_STUB;
const std::string DEV_UPDATE = TEST_DEV_UPDATE;

void ProgramRun::SetUp()
{
    // A fatal failure in a helper leaves only that helper; the macro makes SetUp stop too.
    ASSERT_NO_FATAL_FAILURE(SetUpRun("/program/* /usr/sbin/tftp /usr/sbin/ftpget"));
    // Payloads create canaries by relative name, so they land where Canaries() looks.
    ASSERT_EQ(0, chdir("/tmp"));
    ASSERT_EQ(0, UPDATE_SelectBoard(&g_pstBoard));
    memset(&g_stDownload, 0, sizeof(g_stDownload));
    g_stStatus.iErrCode = g_stStatus.iRate = g_stStatus.iDone = 0;
    g_bServicesStopped = 1; /* calls in this process: no 4 s service stop */

    ASSERT_EQ(0, SANDBOX_WriteFile("/program/.version", "PUB:B1229P01\nINN:KDPQV100R001B01\n"));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/uImage", std::string(7000, 'k')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/program", std::string(9000, 'p')));
    ASSERT_EQ(0, SANDBOX_WriteFile("/var/img/newupdate", STUB, 0755));
}

void ProgramRun::Begin()
{
    UPDATE_LogOpen(UPDATE_LOG_FILE);
    testing::internal::CaptureStdout();
}

// Each Begin needs its End before the next one, since googletest allows one stdout capture at a
// time.
std::string ProgramRun::End()
{
    std::string strOut = testing::internal::GetCapturedStdout();
    UPDATE_LogClose();
    return strOut;
}

void ProgramRun::MakePackage(const std::string &strPath, bool bUpdater,
                             const std::string &strKernelName)
{
    std::string strKernel = "/var/img/" + strKernelName;
    // The default name is the source file itself, which cp would refuse to copy onto itself.
    if (strKernelName != "uImage")
    {
        ASSERT_EQ(0, SANDBOX_Exec({"/bin/cp", "/var/img/uImage", strKernel}));
    }
    WORDS_T argv = {MKPKG_BIN,  "create",
                    "-o",       strPath,
                    "--inner",  "KDPQV100R002B07",
                    "--pub",    "B1229P02",
                    "--compat", "Unknown",
                    "--image",  "3=" + strKernel,
                    "--image",  "4=/var/img/program"};
    if (bUpdater)
    {
        argv.push_back("--updater");
        argv.push_back("/var/img/newupdate");
    }
    WORDS_T sign = TEST_SignWords();
    argv.insert(argv.end(), sign.begin(), sign.end());
    std::string strOut;
    ASSERT_EQ(0, SANDBOX_Exec(argv, &strOut)) << strOut;
}

void ProgramRun::UseBusyboxTools(void)
{
    for (const char *pszTool : {"/usr/sbin/tftp", "/usr/sbin/ftpget"})
    {
        // symlink fails on an existing path, so a stub left there goes first; busybox then picks
        // its applet from the link's name.
        unlink(pszTool);
        ASSERT_EQ(0, symlink("/bin/busybox", pszTool)) << pszTool;
    }
}

} // namespace hardening
