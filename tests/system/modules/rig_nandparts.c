// SPDX-License-Identifier: GPL-2.0
/*
 * The recorder's NAND partitions on the simulated chip. nandsim registers its
 * whole chip as one partition (mtd0) and the kernel offers no command-line
 * partitions, so this module adds the board's partitions beneath mtd0 with
 * mtd_add_partition(), in the order of the board's device numbers: the first
 * one added becomes mtd1. Unloading removes them again.
 *
 * Hold points: a scenario that must act while an erase or a page write is
 * under way (kill the writer, for one) sets hold_erase or hold_write to a
 * chip offset. The operation that covers that offset then waits, before it
 * touches the chip, until the parameter is set back to 0 or its task gets
 * a fatal signal (the operation then fails with -EINTR); "held" is 1 while
 * it waits. Blocks before the offset are done by then, the rest are not:
 * the state lasts as long as the scenario needs, on any machine.
 */
#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>

#include "rig_parts.h"

static int chip = 0;
module_param(chip, int, 0444);
MODULE_PARM_DESC(chip, "device number of the whole chip (default 0)");

static unsigned long hold_erase;
module_param(hold_erase, ulong, 0644);
MODULE_PARM_DESC(hold_erase, "chip offset whose block erase waits while set (0: none)");
static unsigned long hold_write;
module_param(hold_write, ulong, 0644);
MODULE_PARM_DESC(hold_write, "chip offset whose page write waits while set (0: none)");
static int held;
module_param(held, int, 0444);
MODULE_PARM_DESC(held, "1 while an operation waits at a hold point");

static struct mtd_info *chip_mtd;
static struct mtd_info *master_mtd;
static int (*chip_erase)(struct mtd_info *mtd, struct erase_info *instr);
static int (*chip_write_oob)(struct mtd_info *mtd, loff_t to, struct mtd_oob_ops *ops);
static atomic_t in_hook = ATOMIC_INIT(0);

#define RIG_HOLD_POLL_MS 10

/* Waits while *point is armed and lies in [from, from + len). */
static int rig_hold(unsigned long *point, u64 from, u64 len)
{
	unsigned long at = READ_ONCE(*point);
	int ret = 0;

	if (at == 0 || at < from || at - from >= len)
		return 0;
	pr_info("rig: operation at 0x%llx held\n", from);
	WRITE_ONCE(held, 1);
	while (READ_ONCE(*point) != 0) {
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		schedule_timeout_killable(msecs_to_jiffies(RIG_HOLD_POLL_MS));
	}
	WRITE_ONCE(held, 0);
	pr_info("rig: operation at 0x%llx %s\n", from, ret ? "killed" : "released");
	return ret;
}

/* The master's operations get absolute chip offsets from every partition. */
static int rig_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	int ret;

	atomic_inc(&in_hook);
	ret = rig_hold(&hold_erase, instr->addr, instr->len);
	if (!ret)
		ret = chip_erase(mtd, instr);
	atomic_dec(&in_hook);
	return ret;
}

static int rig_write_oob(struct mtd_info *mtd, loff_t to, struct mtd_oob_ops *ops)
{
	int ret;

	atomic_inc(&in_hook);
	ret = ops->datbuf ? rig_hold(&hold_write, to, ops->len) : 0;
	if (!ret)
		ret = chip_write_oob(mtd, to, ops);
	atomic_dec(&in_hook);
	return ret;
}

static void rig_hook(void)
{
	master_mtd = mtd_get_master(chip_mtd);
	chip_erase = master_mtd->_erase;
	chip_write_oob = master_mtd->_write_oob;
	if (chip_erase)
		master_mtd->_erase = rig_erase;
	if (chip_write_oob)
		master_mtd->_write_oob = rig_write_oob;
}

/* Restores the chip's operations and lets a waiting operation go first. */
static void rig_unhook(void)
{
	if (!master_mtd)
		return;
	WRITE_ONCE(hold_erase, 0);
	WRITE_ONCE(hold_write, 0);
	if (chip_erase)
		master_mtd->_erase = chip_erase;
	if (chip_write_oob)
		master_mtd->_write_oob = chip_write_oob;
	while (atomic_read(&in_hook) > 0)
		msleep(RIG_HOLD_POLL_MS);
	master_mtd = NULL;
}
static int part_index[RIG_MAX_PARTS];
static int n_added;

static void rig_remove_parts(void)
{
	while (n_added > 0) {
		n_added--;
		mtd_del_partition(chip_mtd, part_index[n_added]);
	}
}

/* mtd_add_partition() does not say which number the new device got; the
 * names of a layout are unique, so look it up by name. */
static int rig_find_index(const char *name)
{
	struct mtd_info *mtd = get_mtd_device_nm(name);
	int index;

	if (IS_ERR(mtd))
		return PTR_ERR(mtd);
	index = mtd->index;
	put_mtd_device(mtd);
	return index;
}

static int __init rig_nandparts_init(void)
{
	int count, i, ret;

	chip_mtd = get_mtd_device(NULL, chip);
	if (IS_ERR(chip_mtd))
		return PTR_ERR(chip_mtd);
	count = rig_parts_count(chip_mtd->size);
	if (count <= 0) {
		ret = count ? count : -EINVAL;
		goto fail;
	}
	for (i = 0; i < count; i++) {
		ret = mtd_add_partition(chip_mtd, names[i], offsets[i], sizes[i]);
		if (ret)
			goto fail;
		ret = rig_find_index(names[i]);
		if (ret < 0)
			goto fail;
		part_index[n_added++] = ret;
	}
	rig_hook();
	return 0;

fail:
	rig_remove_parts();
	put_mtd_device(chip_mtd);
	return ret;
}

static void __exit rig_nandparts_exit(void)
{
	rig_unhook();
	rig_remove_parts();
	put_mtd_device(chip_mtd);
}

module_init(rig_nandparts_init);
module_exit(rig_nandparts_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test rig: board partitions on a simulated NAND chip");
