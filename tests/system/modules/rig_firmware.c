// SPDX-License-Identifier: GPL-2.0
/*
 * What the recorder's firmware gives the update program, for the test rig:
 *   /proc/board_type, /proc/uboot_rev, /proc/env  texts from the module
 *       parameters; root may replace them by writing the whole new text;
 *   /proc/rmc/test  the board reset request: writing "r" counts one request
 *       (reading gives the count, as does the parameter "resets"); while
 *       the parameter hold_reset is 1 a request waits, uncounted, until it
 *       is set back to 0 or its task gets a fatal signal ("reset_held" is 1
 *       while it waits), so that a scenario can act at the reset itself;
 *   /dev/hal_nvram  the NVRAM driver: request 0x00040615 stores one named
 *       value; /proc/rmc/nvram lists what was stored, one "name=value" line
 *       each. The parameter nvram_errno makes the request fail instead.
 */
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

static char *board_type = "HXB-D310-K08@32-B";
module_param(board_type, charp, 0444);
static char *uboot_rev = "U058";
module_param(uboot_rev, charp, 0444);
static char *env = "";
module_param(env, charp, 0444);
static unsigned int resets;
module_param(resets, uint, 0444);
MODULE_PARM_DESC(resets, "reset requests written to /proc/rmc/test");
static int hold_reset;
module_param(hold_reset, int, 0644);
MODULE_PARM_DESC(hold_reset, "1: a reset request waits until this is 0 again");
static int reset_held;
module_param(reset_held, int, 0444);
MODULE_PARM_DESC(reset_held, "1 while a reset request waits");
static int nvram_errno;
module_param(nvram_errno, int, 0644);
MODULE_PARM_DESC(nvram_errno, "fail NVRAM requests with this errno (0: store)");

#define RIG_TEXT_MAX (64 << 10)

struct rig_text {
	const char *name;
	char **initial;
	char *text; /* NUL-terminated, kmalloc'ed */
	size_t len;
};

static struct rig_text texts[] = {
	{ "board_type", &board_type },
	{ "uboot_rev", &uboot_rev },
	{ "env", &env },
};

static DEFINE_MUTEX(rig_mutex);

static int rig_text_show(struct seq_file *m, void *v)
{
	struct rig_text *t = m->private;

	mutex_lock(&rig_mutex);
	seq_write(m, t->text, t->len);
	mutex_unlock(&rig_mutex);
	return 0;
}

static int rig_text_open(struct inode *inode, struct file *file)
{
	return single_open(file, rig_text_show, pde_data(inode));
}

/* A write replaces the whole text, as the firmware's own files do. */
static ssize_t rig_text_write(struct file *file, const char __user *buf,
			      size_t count, loff_t *ppos)
{
	struct rig_text *t = ((struct seq_file *)file->private_data)->private;
	char *copy;

	if (count > RIG_TEXT_MAX)
		return -EFBIG;
	copy = memdup_user_nul(buf, count);
	if (IS_ERR(copy))
		return PTR_ERR(copy);
	mutex_lock(&rig_mutex);
	kfree(t->text);
	t->text = copy;
	t->len = count;
	mutex_unlock(&rig_mutex);
	return count;
}

static const struct proc_ops rig_text_ops = {
	.proc_open = rig_text_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = rig_text_write,
};

static int rig_reset_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%u\n", READ_ONCE(resets));
	return 0;
}

static int rig_reset_open(struct inode *inode, struct file *file)
{
	return single_open(file, rig_reset_show, NULL);
}

/* Waits while hold_reset is set; -EINTR when the task is being killed. */
static int rig_reset_hold(void)
{
	int ret = 0;

	if (!READ_ONCE(hold_reset))
		return 0;
	WRITE_ONCE(reset_held, 1);
	while (READ_ONCE(hold_reset)) {
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		schedule_timeout_killable(msecs_to_jiffies(10));
	}
	WRITE_ONCE(reset_held, 0);
	return ret;
}

static ssize_t rig_reset_write(struct file *file, const char __user *buf,
			       size_t count, loff_t *ppos)
{
	char c;
	int ret;

	if (count == 0)
		return 0;
	if (get_user(c, buf))
		return -EFAULT;
	if (c == 'r') {
		ret = rig_reset_hold();
		if (ret)
			return ret;
		mutex_lock(&rig_mutex);
		resets++;
		mutex_unlock(&rig_mutex);
		pr_info("rig: board reset requested\n");
	}
	return count;
}

static const struct proc_ops rig_reset_ops = {
	.proc_open = rig_reset_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = rig_reset_write,
};

/* The NVRAM driver's set request. Its number encodes a size of 4, but the
 * record it takes is the whole name and value record. */
#define RIG_NVRAM_SET 0x00040615u
#define RIG_NVRAM_NAME_LEN 64
#define RIG_NVRAM_VALUE_LEN 5120
#define RIG_NVRAM_SLOTS 32

struct rig_nvram_value {
	char name[RIG_NVRAM_NAME_LEN];
	char value[RIG_NVRAM_VALUE_LEN];
};

static struct rig_nvram_value *nvram[RIG_NVRAM_SLOTS];

static long rig_nvram_store(struct rig_nvram_value *rec)
{
	int i, free_slot = -1;

	for (i = 0; i < RIG_NVRAM_SLOTS; i++) {
		if (!nvram[i]) {
			if (free_slot < 0)
				free_slot = i;
		} else if (strcmp(nvram[i]->name, rec->name) == 0) {
			kfree(nvram[i]);
			nvram[i] = rec;
			return 0;
		}
	}
	if (free_slot < 0)
		return -ENOSPC;
	nvram[free_slot] = rec;
	return 0;
}

static long rig_nvram_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	struct rig_nvram_value *rec;
	long ret;

	if (cmd != RIG_NVRAM_SET)
		return -ENOTTY;
	if (READ_ONCE(nvram_errno) > 0)
		return -READ_ONCE(nvram_errno);
	rec = memdup_user((void __user *)arg, sizeof(*rec));
	if (IS_ERR(rec))
		return PTR_ERR(rec);
	if (!memchr(rec->name, 0, sizeof(rec->name)) ||
	    !memchr(rec->value, 0, sizeof(rec->value)) || rec->name[0] == 0) {
		kfree(rec);
		return -EINVAL;
	}
	mutex_lock(&rig_mutex);
	ret = rig_nvram_store(rec);
	mutex_unlock(&rig_mutex);
	if (ret)
		kfree(rec);
	return ret;
}

static const struct file_operations rig_nvram_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = rig_nvram_ioctl,
};

static struct miscdevice rig_nvram_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &rig_nvram_fops,
	.mode = 0600,
};

static int rig_nvram_show(struct seq_file *m, void *v)
{
	int i;

	mutex_lock(&rig_mutex);
	for (i = 0; i < RIG_NVRAM_SLOTS; i++) {
		if (nvram[i])
			seq_printf(m, "%s=%s\n", nvram[i]->name, nvram[i]->value);
	}
	mutex_unlock(&rig_mutex);
	return 0;
}

static struct proc_dir_entry *rmc_dir;

static void rig_firmware_cleanup(void)
{
	int i;

	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		remove_proc_entry(texts[i].name, NULL);
		kfree(texts[i].text);
		texts[i].text = NULL;
	}
	proc_remove(rmc_dir);
	for (i = 0; i < RIG_NVRAM_SLOTS; i++) {
		kfree(nvram[i]);
		nvram[i] = NULL;
	}
}

static int __init rig_firmware_init(void)
{
	int i, ret = -ENOMEM;

	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		texts[i].text = kstrdup(*texts[i].initial, GFP_KERNEL);
		if (!texts[i].text)
			goto fail;
		texts[i].len = strlen(texts[i].text);
		if (!proc_create_data(texts[i].name, 0644, NULL, &rig_text_ops,
				      &texts[i]))
			goto fail;
	}
	rmc_dir = proc_mkdir("rmc", NULL);
	if (!rmc_dir || !proc_create("test", 0600, rmc_dir, &rig_reset_ops) ||
	    !proc_create_single("nvram", 0444, rmc_dir, rig_nvram_show))
		goto fail;
	ret = misc_register(&rig_nvram_dev);
	if (ret)
		goto fail;
	return 0;

fail:
	rig_firmware_cleanup();
	return ret;
}

static void __exit rig_firmware_exit(void)
{
	misc_deregister(&rig_nvram_dev);
	rig_firmware_cleanup();
}

module_init(rig_firmware_init);
module_exit(rig_firmware_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test rig: the recorder firmware's proc files and NVRAM driver");
