#!/usr/bin/python3
"""HTTP test server that misbehaves on demand, for the download tests.

Usage: fault_http.py PORT ROOT [REDIRECT_BASE [CERT KEY]]
Serves files below ROOT on 127.0.0.1:PORT, over TLS with the certificate
chain CERT and its key KEY when they are given. The first path word picks
the behaviour:

  /file/NAME                 the file, honouring "Range: bytes=K-" and
                             "Range: bytes=K-L"
  /stall/N1,N2,../NAME       from the requested offset K, send up to the first
                             stall point above K, then hold the connection
                             silently; past the last point send the rest
  /trickle/N/NAME            from the requested offset K, send up to N, then
                             TRICKLE_BYTES every TRICKLE_SEC until the
                             client leaves (at most TRICKLE_MAX_SEC): the transfer
                             stays at about N bytes, alive and unfinished
  /stallto/N/NAME            stall at N; a ranged request is redirected to
                             REDIRECT_BASE/NAME (a real server does the rest)
  /silent                    read the request, never answer
  /nolength/SIZE             200 with SIZE bytes, no Content-Length
  /notfound/SIZE             404 whose page is SIZE bytes
  /redirect/K/NAME           K redirections (K >= 1), the last to /file/NAME
  /moved/NAME                one redirection to REDIRECT_BASE/file/NAME
  /drop/N/NAME               the head of the whole file, N bytes, then the
                             connection is closed
  /norange/NAME              the whole file (200) whatever the Range asks
  /wrongrange/NAME           a ranged request gets the part's head (206 and
                             its Content-Range) over bytes from elsewhere
  /cutrange/NAME             a ranged request gets the part's head and half
                             its bytes, then the connection is closed
                             (unranged requests of these three: the file)

With PORT 0 the kernel chooses the port, printed on standard output as
"Serving HTTP on 127.0.0.1 port N" (also over TLS).

Each request is written to standard error as it arrives ("REQUEST PATH
range=RANGE"). A silent connection is held until the client closes it, at most HOLD_SEC.
"""
import os
import re
import select
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOLD_SEC = 120
TRICKLE_BYTES = 4
TRICKLE_SEC = 0.5
TRICKLE_MAX_SEC = 600  # longer than any test waits for the client to go


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.requestline, fmt % args))

    def hold(self):
        """Keeps the connection open without a byte until the client leaves."""
        self.wfile.flush()
        self.close_connection = True
        readable, _, _ = select.select([self.connection], [], [], HOLD_SEC)
        if readable:
            self.connection.recv(1)

    def trickle(self, data, start, end):
        """Sends data[start:end], then a few bytes at a time: fast enough for
        no low-speed limit to cut the transfer, too slow for it to end."""
        self.send_part(data, start, end)
        self.wfile.flush()
        self.close_connection = True
        sent = end
        for _ in range(int(TRICKLE_MAX_SEC / TRICKLE_SEC)):
            readable, _, _ = select.select([self.connection], [], [], TRICKLE_SEC)
            if readable and not self.connection.recv(1):
                return
            try:
                self.wfile.write(data[sent:sent + TRICKLE_BYTES])
                self.wfile.flush()
            except OSError:
                return
            sent += TRICKLE_BYTES

    def range_bounds(self):
        """(K, L) of "bytes=K-L", L None for "bytes=K-"; None when unranged."""
        match = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if not match:
            return None
        return int(match.group(1)), int(match.group(2)) if match.group(2) else None

    def range_start(self):
        bounds = self.range_bounds()
        return bounds[0] if bounds else None

    def range_last(self, data):
        bounds = self.range_bounds()
        last = bounds[1] if bounds and bounds[1] is not None else len(data) - 1
        return min(last, len(data) - 1)

    def send_part(self, data, start, end, body=None):
        """Sends the head for data[start:] up to the range's last byte (206
        when ranged) and data[start:end] (or body's bytes at those places)."""
        last = self.range_last(data)
        self.send_response(200 if self.range_start() is None else 206)
        self.send_header("Content-Length", str(last + 1 - start))
        if self.range_start() is not None:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, last, len(data)))
        self.end_headers()
        self.wfile.write((data if body is None else body)[start:min(end, last + 1)])

    def read_file(self, name):
        with open(os.path.join(self.server.root, name), "rb") as f:
            return f.read()

    def do_GET(self):
        sys.stderr.write("REQUEST %s range=%s\n" % (self.path, self.headers.get("Range", "")))
        sys.stderr.flush()
        words = self.path.lstrip("/").split("/", 2)
        kind = words[0]
        start = self.range_start() or 0
        if kind == "file":
            data = self.read_file("/".join(words[1:]))
            self.send_part(data, start, len(data))
        elif kind == "stall":
            data = self.read_file(words[2])
            points = [int(p) for p in words[1].split(",") if int(p) > start]
            end = points[0] if points else len(data)
            self.send_part(data, start, end)
            if points:
                self.hold()
        elif kind == "trickle":
            data = self.read_file(words[2])
            self.trickle(data, start, max(start, int(words[1])))
        elif kind == "stallto":
            if self.range_start() is not None:
                self.send_response(302)
                self.send_header("Location", self.server.redirect_base + "/" + words[2])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = self.read_file(words[2])
            self.send_part(data, 0, int(words[1]))
            self.hold()
        elif kind == "drop":
            data = self.read_file(words[2])
            self.send_part(data, start, int(words[1]))
            self.close_connection = True
        elif kind in ("norange", "wrongrange", "cutrange"):
            data = self.read_file("/".join(words[1:]))
            if kind == "norange" or self.range_start() is None:
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
            elif kind == "wrongrange":
                self.send_part(data, start, len(data), body=bytes(b ^ 0x5a for b in data))
            else:
                self.send_part(data, start, start + (self.range_last(data) + 1 - start) // 2)
                self.close_connection = True
        elif kind == "silent":
            self.hold()
        elif kind == "nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"n" * int(words[1]))
            self.close_connection = True
        elif kind == "notfound":
            page = (b"<html><body>404 Not Found</body></html>" + b" " * int(words[1]))
            page = page[: int(words[1])]
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
        elif kind == "moved":
            self.send_response(302)
            self.send_header("Location", self.server.redirect_base + "/file/" + words[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "redirect":
            left = int(words[1])
            target = ("/redirect/%d/%s" % (left - 1, words[2])) if left > 1 else "/file/" + words[2]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(400)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.root = sys.argv[2]
    server.redirect_base = sys.argv[3] if len(sys.argv) > 3 else ""
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        # The handshake happens in the request's thread, on its first read:
        # a client that refuses the certificate holds up nobody else.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
