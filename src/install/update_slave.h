/* Slave-board images of a pass (kernel, application, boot loader). */
#ifndef UPDATE_SLAVE_H
#define UPDATE_SLAVE_H

#include "install/update_install.h"

int UPDATE_InstallSlaveImages(const UPDATE_ITEM_S *pstItem);

#endif
