/*
 * Gate before anything is written: the package must list this board type and
 * carry a newer public version unless the update is forced. Also the two
 * steps the update thread runs around it: stopping the recorder's services
 * and copying the model files when an update crosses version 29 patch 30.
 */
#ifndef UPDATE_GATE_H
#define UPDATE_GATE_H

#include <stdint.h>

#include "entry/update_defs.h"

#define UPDATE_GATE_VERSION_SIZE (UPDATE_VERSION_LEN + 1)
#define UPDATE_COMPAT_MAX_NAMES 64 /* names of the compatibility list examined */
#define UPDATE_COMPAT_NAME_LEN 19  /* characters of a name compared with the board type */

/* Version record kept for the rest of the update (each at most 128 characters). */
extern char g_szLocalPubVersion[UPDATE_GATE_VERSION_SIZE];
extern char g_szLocalInnerVersion[UPDATE_GATE_VERSION_SIZE];
extern char g_szImagePubVersion[UPDATE_GATE_VERSION_SIZE];

/* 1 once UPDATE_StopServices ran in this process. */
extern int g_bServicesStopped;

/* The gate on the installed version file and board type. szHead (256 bytes)
 * and szCompatList (1792 bytes) need not be terminated and are split in place
 * at each '$'. *puCrcNum receives the crcSum field when there is one.
 * 0: may be installed; -2: installed version unreadable or package not newer;
 * -3: board type not listed. */
int UPDATE_CheckCompatible(int iForceFlag, char *szHead, char *szCompatList, uint32_t *puCrcNum);

/* The gate's decision on given installed versions and board type (each a
 * terminated text); UPDATE_CheckCompatible after its probes. */
int UPDATE_GateCheck(int iForceFlag, char *szHead, char *szCompatList, uint32_t *puCrcNum,
                     const char *pszLocalPub, const char *pszLocalInner, const char *pszBoardType);

/* 0 when one of the first 64 names of the list (split in place) equals the
 * board type over its first 19 characters, else -1. */
int UPDATE_CheckBoardType(char *szCompatList, const char *pszBoardType);

/* The crcSum text as the checksum: signed 64-bit decimal, low 32 bits kept. */
uint32_t UPDATE_ParseCrcSum(const char *pszText);

void UPDATE_StopServices(void);

/* 1 when an installed inner version belongs to one of the two product lines
 * (UPDATE_PRODUCT_LINE_A, UPDATE_PRODUCT_LINE_B), else 0. */
int UPDATE_IsProductLine(const char *pszInnerVersion);

/* 1 when the model files must be copied for this update, else 0. */
int UPDATE_NeedCopyModel(void);
void UPDATE_CopyModel(void);

#endif
