/* The whole-file read of the tests. No gtest here: the download benchmark
 * builds the test servers with it too. */
#ifndef TESTS_READ_FILE_H
#define TESTS_READ_FILE_H

#include <stdio.h>

#include <string>

/* Everything left to read from pFile (a file or a pipe); pFile stays open. */
inline std::string TEST_ReadStream(FILE *pFile)
{
    std::string strText;
    char acBuf[65536];
    size_t ulGot;
    while ((ulGot = fread(acBuf, 1, sizeof(acBuf), pFile)) > 0)
    {
        strText.append(acBuf, ulGot);
    }
    return strText;
}

/* The whole file, or pszMissing when it cannot be opened. */
inline std::string TEST_ReadFile(const std::string &strPath, const char *pszMissing = "")
{
    FILE *pFile = fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
    {
        return pszMissing;
    }
    std::string strText = TEST_ReadStream(pFile);
    fclose(pFile);
    return strText;
}

#endif
