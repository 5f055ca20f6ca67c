/* A transfer record made from the values a test gives, for the fetch
 * functions that take one (transfer/update_fetch.h). */
#ifndef TESTS_TRANSFER_RECORD_H
#define TESTS_TRANSFER_RECORD_H

#include <gtest/gtest.h>

#include <string.h>

#include "sys/update_str.h"
#include "transfer/update_fetch.h"

/* The server and the account are pointed at, as the request's are: they
 * must outlive the record. A name that does not fit fails the test. */
inline UPDATE_TRANSFER_S TEST_Transfer(int32_t iType, const char *pszRemote, const char *pszUser,
                                       const char *pszPassword, const char *pszSrcName,
                                       const char *pszUrl)
{
    UPDATE_TRANSFER_S stXfer;
    memset(&stXfer, 0, sizeof(stXfer));
    stXfer.iType = iType;
    stXfer.pszRemote = pszRemote;
    stXfer.pszUser = pszUser;
    stXfer.pszPassword = pszPassword;
    EXPECT_EQ(0, UPDATE_StrCopy(stXfer.szSrcName, sizeof(stXfer.szSrcName), pszSrcName));
    EXPECT_EQ(0, UPDATE_StrCopy(stXfer.szUrl, sizeof(stXfer.szUrl), pszUrl));
    return stXfer;
}

#endif
