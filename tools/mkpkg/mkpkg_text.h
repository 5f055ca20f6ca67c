/*
 * Texts taken from a package (header fields, board names, file names, the
 * delta's fallback name) reach a terminal or a JSON reader only through
 * these helpers: a hostile package must not send control sequences to the
 * terminal of whoever inspects it. Also the one JSON style of every --json
 * output: snake_case keys, numbers as numbers, a "format" field first.
 */
#ifndef MKPKG_TEXT_H
#define MKPKG_TEXT_H

#include <stddef.h>

#include <string>

/* Version of the JSON objects the tool prints; raised when a key changes
 * its meaning or goes away. */
#define MKPKG_JSON_FORMAT 1

/* Printable ASCII as it is, a backslash doubled, any other byte as \xNN. */
std::string MKPKG_Shown(const char *pcText, size_t ulLen);
std::string MKPKG_Shown(const std::string &strText);

/* The text as a quoted JSON string: control and non-ASCII bytes as \u00NN
 * (bytes beyond ASCII read as Latin-1). */
std::string MKPKG_JsonText(const char *pcText, size_t ulLen);
std::string MKPKG_JsonText(const std::string &strText);

/* "{"format": N" : the opening of every JSON object the tool prints. */
void MKPKG_JsonOpen(void);

#endif
