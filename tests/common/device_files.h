/* The files the program leaves in the device's /tmp, for tests that start
 * each case from a clean device inside the sandbox. (Never empty /tmp wholesale:
 * the sandbox may hold the source tree under /tmp.) The program's fixed
 * paths come from its constants; the others it builds from an item's name
 * (single images, the package link), and /tmp/canary is the tests' own. */
#ifndef TESTS_DEVICE_FILES_H
#define TESTS_DEVICE_FILES_H

#include "entry/update_defs.h"

#define TEST_DEVICE_TMP_FILES                                                                      \
    UPDATE_TMP_PACKET " " UPDATE_TMP_PACKET_SRC " " UPDATE_MEM_UPDATE " " UPDATE_TMP_BUSYBOX       \
                      " " UPDATE_RATE_FILE " " UPDATE_DOWNLOAD_FILE " " UPDATE_PS_RESULT           \
                      " " UPDATE_OEM_DIR " " UPDATE_CUSTOM_ZIP " " UPDATE_CFGINFO_FILE             \
                      " /tmp/canary /tmp/lnAll.bin /tmp/uImage /tmp/program.img /tmp/activex.img " \
                      "/tmp/u-boot.bin /tmp/config.img"

#endif
