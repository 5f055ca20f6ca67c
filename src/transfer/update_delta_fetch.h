/*
 * A fetched file that is a delta (package/update_delta.h) is turned into
 * the full package it rebuilds, at the package copy's own name, from the
 * images installed on the device; when that cannot be done the full package
 * the delta names is fetched instead, by the same transfer. Everything after
 * the fetch then reads a full package, whichever way it came.
 */
#ifndef UPDATE_DELTA_FETCH_H
#define UPDATE_DELTA_FETCH_H

#include <stdint.h>

/* pszFile is the file the fetch left (the package copy for TFTP, FTP and
 * HTTP); nothing is done unless it is UPDATE_TMP_PACKET and a delta. The
 * other arguments are those of UPDATE_GetRemoteBin, for the full package.
 * 0 when UPDATE_TMP_PACKET holds a full package, else the failing fetch's
 * status (-1 when no full package can be named). */
int32_t UPDATE_DeltaResolve(const char *pszFile, int32_t iTransType, const char *pszRemote,
                            const char *pszUser, const char *pszPassword, const char *pszSrcName,
                            const char *pszUrl);

#endif
