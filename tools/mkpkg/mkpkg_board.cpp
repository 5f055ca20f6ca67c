/*
 * Lists the sub-image indices of the selected board by joining its slots with the item table. The
 * functions reach the board through BoardSelected, which falls back to the build's board while
 * g_pstBoard is null, so a board chosen earlier is kept.
 */
#include "mkpkg_board.h"

#include "flash/board.h"
#include "flash/update_item_table.h"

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
    return UPDATE_BoardUpdaterIndex(BoardSelected());
}

int32_t MKPKG_CustomIndex(void)
{
    return UPDATE_BoardCustomIndex(BoardSelected());
}

std::vector<MKPKG_BOARD_IMAGE_S> MKPKG_BoardImages(void)
{
    const BOARD_PROFILE_S *pstBoard = BoardSelected();
    std::vector<MKPKG_BOARD_IMAGE_S> vecImages;
    for (int iSlot = 0; iSlot < BOARD_SLOT_COUNT; iSlot++)
    {
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRowOfSlot(iSlot);
        const BOARD_SLOT_S *pstSlot = &pstBoard->astSlot[iSlot];
        if (pstRow != nullptr && pstRow->pszRole != nullptr && pstSlot->pszDevice != nullptr &&
            (pstRow->uiBit & pstBoard->uiItemMask) != 0)
        {
            uint64_t ullRoom = pstBoard->pstLayout->astPart[pstRow->iPart].ullSize;
            vecImages.push_back(
                {pstSlot->iImageIndex, pstRow->pszRole, pstSlot->pszDevice, ullRoom});
        }
    }
    // These two have no partition: room 0 switches off the size check in MKPKG_CheckLayout, and
    // the null device makes the help print them without one.
    vecImages.push_back({MKPKG_UpdaterIndex(), "updater", nullptr, 0});
    vecImages.push_back({MKPKG_CustomIndex(), "custom", nullptr, 0});
    return vecImages;
}
