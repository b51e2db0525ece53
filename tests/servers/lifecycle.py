"""What every test server script shares: when to stop, and telling the test
that it is ready (see tests/support/serverprocess.h)."""

import signal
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
