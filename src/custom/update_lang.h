/*
 * Language configuration: the languages the device offers and the one it
 * starts in are read from the device capability file and loaded into the
 * information store as a small configuration information file.
 */
#ifndef UPDATE_LANG_H
#define UPDATE_LANG_H

#include <stdint.h>

#define LANG_NAME_LEN 20
#define LANG_TABLE_ROWS 128
#define LANG_BITMAP_WORDS 4 /* language n: bit n % 32 of word n / 32 */
#define LANG_CODE_MAX 127
#define LANG_DEFAULT_NONE 255

typedef struct
{
    uint32_t uiLangCode;
    char szLangName[LANG_NAME_LEN];
} LANG_CODE_S;

/* Rows in use first (codes 0..37, 31 before 30 and 37 before 36), the rest empty. */
extern const LANG_CODE_S g_astLangTable[LANG_TABLE_ROWS];

/* The whole step; failures are logged, the information store then stays as it is. */
void UPDATE_ConfigLanguage(void);

/* Reads /var/devcap/devcap.xml. 0 with both outputs filled when the default
 * language is one of the supported ones, else -1 (outputs untouched). */
int UPDATE_GetXmlLanguage(uint32_t auiSupport[LANG_BITMAP_WORDS], uint8_t *pucDefault);
/* The same on another capability file. */
int UPDATE_ReadXmlLanguage(const char *pszPath, uint32_t auiSupport[LANG_BITMAP_WORDS],
                           uint8_t *pucDefault);

/* Writes the configuration information file (lines ended by CR LF). A
 * default without a named row gets no DEFAULT_LANGUAGE line. 0, or -1 when
 * the file cannot be created or written (nothing is left behind then). */
int UPDATE_WriteLangCfgInfo(const char *pszPath, const uint32_t auiSupport[LANG_BITMAP_WORDS],
                            uint8_t ucDefault);

/* The name of the first row with this code; "" when no row names it. */
const char *UPDATE_GetLangName(uint32_t uiCode);

/* 1 when the code is 127 or less and its bit is set, else 0. */
int UPDATE_IsLangSupported(const uint32_t auiSupport[LANG_BITMAP_WORDS], uint32_t uiCode);

#endif
