#!/usr/bin/python3
"""FTP test server with one account: ftp_server.py PORT ROOT USER PASSWORD.

Listens on 127.0.0.1 only; the account reads ROOT. Every login attempt is
written to standard error, so a test can see the user and password exactly as
they arrived.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    def ftp_PASS(self, line):
        sys.stderr.write("LOGIN user=[%s] pass=[%s]\n" % (self.username, line))
        sys.stderr.flush()
        return super().ftp_PASS(line)


def main():
    port, root, user, password = sys.argv[1:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    Handler.authorizer = authorizer
    Handler.passive_ports = range(30000, 30100)
    # A refused login is answered at once (the library waits 3 s by default).
    Handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", int(port)), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
