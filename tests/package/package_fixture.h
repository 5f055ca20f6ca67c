/*
 * Shared helpers of the package tests: a private scratch directory and
 * whole-file reads and writes.
 */
#ifndef PACKAGE_FIXTURE_H
#define PACKAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

class ScratchDir : public ::testing::Test
{
  protected:
    std::string strDir;

    void SetUp() override
    {
        char szDir[] = "/tmp/update_package_testXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        strDir = szDir;
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + strDir + "'";
        ASSERT_EQ(0, system(strCmd.c_str()));
    }
    std::string Path(const char *pszName) const
    {
        return strDir + "/" + pszName;
    }
    std::string Write(const char *pszName, const std::string &strBody) const
    {
        std::string strPath = Path(pszName);
        FILE *f = fopen(strPath.c_str(), "wb");
        EXPECT_NE(nullptr, f) << strPath;
        if (f != nullptr)
        {
            EXPECT_EQ(strBody.size(), fwrite(strBody.data(), 1, strBody.size(), f));
            fclose(f);
        }
        return strPath;
    }
    static std::string Read(const std::string &strPath)
    {
        std::string s;
        FILE *f = fopen(strPath.c_str(), "rb");
        if (f == nullptr)
        {
            return s;
        }
        char acBuf[65536];
        size_t n;
        while ((n = fread(acBuf, 1, sizeof(acBuf), f)) > 0)
        {
            s.append(acBuf, n);
        }
        fclose(f);
        return s;
    }
};

/* Bytes of a fixed pseudo-random sequence, the same on every run. */
inline std::string PseudoRandom(size_t ulLen, uint32_t uiSeed)
{
    std::string s(ulLen, '\0');
    for (size_t i = 0; i < ulLen; i++)
    {
        uiSeed = uiSeed * 1103515245u + 12345u;
        s[i] = (char)(uiSeed >> 16);
    }
    return s;
}

#endif
