/*
 * Turns raw bytes into printable ASCII, once for people and once for JSON readers. Each
 * std::string overload passes its data and size on, so embedded zero bytes are escaped instead of
 * ending the text.
 */
#include "mkpkg_text.h"

#include <stdio.h>
#include <string.h>

std::string MKPKG_Shown(const char *pcText, size_t ulLen)
{
    std::string strOut;
    for (size_t i = 0; i < ulLen; i++)
    {
        // Unsigned, since a negative char would widen to int and print as ffffffe9 rather than e9.
        unsigned char c = (unsigned char)pcText[i];
        char szHex[5];
        if (c == '\\')
        {
            // Doubling keeps a literal backslash distinct from one that starts an escape.
            strOut += "\\\\";
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            snprintf(szHex, sizeof(szHex), "\\x%02x", c);
            strOut += szHex;
        }
        else
        {
            strOut += (char)c;
        }
    }
    return strOut;
}

std::string MKPKG_Shown(const std::string &strText)
{
    return MKPKG_Shown(strText.data(), strText.size());
}

std::string MKPKG_JsonText(const char *pcText, size_t ulLen)
{
    std::string strOut = "\"";
    for (size_t i = 0; i < ulLen; i++)
    {
        unsigned char c = (unsigned char)pcText[i];
        char szHex[7];
        if (c == '"' || c == '\\')
        {
            strOut += '\\';
            strOut += (char)c;
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            snprintf(szHex, sizeof(szHex), "\\u%04x", c);
            strOut += szHex;
        }
        else
        {
            strOut += (char)c;
        }
    }
    return strOut + "\"";
}

std::string MKPKG_JsonText(const std::string &strText)
{
    return MKPKG_JsonText(strText.data(), strText.size());
}

void MKPKG_JsonOpen(void)
{
    printf("{\"format\": %d", MKPKG_JSON_FORMAT);
}
