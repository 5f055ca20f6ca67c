#include "entry/update_entry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "entry/update_args.h"
#include "entry/update_run.h"
#include "flash/board.h"
#include "flash/flash_applets.h"
#include "sys/update_probe.h"
#include "transfer/update_relocate.h"
#include "transfer/update_status.h"

static const UPDATE_APPLET_S s_astApplets[3] = {
    {"update", UPDATE_Main},
    {"flashcp", FLASH_FlashcpMain},
    {"flash_eraseall", FLASH_EraseallMain},
};

UPDATE_APPLET_FN UPDATE_FindApplet(const char *pszName)
{
    for (const UPDATE_APPLET_S &stApplet : s_astApplets)
    {
        if (strcmp(stApplet.pszName, pszName) == 0)
        {
            return stApplet.pfnEntry;
        }
    }
    return nullptr;
}

/* OpenSSL reads the first four when libcurl or the signature check starts
 * it: a configuration file that may load provider modules, the folders of
 * those modules and of engines. libcurl appends TLS secrets to the file the
 * fifth names, and HTTP/3 logs to the folder the sixth names. */
const char *const g_apszUnsafeEnv[] = {
    "OPENSSL_CONF",    "OPENSSL_CONF_INCLUDE", "OPENSSL_MODULES",
    "OPENSSL_ENGINES", "SSLKEYLOGFILE",        "QLOGDIR",
    nullptr,
};

void UPDATE_ScrubEnvironment(void)
{
    for (const char *const *ppszName = g_apszUnsafeEnv; *ppszName != nullptr; ppszName++)
    {
        unsetenv(*ppszName);
    }
}

static int EntryInfo(const UPDATE_REQUEST_S *pstReq)
{
    switch (pstReq->InfoType)
    {
    case INFO_TYPE_INNER:
    case INFO_TYPE_VERSION:
        UPDATE_ShowVersion(pstReq->InfoType);
        break;
    case INFO_TYPE_HELP:
        UPDATE_Usage();
        break;
    default:
        break;
    }
    fflush(stdout);
    return 0;
}

int UPDATE_Main(int iArgc, char **apszArgv)
{
    char szPassThrough[UPDATE_PATH_LEN];

    g_stStatus.iErrCode = 0;
    g_stStatus.iRate = 0;
    g_stStatus.iDone = 0;
    g_stStatus.uiHandOver = 0;
    memset(&g_stDownload, 0, sizeof(g_stDownload));
    memset(szPassThrough, 0, sizeof(szPassThrough));
    /* Before anything starts the TLS library: it reads them once. */
    UPDATE_ScrubEnvironment();

    if (UPDATE_SelectBoard(&g_pstBoard) != 0)
    {
        return -1;
    }
    if (iArgc <= 1)
    {
        UPDATE_Usage();
        return -1;
    }
    if (apszArgv[1][0] != '-')
    {
        UPDATE_APPLET_FN pfnApplet = UPDATE_FindApplet(apszArgv[1]);
        if (pfnApplet != nullptr)
        {
            return pfnApplet(iArgc - 1, apszArgv + 1);
        }
    }

    UPDATE_REQUEST_S *pstReq = (UPDATE_REQUEST_S *)calloc(1, sizeof(UPDATE_REQUEST_S));
    if (pstReq == nullptr)
    {
        UPDATE_Reboot();
        return -1;
    }

    int iRet;
    if (UPDATE_ParseArgs(iArgc, apszArgv, pstReq, szPassThrough) != 0)
    {
        iRet = RelocateUpdate(pstReq, szPassThrough);
    }
    else if (pstReq->FixFlag == 1)
    {
        iRet = 0;
    }
    else if (pstReq->UpdateType == 0)
    {
        iRet = EntryInfo(pstReq);
    }
    else
    {
        /* The update run owns the request from here on. */
        return UPDATE_RunUpdate(iArgc, apszArgv, pstReq);
    }
    free(pstReq);
    return iRet;
}
