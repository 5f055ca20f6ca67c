/* The files the program leaves in the device's /tmp, for tests that start
 * each case from a clean device inside the sandbox. (Never empty /tmp wholesale:
 * the sandbox may hold the source tree under /tmp.) */
#ifndef TESTS_DEVICE_FILES_H
#define TESTS_DEVICE_FILES_H

#define TEST_DEVICE_TMP_FILES                                                                      \
    "/tmp/Program.bin /tmp/.Program.bin.src /tmp/memupdate /tmp/busybox /tmp/update_rate.log "     \
    "/tmp/download_stat.log "                                                                      \
    "/tmp/psResult /tmp/oem /tmp/custom.zip /tmp/cfginfo.txt /tmp/canary /tmp/lnAll.bin "          \
    "/tmp/uImage /tmp/program.img /tmp/activex.img /tmp/u-boot.bin /tmp/config.img"

#endif
