# Guest-side helpers for the scenarios (sourced by busybox sh).
#
# Flash:    rig_nand [nandsim parameters]  the board's NAND, mtd0 whole chip,
#                                           mtd1..mtd7 the board's partitions
#           rig_nor [rig_nor parameters]   the NOR board's chip, mtd0 whole
#           rig_firmware [parameters]      reload the firmware stand-in
#           rig_load_extra                 mtdblock, jffs2 and ubifs
# System:   rig_cmdline WORDS               the kernel command line the
#                                           program reads, for this scenario
#           rig_no_nss                      the name service modules and
#                                           /etc/nsswitch.conf gone, for this
#                                           scenario
# Checks:   fail TEXT, check TEXT COMMAND..., expect_status N COMMAND...,
#           expect_file FILE EXPECTED_FILE, rig_md5 DEVICE, rig_expect KEY
# Waiting:  rig_wait SECONDS TEXT COMMAND...   until the command succeeds
# Showing:  rig_step TEXT                       a heading
#           rig_progress SEEN                   a live progress bar (in the
#                                               background) until SEEN.stop
#                                               appears, the values in SEEN
RIG_LIB=/usr/lib/rig
RIG_KO=/lib/modules/rig
RIG_DATA=/rig/data
RIG_KVER=$(cat "$RIG_KO/kernel.version")
RIG_UPDATE=$RIG_LIB/update
# The program built with trusted keys (rig_keyed on the host), for the
# scenarios of signed packages; it runs from the share as from the device's
# flash and copies itself into RAM.
RIG_UPDATE_KEYED=$RIG_DATA/keyed/update
# The program with TLS through mbedTLS (rig_mbedtls on the host), the same way.
RIG_UPDATE_MBEDTLS=$RIG_DATA/mbedtls/update
RIG_LIBDIR=/lib/arm-linux-gnueabihf
RIG_FLASH=$RIG_LIB/rig_flash
# The simulated chip: 128 MiB, 2 KiB pages, 128 KiB erase blocks.
RIG_NAND_ID=0xec,0xf1,0x00,0x15
RIG_NAND_BLOCK=131072
RIG_NOR_SIZE=0x2000000
RIG_NOR_BLOCK=0x10000

rig_loaded() { grep -q "^$1 " /proc/modules; }

rig_unload_flash() {
    for m in rig_nandparts nandsim rig_nor; do
        if rig_loaded "$m"; then rmmod "$m" || return 1; fi
    done
}

# names=... offsets=... sizes=... for one chip kind of the layouts file.
rig_parts() {
    awk -v kind="$1" '$1 == kind {
            n = n sep $2; o = o sep $3; s = s sep $4; sep = ","
        }
        END { print "names=" n, "offsets=" o, "sizes=" s }' "$RIG_LIB/layouts"
}

rig_nand() {
    rig_unload_flash || return 1
    insmod "/lib/modules/$RIG_KVER/$(grep '/nandsim.ko$' "$RIG_KO/boot.order")" \
        id_bytes=$RIG_NAND_ID "$@" || return 1
    # shellcheck disable=SC2046
    insmod "$RIG_KO/rig_nandparts.ko" $(rig_parts nand)
}

rig_nor() {
    rig_unload_flash || return 1
    # shellcheck disable=SC2046
    insmod "$RIG_KO/rig_nor.ko" size=$RIG_NOR_SIZE erasesize=$RIG_NOR_BLOCK \
        $(rig_parts nor) "$@"
}

rig_firmware() {
    if rig_loaded rig_firmware; then rmmod rig_firmware || return 1; fi
    insmod "$RIG_KO/rig_firmware.ko" "$@"
}

rig_load_extra() {
    while read -r m; do
        rig_loaded "$(basename "$m" .ko | tr - _)" || insmod "/lib/modules/$RIG_KVER/$m" ||
            { dmesg | tail -n 5; return 1; }
    done <"$RIG_KO/extra.order"
}

# rig_cmdline WORDS: /proc/cmdline shows WORDS (a file bound over it) until
# the next scenario, so that one machine plays any root file-system kind.
rig_cmdline() {
    echo "$*" >/rig/cmdline
    mount --bind /rig/cmdline /proc/cmdline
}

# rig_no_nss: /etc and the C library's folder are covered, until the next
# scenario, by copies without /etc/nsswitch.conf and the libnss_* modules.
rig_no_nss() {
    mkdir -p /rig/keep/etc /rig/keep/lib || return 1
    cp -a /etc/. /rig/keep/etc/ && rm -f /rig/keep/etc/nsswitch.conf || return 1
    for f in "$RIG_LIBDIR"/*; do
        case "${f##*/}" in libnss_*) ;; *) cp -a "$f" /rig/keep/lib/ || return 1 ;; esac
    done
    mount -t tmpfs tmpfs /etc && cp -a /rig/keep/etc/. /etc/ || return 1
    mount -t tmpfs tmpfs "$RIG_LIBDIR" && cp -a /rig/keep/lib/. "$RIG_LIBDIR/" || return 1
    rm -rf /rig/keep
}

# What a scenario may have mounted or attached on the flash or over the
# kernel's files: the partitions cannot be removed while it is in use.
rig_unmount() {
    while grep -q ' /var/runtime ' /proc/mounts; do umount /var/runtime || return 1; done
    while grep -q ' /proc/cmdline ' /proc/mounts; do umount /proc/cmdline || return 1; done
    while grep -q ' /etc ' /proc/mounts; do umount /etc || return 1; done
    while grep -q " $RIG_LIBDIR " /proc/mounts; do umount "$RIG_LIBDIR" || return 1; done
    for d in /sys/class/ubi/ubi[0-9]*; do
        case "$d" in *_* | *\*) continue ;; esac # volumes; no device at all
        ubidetach -d "${d##*/ubi}" || return 1
    done
    return 0
}

# The state every scenario starts from: the board's NAND, default firmware,
# no files left by an earlier scenario; names only of this machine, no name
# server and no CA bundle.
rig_setup() {
    rig_unmount && rig_nand && rig_firmware || return 1
    rig_clean_tmp
    rm -rf /var/log/update.log /var/runtime/* /rig/calls.log /rig/reboots /rig/fail.* \
        /rig/hold.* /rig/held.* /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt
    printf '127.0.0.1\tlocalhost\n' >/etc/hosts
    cd /tmp || return 1
}

# Files of the last run gone before the next one; the flash keeps what it
# holds.
rig_run_reset() {
    rig_clean_tmp
    rm -rf /var/log/update.log /var/runtime/log/* /rig/calls.log /rig/reboots
}

# Removes what the scenarios added to /tmp, and nothing else: guest-run notes
# in /rig/tmp.kept what /tmp held before the first one (a shell started
# without a job notes it at its first reset).
rig_clean_tmp() {
    [ -f /rig/tmp.kept ] || ls -A /tmp >/rig/tmp.kept
    ls -A /tmp | while IFS= read -r name; do
        grep -qxF -- "$name" /rig/tmp.kept || rm -rf "/tmp/$name"
    done
}

# rig_recorder BOARD: the device as the management software finds it, on a
# board of that type, with the directories the program writes and an
# installed version (B1229P01) older than the test packages'.
rig_recorder() {
    echo "$1" >/proc/board_type
    mkdir -p /program /var/runtime/log /var/log
    printf 'PUB:B1229P01\nINN:KDPQV100R001B01\nBUILD:2016-03-09 14:02:51\n' >/program/.version
}

fail() {
    echo "FAIL: $*"
    exit 1
}

rig_uptime() {
    cut -d. -f1 /proc/uptime
}

# rig_wait SECONDS TEXT COMMAND...: polls the command until it succeeds, for
# a state that stays true once reached; fails after SECONDS.
rig_wait() {
    _secs=$1
    _end=$(($(rig_uptime) + _secs))
    _text=$2
    shift 2
    until "$@"; do
        [ "$(rig_uptime)" -lt "$_end" ] || fail "$_text: not reached within $_secs s"
        usleep 20000
    done
}

# check TEXT COMMAND...: the command must succeed.
check() {
    text=$1
    shift
    "$@" || fail "$text"
    echo "ok: $text"
}

# expect_status N COMMAND...: run the command (output to /tmp/out, /tmp/err)
# and require exit status N.
expect_status() {
    want=$1
    shift
    "$@" >/tmp/out 2>/tmp/err
    got=$?
    if [ "$got" -ne "$want" ]; then
        # Progress lines are long: one line per carriage return, the last ones.
        echo "--- stdout"; tr '\r' '\n' </tmp/out | tail -n 20
        echo "--- stderr"; tail -n 20 /tmp/err
        fail "$* exited with $got, expected $want"
    fi
    echo "ok: $* -> $want"
}

# expect_file FILE EXPECTED: byte-exact comparison, showing both on failure.
expect_file() {
    if ! cmp -s "$1" "$2"; then
        echo "--- got ($1)"; od -c "$1" | head -n 40
        echo "--- expected"; od -c "$2" | head -n 40
        fail "$1 differs from what was expected"
    fi
    echo "ok: $1 as expected"
}

# MD5 of a NAND partition's data, bad blocks skipped (as nanddump reads it).
rig_md5() {
    nanddump -q --bb=skipbad "$@" | md5sum | cut -d' ' -f1
}

# MD5 of a whole MTD device read through its character device (NOR).
rig_md5_raw() {
    md5sum <"$1" | cut -d' ' -f1
}

# The host computes expected checksums into $RIG_DATA/expect ("KEY MD5").
rig_expect() {
    awk -v k="$1" '$1 == k { print $2; found = 1 } END { exit !found }' "$RIG_DATA/expect"
}

rig_step() {
    echo
    echo "== $*"
}

# rig_progress SEEN: redraws one line while the device's progress file
# changes, each new value appended to SEEN, until SEEN.stop appears (made by
# the caller once the update ended; the file is read once more after it).
rig_progress() {
    _last=
    : >"$1"
    while :; do
        [ -f "$1.stop" ] && _end=1 || _end=0
        _rate=$(cat /tmp/update_rate.log 2>/dev/null)
        if [ -n "$_rate" ] && [ "$_rate" != "$_last" ]; then
            [ "$_rate" -le 100 ] 2>/dev/null && _n=$((_rate / 4)) || _n=25
            printf '\r   progress [%-25s] %3s%%' "$(printf '%*s' "$_n" '' | tr ' ' '#')" "$_rate"
            echo "$_rate" >>"$1"
            _last=$_rate
        fi
        [ "$_end" -eq 1 ] && break
        usleep 200000
    done
    rm -f "$1.stop"
    echo
}
