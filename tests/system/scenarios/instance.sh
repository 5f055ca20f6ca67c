# A second update started while one runs: it is refused before it touches
# the copy in RAM the first one runs from, and the first completes. The
# first is held in its service stop (the database stop, pg_ctl: a holding
# stand-in ahead in its PATH) until the second has ended. The packages and
# checks are those of update.sh.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="instance_second_refused:ubi"

host_prepare() {
    upd_prepare "$1"
}

# inst_wait FILE: until FILE exists, at most 60 s.
inst_wait() {
    i=0
    while [ ! -e "$1" ] && [ $i -lt 600 ]; do
        sleep 0.1
        i=$((i + 1))
    done
}

scenario_instance_second_refused() {
    upd_setup
    mkdir -p /tmp/hold
    printf '%s\n' '#!/bin/sh' 'touch /tmp/hold/held' 'i=0' \
        'while [ ! -e /tmp/hold/go ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done' >/tmp/hold/pg_ctl
    chmod 0755 /tmp/hold/pg_ctl
    PATH=/tmp/hold:$PATH "$RIG_UPDATE" -local /rig/data/upd/plain all -w >/tmp/first.out 2>&1 &
    first=$!
    inst_wait /tmp/hold/held
    [ -e /tmp/hold/held ] || tr '\r' '\n' </tmp/first.out | grep -v '^$' | tail -n 20
    check "first update held in its service stop" [ -e /tmp/hold/held ]
    echo "inject: a second update while the first runs from $(readlink /proc/$first/exe)"
    upd_run -local /rig/data/upd/plain all -w
    check "second refused with exit status 255" [ "$upd_status" -eq 255 ]
    check "refusal message" grep -q 'Update is running, please wait.' /tmp/upd.out
    check "first keeps its program" [ "$(readlink /proc/$first/exe)" = /tmp/memupdate ]
    touch /tmp/hold/go
    wait $first
    first_status=$?
    echo "--- first update -> $first_status"
    tr '\r' '\n' </tmp/first.out | grep -v '^$' | tail -n 20
    check "first ends with exit status 0" [ "$first_status" -eq 0 ]
    upd_check_written
    check "no reboot with -wait" [ ! -s /rig/reboots ]
}
