# The rig itself: drivers, devices, the firmware stand-in, the reboot record
# and qemu's TFTP server.
SCENARIOS="rig_devices:ubi rig_reboot:ubi tftp_blocksize:ubi http_forward:ubi"

host_prepare() {
    rig_random "$1/tftp/pkg.bin" 1000000
    rig_want tftp_pkg "$(rig_md5 "$1/tftp/pkg.bin")"
    mkdir -p "$1/www"
    rig_random "$1/www/pkg.bin" 300000
    rig_want http_pkg "$(rig_md5 "$1/www/pkg.bin")"
    rig_serve_http "$1/www" 8080
}

scenario_rig_devices() {
    cat /proc/mtd
    check "mtd0 and the seven partitions of the board" [ "$(grep -c '^mtd' /proc/mtd)" -eq 8 ]
    check "mtd5 is the program partition" grep -q '^mtd5: 06140000 00020000 "program"$' /proc/mtd
    check "board type" [ "$(cat /proc/board_type)" = HXB-D310-K08@32-B ]
    echo "HXB-D310-K24@64-B" >/proc/board_type
    check "board type replaced by root" [ "$(cat /proc/board_type)" = HXB-D310-K24@64-B ]
    check "NVRAM driver" [ -c /dev/hal_nvram ]
    rig_nor
    cat /proc/mtd
    check "NOR chip and eleven partitions" [ "$(grep -c '^mtd' /proc/mtd)" -eq 12 ]
    check "NOR mtd0 is the chip" grep -q '^mtd0: 02000000 00010000 "chip"$' /proc/mtd
}

scenario_rig_reboot() {
    kill -TERM 1
    busybox reboot
    rig_wait 30 "PID 1 ran its trap twice" sh -c '[ "$(grep -c TERM /rig/reboots 2>/dev/null)" -ge 2 ]'
    check "both reboots recorded by PID 1" [ "$(grep -c TERM /rig/reboots)" -eq 2 ]
    echo r >/proc/rmc/test
    check "reset request counted" [ "$(cat /proc/rmc/test)" = 1 ]
    echo x >/proc/rmc/test
    check "other writes are no reset request" [ "$(cat /sys/module/rig_firmware/parameters/resets)" = 1 ]
}

# The program fetches packages with "tftp -b 8192". qemu's TFTP server
# answers the request for 8192-byte blocks with 1428 (a packet capture shows
# the OACK), and busybox goes on with that size.
scenario_tftp_blocksize() {
    check "busybox tftp -b 8192" busybox tftp -g -b 8192 -r pkg.bin -l /tmp/pkg.bin 10.0.2.2
    check "fetched intact" [ "$(md5sum </tmp/pkg.bin | cut -d' ' -f1)" = "$(rig_expect tftp_pkg)" ]
    rm /tmp/pkg.bin
    check "busybox tftp, default block size" busybox tftp -g -r pkg.bin -l /tmp/pkg.bin 10.0.2.2
    check "fetched intact" [ "$(md5sum </tmp/pkg.bin | cut -d' ' -f1)" = "$(rig_expect tftp_pkg)" ]
}

# A server on the host's 127.0.0.1, forwarded into the guest; a second
# connection works as well as the first. (busybox wget -T crashes: timeout.)
scenario_http_forward() {
    for n in 1 2; do
        check "HTTP fetch $n" timeout 30 wget -q -O /tmp/pkg.bin http://10.0.2.100:8080/pkg.bin
        check "fetched intact" [ "$(md5sum </tmp/pkg.bin | cut -d' ' -f1)" = "$(rig_expect http_pkg)" ]
        rm /tmp/pkg.bin
    done
}
