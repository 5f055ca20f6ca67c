// SPDX-License-Identifier: GPL-2.0
/*
 * The recorder's NAND partitions on the simulated chip. nandsim registers its
 * whole chip as one partition (mtd0) and the kernel offers no command-line
 * partitions, so this module adds the board's partitions beneath mtd0 with
 * mtd_add_partition(), in the order of the board's device numbers: the first
 * one added becomes mtd1. Unloading removes them again.
 */
#include <linux/err.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>

#include "rig_parts.h"

static int chip = 0;
module_param(chip, int, 0444);
MODULE_PARM_DESC(chip, "device number of the whole chip (default 0)");

static struct mtd_info *chip_mtd;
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
	return 0;

fail:
	rig_remove_parts();
	put_mtd_device(chip_mtd);
	return ret;
}

static void __exit rig_nandparts_exit(void)
{
	rig_remove_parts();
	put_mtd_device(chip_mtd);
}

module_init(rig_nandparts_init);
module_exit(rig_nandparts_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test rig: board partitions on a simulated NAND chip");
