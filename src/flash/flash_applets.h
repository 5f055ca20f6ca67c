/*
 * The flash applets of the multi-call program. Each takes the applet's own
 * argument vector (its name first) and returns the exit status; a failure
 * ends the process with status 1 after one "update: ..." line on standard
 * error.
 */
#ifndef FLASH_APPLETS_H
#define FLASH_APPLETS_H

/* flashcp: copies a byte range of a file into an MTD device and verifies it. */
int FLASH_FlashcpMain(int iArgc, char **apszArgv);

/* flash_eraseall: erases a whole MTD device, skipping bad blocks. */
int FLASH_EraseallMain(int iArgc, char **apszArgv);

#endif
