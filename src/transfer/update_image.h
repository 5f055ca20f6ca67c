/* Single-image update: one bare image fetched by name and written to its
 * partition, without a package. */
#ifndef UPDATE_IMAGE_H
#define UPDATE_IMAGE_H

#include <stdint.h>

#include "entry/update_defs.h"

int UPDATE_LoadImage(const UPDATE_REQUEST_S *pstReq);
int32_t UPDATE_GetFileSize(const char *pszPath);

#endif
