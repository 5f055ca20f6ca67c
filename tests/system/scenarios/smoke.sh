# The rig itself: drivers, devices and the firmware stand-in are there.
SCENARIOS="rig_devices:ubi"

scenario_rig_devices() {
    cat /proc/mtd
    check "eight NAND devices" [ "$(grep -c '^mtd' /proc/mtd)" -eq 8 ]
    check "board type" [ "$(cat /proc/board_type)" = HXB-D310-K08@32-B ]
    check "nvram device" [ -c /dev/hal_nvram ]
}
