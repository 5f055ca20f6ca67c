/*
 * The sub-image indices of the selected board that the package maker fills
 * beyond the images given by index: the updater program and the
 * customisation archive, as the board tables place them.
 */
#ifndef MKPKG_BOARD_H
#define MKPKG_BOARD_H

#include <stdint.h>

int32_t MKPKG_UpdaterIndex(void);
int32_t MKPKG_CustomIndex(void);

#endif
