#!/usr/bin/python3
"""A TCP proxy that loses the connection at a chosen moment.

    cut_proxy.py TARGET_PORT --after COMMAND --count N

Forwards 127.0.0.1:<own port> to 127.0.0.1:TARGET_PORT. When the client has
sent COMMAND (a POP3 command name) for the N-th time, both connections are
dropped without a word, as a broken network would, once the server's next
line is passed on: after a one-line reply, or after the first line of a long
one (also when the client sent more commands behind it). Prints "READY <port>"; stops on SIGTERM or when
standard input closes.
"""

import argparse
import lifecycle
import socket
import socketserver
import threading

ARGS = None


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        server = socket.create_connection(("127.0.0.1", ARGS.target))
        seen = [0]
        cut = threading.Event()

        def upstream():
            buf = b""
            try:
                while not cut.is_set():
                    data = client.recv(65536)
                    if not data:
                        break
                    buf += data
                    while b"\r\n" in buf:
                        line, buf = buf.split(b"\r\n", 1)
                        if line.split(b" ", 1)[0].upper() == ARGS.after.encode():
                            seen[0] += 1
                    server.sendall(data)
            except OSError:
                pass
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=upstream, daemon=True)
        t.start()
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                end = data.find(b"\r\n") if seen[0] >= ARGS.count else -1
                if end >= 0:
                    client.sendall(data[: end + 2])
                    cut.set()
                    break
                client.sendall(data)
        except OSError:
            pass
        lifecycle.close_all(client, server)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("target", type=int)
    parser.add_argument("--after", required=True, type=str.upper)
    parser.add_argument("--count", type=int, default=1)
    ARGS = parser.parse_args()
    lifecycle.serve(Proxy)


if __name__ == "__main__":
    main()
