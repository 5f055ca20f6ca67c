# A boot-loader update as an operator runs it on the console: the package's
# updater asks for confirmation, the environment and its backup get their
# checksums recomputed for the older boot loader's block size, and the boot
# loader partition receives its image.
SCENARIOS="uboot_confirmed:ubi uboot_declined:ubi"

UB_BOARD=HXB-D310-K08@32-B
UB_IMAGE=262144

host_prepare() {
    d=$1
    mk=$(rig_mkpkg) || return 1
    mkdir -p "$d/uboot"
    rig_random "$d/uboot/u-boot.bin" $UB_IMAGE
    rig_want ub_loader "$(rig_md5 "$d/uboot/u-boot.bin")"
    # A newer boot loader's environments (128 KiB blocks), different in each copy.
    printf 'bootdelay=1\nbootcmd=run nand_boot\nside=main\n' >"$d/uboot/env.txt"
    printf 'bootdelay=1\nbootcmd=run nand_boot\nside=backup\n' >"$d/uboot/bakenv.txt"
    mkenvimage -s 0x20000 -o "$d/uboot/env.img" "$d/uboot/env.txt" || return 1
    mkenvimage -s 0x20000 -o "$d/uboot/bakenv.img" "$d/uboot/bakenv.txt" || return 1
    # Version 12 patch 05 predates 22/15: it carries the older boot loader.
    "$mk" create -o "$d/uboot/Program.bin" --inner KDPWV520R007B02X --pub B1205P05 \
        --compat "$UB_BOARD" --image 0="$d/uboot/u-boot.bin" --updater "$RIG_UPDATE_ARMHF" \
        >/dev/null || return 1
}

ub_setup() {
    echo "$UB_BOARD" >/proc/board_type
    echo "U-58-2016" >/proc/uboot_rev
    mkdir -p /program /var/runtime/log /var/log
    printf 'PUB:B1204P01\nINN:KDPWV520R007B02-1\n' >/program/.version
    for n in 2 7; do
        f=/rig/data/uboot/env.img
        [ $n = 7 ] && f=/rig/data/uboot/bakenv.img
        /bin/busybox flash_eraseall /dev/mtd$n >/dev/null || return 1
        /usr/sbin/nandwrite -p /dev/mtd$n -g 0 -l 131072 -m $f >/dev/null || return 1
    done
    : >/rig/calls.log
}

# CRC-32 of bytes 4 to SIZE-1 of a device (gzip's trailer carries it), and
# the CRC word stored in its first 4 bytes.
ub_crc_of() {
    dd if="$1" bs=4 skip=1 count=$(($2 / 4 - 1)) 2>/dev/null | gzip -1 -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' '
}
ub_crc_stored() {
    dd if="$1" bs=4 count=1 2>/dev/null | od -An -tx4 | tr -d ' '
}

scenario_uboot_confirmed() {
    ub_setup || fail "setup"
    # The operator types "y" and Enter; the relaunched updater asks.
    printf 'y\r' | "$RIG_UPDATE" -local /rig/data/uboot u-boot -w >/tmp/ub.out 2>&1
    status=$?
    tr '\r' '\n' </tmp/ub.out | grep -v -e '^$' -e '^Erasing' | tail -n 30
    check "exit status 0" [ "$status" -eq 0 ]
    check "asked on the console" grep -q 'please confirm (y/n):' /tmp/ub.out
    check "older boot loader: environment refresh" grep -q 'Image need to update env' /tmp/ub.out
    check "refresh reported" grep -q 'success to update envcrc bakenvcrc.' /tmp/ub.out
    for n in 2 7; do
        check "mtd$n checksum over 0x80000 bytes" [ "$(ub_crc_of /dev/mtd$n 524288)" = "$(ub_crc_stored /dev/mtd$n)" ]
    done
    check "environment keeps its own settings" sh -c 'dd if=/dev/mtd2 bs=131072 count=1 2>/dev/null | grep -q side=main'
    check "backup keeps its own settings" sh -c 'dd if=/dev/mtd7 bs=131072 count=1 2>/dev/null | grep -q side=backup'
    check "boot loader written by its own tool" grep -q '^nandwrite_mboot -g ' /rig/calls.log
    check "boot loader partition" [ "$(rig_md5 -l $UB_IMAGE /dev/mtd1)" = "$(rig_expect ub_loader)" ]
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}

scenario_uboot_declined() {
    ub_setup || fail "setup"
    before=$(rig_md5 -l $UB_IMAGE /dev/mtd1)
    printf 'no\r' | "$RIG_UPDATE" -local /rig/data/uboot u-boot -w >/tmp/ub.out 2>&1
    status=$?
    tr '\r' '\n' </tmp/ub.out | grep -v '^$' | tail -n 20
    check "refused" [ "$status" -ne 0 ]
    check "operator's refusal reported" grep -q 'user quit updating u-boot.bin!' /tmp/ub.out
    check "boot loader untouched" [ "$(rig_md5 -l $UB_IMAGE /dev/mtd1)" = "$before" ]
    check "environment untouched" [ "$(ub_crc_of /dev/mtd2 131072)" = "$(ub_crc_stored /dev/mtd2)" ]
}
