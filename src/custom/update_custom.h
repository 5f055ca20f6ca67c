/*
 * OEM customisation: the archive of a package's vendor brand is unpacked
 * into /tmp/oem and its pieces handed to the device's tools (loadtools for
 * the manufacturing and configuration information, flash_tool for the boot
 * logo and the resource archive). A missing piece is skipped, not an error.
 * The archive, information files and piece names are the program's own
 * fixed names and go into the shell lines as they are; a line that does not
 * fit is not run (-1).
 */
#ifndef UPDATE_CUSTOM_H
#define UPDATE_CUSTOM_H

/* 0, -1 when a member name would land outside /tmp (the archive is not
 * unpacked), or the non-zero result of the unpacking command. Failures of
 * the single pieces are logged and do not change the result. */
int UPDATE_LoadCustom(const char *pszZipFile);

/* 0 when the file is missing; the adapter's -1; or the loadtools result. */
int UPDATE_LoadManuInfo(const char *pszInfoFile);

/* Copies the manufacturing information, its identity lines (device and
 * board serial numbers, MAC addresses) replaced by the device's own lines
 * from /proc/env. 0 or -1. */
int UPDATE_AdaptManuInfo(const char *pszSrcFile, const char *pszDstFile);
/* The same with another device environment file. */
int UPDATE_AdaptManuInfoEnv(const char *pszSrcFile, const char *pszDstFile, const char *pszEnvFile);

/* 0 when the file is missing, else the loadtools result. */
int UPDATE_LoadCfgInfo(const char *pszInfoFile);

/* pszName is a file in /tmp/oem. 0 when it is missing, else the flash_tool result. */
int UPDATE_LoadLogoFile(const char *pszName);
int UPDATE_LoadResource(const char *pszName);

#endif
