/* Test data that is the same on every run. */
#ifndef TESTS_RANDOM_BYTES_H
#define TESTS_RANDOM_BYTES_H

#include <stddef.h>

#include <random>
#include <string>

/* ulSize bytes of a fixed pseudo-random sequence: the same for a seed on
 * every run, different between seeds, every bit set about half the time (so
 * a flash write both clears and keeps bits). */
inline std::string TEST_RandomBytes(size_t ulSize, unsigned uiSeed)
{
    std::mt19937 stGen(uiSeed);
    std::string strData(ulSize, '\0');
    for (char &c : strData)
    {
        c = (char)(stGen() & 0xffu);
    }
    return strData;
}

#endif
