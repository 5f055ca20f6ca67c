# Faults injected into complete updates on the real drivers: bad blocks and
# erase and write failures of the chip (nandsim's own injection), a TFTP
# server that fails, HTTP servers that stall, drop or loop, the download
# status file deleted, a /tmp too small for the package, and the updater's
# process tree killed at each step of an update that is then run again.
# Each scenario prints what it injected ("inject: ...") and what the program
# did; the packages and checks are those of update.sh.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="fault_badblocks_first:ubi fault_badblocks_scattered:ubi fault_erase_fails:ubi
fault_write_fails:ubi fault_tftp_fails_twice:ubi fault_http_stall:ubi fault_http_drop:ubi
fault_http_redirect_loop:ubi fault_download_stat_deleted:ubi fault_download_stat_removed:ubi
fault_tmp_too_small:ubi
fault_kill_download:ubi fault_kill_handover:ubi fault_kill_erase:ubi fault_kill_kernel:ubi
fault_kill_program:ubi fault_kill_activex:ubi fault_kill_done:ubi"

# First erase block of each partition of the chip (128 KiB blocks; see
# rig/layouts): env, config, kernel, program, ActiveX, backenv. Block 0 (the
# boot loader's) is the one a NAND chip guarantees good.
FAULT_FIRST_BLOCKS=10,26,106,246,170,234
FAULT_KERNEL_BLOCK=106
FAULT_PAGES_PER_BLOCK=64
FAULT_HTTP=http://10.0.2.100:8082
FAULT_URL=http://10.0.2.100:8081/Program.bin
FAULT_WAIT=240 # seconds for a step to be reached; the guest allows 300 a scenario

host_prepare() {
    upd_prepare "$1" || return 1
    fault_prepare_kills "$1"
    rig_serve 8082 python3 -u "$RIG_SRC_DIR/tests/transfer/fault_http.py" 0 "$1/upd/http"
}

inject() {
    echo "inject: $*"
}

# The device at the installed version, its chip with these nandsim parameters.
fault_setup() {
    upd_setup
    rig_nand "$@" || fail "NAND chip with $*"
}

# Nothing was written: the three partitions are as erased as they started.
fault_check_untouched() {
    check "kernel partition untouched" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$1" ]
    check "no partition tool ran" sh -c '! grep -q nandwrite /rig/calls.log 2>/dev/null'
}

# A failed update: its code as the exit status, 101 published, a reboot.
fault_check_failed() {
    check "update failed" [ "$upd_status" -ne 0 ]
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    check "failure line" grep -q 'Update failed. System reboot soon...' /tmp/upd.out
    upd_check_rebooted
}

scenario_fault_badblocks_first() {
    inject "bad blocks at the first block of each partition: $FAULT_FIRST_BLOCKS"
    fault_setup badblocks=$FAULT_FIRST_BLOCKS
    upd_run -local /rig/data/upd/plain all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "each erase skipped its first block" [ "$(grep -c 'Skipping bad block at 0x00000000' /tmp/upd.out)" -eq 3 ]
    upd_check_written
}

scenario_fault_badblocks_scattered() {
    bad=$((106 + 1)),$((106 + 3)),$((106 + 4)),$((246 + 2)),$((246 + 17)),$((246 + 31)),$((170 + 1))
    inject "bad blocks scattered through kernel, application and web plug-in: $bad"
    fault_setup badblocks=$bad
    upd_run -local /rig/data/upd/full all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "bad blocks skipped" [ "$(grep -c 'Skipping bad block' /tmp/upd.out)" -ge 7 ]
    upd_check_written
    upd_check_rebooted
}

# A block that cannot be erased: the erase fails once, the update stops
# before the next partition and reboots.
scenario_fault_erase_fails() {
    block=$((FAULT_KERNEL_BLOCK + 2))
    inject "erase failure of chip block $block (nandsim weakblocks=$block:0)"
    fault_setup weakblocks=$block:0
    upd_run -local /rig/data/upd/plain all -w
    check "erase failure reported" grep -q 'update: ioctl 0x40084d02 failed' /tmp/upd.out
    check "writer's message" grep -q 'Erase flash failed, err=1' /tmp/upd.out
    check "kernel never written" sh -c '! grep -q "nandwrite -p /dev/mtd4" /rig/calls.log'
    check "no later partition" sh -c '! grep -q "/dev/mtd5" /rig/calls.log'
    fault_check_failed
}

# A page that cannot be programmed: the device's nandwrite moves the data on
# to the next block; the partition reads back equal to its image.
scenario_fault_write_fails() {
    page=$(((FAULT_KERNEL_BLOCK + 1) * FAULT_PAGES_PER_BLOCK + 5))
    inject "write failure of chip page $page (nandsim weakpages=$page:0)"
    fault_setup weakpages=$page:0
    upd_run -local /rig/data/upd/plain all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    upd_check_written
}

scenario_fault_tftp_fails_twice() {
    inject "a TFTP server on 127.0.0.1 that refuses its first two requests"
    upd_setup
    /usr/lib/rig/rig_tftpd 2 /rig/data/upd/full 2>/tmp/tftpd.log &
    server=$!
    rig_wait 30 "TFTP server on port 69" grep -q '^ *[0-9]*: [0-9A-F]*:0045 ' /proc/net/udp
    upd_run -tftp 127.0.0.1 all
    kill "$server"
    cat /tmp/tftpd.log
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "two refused, the third served" [ "$(grep -c 'failed on purpose' /tmp/tftpd.log)" -eq 2 ]
    check "fetched on the third attempt" grep -q 'request 3 for Program.bin (block 8192): sent' /tmp/tftpd.log
    upd_check_written
    upd_check_rebooted
}

scenario_fault_http_stall() {
    inject "an HTTP server that stalls at 2000000 bytes and serves the rest when resumed"
    upd_setup
    upd_run -skyhold $FAULT_HTTP/stall/2000000/Program.bin all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "the stall was noticed" grep -q 'Http breakpoint transmission fails. err is 28' /tmp/upd.out
    upd_check_written
    upd_check_rebooted
}

fault_http_fails() {
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    upd_run -skyhold "$1" all
    check "curl's error $2 reported" grep -q "Fail to call curl_easy_perform, err:$2" /tmp/upd.out
    check "download record removed" [ ! -e /tmp/download_stat.log ]
    check "package copy removed" [ ! -e /tmp/Program.bin ]
    fault_check_untouched "$untouched"
    fault_check_failed
}

scenario_fault_http_drop() {
    inject "an HTTP server that closes the connection after 3000000 bytes"
    upd_setup
    fault_http_fails $FAULT_HTTP/drop/3000000/Program.bin 18
}

scenario_fault_http_redirect_loop() {
    inject "an HTTP server that redirects 50 times"
    upd_setup
    fault_http_fails $FAULT_HTTP/redirect/50/Program.bin 47
}

# The update is held at its stop of the database ("pg_ctl", which comes
# after the download; busybox's own mt applet stands in for the recorder's
# mt) until the scenario has done what it does to the status file: so the
# program reads the file back only afterwards.
fault_db_held_or_ended() {
    [ -e /rig/held.pg_ctl ] || ! kill -0 "$1" 2>/dev/null
}

fault_db_held() {
    [ -e /rig/held.pg_ctl ] && return 0
    kill -0 "$1" 2>/dev/null || fail "the update ended before the services stop: $(tail -n 5 /tmp/upd.out)"
    return 1
}

fault_stat_gone() {
    [ ! -e /tmp/download_stat.log ]
}

fault_wait_run() {
    wait "$1"
    upd_status=$?
    echo "--- update -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 20
}

# The status file is removed again and again while the package downloads
# (stalled for a while) and until the update ends: whatever the program
# then does, it never writes a partition from a cut download, and it ends.
# When the download survives the removals, the program goes on only once
# the file is gone.
scenario_fault_download_stat_deleted() {
    inject "/tmp/download_stat.log deleted every 20 ms during the whole update"
    upd_setup
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    (while :; do rm -f /tmp/download_stat.log; usleep 20000; done) &
    deleter=$!
    : >/rig/hold.pg_ctl
    "$RIG_UPDATE" -skyhold $FAULT_HTTP/stall/2000000/Program.bin all >/tmp/upd.out 2>&1 &
    run=$!
    rig_wait $FAULT_WAIT "services stop or end" fault_db_held_or_ended "$run"
    if [ -e /rig/held.pg_ctl ]; then
        rig_wait 30 "status file deleted after the download" fault_stat_gone
        echo "ok: the download ended; its status file deleted before the program reads it"
    fi
    rm /rig/hold.pg_ctl
    fault_wait_run "$run"
    kill "$deleter"
    check "download failure seen" grep -q 'Download failed err is\[[45]\]' /tmp/upd.out
    fault_check_untouched "$untouched"
    # The stalled download goes on after the failure is known (the rig's
    # reboot does not end it); its progress steps leave the 101 in place.
    fault_check_failed
}

# The status file removed once the download has ended: the next progress
# step publishes the failure, the main thread reboots, and the package's
# updater, which would write the partitions, is never started.
scenario_fault_download_stat_removed() {
    inject "/tmp/download_stat.log removed once the download has ended"
    upd_setup
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    : >/rig/hold.pg_ctl
    "$RIG_UPDATE" -skyhold $FAULT_URL all >/tmp/upd.out 2>&1 &
    run=$!
    rig_wait $FAULT_WAIT "services stop after the download" fault_db_held "$run"
    check "the download had ended" grep -q 'DownladRate:100' /tmp/download_stat.log
    rm -f /tmp/download_stat.log
    rm /rig/hold.pg_ctl
    fault_wait_run "$run"
    check "download failure seen" grep -q 'Download failed err is\[4\]' /tmp/upd.out
    check "no hand-over after the failure" grep -q 'nothing more is written' /tmp/upd.out
    check "package's updater never started" sh -c '! grep -q "Launch update cmd (chmod" /tmp/upd.out'
    fault_check_untouched "$untouched"
    fault_check_failed
}

scenario_fault_tmp_too_small() {
    size=$(($(stat -c %s "$RIG_UPDATE") / 1024 + 1024))
    inject "/tmp a tmpfs of $size KiB: room for the program's copy, not for the package"
    upd_setup
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    mount -t tmpfs -o size=${size}k tmpfs /tmp || fail "small /tmp"
    upd_run -skyhold $FAULT_URL all
    cp /tmp/upd.out /tmp/update_rate.log /var/ 2>/dev/null
    ls -l /tmp
    umount /tmp || fail "umount /tmp"
    cp /var/upd.out /var/update_rate.log /tmp/
    check "download failed" grep -q 'download version failed.' /tmp/upd.out
    fault_check_untouched "$untouched"
    check "update failed" [ "$upd_status" -ne 0 ]
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    upd_check_rebooted
}

# --- the process tree killed at each step ----------------------------------------

# Each kill lands at a hold point that keeps the update at its step until
# the kill: the fault server's trickle keeps the download alive short of its
# end, rig_nandparts makes the erase or page write at a chip offset wait, and
# rig_firmware makes the board reset request wait. Chip offsets of the
# partitions (rig/layouts), and the sizes the holds are placed in.
FAULT_KERNEL_AT=$((0xd40000))
FAULT_PROGRAM_AT=$((0x1ec0000))
FAULT_ACTIVEX_AT=$((0x1540000))
FAULT_BLOCK=131072
FAULT_TRICKLE_AT=2000000
FAULT_NANDPARTS=/sys/module/rig_nandparts/parameters
FAULT_FIRMWARE=/sys/module/rig_firmware/parameters

# The expected contents of partitions cut at the hold points.
fault_prepare_kills() {
    d=$1
    rig_want fault_kernel_head "$(rig_slice "$d/upd-uImage" 0 $((UPD_KERNEL / 2)) | md5sum | cut -d' ' -f1)"
    rig_want fault_program_head "$(rig_slice "$d/upd-program" 0 $((UPD_PROGRAM / 2)) | md5sum | cut -d' ' -f1)"
    rig_want fault_activex_head "$(rig_slice "$d/upd-activex" 0 $((UPD_ACTIVEX / 2)) | md5sum | cut -d' ' -f1)"
    rig_want fault_block0 "$(rig_slice "$d/upd-uImage" 0 $FAULT_BLOCK | md5sum | cut -d' ' -f1)"
    rig_want fault_block1 "$(rig_slice "$d/upd-uImage" $FAULT_BLOCK $FAULT_BLOCK | md5sum | cut -d' ' -f1)"
    for n in $FAULT_BLOCK $((UPD_KERNEL / 2)) $((UPD_PROGRAM / 2)); do
        rig_want "fault_ff_$n" "$(rig_ff "$n" | md5sum | cut -d' ' -f1)"
    done
}

# fault_hold KIND VALUE / fault_held KIND / fault_release KIND: arm a hold
# point, see an operation waiting at it, disarm it. Kinds: erase and write
# (VALUE a chip offset), reset, download (VALUE bytes of the package copy;
# the trickle URL holds it, nothing to arm).
fault_hold() {
    case "$1" in
    erase | write) echo "$2" >"$FAULT_NANDPARTS/hold_$1" ;;
    reset) echo 1 >"$FAULT_FIRMWARE/hold_reset" ;;
    esac
}

fault_held() {
    case "$1" in
    erase | write) [ "$(cat $FAULT_NANDPARTS/held)" = 1 ] ;;
    reset) [ "$(cat $FAULT_FIRMWARE/reset_held)" = 1 ] ;;
    download) [ "$(stat -c %s /tmp/Program.bin 2>/dev/null || echo 0)" -ge "$fault_value" ] ;;
    esac
}

fault_release() {
    case "$1" in
    erase | write) echo 0 >"$FAULT_NANDPARTS/hold_$1" ;;
    reset) echo 0 >"$FAULT_FIRMWARE/hold_reset" ;;
    esac
}

fault_no_updater() {
    ! ps | grep -q '[m]emupdate\|[/]tmp/busybox\|[n]andwrite'
}

fault_not_held() {
    [ "$fault_kind" = download ] || ! fault_held "$fault_kind"
}

# fault_kill_at TEXT URL KIND VALUE CHECK: starts the update of URL in a
# session of its own with the hold point KIND VALUE armed, kills the whole
# session with SIGKILL once an operation waits there, waits until no updater
# is left, runs CHECK on what the kill left, releases the hold and runs the
# update again from the ordinary server: it must complete.
fault_kill_at() {
    text=$1 url=$2 fault_kind=$3 fault_value=$4 after=$5
    inject "SIGKILL to the updater's process tree $text"
    fault_hold "$fault_kind" "$fault_value"
    setsid "$RIG_UPDATE" -skyhold "$url" all >/tmp/upd.out 2>&1 &
    session=$!
    end=$(($(rig_uptime) + FAULT_WAIT))
    until fault_held "$fault_kind"; do
        kill -0 "$session" 2>/dev/null || fail "the update ended before the kill: $(tail -n 5 /tmp/upd.out)"
        [ "$(rig_uptime)" -lt "$end" ] || fail "no operation held ($fault_kind $fault_value) within $FAULT_WAIT s"
        usleep 20000
    done
    running=$(ps -o args | grep -E '^(/tmp/busybox |/usr/lib/rig/update flash_eraseall|/bin/sh /usr/sbin/nandwrite)' | cut -c1-60)
    kill -KILL -"$session"
    wait "$session" 2>/dev/null
    echo "--- killed at: $(tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 1)"
    echo "--- running then: ${running:-(no tool)}"
    rig_wait 30 "no updater left" fault_no_updater
    echo "ok: no updater left"
    rig_wait 30 "the held operation ended with its task" fault_not_held
    "$after"
    fault_release "$fault_kind"
    : >/rig/reboots
    rm -f /rig/calls.log
    upd_run -skyhold $FAULT_URL all
    check "the rerun completes" [ "$upd_status" -eq 0 ]
    upd_check_written
    upd_check_rebooted
}

# fault_part_cut DEVICE HALF NAME: the first HALF bytes of the partition
# hold the image's first half, the next HALF bytes are still erased.
fault_part_cut() {
    check "$3: first half written" [ "$(rig_md5 -l "$2" "$1")" = "$(rig_expect "fault_$3_head")" ]
    check "$3: second half not" [ "$(rig_md5 -s "$2" -l "$2" "$1")" = "$(rig_expect "fault_ff_$2")" ]
}

# Two blocks of the kernel partition hold data before the update, so that
# its erase shows: blocks 0 and 1, or HALF/BLOCK - 1 and HALF/BLOCK.
fault_prefill() {
    head -c $((2 * FAULT_BLOCK)) /rig/data/upd-uImage |
        /usr/lib/rig/nandwrite.mtd-utils -q -p -s "$1" /dev/mtd4 - || fail "prefill mtd4 at $1"
}

fault_after_download() {
    size=$(stat -c %s /tmp/Program.bin)
    check "package copy cut short: $size bytes" [ "$size" -lt "$(stat -c %s /rig/data/upd/http/Program.bin)" ]
    check "no partition tool ran" sh -c '! grep -q nandwrite /rig/calls.log 2>/dev/null'
}

fault_after_handover() {
    check "the package's updater was running" sh -c 'echo "$1" | grep -q "^/tmp/busybox update"' sh "$running"
    check "kernel partition not erased yet" [ "$(rig_md5 -l $FAULT_BLOCK /dev/mtd4)" = "$(rig_expect fault_block0)" ]
}

fault_after_erase() {
    half=$((UPD_KERNEL / 2))
    check "kernel partition erased up to the hold" [ "$(rig_md5 -s $((half - FAULT_BLOCK)) -l $FAULT_BLOCK /dev/mtd4)" = "$(rig_expect fault_ff_$FAULT_BLOCK)" ]
    check "and not beyond it" [ "$(rig_md5 -s $half -l $FAULT_BLOCK /dev/mtd4)" = "$(rig_expect fault_block1)" ]
}

fault_after_kernel() { fault_part_cut /dev/mtd4 $((UPD_KERNEL / 2)) kernel; }
fault_after_program() { fault_part_cut /dev/mtd5 $((UPD_PROGRAM / 2)) program; }
fault_after_activex() { fault_part_cut /dev/mtd6 $((UPD_ACTIVEX / 2)) activex; }

fault_after_done() {
    check "progress 100 published before the kill" grep -qx 100 /tmp/update_rate.log
    check "the reset request was not made" [ "$(cat /proc/rmc/test)" = 0 ]
}

scenario_fault_kill_download() {
    upd_setup
    fault_kill_at "during the download, held at $FAULT_TRICKLE_AT bytes" \
        $FAULT_HTTP/trickle/$FAULT_TRICKLE_AT/Program.bin download $FAULT_TRICKLE_AT fault_after_download
}

scenario_fault_kill_handover() {
    upd_setup
    fault_prefill 0
    fault_kill_at "as the package's updater starts, before its first erase" $FAULT_URL \
        erase $FAULT_KERNEL_AT fault_after_handover
}

scenario_fault_kill_erase() {
    upd_setup
    half=$((UPD_KERNEL / 2))
    fault_prefill $((half - FAULT_BLOCK))
    fault_kill_at "while the kernel partition is erased, at block $((half / FAULT_BLOCK))" $FAULT_URL \
        erase $((FAULT_KERNEL_AT + half)) fault_after_erase
}

scenario_fault_kill_kernel() {
    upd_setup
    fault_kill_at "while the kernel partition is written, half-way" $FAULT_URL \
        write $((FAULT_KERNEL_AT + UPD_KERNEL / 2)) fault_after_kernel
}

scenario_fault_kill_program() {
    upd_setup
    fault_kill_at "while the application partition is written, half-way" $FAULT_URL \
        write $((FAULT_PROGRAM_AT + UPD_PROGRAM / 2)) fault_after_program
}

scenario_fault_kill_activex() {
    upd_setup
    fault_kill_at "while the web plug-in partition is written, half-way" $FAULT_URL \
        write $((FAULT_ACTIVEX_AT + UPD_ACTIVEX / 2)) fault_after_activex
}

scenario_fault_kill_done() {
    upd_setup
    fault_kill_at "once progress 100 is published, at the board reset request" $FAULT_URL \
        reset 1 fault_after_done
}
