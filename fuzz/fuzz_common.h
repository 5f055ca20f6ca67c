/* Shared set-up of the fuzz targets. */
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Console messages would dominate the run time: they go to /dev/null. */
void FUZZ_QuietStdout(void);

/* Writes the input to a private file in RAM and returns its path. */
const char *FUZZ_InputFile(const uint8_t *pucData, size_t ulSize);

/* A private file in RAM named after this process and pszName; FUZZ_WriteFile
 * (re)writes it and returns its path. */
std::string FUZZ_PrivatePath(const char *pszName);
std::string FUZZ_WriteFile(const char *pszName, const std::string &strData);

/* An input cut into parts from the front. */
typedef struct
{
    const uint8_t *pucData;
    size_t ulLeft;
} FUZZ_INPUT_S;

/* The bytes up to the next NUL (or the end), which is consumed too;
 * pszDefault when nothing is left. */
std::string FUZZ_TakeText(FUZZ_INPUT_S *pstIn, const char *pszDefault);
/* The next ulSize bytes raw, zero-filled where the input ends. */
void FUZZ_TakeBytes(FUZZ_INPUT_S *pstIn, void *pBuf, size_t ulSize);

#endif
