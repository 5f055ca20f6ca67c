# A second update started while one runs: it is refused before it touches
# the copy in RAM the first one runs from, and the first completes. A
# process of another user by the program's name is no second update. The
# first is held in its service stop (the database stop, pg_ctl: a holding
# stand-in ahead in its PATH) until the second has ended. The packages and
# checks are those of update.sh.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/update.sh" ]; then
        . "$_dir/update.sh"
        break
    fi
done

SCENARIOS="instance_second_refused:ubi instance_other_user:ubi"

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

# The program itself as its flashcp applet, run by uid 65534 and held in the
# open of a FIFO: a process named update that is not root's. The update is
# started by name, as the management software does, so that pidof also
# lists the update itself.
scenario_instance_other_user() {
    upd_setup
    grep -q '^nobody:' /etc/passwd 2>/dev/null || echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
    mkdir -p /tmp/other
    chmod 0777 /tmp/other
    mkfifo -m 0666 /tmp/other/fifo
    su -s /bin/sh nobody -c "exec $RIG_UPDATE flashcp /tmp/other/fifo /dev/null" &
    user=$!
    i=0
    while [ "$(cat /proc/$user/comm 2>/dev/null)" != update ] && [ $i -lt 600 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    echo "inject: process $user named $(cat /proc/$user/comm), $(grep '^Uid:' /proc/$user/status)"
    check "the user's process runs as 65534" grep -q '^Uid:[[:space:]]*65534' /proc/$user/status
    PATH=$RIG_LIB:$PATH update -local /rig/data/upd/plain all -w >/tmp/upd.out 2>&1
    upd_status=$?
    echo "--- update -local /rig/data/upd/plain all -w (by name) -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 20
    check "not refused" inst_not_refused
    check "exit status 0" [ "$upd_status" -eq 0 ]
    upd_check_written
    check "no reboot with -wait" [ ! -s /rig/reboots ]
    kill "$user"
}

inst_not_refused() {
    ! grep -q 'Update is running, please wait.' /tmp/upd.out
}
