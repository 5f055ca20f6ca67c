/* Slave-board images: kernel, application and boot loader of the slave board,
 * written from the package in the manner of the installer's turns. */
#include "install/update_slave.h"

#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_item_table.h"
#include "transfer/update_rate.h"

namespace
{

/* A slave turn writes the slave item's partition when the request names the
 * slave item or its main-board counterpart; its messages, slot and partition
 * are the slave item's row of the item table. */
struct SLAVE_TURN_S
{
    uint32_t uiMainBit;
    uint32_t uiSlaveBit;
    uint32_t uiRate; /* 0: none */
};

const SLAVE_TURN_S s_astSlaveTurns[] = {
    {UPDATE_ITEM_KERNEL, UPDATE_ITEM_SLAVE_KERNEL, 90},
    {UPDATE_ITEM_PROGRAM, UPDATE_ITEM_SLAVE_PROGRAM, 95},
    {UPDATE_ITEM_UBOOT, UPDATE_ITEM_SLAVE_UBOOT, 0},
};

} // namespace

int UPDATE_InstallSlaveImages(const UPDATE_ITEM_S *pstItem)
{
    for (const SLAVE_TURN_S &stTurn : s_astSlaveTurns)
    {
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(stTurn.uiSlaveBit);
        const FLASH_PART_S *pstPart = &g_pstBoard->pstLayout->astPart[pstRow->iPart];
        if ((pstItem->uiItemMask & (stTurn.uiMainBit | stTurn.uiSlaveBit)) && pstPart->ullSize != 0)
        {
            UPDATE_LOG("%s", pstRow->pszAnnounce);
            int iRet = UPDATE_WriteItemSlot(pstItem, pstRow->iSlot, (uint32_t)pstPart->ullSize, 0);
            if (iRet != 0)
            {
                UPDATE_LOG_ONLY("%s", pstRow->pszFailure);
                return iRet;
            }
        }
        if (stTurn.uiRate != 0)
        {
            UPDATE_SetRate(stTurn.uiRate);
        }
    }
    return 0;
}
