# The program against the firmware's drivers: SetEnvToFlash through the NVRAM
# driver stand-in, and UPDATE_UnlockFlash on the NOR chip and on nandsim.
SCENARIOS="nvram_set:ubi nvram_whole_record:ubi nvram_driver_fails:ubi nvram_no_driver:ubi
unlock_nor:ubi unlock_nand:ubi unlock_no_chip:ubi"

# The profile of the NOR board whose layout the rig's NOR chip has.
NOR_BOARD=3

scenario_nvram_set() {
    expect_status 0 "$RIG_FLASH" setenv sync_mmap 1
    check "the driver stored the value" grep -qx "sync_mmap=1" /proc/rmc/nvram
    expect_status 0 "$RIG_FLASH" setenv sync_mmap 0
    check "a second set replaces it" [ "$(cat /proc/rmc/nvram)" = "sync_mmap=0" ]
}

# The request number encodes 4 bytes; the driver reads the whole 5184-byte
# record, so a value of 5119 characters arrives complete.
scenario_nvram_whole_record() {
    value=$(head -c 5119 /dev/zero | tr '\0' v)
    expect_status 0 "$RIG_FLASH" setenv long_value "$value"
    check "all 5119 characters stored" [ "$(sed -n 's/^long_value=//p' /proc/rmc/nvram)" = "$value" ]
}

scenario_nvram_driver_fails() {
    echo 5 >/sys/module/rig_firmware/parameters/nvram_errno
    expect_status 1 "$RIG_FLASH" setenv sync_mmap 1
    check "failure reported" grep -qx "Failed to set nvram value(1) of sync_mmap, errno(Input/output error)" /tmp/out
    check "nothing stored" [ ! -s /proc/rmc/nvram ]
}

scenario_nvram_no_driver() {
    rmmod rig_firmware || fail "remove the firmware stand-in"
    expect_status 1 "$RIG_FLASH" setenv sync_mmap 1
    check "open failure reported" grep -qx "open /dev/hal_nvram failed in SetEnvToFlash at line 55" /tmp/out
}

# A chip that powers up locked refuses erases until the update unlocks it.
scenario_unlock_nor() {
    rig_nor locked=1 || fail "locked NOR chip"
    check "chip reports itself locked" sh -c "flash_lock -i /dev/mtd0 | grep -qx 'Lock status: locked'"
    expect_status 1 /bin/busybox flash_eraseall /dev/mtd3
    check "erase refused while locked" grep -q "Read-only file system" /tmp/err
    expect_status 0 "$RIG_FLASH" -b $NOR_BOARD unlock
    check "unlock logged" grep -q "unlock flash success!" /var/log/update.log
    check "chip unlocked" sh -c "flash_lock -i /dev/mtd0 | grep -qx 'Lock status: unlocked'"
    expect_status 0 /bin/busybox flash_eraseall /dev/mtd3
}

# nandsim has no lock support: MEMUNLOCK fails with errno 524, which the
# update survives after logging it. On the board's own (NAND) profile the
# routine does not touch the chip at all.
scenario_unlock_nand() {
    expect_status 0 "$RIG_FLASH" -b $NOR_BOARD unlock
    check "failure logged" grep -q "failed to unlock flash, error Unknown error 524" /var/log/update.log
    rm /var/log/update.log
    expect_status 0 "$RIG_FLASH" unlock
    check "nothing logged on the NAND board" [ ! -s /var/log/update.log ]
}

scenario_unlock_no_chip() {
    rig_unload_flash || fail "remove the flash"
    expect_status 0 "$RIG_FLASH" -b $NOR_BOARD unlock
    check "open failure logged" grep -q "failed to open /dev/mtd0, error No such file or directory!" /var/log/update.log
}
