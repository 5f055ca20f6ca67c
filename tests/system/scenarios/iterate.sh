# Requests for item sets other than "all": one installation pass per item,
# in bit order, each handed over to the package's updater or written by the
# program itself, the first failing pass ending the run; and the
# configuration partition, which is made read-only where it is mounted
# before it is wiped, on each kind of root file system (the kernel command
# line the program reads is set per scenario, the runtime file system is
# real: jffs2 on the partition's block device, or UBIFS on UBI over it).
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="iterate_handover_passes:ubi iterate_direct_summary:ubi iterate_first_fails:ubi
config_remount_yaffs2:ubi config_remount_jffs2:ubi config_remount_squashfs:ubi
config_remount_squashfs_ubirt:ubi config_remount_ubi:ubi"

ITER_CONFIG_SIZE=$((0xa00000))
ITER_KERNEL_BLOCK=106 # first chip block of the kernel partition (rig/layouts)
ITER_CMDLINE="console=ttyAMA0 panic=-1 quiet"

host_prepare() {
    upd_prepare "$1" || return 1
    rig_want iter_ff_activex "$(rig_ff $UPD_ACTIVEX | md5sum | cut -d' ' -f1)"
    rig_want iter_ff_config "$(rig_ff $ITER_CONFIG_SIZE | md5sum | cut -d' ' -f1)"
}

# iter_order FILE TEXT...: each text occurs in FILE, its first occurrence
# after that of the text before.
iter_order() {
    file=$1
    shift
    last=-1
    for text in "$@"; do
        # One record for awk: no NUL bytes (which end its strings), no line breaks.
        at=$(tr -d '\000' <"$file" | tr '\r\n' '  ' | awk -v t="$text" '{ print index($0, t) - 1; exit }')
        [ "${at:--1}" -ge 0 ] || fail "$file lacks: $text"
        [ "$at" -gt "$last" ] || fail "$file: \"$text\" comes before the text before it"
        last=$at
    done
    echo "ok: in this order: $*"
}

iter_count() {
    check "$3 times: $2" [ "$(tr -d '\000' <"$1" | grep -o -F -- "$2" | wc -l)" -eq "$3" ]
}

# The per-item summary lines a run printed, in their order.
iter_summary() {
    tr -d '\000' </tmp/upd.out | grep -o 'update [a-zA-Z_]* success!' | tr '\n' ' '
}

iter_check_kernel_program() {
    check "kernel partition" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$(rig_expect upd_uImage)" ]
    check "application partition" [ "$(rig_md5 -l $UPD_PROGRAM /dev/mtd5)" = "$(rig_expect upd_program)" ]
}

# Kernel and application with the updater the package carries: no group
# pass, two passes, each one its own hand-over under its own link name,
# the links gone afterwards; each relaunched updater reports its item.
scenario_iterate_handover_passes() {
    upd_setup
    upd_run -local /rig/data/upd/full uImage program -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    iter_order /tmp/upd.out "Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local '/tmp/' 'uImage' '-w' -loop)" \
        "update uImage success!" \
        "Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local '/tmp/' 'program' '-w' -loop)" \
        "update program success!"
    iter_count /tmp/upd.out "Launch update cmd (chmod" 2
    iter_order /var/log/update.log "create hard link /tmp//lnuImage.bin success" "create hard link /tmp//lnProgram.bin success"
    check "no group pass" sh -c '! grep -q "All.bin" /var/log/update.log'
    check "the links moved back" sh -c '! ls /tmp/ln* >/dev/null 2>&1'
    check "summary of the relaunched updaters only" [ "$(iter_summary)" = "update uImage success! update program success! " ]
    iter_check_kernel_program
    check "web plug-in partition untouched" [ "$(rig_md5 -l $UPD_ACTIVEX /dev/mtd6)" = "$(rig_expect iter_ff_activex)" ]
    check "no update record for a partial update" [ ! -e /var/runtime/log/update_record.log ]
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}

# A run without the updater bit ("-loop") writes both items itself, one
# pass each, and reports each item in the summary.
scenario_iterate_direct_summary() {
    upd_setup
    upd_run -local /rig/data/upd/plain uImage activex -w -loop
    check "exit status 0" [ "$upd_status" -eq 0 ]
    iter_count /var/log/update.log "rm oem " 2
    iter_order /tmp/upd.out "update uImage......" "update web oem activex & logo......" "update uImage success!" "update activex success!"
    check "nothing else written" sh -c '! grep -q "update program......" /tmp/upd.out'
    check "summary: the two items" [ "$(iter_summary)" = "update uImage success! update activex success! " ]
    check "kernel partition" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$(rig_expect upd_uImage)" ]
    check "web plug-in partition" [ "$(rig_md5 -l $UPD_ACTIVEX /dev/mtd6)" = "$(rig_expect upd_activex)" ]
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}

# The kernel's pass fails (a block that cannot be erased): the run ends
# there, the application's pass never starts, no item is reported.
scenario_iterate_first_fails() {
    upd_setup
    block=$((ITER_KERNEL_BLOCK + 2))
    rig_nand weakblocks=$block:0 || fail "NAND chip with a weak block"
    upd_run -local /rig/data/upd/plain uImage program -w
    check "update failed" [ "$upd_status" -ne 0 ]
    check "the failing pass named" grep -qF 'update uImage.bin failed! ulRet=1' /tmp/upd.out
    iter_count /var/log/update.log "rm oem " 1
    check "application's pass never ran" sh -c '! grep -q "update program......" /tmp/upd.out'
    check "application partition never written" sh -c '! grep -q "/dev/mtd5" /rig/calls.log'
    check "no summary after a failure" [ -z "$(iter_summary)" ]
    check "failure line" grep -q 'Update failed. System reboot soon...' /tmp/upd.out
    upd_check_rebooted
}

# --- the configuration partition and the runtime on it ---------------------------

iter_runtime_file() {
    mkdir -p /var/runtime/log && echo kept >/var/runtime/setting || fail "runtime file"
}

# The runtime as a directory of the root file system.
iter_runtime_dir() {
    iter_runtime_file
}

# The runtime as jffs2 on the configuration partition, with a file in it.
iter_runtime_jffs2() {
    rig_load_extra || fail "extra modules"
    mount -t jffs2 /dev/mtdblock3 /var/runtime || fail "jffs2 runtime on /dev/mtdblock3"
    iter_runtime_file
}

# The runtime as UBIFS on a UBI device over the configuration partition.
iter_runtime_ubi() {
    rig_load_extra || fail "extra modules"
    ubiattach -m 3 -d 1 >/dev/null || fail "UBI on mtd3"
    ubimkvol /dev/ubi1 -N runtime -m >/dev/null || fail "runtime volume"
    mount -t ubifs ubi1_0 /var/runtime || fail "UBIFS runtime"
    iter_runtime_file
}

# The configuration alone, as its own (only) pass.
iter_run_config() {
    upd_run -local /rig/data/upd/plain config -w -loop
    check "exit status 0" [ "$upd_status" -eq 0 ]
    iter_count /var/log/update.log "rm oem " 1
    iter_order /tmp/upd.out "remount config mtd as read-only" "loading config...."
    check "no other item" sh -c '! grep -q "update uImage......\|update program......\|loading u-boot" /tmp/upd.out'
    check "summary: the configuration" [ "$(iter_summary)" = "update config success! " ]
}

# Made read-only, then the partition erased beneath it.
iter_check_remounted() {
    check "nothing else chosen" sh -c '! grep -q "remount nothing" /tmp/upd.out'
    check "runtime read-only" grep -q '^/dev/mtdblock3 /var/runtime jffs2 ro[ ,]' /proc/mounts
    check "runtime refuses writes" sh -c '! touch /var/runtime/new 2>/dev/null'
    check "partition erased" grep -qF "/tmp/busybox flash_eraseall /dev/mtd3" /var/log/update.log
    check "configuration partition blank" [ "$(rig_md5 /dev/mtd3)" = "$(rig_expect iter_ff_config)" ]
}

# Left writable; its files removed instead, the partition not erased.
iter_check_wiped() {
    check "remount nothing" grep -q 'remount nothing' /tmp/upd.out
    check "runtime still writable" touch /var/runtime/new
    check "runtime files removed" [ ! -e /var/runtime/setting ]
    check "removal logged" grep -qF "rm -rf /var/runtime/*." /var/log/update.log
    check "partition not erased" sh -c '! grep -q "flash_eraseall /dev/mtd3" /var/log/update.log'
}

iter_remount_case() {
    upd_setup
    rig_cmdline "$ITER_CMDLINE $1"
    "$2"
    iter_run_config
    "$3"
}

scenario_config_remount_yaffs2() {
    iter_remount_case "root=/dev/mtdblock5 rootfstype=yaffs2" iter_runtime_jffs2 iter_check_remounted
}

scenario_config_remount_jffs2() {
    iter_remount_case "root=/dev/mtdblock5 rootfstype=jffs2" iter_runtime_jffs2 iter_check_remounted
}

scenario_config_remount_squashfs() {
    iter_remount_case "root=/dev/mtdblock5 rootfstype=squashfs" iter_runtime_jffs2 iter_check_remounted
}

scenario_config_remount_squashfs_ubirt() {
    iter_remount_case "root=/dev/mtdblock5 rootfstype=squashfs" iter_runtime_ubi iter_check_wiped
    check "runtime still on UBI" grep -q '^ubi1_0 /var/runtime ubifs rw' /proc/mounts
}

scenario_config_remount_ubi() {
    iter_remount_case "root=ubi0:rootfs rootfstype=ubifs" iter_runtime_dir iter_check_wiped
}
