/*
 * Shared helpers of the package tests: a private scratch directory and
 * whole-file reads and writes.
 */
#ifndef PACKAGE_FIXTURE_H
#define PACKAGE_FIXTURE_H

#include "common/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

typedef TEST_TempDir ScratchDir;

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
