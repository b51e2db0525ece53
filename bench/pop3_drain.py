#!/usr/bin/env python3
"""Drains a POP3 mailbox as fast as one connection allows: RETR and DELE for
every message sent in a pipeline, the messages read and thrown away, QUIT.
Nothing is parsed or stored: the limit a mail program could reach.

usage: pop3_drain.py PORT USER PASSWORD EXPECTED
Prints the number of messages drained; exit status 1 when it is not EXPECTED.
"""
import socket
import sys
import threading


def main():
    port, user, password, expected = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = bytearray()

    def line():
        nonlocal buf
        while True:
            i = buf.find(b"\r\n")
            if i >= 0:
                out = bytes(buf[:i])
                del buf[: i + 2]
                return out
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise SystemExit("connection closed")
            buf += chunk

    def ok():
        reply = line()
        if not reply.startswith(b"+OK"):
            raise SystemExit(reply.decode("latin-1"))
        return reply

    ok()
    for command in (b"USER " + user.encode(), b"PASS " + password.encode()):
        sock.sendall(command + b"\r\n")
        ok()
    sock.sendall(b"STAT\r\n")
    count = int(ok().split()[1])

    def send():
        batch = []
        for n in range(1, count + 1):
            batch.append(b"RETR %d\r\nDELE %d\r\n" % (n, n))
            if len(batch) == 64:
                sock.sendall(b"".join(batch))
                batch = []
        batch.append(b"QUIT\r\n")
        sock.sendall(b"".join(batch))

    writer = threading.Thread(target=send)
    writer.start()
    drained = 0
    for _ in range(count):
        ok()
        # The message ends at a line holding a single dot.
        start = 0
        while True:
            if buf.startswith(b".\r\n"):
                del buf[:3]
                break
            i = buf.find(b"\r\n.\r\n", start)
            if i >= 0:
                del buf[: i + 5]
                break
            start = max(0, len(buf) - 4)
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise SystemExit("connection closed")
            buf += chunk
        ok()
        drained += 1
    ok()
    writer.join()
    print(drained)
    return 0 if drained == expected else 1


if __name__ == "__main__":
    sys.exit(main())
