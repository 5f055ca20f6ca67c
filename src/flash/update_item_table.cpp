/*
 * Keeps the constant table that ties each update item to its names, messages, board slot and
 * layout entry, and finds a row by bit number, by bit value or by slot. The rows are static, so
 * returned pointers stay valid for the whole run and need no release. A failed lookup gives null;
 * the installer and the package passes use the result directly, so the bits they pass must have a
 * row.
 */
#include "flash/update_item_table.h"

#include "flash/board.h"

namespace
{

/* One row per item bit, in bit order. */
// clang-format off
const UPDATE_ITEM_ROW_S s_astItems[UPDATE_ITEM_BITS] = {
    /* bit, word, pass, single image,
     *   result, role, slot, partition,
     *   announcement, failure */
    {UPDATE_ITEM_KERNEL, "uImage", "uImage.bin", "uImage",
     "uImage", "kernel", BOARD_SLOT_KERNEL, FLASH_PART_KERNEL,
     "update uImage......\n", "update uImage failed.\n"},
    {UPDATE_ITEM_PROGRAM, "program", "Program.bin", "program.img",
     "program", "program", BOARD_SLOT_PROGRAM, FLASH_PART_PROGRAM,
     "update program......\n", "update program failed.\n"},
    {UPDATE_ITEM_UBOOT, "uboot", "Uboot.bin", "u-boot.bin",
     "uboot", "uboot", BOARD_SLOT_UBOOT, FLASH_PART_UBOOT,
     "loading u-boot.bin....\n", "update uboot failed.\n"},
    {UPDATE_ITEM_CONFIG, "config", "Config.bin", "config.img",
     "config", "config", BOARD_SLOT_CONFIG, FLASH_PART_CONFIG,
     "loading config....\n", nullptr},
    {UPDATE_ITEM_LOGO, nullptr, "Bootlog.bin", nullptr,
     "bootlogo", nullptr, UPDATE_ITEM_NO_SLOT, UPDATE_ITEM_NO_SLOT,
     nullptr, nullptr},
    {UPDATE_ITEM_ACTIVEX, "activex", "Activex.bin", "activex.img",
     "activex", "activex", BOARD_SLOT_ACTIVEX, FLASH_PART_ACTIVEX,
     "update web oem activex & logo......\n", nullptr},
    {UPDATE_ITEM_UPDATER, nullptr, "Update.bin", nullptr,
     nullptr, nullptr, UPDATE_ITEM_NO_SLOT, UPDATE_ITEM_NO_SLOT,
     nullptr, nullptr},
    {UPDATE_ITEM_OEM, nullptr, "Oem.bin", nullptr,
     "oem", nullptr, UPDATE_ITEM_NO_SLOT, UPDATE_ITEM_NO_SLOT,
     nullptr, nullptr},
    {UPDATE_ITEM_SLAVE_UBOOT, "slaveuboot", "SlaveUboot.bin", "u-boot_slave.bin",
     "slave_uboot", "slave uboot", BOARD_SLOT_SLAVE_UBOOT, FLASH_PART_SLAVE_UBOOT,
     "loading slave u-boot.bin....\n", "update uboot failed.\n"},
    {UPDATE_ITEM_SLAVE_KERNEL, "slavekernel", "SlaveKernel.bin", "uImage_slave",
     "slave_kernel", "slave kernel", BOARD_SLOT_SLAVE_KERNEL, FLASH_PART_SLAVE_KERNEL,
     "update slave uImage......\n", "update slave uImage failed.\n"},
    {UPDATE_ITEM_SLAVE_PROGRAM, "slaveprogram", "SlaveProgram.bin", "program_slave.img",
     "slave_program", "slave program", BOARD_SLOT_SLAVE_PROGRAM, FLASH_PART_SLAVE_PROGRAM,
     "update slave program......\n", "update slave program failed.\n"},
    {UPDATE_ITEM_TVCONFIG, nullptr, "TvConfig.bin", nullptr,
     nullptr, "tvconfig", BOARD_SLOT_TVCONFIG, FLASH_PART_TVCONFIG,
     "update tvconfig......\n", "update tvconfig failed.\n"},
};
// clang-format on

} // namespace

// Indexes the table directly, so a row's position must equal its bit number: 2 gives the
// "Uboot.bin" row. A new item goes at the end, together with a larger UPDATE_ITEM_BITS; if only
// the constant grew, the added row would be zero-filled, with null texts and slot 0.
const UPDATE_ITEM_ROW_S *UPDATE_ItemRowAt(int iBit)
{
    return (iBit >= 0 && iBit < UPDATE_ITEM_BITS) ? &s_astItems[iBit] : nullptr;
}

// Compares the whole value, so a mask with two item bits set matches no row and gives null.
const UPDATE_ITEM_ROW_S *UPDATE_ItemRow(uint32_t uiBit)
{
    for (const UPDATE_ITEM_ROW_S &stRow : s_astItems)
    {
        if (stRow.uiBit == uiBit)
        {
            return &stRow;
        }
    }
    return nullptr;
}

const UPDATE_ITEM_ROW_S *UPDATE_ItemRowOfSlot(int iSlot)
{
    for (const UPDATE_ITEM_ROW_S &stRow : s_astItems)
    {
        // Three rows hold UPDATE_ITEM_NO_SLOT; without the second test a search for -1 would
        // return the first of them, the "Bootlog.bin" row.
        if (stRow.iSlot == iSlot && iSlot != UPDATE_ITEM_NO_SLOT)
        {
            return &stRow;
        }
    }
    return nullptr;
}
