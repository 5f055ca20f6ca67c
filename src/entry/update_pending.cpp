/*
 * Entry points whose subsystems are not part of this build yet. Each reports
 * so on standard error and fails; the unit that provides the real function
 * removes it from here.
 */
#include <stdio.h>
#include <stdlib.h>

#include "entry/update_entry.h"

static int PendingFail(const char *pszName)
{
    fprintf(stderr, "%s: not available in this build\n", pszName);
    return -1;
}

int UPDATE_RunUpdate(int, char **, UPDATE_REQUEST_S *pstReq)
{
    free(pstReq);
    return PendingFail("update run");
}

int RelocateUpdate(UPDATE_REQUEST_S *, const char *)
{
    return PendingFail("RelocateUpdate");
}

void UPDATE_Reboot(void)
{
    PendingFail("UPDATE_Reboot");
}
