/* A private temporary directory per test, with small file helpers. */
#ifndef TESTS_CUSTOM_FILES_H
#define TESTS_CUSTOM_FILES_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

class TempDir : public ::testing::Test
{
  protected:
    std::string strDir;

    void SetUp() override
    {
        char szDir[] = "/tmp/update_custom_testXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        strDir = szDir;
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + strDir + "'";
        ASSERT_EQ(0, system(strCmd.c_str()));
    }
    /* Writes strDir/name (creating its directories) and returns the path. */
    std::string Write(const std::string &strName, const std::string &strBody)
    {
        std::string strPath = strDir + "/" + strName;
        std::string strMk = "mkdir -p \"$(dirname '" + strPath + "')\"";
        EXPECT_EQ(0, system(strMk.c_str()));
        FILE *f = fopen(strPath.c_str(), "wb");
        EXPECT_NE(nullptr, f) << strPath;
        if (f != nullptr)
        {
            fwrite(strBody.data(), 1, strBody.size(), f);
            fclose(f);
        }
        return strPath;
    }
    static std::string ReadFile(const std::string &strPath)
    {
        std::string s;
        FILE *f = fopen(strPath.c_str(), "rb");
        if (f == nullptr)
        {
            return "(missing)";
        }
        char ac[4096];
        size_t ul;
        while ((ul = fread(ac, 1, sizeof(ac), f)) > 0)
        {
            s.append(ac, ul);
        }
        fclose(f);
        return s;
    }
};

#endif
