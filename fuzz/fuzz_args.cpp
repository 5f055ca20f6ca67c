/* Command lines from bytes: words are separated by NUL bytes. */
#include <string.h>

#include <string>
#include <vector>

#include "entry/update_args.h"
#include "flash/board.h"
#include "fuzz_common.h"

// Builds an argv from the input, parses it and traps if a text field comes back without its
// terminator, then runs the password search and the encoder on the result. The board is selected
// once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_QuietStdout();
    return UPDATE_SelectBoard(&g_pstBoard);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    std::vector<std::string> words = {"update"};
    std::string strWord;
    for (size_t i = 0; i < ulSize; i++)
    {
        // Empty words are kept: the bytes a, NUL, NUL, b give "update", "a", "" and "b".
        if (pucData[i] == '\0')
        {
            words.push_back(strWord);
            strWord.clear();
        }
        else
        {
            strWord.push_back((char)pucData[i]);
        }
    }
    words.push_back(strWord);

    // The pointers are taken only after the last push_back, since a growing vector would move the
    // strings they point into.
    std::vector<char *> argv;
    for (std::string &w : words)
    {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);

    UPDATE_REQUEST_S stReq;
    memset(&stReq, 0, sizeof(stReq));
    char szPass[UPDATE_PATH_LEN] = {};
    UPDATE_ParseArgs((int)words.size(), argv.data(), &stReq, szPass);
    if (strnlen(szPass, sizeof(szPass)) >= sizeof(szPass) || stReq.szUser[31] != '\0' ||
        stReq.szPassword[31] != '\0' || stReq.szRemote[31] != '\0' || stReq.szPath[511] != '\0' ||
        stReq.szUrl[255] != '\0')
    {
        __builtin_trap();
    }
    UPDATE_FindPasswordWord((int)words.size(), argv.data());
    char szPara[UPDATE_PATH_LEN] = {};
    UPDATE_EncodePara(&stReq, szPass, szPara);
    return 0;
}
