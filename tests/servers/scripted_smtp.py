#!/usr/bin/python3
"""A scripted SMTP server that says PIPELINING, for faults a real server
does not produce on cue.

    scripted_smtp.py [--drop-before-reply N] [--drop-at-mail N] [--starttls-injected]
                     [--auth-refusal REPLY] [--xoauth2 TOKEN]

It takes every message (no checks) and answers each command as it reads
it, so a client's batch is answered reply by reply.

--drop-before-reply N  take the N-th message (counted over all connections)
                       and close the connection before the reply to its end
--drop-at-mail N       close the connection when the N-th MAIL arrives,
                       before answering it
--starttls-injected    offer STARTTLS and answer it with a second reply in
                       the same packet (what a man in the middle would add
                       to be read as protected); it never speaks TLS
--auth-refusal REPLY   offer AUTH PLAIN and answer every AUTH with the
                       reply line REPLY ("535 5.7.8 ...")
--xoauth2 TOKEN        offer AUTH XOAUTH2 and take the bearer TOKEN for any
                       user (a wrong one gets the error challenge, then 535)

Every command line received is written to standard error ("C: ..."), each
connection as "CONNECTED", each message taken as "STORED <recipients>" when
it is in. Prints "READY <port>";
stops on SIGTERM or when standard input closes.
"""

import argparse
import base64
import socketserver
import sys
import threading

import lifecycle

ARGS = None
COUNT = {"mail": 0, "data": 0}
LOCK = threading.Lock()


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


class Handler(socketserver.StreamRequestHandler):
    def reply(self, line):
        self.wfile.write(line.encode("ascii") + b"\r\n")
        self.wfile.flush()

    def handle(self):
        log("CONNECTED")
        self.reply("220 scripted.test ESMTP")
        recipients = []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.rstrip(b"\r\n").decode("ascii", "replace")
            log("C: " + command)
            verb = command.split(" ", 1)[0].upper()
            if verb == "EHLO":
                self.reply("250-scripted.test")
                if ARGS.starttls_injected:
                    self.reply("250-STARTTLS")
                if ARGS.auth_refusal:
                    self.reply("250-AUTH PLAIN")
                if ARGS.xoauth2:
                    self.reply("250-AUTH XOAUTH2")
                self.reply("250-PIPELINING")
                self.reply("250 8BITMIME")
            elif verb == "HELO":
                self.reply("250 scripted.test")
            elif verb == "MAIL":
                with LOCK:
                    COUNT["mail"] += 1
                    drop = COUNT["mail"] == ARGS.drop_at_mail
                if drop:
                    log("DROPPED at MAIL")
                    return
                recipients = []
                self.reply("250 2.1.0 OK")
            elif verb == "RCPT":
                recipients.append(command.split(":", 1)[1].strip().strip("<>"))
                self.reply("250 2.1.5 OK")
            elif verb == "DATA":
                self.reply("354 End data with <CR><LF>.<CR><LF>")
                while True:
                    data = self.rfile.readline()
                    if not data:
                        return
                    if data == b".\r\n":
                        break
                with LOCK:
                    COUNT["data"] += 1
                    number = COUNT["data"]
                log("STORED " + ",".join(recipients))
                if number == ARGS.drop_before_reply:
                    log("DROPPED before the reply")
                    return
                self.reply("250 2.0.0 OK")
            elif verb == "STARTTLS" and ARGS.starttls_injected:
                self.wfile.write(b"220 2.0.0 Ready to start TLS\r\n250 2.0.0 injected\r\n")
                self.wfile.flush()
            elif verb == "AUTH" and ARGS.xoauth2:
                words = command.split(" ")
                given = base64.b64decode(words[2]) if len(words) == 3 else b""
                if given.endswith(b"\x01auth=Bearer " + ARGS.xoauth2.encode() + b"\x01\x01"):
                    self.reply("235 2.7.0 Accepted")
                else:
                    self.reply("334 " + base64.b64encode(b'{"status":"401"}').decode())
                    log("C: %r" % self.rfile.readline())
                    self.reply("535 5.7.8 Authentication credentials invalid")
            elif verb == "AUTH" and ARGS.auth_refusal:
                self.reply(ARGS.auth_refusal)
            elif verb == "RSET":
                recipients = []
                self.reply("250 2.0.0 OK")
            elif verb == "NOOP":
                self.reply("250 2.0.0 OK")
            elif verb == "QUIT":
                self.reply("221 2.0.0 Bye")
                return
            else:
                self.reply("500 5.5.1 unknown command")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--drop-before-reply", type=int, default=0)
    parser.add_argument("--drop-at-mail", type=int, default=0)
    parser.add_argument("--starttls-injected", action="store_true")
    parser.add_argument("--auth-refusal")
    parser.add_argument("--xoauth2")
    ARGS = parser.parse_args()
    lifecycle.serve(Handler)


if __name__ == "__main__":
    main()
