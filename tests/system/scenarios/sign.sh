# Signed packages in the recorder: the program built with trusted keys
# (rig_keyed: signer1 and signer2 of this work tree) installs only packages,
# and single images, signed by one of them, and refuses everything else
# before a partition is erased or an updater carried in the package runs.
# The packages are made here by mkpkg; "other" is a key nobody trusts.
SCENARIOS="sign_install:ubi sign_tampered:ubi sign_untrusted:ubi sign_swap:ubi sign_debug:ubi sign_sealed:ubi"

SIGN_BOARD=HXB-D310-K08@32-B
SIGN_KERNEL=524288
SIGN_PROGRAM=1048576
SIGN_ACTIVEX=131072
SIGN_D=/rig/data/sign
SIGN_URL=http://10.0.2.100:8084/Program.bin
SIGN_SWAPD=http://10.0.2.100:8085
SIGN_CANARY=/tmp/canary.ran
# The exit status and the log line of a refused package.
SIGN_REFUSED=252
SIGN_LINE='package signature refused:'

# --- host ----------------------------------------------------------------------

# sign_tamper SRC DST KIND: SRC with one field of its header region changed,
# its signature block kept: the header text (the public version), the
# compatibility list (a board name), the table (a flash offset).
sign_tamper() {
    python3 - "$1" "$2" "$3" <<'EOF'
import sys
src, dst, kind = sys.argv[1:]
b = bytearray(open(src, "rb").read())
if kind == "head":
    i = b.index(b"$B1229P02$") + 8
    b[i] = ord("9")
elif kind == "compat":
    i = b.index(b"OTHER", 256) + 4
    b[i] = ord("X")
elif kind == "table":
    i = 2052 + 3 * 144 + 136
    b[i:i + 4] = (0x20000).to_bytes(4, "little")
open(dst, "wb").write(b)
EOF
}

# sign_transplant SIGNED DST: DST (made afresh, its checksum right) takes
# SIGNED's signature block, as a package changed after signing would.
sign_transplant() {
    dd if="$1" of="$2" bs=1 skip=1952 seek=1952 count=96 conv=notrunc 2>/dev/null
}

# The host side of sign_swap: GET /swap writes package B over package A in
# place (the share's file keeps its inode, so an open file sees the new
# bytes), GET /restore writes A back; each answers once the bytes are there.
sign_swapd() {
    cat >"$1/swapd.py" <<'EOF'
import http.server, os, shutil, sys
d = sys.argv[1]
def put(src):
    with open(os.path.join(d, src), "rb") as f, open(os.path.join(d, "swap/Program.bin"), "r+b") as o:
        shutil.copyfileobj(f, o)
        o.flush()
        os.fsync(o.fileno())
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        src = {"/swap": "swap-b.bin", "/restore": "swap-a.bin"}.get(self.path)
        if src:
            put(src)
        self.send_response(200 if src else 404)
        self.end_headers()
        self.wfile.write(b"done\n")
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print("Serving HTTP on 127.0.0.1 port %d" % s.server_address[1], flush=True)
s.serve_forever()
EOF
    rig_serve 8085 python3 -u "$1/swapd.py" "$1"
}

host_prepare() {
    d=$1/sign
    [ -f "$d/.made" ] && return 0
    mk=$(rig_mkpkg) || return 1
    keyed=$(rig_keyed) || return 1
    k=$RIG_KEYS
    mkdir -p "$d"
    for n in signer1 signer2 other; do
        rig_want "sign_id_$n" "$(rig_key_id $n)"
    done
    rig_random "$d/uImage" $SIGN_KERNEL
    rig_random "$d/program" $SIGN_PROGRAM
    rig_random "$d/activex" $SIGN_ACTIVEX
    rig_random "$d/mark" 131072
    for f in uImage program activex; do
        rig_want "sign_$f" "$(rig_md5 "$d/$f")"
        rig_random "$d/$f.b" $(($(stat -c %s "$d/$f")))
        rig_want "sign_$f.b" "$(rig_md5 "$d/$f.b")"
    done
    # An updater that only leaves a trace: wherever it runs, a check sees it.
    printf '#!/bin/sh\necho "$0 $*" >>%s\n' "$SIGN_CANARY" >"$d/canary.sh"
    printf '#!/bin/sh\necho "second $0 $*" >>%s\n' "$SIGN_CANARY" >"$d/canary2.sh"
    pkg() {
        out=$d/$1/Program.bin
        shift
        mkdir -p "${out%/*}"
        "$mk" create -o "$out" --inner KDPQV100R002B07 --pub B1229P02 --compat "OTHER,$SIGN_BOARD" "$@" >/dev/null
    }
    # pkgi NAME ARGS...: with the three images.
    pkgi() {
        n=$1
        shift
        pkg "$n" --image 3="$d/uImage" --image 4="$d/program" --image 5="$d/activex" "$@"
    }
    # The canary carries no key marker: mkpkg signs it only when told.
    pkgi http --updater "$keyed" --sign "$k/signer1.pem" &&
        pkgi second --updater "$keyed" --sign "$k/signer2.pem" &&
        pkgi canary --updater "$d/canary.sh" --sign "$k/signer1.pem" --any-updater &&
        pkgi unsigned --updater "$d/canary.sh" &&
        pkgi other --updater "$d/canary.sh" --sign "$k/other.pem" --any-updater &&
        pkgi swap --sign "$k/signer1.pem" &&
        pkg swapb --image 3="$d/uImage.b" --image 4="$d/program.b" --image 5="$d/activex.b" \
            --sign "$k/signer1.pem" || return 1
    # The canary package changed after signing, one part at a time; an image
    # and the updater changed with the checksum made right again.
    for t in head compat table; do
        mkdir -p "$d/t-$t"
        sign_tamper "$d/canary/Program.bin" "$d/t-$t/Program.bin" $t || return 1
    done
    cp "$d/program" "$d/program.t"
    printf 'X' | dd of="$d/program.t" bs=1 seek=4000 conv=notrunc 2>/dev/null
    pkg t-image --image 3="$d/uImage" --image 4="$d/program.t" --image 5="$d/activex" --updater "$d/canary.sh" &&
        pkgi t-updater --updater "$d/canary2.sh" || return 1
    for t in image updater; do
        sign_transplant "$d/canary/Program.bin" "$d/t-$t/Program.bin"
    done
    for t in head compat table image updater; do
        "$mk" info "$d/t-$t/Program.bin" | grep -q 'matches' || { echo "t-$t: checksum" >&2; return 1; }
        ! "$mk" verify "$d/t-$t/Program.bin" --pub "$k/signer1.pub.pem" >/dev/null ||
            { echo "t-$t: still verifies" >&2; return 1; }
    done
    cp "$d/swap/Program.bin" "$d/swap-a.bin"
    cp "$d/swapb/Program.bin" "$d/swap-b.bin"
    # Bare images for -debug: the kernel over TFTP with its detached block
    # (signed for the item uImage, the file's name), locally without one,
    # with one by an untrusted key, with the block of another image, with
    # the web plug-in image and its own valid block renamed to uImage and
    # uImage.sig, and with a block of the old form that named no item.
    mkdir -p "$1/tftp/sign" "$d/dbg-none" "$d/dbg-other" "$d/dbg-wrong" "$d/dbg-item" "$d/dbg-old"
    cp "$d/uImage" "$1/tftp/sign/uImage"
    "$mk" sign-image "$1/tftp/sign/uImage" --key "$k/signer1.pem" >/dev/null || return 1
    "$mk" verify-image "$1/tftp/sign/uImage" --item uImage --pub "$k/signer1.pub.pem" >/dev/null || return 1
    cp "$d/uImage.b" "$d/dbg-none/uImage"
    cp "$d/uImage.b" "$d/dbg-other/uImage"
    "$mk" sign-image "$d/dbg-other/uImage" --key "$k/other.pem" >/dev/null || return 1
    cp "$d/uImage.b" "$d/dbg-wrong/uImage"
    cp "$1/tftp/sign/uImage.sig" "$d/dbg-wrong/uImage.sig"
    cp "$d/activex" "$d/dbg-item/activex.img"
    "$mk" sign-image "$d/dbg-item/activex.img" --key "$k/signer1.pem" >/dev/null &&
        mv "$d/dbg-item/activex.img" "$d/dbg-item/uImage" &&
        mv "$d/dbg-item/activex.img.sig" "$d/dbg-item/uImage.sig" || return 1
    cp "$d/uImage.b" "$d/dbg-old/uImage"
    "$mk" sign-image "$d/dbg-old/uImage" --key "$k/signer1.pem" >/dev/null || return 1
    printf '\001' | dd of="$d/dbg-old/uImage.sig" bs=1 seek=8 conv=notrunc 2>/dev/null
    rig_serve_http "$d/http" 8084 && sign_swapd "$d" && touch "$d/.made"
}

# --- guest ---------------------------------------------------------------------

# The recorder at its installed version, with the keyed program; a marker in
# the first erase block of the kernel, application and web plug-in
# partitions, so that an erase shows.
sign_setup() {
    rig_setup && rig_recorder "$SIGN_BOARD" || fail "rig"
    [ -x "$RIG_UPDATE_KEYED" ] || fail "no keyed program in the share"
    for m in 4 5 6; do
        /usr/lib/rig/nandwrite.mtd-utils -q -p /dev/mtd$m $SIGN_D/mark || fail "marker on mtd$m"
    done
    sign_before=$(sign_parts)
}

# MD5 of the first MiB of the three partitions: the marker and all that any
# of these packages writes there (a whole read of the 97 MiB application
# partition costs the emulated CPU many seconds).
SIGN_PARTS_LEN=1048576
sign_parts() {
    for m in 4 5 6; do
        printf '%s ' "$(rig_md5 -l $SIGN_PARTS_LEN /dev/mtd$m)"
    done
}

sign_run() {
    rig_run_reset
    "$RIG_UPDATE_KEYED" "$@" >/tmp/upd.out 2>&1
    upd_status=$?
    echo "--- update $* -> $upd_status"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 12
}

# sign_check_refused REASON KEY: the run was refused with this reason and key
# id before anything was erased or run.
sign_check_refused() {
    check "refused" [ "$upd_status" -eq $SIGN_REFUSED ]
    check "log: $1, key id $2" grep -q "$SIGN_LINE $1, key id $2\$" /var/log/update.log
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    check "no updater unpacked" [ ! -e /tmp/busybox ]
    check "the package's updater never ran" [ ! -e $SIGN_CANARY ]
    check "no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
    check "partitions as before" [ "$(sign_parts)" = "$sign_before" ]
}

# The three images of every package but swapb are in their partitions.
sign_check_written() {
    check "kernel partition" [ "$(rig_md5 -l $SIGN_KERNEL /dev/mtd4)" = "$(rig_expect sign_uImage)" ]
    check "application partition" [ "$(rig_md5 -l $SIGN_PROGRAM /dev/mtd5)" = "$(rig_expect sign_program)" ]
    check "web plug-in partition" [ "$(rig_md5 -l $SIGN_ACTIVEX /dev/mtd6)" = "$(rig_expect sign_activex)" ]
    check "progress ends at 100" [ "$(cat /tmp/update_rate.log)" = 100 ]
}

# Over HTTP, signed by the first key; from the share, signed by the second.
# Both carry the keyed program, which checks the package again after the
# hand-over.
scenario_sign_install() {
    sign_setup
    id1=$(rig_expect sign_id_signer1)
    id2=$(rig_expect sign_id_signer2)
    sign_run -skyhold $SIGN_URL all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "log: the keys in force" grep -q "trusted package keys: $id1 $id2\$" /var/log/update.log
    check "log: valid, key id $id1" grep -q "package signature valid, key id $id1\$" /var/log/update.log
    check "checked again by the package's updater" [ "$(grep -c "package signature valid, key id $id1\$" /var/log/update.log)" -eq 2 ]
    check "handed over" grep -q 'Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local' /tmp/upd.out
    sign_check_written
    check "rebooted" [ "$(grep -c TERM /rig/reboots 2>/dev/null)" -eq 3 ]
    sign_run -local $SIGN_D/second all -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "copied into RAM before the check" grep -q "update relocate $SIGN_D/second/Program.bin -> /tmp/Program.bin" /var/log/update.log
    check "log: valid, key id $id2" grep -q "package signature valid, key id $id2\$" /var/log/update.log
    sign_check_written
}

# The canary package changed in each part after signing: refused, whatever
# the part. The unchanged package then runs its updater: the canary would
# have been seen.
scenario_sign_tampered() {
    sign_setup
    id1=$(rig_expect sign_id_signer1)
    for t in head compat table image updater; do
        echo "inject: the package's $t changed after signing"
        sign_run -local $SIGN_D/t-$t all
        sign_check_refused "bad signature" "$id1"
    done
    sign_run -local $SIGN_D/canary all -w
    check "the unchanged package runs its updater" grep -q '^/tmp/busybox update -local /tmp/ all -w -loop$' $SIGN_CANARY
}

# No signature, an untrusted key, "-f" (no checksum, no version gate) with
# both, and the relaunch path of an unrecognised word, which unpacks and
# runs the package's updater only after the check.
scenario_sign_untrusted() {
    sign_setup
    id1=$(rig_expect sign_id_signer1)
    sign_run -local $SIGN_D/unsigned all
    sign_check_refused "no signature block" none
    sign_run -local $SIGN_D/other all
    sign_check_refused "unknown key" "$(rig_expect sign_id_other)"
    sign_run -local $SIGN_D/unsigned all -f
    sign_check_refused "no signature block" none
    sign_run -local $SIGN_D/t-image all -f
    sign_check_refused "bad signature" "$id1"
    sign_run -local $SIGN_D/t-updater all newopt
    check "refused" [ "$upd_status" -ne 0 ]
    check "console: bad signature" grep -q "$SIGN_LINE bad signature, key id $id1\$" /tmp/upd.out
    check "progress 101" [ "$(cat /tmp/update_rate.log)" = 101 ]
    check "no updater unpacked" [ ! -e /tmp/busybox ]
    check "the package's updater never ran" [ ! -e $SIGN_CANARY ]
    sign_run -local $SIGN_D/canary all newopt
    check "the signed package's updater got the word" grep -q -- "newopt.*-loop" $SIGN_CANARY
    check "partitions as before" [ "$(sign_parts)" = "$sign_before" ]
}

# sign_swap_at CONDITION...: a local update of package A on the share; once
# the condition holds the program is stopped, the host writes package B
# (other images, signed too) over A in place, and the program goes on.
sign_swap_at() {
    rig_run_reset
    wget -q -O /dev/null $SIGN_SWAPD/restore || fail "the host restored package A"
    "$RIG_UPDATE_KEYED" -local $SIGN_D/swap all -w >/tmp/upd.out 2>&1 &
    run=$!
    i=0
    until "$@"; do
        kill -0 "$run" 2>/dev/null || fail "the update ended first: $(tail -n 5 /tmp/upd.out)"
        usleep 20000
        i=$((i + 1))
        [ $i -lt 6000 ] || fail "condition not met: $*"
    done
    kill -STOP "$run"
    inject=$(tail -n 1 /var/log/update.log)
    wget -q -O /dev/null $SIGN_SWAPD/swap || fail "the host replaced the package"
    kill -CONT "$run"
    wait "$run"
    upd_status=$?
    echo "inject: package B written over A, the program stopped after: $inject"
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 6
}

# Installed: all of A or all of B, never a mix; refused: nothing written.
sign_check_one_package() {
    if [ "$upd_status" -ne 0 ]; then
        sign_check_refused "bad signature" "$(rig_expect sign_id_signer1)"
        return
    fi
    k=$(rig_md5 -l $SIGN_KERNEL /dev/mtd4)
    p=$(rig_md5 -l $SIGN_PROGRAM /dev/mtd5)
    a=$(rig_md5 -l $SIGN_ACTIVEX /dev/mtd6)
    for sfx in "" .b; do
        if [ "$k $p $a" = "$(rig_expect sign_uImage$sfx) $(rig_expect sign_program$sfx) $(rig_expect sign_activex$sfx)" ]; then
            echo "ok: installed package ${sfx:-.a}, whole"
            return
        fi
    done
    fail "the partitions hold a mix of packages A and B"
}

sign_logged() {
    grep -q "$1" /var/log/update.log 2>/dev/null
}

# The package replaced on the host while the copy into RAM may be under way,
# and after its check: what is installed is what was verified.
scenario_sign_swap() {
    sign_setup
    sign_swap_at sign_logged "update relocate $SIGN_D/swap/Program.bin"
    sign_check_one_package
    sign_setup
    sign_swap_at sign_logged "package signature valid"
    check "the verified package installs" [ "$upd_status" -eq 0 ]
    sign_check_written
}

# -debug: a bare image with a valid detached block is written; one without,
# with an untrusted key's, with another image's block, another item's image
# with its own valid block, or a block of the old form is refused before the
# partition is touched.
scenario_sign_debug() {
    sign_setup
    id1=$(rig_expect sign_id_signer1)
    sign_run -tftp 10.0.2.2 -path sign -d uImage -w
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "log: image valid, key id $id1" grep -q "image signature valid, key id $id1: /tmp/uImage\$" /tmp/upd.out
    check "kernel partition" [ "$(rig_md5 -l $SIGN_KERNEL /dev/mtd4)" = "$(rig_expect sign_uImage)" ]
    sign_before=$(sign_parts)
    for c in "none:no signature block:none" "other:unknown key:$(rig_expect sign_id_other)" \
        "wrong:bad signature:$id1" "item:bad signature:$id1" \
        "old:signature block of another form:$id1"; do
        dir=${c%%:*}
        rest=${c#*:}
        sign_run -local $SIGN_D/dbg-$dir -d uImage -w
        check "refused" [ "$upd_status" -ne 0 ]
        check "console: ${rest%%:*}, key id ${rest#*:}" grep -q "image signature refused: ${rest%%:*}, key id ${rest#*:}: /tmp/uImage\$" /tmp/upd.out
        check "no flash tool ran" sh -c '! grep -q "nandwrite\|flash_eraseall\|flashcp" /rig/calls.log /tmp/upd.out 2>/dev/null'
        check "kernel partition as before" [ "$(sign_parts)" = "$sign_before" ]
    done
}

# sign_as_user LINE: runs the shell line as another local user (uid 65534).
sign_as_user() {
    grep -q '^nobody:' /etc/passwd 2>/dev/null ||
        echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
    grep -q '^nogroup:' /etc/group 2>/dev/null || echo 'nogroup:x:65534:' >>/etc/group
    su -s /bin/sh nobody -c "$1"
}

# sign_sealed_ran STATUS DIR: the run ended well, and the checked canary
# package's updater ran, handed DIR, the user's updater never.
sign_sealed_ran() {
    upd_status=$1
    tr '\r' '\n' </tmp/upd.out | grep -v '^$' | tail -n 6
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "the checked package's updater ran on $2" grep -q "^/tmp/busybox update -local $2 all -w -loop\$" $SIGN_CANARY
    check "the user's updater never ran" sh -c "! grep -q second $SIGN_CANARY"
}

# What was checked is what is used, with another local user beside the
# update and /tmp shared as on the device (1777): root's package on a RAM
# file system of that user's, replaced by the user once its check passed
# (held at the service stop); and root's package at
# /tmp/Program.bin.d/Program.bin with a file of the user's at
# /tmp/Program.bin, where the directory taken from the path ("/tmp/")
# points.
scenario_sign_sealed() {
    sign_setup
    chmod 1777 /tmp
    mkdir -p /mnt/user
    mount -t tmpfs -o uid=65534,gid=65534,mode=0755 tmpfs /mnt/user || fail "a tmpfs of the user's"
    cp $SIGN_D/canary/Program.bin /mnt/user/Program.bin
    echo "inject: the user moves a package of theirs over root's once it is checked"
    rig_run_reset
    : >/rig/hold.pg_ctl
    "$RIG_UPDATE_KEYED" -local /mnt/user all -w >/tmp/upd.out 2>&1 &
    run=$!
    rig_wait 120 "the service stop" [ -e /rig/held.pg_ctl ]
    sign_as_user "cp $SIGN_D/t-updater/Program.bin /mnt/user/new && mv -f /mnt/user/new /mnt/user/Program.bin" ||
        fail "the user's swap"
    rm -f /rig/hold.pg_ctl
    wait $run
    sign_sealed_ran $? /tmp/
    check "checked and used as the program's copy" grep -q "update relocate /mnt/user/Program.bin -> /tmp/Program.bin" /var/log/update.log
    umount /mnt/user

    echo "inject: a file of the user's at /tmp/Program.bin, root's package in /tmp/Program.bin.d"
    rig_run_reset
    mkdir -p /tmp/Program.bin.d
    cp $SIGN_D/canary/Program.bin /tmp/Program.bin.d/Program.bin
    sign_as_user "cp $SIGN_D/t-updater/Program.bin /tmp/Program.bin" || fail "the user's file"
    "$RIG_UPDATE_KEYED" -local /tmp/Program.bin.d all -w >/tmp/upd.out 2>&1
    sign_sealed_ran $? /tmp
    check "log: the directory taken from the path" grep -q "package directory /tmp/ holds another file than /tmp/Program.bin.d/Program.bin: handed over on /tmp/Program.bin" /var/log/update.log
}
