/*
 * Resolves links in a name, keeping the name when resolution fails.
 */
#include "mkpkg_path.h"

#include <stdlib.h>

std::string MKPKG_Followed(const char *pszFile)
{
    char *pszReal = realpath(pszFile, nullptr);
    std::string strName = pszReal != nullptr ? pszReal : pszFile;
    free(pszReal);
    return strName;
}
