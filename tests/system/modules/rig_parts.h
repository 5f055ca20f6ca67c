/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Partition table given as module parameters, shared by the rig's flash
 * modules: names=a,b,... offsets=o1,o2,... sizes=s1,s2,... (bytes). The rig
 * passes the board's layout here, so the kernel modules carry no table.
 */
#ifndef RIG_PARTS_H
#define RIG_PARTS_H

#include <linux/moduleparam.h>
#include <linux/types.h>

#define RIG_MAX_PARTS 24

static char *names[RIG_MAX_PARTS];
static unsigned long long offsets[RIG_MAX_PARTS];
static unsigned long long sizes[RIG_MAX_PARTS];
static int n_names, n_offsets, n_sizes;
module_param_array(names, charp, &n_names, 0444);
MODULE_PARM_DESC(names, "partition names, in device number order");
module_param_array(offsets, ullong, &n_offsets, 0444);
MODULE_PARM_DESC(offsets, "partition offsets in bytes");
module_param_array(sizes, ullong, &n_sizes, 0444);
MODULE_PARM_DESC(sizes, "partition sizes in bytes");

/* Number of partitions given, or -EINVAL when the three lists disagree or
 * a partition does not fit a device of the given size. */
static int rig_parts_count(u64 device_size)
{
	int i;

	if (n_names != n_offsets || n_names != n_sizes)
		return -EINVAL;
	for (i = 0; i < n_names; i++) {
		if (sizes[i] == 0 || offsets[i] > device_size ||
		    sizes[i] > device_size - offsets[i])
			return -EINVAL;
	}
	return n_names;
}

#endif
