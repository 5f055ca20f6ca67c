/*
 * The sub-image indices of this build's board that the package maker fills
 * beyond the images given by index: the updater program (application index
 * + 4) and the customisation archive (+ 6).
 */
#ifndef MKPKG_BOARD_H
#define MKPKG_BOARD_H

#include <stdint.h>

int32_t MKPKG_UpdaterIndex(void);
int32_t MKPKG_CustomIndex(void);

#endif
