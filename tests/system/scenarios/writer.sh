# The partition writers on the board's NAND: every row of the package writer
# (UPDATE_WriteFlash) on a UBI-root and on a yaffs2-root system, and the
# single-image writer (UPDATE_WriteImage), run through rig_flash on the
# simulated chip with the device's tools. Each row is checked by reading the
# partition back with nanddump (bad blocks skipped) against checksums made
# on the host.
SCENARIOS="
writer_ubi_uboot:ubi writer_ubi_config:ubi writer_ubi_kernel:ubi
writer_ubi_program:ubi writer_ubi_activex:ubi
writer_yaffs2_uboot:yaffs2 writer_yaffs2_config:yaffs2 writer_yaffs2_config_ubirt:yaffs2
writer_yaffs2_kernel:yaffs2 writer_yaffs2_program:yaffs2 writer_yaffs2_activex:yaffs2
writer_erase_fails:ubi writer_write_retries:ubi
image_program:ubi image_uboot:ubi"

NAND_BLOCK=131072
PKG=/tmp/Program.bin
# Partition sizes of the board (layout 8).
SIZE_UBOOT=$((0xc0000))
SIZE_CONFIG=$((0xa00000))
SIZE_KERNEL=$((0x800000))
SIZE_PROGRAM=$((0x6140000))
SIZE_ACTIVEX=$((0x7e0000))
# One bad block in the program partition (chip block 247: its second block).
PROGRAM_BAD=247

# The package: a head, then the images, their places listed in "images".
host_prepare() {
    d=$1
    mkdir -p "$d/img"
    rig_random "$d/img/head" 4096
    rig_random "$d/img/uboot" 300000
    rig_random "$d/img/kernel" 1049576
    rig_random "$d/img/program" 2097162
    rig_random "$d/img/activex" 500000
    # yaffs2 images carry each page's spare area: 2048 + 64 bytes a page.
    make_oob_image "$d/img/program_oob" 100
    make_oob_image "$d/img/activex_oob" 64
    : >"$d/images"
    ofs=0
    for img in head uboot kernel program activex program_oob activex_oob; do
        len=$(wc -c <"$d/img/$img")
        echo "$img $ofs $len" >>"$d/images"
        ofs=$((ofs + len))
    done
    (cd "$d/img" && cat head uboot kernel program activex program_oob activex_oob) >"$d/pkg.bin"
    rig_random "$d/fill512k.bin" 524288

    good_program=$((SIZE_PROGRAM - NAND_BLOCK))
    rig_want uboot "$(rig_md5_padded $SIZE_UBOOT "$d/img/uboot")"
    rig_want kernel "$(rig_md5_padded $SIZE_KERNEL "$d/img/kernel")"
    rig_want program "$(rig_md5_padded $good_program "$d/img/program")"
    rig_want activex "$(rig_md5_padded $SIZE_ACTIVEX "$d/img/activex")"
    rig_data_pages <"$d/img/program_oob" >"$d/img/program_oob.data"
    rig_data_pages <"$d/img/activex_oob" >"$d/img/activex_oob.data"
    rig_want program_oob "$(rig_md5_padded $good_program "$d/img/program_oob.data")"
    rig_want activex_oob "$(rig_md5_padded $SIZE_ACTIVEX "$d/img/activex_oob.data")"
    rig_want program_oob_nobad "$(rig_md5_padded $SIZE_PROGRAM "$d/img/program_oob.data")"
    rig_want uboot_image "$(rig_md5_padded $SIZE_UBOOT "$d/img/uboot")"
    rig_want config_erased "$(rig_ff $SIZE_CONFIG | md5sum | cut -d' ' -f1)"
    rig_want fill512k "$(rig_md5 "$d/fill512k.bin")"
    rm -rf "$d/img"
}

# PAGES pages of data, each followed by a spare area whose first two bytes
# (the bad-block marker) are 0xFF.
make_oob_image() {
    i=0
    while [ "$i" -lt "$2" ]; do
        head -c 2048 /dev/urandom
        rig_ff 2
        head -c 62 /dev/urandom
        i=$((i + 1))
    done >"$1"
}

img_off() { awk -v n="$1" '$1 == n { print $2 }' "$RIG_DATA/images"; }
img_len() { awk -v n="$1" '$1 == n { print $3 }' "$RIG_DATA/images"; }

# The package in RAM and the program's applets at /tmp/busybox, as the
# installer leaves them for the writer.
writer_setup() {
    cp "$RIG_DATA/pkg.bin" $PKG || fail "package"
    cp "$RIG_UPDATE" /tmp/busybox || fail "/tmp/busybox"
}

# write_with WRITER DEVICE IMAGE PART_SIZE: one image of the package to its
# partition, expecting success (exit status 0 of rig_flash).
write_with() {
    expect_status 0 "$RIG_FLASH" "$1" "$2" $PKG "$4" 2 "$(img_off "$3")" "$(img_len "$3")" 0
}

# expect_calls LINE...: the device tools called, exactly these lines.
expect_calls() {
    : >/tmp/want_calls
    for line in "$@"; do
        echo "$line" >>/tmp/want_calls
    done
    touch /rig/calls.log
    expect_file /rig/calls.log /tmp/want_calls
}

nandwrite_call() { echo "nandwrite -$1 $2 -g $(img_off "$3") -l $(img_len "$3") -m $PKG"; }

expect_console() {
    check "console says $1" grep -qx "$1" /tmp/out
}

expect_no_console() {
    check "console does not say $1" sh -c "! grep -q '$1' /tmp/out"
}

expect_log() {
    check "log has: $1" grep -qF "$1" /var/log/update.log
}

expect_part() {
    check "$1 holds $2" [ "$(rig_md5 "$1")" = "$(rig_expect "$2")" ]
}

# Data in a partition before the writer runs, so that its erase shows.
prefill() {
    /usr/lib/rig/nandwrite.mtd-utils -q -p "$1" "$RIG_DATA/fill512k.bin" || fail "fill $1"
}

# --- UBI root -------------------------------------------------------------------

scenario_writer_ubi_uboot() {
    writer_setup
    prefill /dev/mtd1
    write_with write /dev/mtd1 uboot $SIZE_UBOOT
    expect_console MTD_BOOTLOAD
    expect_log "/tmp/busybox flash_eraseall /dev/mtd1"
    expect_calls "nandwrite_mboot -g $(img_off uboot) -l $(img_len uboot) -m $PKG"
    expect_part /dev/mtd1 uboot
}

# The configuration written where it is removed from the runtime, not erased.
expect_config_removed() {
    prefill /dev/mtd3
    touch /var/runtime/a /var/runtime/b
    write_with write /dev/mtd3 kernel $SIZE_CONFIG
    check "runtime configuration removed" [ -z "$(ls /var/runtime)" ]
    expect_log "rm -rf /var/runtime/*."
    expect_calls
    check "config partition not erased" [ "$(rig_md5 -l 524288 /dev/mtd3)" = "$(rig_expect fill512k)" ]
}

scenario_writer_ubi_config() {
    writer_setup
    expect_config_removed
}

scenario_writer_ubi_kernel() {
    writer_setup
    prefill /dev/mtd4
    write_with write /dev/mtd4 kernel $SIZE_KERNEL
    expect_calls "$(nandwrite_call p /dev/mtd4 kernel)"
    expect_no_console MTD_
    expect_part /dev/mtd4 kernel
}

scenario_writer_ubi_program() {
    rig_nand badblocks=$PROGRAM_BAD || fail "NAND with a bad block"
    writer_setup
    write_with write /dev/mtd5 program $SIZE_PROGRAM
    expect_calls "$(nandwrite_call p /dev/mtd5 program)"
    expect_no_console MTD_PROGRAM
    expect_part /dev/mtd5 program
}

scenario_writer_ubi_activex() {
    writer_setup
    prefill /dev/mtd6
    write_with write /dev/mtd6 activex $SIZE_ACTIVEX
    expect_calls "$(nandwrite_call p /dev/mtd6 activex)"
    expect_part /dev/mtd6 activex
}

# --- yaffs2 root ----------------------------------------------------------------

scenario_writer_yaffs2_uboot() {
    writer_setup
    prefill /dev/mtd1
    write_with write /dev/mtd1 uboot $SIZE_UBOOT
    expect_no_console MTD_BOOTLOAD
    expect_calls "$(nandwrite_call p /dev/mtd1 uboot)"
    expect_part /dev/mtd1 uboot
}

scenario_writer_yaffs2_config() {
    writer_setup
    prefill /dev/mtd3
    touch /var/runtime/a
    write_with write /dev/mtd3 kernel $SIZE_CONFIG
    expect_log "/tmp/busybox flash_eraseall /dev/mtd3"
    expect_calls
    check "runtime configuration kept" [ -f /var/runtime/a ]
    expect_part /dev/mtd3 config_erased
}

# The runtime volume mounted from UBI: the configuration is removed instead.
scenario_writer_yaffs2_config_ubirt() {
    writer_setup
    mount -t tmpfs ubi1_0 /var/runtime || fail "runtime volume"
    expect_config_removed
    umount /var/runtime
}

scenario_writer_yaffs2_kernel() {
    writer_setup
    prefill /dev/mtd4
    write_with write /dev/mtd4 kernel $SIZE_KERNEL
    expect_calls "$(nandwrite_call p /dev/mtd4 kernel)"
    expect_part /dev/mtd4 kernel
}

scenario_writer_yaffs2_program() {
    rig_nand badblocks=$PROGRAM_BAD || fail "NAND with a bad block"
    writer_setup
    write_with write /dev/mtd5 program_oob $SIZE_PROGRAM
    expect_console MTD_PROGRAM
    expect_calls "$(nandwrite_call o /dev/mtd5 program_oob)"
    expect_part /dev/mtd5 program_oob
}

scenario_writer_yaffs2_activex() {
    writer_setup
    prefill /dev/mtd6
    write_with write /dev/mtd6 activex_oob $SIZE_ACTIVEX
    expect_console MTD_PROGRAM
    expect_calls "$(nandwrite_call o /dev/mtd6 activex_oob)"
    expect_part /dev/mtd6 activex_oob
}

# --- failures -------------------------------------------------------------------

# No such partition: the erase fails and its status is the result.
scenario_writer_erase_fails() {
    writer_setup
    rmmod rig_nandparts || fail "remove the partitions"
    expect_status 1 "$RIG_FLASH" write /dev/mtd4 $PKG $SIZE_KERNEL 2 "$(img_off kernel)" "$(img_len kernel)" 0
    check "result is the erase status" grep -qx "rig_flash: write returned 1" /tmp/out
    expect_log "Erase flash failed, err=1"
    expect_calls
}

# An image larger than its partition: nandwrite refuses it every time; ten
# attempts, then -1.
scenario_writer_write_retries() {
    writer_setup
    expect_status 1 "$RIG_FLASH" write /dev/mtd1 $PKG $SIZE_UBOOT 2 "$(img_off kernel)" "$(img_len kernel)" 0
    check "result -1" grep -qx "rig_flash: write returned -1" /tmp/out
    for i in 0 1 2 3 4 5 6 7 8 9; do
        expect_log "NAND flash write failed[$i]."
    done
    expect_log "NAND flash write final failed."
    check "ten nandwrite_mboot attempts" [ "$(grep -c '^nandwrite_mboot ' /rig/calls.log)" -eq 10 ]
}

# --- single-image writer ---------------------------------------------------------

# The application always takes nandwrite -o, whatever the root; the applets
# run from /bin/busybox.
scenario_image_program() {
    writer_setup
    rm /tmp/busybox
    write_with image /dev/mtd5 program_oob $SIZE_PROGRAM
    expect_log "/bin/busybox flash_eraseall /dev/mtd5"
    expect_calls "$(nandwrite_call o /dev/mtd5 program_oob)"
    expect_no_console MTD_PROGRAM
    expect_part /dev/mtd5 program_oob_nobad
}

# The boot loader takes plain nandwrite -p, never the boot-loader tool.
scenario_image_uboot() {
    writer_setup
    rm /tmp/busybox
    write_with image /dev/mtd1 uboot $SIZE_UBOOT
    expect_calls "$(nandwrite_call p /dev/mtd1 uboot)"
    expect_part /dev/mtd1 uboot_image
}
