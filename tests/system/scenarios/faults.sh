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

host_prepare() {
    upd_prepare "$1" || return 1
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

# The status file is removed again and again while the package downloads
# (stalled for a while) and until the update ends: whatever the program
# then does, it never writes a partition from a cut download, and it ends.
scenario_fault_download_stat_deleted() {
    inject "/tmp/download_stat.log deleted every 20 ms during the whole update"
    upd_setup
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    (while :; do rm -f /tmp/download_stat.log; usleep 20000; done) &
    deleter=$!
    upd_run -skyhold $FAULT_HTTP/stall/2000000/Program.bin all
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
    inject "/tmp/download_stat.log removed, for 2 s, as soon as the download has ended"
    upd_setup
    untouched=$(rig_md5 -l $UPD_KERNEL /dev/mtd4)
    "$RIG_UPDATE" -skyhold $FAULT_URL all >/tmp/upd.out 2>&1 &
    run=$!
    until grep -q 'DownladRate:100' /tmp/download_stat.log 2>/dev/null; do
        kill -0 "$run" 2>/dev/null || fail "the update ended before the download"
        usleep 5000
    done
    i=0
    while [ $i -lt 100 ]; do
        rm -f /tmp/download_stat.log
        usleep 20000
        i=$((i + 1))
    done
    wait "$run"
    upd_status=$?
    echo "--- update -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 20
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

# fault_kill_at TEXT CONDITION...: starts the HTTP update in a session of its
# own, kills the whole session with SIGKILL as soon as the condition holds,
# then runs the same update again: it must complete.
fault_kill_at() {
    text=$1
    shift
    upd_setup
    # Slow erases and page writes (nandsim's own delays) keep each step long
    # enough to be caught while it runs.
    rig_nand do_delays=1 erase_delay=5 programm_delay=1000 || fail "slow NAND chip"
    inject "SIGKILL to the updater's process tree $text"
    setsid "$RIG_UPDATE" -skyhold $FAULT_URL all >/tmp/upd.out 2>&1 &
    session=$!
    i=0
    until "$@"; do
        kill -0 "$session" 2>/dev/null || fail "the update ended before the kill: $(tail -n 5 /tmp/upd.out)"
        usleep 20000
        i=$((i + 1))
        [ $i -lt 15000 ] || fail "condition not met: $*"
    done
    running=$(ps -o args | grep -E '^(/tmp/busybox update|/usr/lib/rig/update flash_eraseall|/usr/lib/rig/nandwrite)' | cut -c1-60)
    kill -KILL -"$session"
    wait "$session" 2>/dev/null
    echo "--- killed at: $(tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 1)"
    echo "--- running then: ${running:-(no tool)}"
    usleep 200000
    check "no updater left" sh -c '! ps | grep -q "[m]emupdate\|[/]tmp/busybox update"'
    : >/rig/reboots
    rm -f /rig/calls.log
    upd_run -skyhold $FAULT_URL all
    check "the rerun completes" [ "$upd_status" -eq 0 ]
    upd_check_written
    upd_check_rebooted
}

fault_downloaded() {
    grep -q "DownladRate:[3-9][0-9]" /tmp/download_stat.log 2>/dev/null
}

fault_writing() {
    grep -q "nandwrite -p $1" /rig/calls.log 2>/dev/null
}

scenario_fault_kill_download() {
    fault_kill_at "during the download" fault_downloaded
}

scenario_fault_kill_handover() {
    fault_kill_at "as the package's updater starts" grep -q 'Launch update cmd' /tmp/upd.out
}

scenario_fault_kill_erase() {
    fault_kill_at "while the kernel partition is erased" grep -q 'flash_eraseall /dev/mtd4' /tmp/upd.out
}

scenario_fault_kill_kernel() {
    fault_kill_at "while the kernel partition is written" fault_writing /dev/mtd4
}

scenario_fault_kill_program() {
    fault_kill_at "while the application partition is written" fault_writing /dev/mtd5
}

scenario_fault_kill_activex() {
    fault_kill_at "while the web plug-in partition is written" fault_writing /dev/mtd6
}

scenario_fault_kill_done() {
    fault_kill_at "once progress 100 is published" grep -qx 100 /tmp/update_rate.log
}
