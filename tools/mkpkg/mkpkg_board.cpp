/*
 * Computes the two image indices as fixed offsets from the program slot's index, selecting the
 * board on first use when none is set yet.
 */
#include "mkpkg_board.h"

#include "flash/board.h"

namespace
{

const BOARD_PROFILE_S *BoardSelected(void)
{
    if (g_pstBoard == nullptr)
    {
        UPDATE_SelectBoard(&g_pstBoard);
    }
    return g_pstBoard;
}

} // namespace

int32_t MKPKG_UpdaterIndex(void)
{
    return BoardSelected()->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_UPDATER_OFFSET;
}

int32_t MKPKG_CustomIndex(void)
{
    return BoardSelected()->astSlot[BOARD_SLOT_PROGRAM].iImageIndex + BOARD_CUSTOM_OFFSET;
}
