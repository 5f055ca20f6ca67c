# The demo (scripts/demo, tests/system/run --demo): one complete update over
# HTTP as the recorder's management software starts it, with a progress bar
# drawn from the device's progress file, then the partitions read back. The
# package is signed with a key made in the build tree (rig_keyed); the
# device program trusts that key and checks the signature first.
SCENARIOS="demo_update:ubi"

DEMO_BOARD=HXB-D310-K08@32-B
DEMO_KERNEL=2097152
DEMO_PROGRAM=8388608
DEMO_ACTIVEX=524288

host_prepare() {
    d=$1
    mk=$(rig_mkpkg) || return 1
    keyed=$(rig_keyed) || return 1
    mkdir -p "$d/demo"
    rig_random "$d/demo/uImage" $DEMO_KERNEL
    rig_random "$d/demo/program.img" $DEMO_PROGRAM
    rig_random "$d/demo/activex.img" $DEMO_ACTIVEX
    for f in uImage program.img activex.img; do
        rig_want "demo_$f" "$(rig_md5 "$d/demo/$f")"
    done
    "$mk" create -o "$d/demo/Program.bin" --inner KDPQV100R002B07 --pub B1229P02 \
        --compat "$DEMO_BOARD" --image 3="$d/demo/uImage" --image 4="$d/demo/program.img" \
        --image 5="$d/demo/activex.img" --updater "$keyed" --sign "$RIG_KEYS/signer1.pem" >/dev/null ||
        return 1
    echo "host: signed with $RIG_KEYS/signer1.pem, key id $(rig_key_id signer1)" >&2
    "$mk" info "$d/demo/Program.bin" | sed 's/^/host: /' >&2
    rig_serve_http "$d/demo" 8090
}

scenario_demo_update() {
    rig_step "the recorder: board $DEMO_BOARD, firmware B1229P01, NAND flash on nandsim"
    rig_recorder "$DEMO_BOARD"
    cat /proc/mtd
    rig_step "update -skyhold http://10.0.2.100:8090/Program.bin all  (the package's own updater takes over)"
    rig_progress /tmp/demo.rates &
    bar=$!
    "$RIG_UPDATE_KEYED" -skyhold http://10.0.2.100:8090/Program.bin all >/tmp/demo.out 2>&1
    status=$?
    : >/tmp/demo.rates.stop
    wait "$bar"
    rig_step "the update's console output (exit status $status)"
    tr '\r' '\n' </tmp/demo.out | grep -v -e '^$' -e '^Erasing' -e '^\(Writing\|Verifying\) kb'
    check "the update succeeded" [ "$status" -eq 0 ]
    rig_step "the signature check, by this program and by the package's updater after the hand-over"
    grep -e 'trusted package keys' -e 'package signature' /var/log/update.log | cut -d']' -f2-
    check "signature valid" grep -q 'package signature valid, key id ' /var/log/update.log
    rig_step "each partition read back with nanddump and compared with its image"
    check "kernel  /dev/mtd4 = uImage" [ "$(rig_md5 -l $DEMO_KERNEL /dev/mtd4)" = "$(rig_expect demo_uImage)" ]
    check "program /dev/mtd5 = program.img" [ "$(rig_md5 -l $DEMO_PROGRAM /dev/mtd5)" = "$(rig_expect demo_program.img)" ]
    check "activex /dev/mtd6 = activex.img" [ "$(rig_md5 -l $DEMO_ACTIVEX /dev/mtd6)" = "$(rig_expect demo_activex.img)" ]
    rig_step "the device rebooted"
    check "SIGTERM to PID 1 (recorded by the rig's init)" [ "$(grep -c TERM /rig/reboots)" -ge 1 ]
    check "reset request on /proc/rmc/test" [ "$(cat /proc/rmc/test)" = 1 ]
    check "update record" cat /var/runtime/log/update_record.log
}
