/* A private temporary directory per test, with small file helpers. */
#ifndef TESTS_CUSTOM_FILES_H
#define TESTS_CUSTOM_FILES_H

#include <string>

#include "common/temp_dir.h"

/* Missing files read as "(missing)", so a test shows which one it wanted. */
class TempDir : public TEST_TempDir
{
  protected:
    static std::string ReadFile(const std::string &strPath)
    {
        return Read(strPath, "(missing)");
    }
};

#endif
