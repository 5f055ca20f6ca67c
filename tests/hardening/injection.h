/*
 * Hostile values for every place where a value from outside (command line,
 * package, archive) reaches a shell line or a tool, and the checks that none
 * of them did anything but be a value. Every payload that escaped its
 * quoting would create a canary file directly in /tmp.
 */
#ifndef HARDENING_INJECTION_H
#define HARDENING_INJECTION_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/case_name.h"

namespace hardening
{

struct PAYLOAD_S
{
    const char *pszName;
    std::string strValue;
    friend void PrintTo(const PAYLOAD_S &stP, std::ostream *pOs)
    {
        *pOs << stP.pszName;
    }
};

/* Quotes, ";", "&&", "$(...)", backticks, line ends, tabs, globs,
 * variables, pipes and redirections, an option-like word and a very long
 * value. A payload that escaped would create its canary file in the working
 * directory, which every test here sets to /tmp. */
const std::vector<PAYLOAD_S> &Payloads(void);

/* The payloads that hold none of the characters in pszWithout (for file
 * names: "/"; for words of a blank-separated text: " "). */
std::vector<PAYLOAD_S> PayloadsWithout(const char *pszWithout);

/* The canary files found in /tmp. */
std::vector<std::string> Canaries(void);

/* Each occurrence of strSecret in strText, as "where: line" texts. */
std::vector<std::string> FindSecret(const std::string &strWhere, const std::string &strText,
                                    const std::string &strSecret);

/* Makes strPath a directory (with its parents) whatever its characters. */
bool MakeDirs(const std::string &strPath);

/* Names the parameterised case by its payload. */
typedef TEST_CaseName PayloadName;

} // namespace hardening

#endif
