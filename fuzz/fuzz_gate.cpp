/* The gate on bytes: installed versions, board type, then the raw header
 * text and compatibility list as the fetcher reads them (not terminated). */
#include <string.h>

#include <string>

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
    if (ulSize < 1)
    {
        return 0;
    }
    int iForce = pucData[0] & 1;
    FUZZ_INPUT_S stIn = {pucData + 1, ulSize - 1};
    std::string strPub = FUZZ_TakeText(&stIn, "B1205P02");
    std::string strInner = FUZZ_TakeText(&stIn, "KDPWV520R007B02");
    std::string strBoard = FUZZ_TakeText(&stIn, "NVR-8");

    char szHead[PACKET_HEAD_LEN];
    char szCompat[PACKET_COMPAT_LEN];
    FUZZ_TakeBytes(&stIn, szHead, sizeof(szHead));
    FUZZ_TakeBytes(&stIn, szCompat, sizeof(szCompat));

    uint32_t uiCrc = 0;
    int iRet = UPDATE_GateCheck(iForce, szHead, szCompat, &uiCrc, strPub.c_str(), strInner.c_str(),
                                strBoard.c_str());
    if (iRet != 0 && iRet != UPDATE_ERR_VERSION && iRet != UPDATE_ERR_BOARD)
    {
        __builtin_trap();
    }
    if (strnlen(g_szImagePubVersion, sizeof(g_szImagePubVersion)) >= sizeof(g_szImagePubVersion) ||
        strnlen(g_szLocalPubVersion, sizeof(g_szLocalPubVersion)) >= sizeof(g_szLocalPubVersion))
    {
        __builtin_trap();
    }
    UPDATE_NeedCopyModel();

    /* The board list alone, on a second copy: the split must stay in bounds. */
    FUZZ_INPUT_S stAgain = {pucData + 1, ulSize - 1};
    FUZZ_TakeBytes(&stAgain, szCompat, sizeof(szCompat));
    UPDATE_CheckBoardType(szCompat, strBoard.c_str());
    return 0;
}
