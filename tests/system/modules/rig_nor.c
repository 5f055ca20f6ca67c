// SPDX-License-Identifier: GPL-2.0
/*
 * A NOR flash chip in RAM for the recorder's NOR boards. It behaves like NOR
 * where the program can tell: erase sets whole blocks to 0xFF, a write can
 * only clear bits (so writing over unerased data reads back wrong), and
 * blocks can be locked, which makes erase and write fail with -EROFS until
 * they are unlocked. Partitions come from the module parameters; the first
 * one, the whole chip, becomes /dev/mtd0.
 */
#include <linux/bitmap.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "rig_parts.h"

static unsigned long size = 32 << 20;
module_param(size, ulong, 0444);
MODULE_PARM_DESC(size, "chip size in bytes");
static unsigned int erasesize = 64 << 10;
module_param(erasesize, uint, 0444);
MODULE_PARM_DESC(erasesize, "erase block size in bytes");
static bool locked;
module_param(locked, bool, 0444);
MODULE_PARM_DESC(locked, "every block starts locked");

static struct mtd_info nor;
static u8 *cells;
static unsigned long *lock_map;
static DEFINE_MUTEX(nor_mutex);

/* Blocks [*first, *end) that a byte range touches. */
static void rig_block_span(loff_t ofs, u64 len, unsigned long *first,
			   unsigned long *end)
{
	*first = div_u64(ofs, erasesize);
	*end = div_u64(ofs + len + erasesize - 1, erasesize);
}

static bool rig_range_locked(loff_t ofs, u64 len)
{
	unsigned long first, end;

	rig_block_span(ofs, len, &first, &end);
	return find_next_bit(lock_map, end, first) < end;
}

static int rig_nor_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	int ret = 0;

	mutex_lock(&nor_mutex);
	if (rig_range_locked(instr->addr, instr->len)) {
		instr->fail_addr = instr->addr;
		ret = -EROFS;
	} else {
		memset(cells + instr->addr, 0xff, instr->len);
	}
	mutex_unlock(&nor_mutex);
	return ret;
}

static int rig_nor_read(struct mtd_info *mtd, loff_t from, size_t len,
			size_t *retlen, u_char *buf)
{
	memcpy(buf, cells + from, len);
	*retlen = len;
	return 0;
}

static int rig_nor_write(struct mtd_info *mtd, loff_t to, size_t len,
			 size_t *retlen, const u_char *buf)
{
	size_t i;
	int ret = 0;

	mutex_lock(&nor_mutex);
	if (rig_range_locked(to, len)) {
		ret = -EROFS;
	} else {
		/* Programming moves bits from 1 to 0 only. */
		for (i = 0; i < len; i++)
			cells[to + i] &= buf[i];
		*retlen = len;
	}
	mutex_unlock(&nor_mutex);
	return ret;
}

static void rig_set_lock(loff_t ofs, u64 len, bool on)
{
	unsigned long first, end;

	rig_block_span(ofs, len, &first, &end);
	mutex_lock(&nor_mutex);
	if (on)
		bitmap_set(lock_map, first, end - first);
	else
		bitmap_clear(lock_map, first, end - first);
	mutex_unlock(&nor_mutex);
}

static int rig_nor_lock(struct mtd_info *mtd, loff_t ofs, u64 len)
{
	rig_set_lock(ofs, len, true);
	return 0;
}

static int rig_nor_unlock(struct mtd_info *mtd, loff_t ofs, u64 len)
{
	rig_set_lock(ofs, len, false);
	return 0;
}

static int rig_nor_is_locked(struct mtd_info *mtd, loff_t ofs, u64 len)
{
	int ret;

	mutex_lock(&nor_mutex);
	ret = rig_range_locked(ofs, len);
	mutex_unlock(&nor_mutex);
	return ret;
}

static int __init rig_nor_init(void)
{
	struct mtd_partition *parts = NULL;
	unsigned long blocks;
	int count, i, ret;

	if (erasesize == 0 || size == 0 || size % erasesize)
		return -EINVAL;
	count = rig_parts_count(size);
	if (count < 0)
		return count;
	blocks = size / erasesize;
	cells = vmalloc(size);
	lock_map = bitmap_zalloc(blocks, GFP_KERNEL);
	if (count)
		parts = kcalloc(count, sizeof(*parts), GFP_KERNEL);
	if (!cells || !lock_map || (count && !parts)) {
		ret = -ENOMEM;
		goto fail;
	}
	memset(cells, 0xff, size);
	if (locked)
		bitmap_set(lock_map, 0, blocks);
	for (i = 0; i < count; i++) {
		parts[i].name = names[i];
		parts[i].offset = offsets[i];
		parts[i].size = sizes[i];
	}

	nor.name = "rig-nor";
	nor.type = MTD_NORFLASH;
	nor.flags = MTD_CAP_NORFLASH;
	nor.size = size;
	nor.erasesize = erasesize;
	nor.writesize = 1;
	nor.writebufsize = 1;
	nor.owner = THIS_MODULE;
	nor._erase = rig_nor_erase;
	nor._read = rig_nor_read;
	nor._write = rig_nor_write;
	nor._lock = rig_nor_lock;
	nor._unlock = rig_nor_unlock;
	nor._is_locked = rig_nor_is_locked;

	/* The partition records are copied by the MTD core. */
	ret = mtd_device_register(&nor, parts, count);
	if (ret)
		goto fail;
	kfree(parts);
	return 0;

fail:
	kfree(parts);
	bitmap_free(lock_map);
	vfree(cells);
	return ret;
}

static void __exit rig_nor_exit(void)
{
	mtd_device_unregister(&nor);
	bitmap_free(lock_map);
	vfree(cells);
}

module_init(rig_nor_init);
module_exit(rig_nor_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test rig: RAM-backed NOR flash with block locking");
