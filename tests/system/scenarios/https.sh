# Updates over https, verified against the device's CA bundle
# (/etc/ssl/certs/ca-certificates.crt, compiled into the static libcurl),
# and host names looked up by the static C library itself. On the host:
# fault_http.py over TLS with a certificate for updates.rig.test signed by a
# test CA made for the run (rig_tls), the same with a self-signed one, a
# plain server that redirects to the first, and a small name server
# (rig/dns_server.py). In the guest: the names in /etc/hosts or behind
# /etc/resolv.conf, the test CA (or another) as the bundle. The packages
# and checks are those of update.sh and faults.sh.
for _dir in /usr/lib/rig/scenarios "${RIG_SRC_DIR:-}/tests/system/scenarios" "$(dirname "${1:-.}")"; do
    if [ -f "$_dir/faults.sh" ]; then
        . "$_dir/faults.sh"
        break
    fi
done

SCENARIOS="https_update:ubi https_unknown_ca:ubi https_self_signed:ubi https_other_host:ubi
https_resume:ubi https_redirect:ubi https_redirect_to_http:ubi name_hosts:ubi name_dns:ubi
name_hosts_no_nss:ubi name_unknown:ubi https_environment:ubi https_mbedtls_update:ubi
https_mbedtls_unknown_ca:ubi https_mbedtls_redirect_to_http:ubi"

HTTPS_HOST=updates.rig.test
HTTPS_OTHER_HOST=other.rig.test # the same server, a name its certificate lacks
HTTPS_DNS_HOST=dns.rig.test     # known only to the name server
HTTPS_URL=https://$HTTPS_HOST:8443
HTTPS_SELF_SIGNED=https://$HTTPS_HOST:8444
HTTPS_MOVED=http://$HTTPS_HOST:8086
HTTPS_DOWNGRADE=https://$HTTPS_HOST:8445 # its /moved/ goes to the plain server on 8088
HTTPS_PLAIN_PORT=8081           # update.sh's HTTP server
HTTPS_BUNDLE=/etc/ssl/certs/ca-certificates.crt
HTTPS_TLS=/rig/data/tls

host_prepare() {
    upd_prepare "$1" || return 1
    rig_tls $HTTPS_HOST >/dev/null || return 1
    rig_serve_https 8443 "$1/upd/http" server || return 1
    rig_serve_https 8444 "$1/upd/http" selfsigned || return 1
    rig_serve 8086 python3 -u "$RIG_SRC_DIR/tests/transfer/fault_http.py" 0 "$1/upd/http" "$HTTPS_URL" ||
        return 1
    rig_serve 8088 python3 -u "$RIG_SRC_DIR/tests/transfer/fault_http.py" 0 "$1/upd/http" || return 1
    rig_serve_https 8445 "$1/upd/http" server "http://$HTTPS_HOST:8088" || return 1
    rig_serve_dns "$HTTPS_DNS_HOST=10.0.2.100" || return 1
    rig_mbedtls >/dev/null
}

# The device with the server's names in /etc/hosts and CA (a file of
# rig_tls) as its bundle.
https_setup() {
    upd_setup
    printf '127.0.0.1\tlocalhost\n10.0.2.100\t%s %s\n' $HTTPS_HOST $HTTPS_OTHER_HOST >/etc/hosts
    cp "$HTTPS_TLS/$1" $HTTPS_BUNDLE || fail "CA bundle"
}

# The name server on the host as the device's (over TCP: qemu forwards
# nothing else).
https_resolver() {
    printf 'nameserver 10.0.2.100\noptions use-vc\n' >/etc/resolv.conf
}

# A complete update from URL: the package's partitions written, the device
# rebooted, no transfer error explained.
https_installs() {
    upd_run -skyhold "$1" all
    check "exit status 0" [ "$upd_status" -eq 0 ]
    check "download record" grep -q '^Stat:0,DownladRate:100$' /tmp/download_stat.log
    check "no transfer error" sh -c '! grep -q "Http error: " /tmp/upd.out'
    upd_check_handover
    upd_check_written
    upd_check_rebooted
}

# https_refused URL CODE REASON: the download fails with libcurl's CODE
# (fault_http_fails: nothing erased or written, no package left, 101, a
# reboot) and a line that gives REASON (an extended regular expression); the
# failure is published and no service was stopped.
https_refused() {
    fault_http_fails "$1" "$2"
    check "transfer error $2" grep -q "Http breakpoint transmission fails. err is $2/0$" /tmp/upd.out
    check "the reason: $3" grep -Eq "Http error: .*$3" /tmp/upd.out
    check "download failure published" grep -q 'Download failed err is\[4\]' /tmp/upd.out
    check "fetch failed" grep -q 'download version failed.' /tmp/upd.out
    check "no service stopped" sh -c '! grep -Eq "^(mt|pg_ctl) " /rig/calls.log 2>/dev/null'
}

scenario_https_update() {
    https_setup ca.crt
    https_installs $HTTPS_URL/file/Program.bin
}

scenario_https_unknown_ca() {
    https_setup other-ca.crt
    https_refused $HTTPS_URL/file/Program.bin 60 'unable to get local issuer certificate'
}

scenario_https_self_signed() {
    https_setup ca.crt
    https_refused $HTTPS_SELF_SIGNED/file/Program.bin 60 'self-signed certificate'
}

scenario_https_other_host() {
    https_setup ca.crt
    https_refused https://$HTTPS_OTHER_HOST:8443/file/Program.bin 60 \
        "no alternative certificate subject name matches target host name '$HTTPS_OTHER_HOST'"
}

# The server holds the connection after 2000000 bytes: the low-speed limit
# cuts the transfer after 30 s, and the rest comes over TLS with a range.
scenario_https_resume() {
    https_setup ca.crt
    https_installs $HTTPS_URL/stall/2000000/Program.bin
    check "the stall was noticed" grep -q 'Http breakpoint transmission fails. err is 28/200' /tmp/upd.out
    check "the rest came as a range" grep -q 'Http breakpoint transmission fails. err is 0/206' /tmp/upd.out
}

scenario_https_redirect() {
    https_setup ca.crt
    https_installs $HTTPS_MOVED/moved/Program.bin
}

# https_downgrade_refused: an https download whose server redirects it to
# plain http (where the package lies) fails at the redirect: libcurl's
# error 1 after the 302, nothing erased or written.
https_downgrade_refused() {
    https_setup ca.crt
    fault_http_fails $HTTPS_DOWNGRADE/moved/Program.bin 1
    check "refused at the redirect" grep -q 'Http breakpoint transmission fails. err is 1/302$' /tmp/upd.out
    check "the reason" grep -q 'Http error: Protocol "http" not supported or disabled in libcurl' /tmp/upd.out
}

scenario_https_redirect_to_http() {
    https_downgrade_refused
}

# Started by a service whose environment names an OpenSSL configuration
# that turns off TLS 1.2 and 1.3 (the server speaks no older one) and a TLS
# key log: the program removes both at start, so the update goes through
# and no secret is written.
scenario_https_environment() {
    https_setup ca.crt
    printf '%s\n' 'openssl_conf = init' '[init]' 'ssl_conf = ssl_sect' '[ssl_sect]' \
        'system_default = sys_sect' '[sys_sect]' 'Protocol = -TLSv1.2, -TLSv1.3' >/rig/evil.cnf
    rm -f /rig/keys.log
    export OPENSSL_CONF=/rig/evil.cnf SSLKEYLOGFILE=/rig/keys.log
    https_installs $HTTPS_URL/file/Program.bin
    unset OPENSSL_CONF SSLKEYLOGFILE
    check "no TLS secrets written" [ ! -e /rig/keys.log ]
}

scenario_name_hosts() {
    https_setup ca.crt
    https_installs http://$HTTPS_HOST:$HTTPS_PLAIN_PORT/Program.bin
}

scenario_name_dns() {
    https_setup ca.crt
    https_resolver
    check "the name is not in /etc/hosts" sh -c "! grep -q $HTTPS_DNS_HOST /etc/hosts"
    https_installs http://$HTTPS_DNS_HOST:$HTTPS_PLAIN_PORT/Program.bin
}

https_nss_left() {
    find / \( -path /proc -o -path /sys -o -path /dev \) -prune -o -name 'libnss_*' -print
}

scenario_name_hosts_no_nss() {
    https_setup ca.crt
    check "the image has name service modules" [ -n "$(https_nss_left)" ]
    rig_no_nss || fail "name service modules removed"
    check "no libnss_* module left" [ -z "$(https_nss_left)" ]
    check "no /etc/nsswitch.conf" [ ! -e /etc/nsswitch.conf ]
    https_installs http://$HTTPS_HOST:$HTTPS_PLAIN_PORT/Program.bin
}

scenario_name_unknown() {
    https_setup ca.crt
    https_resolver
    https_refused http://nosuch.rig.test:$HTTPS_PLAIN_PORT/Program.bin 6 \
        'Could not resolve host: nosuch.rig.test'
}

# The program built with mbedTLS reads the same bundle.
scenario_https_mbedtls_update() {
    [ -x "$RIG_UPDATE_MBEDTLS" ] || fail "no mbedTLS program in the share"
    RIG_UPDATE=$RIG_UPDATE_MBEDTLS
    https_setup ca.crt
    https_installs $HTTPS_URL/file/Program.bin
}

scenario_https_mbedtls_unknown_ca() {
    [ -x "$RIG_UPDATE_MBEDTLS" ] || fail "no mbedTLS program in the share"
    RIG_UPDATE=$RIG_UPDATE_MBEDTLS
    https_setup other-ca.crt
    https_refused $HTTPS_URL/file/Program.bin 60 'Cert verify failed: BADCERT_NOT_TRUSTED'
}

scenario_https_mbedtls_redirect_to_http() {
    [ -x "$RIG_UPDATE_MBEDTLS" ] || fail "no mbedTLS program in the share"
    RIG_UPDATE=$RIG_UPDATE_MBEDTLS
    https_downgrade_refused
}
