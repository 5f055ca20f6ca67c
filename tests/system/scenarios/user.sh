# A team's own package in the recorder (tests/system/run --package FILE): the
# package (and a delta to it) served over HTTP and TFTP, the update run as
# the management software starts it with a live progress bar, every
# partition read back and compared with the package's image, the reboot and
# the progress values seen. Chosen only by --package: the options reach
# host_prepare as RIG_USER_* variables.
SCENARIOS="user_package:ubi"

USER_D=/rig/data/user
USER_PORT=8099

# --- host ----------------------------------------------------------------------

# user_images PACKAGE: one line per image the board installs that the
# package carries: INDEX ROLE DEVICE LENGTH MD5 NAME (DEVICE "-" for the
# updater and the customisation archive, which go to RAM).
user_images() {
    mk=$1
    pkg=$2
    "$mk" --help | tail -n 1 >"$RIG_HOST_DIR/user-board" &&
        "$mk" info --json "$pkg" >"$RIG_HOST_DIR/user-info.json" || return 1
    python3 - "$RIG_HOST_DIR/user-board" "$RIG_HOST_DIR/user-info.json" <<'EOF' |
import json, re, sys
board = open(sys.argv[1]).read()
info = json.load(open(sys.argv[2]))
slots = {}
for role, index, dev in re.findall(r" ([a-z ]+?) (\d+)(?: \((/dev/[^)]+)\))?[,.]", board):
    slots[int(index)] = (role.replace(" ", "_"), dev or "-")
for image in info["images"]:
    if image["index"] in slots:
        role, dev = slots[image["index"]]
        print(image["index"], role, dev, image["length"], image["offset"], image["name"])
EOF
        while read -r index role dev length offset name; do
            sum=$(rig_slice "$pkg" "$offset" "$length" | md5sum | cut -d' ' -f1)
            echo "$index $role $dev $length $sum $name"
        done
}

# user_field JSON-FILE KEY: a top-level value of mkpkg's JSON.
user_field() {
    python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))[sys.argv[2]]
print(v[0] if isinstance(v, list) else v)' "$1" "$2"
}

host_prepare() {
    d=$1/user
    if [ -z "${RIG_USER_PACKAGE:-}" ]; then
        echo "user_package runs the package of tests/system/run --package FILE" >&2
        return 1
    fi
    mk=$(rig_mkpkg) || return 1
    mkdir -p "$d" "$1/tftp/user"
    "$mk" info "$RIG_USER_PACKAGE" >&2 || { echo "host: the package does not pass mkpkg info" >&2; return 1; }
    user_images "$mk" "$RIG_USER_PACKAGE" >"$d/images" || return 1
    name=${RIG_USER_PACKAGE##*/}
    url=http://10.0.2.100:$USER_PORT/$name
    if [ -n "${RIG_USER_DELTA:-}" ]; then
        "$mk" delta info --json "$RIG_USER_DELTA" >"$RIG_HOST_DIR/user-delta.json" || return 1
        # The delta names its full package; the device fetches it beside it.
        name=$(user_field "$RIG_HOST_DIR/user-delta.json" full_package) || return 1
        cp "$RIG_USER_DELTA" "$d/${RIG_USER_DELTA##*/}" || return 1
        url=http://10.0.2.100:$USER_PORT/${RIG_USER_DELTA##*/}
    fi
    cp "$RIG_USER_PACKAGE" "$d/$name" && cp "$RIG_USER_PACKAGE" "$1/tftp/user/Program.bin" || return 1
    base_version=
    if [ -n "${RIG_USER_BASE:-}" ]; then
        # The release a delta starts from, installed first.
        "$mk" info --json "$RIG_USER_BASE" >"$RIG_HOST_DIR/user-base.json" &&
            base_version=$(user_field "$RIG_HOST_DIR/user-base.json" public_version) &&
            mkdir -p "$d/base" && cp "$RIG_USER_BASE" "$d/base/Program.bin" || return 1
    fi
    board=${RIG_USER_BOARD:-$(user_field "$RIG_HOST_DIR/user-info.json" compatible)}
    program=
    if [ -n "${RIG_USER_KEYED:-}" ]; then
        program=$(rig_variant userkeyed "$RIG_SRC_DIR/build/armhf-static-userkeys" "$RIG_DEPS_PREFIX" \
            -DUPDATE_TRUSTED_KEYS="$RIG_USER_KEYED") || return 1
        program=/rig/data/userkeyed/update
    fi
    cat >"$d/params" <<EOF
USER_BOARD='$board'
USER_INSTALLED='${RIG_USER_INSTALLED:-B1229P01}'
USER_URL='$url'
USER_PROGRAM='$program'
USER_VIA='${RIG_USER_VIA:-http}'
USER_BASE_VERSION='$base_version'
EOF
    echo "host: serving $name over HTTP (guest http://10.0.2.100:$USER_PORT/) and TFTP (user/Program.bin)" >&2
    rig_serve_http "$d" $USER_PORT
}

# --- guest ---------------------------------------------------------------------

# user_verdict INDEX ROLE DEVICE LENGTH MD5 NAME: one line on what the
# partition holds against the package's image.
user_verdict() {
    index=$1 role=$2 dev=$3 length=$4 sum=$5 name=$6
    what="image $index ($name, $length bytes)"
    case "$role" in
    updater)
        if grep -q 'after encode, szUpdatePara' /var/log/update.log 2>/dev/null; then
            echo "  updater: $what carried; the update was handed over to it"
        else
            echo "  updater: $what carried; not run (no hand-over)"
        fi
        return 0 ;;
    custom) echo "  custom: $what carried"; return 0 ;;
    uboot | config)
        # Not in the item word "all": uboot is its own word, and the
        # configuration partition is wiped, never written from a package.
        echo "  $role $dev: $what not written by 'all'"
        return 0 ;;
    esac
    got=$(rig_md5 -l "$length" "$dev")
    if [ "$got" = "$sum" ]; then
        echo "  $role $dev: equal to $what"
        return 0
    fi
    if [ -z "$(nanddump -q --bb=skipbad -l 2048 "$dev" | tr -d '\377' | head -c 1)" ]; then
        echo "  $role $dev: NOT equal to $what: the partition is erased (nothing written)"
    else
        echo "  $role $dev: NOT equal to $what: the partition holds other data"
    fi
    return 1
}

# user_version VERSION: the installed version the device reports.
user_version() {
    printf 'PUB:%s\nINN:KDPQV100R001B01\nBUILD:2016-03-09 14:02:51\n' "$1" >/program/.version
}

scenario_user_package() {
    # shellcheck disable=SC1091 # written by host_prepare
    . "$USER_D/params"
    prog=${USER_PROGRAM:-$RIG_UPDATE}
    rig_step "the recorder: board $USER_BOARD, installed version $USER_INSTALLED"
    rig_recorder "$USER_BOARD"
    user_version "$USER_INSTALLED"
    if [ -n "$USER_BASE_VERSION" ]; then
        rig_step "the base release installed first (-local, version $USER_BASE_VERSION)"
        "$prog" -local $USER_D/base all -w >/tmp/user.base.out 2>&1 ||
            { tr '\r' '\n' </tmp/user.base.out | tail -n 20; fail "the base release did not install"; }
        rig_run_reset
        user_version "$USER_BASE_VERSION"
        echo "  installed; the device now reports $USER_BASE_VERSION"
    fi
    if [ "$USER_VIA" = tftp ]; then
        set -- -tftp 10.0.2.2 -path user all
    else
        set -- -skyhold "$USER_URL" all
    fi
    rig_step "update $*${USER_PROGRAM:+  (the program trusting the key of --keyed)}"
    rig_progress /tmp/user.rates &
    bar=$!
    "$prog" "$@" >/tmp/user.out 2>&1
    status=$?
    : >/tmp/user.rates.stop
    wait "$bar"
    rig_step "the update's console output (exit status $status)"
    tr '\r' '\n' </tmp/user.out | grep -v -e '^$' -e '^Erasing' -e '^\(Writing\|Verifying\) kb'
    for f in /var/log/update.log /tmp/user.out /var/runtime/log/update_record.log; do
        [ -f "$f" ] && cp "$f" "/rig/out/results/user_package.${f##*/}"
    done
    rig_step "each partition read back and compared with the package's image"
    ok=0
    while read -r line; do
        # shellcheck disable=SC2086
        user_verdict $line || ok=1
    done <$USER_D/images
    rig_step "the end"
    echo "  exit status $status"
    grep -o 'package rebuilt from the delta.*\|delta not used (.*' /var/log/update.log 2>/dev/null |
        sed 's/^/  /'
    if grep -q 'Local version bigger than or equal' /var/log/update.log 2>/dev/null; then
        echo "  the installed version $USER_INSTALLED is not older than the package's: give --installed OLDER"
    fi
    if grep -q 'File too small' /var/log/update.log 2>/dev/null; then
        echo "  the download failed: missing, or under the 10240 bytes the device takes for a file"
    fi
    if grep -q 'Board type is not compatible' /var/log/update.log 2>/dev/null; then
        echo "  the board type $USER_BOARD is not in the package's list: give --board TYPE"
    fi
    if [ "$(grep -c TERM /rig/reboots 2>/dev/null)" -ge 1 ]; then
        echo "  the device rebooted (SIGTERM to PID 1, reset request $(cat /proc/rmc/test) on /proc/rmc/test)"
    else
        echo "  the device did not reboot"
    fi
    echo "  progress values seen: $(tr '\n' ' ' </tmp/user.rates)"
    [ "$status" -eq 0 ] && [ "$ok" -eq 0 ]
}
