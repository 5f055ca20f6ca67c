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

#endif
