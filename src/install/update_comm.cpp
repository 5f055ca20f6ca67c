/* Package iteration: a request's item set becomes a group pass and single-item
 * passes over one package; plus the result summary of a finished update. */
#include "install/update_comm.h"

#include <string.h>

#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_item_table.h"

/* Bits 0..10 get a pass of their own; the TV configuration bit never does. */
#define COMM_LAST_PASS_BIT 10

// Runs one install pass with the mask found in pstItem. The resolved mask is stored back there, so
// it must be set anew before each pass, as CommRunPass does.
int UPDATE_UpdateItem(UPDATE_ITEM_S *pstItem)
{
    UPDATE_LINK_S stLink;
    memset(&stLink, 0, sizeof(stLink));

    uint32_t uiMask = pstItem->uiItemMask;
    if (uiMask == UPDATE_ITEM_ALL)
    {
        // The complete set stands for what this board has, so items it lacks drop out here.
        uiMask = g_pstBoard->uiItemMask & UPDATE_ITEM_ALL;
    }
    // UPDATE_UpdatePackage strips this bit from its own passes; added here, it lets each of them
    // be handed to the updater inside the package, if there is one.
    if (pstItem->pstRequest->UpdateType & UPDATE_ITEM_UPDATER)
    {
        uiMask |= UPDATE_ITEM_UPDATER;
    }
    pstItem->uiItemMask = uiMask;

    int iRet = UPDATE_InstallImages(pstItem, &stLink);
    // iLinked is 1 only when this pass made the link, so a link found in place is kept. The undo
    // also runs after a failed install.
    if (stLink.iLinked == 1)
    {
        UPDATE_RestoreLink(&stLink);
    }
    return iRet;
}

static int CommRunPass(UPDATE_ITEM_S *pstItem, uint32_t uiMask, const char *pszName)
{
    pstItem->uiItemMask = uiMask;
    pstItem->pszItemName = pszName;
    int iRet = UPDATE_UpdateItem(pstItem);
    if (iRet != 0)
    {
        UPDATE_LOG("update %s failed! ulRet=%d\n", pszName, iRet);
    }
    return iRet;
}

int UPDATE_UpdatePackage(UPDATE_ITEM_S *pstItem)
{
    uint32_t uiRemain = pstItem->pstRequest->UpdateType & ~UPDATE_ITEM_UPDATER;
    int iRet;

    // The XOR leaves the bits in which request and board differ, and the mask drops those outside
    // UPDATE_ITEM_ALL: 0 means the request covers exactly the board's group.
    if (((uiRemain ^ g_pstBoard->uiItemMask) & UPDATE_ITEM_ALL) == 0)
    {
        // Cleared so that the loop below does not install the group's items a second time.
        uiRemain &= ~UPDATE_ITEM_ALL;
        iRet = CommRunPass(pstItem, UPDATE_ITEM_ALL, UPDATE_ALL_NAME);
        if (iRet != 0)
        {
            return iRet;
        }
    }
    for (int iBit = 0; iBit <= COMM_LAST_PASS_BIT; iBit++)
    {
        uint32_t uiBit = 1u << iBit;
        if ((uiRemain & uiBit) == 0)
        {
            continue;
        }
        iRet = CommRunPass(pstItem, uiBit, UPDATE_ItemRowAt(iBit)->pszPass);
        if (iRet != 0)
        {
            return iRet;
        }
    }
    return 0;
}

void UPDATE_ShowResult(const UPDATE_REQUEST_S *pstReq)
{
    uint32_t uiType = pstReq->UpdateType;

    if (uiType & UPDATE_ITEM_UPDATER)
    {
        return;
    }
    if (((uiType ^ g_pstBoard->uiItemMask) & UPDATE_ITEM_ALL) == 0)
    {
        UPDATE_LOG("update all success!\n");
        return;
    }
    for (int iBit = 0; iBit < UPDATE_ITEM_BITS; iBit++)
    {
        const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRowAt(iBit);
        // The TV configuration has no result name, so its success adds no line.
        if ((uiType & pstRow->uiBit) && pstRow->pszResult != nullptr)
        {
            UPDATE_LOG("update %s success!\n", pstRow->pszResult);
        }
    }
}
