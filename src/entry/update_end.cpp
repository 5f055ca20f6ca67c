/*
 * Publishes a failed update as rate and status, and removes working files through rm commands; the
 * full clean-up runs the smaller one first.
 */
#include "entry/update_end.h"

#include "entry/update_defs.h"
#include "sys/update_cmd.h"
#include "transfer/update_rate.h"

void UPDATE_ReportFailure(int32_t iCode)
{
    UPDATE_SetRate(UPDATE_RATE_FAILED);
    UPDATE_SetStatus(iCode, 0, 0);
}

int UPDATE_CleanTmp(void)
{
    return UPDATE_SystemCmd("rm -rf " UPDATE_TMP_PACKET " " UPDATE_PS_RESULT
                            " " UPDATE_TMP_PACKET_SRC);
}

int UPDATE_CleanAll(void)
{
    UPDATE_CleanTmp();
    return UPDATE_SystemCmd("rm -rf " UPDATE_RATE_FILE);
}
