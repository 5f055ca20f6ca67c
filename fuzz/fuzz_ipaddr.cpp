/* The server address check against two references, aborting where they
 * disagree: the check's rules written as a table of (digit group so far,
 * character) -> step and walked over the same text, which must give the
 * same result and the same message; and inet_pton(), which accepts exactly
 * the addresses the check accepts whose four groups are 0..255 without a
 * leading zero. */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "entry/update_args.h"
#include "entry/update_log.h"
#include "fuzz_common.h"

namespace
{

enum FUZZ_STEP_E
{
    STEP_GROW,   /* the group gets one digit longer */
    STEP_DOT,    /* one more dot, a new group starts */
    STEP_SILENT, /* -1 at once, no message */
    STEP_J,      /* -1 with the message for a bad group before a dot */
};

enum
{
    GROUP_EMPTY,
    GROUP_SHORT, /* 1 to 3 digits */
    GROUP_LONG,  /* more than 3 */
    GROUP_KINDS
};

enum
{
    CHAR_DIGIT,
    CHAR_DOT,
    CHAR_OTHER,
    CHAR_KINDS
};

const FUZZ_STEP_E s_aenStep[GROUP_KINDS][CHAR_KINDS] = {
    /* digit      dot       other */
    {STEP_GROW, STEP_J, STEP_SILENT},   /* empty group */
    {STEP_GROW, STEP_DOT, STEP_SILENT}, /* 1..3 digits */
    {STEP_GROW, STEP_J, STEP_SILENT},   /* longer */
};

const char MSG_J[] = "ip address  error(j)\n";
const char MSG_I[] = "ip address  error(i)\n";

struct VERDICT_S
{
    int iRet;
    const char *pszMessage; /* "" for none */
};

int GroupKind(size_t ulLen)
{
    return ulLen == 0 ? GROUP_EMPTY : ulLen <= 3 ? GROUP_SHORT : GROUP_LONG;
}

VERDICT_S ReferenceCheck(const char *pszAddr)
{
    size_t ulGroup = 0;
    int iDots = 0;
    for (const char *p = pszAddr; *p != '\0'; p++)
    {
        int iChar = (*p >= '0' && *p <= '9') ? CHAR_DIGIT : *p == '.' ? CHAR_DOT : CHAR_OTHER;
        switch (s_aenStep[GroupKind(ulGroup)][iChar])
        {
        case STEP_GROW:
            ulGroup++;
            break;
        case STEP_DOT:
            iDots++;
            ulGroup = 0;
            break;
        case STEP_SILENT:
            return {-1, ""};
        case STEP_J:
            return {-1, MSG_J};
        }
    }
    if (iDots == 3 && GroupKind(ulGroup) == GROUP_SHORT)
    {
        return {0, ""};
    }
    return {-1, MSG_I};
}

/* Every group of an accepted address is 0..255 without a leading zero. */
bool OctetsOnly(const char *pszAddr)
{
    for (const char *p = pszAddr; *p != '\0';)
    {
        size_t ulLen = strspn(p, "0123456789");
        if ((ulLen > 1 && p[0] == '0') || strtoul(std::string(p, ulLen).c_str(), nullptr, 10) > 255)
        {
            return false;
        }
        p += ulLen + (p[ulLen] == '.');
    }
    return true;
}

/* The log goes to a buffer in memory, rewound for every input. */
char s_acLog[4096];

void Disagree(const char *pszWhat, const std::string &strAddr)
{
    fprintf(stderr, "fuzz_ipaddr: %s for \"%s\"\n", pszWhat, strAddr.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    g_pLogFile = fmemopen(s_acLog, sizeof(s_acLog), "w");
    return g_pLogFile != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    std::string strAddr((const char *)pucData, ulSize);
    fseek(g_pLogFile, 0, SEEK_SET);
    int iRet = UPDATE_CheckIpAddr(strAddr.c_str());
    fflush(g_pLogFile);
    std::string strLog(s_acLog, (size_t)ftell(g_pLogFile));

    const char *pszAddr = strAddr.c_str(); /* the check sees the text up to a NUL */
    VERDICT_S stWant = ReferenceCheck(pszAddr);
    if (iRet != stWant.iRet)
    {
        Disagree("the result differs from the rules", strAddr);
    }
    size_t ulMsg = strlen(stWant.pszMessage);
    bool bMessage =
        ulMsg == 0 ? strLog.empty()
                   : strLog.size() >= ulMsg &&
                         strLog.compare(strLog.size() - ulMsg, ulMsg, stWant.pszMessage) == 0 &&
                         strLog.find('\n') == strLog.size() - 1;
    if (!bMessage)
    {
        Disagree("the message differs from the rules", strAddr);
    }
    struct in_addr stAddr;
    bool bPton = inet_pton(AF_INET, pszAddr, &stAddr) == 1;
    if (bPton != (iRet == 0 && OctetsOnly(pszAddr)))
    {
        Disagree(bPton ? "inet_pton accepts what the check refuses"
                       : "the check accepts a dotted quad inet_pton refuses",
                 strAddr);
    }
    return 0;
}
