/* Helpers shared by the applet tests: a private directory and test data. */
#ifndef TEST_FLASH_TEST_H
#define TEST_FLASH_TEST_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/random_bytes.h"
#include "common/temp_dir.h"
#include "fake_mtd.h"

/* TEST_RandomBytes as the applets' buffers hold them. */
inline std::vector<unsigned char> FlashPattern(size_t ulSize, unsigned uiSeed = 1)
{
    std::string strData = TEST_RandomBytes(ulSize, uiSeed);
    return std::vector<unsigned char>(strData.begin(), strData.end());
}

/* A fixture with a private directory and a clean fake device registry. */
class FlashFixture : public TEST_TempDir
{
  protected:
    void TearDown() override
    {
        FAKE_Reset();
        TEST_TempDir::TearDown();
    }
    std::string File(const char *pszName, const std::vector<unsigned char> &aucData)
    {
        std::string strPath = strDir + "/" + pszName;
        std::ofstream stOut(strPath, std::ios::binary);
        stOut.write((const char *)aucData.data(), (std::streamsize)aucData.size());
        return strPath;
    }
    static std::vector<unsigned char> Bytes(const FAKE_DEV_S *pstDev, uint32_t uiAt, uint32_t uiLen)
    {
        return std::vector<unsigned char>(pstDev->pucData + uiAt, pstDev->pucData + uiAt + uiLen);
    }
};

#endif
