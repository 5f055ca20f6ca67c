/*
 * Program entry of the multi-call executable: applet dispatch, information
 * requests, the relaunch path and the update run.
 */
#ifndef UPDATE_ENTRY_H
#define UPDATE_ENTRY_H

typedef int (*UPDATE_APPLET_FN)(int iArgc, char **apszArgv);

typedef struct
{
    const char *pszName;
    UPDATE_APPLET_FN pfnEntry;
} UPDATE_APPLET_S;

UPDATE_APPLET_FN UPDATE_FindApplet(const char *pszName);

/* The program entry; its result is the exit status of the process. */
int UPDATE_Main(int iArgc, char **apszArgv);

#endif
