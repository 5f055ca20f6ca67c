/*
 * Running from RAM and handing an update over to another updater: the copy
 * in /tmp/memupdate, the relaunch of /tmp/busybox with "-loop", and the path
 * for command lines this updater does not fully understand.
 */
#ifndef UPDATE_RELOCATE_H
#define UPDATE_RELOCATE_H

#include <stddef.h>

#include "entry/update_defs.h"

/* The path for a command line with words this updater does not recognise:
 * fetches the package, checks it as the update thread does (signature,
 * board and version gate, checksum), unpacks the updater it carries and
 * relaunches that with the request and the words of pszPassThrough; returns
 * its exit status, or the failing status. */
int RelocateUpdate(UPDATE_REQUEST_S *pstReq, const char *pszPassThrough);

/* Reads the running program's path into a UPDATE_SELF_PATH_LEN buffer; logs
 * "read update link failed, error: %s\n" and returns -1 when it cannot. */
int UPDATE_ReadSelfPath(char *pszPath);

/* RelocateToRam: another update runs from the copy in RAM, which was left
 * untouched. */
#define UPDATE_RELOCATE_BUSY 1
/* RelocateToRam: the copy in RAM could not be made (its name held, /tmp
 * full); nothing on the device was changed, so the run ends without a reboot. */
#define UPDATE_RELOCATE_REFUSED 2

/* 0 when already running from RAM; does not return after a successful
 * relocation; UPDATE_RELOCATE_BUSY; UPDATE_RELOCATE_REFUSED (logged);
 * otherwise the failing status. */
int UPDATE_RelocateToRam(char **apszArgv);

/* Runs /tmp/busybox as the updater on the package in pszDir with the words
 * of pszPara and "-loop"; returns its exit status. */
int UPDATE_LaunchUpdate(const char *pszDir, const char *pszPara);

/* Builds the relaunch shell line (directory and each word quoted); -1 when
 * it does not fit. */
int UPDATE_BuildLaunchCmd(char *pszCmd, size_t ulSize, const char *pszDir, const char *pszPara);

#endif
