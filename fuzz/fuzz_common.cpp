#include "fuzz_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void FUZZ_QuietStdout(void)
{
    int iFd = open("/dev/null", O_WRONLY);
    if (iFd >= 0)
    {
        dup2(iFd, STDOUT_FILENO);
        close(iFd);
    }
}

const char *FUZZ_InputFile(const uint8_t *pucData, size_t ulSize)
{
    static char s_szPath[64];
    if (s_szPath[0] == '\0')
    {
        snprintf(s_szPath, sizeof(s_szPath), "/dev/shm/update-fuzz-%d", (int)getpid());
    }
    FILE *pFile = fopen(s_szPath, "wb");
    if (pFile == nullptr)
    {
        abort();
    }
    fwrite(pucData, 1, ulSize, pFile);
    fclose(pFile);
    return s_szPath;
}
