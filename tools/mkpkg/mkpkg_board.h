/*
 * The sub-image indices of the selected board that the package maker fills
 * beyond the images given by index: the updater program and the
 * customisation archive, as the board tables place them.
 */
#ifndef MKPKG_BOARD_H
#define MKPKG_BOARD_H

#include <stdint.h>

#include <vector>

int32_t MKPKG_UpdaterIndex(void);
int32_t MKPKG_CustomIndex(void);

/* One sub-image index this build's board installs. */
typedef struct
{
    int32_t iIndex;
    const char *pszRole;   /* "kernel", ..., "updater", "custom" */
    const char *pszDevice; /* the slot's device; null for the two that go to RAM */
    uint64_t ullRoom;      /* size of its partition in the board's layout; 0: none or unknown */
} MKPKG_BOARD_IMAGE_S;

/* The indices the board installs: its item slots (those of items the board
 * supports), then the updater and the customisation archive. */
std::vector<MKPKG_BOARD_IMAGE_S> MKPKG_BoardImages(void);

#endif
