/*
 * The names mkpkg hands the program's own package code. That code follows
 * no link, since on the device another user may have placed one; on the
 * host a link the user names is theirs and leads to the file meant.
 */
#ifndef MKPKG_PATH_H
#define MKPKG_PATH_H

#include <string>

/* The target of the link pszFile, or pszFile itself when it is no link (or
 * leads nowhere: the reader then says why). */
std::string MKPKG_Followed(const char *pszFile);

#endif
