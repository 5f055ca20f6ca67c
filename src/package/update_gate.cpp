/*
 * Decides whether a package may be installed on this device, and prepares the device for it.
 * UPDATE_CheckCompatible collects the local versions and board type and hands them to
 * UPDATE_GateCheck, which splits the package's head text, checks the board list and then compares
 * public versions. The gate leaves the versions in global records that UPDATE_NeedCopyModel reads,
 * so that call makes sense only after the gate has run. Stopping the services and copying the
 * model files are separate steps that run shell commands.
 */
#include "package/update_gate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "entry/update_log.h"
#include "package/update_packet.h"
#include "package/ver_cmp.h"
#include "sys/update_cmd.h"
#include "sys/update_probe.h"
#include "sys/update_str.h"

/* The recorder's management agent, its daemons and its database. */
#define GATE_CMD_AGENT_STOP "mt boardagent set smart stop"
// The ';' lets the database stop run whatever killall returns, for instance when no daemon was
// running.
#define GATE_CMD_DAEMONS_STOP "killall daemon core;pg_ctl stop -D /var/fs_disk/database -m fast"
#define GATE_CMD_DB_KILL "killall postgres"
#define GATE_DB_STOP_WAIT_SEC 3
#define GATE_DB_KILL_WAIT_SEC 1

#define GATE_MODEL_DIR "/var/fs_disk/model"
#define GATE_CMD_MODEL_MKDIR "mkdir " GATE_MODEL_DIR
#define GATE_CMD_MODEL_COPY "cp /usr/bin/RatioB* " GATE_MODEL_DIR "/"
#define GATE_MODEL_COPY_WAIT_USEC 1000
/* Version 29 patch 30: characters 3-4 and 6-7 of a short-form version. */
#define GATE_MODEL_VERSION "29"
#define GATE_MODEL_PATCH "30"

#define GATE_BOARD_UNKNOWN "Unknown"

// Version records, empty until UPDATE_GateCheck fills them.
char g_szLocalPubVersion[UPDATE_GATE_VERSION_SIZE];
char g_szLocalInnerVersion[UPDATE_GATE_VERSION_SIZE];
char g_szImagePubVersion[UPDATE_GATE_VERSION_SIZE];
// Raised by UPDATE_StopServices; nothing here lowers it again.
int g_bServicesStopped = 0;

namespace
{

/* Copies at most ulKeep characters of a field into a buffer of ulKeep + 1. */
void GateKeep(char *pszDst, size_t ulKeep, const char *pcField, size_t ulLen)
{
    size_t ulCopy = ulLen < ulKeep ? ulLen : ulKeep;
    memcpy(pszDst, pcField, ulCopy);
    pszDst[ulCopy] = '\0';
}

void GateSetRecord(char *pszRecord, const char *pszValue)
{
    // Clears the whole record first, so no tail of a longer earlier version stays behind the new
    // text.
    memset(pszRecord, 0, UPDATE_GATE_VERSION_SIZE);
    UPDATE_StrCopy(pszRecord, UPDATE_GATE_VERSION_SIZE, pszValue);
}

/* Past version 29 patch 30 in the short form's character positions. */
bool GatePastModelVersion(const char *pszVersion)
{
    // The patch counts only when the versions are equal: 29/31 and 30/01 are past the mark, 29/30
    // itself is not.
    int iVersion = VER_PairCompare(pszVersion, 3, GATE_MODEL_VERSION);
    return iVersion > 0 || (iVersion == 0 && VER_PairCompare(pszVersion, 6, GATE_MODEL_PATCH) > 0);
}

} // namespace

uint32_t UPDATE_ParseCrcSum(const char *pszText)
{
    /* A negative text stands for its two's-complement pattern. */
    long long llValue = strtoll(pszText, nullptr, 10);
    // "-2" and "4294967294" both give 0xFFFFFFFE, so a checksum printed as signed or unsigned
    // reads the same. Text without leading digits gives 0.
    return (uint32_t)(unsigned long long)llValue;
}

int UPDATE_CheckBoardType(char *szCompatList, const char *pszBoardType)
{
    PACKET_FIELDS_S stFields;
    UPDATE_FieldsInit(&stFields, szCompatList, PACKET_COMPAT_LEN - 1);
    char *pcName = nullptr;
    size_t ulLen = 0;
    int iNames = 0;

    while (iNames < UPDATE_COMPAT_MAX_NAMES && UPDATE_FieldsNext(&stFields, &pcName, &ulLen))
    {
        if (ulLen == 0)
        {
            continue; /* "$$" or a leading or trailing "$" names no board */
        }
        // Counted after the empty fields are skipped, so stray separators do not use up the name
        // limit.
        iNames++;
        char szName[UPDATE_COMPAT_NAME_LEN + 1];
        GateKeep(szName, UPDATE_COMPAT_NAME_LEN, pcName, ulLen);
        UPDATE_LOG_ONLY("Get compatible board type: %s, pszBoardType: %s\n", szName, pszBoardType);
        // Both sides are cut at UPDATE_COMPAT_NAME_LEN. Below that length the match is exact, so a
        // listed name that is merely the start of the board type is refused.
        if (strncmp(pszBoardType, szName, UPDATE_COMPAT_NAME_LEN) == 0)
        {
            UPDATE_LOG_ONLY("Board Compatible\n");
            return 0;
        }
    }
    UPDATE_LOG("Board type is not compatible.\n");
    return -1;
}

int UPDATE_GateCheck(int iForceFlag, char *szHead, char *szCompatList, uint32_t *puCrcNum,
                     const char *pszLocalPub, const char *pszLocalInner, const char *pszBoardType)
{
    char szImageInner[UPDATE_VERSION_LEN + 1] = "";
    char szFree[PACKET_FREE_LEN + 1] = "";
    char szImagePub[UPDATE_VERSION_LEN + 1] = "";
    char szCrcSum[PACKET_CRC_LEN + 1] = "";
    // Rows stand in the order of the fields in the head text, because the loop below indexes them
    // by field number. A head with fewer fields leaves the later buffers empty.
    struct
    {
        char *pszKeep;
        size_t ulKeep;
    } astField[PACKET_FIELD_COUNT] = {
        {szImageInner, UPDATE_VERSION_LEN},
        {szFree, PACKET_FREE_LEN},
        {szImagePub, UPDATE_VERSION_LEN},
        {szCrcSum, PACKET_CRC_LEN},
    };

    GateSetRecord(g_szLocalPubVersion, pszLocalPub);
    GateSetRecord(g_szLocalInnerVersion, pszLocalInner);

    PACKET_FIELDS_S stFields;
    UPDATE_FieldsInit(&stFields, szHead, PACKET_HEAD_LEN - 1);
    char *pcField = nullptr;
    size_t ulLen = 0;
    for (int i = 0; i < PACKET_FIELD_COUNT && UPDATE_FieldsNext(&stFields, &pcField, &ulLen); i++)
    {
        GateKeep(astField[i].pszKeep, astField[i].ulKeep, pcField, ulLen);
        // The checksum is handed out before any verdict, so it is set for a refused package too; a
        // head that ends before this field leaves *puCrcNum untouched.
        if (i == PACKET_FIELD_CRC)
        {
            *puCrcNum = UPDATE_ParseCrcSum(szCrcSum);
            UPDATE_LOG_ONLY("crcSum:%s, *puCrcNum:%u\n", szCrcSum, *puCrcNum);
        }
    }
    // Recorded ahead of the checks, so UPDATE_NeedCopyModel also sees the image version when a
    // forced update returns early.
    GateSetRecord(g_szImagePubVersion, szImagePub);

    if (UPDATE_CheckBoardType(szCompatList, pszBoardType) != 0)
    {
        return UPDATE_ERR_BOARD;
    }
    // Force waives the version comparison but not the board check above.
    if (iForceFlag == 1)
    {
        return UPDATE_OK;
    }
    UPDATE_LOG_ONLY("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal "
                    "PubVersion: %s, \nImage PubVersion: %s\n",
                    pszBoardType, g_szLocalInnerVersion, szImageInner, g_szLocalPubVersion,
                    szImagePub);
    // Only a strictly newer image passes; an equal version is refused.
    if (VER_Compare(szImagePub, g_szLocalPubVersion) == 1)
    {
        return UPDATE_OK;
    }
    UPDATE_LOG("Local version bigger than or equal as update version, not need update!\n");
    return UPDATE_ERR_VERSION;
}

int UPDATE_CheckCompatible(int iForceFlag, char *szHead, char *szCompatList, uint32_t *puCrcNum)
{
    char szPub[UPDATE_VERSION_LEN] = "";
    char szNew[UPDATE_VERSION_LEN] = "";
    char szInner[UPDATE_VERSION_LEN] = "";
    char szDate[UPDATE_BUILD_DATE_LEN] = "";
    char szTime[UPDATE_BUILD_TIME_LEN] = "";
    char szBoardType[UPDATE_VERSION_LEN] = GATE_BOARD_UNKNOWN;

    // Without local versions the gate is not reached, so even a forced update ends here and the
    // records keep their old content.
    if (UPDATE_GetVersionInfo(szPub, szNew, szInner, szDate, szTime) != 0)
    {
        UPDATE_LOG_ONLY("get Currentversion failed!\n");
        return UPDATE_ERR_VERSION;
    }
    /* A failed probe leaves "Unknown", which no package lists. */
    UPDATE_GetBoardType(szBoardType);
    return UPDATE_GateCheck(iForceFlag, szHead, szCompatList, puCrcNum, szPub, szInner,
                            szBoardType);
}

void UPDATE_StopServices(void)
{
    g_bServicesStopped = 1;
    UPDATE_SystemCmd(GATE_CMD_AGENT_STOP);
    UPDATE_SystemCmd(GATE_CMD_DAEMONS_STOP);
    // Gives the fast shutdown time to finish before killall goes after remaining postgres
    // processes. With the second wait the caller is blocked for about 4 seconds plus the commands'
    // own run time.
    sleep(GATE_DB_STOP_WAIT_SEC);
    UPDATE_SystemCmd(GATE_CMD_DB_KILL);
    sleep(GATE_DB_KILL_WAIT_SEC);
}

int UPDATE_IsProductLine(const char *pszInnerVersion)
{
    return strncmp(pszInnerVersion, UPDATE_PRODUCT_LINE_A, UPDATE_PRODUCT_LINE_LEN) == 0 ||
           strncmp(pszInnerVersion, UPDATE_PRODUCT_LINE_B, UPDATE_PRODUCT_LINE_LEN) == 0;
}

// True only when the update crosses the mark: local 29/30 with image 29/31 needs the copy, while
// local 29/31, or an image still at 29/30, does not.
int UPDATE_NeedCopyModel(void)
{
    if (!UPDATE_IsProductLine(g_szLocalInnerVersion))
    {
        return 0;
    }
    if (GatePastModelVersion(g_szLocalPubVersion))
    {
        return 0;
    }
    if (GatePastModelVersion(g_szImagePubVersion))
    {
        UPDATE_LOG("\nneed to cp Mmodel to 20G\n");
        return 1;
    }
    return 0;
}

void UPDATE_CopyModel(void)
{
    // mkdir fails when the directory already exists; its result is not looked at, so the copy runs
    // either way.
    UPDATE_SystemCmd(GATE_CMD_MODEL_MKDIR);
    usleep(GATE_MODEL_COPY_WAIT_USEC);
    UPDATE_SystemCmd(GATE_CMD_MODEL_COPY);
}
