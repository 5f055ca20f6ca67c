/* Slave-board images: kernel, application and boot loader of the slave board,
 * written from the package in the manner of the installer's turns. */
#include "entry/update_log.h"
#include "flash/board.h"
#include "install/update_item.h"
#include "transfer/update_rate.h"

namespace
{

struct SLAVE_TURN_S
{
    uint32_t uiBits;
    int iPart;
    int iSlot;
    const char *pszAnnounce;
    const char *pszFailure;
    uint32_t uiRate; /* 0: none */
};

const SLAVE_TURN_S s_astSlaveTurns[] = {
    {UPDATE_ITEM_KERNEL | UPDATE_ITEM_SLAVE_KERNEL, FLASH_PART_SLAVE_KERNEL, BOARD_SLOT_SLAVE_KERNEL,
     "update slave uImage......\n", "update slave uImage failed.\n", 90},
    {UPDATE_ITEM_PROGRAM | UPDATE_ITEM_SLAVE_PROGRAM, FLASH_PART_SLAVE_PROGRAM,
     BOARD_SLOT_SLAVE_PROGRAM, "update slave program......\n", "update slave program failed.\n", 95},
    {UPDATE_ITEM_UBOOT | UPDATE_ITEM_SLAVE_UBOOT, FLASH_PART_SLAVE_UBOOT, BOARD_SLOT_SLAVE_UBOOT,
     "loading slave u-boot.bin....\n", "update uboot failed.\n", 0},
};

} // namespace

int UPDATE_InstallSlaveImages(const UPDATE_ITEM_S *pstItem)
{
    for (const SLAVE_TURN_S &stTurn : s_astSlaveTurns)
    {
        const FLASH_PART_S *pstPart = &g_pstBoard->pstLayout->astPart[stTurn.iPart];
        if ((pstItem->uiItemMask & stTurn.uiBits) && pstPart->ullSize != 0)
        {
            UPDATE_LOG("%s", stTurn.pszAnnounce);
            int iRet = UPDATE_WriteItemSlot(pstItem, stTurn.iSlot, (uint32_t)pstPart->ullSize, 0);
            if (iRet != 0)
            {
                UPDATE_LOG_ONLY("%s", stTurn.pszFailure);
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
