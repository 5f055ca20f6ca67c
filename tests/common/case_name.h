/* Names a case of a parameterised test by the pszName field of its table
 * row: INSTANTIATE_TEST_SUITE_P(Rows, Suite, Values(...), TEST_CaseName()). */
#ifndef TESTS_CASE_NAME_H
#define TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

struct TEST_CaseName
{
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &stInfo) const
    {
        return stInfo.param.pszName;
    }
};

#endif
