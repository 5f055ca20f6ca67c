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
    return UPDATE_BoardUpdaterIndex(BoardSelected());
}

int32_t MKPKG_CustomIndex(void)
{
    return UPDATE_BoardCustomIndex(BoardSelected());
}
