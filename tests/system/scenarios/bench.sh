# Benchmarks in the virtual recorder (tests/system/run --bench): bench/flashcp
# compares the program's flashcp applet with a minimal erase/write/read loop
# (and, with -e, flash_eraseall with a minimal erase loop) on the same
# device, nandsim at memory speed or with its chip's timing; bench_update
# times one complete update and breaks it down by phase.
SCENARIOS="bench_flashcp_nand:ubi bench_flashcp_nand_timed:ubi bench_flashcp_nor:ubi bench_eraseall_nand:ubi
bench_eraseall_nand_timed:ubi bench_eraseall_nor:ubi bench_update:ubi"

bench_flashcp() {
    [ -x "$RIG_LIB/bench_flashcp" ] || fail "this tree has no bench/flashcp"
    BENCH_FLASHCP=$RIG_LIB/bench_flashcp sh "$RIG_LIB/flashcp" -u "$RIG_UPDATE" "$@" ||
        fail "bench/flashcp $*"
}

# 32 MiB into the program partition of the simulated NAND chip.
scenario_bench_flashcp_nand() {
    bench_flashcp -n 5 -m 32 /dev/mtd5
}

# nandsim with the timing of the chip it simulates, from its data sheet
# (page read 25 us, page program 200 us, block erase 2 ms, 25 ns a byte on
# the bus), instead of memory speed; the figure names it.
BENCH_NAND_TIMING="do_delays=1 access_delay=25 programm_delay=200 erase_delay=2 input_cycle=25 output_cycle=25"

bench_timed() {
    rig_nand $BENCH_NAND_TIMING || fail "NAND chip with its timing"
    bench_flashcp "$@" >/tmp/bench.rows
    sed 's|on NAND /dev/|on NAND with its data-sheet timing, /dev/|' /tmp/bench.rows
}

scenario_bench_flashcp_nand_timed() {
    bench_timed -n 3 -m 32 /dev/mtd5
}

scenario_bench_eraseall_nand_timed() {
    bench_timed -e -n 3 /dev/mtd5
}

# 16 MiB into the NOR chip.
scenario_bench_flashcp_nor() {
    rig_nor || fail "NOR chip"
    bench_flashcp -n 5 -m 16 /dev/mtd0
}

# The whole program partition (97 MiB) of the NAND chip.
scenario_bench_eraseall_nand() {
    bench_flashcp -e -n 3 /dev/mtd5
}

# The whole NOR chip (32 MiB).
scenario_bench_eraseall_nor() {
    rig_nor || fail "NOR chip"
    bench_flashcp -e -n 3 /dev/mtd0
}

# One complete update over HTTP, traced by the kernel and broken down by
# bench/update-breakdown: a kernel, an application and a web plug-in image
# and the package's updater, as a release carries them.
BENCH_BOARD=HXB-D310-K08@32-B
BENCH_URL=http://10.0.2.100:8091/Program.bin
BENCH_T=/sys/kernel/tracing

host_prepare() {
    d=$1/bench
    [ -f "$d/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    mkdir -p "$d/http"
    rig_random "$d/uImage" 2097152
    rig_random "$d/program" 16777216
    rig_random "$d/activex" 524288
    "$mk" create -o "$d/http/Program.bin" --inner KDPQV100R002B07 --pub B1229P02 \
        --compat "$BENCH_BOARD" --image 3="$d/uImage" --image 4="$d/program" \
        --image 5="$d/activex" --updater "$RIG_UPDATE_ARMHF" >/dev/null || return 1
    rig_serve_http "$d/http" 8091 && touch "$d/.made"
}

# The events bench/update-breakdown reads: process starts and ends, the
# sleeps, the opens, and the first bytes of every write of less than 1 KiB
# (an event probe on the write system call), with microsecond times and the
# thread group of each event. Fetching the bytes costs the emulated CPU up to
# 1 ms a write; the filter, tested before the fetch, leaves out the writes
# whose bytes are not needed (the download's blocks, nandwrite's pages).
bench_trace_on() {
    mount -t tracefs nodev $BENCH_T 2>/dev/null
    echo 0 >$BENCH_T/tracing_on
    echo 16384 >$BENCH_T/buffer_size_kb
    echo 1 >$BENCH_T/options/record-tgid
    echo >$BENCH_T/trace
    echo 'e:updw syscalls/sys_enter_write fd=$fd n=$count msg=+0($buf):ustring if count < 1024' \
        >>$BENCH_T/dynamic_events || return 1
    for e in sched/sched_process_exec sched/sched_process_exit eprobes/updw syscalls/sys_enter_openat \
        syscalls/sys_enter_clock_nanosleep syscalls/sys_exit_clock_nanosleep \
        syscalls/sys_enter_clock_nanosleep_time32 syscalls/sys_exit_clock_nanosleep_time32 \
        syscalls/sys_enter_nanosleep_time32 syscalls/sys_exit_nanosleep_time32; do
        echo 1 >"$BENCH_T/events/$e/enable" || return 1
    done
    echo 1 >$BENCH_T/tracing_on
}

bench_trace_off() {
    echo 0 >$BENCH_T/tracing_on
    echo 0 >$BENCH_T/events/enable
    echo '-:eprobes/updw' >>$BENCH_T/dynamic_events
}

bench_device() {
    rig_setup || fail "rig"
    rig_recorder "$BENCH_BOARD"
}

bench_uptime() { cut -d' ' -f1 /proc/uptime; }

# The same update twice: untraced for the time it takes, then traced for
# its breakdown; the two times show what the tracer costs.
scenario_bench_update() {
    bench_device
    t0=$(bench_uptime)
    "$RIG_UPDATE" -skyhold $BENCH_URL all >/tmp/bench.out 2>&1
    status=$?
    t1=$(bench_uptime)
    check "the untraced update succeeded" [ "$status" -eq 0 ]
    bench_device
    bench_trace_on || fail "kernel tracer"
    "$RIG_UPDATE" -skyhold $BENCH_URL all >/tmp/bench.out 2>&1
    status=$?
    echo 0 >$BENCH_T/tracing_on
    check "the traced update succeeded" [ "$status" -eq 0 ]
    check "the device rebooted" [ -s /rig/reboots ]
    check "no event lost" [ "$(sed -n 's/^overrun: //p' $BENCH_T/per_cpu/cpu0/stats)" = 0 ]
    untraced=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    echo "untraced: $untraced s from the start of the program to its exit"
    sh "$RIG_LIB/update-breakdown" "$RIG_UPDATE" "$untraced" <$BENCH_T/trace || fail "breakdown"
    bench_trace_off
}
