#!/usr/bin/python3
"""A small name server for the virtual recorder's scenarios.

Usage: dns_server.py NAME=ADDRESS...

Answers queries for the NAMEs (IPv4 addresses) on 127.0.0.1, over TCP, on a
port the kernel chooses, printed on standard output as
"Serving DNS on 127.0.0.1 port N". qemu's user network forwards TCP only,
so the guest's resolv.conf asks for TCP ("options use-vc"). A query for a
NAME's A record gets its address; any other type of a NAME gets no answer
(NOERROR, as for a host without IPv6); any other name gets NXDOMAIN. Each
query is written to standard error ("QUERY NAME TYPE -> ANSWER").
"""
import socketserver
import struct
import sys

TYPE_A = 1
CLASS_IN = 1
TTL = 60
RCODE_NXDOMAIN = 3


def question(message):
    """The first question's name (lower case), type and the bytes it spans."""
    labels = []
    pos = 12
    while message[pos] != 0:
        length = message[pos]
        labels.append(message[pos + 1:pos + 1 + length].decode("ascii").lower())
        pos += 1 + length
    qtype, _ = struct.unpack("!HH", message[pos + 1:pos + 5])
    return ".".join(labels), qtype, message[12:pos + 5]


def answer(message, names):
    ident, flags = struct.unpack("!HH", message[:4])
    name, qtype, asked = question(message)
    rcode = 0
    records = b""
    if name not in names:
        rcode = RCODE_NXDOMAIN
        result = "NXDOMAIN"
    elif qtype == TYPE_A:
        # The answer's name points back at the question (offset 12).
        records = struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, TTL, 4) + names[name]
        result = ".".join(str(b) for b in names[name])
    else:
        result = "no record"
    sys.stderr.write("QUERY %s %d -> %s\n" % (name, qtype, result))
    sys.stderr.flush()
    # A response, authoritative, recursion as asked and available.
    reply_flags = 0x8000 | 0x0400 | (flags & 0x0100) | 0x0080 | rcode
    head = struct.pack("!HHHHHH", ident, reply_flags, 1, 1 if records else 0, 0, 0)
    return head + asked + records


class Handler(socketserver.BaseRequestHandler):
    def read(self, count):
        data = b""
        while len(data) < count:
            more = self.request.recv(count - len(data))
            if not more:
                return None
            data += more
        return data

    def handle(self):
        # Messages over TCP carry a two-byte length; a client may ask several
        # questions (A and AAAA) on one connection.
        while True:
            size = self.read(2)
            if size is None:
                return
            message = self.read(struct.unpack("!H", size)[0])
            if message is None:
                return
            reply = answer(message, self.server.names)
            self.request.sendall(struct.pack("!H", len(reply)) + reply)


def main():
    names = {}
    for word in sys.argv[1:]:
        name, address = word.split("=", 1)
        names[name.lower()] = bytes(int(part) for part in address.split("."))
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.names = names
    print("Serving DNS on 127.0.0.1 port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
