/*
 * The update record UPDATE_RECORD_FILE: the one writer of its lines, so that
 * it describes the last complete update and nothing else adds to it.
 */
#ifndef UPDATE_RECORD_H
#define UPDATE_RECORD_H

/* Rewrites the record from empty: the inner version installed before (as the
 * version file now gives it), pszHead as the upgraded version, and the date
 * line. A record that cannot be opened is reported and skipped. */
void UPDATE_WriteRecord(const char *pszHead);

#endif
