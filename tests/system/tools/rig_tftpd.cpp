/*
 * rig_tftpd: a TFTP server for the virtual recorder that fails on demand.
 *
 *   rig_tftpd FAILS ROOT
 *
 * Serves read requests for files below ROOT on 127.0.0.1:69 (octet mode,
 * RFC 1350, with the block size option of RFC 2348), one transfer at a time.
 * The first FAILS requests are answered with an error packet instead, as a
 * server that is not ready yet. Each request is logged on standard error.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#define TFTP_RRQ 1
#define TFTP_DATA 3
#define TFTP_ACK 4
#define TFTP_ERROR 5
#define TFTP_OACK 6
#define TFTP_PORT 69
#define TFTP_BLOCK 512
#define TFTP_BLOCK_MAX 65464
#define TFTP_TIMEOUT_MS 1000
#define TFTP_TRIES 5

/* A request: file name and the block size asked for (0: none). */
struct RIG_RRQ_S
{
    std::string strFile;
    unsigned uBlock;
};

static void RigPut16(std::vector<unsigned char> &vec, unsigned uValue)
{
    vec.push_back((unsigned char)(uValue >> 8));
    vec.push_back((unsigned char)uValue);
}

static void RigSendError(int iSock, const struct sockaddr_in *pstTo, const char *pszText)
{
    std::vector<unsigned char> vec;
    RigPut16(vec, TFTP_ERROR);
    RigPut16(vec, 0);
    vec.insert(vec.end(), pszText, pszText + strlen(pszText) + 1);
    sendto(iSock, vec.data(), vec.size(), 0, (const struct sockaddr *)pstTo, sizeof(*pstTo));
}

/* The NUL-terminated words after the opcode: file, mode, option pairs. */
static int RigParse(const unsigned char *puc, size_t ulLen, RIG_RRQ_S *pstReq)
{
    std::vector<std::string> vecWords;
    size_t ulAt = 2;
    while (ulAt < ulLen)
    {
        const unsigned char *pucEnd = (const unsigned char *)memchr(puc + ulAt, '\0', ulLen - ulAt);
        if (pucEnd == nullptr)
        {
            return -1;
        }
        vecWords.emplace_back((const char *)puc + ulAt, (size_t)(pucEnd - puc) - ulAt);
        ulAt = (size_t)(pucEnd - puc) + 1;
    }
    if (ulLen < 2 || ((puc[0] << 8) | puc[1]) != TFTP_RRQ || vecWords.size() < 2 ||
        strcasecmp(vecWords[1].c_str(), "octet") != 0)
    {
        return -1;
    }
    pstReq->strFile = vecWords[0];
    pstReq->uBlock = 0;
    for (size_t i = 2; i + 1 < vecWords.size(); i += 2)
    {
        if (strcasecmp(vecWords[i].c_str(), "blksize") == 0)
        {
            unsigned long ul = strtoul(vecWords[i + 1].c_str(), nullptr, 10);
            pstReq->uBlock = (unsigned)(ul < 8 ? 8 : ul > TFTP_BLOCK_MAX ? TFTP_BLOCK_MAX : ul);
        }
    }
    return 0;
}

/* Sends a packet until the peer acknowledges block usBlock; 0 or -1. */
static int RigSendAcked(int iSock, const std::vector<unsigned char> &vecPacket,
                        unsigned short usBlock)
{
    for (int iTry = 0; iTry < TFTP_TRIES; iTry++)
    {
        if (send(iSock, vecPacket.data(), vecPacket.size(), 0) < 0)
        {
            return -1;
        }
        struct pollfd stPoll = {iSock, POLLIN, 0};
        while (poll(&stPoll, 1, TFTP_TIMEOUT_MS) > 0)
        {
            unsigned char auc[4];
            ssize_t lGot = recv(iSock, auc, sizeof(auc), 0);
            if (lGot == 4 && ((auc[0] << 8) | auc[1]) == TFTP_ACK &&
                ((auc[2] << 8) | auc[3]) == usBlock)
            {
                return 0;
            }
            if (lGot >= 2 && ((auc[0] << 8) | auc[1]) == TFTP_ERROR)
            {
                return -1;
            }
        }
    }
    return -1;
}

/* One transfer from its own socket, as the protocol has it. */
static int RigServe(const RIG_RRQ_S *pstReq, const std::string &strRoot,
                    const struct sockaddr_in *pstPeer)
{
    int iSock = socket(AF_INET, SOCK_DGRAM, 0);
    if (iSock < 0 || connect(iSock, (const struct sockaddr *)pstPeer, sizeof(*pstPeer)) != 0)
    {
        return -1;
    }
    int iFd = -1;
    if (pstReq->strFile.find("..") == std::string::npos)
    {
        iFd = open((strRoot + "/" + pstReq->strFile).c_str(), O_RDONLY);
    }
    if (iFd < 0)
    {
        RigSendError(iSock, pstPeer, "file not found");
        close(iSock);
        return -1;
    }
    int iRet = 0;
    unsigned uBlock = TFTP_BLOCK;
    if (pstReq->uBlock != 0)
    {
        uBlock = pstReq->uBlock;
        std::vector<unsigned char> vecOack;
        RigPut16(vecOack, TFTP_OACK);
        std::string strValue = std::to_string(uBlock);
        for (const std::string &s : {std::string("blksize"), strValue})
        {
            vecOack.insert(vecOack.end(), s.c_str(), s.c_str() + s.size() + 1);
        }
        iRet = RigSendAcked(iSock, vecOack, 0);
    }
    std::vector<unsigned char> vecData(4 + uBlock);
    for (unsigned short usNo = 1; iRet == 0; usNo++)
    {
        ssize_t lGot = read(iFd, vecData.data() + 4, uBlock);
        if (lGot < 0)
        {
            iRet = -1;
            break;
        }
        vecData[0] = 0;
        vecData[1] = TFTP_DATA;
        vecData[2] = (unsigned char)(usNo >> 8);
        vecData[3] = (unsigned char)usNo;
        std::vector<unsigned char> vecPacket(vecData.begin(), vecData.begin() + 4 + lGot);
        iRet = RigSendAcked(iSock, vecPacket, usNo);
        if ((unsigned)lGot < uBlock)
        {
            break;
        }
    }
    close(iFd);
    close(iSock);
    return iRet;
}

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fputs("usage: rig_tftpd FAILS ROOT\n", stderr);
        return 2;
    }
    long lFails = strtol(argv[1], nullptr, 10);
    std::string strRoot = argv[2];
    int iSock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(TFTP_PORT);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (iSock < 0 || bind(iSock, (struct sockaddr *)&stAddr, sizeof(stAddr)) != 0)
    {
        fprintf(stderr, "rig_tftpd: cannot bind 127.0.0.1:%d: %s\n", TFTP_PORT, strerror(errno));
        return 1;
    }
    for (long lRequest = 1;; lRequest++)
    {
        unsigned char auc[1024];
        struct sockaddr_in stPeer = {};
        socklen_t uLen = sizeof(stPeer);
        ssize_t lGot = recvfrom(iSock, auc, sizeof(auc), 0, (struct sockaddr *)&stPeer, &uLen);
        RIG_RRQ_S stReq;
        if (lGot < 0 || RigParse(auc, (size_t)lGot, &stReq) != 0)
        {
            continue;
        }
        if (lRequest <= lFails)
        {
            fprintf(stderr, "rig_tftpd: request %ld for %s: failed on purpose\n", lRequest,
                    stReq.strFile.c_str());
            RigSendError(iSock, &stPeer, "not ready");
            continue;
        }
        int iRet = RigServe(&stReq, strRoot, &stPeer);
        fprintf(stderr, "rig_tftpd: request %ld for %s (block %u): %s\n", lRequest,
                stReq.strFile.c_str(), stReq.uBlock, iRet == 0 ? "sent" : "failed");
    }
}
