/*
 * Named values of the device's non-volatile settings, set through the
 * platform's NVRAM driver.
 */
#ifndef UPDATE_NVRAM_H
#define UPDATE_NVRAM_H

#define NVRAM_NAME_LEN 64
#define NVRAM_VALUE_LEN 5120
/* Set request of the driver; it encodes an argument size of 4, yet the
 * driver reads the whole record behind the address. */
#define NVRAM_IOC_SET_VALUE 0x00040615u

/* The record handed to the driver, always whole. */
typedef struct
{
    char szName[NVRAM_NAME_LEN];   /* terminated */
    char szValue[NVRAM_VALUE_LEN]; /* terminated */
} NVRAM_VALUE_S;

static_assert(sizeof(NVRAM_VALUE_S) == 5184, "NVRAM record size");

/* 0 when the driver took the value; -1 after a console message. */
int SetEnvToFlash(const NVRAM_VALUE_S *pstValue);

#endif
