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

/* Variables of the inherited environment that would make the TLS library or
 * libcurl load code or write files that whoever started us names (a
 * configuration with provider modules, engines, a key log). Null ends it. */
extern const char *const g_apszUnsafeEnv[];

/* Removes every variable of g_apszUnsafeEnv from the environment of this
 * process and of everything it starts. PATH, TZ, LANG and the proxy
 * variables stay. */
void UPDATE_ScrubEnvironment(void);

/* The program entry; its result is the exit status of the process. */
int UPDATE_Main(int iArgc, char **apszArgv);

#endif
