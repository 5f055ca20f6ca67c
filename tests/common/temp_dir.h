/*
 * A private scratch directory per test (removed afterwards) with whole-file
 * helpers. For tests that need no fixed path; those run in the sandbox.
 */
#ifndef TESTS_TEMP_DIR_H
#define TESTS_TEMP_DIR_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/read_file.h"

class TEST_TempDir : public ::testing::Test
{
  protected:
    std::string strDir;

    void SetUp() override
    {
        char szDir[] = "/tmp/update_testXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        strDir = szDir;
    }
    void TearDown() override
    {
        std::string strCmd = "rm -rf '" + strDir + "'";
        ASSERT_EQ(0, system(strCmd.c_str()));
    }
    std::string Path(const std::string &strName) const
    {
        return strDir + "/" + strName;
    }
    /* Writes strDir/NAME, creating its directories; returns the path. */
    std::string Write(const std::string &strName, const std::string &strBody,
                      const char *pszMode = "wb") const
    {
        std::string strPath = Path(strName);
        std::string strMk = "mkdir -p \"$(dirname '" + strPath + "')\"";
        EXPECT_EQ(0, system(strMk.c_str()));
        FILE *f = fopen(strPath.c_str(), pszMode);
        EXPECT_NE(nullptr, f) << strPath;
        if (f != nullptr)
        {
            EXPECT_EQ(strBody.size(), fwrite(strBody.data(), 1, strBody.size(), f));
            fclose(f);
        }
        return strPath;
    }

  public:
    /* The whole file, or pszMissing when it cannot be read. */
    static std::string Read(const std::string &strPath, const char *pszMissing = "")
    {
        return TEST_ReadFile(strPath, pszMissing);
    }
};

#endif
