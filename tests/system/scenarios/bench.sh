# Benchmarks in the virtual recorder (tests/system/run --bench): bench/flashcp
# compares the program's flashcp applet with a minimal erase/write/read loop
# (and, with -e, flash_eraseall with a minimal erase loop) on the same
# device.
SCENARIOS="bench_flashcp_nand:ubi bench_flashcp_nor:ubi bench_eraseall_nand:ubi bench_eraseall_nor:ubi"

bench_flashcp() {
    [ -x "$RIG_LIB/bench_flashcp" ] || fail "this tree has no bench/flashcp"
    BENCH_FLASHCP=$RIG_LIB/bench_flashcp sh "$RIG_LIB/flashcp" -u "$RIG_UPDATE" "$@" ||
        fail "bench/flashcp $*"
}

# 32 MiB into the program partition of the simulated NAND chip.
scenario_bench_flashcp_nand() {
    bench_flashcp -n 5 -m 32 /dev/mtd5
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
