/*
 * mkpkg delta: makes, shows and applies delta files (package/update_delta.h)
 * on the host, so that a release engineer checks a delta before publishing
 * it beside the full package.
 */
#ifndef MKPKG_DELTA_H
#define MKPKG_DELTA_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

/* "mkpkg delta create|info|apply ...": argv[0] is "delta". An MKPKG_EXIT_* status. */
int MKPKG_DeltaMain(int argc, char **argv);

/* The delta that rebuilds package pszNew from the images of package pszOld
 * it reuses (kernel, application, web plug-in), naming pszFull as the full
 * package; zstd level iLevel. MKPKG_EXIT_OK with *pvecDelta filled, or an
 * error printed. */
int MKPKG_DeltaMake(const char *pszOld, const char *pszNew, const char *pszFull, int iLevel,
                    std::vector<uint8_t> *pvecDelta);

/* As MKPKG_DeltaMake; with bUpdater the updater that pszOld carries is one
 * more base (read on the device from the updater it runs) for the updater
 * of pszNew, and the delta is of version 2. */
int MKPKG_DeltaMakeWith(const char *pszOld, const char *pszNew, const char *pszFull, int iLevel,
                        int bUpdater, std::vector<uint8_t> *pvecDelta);

#endif
