#include "transfer_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "transfer/update_status.h"

namespace transfer_test
{

std::string ReadAll(const std::string &strPath)
{
    std::ifstream stIn(strPath, std::ios::binary);
    std::ostringstream stBuf;
    stBuf << stIn.rdbuf();
    return stBuf.str();
}

void WriteAll(const std::string &strPath, const std::string &strData)
{
    std::ofstream stOut(strPath, std::ios::binary | std::ios::trunc);
    stOut << strData;
}

bool Exists(const std::string &strPath)
{
    struct stat stSt;
    return lstat(strPath.c_str(), &stSt) == 0;
}

int CountOf(const std::string &strText, const std::string &strWhat)
{
    int iCount = 0;
    for (size_t ulAt = strText.find(strWhat); ulAt != std::string::npos;
         ulAt = strText.find(strWhat, ulAt + strWhat.size()))
    {
        iCount++;
    }
    return iCount;
}

std::string Pattern(size_t ulSize, unsigned uiSeed)
{
    std::string s(ulSize, '\0');
    unsigned uiX = uiSeed * 2654435761u + 1u;
    for (size_t i = 0; i < ulSize; i++)
    {
        uiX = uiX * 1103515245u + 12345u;
        s[i] = (char)(uiX >> 16);
    }
    return s;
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

bool TestServer::Start(const std::vector<std::string> &vecArgv, const std::string &strLogPath)
{
    std::vector<char *> vecRaw;
    for (const std::string &s : vecArgv)
    {
        vecRaw.push_back(const_cast<char *>(s.c_str()));
    }
    vecRaw.push_back(nullptr);
    strLog = strLogPath;
    fflush(nullptr);
    iPid = fork();
    if (iPid == 0)
    {
        int iFd = open(strLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (iFd >= 0)
        {
            dup2(iFd, 1);
            dup2(iFd, 2);
        }
        setpgid(0, 0);
        execv(vecRaw[0], vecRaw.data());
        _exit(127);
    }
    return iPid > 0;
}

void TestServer::Stop()
{
    if (iPid > 0)
    {
        kill(-iPid, SIGTERM);
        kill(iPid, SIGTERM);
        waitpid(iPid, nullptr, 0);
        iPid = -1;
    }
}

static bool WaitUntil(bool (*pfnReady)(unsigned short), unsigned short usPort)
{
    for (int i = 0; i < 200; i++)
    {
        if (pfnReady(usPort))
        {
            return true;
        }
        usleep(50000);
    }
    return false;
}

static bool TcpReady(unsigned short usPort)
{
    int iFd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bOk = connect(iFd, (struct sockaddr *)&stAddr, sizeof(stAddr)) == 0;
    close(iFd);
    return bOk;
}

/* A bound UDP socket shows in /proc/net/udp as local address 0100007F:PORT. */
static bool UdpReady(unsigned short usPort)
{
    char szWant[32];
    snprintf(szWant, sizeof(szWant), ":%04X ", usPort);
    return ReadAll("/proc/net/udp").find(szWant) != std::string::npos;
}

bool WaitTcp(unsigned short usPort)
{
    return WaitUntil(TcpReady, usPort);
}

bool WaitUdp(unsigned short usPort)
{
    return WaitUntil(UdpReady, usPort);
}

std::string ScriptDir()
{
    return TRANSFER_SCRIPT_DIR;
}

} // namespace transfer_test
