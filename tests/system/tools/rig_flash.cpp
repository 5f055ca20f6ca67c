/*
 * rig_flash: runs the program's flash library functions on the virtual
 * recorder, where the real MTD drivers and the device's tools are.
 *
 *   rig_flash [-b KEY] write DEVICE FILE PART_SIZE FLASH_TYPE FILE_OFFSET LENGTH FLASH_OFFSET
 *   rig_flash [-b KEY] image DEVICE FILE PART_SIZE FLASH_TYPE FILE_OFFSET LENGTH FLASH_OFFSET
 *   rig_flash [-b KEY] unlock
 *   rig_flash setenv NAME VALUE
 *
 * write runs UPDATE_WriteFlash, image UPDATE_WriteImage, unlock
 * UPDATE_UnlockFlash and setenv SetEnvToFlash. The board is the program's
 * own (key 8) unless -b selects another profile with its layout, so the NOR
 * paths can run too. The log goes to the console and to the update log.
 * Exit status: the function's result (0 for unlock), 2 for a bad command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bootenv/update_nvram.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "entry/update_run.h"
#include "flash/board.h"
#include "flash/update_flash.h"
#include "sys/update_str.h"

typedef int (*RIG_WRITER_F)(const char *, const char *, uint32_t, FLASH_TYPE_E, uint32_t, uint32_t,
                            uint32_t);

static int RigUsage(void)
{
    fputs("usage: rig_flash [-b KEY] write|image DEVICE FILE PART_SIZE FLASH_TYPE FILE_OFFSET "
          "LENGTH FLASH_OFFSET\n"
          "       rig_flash [-b KEY] unlock\n"
          "       rig_flash setenv NAME VALUE\n",
          stderr);
    return 2;
}

static uint32_t RigNumber(const char *pszText)
{
    return (uint32_t)strtoul(pszText, nullptr, 0);
}

static int RigSelectBoard(const char *pszKey)
{
    if (pszKey == nullptr)
    {
        return UPDATE_SelectBoard(&g_pstBoard);
    }
    if (UPDATE_SelectBoardKey((int32_t)strtol(pszKey, nullptr, 0), &g_pstBoard) != 0)
    {
        fprintf(stderr, "rig_flash: no board %s\n", pszKey);
        return -1;
    }
    return 0;
}

static int RigWrite(RIG_WRITER_F pfnWriter, char **argv)
{
    return pfnWriter(argv[0], argv[1], RigNumber(argv[2]), (FLASH_TYPE_E)RigNumber(argv[3]),
                     RigNumber(argv[4]), RigNumber(argv[5]), RigNumber(argv[6]));
}

static int RigSetEnv(const char *pszName, const char *pszValue)
{
    NVRAM_VALUE_S stValue;
    memset(&stValue, 0, sizeof(stValue));
    UPDATE_StrCopy(stValue.szName, sizeof(stValue.szName), pszName);
    UPDATE_StrCopy(stValue.szValue, sizeof(stValue.szValue), pszValue);
    return SetEnvToFlash(&stValue);
}

int main(int argc, char **argv)
{
    const char *pszKey = nullptr;
    int iOpt;
    while ((iOpt = getopt(argc, argv, "+b:")) != -1)
    {
        if (iOpt != 'b')
        {
            return RigUsage();
        }
        pszKey = optarg;
    }
    argc -= optind;
    argv += optind;
    if (argc < 1 || RigSelectBoard(pszKey) != 0)
    {
        return RigUsage();
    }
    UPDATE_LogOpen(UPDATE_LOG_FILE);

    const char *pszCmd = argv[0];
    int iRet;
    if (strcmp(pszCmd, "write") == 0 && argc == 8)
    {
        iRet = RigWrite(UPDATE_WriteFlash, argv + 1);
    }
    else if (strcmp(pszCmd, "image") == 0 && argc == 8)
    {
        iRet = RigWrite(UPDATE_WriteImage, argv + 1);
    }
    else if (strcmp(pszCmd, "unlock") == 0 && argc == 1)
    {
        UPDATE_UnlockFlash();
        iRet = 0;
    }
    else if (strcmp(pszCmd, "setenv") == 0 && argc == 3)
    {
        iRet = RigSetEnv(argv[1], argv[2]);
    }
    else
    {
        iRet = RigUsage();
    }
    UPDATE_LogClose();
    printf("rig_flash: %s returned %d\n", pszCmd, iRet);
    return iRet < 0 ? 1 : iRet;
}
