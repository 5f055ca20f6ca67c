# Complete updates as the recorder runs them: packages made by mkpkg on the
# host carry the device build of this program as their updater; the
# partitions are read back and compared with the images.
SCENARIOS="update_local:ubi update_tftp:ubi update_http:ubi update_direct:ubi update_check:ubi update_crc_reboots:ubi
update_custom:ubi update_ftp:ubi debug_kernel_tftp:ubi debug_program_local:ubi"

UPD_BOARD=HXB-D310-K08@32-B
UPD_FTP_USER="op er"
UPD_FTP_PASSWORD='pa;ss $(touch /tmp/canary) "q"'
UPD_KERNEL=1048576
UPD_PROGRAM=4194304
UPD_ACTIVEX=262144

# The packages and their expected checksums, once per suite run (the fault
# scenarios use them too).
upd_prepare() {
    d=$1
    [ -f "$d/upd/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    rig_random "$d/upd-uImage" $UPD_KERNEL
    rig_random "$d/upd-program" $UPD_PROGRAM
    rig_random "$d/upd-activex" $UPD_ACTIVEX
    for f in uImage program activex; do
        rig_want "upd_$f" "$(rig_md5 "$d/upd-$f")"
    done
    mkdir -p "$d/upd/full" "$d/upd/plain" "$d/upd/bad" "$d/upd/http"
    set -- create --inner KDPQV100R002B07 --pub B1229P02 --compat "OTHER,$UPD_BOARD" \
        --image 3="$d/upd-uImage" --image 4="$d/upd-program" --image 5="$d/upd-activex"
    "$mk" "$@" -o "$d/upd/full/Program.bin" --updater "$RIG_UPDATE_ARMHF" >/dev/null || return 1
    "$mk" "$@" -o "$d/upd/plain/Program.bin" >/dev/null || return 1
    cp "$d/upd/full/Program.bin" "$d/tftp/Program.bin"
    cp "$d/upd/full/Program.bin" "$d/upd/http/Program.bin"
    # One byte of the body changed: the checksum no longer matches.
    cp "$d/upd/plain/Program.bin" "$d/upd/bad/Program.bin"
    printf 'X' | dd of="$d/upd/bad/Program.bin" bs=1 seek=70000 conv=notrunc 2>/dev/null
    rig_serve_http "$d/upd/http" 8081
    mkdir -p "$d/upd/ftp/fw dir"
    cp "$d/upd/full/Program.bin" "$d/upd/ftp/fw dir/Program.bin"
    rig_serve_ftp "$d/upd/ftp" 21 "$UPD_FTP_USER" "$UPD_FTP_PASSWORD"
    # The customisation archive: manufacturing information from the factory.
    mkdir -p "$d/upd/zip/oem" "$d/upd/custom"
    printf 'MODEL:X1\nDEVICE_SERIAL_NUMBER:AAAA\nMAC_ADDRESS:00:11:22:33:44:55\n' >"$d/upd/zip/oem/manuinfo.txt"
    (cd "$d/upd/zip" && zip -q -r ../custom.zip oem) || return 1
    "$mk" "$@" -o "$d/upd/custom/Program.bin" --updater "$RIG_UPDATE_ARMHF" \
        --custom "$d/upd/custom.zip" >/dev/null || return 1
    # Bare images for the single-image path: the kernel over TFTP, and an
    # application image with each page's spare area, as yaffs2 images are.
    cp "$d/upd-uImage" "$d/tftp/uImage"
    mkdir -p "$d/upd/dbg"
    rig_random "$d/upd/dbg/program.img" $((UPD_PROGRAM / RIG_PAGE * (RIG_PAGE + RIG_OOB)))
    rig_want upd_dbg_program "$(rig_data_pages <"$d/upd/dbg/program.img" | md5sum | cut -d' ' -f1)"
    touch "$d/upd/.made"
}

host_prepare() {
    upd_prepare "$1"
}

# The device as the management software finds it: an installed version
# older than the package's.
upd_setup() {
    rig_setup && rig_recorder "$UPD_BOARD"
}

upd_run() {
    "$RIG_UPDATE" "$@" >/tmp/upd.out 2>&1
    upd_status=$?
    echo "--- update $* -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 40
}

# The three partitions of "all" hold their images, and the device rebooted.
upd_check_written() {
    check "kernel partition" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$(rig_expect upd_uImage)" ]
    check "application partition" [ "$(rig_md5 -l $UPD_PROGRAM /dev/mtd5)" = "$(rig_expect upd_program)" ]
    check "web plug-in partition" [ "$(rig_md5 -l $UPD_ACTIVEX /dev/mtd6)" = "$(rig_expect upd_activex)" ]
    check "progress ends at 100" [ "$(cat /tmp/update_rate.log)" = 100 ]
    check "update record" grep -q '^Upgraded Verion: KDPQV100R002B07$' /var/runtime/log/update_record.log
    check "previous version recorded" grep -q '^Previous Verion: KDPQV100R001B01$' /var/runtime/log/update_record.log
}

upd_check_rebooted() {
    check "SIGTERM to PID 1, three times" [ "$(grep -c TERM /rig/reboots 2>/dev/null)" -eq 3 ]
    check "reset request written" [ "$(cat /proc/rmc/test)" = 1 ]
}

upd_check_handover() {
    check "handed over to the package's updater" grep -q 'Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local' /tmp/upd.out
    check "relaunched with -loop" grep -q "'-w' -loop)" /tmp/upd.out
}

scenario_update_local() {
    upd_setup
    upd_run -local /rig/data/upd/full all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    # The package lies on the 9p share, not in RAM: copied to /tmp first.
    check "package copied into RAM" grep -q 'update relocate /rig/data/upd/full/Program.bin -> /tmp/Program.bin' /tmp/upd.out
    upd_check_handover
    check "success line" grep -q 'Update success. System reboot now...' /tmp/upd.out
    upd_check_written
    upd_check_rebooted
}

scenario_update_tftp() {
    upd_setup
    upd_run -tftp 10.0.2.2 all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "services stopped" grep -q '^pg_ctl stop -D /var/fs_disk/database -m fast$' /rig/calls.log
    upd_check_handover
    upd_check_written
    upd_check_rebooted
}

scenario_update_http() {
    upd_setup
    upd_run -skyhold http://10.0.2.100:8081/Program.bin all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "download record" grep -q '^Stat:0,DownladRate:100$' /tmp/download_stat.log
    upd_check_handover
    upd_check_written
    upd_check_rebooted
}

# A package without an updater is written by the running updater itself.
scenario_update_direct() {
    upd_setup
    upd_run -local /rig/data/upd/plain all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "no hand-over" sh -c '! grep -q "Launch update cmd" /tmp/upd.out'
    upd_check_written
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}

# A check-only run writes nothing and does not reboot.
scenario_update_check() {
    upd_setup
    before=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    upd_run -local /rig/data/upd/full all -check
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "kernel partition untouched" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$before" ]
    check "no flash tool ran" sh -c '! grep -q nandwrite /rig/calls.log 2>/dev/null'
    check "no reboot" [ ! -s /rig/reboots ]
}

# A checksum mismatch fails the update and reboots even with -wait.
scenario_update_crc_reboots() {
    upd_setup
    upd_run -local /rig/data/upd/bad all -w
    check "failure code as the exit status" [ "$upd_status" -eq 252 ]
    check "crc message" grep -q 'update check crc failed.' /tmp/upd.out
    check "failure line" grep -q 'Update failed. System reboot soon...' /tmp/upd.out
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    upd_check_rebooted
}

# The archive is applied by the package's updater; the device keeps its own
# identity lines.
scenario_update_custom() {
    upd_setup
    printf 'DEVICE_SERIAL_NUMBER:BBBB\n' >/proc/env
    upd_run -local /rig/data/upd/custom all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    printf 'MODEL:X1\nDEVICE_SERIAL_NUMBER:BBBB\nMAC_ADDRESS:00:11:22:33:44:55\n' >/tmp/manu.want
    expect_file /tmp/oem/manuinfoTmp.txt /tmp/manu.want
    check "loaded with loadtools" grep -q '^loadtools /tmp/oem/manuinfoTmp.txt ManuInfo$' /rig/calls.log
    upd_check_written
}

# "-debug": one bare image fetched by name and written, no package.
scenario_debug_kernel_tftp() {
    upd_setup
    upd_run -tftp 10.0.2.2 -d uImage
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "kernel partition" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$(rig_expect upd_uImage)" ]
    upd_check_rebooted
}

scenario_debug_program_local() {
    upd_setup
    upd_run -local /rig/data/upd/dbg -d program -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "written in place, with its spare areas" grep -q '^nandwrite -o /dev/mtd5 -g 0 -l [0-9]* -m /rig/data/upd/dbg/program.img$' /rig/calls.log
    check "application partition" [ "$(rig_md5 -l $UPD_PROGRAM /dev/mtd5)" = "$(rig_expect upd_dbg_program)" ]
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}

# FTP (the tool's default port 21) with a user and password the shell must
# not interpret; the password never shows in the log.
scenario_update_ftp() {
    upd_setup
    upd_run -ftp 10.0.2.100 -u "$UPD_FTP_USER" -p "$UPD_FTP_PASSWORD" -path "fw dir" all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "no shell ran the password" [ ! -e /tmp/canary ]
    check "password absent from the log" sh -c '! grep -F -q "pa;ss" /var/log/update.log'
    check "password absent from the console" sh -c '! grep -F -q "pa;ss" /tmp/upd.out'
    upd_check_written
    upd_check_rebooted
}
