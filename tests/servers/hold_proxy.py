#!/usr/bin/python3
"""A TCP proxy that stops passing commands on at a chosen one.

    hold_proxy.py TARGET_PORT [--hold COMMAND --count N]

Forwards 127.0.0.1:<own port> to 127.0.0.1:TARGET_PORT and prints every
command line the client sends ("C <line>"; a password shows as "PASS ***").
When the client sends COMMAND (a POP3 command name) for the N-th time, that
command and everything after it is held back: the server never sees it, the
connection stays open, and the proxy prints "HELD". Prints "READY <port>";
stops on SIGTERM or when standard input closes.
"""

import argparse
import lifecycle
import socket
import socketserver
import sys
import threading

ARGS = None
OUT = threading.Lock()


def say(line):
    with OUT:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        server = socket.create_connection(("127.0.0.1", ARGS.target))
        seen = [0]
        held = threading.Event()

        def downstream():
            try:
                while True:
                    data = server.recv(65536)
                    if not data:
                        break
                    client.sendall(data)
            except OSError:
                pass
            try:
                client.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=downstream, daemon=True).start()
        buf = b""
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if held.is_set():
                    continue
                buf += data
                while b"\r\n" in buf:
                    line, buf = buf.split(b"\r\n", 1)
                    name = line.split(b" ", 1)[0].upper()
                    if ARGS.hold and name == ARGS.hold.encode():
                        seen[0] += 1
                        if seen[0] >= ARGS.count:
                            held.set()
                            say("HELD")
                            break
                    shown = "PASS ***" if name == b"PASS" else line.decode("latin-1")
                    say("C " + shown)
                    server.sendall(line + b"\r\n")
        except OSError:
            pass
        lifecycle.close_all(client, server)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("target", type=int)
    parser.add_argument("--hold", type=str.upper, default="")
    parser.add_argument("--count", type=int, default=1)
    ARGS = parser.parse_args()
    lifecycle.serve(Proxy)


if __name__ == "__main__":
    main()
