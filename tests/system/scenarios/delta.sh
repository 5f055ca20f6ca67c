# Delta updates in the recorder: a full install, then a delta to the next
# version over HTTP, rebuilt from the partitions into the full package and
# installed as one; a delta whose bases are not installed, and one whose
# rebuilt package the keyed program refuses, fall back to the full package
# named in the delta; the program released before deltas refuses a delta at
# its checksum. Nothing is erased before the package in RAM passed its checks.
# Deltas of format 2 take the running updater as a base, and over HTTP(S) a
# base that does not match costs only its own bytes, fetched by ranges from
# fault_http.py, whose log of requests (with their Range) the guest reads.
SCENARIOS="delta_http:ubi delta_mismatch:ubi delta_damaged:ubi delta_released:ubi bench_delta:ubi
delta_updater_base:ubi delta_other_build:ubi delta_field_web:ubi delta_range_refused:ubi
delta_range_cut:ubi delta_range_wrong:ubi delta_range_https:ubi delta_tmp_room:ubi"

DELTA_BOARD=HXB-D310-K08@32-B
DELTA_KERNEL=1048576
DELTA_PROGRAM=3145728
DELTA_ACTIVEX=262144
DELTA_D=/rig/data/delta
DELTA_URL=http://10.0.2.100:8096
DELTA_RANGES=http://10.0.2.100:8099 # fault_http.py: /file/, /norange/, /cutrange/, /wrongrange/
DELTA_TLS_HOST=updates.rig.test
DELTA_RANGES_TLS=https://$DELTA_TLS_HOST:8446
DELTA_SERVER_LOG=$DELTA_D/ranges-server.log # its requests, as it logs them
# The last commit of the program without deltas, as devices in the field run it.
DELTA_RELEASED=d671087

# --- host ----------------------------------------------------------------------

# delta_edit FILE SEED: FILE with a few bytes changed and a few inserted, as a
# minor release changes an image (the same edit for the same seed).
delta_edit() {
    python3 - "$1" "$2" <<'EOF'
import random, sys
path, seed = sys.argv[1], int(sys.argv[2])
b = bytearray(open(path, "rb").read())
r = random.Random(seed)
for _ in range(8):
    at = r.randrange(len(b) - 64)
    b[at:at + 16] = bytes(r.randrange(256) for _ in range(16))
at = r.randrange(len(b))
b[at:at] = b"release notes of the next version"
open(path, "wb").write(b)
EOF
}

# The program of the last release before deltas, built once from git.
delta_released() {
    out=$RIG_DATA_DIR/delta/released/update
    src=$RIG_SRC_DIR/build/delta-released
    # A shallow clone lacks the commit: only delta_released fails then.
    if ! git -C "$RIG_SRC_DIR" cat-file -e "$DELTA_RELEASED^{commit}" 2>/dev/null; then
        echo "delta_released needs commit $DELTA_RELEASED (a full clone)" >&2
        return 0
    fi
    if [ ! -x "$src/build/armhf-static/src/update" ]; then
        rm -rf "$src" && mkdir -p "$src" &&
            git -C "$RIG_SRC_DIR" archive "$DELTA_RELEASED" | tar -x -C "$src" &&
            (cd "$src" && cmake --preset armhf-static && cmake --build --preset armhf-static \
                --target update -j 6) >"$RIG_HOST_DIR/delta-released.log" 2>&1 ||
            { tail -n 30 "$RIG_HOST_DIR/delta-released.log" >&2; return 1; }
    fi
    mkdir -p "${out%/*}" && arm-linux-gnueabihf-strip -o "$out" "$src/build/armhf-static/src/update"
}

host_prepare() {
    d=$1/delta
    [ -f "$d/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    keyed=$(rig_keyed) || return 1
    k=$RIG_KEYS
    mkdir -p "$d/old" "$d/http" "$d/keyed-old" "$d/keyed" "$d/bad"
    rig_random "$d/uImage.a" $DELTA_KERNEL
    rig_random "$d/program.a" $DELTA_PROGRAM
    rig_random "$d/activex.a" $DELTA_ACTIVEX
    for f in uImage program activex; do
        cp "$d/$f.a" "$d/$f.b"
        delta_edit "$d/$f.b" ${#f}
        rig_want "delta_$f.a" "$(rig_md5 "$d/$f.a")"
        rig_want "delta_$f.b" "$(rig_md5 "$d/$f.b")"
        rig_want "delta_len_$f.b" "$(stat -c %s "$d/$f.b")"
    done
    # pkg OUT VERSION IMAGES-SUFFIX UPDATER ARGS...
    pkg() {
        out=$1 pub=$2 s=$3 upd=$4
        shift 4
        "$mk" create -o "$out" --inner "KDPQV100R002B0${pub#B1229P0}" --pub "$pub" \
            --compat "OTHER,$DELTA_BOARD" --image 3="$d/uImage.$s" --image 4="$d/program.$s" \
            --image 5="$d/activex.$s" --updater "$upd" "$@" >/dev/null
    }
    pkg "$d/old/Program.bin" B1229P02 a "$RIG_UPDATE_ARMHF" &&
        pkg "$d/http/B1229P03.bin" B1229P03 b "$RIG_UPDATE_ARMHF" &&
        "$mk" delta create --from "$d/old/Program.bin" --to "$d/http/B1229P03.bin" \
            -o "$d/http/Program.bin" --no-updater-base >/dev/null || return 1
    # Signed by signer1 for the keyed program; "bad" is the new package with
    # one byte of its application image changed and its checksum made right,
    # carrying the good package's signature block: the delta to it rebuilds
    # exactly what it says, and only the signature check can refuse that.
    pkg "$d/keyed-old/Program.bin" B1229P02 a "$keyed" --sign "$k/signer1.pem" &&
        pkg "$d/keyed/B1229P03.bin" B1229P03 b "$keyed" --sign "$k/signer1.pem" || return 1
    cp "$d/program.b" "$d/program.t"
    printf 'X' | dd of="$d/program.t" bs=1 seek=5000 conv=notrunc 2>/dev/null
    "$mk" create -o "$d/bad/Program.bin" --inner KDPQV100R002B03 --pub B1229P03 \
        --compat "OTHER,$DELTA_BOARD" --image 3="$d/uImage.b" --image 4="$d/program.t" \
        --image 5="$d/activex.b" --updater "$keyed" >/dev/null &&
        dd if="$d/keyed/B1229P03.bin" of="$d/bad/Program.bin" bs=1 skip=1952 seek=1952 count=96 \
            conv=notrunc 2>/dev/null &&
        "$mk" delta create --from "$d/keyed-old/Program.bin" --to "$d/bad/Program.bin" \
            -o "$d/keyed/Program.bin" --full B1229P03.bin --no-updater-base >/dev/null &&
        "$mk" delta create --from "$d/keyed-old/Program.bin" --to "$d/bad/Program.bin" \
            -o "$d/keyed/nofull.delta" --full missing.bin --no-updater-base >/dev/null || return 1
    delta_prepare_ranges "$d" pkg || return 1
    delta_zeros "$d/huge" || return 1
    delta_released || return 1
    # bench_delta: the packages of real binaries bench/delta/rows made, if any.
    b=$RIG_SRC_DIR/build/bench/delta/minor
    mkdir -p "$d/bench"
    if [ -f "$b/new.delta" ]; then
        cp "$b/old.bin" "$b/new.bin" "$d/bench/" && cp "$b/new.delta" "$d/bench/Program.bin" &&
            mkdir -p "$d/bench/old" && mv "$d/bench/old.bin" "$d/bench/old/Program.bin" || return 1
    fi
    rig_serve_http "$d/http" 8096 && rig_serve_http "$d/keyed" 8097 &&
        rig_serve_http "$d/bench" 8098 || return 1
    rig_serve 8099 python3 -u "$RIG_SRC_DIR/tests/transfer/fault_http.py" 0 "$d/ranges" &&
        ln -f "$RIG_HOST_DIR/http-8099.log" "$d/ranges-server.log" || return 1
    rig_tls $DELTA_TLS_HOST >/dev/null && rig_serve_https 8446 "$d/ranges" server &&
        rig_serve_http "$d/huge" 8100 && touch "$d/.made"
}

# delta_zeros DIR: DIR/Program.bin, a delta of some 130 KB whose target is
# 2^31-1 bytes of zeros (1024 plain segments, each a zstd frame of up to
# 2 MiB of zeros), naming full.bin, which is not there.
delta_zeros() {
    mkdir -p "$1" &&
        head -c 2097152 /dev/zero | zstd -q -3 -c >"$1/z2m" &&
        head -c 2097151 /dev/zero | zstd -q -3 -c >"$1/zlast" &&
        python3 - "$1" <<'EOF'
import os, struct, sys
d = sys.argv[1]
z2m, zlast = (open(os.path.join(d, n), "rb").read() for n in ("z2m", "zlast"))
segs = [(2097152, z2m)] * 1023 + [(2097151, zlast)]
head = bytearray(4096)
struct.pack_into("<I", head, 2048, 1)
head[2052:2060] = b"PKGDELTA"
struct.pack_into("<IIIIQ", head, 2196, 1, 0, len(segs), 0, sum(n for n, _ in segs))
head[2220:2252] = os.urandom(32)
head[2252:2260] = b"full.bin"
table = b"".join(struct.pack("<IIIIQ", 0, 0, n, 0, len(z)) for n, z in segs)
with open(os.path.join(d, "Program.bin"), "wb") as f:
    f.write(bytes(head) + table + struct.pack("<I", 0) + b"".join(z for _, z in segs))
EOF
}

# delta_prepare_ranges DIR PKG: the packages of format 2 in DIR/ranges. Their
# updater is the guest's program as the rig strips it (the running updater);
# other.bin carries another build of it; field/ is the old version with a
# web plug-in changed in the field.
delta_prepare_ranges() {
    d=$1 pkg=$2
    mkdir -p "$d/ranges" "$d/field"
    u=$d/update.stripped
    arm-linux-gnueabihf-strip -o "$u" "$RIG_UPDATE_ARMHF" &&
        cp "$u" "$d/update.other" && printf 'another build' >>"$d/update.other" || return 1
    $pkg "$d/ranges/old.bin" B1229P02 a "$u" && $pkg "$d/ranges/other.bin" B1229P02 a "$d/update.other" &&
        $pkg "$d/ranges/B1229P03.bin" B1229P03 b "$u" || return 1
    "$mk" delta create --from "$d/ranges/old.bin" --to "$d/ranges/B1229P03.bin" \
        -o "$d/ranges/Program.bin" >/dev/null &&
        "$mk" delta create --from "$d/ranges/other.bin" --to "$d/ranges/B1229P03.bin" \
            -o "$d/ranges/other.delta" --full B1229P03.bin >/dev/null || return 1
    cp "$d/activex.a" "$d/activex.c" && delta_edit "$d/activex.c" 99 &&
        "$mk" create -o "$d/field/Program.bin" --inner KDPQV100R002B02 --pub B1229P02 \
            --compat "OTHER,$DELTA_BOARD" --image 3="$d/uImage.a" --image 4="$d/program.a" \
            --image 5="$d/activex.c" --updater "$u" >/dev/null || return 1
    # The scenarios that count the server's range requests run at once on
    # several machines against this one server: each asks under a folder of
    # its own, so that it counts only its own requests.
    for t in updater_base other_build field_web; do
        mkdir -p "$d/ranges/$t" &&
            ln -f "$d/ranges/Program.bin" "$d/ranges/other.delta" "$d/ranges/B1229P03.bin" \
                "$d/ranges/$t/" || return 1
    done
    rig_want delta_len_updater "$(stat -c %s "$u")"
    rig_want delta_len_target "$(stat -c %s "$d/ranges/B1229P03.bin")"
}

# --- guest ---------------------------------------------------------------------

delta_setup() {
    rig_setup && rig_recorder "$DELTA_BOARD" || fail "rig"
}

# delta_run PROGRAM ARGS...
delta_run() {
    rig_run_reset
    "$@" >/tmp/upd.out 2>&1
    upd_status=$?
    echo "--- $* -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 14
}

# delta_parts: MD5 of the three partitions over the new images' lengths.
delta_parts() {
    printf '%s %s %s' "$(rig_md5 -l "$(rig_expect delta_len_uImage.b)" /dev/mtd4)" \
        "$(rig_md5 -l "$(rig_expect delta_len_program.b)" /dev/mtd5)" \
        "$(rig_md5 -l "$(rig_expect delta_len_activex.b)" /dev/mtd6)"
}

delta_check_new() {
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "kernel partition holds the new image" \
        [ "$(rig_md5 -l "$(rig_expect delta_len_uImage.b)" /dev/mtd4)" = "$(rig_expect delta_uImage.b)" ]
    check "application partition holds the new image" \
        [ "$(rig_md5 -l "$(rig_expect delta_len_program.b)" /dev/mtd5)" = "$(rig_expect delta_program.b)" ]
    check "web plug-in partition holds the new image" \
        [ "$(rig_md5 -l "$(rig_expect delta_len_activex.b)" /dev/mtd6)" = "$(rig_expect delta_activex.b)" ]
    check "progress ends at 100" [ "$(cat /tmp/update_rate.log)" = 100 ]
}

# delta_install_old PROGRAM DIR [KEY]: the old version installed from the
# share, as a device in the field has it (its application image's MD5 KEY).
delta_install_old() {
    delta_run "$1" -local "$2" all -w
    [ "$upd_status" -eq 0 ] || fail "full install of the old version"
    [ -z "${3:-}" ] || [ "$(rig_md5 -l $DELTA_PROGRAM /dev/mtd5)" = "$(rig_expect "$3")" ] ||
        fail "old application image not installed"
}

scenario_delta_http() {
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/old delta_program.a
    delta_run "$RIG_UPDATE" -skyhold $DELTA_URL/Program.bin all
    check "rebuilt from the delta" grep -q 'package rebuilt from the delta' /var/log/update.log
    check "no full package fetched" sh -c '! grep -q "fetching the full package" /var/log/update.log'
    check "download complete" grep -q '^Stat:0,DownladRate:100$' /tmp/download_stat.log
    delta_check_new
}

scenario_delta_mismatch() {
    delta_setup
    # The partitions hold whatever nandsim starts with: not the delta's bases.
    # Python's http.server answers a range request with the whole file.
    delta_run "$RIG_UPDATE" -skyhold $DELTA_URL/Program.bin all
    check "one line names the image" grep -q \
        "delta: installed image is not the delta's base: uImage.bin: its bytes come from the full package" \
        /var/log/update.log
    check "a server without ranges: one line names the full package" grep -q \
        "delta not used (the server of the full package answers no byte ranges): fetching the full package $DELTA_URL/B1229P03.bin" \
        /var/log/update.log
    delta_check_new
}

# delta_ranged PATH: the number of requests with a Range the server logged
# for PATH since the mark delta_mark took.
delta_mark() {
    delta_seen=$(wc -l <"$DELTA_SERVER_LOG")
}
delta_ranged() {
    tail -n +$((delta_seen + 1)) "$DELTA_SERVER_LOG" | grep -c "^REQUEST $1 range=bytes=" || true
}

# delta_fetched K: the rebuild's line with K bytes fetched.
delta_fetched() {
    t=$(rig_expect delta_len_target)
    check "$1 bytes fetched" grep -q \
        "delta: $((t - $1)) of $t bytes rebuilt from the installed images, $1 fetched from " /var/log/update.log
}

scenario_delta_updater_base() {
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/old delta_program.a
    delta_mark
    delta_run "$RIG_UPDATE" -skyhold $DELTA_RANGES/file/updater_base/Program.bin all
    delta_fetched 0
    check "no range asked of the server" [ "$(delta_ranged /file/updater_base/B1229P03.bin)" = 0 ]
    check "no full package fetched" sh -c '! grep -q "fetching the full package" /var/log/update.log'
    delta_check_new
}

scenario_delta_other_build() {
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/old delta_program.a
    delta_mark
    # The delta's updater base is another build than the one running.
    delta_run "$RIG_UPDATE" -skyhold $DELTA_RANGES/file/other_build/other.delta all
    check "the updater named" grep -q \
        "delta: running updater cannot be read: updater: its bytes come from the full package" \
        /var/log/update.log
    delta_fetched "$(rig_expect delta_len_updater)"
    check "one range request, for the updater" [ "$(delta_ranged /file/other_build/B1229P03.bin)" = 1 ]
    delta_check_new
}

# delta_field URL: the old version with its web plug-in changed in the field,
# then the delta at URL.
delta_field() {
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/field delta_program.a
    delta_mark
    delta_run "$RIG_UPDATE" -skyhold "$1" all
    check "the web plug-in named" grep -q \
        "delta: installed image is not the delta's base: Activex.bin: its bytes come from the full package" \
        /var/log/update.log
}

scenario_delta_field_web() {
    delta_field $DELTA_RANGES/file/field_web/Program.bin
    delta_fetched "$(rig_expect delta_len_activex.b)"
    check "one range request, for the web plug-in" [ "$(delta_ranged /file/field_web/B1229P03.bin)" = 1 ]
    check "no full package fetched" sh -c '! grep -q "fetching the full package" /var/log/update.log'
    delta_check_new
}

# delta_full_after WHY: the line that gives up the ranges, and the full package.
delta_full_after() {
    check "one line says why, then the full package" grep -q \
        "delta not used ($1): fetching the full package $DELTA_RANGES/$2/B1229P03.bin" /var/log/update.log
    check "nothing counted as fetched by ranges" sh -c '! grep -q " fetched from " /var/log/update.log'
    delta_check_new
}

scenario_delta_range_refused() {
    delta_field $DELTA_RANGES/norange/Program.bin
    delta_full_after "the server of the full package answers no byte ranges" norange
}

scenario_delta_range_cut() {
    delta_field $DELTA_RANGES/cutrange/Program.bin
    delta_full_after "byte ranges of the full package cannot be fetched" cutrange
}

scenario_delta_range_wrong() {
    delta_field $DELTA_RANGES/wrongrange/Program.bin
    delta_full_after "rebuilt package is not the delta's target" wrongrange
}

scenario_delta_range_https() {
    delta_setup
    printf '127.0.0.1\tlocalhost\n10.0.2.100\t%s\n' $DELTA_TLS_HOST >/etc/hosts
    cp /rig/data/tls/ca.crt /etc/ssl/certs/ca-certificates.crt || fail "CA bundle"
    delta_install_old "$RIG_UPDATE" $DELTA_D/field delta_program.a
    delta_run "$RIG_UPDATE" -skyhold $DELTA_RANGES_TLS/file/Program.bin all
    delta_fetched "$(rig_expect delta_len_activex.b)"
    check "no full package fetched" sh -c '! grep -q "fetching the full package" /var/log/update.log'
    delta_check_new
}

scenario_delta_damaged() {
    delta_setup
    [ -x "$RIG_UPDATE_KEYED" ] || fail "no keyed program in the share"
    delta_install_old "$RIG_UPDATE_KEYED" $DELTA_D/keyed-old delta_program.a
    before=$(delta_parts)
    # The full package it names is missing: a download failure, nothing erased.
    delta_run "$RIG_UPDATE_KEYED" -skyhold http://10.0.2.100:8097/nofull.delta all
    check "signature check refused the rebuilt package" grep -q \
        'delta not used (rebuilt package refused by its signature check): fetching the full package http://10.0.2.100:8097/missing.bin' \
        /var/log/update.log
    check "failed as a download failure" grep -q 'File too small, maybe no file on website.' /var/log/update.log
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    check "no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
    check "partitions as before" [ "$(delta_parts)" = "$before" ]
    # With the full package beside it: refused the same way, then installed.
    delta_run "$RIG_UPDATE_KEYED" -skyhold http://10.0.2.100:8097/Program.bin all
    check "fell back to the full package" grep -q \
        'delta not used (rebuilt package refused by its signature check): fetching the full package http://10.0.2.100:8097/B1229P03.bin' \
        /var/log/update.log
    check "full package signature valid" grep -q 'package signature valid' /var/log/update.log
    delta_check_new
}

scenario_delta_released() {
    delta_setup
    released=$DELTA_D/released/update
    [ -x "$released" ] || fail "no released program in the share"
    delta_install_old "$RIG_UPDATE" $DELTA_D/old delta_program.a
    before=$(delta_parts)
    delta_run "$released" -local $DELTA_D/http all -w
    check "refused at the checksum" grep -q 'update check crc failed.' /tmp/upd.out
    check "checksum failure as the exit status" [ "$upd_status" -eq 252 ]
    check "no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
    check "partitions as before" [ "$(delta_parts)" = "$before" ]
    # A delta of format 2 (the updater base) begins as one of format 1.
    delta_run "$released" -local $DELTA_D/ranges all -w
    check "format 2 refused at the checksum" grep -q 'update check crc failed.' /tmp/upd.out
    check "format 2: checksum failure as the exit status" [ "$upd_status" -eq 252 ]
    check "format 2: no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
    check "format 2: partitions as before" [ "$(delta_parts)" = "$before" ]
}

# The minor release of bench/delta/rows: the rebuild's time as the program
# logs it, against the full package's download at 1 MB/s.
scenario_bench_delta() {
    figure="delta rebuild, minor release, in the program, vs the full package at 1 MB/s"
    [ -f $DELTA_D/bench/Program.bin ] || { echo "no packages of bench/delta/rows: run bench/run first"; exit 0; }
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/bench/old
    delta_run "$RIG_UPDATE" -skyhold http://10.0.2.100:8098/Program.bin all -w
    [ "$upd_status" -eq 0 ] || fail "delta update"
    s=$(sed -n 's/.*package rebuilt from the delta: [0-9]* bytes in \([0-9.]*\) s.*/\1/p' /var/log/update.log)
    [ -n "$s" ] || fail "no rebuild time in the log"
    full=$(stat -c %s $DELTA_D/bench/new.bin)
    awk -v t="$s" -v f="$full" -v fig="$figure" 'BEGIN { d = f / 1000000;
        printf "row\t%s\t%.2f s\t%.2f s\t%.3f\t<= 1.0\n", fig, t, d, t / d }'
}

# A delta whose target cannot fit in /tmp (the guest's RAM) is refused
# before a byte of it is written; its full package is missing: the run
# fails as a failed download, nothing erased.
scenario_delta_tmp_room() {
    delta_setup
    delta_install_old "$RIG_UPDATE" $DELTA_D/old delta_program.a
    before=$(delta_parts)
    delta_run "$RIG_UPDATE" -skyhold http://10.0.2.100:8100/Program.bin all
    check "refused for its size" grep -q \
        'delta not used (target larger than the free space of /tmp): fetching the full package http://10.0.2.100:8100/full.bin' \
        /var/log/update.log
    check "the figures logged" grep -q "the delta's target of 2147483647 bytes does not fit in /tmp" \
        /var/log/update.log
    check "no rebuilt package left" [ ! -e /tmp/Program.bin ]
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    check "no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
    check "partitions as before" [ "$(delta_parts)" = "$before" ]
}
