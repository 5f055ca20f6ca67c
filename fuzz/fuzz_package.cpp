/* A package head and table as the device reads them: table reader, header
 * field split, board list, version order and the model-copy decision. */
#include <string.h>

#include "fuzz_common.h"
#include "package/update_gate.h"
#include "package/update_packet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    SUB_IMAGE_TABLE_S stTable;
    if (UPDATE_ReadSubImageTable(FUZZ_InputFile(pucData, ulSize), &stTable) == 0)
    {
        for (int32_t i = -1; i <= SUB_IMAGE_MIN_ENTRIES + 8; i++)
        {
            if (strnlen(UPDATE_GetSubImage(&stTable, i)->FileName, SUB_IMAGE_NAME_LEN) >=
                SUB_IMAGE_NAME_LEN)
            {
                __builtin_trap();
            }
        }
        UPDATE_FreeSubImageTable(&stTable);
    }

    /* The texts as the fetcher hands them over: not necessarily terminated. */
    unsigned char aucRaw[PACKET_TABLE_OFFSET] = {};
    memcpy(aucRaw, pucData, ulSize < sizeof(aucRaw) ? ulSize : sizeof(aucRaw));
    PACKET_HEAD_S stHead;
    UPDATE_DecodeHead(aucRaw, &stHead);
    uint32_t uiCrc = 0;
    UPDATE_GateCheck(ulSize & 1, stHead.szHead, stHead.szCompatList, &uiCrc, "B1205P02",
                     "KDPWV520R007B02", "NVR-8");
    UPDATE_NeedCopyModel();
    if (strnlen(g_szImagePubVersion, sizeof(g_szImagePubVersion)) >= sizeof(g_szImagePubVersion))
    {
        __builtin_trap();
    }
    /* The update record prints the split head's first field as a text. */
    if (strnlen(stHead.szHead, sizeof(stHead.szHead)) >= sizeof(stHead.szHead))
    {
        __builtin_trap();
    }
    return 0;
}
