/*
 * Entry points whose subsystems are not part of this build yet. Each reports
 * so on standard error and fails; the unit that provides the real function
 * removes it from here.
 */
#include <stdio.h>

#include "bootenv/update_env.h"

static int PendingFail(const char *pszName)
{
    fprintf(stderr, "%s: not available in this build\n", pszName);
    return -1;
}

/* A boot-loader update that may need its environment refreshed cannot be
 * done safely without the refresh: say it is needed, and fail it. */
int UPDATE_NeedUpdateEnv(void)
{
    PendingFail("UPDATE_NeedUpdateEnv");
    return 1;
}

int UPDATE_UpdateEnv(void)
{
    return PendingFail("UPDATE_UpdateEnv");
}
