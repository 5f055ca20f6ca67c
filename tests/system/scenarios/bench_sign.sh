# Benchmark in the virtual recorder (tests/system/run --bench): complete
# check-only runs of one signed 64 MiB package in RAM by the program built
# with trusted keys (rig_keyed) and by the plain one, on the emulated CPU.
# CPU time (user + system, busybox time) is the figure: the wall time of a
# check-only run is mostly its mandated pauses and 1 s polls. Best of 3.
SCENARIOS="bench_sign_check:ubi"

BENCH_SIGN_BOARD=HXB-D310-K08@32-B
BENCH_SIGN_MIB=64

host_prepare() {
    d=$1/bench-sign
    [ -f "$d/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    rig_keyed >/dev/null || return 1
    mkdir -p "$d/pkg"
    rig_random "$d/uImage" 2097152
    rig_random "$d/activex" 1048576
    rig_random "$d/program" $(((BENCH_SIGN_MIB - 3) * 1048576))
    "$mk" create -o "$d/pkg/Program.bin" --inner KDPQV100R002B07 --pub B1229P02 \
        --compat "$BENCH_SIGN_BOARD" --image 3="$d/uImage" --image 4="$d/program" \
        --image 5="$d/activex" --sign "$RIG_KEYS/signer1.pem" >/dev/null || return 1
    rm -f "$d/uImage" "$d/activex" "$d/program"
    touch "$d/.made"
}

# PROGRAM: the best of three check-only runs as "CPU WALL" seconds. The
# program is started as /tmp/memupdate, so that it does not copy itself.
bench_sign_best() {
    : >/tmp/bench.all
    for i in 1 2 3; do
        rm -f /var/log/update.log /tmp/update_rate.log
        cp "$1" /tmp/memupdate || fail "program into RAM"
        time -p /tmp/memupdate -local /tmp/pkg all -check >/tmp/bench.out 2>/tmp/bench.time ||
            fail "$1 -check: $(tail -n 5 /tmp/bench.out)"
        awk '$1 == "real" { r = $2 } $1 == "user" { u = $2 } $1 == "sys" { s = $2 }
            END { printf "%.2f %.2f\n", u + s, r }' /tmp/bench.time >>/tmp/bench.all
    done
    sort -n /tmp/bench.all | head -n 1
}

scenario_bench_sign_check() {
    rig_recorder "$BENCH_SIGN_BOARD"
    mkdir -p /tmp/pkg
    cp /rig/data/bench-sign/pkg/Program.bin /tmp/pkg/ || fail "package into RAM"
    set -- $(bench_sign_best "$RIG_UPDATE_KEYED")
    keyed_cpu=$1 keyed_wall=$2
    grep -q 'package signature valid, key id' /var/log/update.log || fail "the keyed program did not verify"
    set -- $(bench_sign_best "$RIG_UPDATE")
    plain_cpu=$1 plain_wall=$2
    echo "sign: $BENCH_SIGN_MIB MiB package in RAM, check-only, CPU s (wall s): keyed $keyed_cpu ($keyed_wall), plain $plain_cpu ($plain_wall)"
    printf 'row\tcheck-only run of a signed package, CPU time, program with keys vs without, %s MiB package in RAM\t%s s\t%s s\t%s\t-\n' \
        "$BENCH_SIGN_MIB" "$keyed_cpu" "$plain_cpu" \
        "$(awk -v a="$keyed_cpu" -v b="$plain_cpu" 'BEGIN { printf "%.2f", a / b }')"
}
