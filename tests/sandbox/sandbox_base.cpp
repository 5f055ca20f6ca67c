/*
 * Returns 1 only when process 1 bears the sandbox init's name and the marker exists; an unreadable
 * /proc/1/comm gives 0.
 */
#include "sandbox_base.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int SANDBOX_Inside(void)
{
    char szComm[32] = "";
    FILE *pFile = fopen("/proc/1/comm", "r");
    if (pFile == nullptr)
    {
        return 0;
    }
    int bRead = fgets(szComm, sizeof(szComm), pFile) != nullptr;
    fclose(pFile);
    szComm[strcspn(szComm, "\n")] = '\0';
    return bRead && strcmp(szComm, SANDBOX_INIT_NAME) == 0 && access(SANDBOX_MARKER, F_OK) == 0;
}
