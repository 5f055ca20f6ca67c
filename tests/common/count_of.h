/* How often a text occurs in the output or a log of a run. */
#ifndef TESTS_COUNT_OF_H
#define TESTS_COUNT_OF_H

#include <string>

/* Occurrences of strWhat in strText that do not overlap. */
inline int TEST_CountOf(const std::string &strText, const std::string &strWhat)
{
    int iCount = 0;
    for (size_t ulAt = strText.find(strWhat); ulAt != std::string::npos;
         ulAt = strText.find(strWhat, ulAt + strWhat.size()))
    {
        iCount++;
    }
    return iCount;
}

#endif
