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

/* UPDATE_DeltaResolve's answer when the delta cannot be used: the caller
 * fetches the full package it names, by the same transfer. */
#define UPDATE_DELTA_FETCH_FULL 1

/* pszFile is the file the fetch left (the package copy for TFTP, FTP and
 * HTTP); nothing is done unless iTransType is one of those, pszFile is
 * UPDATE_TMP_PACKET and a delta, which is then rebuilt there into the full
 * package. pszSrcName and pszUrl are the
 * delta's names as the fetch had them. 0 when UPDATE_TMP_PACKET holds a full
 * package; UPDATE_DELTA_FETCH_FULL with the full package's names in
 * pszFullSrc (UPDATE_PATH_LEN) and pszFullUrl (UPDATE_URL_LEN), the delta
 * removed and the progress set back for a second download; -1 when no full
 * package can be named. */
int32_t UPDATE_DeltaResolve(const char *pszFile, int32_t iTransType, const char *pszSrcName,
                            const char *pszUrl, char *pszFullSrc, char *pszFullUrl);

/* After the full package pszFull was fetched: 0, or -1 with a log line when
 * it is a delta too (removed). */
int32_t UPDATE_DeltaCheckFull(const char *pszFull);

#endif
