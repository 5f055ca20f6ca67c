/*
 * Gives the fuzz targets a silent stdout, files holding their input, and a cursor that cuts an
 * input into parts. File names carry the process id, so parallel fuzzers do not overwrite each
 * other. A failed open or short write aborts, so no target runs on incomplete data.
 */
#include "fuzz_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void FUZZ_QuietStdout(void)
{
    int iFd = open("/dev/null", O_WRONLY);
    if (iFd >= 0)
    {
        dup2(iFd, STDOUT_FILENO);
        close(iFd);
    }
}

std::string FUZZ_PrivatePath(const char *pszName)
{
    return "/dev/shm/update-fuzz-" + std::to_string((int)getpid()) + "-" + pszName;
}

static void FuzzWrite(const char *pszPath, const void *pData, size_t ulSize)
{
    FILE *pFile = fopen(pszPath, "wb");
    if (pFile == nullptr)
    {
        abort();
    }
    if (ulSize > 0 && fwrite(pData, 1, ulSize, pFile) != ulSize)
    {
        abort();
    }
    fclose(pFile);
}

const char *FUZZ_InputFile(const uint8_t *pucData, size_t ulSize)
{
    // Static, so the returned pointer stays valid after the call; the file's content lasts only
    // until the next call.
    static std::string s_strPath;
    if (s_strPath.empty())
    {
        s_strPath = FUZZ_PrivatePath("input");
    }
    FuzzWrite(s_strPath.c_str(), pucData, ulSize);
    return s_strPath.c_str();
}

std::string FUZZ_WriteFile(const char *pszName, const std::string &strData)
{
    std::string strPath = FUZZ_PrivatePath(pszName);
    FuzzWrite(strPath.c_str(), strData.data(), strData.size());
    return strPath;
}

std::string FUZZ_TakeText(FUZZ_INPUT_S *pstIn, const char *pszDefault)
{
    if (pstIn->ulLeft == 0)
    {
        return pszDefault;
    }
    const uint8_t *pucEnd = (const uint8_t *)memchr(pstIn->pucData, '\0', pstIn->ulLeft);
    // With "ab", NUL, "c" left, this returns "ab", consumes 3 bytes and leaves 1. A NUL in front
    // gives an empty text, not the default.
    size_t ulLen = pucEnd != nullptr ? (size_t)(pucEnd - pstIn->pucData) : pstIn->ulLeft;
    std::string s((const char *)pstIn->pucData, ulLen);
    size_t ulUsed = pucEnd != nullptr ? ulLen + 1 : ulLen;
    pstIn->pucData += ulUsed;
    pstIn->ulLeft -= ulUsed;
    return s;
}

void FUZZ_TakeBytes(FUZZ_INPUT_S *pstIn, void *pBuf, size_t ulSize)
{
    // With 4 bytes left and 10 wanted, 4 are copied and the other 6 stay zero.
    size_t ulTake = pstIn->ulLeft < ulSize ? pstIn->ulLeft : ulSize;
    memset(pBuf, 0, ulSize);
    if (ulTake > 0)
    {
        memcpy(pBuf, pstIn->pucData, ulTake);
    }
    pstIn->pucData += ulTake;
    pstIn->ulLeft -= ulTake;
}
