# Host-side helpers for the scenario files' host_prepare (POSIX sh). Test
# data is made here: the guest's /dev/urandom is slow under emulation.
#
#   rig_random FILE BYTES           random data
#   rig_want KEY MD5                record an expected checksum for the guest
#   rig_md5 FILE...                 MD5 of the files' contents, concatenated
#   rig_md5_padded TOTAL FILE...    MD5 of the files followed by 0xFF up to
#                                   TOTAL bytes (an erased flash's rest)
#   rig_ff BYTES                    that many 0xFF bytes on standard output
#   rig_slice FILE OFFSET LENGTH    a byte range of a file on standard output
#   rig_data_pages                  standard input with each page's spare
#                                   area (2048 + 64 bytes a page) removed
#   rig_serve_ftp DIR GUESTPORT USER PASSWORD
#                                   an FTP server for DIR with one user on
#                                   127.0.0.1, reached by the guests at
#                                   10.0.2.100:GUESTPORT; its one passive port
#                                   is forwarded under the same number
#   rig_mkpkg                       path of the host's package tool (the
#                                   dev or release build's mkpkg)
#   rig_serve_http DIR GUESTPORT    an HTTP server for DIR on 127.0.0.1, on a
#                                   port the kernel chooses, reached by the
#                                   guests at 10.0.2.100:GUESTPORT; it runs
#                                   until the end of the suite
#   rig_serve GUESTPORT COMMAND...  the same for any server COMMAND that binds
#                                   127.0.0.1 and prints "Serving HTTP on
#                                   127.0.0.1 port N" (as python's http.server;
#                                   any upper-case word for HTTP)
#   rig_tls NAME...                 test TLS material for the host NAMEs in
#                                   the data share (the guest's /rig/data/tls:
#                                   ca.crt, server.crt and .key signed by it,
#                                   selfsigned.crt and .key, other-ca.crt), made
#                                   once per suite run; its host path is printed
#   rig_serve_https GUESTPORT DIR CERT [REDIRECT_BASE]
#                                   fault_http.py (tests/transfer) for DIR over
#                                   TLS with the certificate CERT of rig_tls
#                                   ("server" or "selfsigned")
#   rig_serve_dns NAME=ADDRESS...   rig/dns_server.py, reached by the guests
#                                   at 10.0.2.100:53 over TCP
#   rig_mbedtls                     the device program built against the
#                                   mbedTLS libcurl, stripped, in the data
#                                   share (the guest's $RIG_UPDATE_MBEDTLS); its
#                                   host path is printed
#   rig_keyed                       the device program that trusts this work
#                                   tree's signing keys, stripped, in the data
#                                   share (the guest's $RIG_UPDATE_KEYED); its
#                                   host path is printed
#   $RIG_KEYS                       those keys: signer1 and signer2 (trusted),
#                                   other (trusted by nobody), NAME.pem and
#                                   NAME.pub.pem, made once per work tree by
#                                   scripts/make-test-keys, never committed
RIG_PAGE=2048
RIG_OOB=64
RIG_KEYS=${RIG_HOST_DIR%/*}/keys
RIG_KEYED_BUILD=$RIG_SRC_DIR/build/armhf-static-keys
RIG_MBEDTLS_BUILD=$RIG_SRC_DIR/build/armhf-static-mbedtls
RIG_SERVER_WAIT=300 # tenths of a second for a server to say it listens

rig_random() {
    head -c "$2" /dev/urandom >"$1"
}

rig_want() {
    echo "$1 $2" >>"$RIG_DATA_DIR/expect"
}

rig_md5() {
    cat "$@" | md5sum | cut -d' ' -f1
}

rig_ff() {
    head -c "$1" /dev/zero | tr '\0' '\377'
}

rig_md5_padded() {
    total=$1
    shift
    have=$(cat "$@" | wc -c)
    { cat "$@"; rig_ff $((total - have)); } | md5sum | cut -d' ' -f1
}

rig_slice() {
    tail -c +$(($2 + 1)) "$1" | head -c "$3"
}

rig_data_pages() {
    perl -e 'binmode STDIN; binmode STDOUT;
        while (read(STDIN, $p, '$((RIG_PAGE + RIG_OOB))')) { print substr($p, 0, '$RIG_PAGE'); }'
}

rig_serve_http() {
    rig_serve "$2" python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0
}

rig_serve() {
    guest=$1
    shift
    # One server a guest port: a second would never be reached, and the
    # scenarios of both would meet the first.
    if grep -q "^$guest " "$RIG_HOST_DIR/forwards" 2>/dev/null; then
        echo "rig_serve: guest port $guest is taken by another server: $*" >&2
        return 1
    fi
    log=$RIG_HOST_DIR/http-$guest.log
    "$@" >"$log" 2>&1 </dev/null &
    pid=$!
    echo $pid >>"$RIG_HOST_DIR/servers.pid"
    i=0
    while [ $i -lt $RIG_SERVER_WAIT ] && kill -0 $pid 2>/dev/null; do
        port=$(sed -n 's/^Serving [A-Z]* on 127.0.0.1 port \([0-9]*\).*/\1/p' "$log")
        if [ -n "$port" ]; then
            echo "$guest $port" >>"$RIG_HOST_DIR/forwards"
            return 0
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "rig_serve: no server for guest port $guest: $*" >&2
    cat "$log" >&2
    return 1
}

rig_mkpkg() {
    for p in "$RIG_SRC_DIR/build/dev/tools/mkpkg/mkpkg" "$RIG_SRC_DIR/build/release/tools/mkpkg/mkpkg"; do
        [ -x "$p" ] && { echo "$p"; return 0; }
    done
    (cd "$RIG_SRC_DIR" && cmake --preset release >/dev/null && cmake --build --preset release --target mkpkg >/dev/null) &&
        echo "$RIG_SRC_DIR/build/release/tools/mkpkg/mkpkg"
}

# A port on 127.0.0.1 that is free now.
rig_free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rig_serve_ftp() {
    ctl=$(rig_free_port) && pasv=$(rig_free_port) || return 1
    log=$RIG_HOST_DIR/ftp-$2.log
    /usr/bin/python3 -u -m pyftpdlib -i 127.0.0.1 -p "$ctl" -d "$1" -u "$3" -P "$4" \
        -n 10.0.2.100 -r "$pasv-$pasv" >"$log" 2>&1 </dev/null &
    pid=$!
    echo $pid >>"$RIG_HOST_DIR/servers.pid"
    # Listening once it says so (another program may have taken the port).
    i=0
    until grep -q 'starting FTP server on' "$log"; do
        if [ $i -ge $RIG_SERVER_WAIT ] || ! kill -0 $pid 2>/dev/null; then
            echo "rig_serve_ftp: no server for guest port $2" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "$2 $ctl" >>"$RIG_HOST_DIR/forwards"
    echo "$pasv $pasv" >>"$RIG_HOST_DIR/forwards"
}

# rig_variant NAME PRESET BUILD_DIR DEPS_PREFIX [CMAKE_ARGS...]: the
# program of an armhf preset built in BUILD_DIR against the static libraries
# in DEPS_PREFIX (as scripts/build-static-deps prints it), stripped into the
# data share as NAME/update; the plain program of the other scenarios stays
# as it is. Prints the share's path.
rig_variant() {
    out=$RIG_DATA_DIR/$1/update
    preset=$2
    build=$3
    deps=$4
    shift 4
    if [ ! -x "$out" ]; then
        log=$RIG_HOST_DIR/$(basename "$build")-build.log
        (cd "$RIG_SRC_DIR" && cmake --preset "$preset" -B "$build" -DUPDATE_DEPS_PREFIX="$deps" \
            -DCURL_DIR="$deps/lib/cmake/CURL" "$@" &&
            cmake --build "$build" --target update -j 6) >"$log" 2>&1 ||
            { tail -n 40 "$log" >&2; echo "rig: the program in $build failed to build" >&2; return 1; }
        mkdir -p "${out%/*}"
        arm-linux-gnueabihf-strip -o "$out" "$build/src/update" || return 1
    fi
    echo "$out"
}

# The program with UPDATE_TRUSTED_KEYS naming signer1 and signer2, in the
# folder of the preset armhf-static-keys.
rig_keyed() {
    "$RIG_SRC_DIR/scripts/make-test-keys" "$RIG_KEYS" >/dev/null 2>&1 || return 1
    rig_variant keyed armhf-static-keys "$RIG_KEYED_BUILD" "$RIG_DEPS_PREFIX" \
        -DUPDATE_TRUSTED_KEYS="$RIG_KEYS/signer1.pub.pem;$RIG_KEYS/signer2.pub.pem"
}

# The program with TLS through mbedTLS instead of OpenSSL.
rig_mbedtls() {
    deps=$("$RIG_SRC_DIR/scripts/build-static-deps" --tls mbedtls 2>"$RIG_HOST_DIR/mbedtls-deps.log") ||
        { tail -n 20 "$RIG_HOST_DIR/mbedtls-deps.log" >&2; return 1; }
    rig_variant mbedtls armhf-static "$RIG_MBEDTLS_BUILD" "$deps"
}

rig_tls() {
    out=$RIG_DATA_DIR/tls
    if [ ! -f "$out/server.crt" ]; then
        "$RIG_SRC_DIR/tests/transfer/make-test-tls" "$out" "$@" >"$RIG_HOST_DIR/tls.log" 2>&1 ||
            { cat "$RIG_HOST_DIR/tls.log" >&2; return 1; }
    fi
    echo "$out"
}

rig_serve_https() {
    tls=$RIG_DATA_DIR/tls
    rig_serve "$1" python3 -u "$RIG_SRC_DIR/tests/transfer/fault_http.py" 0 "$2" "${4:-}" \
        "$tls/$3.crt" "$tls/$3.key"
}

rig_serve_dns() {
    rig_serve 53 python3 -u "$RIG_SRC_DIR/tests/system/rig/dns_server.py" "$@"
}

# rig_key_id NAME: the key id of a key of $RIG_KEYS (16 hex digits).
rig_key_id() {
    openssl pkey -pubin -in "$RIG_KEYS/$1.pub.pem" -outform DER | sha256sum | cut -c1-16
}
