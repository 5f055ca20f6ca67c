# Images larger than their partition, on nandsim: a 9 MiB kernel for the
# 8 MiB kernel partition, in an unsigned package for the program, in a
# signed one (with the keyed program as its updater) for the keyed program,
# and as a bare image on the single-image path. Each run is refused before
# the first erase with one line naming the image, its size, the device and
# its room: the kernel partition reads as before, exit status 255; a
# package run publishes 101 and reboots as a failed run does.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="room_package:ubi room_signed:ubi room_debug:ubi"

ROOM_BOARD=HXB-D310-K08@32-B
ROOM_KERNEL=9437184 # 9 MiB
ROOM_PART=8388608   # the kernel partition, /dev/mtd4 (rig/layouts)
ROOM_D=/rig/data/room
ROOM_LINE="does not fit into /dev/mtd4 (room $ROOM_PART bytes): nothing is written"

# --- host ----------------------------------------------------------------------

host_prepare() {
    d=$1/room
    [ -f "$d/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    keyed=$(rig_keyed) || return 1
    mkdir -p "$d/plain" "$d/signed" "$d/dbg"
    rig_random "$d/uImage" $ROOM_KERNEL
    rig_random "$d/program" 1048576
    rig_random "$d/mark" 131072
    # mkpkg refuses such a package too: --allow-oversize packs it, so that
    # the device's own check is what refuses it here.
    set -- create --inner KDPQV100R002B07 --pub B1229P02 --compat "OTHER,$ROOM_BOARD" \
        --image 3="$d/uImage" --image 4="$d/program" --allow-oversize
    "$mk" "$@" -o "$d/plain/Program.bin" >/dev/null &&
        "$mk" "$@" -o "$d/signed/Program.bin" --updater "$keyed" \
            --sign "$RIG_KEYS/signer1.pem" >/dev/null || return 1
    cp "$d/uImage" "$d/dbg/uImage"
    touch "$d/.made"
}

# --- guest ---------------------------------------------------------------------

# The recorder at its installed version, a marker in the kernel partition's
# first block, so that an erase shows.
room_setup() {
    upd_setup || fail "rig"
    /usr/lib/rig/nandwrite.mtd-utils -q -p /dev/mtd4 $ROOM_D/mark || fail "marker on mtd4"
    room_before=$(rig_md5 /dev/mtd4)
}

# room_check_refused IMAGE: the refusal of IMAGE (as the log names it),
# nothing erased, the failure published.
room_check_refused() {
    check "kernel partition as before" [ "$(rig_md5 /dev/mtd4)" = "$room_before" ]
    check "exit status 255" [ "$upd_status" -eq 255 ]
    check "one line: $1 ($ROOM_KERNEL bytes) $ROOM_LINE" \
        [ "$(grep -cF "image $1 ($ROOM_KERNEL bytes) $ROOM_LINE" /var/log/update.log)" -eq 1 ]
    check "no erase" sh -c '! grep -q "flash_eraseall" /tmp/upd.out'
    check "no partition tool ran" sh -c '! grep -q nandwrite /rig/calls.log 2>/dev/null'
}

# The failure of a package run: 101 published, the device rebooted.
room_check_failed() {
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    upd_check_rebooted
}

scenario_room_package() {
    room_setup
    upd_run -local $ROOM_D/plain all -w
    room_check_refused uImage
    check "failure line" grep -q 'Update failed. System reboot soon...' /tmp/upd.out
    room_check_failed
}

scenario_room_signed() {
    room_setup
    [ -x "$RIG_UPDATE_KEYED" ] || fail "no keyed program in the share"
    rig_run_reset
    "$RIG_UPDATE_KEYED" -local $ROOM_D/signed all >/tmp/upd.out 2>&1
    upd_status=$?
    echo "--- keyed update -local $ROOM_D/signed all -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 12
    check "signature accepted" sh -c '! grep -q "package signature refused" /var/log/update.log'
    room_check_refused uImage
    room_check_failed
}

scenario_room_debug() {
    room_setup
    upd_run -local $ROOM_D/dbg -d uImage
    room_check_refused $ROOM_D/dbg/uImage
    # As every failed single-image run: the line, then the working files
    # (the progress file among them) removed before the reboot.
    check "load or update failed" grep -q 'load or update failed!' /tmp/upd.out
}
