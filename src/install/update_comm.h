/* Package iteration: the passes of a request over one package, and the
 * per-item summary of a finished update. */
#ifndef UPDATE_COMM_H
#define UPDATE_COMM_H

#include "entry/update_defs.h"
#include "install/update_install.h"

#define UPDATE_ALL_NAME "All.bin"

int UPDATE_UpdatePackage(UPDATE_ITEM_S *pstItem);
int UPDATE_UpdateItem(UPDATE_ITEM_S *pstItem);
void UPDATE_ShowResult(const UPDATE_REQUEST_S *pstReq);

#endif
