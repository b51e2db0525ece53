#!/usr/bin/python3
"""A scripted POP3 server for faults a real server does not produce.

    scripted_pop3.py [--greeting TEXT] [--password PW] [--apop-stamp STAMP]
                     [--message FILE] [--list-size N] [--lf]
                     [--err CMD] [--drop CMD] [--silent CMD]
                     [--long-line CMD] [--garbage CMD] [--err-text TEXT]
                     [--count N] [--pipelining] [--hold-retr]

It holds one message (FILE, or a built-in one with lines that need
dot-stuffing) for any user; USER/PASS needs PW (default "secret"), APOP is
checked against MD5(STAMP + PW), where STAMP is the "<...>" of the greeting
unless --apop-stamp says otherwise (to act as a server whose greeting lies).

Faults, each for one command name (USER, PASS, APOP, STAT, LIST, UIDL, RETR,
DELE, QUIT, CAPA; repeatable):
  --err CMD        answer "-ERR scripted refusal of CMD" ("-ERR TEXT" with
                   --err-text TEXT)
  --drop CMD       close the connection (RETR: after half of the message)
  --silent CMD     never answer (and keep the connection open)
  --long-line CMD  answer "+OK " and then 2 MiB without a line end
  --garbage CMD    answer a line that is neither +OK nor -ERR
--list-size N reports N as the message size in STAT and LIST; --lf sends the
message with bare LF line ends; --stls lists STLS in the CAPA reply (the
server can not speak TLS: STLS itself is refused, or faulted as above);
--xoauth2 TOKEN takes AUTH XOAUTH2 for the user "user" with that bearer token
(a wrong one gets the error challenge, then -ERR after the empty answer).
--count N holds N copies of the message (numbers 1 to N, ids
scripted-uid-N); --pipelining lists PIPELINING in the CAPA reply;
--hold-retr holds the answers to RETR (and everything after them) back until
the first DELE comes, as a line whose messages are still on their way when
the client sends its DELEs: a client that waits for those answers first never
gets them.

Every command line received is written to standard error. Prints
"READY <port>"; stops on SIGTERM or when standard input closes.
"""

import argparse
import base64
import lifecycle
import hashlib
import socket
import socketserver
import sys

DEFAULT_MESSAGE = (
    b"From: sender@example.jp\r\n"
    b"To: user@example.jp\r\n"
    b"Subject: scripted\r\n"
    b"\r\n"
    b"first line\r\n"
    b".\r\n"
    b"..two dots\r\n"
    b".one dot\r\n"
    b"last line\r\n"
)

ARGS = None
MESSAGE = b""


def stuffed(message, line_end):
    out = []
    lines = message.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for line in lines:
        if line.startswith(b"."):
            line = b"." + line
        out.append(line + line_end)
    out.append(b"." + line_end)
    return b"".join(out)


class Handler(socketserver.BaseRequestHandler):
    held = None

    def send(self, data):
        if self.held is not None:
            self.held.append(data)
            return
        self.request.sendall(data)

    def release(self):
        held, self.held = self.held, None
        for data in held or []:
            self.send(data)

    def lines(self):
        pending = b""
        while True:
            try:
                chunk = self.request.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                yield line.rstrip(b"\r")

    def wait_for_close(self):
        for _ in self.lines():
            pass

    def handle(self):
        greeting = ARGS.greeting.encode()
        stamp = ARGS.apop_stamp.encode() if ARGS.apop_stamp else b""
        if not stamp and b"<" in greeting:
            stamp = greeting[greeting.index(b"<"):greeting.index(b">", greeting.index(b"<")) + 1]
        self.send(greeting + b"\r\n")
        size = ARGS.list_size if ARGS.list_size is not None else len(MESSAGE)
        count = ARGS.count
        deleted = set()
        user = None
        hold = ARGS.hold_retr

        def exists(parts):
            return len(parts) >= 2 and parts[1].isdigit() and 1 <= int(parts[1]) <= count \
                and int(parts[1]) not in deleted

        lines = self.lines()
        for line in lines:
            sys.stderr.write("C: %s\n" % line.decode("latin-1"))
            sys.stderr.flush()
            parts = line.split(b" ")
            cmd = parts[0].upper().decode("latin-1")
            if cmd in ARGS.err:
                text = ARGS.err_text.encode() if ARGS.err_text else b"scripted refusal of " + cmd.encode()
                self.send(b"-ERR " + text + b"\r\n")
                continue
            if cmd in ARGS.silent:
                self.wait_for_close()
                return
            if cmd in ARGS.long_line:
                self.send(b"+OK " + b"x" * (2 * 1024 * 1024))
                self.wait_for_close()
                return
            if cmd in ARGS.garbage:
                self.send(b"HELLO this is not POP3\r\n")
                continue
            if cmd in ARGS.drop:
                if cmd == "RETR":
                    body = stuffed(MESSAGE, b"\r\n")
                    self.send(b"+OK message follows\r\n" + body[: len(body) // 2])
                self.request.shutdown(socket.SHUT_RDWR)
                return
            if cmd == "CAPA":
                self.send(b"+OK\r\nUSER\r\nUIDL\r\n" + (b"STLS\r\n" if ARGS.stls else b"")
                          + (b"PIPELINING\r\n" if ARGS.pipelining else b"") + b".\r\n")
            elif cmd == "USER":
                user = parts[1] if len(parts) > 1 else b""
                self.send(b"+OK\r\n")
            elif cmd == "PASS":
                if user is not None and line[5:] == ARGS.password.encode():
                    self.send(b"+OK logged in\r\n")
                else:
                    self.send(b"-ERR [AUTH] wrong password\r\n")
            elif cmd == "APOP":
                expected = hashlib.md5(stamp + ARGS.password.encode()).hexdigest().encode()
                if len(parts) == 3 and stamp and parts[2] == expected:
                    self.send(b"+OK logged in\r\n")
                else:
                    self.send(b"-ERR [AUTH] APOP digest does not match\r\n")
            elif cmd == "AUTH" and ARGS.xoauth2 and len(parts) == 3 and parts[1].upper() == b"XOAUTH2":
                expected = b"user=user\x01auth=Bearer " + ARGS.xoauth2.encode() + b"\x01\x01"
                if base64.b64decode(parts[2]) == expected:
                    self.send(b"+OK logged in\r\n")
                else:
                    # The error details as a challenge; an empty line ends it.
                    self.send(b"+ " + base64.b64encode(b'{"status":"401","schemes":"bearer"}') + b"\r\n")
                    answer = next(lines, None)
                    sys.stderr.write("C: %r\n" % answer)
                    self.send(b"-ERR [AUTH] Authentication failed.\r\n")
            elif cmd == "STAT":
                left = count - len(deleted)
                self.send(b"+OK %d %d\r\n" % (left, left * size))
            elif cmd == "LIST":
                self.send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (n, size) for n in range(1, count + 1)
                                                 if n not in deleted) + b".\r\n")
            elif cmd == "UIDL":
                self.send(b"+OK\r\n" + b"".join(b"%d scripted-uid-%d\r\n" % (n, n) for n in range(1, count + 1)
                                                 if n not in deleted) + b".\r\n")
            elif cmd == "RETR":
                if not exists(parts):
                    self.send(b"-ERR no such message\r\n")
                else:
                    if hold and self.held is None:
                        self.held = []
                    end = b"\n" if ARGS.lf else b"\r\n"
                    self.send(b"+OK message follows" + end + stuffed(MESSAGE, end))
            elif cmd == "DELE":
                hold = False
                self.release()
                if not exists(parts):
                    self.send(b"-ERR no such message\r\n")
                else:
                    deleted.add(int(parts[1]))
                    self.send(b"+OK deleted\r\n")
            elif cmd == "QUIT":
                self.release()
                self.send(b"+OK bye\r\n")
                return
            else:
                self.send(b"-ERR unknown command\r\n")


def main():
    global ARGS, MESSAGE
    parser = argparse.ArgumentParser()
    parser.add_argument("--greeting", default="+OK scripted POP3 ready <4711.1700000000@scripted.test>")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--apop-stamp")
    parser.add_argument("--message")
    parser.add_argument("--list-size", type=int)
    parser.add_argument("--lf", action="store_true")
    parser.add_argument("--stls", action="store_true")
    parser.add_argument("--err-text")
    parser.add_argument("--xoauth2")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--hold-retr", action="store_true")
    for name in ("err", "drop", "silent", "long-line", "garbage"):
        parser.add_argument("--" + name, action="append", default=[], type=str.upper)
    ARGS = parser.parse_args()
    if ARGS.message:
        with open(ARGS.message, "rb") as f:
            MESSAGE = f.read()
    else:
        MESSAGE = DEFAULT_MESSAGE

    lifecycle.serve(Handler)
    return 0


if __name__ == "__main__":
    sys.exit(main())
