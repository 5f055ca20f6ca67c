# Sub-image tables edited after the package was made (the checksum does not
# cover the table): the application's entry made to run past the end of the
# package, installed directly and through the package's own updater, and a
# package that carries no web plug-in. The partitions hold data of their own
# before the run, so that an erase shows: an image that is not whole in the
# package erases nothing, a missing image leaves its partition as it was.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="table_past_end:ubi table_past_end_handover:ubi table_no_webplugin:ubi"

TABLE_FILL=262144 # bytes of each partition filled before the run

# table_put FILE INDEX FIELD VALUE: a 32-bit little-endian field of a table
# entry (128 FileLength, 132 FileOffset).
table_put() {
    python3 -c 'import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(2052 + int(sys.argv[2]) * 144 + int(sys.argv[3]))
    f.write(struct.pack("<I", int(sys.argv[4])))' "$@"
}

host_prepare() {
    upd_prepare "$1" || return 1
    d=$1
    [ -f "$d/table/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    mkdir -p "$d/table/past_end" "$d/table/past_end_full" "$d/table/no_webplugin"
    for kind in plain full; do
        out=$d/table/past_end
        [ "$kind" = full ] && out=$d/table/past_end_full
        cp "$d/upd/$kind/Program.bin" "$out/Program.bin"
        table_put "$out/Program.bin" 4 128 "$(stat -c %s "$out/Program.bin")" || return 1
    done
    "$mk" create --inner KDPQV100R002B07 --pub B1229P02 --compat "OTHER,$UPD_BOARD" \
        --image 3="$d/upd-uImage" --image 4="$d/upd-program" \
        -o "$d/table/no_webplugin/Program.bin" >/dev/null || return 1
    touch "$d/table/.made"
}

# Kernel, application and web plug-in partitions with data of their own.
table_fill() {
    head -c $TABLE_FILL /dev/urandom >/tmp/fill
    for mtd in 4 5 6; do
        /usr/lib/rig/nandwrite-range --pad /dev/mtd$mtd /tmp/fill 0 $TABLE_FILL || fail "fill mtd$mtd"
    done
    rm -f /tmp/fill /rig/calls.log
    table_before=$(table_sums)
}

table_sums() {
    for mtd in 4 5 6; do
        rig_md5 -l $TABLE_FILL /dev/mtd$mtd
    done
}

table_check_refused() {
    check "update failed" [ "$upd_status" -ne 0 ]
    check "no partition erased or written" [ "$(table_sums)" = "$table_before" ]
    check "no partition tool ran" sh -c '! grep -q nandwrite /rig/calls.log 2>/dev/null'
    check "refused before the first erase" grep -q 'ends past the end of the file; nothing is written' /tmp/upd.out
    check "failure line" grep -q 'Update failed. System reboot soon...' /tmp/upd.out
    # The relaunched updater's own failure reboots too.
    check "SIGTERM to PID 1" [ "$(grep -c TERM /rig/reboots 2>/dev/null)" -ge 3 ]
}

scenario_table_past_end() {
    upd_setup
    table_fill
    upd_run -local /rig/data/table/past_end all -w
    table_check_refused
}

# The package's updater (this build) finds the entry when it installs.
scenario_table_past_end_handover() {
    upd_setup
    table_fill
    upd_run -local /rig/data/table/past_end_full all
    upd_check_handover
    table_check_refused
}

scenario_table_no_webplugin() {
    upd_setup
    table_fill
    webplugin=$(rig_md5 -l $TABLE_FILL /dev/mtd6)
    upd_run -local /rig/data/table/no_webplugin all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "kernel partition" [ "$(rig_md5 -l $UPD_KERNEL /dev/mtd4)" = "$(rig_expect upd_uImage)" ]
    check "application partition" [ "$(rig_md5 -l $UPD_PROGRAM /dev/mtd5)" = "$(rig_expect upd_program)" ]
    check "web plug-in partition neither erased nor written" [ "$(rig_md5 -l $TABLE_FILL /dev/mtd6)" = "$webplugin" ]
    check "mtd6 never written" sh -c '! grep -q "/dev/mtd6" /rig/calls.log'
    check "skip logged" grep -q 'Activex.bin is not in the package, its partition is left as it is' /tmp/upd.out
}
