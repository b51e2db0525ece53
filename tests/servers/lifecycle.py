"""What every test server script shares: when to stop, telling the test
that it is ready (see tests/support/serverprocess.h), and serving TCP
connections on a free port of 127.0.0.1."""

import signal
import socket
import socketserver
import sys
import threading


def stop_event():
    """An Event that is set on SIGTERM or SIGINT, or when standard input
    closes (the test that started the server has gone)."""
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        stopping.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    return stopping


def announce(port):
    """The line the test waits for."""
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(handler):
    """Serves connections with `handler` (a socketserver request handler
    class) on a free port of 127.0.0.1, announces the port, and returns when
    the server is told to stop."""
    server = _Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stopping = stop_event()
    announce(server.server_address[1])
    while not stopping.is_set():
        stopping.wait(0.2)
    server.shutdown()
    server.server_close()


def close_all(*sockets):
    """Shuts down and closes sockets, whatever state they are in."""
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()
