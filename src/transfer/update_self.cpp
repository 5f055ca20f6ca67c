#include "transfer/update_self.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sys/update_io.h"

/* The running program's file, kept open for the delta's updater base. */
static int s_fdSelf = -1;

void UPDATE_SelfImageOpen(void)
{
    if (s_fdSelf < 0)
    {
        s_fdSelf = open(UPDATE_SELF_EXE, O_RDONLY | O_CLOEXEC);
    }
}

int UPDATE_SelfImageRead(uint8_t *pucBuf, uint64_t ullLength)
{
    UPDATE_SelfImageOpen();
    struct stat stSelf;
    if (s_fdSelf < 0 || fstat(s_fdSelf, &stSelf) != 0 || lseek(s_fdSelf, 0, SEEK_SET) != 0)
    {
        UPDATE_LOG("running program cannot be read (error %s)\n", strerror(errno));
        return -1;
    }
    if ((uint64_t)stSelf.st_size < ullLength)
    {
        return -1; /* another build than the base: the caller says so */
    }
    return UPDATE_ReadFull(s_fdSelf, pucBuf, (size_t)ullLength) == (ssize_t)ullLength ? 0 : -1;
}

void UPDATE_SelfImageClose(void)
{
    if (s_fdSelf >= 0)
    {
        close(s_fdSelf);
        s_fdSelf = -1;
    }
}
