/*
 * The real servers the transfer tests and the download benchmark talk to,
 * all on 127.0.0.1: nginx, our fault-injecting HTTP server, tftpd-hpa and an
 * FTP server, and the busybox transfer tools in PATH. Errors go to stderr.
 */
#ifndef TEST_SERVERS_H
#define TEST_SERVERS_H

#include <sys/types.h>

#include <string>
#include <vector>

/* Relative: the download benchmark builds the servers without tests/ on the
 * include path. */
#include "../common/read_file.h"

namespace transfer_test
{

/* The whole file, or "" when it cannot be read. */
inline std::string ReadAll(const std::string &strPath)
{
    return TEST_ReadFile(strPath);
}
void WriteAll(const std::string &strPath, const std::string &strData);

/* A server started for a test: killed and reaped by Stop() or the destructor. */
struct TestServer
{
    pid_t iPid = -1;
    std::string strLog;
    /* iStdin >= 0: the server's standard input (inetd style); closed here. */
    bool Start(const std::vector<std::string> &vecArgv, const std::string &strLogPath,
               int iStdin = -1);
    void Stop();
    ~TestServer()
    {
        Stop();
    }
};

/* Waits up to 10 s until 127.0.0.1:usPort accepts TCP connections. */
bool WaitTcp(unsigned short usPort);

/* Working directory of the servers (configuration, logs, served files). */
extern const char *const kSrvDir;
extern const unsigned short kNginxPort;
extern const unsigned short kFaultPort;
/* Over TLS: nginx with the test CA's certificate, fault_http.py with it and
 * with the self-signed one. */
extern const unsigned short kNginxTlsPort;
extern const unsigned short kFaultTlsPort;
extern const unsigned short kFaultSelfSignedPort;

/* nginx serving strRoot on 127.0.0.1:kNginxPort (ranges included); its access
 * log is kSrvDir/nginx-access.log. */
bool StartNginx(TestServer &stServer, const std::string &strRoot);
/* fault_http.py serving strRoot on 127.0.0.1:kFaultPort; ranged requests of
 * /stallto/ are sent on to strRedirectBase. */
bool StartFaultHttp(TestServer &stServer, const std::string &strRoot,
                    const std::string &strRedirectBase);
/* make-test-tls into kSrvDir/tls for the host name "localhost": ca.crt,
 * server.crt/.key (signed by it), selfsigned.crt/.key, other-ca.crt. */
bool MakeTestTls();
std::string TlsFile(const char *pszName);
/* nginx serving strRoot over TLS on 127.0.0.1:kNginxTlsPort with
 * server.crt (MakeTestTls first). */
bool StartNginxTls(TestServer &stServer, const std::string &strRoot);
/* fault_http.py over TLS on usPort with the certificate pszCert (a name of
 * MakeTestTls: "server" or "selfsigned"); its /moved/ goes to strRedirectBase. */
bool StartFaultHttps(TestServer &stServer, const std::string &strRoot, unsigned short usPort,
                     const char *pszCert, const std::string &strRedirectBase = "");
/* in.tftpd (tftpd-hpa) serving strRoot on 127.0.0.1:69. */
bool StartTftpd(TestServer &stServer, const std::string &strRoot);
/* ftp_server.py on 127.0.0.1:21 with one account reading strRoot; each login
 * is logged to kSrvDir/ftp.log. */
bool StartFtp(TestServer &stServer, const std::string &strRoot, const std::string &strUser,
              const std::string &strPassword);
/* Puts links to busybox's tftp and ftpget first in PATH, as on the device.
 * False (with a failure) when this busybox lacks either applet. */
bool UseBusyboxTools();

} // namespace transfer_test

#endif
