#include "custom/update_custom.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "custom/update_zipcheck.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_cmd.h"
#include "sys/update_file.h"
#include "sys/update_io.h"
#include "sys/update_probe.h"
#include "sys/update_str.h"

#define CUSTOM_MANUINFO_FILE UPDATE_OEM_DIR "/manuinfo.txt"
#define CUSTOM_MANUINFO_TMP UPDATE_OEM_DIR "/manuinfoTmp.txt"
#define CUSTOM_CFGINFO_FILE UPDATE_OEM_DIR "/cfginfo.txt"
#define CUSTOM_LOGO_NAME "bootlogo_non.gz"
#define CUSTOM_RES_NAME "res.zip"
#define CUSTOM_RES_ARCHIVE "res_compress.tar.gz"
#define CUSTOM_LINE_LEN 512 /* manufacturing lines, line end included */
#define CUSTOM_SHOW_NAME 256

/* Identity keys and the number of characters a line's key is compared over. */
static const struct
{
    const char *pszKey;
    size_t ulLen;
} s_astIdentity[] = {
    {"DEVICE_SERIAL_NUMBER", 20},
    {"MAC_ADDRESS", 11},
    {"BOARD_SERIAL_NUMBER", 19},
};

static int CustomExists(const char *pszPath)
{
    return access(pszPath, F_OK) == 0;
}

/* Logs the command to the file and runs it. */
static int CustomRunLogged(const char *pszCmd)
{
    UPDATE_LOG_ONLY("%s\n", pszCmd);
    return UPDATE_SystemCmd(pszCmd);
}

/* 0 when every member of the archive unpacks inside /tmp; else logged, -1. */
static int CustomNamesSafe(const char *pszZipFile)
{
    char szName[CUSTOM_SHOW_NAME];
    int iRet = UPDATE_ZipFindUnsafeName(pszZipFile, szName, sizeof(szName));

    if (iRet > 0)
    {
        UPDATE_LOG_ONLY("Refuse %s: member \"%s\" would be unpacked outside %s.\n", pszZipFile,
                        szName, UPDATE_TMP_DIR);
    }
    else if (iRet < 0)
    {
        UPDATE_LOG_ONLY("Refuse %s: its member names cannot be checked.\n", pszZipFile);
    }
    return iRet == 0 ? 0 : -1;
}

/* The unpacked pieces, each on its own: a missing one is logged only. */
static void CustomLoadPieces(void)
{
    if (UPDATE_LoadManuInfo(CUSTOM_MANUINFO_FILE) != 0)
    {
        UPDATE_LOG_ONLY("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo(CUSTOM_CFGINFO_FILE) != 0)
    {
        UPDATE_LOG_ONLY("UPDATE_LoadCfgInfo failed.\n");
    }
    if (UPDATE_LoadLogoFile(CUSTOM_LOGO_NAME) != 0)
    {
        UPDATE_LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", CUSTOM_LOGO_NAME);
    }
    if (UPDATE_LoadResource(CUSTOM_RES_NAME) != 0)
    {
        UPDATE_LOG_ONLY("UPDATE_LoadLogoFile %s failed.\n", CUSTOM_RES_NAME);
    }
}

int UPDATE_LoadCustom(const char *pszZipFile)
{
    char szCmd[UPDATE_PATH_LEN] = "";

    if (UPDATE_StrAppend(szCmd, sizeof(szCmd), "mkdir -p %s;unzip %s -d %s", UPDATE_OEM_DIR,
                         pszZipFile, UPDATE_TMP_DIR) != 0)
    {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZipFile);
        return -1;
    }
    UPDATE_LOG_ONLY("%s .\n", szCmd);

    /* unzip would write such a member wherever its name points */
    if (CustomNamesSafe(pszZipFile) != 0)
    {
        return -1;
    }

    /* The pieces are unpacked into /tmp/oem and loaded from there: it must
     * be root's own directory (the installer removed it moments ago), so
     * "mkdir -p" finds it made and nothing is written where a link points. */
    if (UPDATE_DirCreate(UPDATE_OEM_DIR, UPDATE_DIR_MODE) != 0)
    {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZipFile);
        return -1;
    }
    int iRet = UPDATE_SystemCmd(szCmd);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("tar file %s failed.\n", pszZipFile);
        return iRet;
    }
    CustomLoadPieces();
    return 0;
}

int UPDATE_LoadManuInfo(const char *pszInfoFile)
{
    UPDATE_LOG_ONLY("UPDATE_LoadManuInfo file : %s.\n", pszInfoFile);
    if (!CustomExists(pszInfoFile))
    {
        return 0;
    }
    int iRet = UPDATE_AdaptManuInfo(pszInfoFile, CUSTOM_MANUINFO_TMP);
    if (iRet != 0)
    {
        UPDATE_LOG_ONLY("UPDATE_AdaptManuInfo file failed: %s.\n", pszInfoFile);
        return iRet;
    }
    return CustomRunLogged("loadtools " CUSTOM_MANUINFO_TMP " ManuInfo");
}

/* Replaces an identity line by the environment's first line for its key,
 * line end included; any other line, or a key the environment lacks, stays. */
static void CustomAdaptLine(char *pszLine, size_t ulSize, const char *pszEnvFile)
{
    for (const auto &stId : s_astIdentity)
    {
        /* the keys hold no ":", so this also says the line's key begins with it */
        if (strncmp(pszLine, stId.pszKey, stId.ulLen) != 0)
        {
            continue;
        }
        char szCmd[UPDATE_PATH_LEN] = "cat ";
        char szEnvLine[CUSTOM_LINE_LEN];
        if (UPDATE_ShellQuote(szCmd, sizeof(szCmd), pszEnvFile) == 0 &&
            UPDATE_StrAppend(szCmd, sizeof(szCmd), " | grep %s", stId.pszKey) == 0 &&
            UPDATE_ReadCmdLine(szCmd, szEnvLine, sizeof(szEnvLine)) == 0)
        {
            UPDATE_StrCopy(pszLine, ulSize, szEnvLine);
        }
        return;
    }
}

int UPDATE_AdaptManuInfoEnv(const char *pszSrcFile, const char *pszDstFile, const char *pszEnvFile)
{
    char szCmd[UPDATE_PATH_LEN] = "rm -rf ";
    char szLine[CUSTOM_LINE_LEN];
    int iRet = 0;
    int iDst = -1;

    FILE *pSrc = fopen(pszSrcFile, "r");
    if (pSrc == nullptr)
    {
        UPDATE_LOG("Read MaunInfoFile: %s failed\n", pszSrcFile);
        return -1;
    }
    /* a copy left from an earlier run is replaced, never appended to */
    if (UPDATE_ShellQuote(szCmd, sizeof(szCmd), pszDstFile) == 0)
    {
        UPDATE_SystemCmd(szCmd);
        iDst = UPDATE_FileCreate(pszDstFile, UPDATE_FILE_MODE);
    }
    if (iDst < 0)
    {
        UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszDstFile);
        iRet = -1;
        goto out;
    }
    while (fgets(szLine, sizeof(szLine), pSrc) != nullptr)
    {
        CustomAdaptLine(szLine, sizeof(szLine), pszEnvFile);
        size_t ulLen = strlen(szLine);
        if (UPDATE_WriteAll(iDst, szLine, ulLen) != 0)
        {
            UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszDstFile);
            iRet = -1;
            goto out;
        }
    }
out:
    if (iDst >= 0)
    {
        close(iDst);
    }
    fclose(pSrc);
    return iRet;
}

int UPDATE_AdaptManuInfo(const char *pszSrcFile, const char *pszDstFile)
{
    return UPDATE_AdaptManuInfoEnv(pszSrcFile, pszDstFile, UPDATE_PROC_ENV);
}

int UPDATE_LoadCfgInfo(const char *pszInfoFile)
{
    char szCmd[UPDATE_PATH_LEN] = "";

    if (!CustomExists(pszInfoFile))
    {
        return 0;
    }
    if (UPDATE_StrAppend(szCmd, sizeof(szCmd), "loadtools %s CfgInfo", pszInfoFile) != 0)
    {
        return -1;
    }
    return CustomRunLogged(szCmd);
}

/* 1 when /tmp/oem holds the named piece. */
static int CustomHasPiece(const char *pszName)
{
    char szPath[UPDATE_PATH_LEN] = "";
    return UPDATE_StrAppend(szPath, sizeof(szPath), "%s/%s", UPDATE_OEM_DIR, pszName) == 0 &&
           CustomExists(szPath);
}

/* Writes /tmp/<name> to its flash area. */
static int CustomFlash(const char *pszName)
{
    char szCmd[UPDATE_PATH_LEN] = "";
    if (UPDATE_StrAppend(szCmd, sizeof(szCmd), "flash_tool w %s/%s", UPDATE_TMP_DIR, pszName) != 0)
    {
        return -1;
    }
    return CustomRunLogged(szCmd);
}

/* /tmp/<name> made afresh as a file of ours before a shell command fills or
 * replaces it: mv and tar then never write where a link someone put there
 * points, nor into a directory of theirs. */
static int CustomReserve(const char *pszName)
{
    char szPath[UPDATE_PATH_LEN] = "";
    if (UPDATE_StrAppend(szPath, sizeof(szPath), "%s/%s", UPDATE_TMP_DIR, pszName) != 0)
    {
        return -1;
    }
    return UPDATE_FileReserve(szPath, UPDATE_FILE_MODE);
}

int UPDATE_LoadLogoFile(const char *pszName)
{
    char szCmd[UPDATE_PATH_LEN] = "";

    if (!CustomHasPiece(pszName))
    {
        return 0;
    }
    if (CustomReserve(pszName) != 0)
    {
        return -1;
    }
    if (UPDATE_StrAppend(szCmd, sizeof(szCmd), "mv %s/%s %s/", UPDATE_OEM_DIR, pszName,
                         UPDATE_TMP_DIR) != 0)
    {
        return -1;
    }
    UPDATE_SystemCmd(szCmd);
    return CustomFlash(pszName);
}

int UPDATE_LoadResource(const char *pszName)
{
    char szCmd[UPDATE_PATH_LEN] = "";

    if (!CustomHasPiece(pszName))
    {
        return 0;
    }
    if (CustomReserve(CUSTOM_RES_ARCHIVE) != 0)
    {
        return -1;
    }
    /* the resource archive goes to flash unchanged, wrapped in a gzip tar */
    if (UPDATE_StrAppend(szCmd, sizeof(szCmd), "cd %s;tar zcvf %s/%s %s;cd -", UPDATE_OEM_DIR,
                         UPDATE_TMP_DIR, CUSTOM_RES_ARCHIVE, pszName) != 0)
    {
        return -1;
    }
    UPDATE_SystemCmd(szCmd);
    return CustomFlash(CUSTOM_RES_ARCHIVE);
}
