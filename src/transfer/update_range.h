/*
 * The bytes of the full package a delta could not rebuild, fetched by HTTP
 * byte ranges straight into their place in the rebuilt package. The plan
 * comes from the delta's segment table: one request per run of adjacent
 * segments that were left out.
 */
#ifndef UPDATE_RANGE_H
#define UPDATE_RANGE_H

#include <stdint.h>

#include "package/update_delta.h"

/* A run of target bytes. */
typedef struct
{
    uint64_t ullOffset;
    uint64_t ullLength;
} UPDATE_RANGE_S;

/* At most one run per segment. */
#define UPDATE_RANGE_MAX UPDATE_DELTA_MAX_SEGS

typedef enum
{
    UPDATE_RANGE_OK = 0,
    UPDATE_RANGE_REFUSED, /* the server answers no ranges (the whole file, 200) or others */
    UPDATE_RANGE_FAILED,  /* a transfer failed, was cut or cannot be written */
} UPDATE_RANGE_RESULT_E;

/* The runs of output bytes of the uiSegs segments of pstSeg marked in
 * pucMissing, in target order, adjacent marked segments joined into one
 * run, into pstRange (room for uiSegs). The number of runs. */
uint32_t UPDATE_RangePlan(const UPDATE_DELTA_SEG_S *pstSeg, uint32_t uiSegs,
                          const uint8_t *pucMissing, UPDATE_RANGE_S *pstRange);

/* Fetches each of the uiCount runs of pszUrl with one range request (after
 * a stall that still brought data, the rest is asked for again, as the
 * download resumes) and writes it at its own offset of fdOut. *pullFetched
 * counts the bytes written. */
UPDATE_RANGE_RESULT_E UPDATE_RangeFetch(const char *pszUrl, const UPDATE_RANGE_S *pstRange,
                                        uint32_t uiCount, int fdOut, uint64_t *pullFetched);

#endif
