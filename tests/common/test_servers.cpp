#include "test_servers.h"

#include <arpa/inet.h>
#include <errno.h>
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

namespace transfer_test
{

void WriteAll(const std::string &strPath, const std::string &strData)
{
    std::ofstream stOut(strPath, std::ios::binary | std::ios::trunc);
    stOut << strData;
}

bool TestServer::Start(const std::vector<std::string> &vecArgv, const std::string &strLogPath,
                       int iStdin)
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
        if (iStdin >= 0)
        {
            dup2(iStdin, 0);
        }
        setpgid(0, 0);
        execv(vecRaw[0], vecRaw.data());
        _exit(127);
    }
    if (iStdin >= 0)
    {
        close(iStdin);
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

/* Until the server accepts; the deadline only ends the wait for a server
 * that never comes up (a loaded machine may take seconds to start python). */
bool WaitTcp(unsigned short usPort)
{
    for (int i = 0; i < 6000; i++)
    {
        if (TcpReady(usPort))
        {
            return true;
        }
        usleep(10000);
    }
    fprintf(stderr, "nothing accepts on 127.0.0.1:%u\n", (unsigned)usPort);
    return false;
}

const char *const kSrvDir = "/tmp/srv";
const unsigned short kNginxPort = 8080;
const unsigned short kFaultPort = 8081;
const unsigned short kNginxTlsPort = 8443;
const unsigned short kFaultTlsPort = 8444;
const unsigned short kFaultSelfSignedPort = 8445;

static const char *const kNginxConf = R"(daemon off;
master_process off;
pid %1$s/nginx.pid;
error_log %1$s/nginx-error.log;
events { worker_connections 64; }
http {
    access_log %1$s/nginx-access.log;
    client_body_temp_path %1$s/nginx-body;
    proxy_temp_path %1$s/nginx-proxy;
    fastcgi_temp_path %1$s/nginx-fastcgi;
    uwsgi_temp_path %1$s/nginx-uwsgi;
    scgi_temp_path %1$s/nginx-scgi;
    server {
        listen 127.0.0.1:%2$u%4$s;
        root %3$s;
%5$s    }
}
)";

/* One nginx in its own folder kSrvDir/NAME (configuration, logs), so that
 * the plain and the TLS server can run side by side. */
static bool StartNginxIn(TestServer &stServer, const std::string &strName, unsigned short usPort,
                         const std::string &strRoot, const std::string &strListen,
                         const std::string &strTls)
{
    std::string strDir = std::string(kSrvDir) + strName;
    mkdir(kSrvDir, 0755);
    mkdir(strDir.c_str(), 0755);
    char szConf[4096];
    snprintf(szConf, sizeof(szConf), kNginxConf, strDir.c_str(), (unsigned)usPort, strRoot.c_str(),
             strListen.c_str(), strTls.c_str());
    WriteAll(strDir + "/nginx.conf", szConf);
    std::string strBin = "/usr/sbin/nginx";
    if (access(strBin.c_str(), X_OK) != 0)
    {
        fprintf(stderr, "nginx is missing: scripts/install-deps installs it\n");
        return false;
    }
    return stServer.Start({strBin, "-p", strDir, "-e", strDir + "/nginx-error.log", "-c",
                           strDir + "/nginx.conf"},
                          strDir + "/nginx.out") &&
           WaitTcp(usPort);
}

bool StartNginx(TestServer &stServer, const std::string &strRoot)
{
    return StartNginxIn(stServer, "", kNginxPort, strRoot, "", "");
}

/* One word of a shell line, whatever it holds (a checkout's path may have
 * blanks). */
static std::string ShellWord(const std::string &strText)
{
    std::string strWord = "'";
    for (char c : strText)
    {
        strWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return strWord + "'";
}

bool MakeTestTls()
{
    std::string strCmd = ShellWord(std::string(TRANSFER_SCRIPT_DIR) + "/make-test-tls") + " " +
                         kSrvDir + "/tls localhost >" + kSrvDir + "/tls.log 2>&1";
    mkdir(kSrvDir, 0755);
    if (system(strCmd.c_str()) != 0)
    {
        fprintf(stderr, "make-test-tls failed:\n%s",
                ReadAll(std::string(kSrvDir) + "/tls.log").c_str());
        return false;
    }
    return true;
}

std::string TlsFile(const char *pszName)
{
    return std::string(kSrvDir) + "/tls/" + pszName;
}

bool StartNginxTls(TestServer &stServer, const std::string &strRoot)
{
    std::string strTls = "        ssl_certificate " + TlsFile("server.crt") +
                         ";\n        ssl_certificate_key " + TlsFile("server.key") + ";\n";
    return StartNginxIn(stServer, "/nginx-tls", kNginxTlsPort, strRoot, " ssl", strTls);
}

bool StartFaultHttps(TestServer &stServer, const std::string &strRoot, unsigned short usPort,
                     const char *pszCert, const std::string &strRedirectBase)
{
    std::string strCert = pszCert;
    return stServer.Start({"/usr/bin/python3", std::string(TRANSFER_SCRIPT_DIR) + "/fault_http.py",
                           std::to_string(usPort), strRoot, strRedirectBase,
                           TlsFile((strCert + ".crt").c_str()),
                           TlsFile((strCert + ".key").c_str())},
                          std::string(kSrvDir) + "/fault-" + strCert + ".log") &&
           WaitTcp(usPort);
}

bool StartFaultHttp(TestServer &stServer, const std::string &strRoot,
                    const std::string &strRedirectBase)
{
    std::string strDir = kSrvDir;
    mkdir(kSrvDir, 0755);
    return stServer.Start({"/usr/bin/python3", std::string(TRANSFER_SCRIPT_DIR) + "/fault_http.py",
                           std::to_string(kFaultPort), strRoot, strRedirectBase},
                          strDir + "/fault.log") &&
           WaitTcp(kFaultPort);
}

/* in.tftpd resolves --address with AI_ADDRCONFIG, which finds no IPv4 address
 * in a namespace that has only lo; so we bind 127.0.0.1:69 ourselves and hand
 * the socket over inetd style, where in.tftpd serves until it idles out. */
bool StartTftpd(TestServer &stServer, const std::string &strRoot)
{
    std::string strDir = kSrvDir;
    mkdir(kSrvDir, 0755);
    int iSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(69);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (iSock < 0 || bind(iSock, (struct sockaddr *)&stAddr, sizeof(stAddr)) != 0)
    {
        fprintf(stderr, "cannot bind 127.0.0.1:69: %s\n", strerror(errno));
        if (iSock >= 0)
        {
            close(iSock);
        }
        return false;
    }
    /* -u root: the served files are the test's, whatever their modes. */
    return stServer.Start(
        {"/usr/sbin/in.tftpd", "--secure", "--user", "root", "--timeout", "600", strRoot},
        strDir + "/tftpd.log", iSock);
}

bool StartFtp(TestServer &stServer, const std::string &strRoot, const std::string &strUser,
              const std::string &strPassword)
{
    std::string strDir = kSrvDir;
    mkdir(kSrvDir, 0755);
    return stServer.Start({"/usr/bin/python3", std::string(TRANSFER_SCRIPT_DIR) + "/ftp_server.py",
                           "21", strRoot, strUser, strPassword},
                          strDir + "/ftp.log") &&
           WaitTcp(21);
}

bool UseBusyboxTools()
{
    const char *pszBusybox = "/bin/busybox";
    std::string strBin = std::string(kSrvDir) + "/bin";
    std::string strList = std::string(kSrvDir) + "/applets";
    std::string strCmd =
        std::string("mkdir -p ") + strBin + " && " + pszBusybox + " --list > " + strList;
    if (system(strCmd.c_str()) != 0)
    {
        fprintf(stderr, "%s is missing: scripts/install-deps installs busybox-static\n",
                pszBusybox);
        return false;
    }
    std::string strApplets = "\n" + ReadAll(strList);
    for (const char *pszApplet : {"tftp", "ftpget"})
    {
        if (strApplets.find(std::string("\n") + pszApplet + "\n") == std::string::npos)
        {
            fprintf(stderr, "this busybox has no %s applet\n", pszApplet);
            return false;
        }
        std::string strLink = strBin + "/" + pszApplet;
        unlink(strLink.c_str());
        if (symlink(pszBusybox, strLink.c_str()) != 0)
        {
            return false;
        }
    }
    const char *pszPath = getenv("PATH");
    std::string strPath = strBin + ":" + (pszPath != nullptr ? pszPath : "/usr/bin:/bin");
    return setenv("PATH", strPath.c_str(), 1) == 0;
}

} // namespace transfer_test
