# The flash applets flashcp and flash_eraseall of the update program, run as
# the partition writers run them (through the firmware's /bin/busybox), on the
# simulated NAND chip and on the RAM-backed NOR chip.
SCENARIOS="flashcp_nor:ubi flashcp_nand:ubi flashcp_errors:ubi
eraseall_nand_badblocks:ubi eraseall_nor:ubi eraseall_errors:ubi"

NAND_BLOCK=131072
NOR_BLOCK=65536
# nandsim's bad blocks for the erase scenario: erase blocks 28 and 60 of the
# chip, that is 0x40000 and 0x440000 inside the config partition (mtd3,
# which starts at block 26 and has 80 blocks).
BAD_BLOCKS=28,60

host_prepare() {
    d=$1
    rig_random "$d/app100k.bin" 100000
    rig_random "$d/app64k.bin" 65536
    rig_random "$d/app260k.bin" 266240
    rig_random "$d/fill1m.bin" 1048576
    rig_want app100k_10000 "$(rig_slice "$d/app100k.bin" 0 10000 | md5sum | cut -d' ' -f1)"
    rig_want app100k_g4096_70000 "$(rig_slice "$d/app100k.bin" 4096 70000 | md5sum | cut -d' ' -f1)"
    rig_want app100k "$(rig_md5 "$d/app100k.bin")"
    rig_want app64k "$(rig_md5 "$d/app64k.bin")"
    rig_want app260k_3blocks "$(rig_md5_padded $((3 * NAND_BLOCK)) "$d/app260k.bin")"
    rig_want ff_64k_less_10000 "$(rig_ff $((NOR_BLOCK - 10000)) | md5sum | cut -d' ' -f1)"
    rig_want ff_78_nand_blocks "$(rig_ff $((78 * NAND_BLOCK)) | md5sum | cut -d' ' -f1)"
    rig_want ff_nor_config "$(rig_ff $((0x1d0000)) | md5sum | cut -d' ' -f1)"
}

# MD5 of LENGTH bytes at OFFSET of a device read through its character device.
md5_at() {
    dd if="$1" bs=65536 iflag=skip_bytes,count_bytes skip="$2" count="$3" 2>/dev/null |
        md5sum | cut -d' ' -f1
}

# The exact standard output of flashcp for LENGTH bytes with erase blocks of
# ERASE bytes: every block of the erase phase, then one line per 8 KiB chunk
# of the write and verify phases (KiB done / KiB total), each phase ended by
# a newline.
flashcp_output() {
    len=$1 erase=$2
    blocks=$(((erase + len - 1) / erase))
    i=1
    while [ "$i" -le "$blocks" ]; do
        printf '\rErasing block: %d/%d (%d%%) ' "$i" "$blocks" $((i * 100 / blocks))
        i=$((i + 1))
    done
    printf '\n'
    for phase in Writing Verifying; do
        done_bytes=0
        while [ "$done_bytes" -lt "$len" ]; do
            printf '\r%s kb: %d/%d (%d%%) ' "$phase" $((done_bytes >> 10)) $((len >> 10)) \
                $(((done_bytes >> 10) * 100 / (len >> 10)))
            done_bytes=$((done_bytes + 8192))
        done
        printf '\n'
    done
}

# The exact standard output of flash_eraseall on a device of SIZE bytes with
# erase blocks of ERASE bytes and the bad blocks at the given offsets.
eraseall_output() {
    size=$1 erase=$2
    shift 2
    ofs=0
    while [ "$ofs" -lt "$size" ]; do
        bad=0
        for b in "$@"; do
            [ $((b)) -eq "$ofs" ] && bad=1
        done
        if [ "$bad" -eq 1 ]; then
            printf 'update: \nSkipping bad block at 0x%08x\n' "$ofs"
        else
            printf '\rErasing %u Kibyte @ %x - %2u%% complete.' $((erase / 1024)) "$ofs" $((ofs * 100 / size))
        fi
        ofs=$((ofs + erase))
    done
    printf '\rErasing %u Kibyte @ %x - %2u%% complete.\n' $((erase / 1024)) "$size" 100
}

scenario_flashcp_nor() {
    rig_nor || fail "NOR chip"
    # A block of its own first, to see that the next copies leave it alone.
    expect_status 0 /bin/busybox flashcp -o 0x10000 "$RIG_DATA/app64k.bin" /dev/mtd0
    check "64 KiB block at 0x10000" [ "$(md5_at /dev/mtd0 $((0x10000)) 65536)" = "$(rig_expect app64k)" ]

    # 10000 bytes on 64 KiB blocks: one block, chunks of 8192 and 1808 bytes.
    expect_status 0 /bin/busybox flashcp -g 0 -l 10000 -o 0x20000 "$RIG_DATA/app100k.bin" /dev/mtd0
    printf '\rErasing block: 1/1 (100%%) \n\rWriting kb: 0/9 (0%%) \rWriting kb: 8/9 (88%%) \n\rVerifying kb: 0/9 (0%%) \rVerifying kb: 8/9 (88%%) \n' >/tmp/want
    expect_file /tmp/out /tmp/want
    check "nothing on standard error" [ ! -s /tmp/err ]
    check "the 10000 bytes at 0x20000" [ "$(md5_at /dev/mtd0 $((0x20000)) 10000)" = "$(rig_expect app100k_10000)" ]
    check "rest of the block erased" [ "$(md5_at /dev/mtd0 $((0x20000 + 10000)) $((NOR_BLOCK - 10000)))" = "$(rig_expect ff_64k_less_10000)" ]
    check "block before untouched" [ "$(md5_at /dev/mtd0 $((0x10000)) 65536)" = "$(rig_expect app64k)" ]

    # A range from inside the file, over two blocks.
    expect_status 0 /bin/busybox flashcp -g 4096 -l 70000 -o 0x40000 "$RIG_DATA/app100k.bin" /dev/mtd0
    flashcp_output 70000 $NOR_BLOCK >/tmp/want
    expect_file /tmp/out /tmp/want
    check "bytes 4096.. of the file at 0x40000" [ "$(md5_at /dev/mtd0 $((0x40000)) 70000)" = "$(rig_expect app100k_g4096_70000)" ]

    # No length: the whole file, into a partition device.
    expect_status 0 /bin/busybox flashcp "$RIG_DATA/app100k.bin" /dev/mtd5
    check "whole file at the start of mtd5" [ "$(md5_at /dev/mtd5 0 100000)" = "$(rig_expect app100k)" ]
    check "mtd5 starts at 0x570000 of the chip" [ "$(md5_at /dev/mtd0 $((0x570000)) 100000)" = "$(rig_expect app100k)" ]
}

scenario_flashcp_nand() {
    # 260 KiB, whole pages: three erase blocks, 33 chunks, the last 4 KiB.
    expect_status 0 /bin/busybox flashcp "$RIG_DATA/app260k.bin" /dev/mtd4
    flashcp_output 266240 $NAND_BLOCK >/tmp/want
    expect_file /tmp/out /tmp/want
    check "data and the erased rest of three blocks" \
        [ "$(rig_md5 -l $((3 * NAND_BLOCK)) /dev/mtd4)" = "$(rig_expect app260k_3blocks)" ]

    # NAND takes whole pages only: the 1808-byte chunk after the first 8192
    # bytes is refused by the driver.
    expect_status 1 /bin/busybox flashcp -l 10000 "$RIG_DATA/app100k.bin" /dev/mtd4
    echo "update: write error at 0x2000 on /dev/mtd4, write returned -1 (error Invalid argument)" >/tmp/want
    expect_file /tmp/err /tmp/want
}

scenario_flashcp_errors() {
    echo "not flash" >/tmp/regular
    expect_status 1 /bin/busybox flashcp "$RIG_DATA/app100k.bin" /tmp/regular
    echo "update: /tmp/regular is not a MTD flash device" >/tmp/want
    expect_file /tmp/err /tmp/want
    check "regular file unchanged" [ "$(cat /tmp/regular)" = "not flash" ]

    expect_status 1 /bin/busybox flashcp "$RIG_DATA/app100k.bin" /dev/null
    echo "update: /dev/null is not a MTD flash device" >/tmp/want
    expect_file /tmp/err /tmp/want

    # A source shorter than the range: the erase has run, the write stops.
    expect_status 1 /bin/busybox flashcp -l 200000 "$RIG_DATA/app100k.bin" /dev/mtd4
    echo "update: short read" >/tmp/want
    expect_file /tmp/err /tmp/want
    check "erase phase ran first" grep -q 'Erasing block: 2/2 (100%)' /tmp/out

    expect_status 1 /bin/busybox flashcp -v "$RIG_DATA/app100k.bin" /dev/mtd4
    echo "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset" >/tmp/want
    expect_file /tmp/err /tmp/want
}

scenario_eraseall_nand_badblocks() {
    rig_nand badblocks=$BAD_BLOCKS || fail "NAND chip with bad blocks"
    # Data first, so that the erase shows.
    /usr/lib/rig/nandwrite.mtd-utils -q -p /dev/mtd3 "$RIG_DATA/fill1m.bin" || fail "fill mtd3"
    expect_status 0 /bin/busybox flash_eraseall /dev/mtd3
    eraseall_output $((0xa00000)) $NAND_BLOCK 0x40000 0x440000 >/tmp/want
    expect_file /tmp/out /tmp/want
    check "nothing on standard error" [ ! -s /tmp/err ]
    check "the 78 good blocks erased" [ "$(rig_md5 /dev/mtd3)" = "$(rig_expect ff_78_nand_blocks)" ]
}

scenario_eraseall_nor() {
    rig_nor || fail "NOR chip"
    expect_status 0 /bin/busybox flashcp "$RIG_DATA/app64k.bin" /dev/mtd2
    expect_status 0 /bin/busybox flashcp "$RIG_DATA/app100k.bin" /dev/mtd3
    expect_status 0 /bin/busybox flash_eraseall /dev/mtd3
    eraseall_output $((0x1d0000)) $NOR_BLOCK >/tmp/want
    expect_file /tmp/out /tmp/want
    check "config partition erased" [ "$(rig_md5_raw /dev/mtd3)" = "$(rig_expect ff_nor_config)" ]
    check "env partition before it untouched" [ "$(rig_md5_raw /dev/mtd2)" = "$(rig_expect app64k)" ]
}

scenario_eraseall_errors() {
    echo "not flash" >/tmp/regular
    expect_status 1 /bin/busybox flash_eraseall /tmp/regular
    echo "update: /tmp/regular: not a char device" >/tmp/want
    expect_file /tmp/err /tmp/want

    expect_status 1 /bin/busybox flash_eraseall /dev/null
    echo "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)" >/tmp/want
    expect_file /tmp/err /tmp/want
}
