#!/usr/bin/python3
"""The search over all received mail timed from outside, the way a user sees
it: the real program under a private X server (Xvfb with openbox), 見る
clicked, the index built at that first use waited for, then each query typed
into the search box through XTest, one character a key (Japanese too: each
character is put on a spare key code first, as a committed input method
would give it). The clock starts when the X server has the last key and
stops when the program (and the X server drawing for it) has been quiet for
0.3 s, minus that quiet tail, as in reader_outside.py: the list filtered and
drawn.

    search_outside.py --program build/Norvik/norvik --bench build/bench/search_bench
                      [--mails 10000,32767] [--queries 200]

The folders and queries come from `search_bench --prepare` (about 4 KB
Japanese mails in ISO-2022-JP, Shift_JIS and UTF-8 with their originals;
queries of one to three Japanese words, ASCII words, addresses and dates).
Prints p50, p95 and the maximum of the time from the last key, and the
processor time the program spent on it.

Needs xvfb, openbox, xdotool, x11-utils (xwininfo) and libxtst6.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_outside import READER_TITLE, Display, Failure, on_read_key, stop, until_quiet  # noqa: E402

XK_CONTROL_L, XK_ALT_L, XK_A, XK_K = 0xFFE3, 0xFFE9, 0x61, 0x6B


class Keyboard:
    """Keys of any character: the character's keysym put on a key code the
    X server's map leaves empty, then that key pressed through XTest."""

    def __init__(self, display):
        self.d = display
        x11 = display.x11
        x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
        x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int)]
        x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display.dpy, ctypes.byref(low), ctypes.byref(high))
        per = ctypes.c_int()
        count = high.value - low.value + 1
        table = x11.XGetKeyboardMapping(display.dpy, low.value, count, ctypes.byref(per))
        self.spare = None
        for i in range(count - 1, -1, -1):
            if all(table[i * per.value + k] == 0 for k in range(per.value)):
                self.spare = low.value + i
                break
        if self.spare is None:
            raise Failure("no free key code in the X server's map")
        self.mapped = None

    def prepare(self, ch):
        """Puts `ch` on the spare key (the program reloads its key map: done
        before the clock starts)."""
        keysym = ord(ch) if 0x20 <= ord(ch) <= 0x7E else 0x01000000 + ord(ch)
        if keysym != self.mapped:
            syms = (ctypes.c_ulong * 1)(keysym)
            self.d.x11.XChangeKeyboardMapping(self.d.dpy, self.spare, 1, syms, 1)
            self.d.x11.XSync(self.d.dpy, 0)
            self.mapped = keysym
            time.sleep(0.02)

    def press(self):
        xt = self.d.xtst
        xt.XTestFakeKeyEvent(self.d.dpy, self.spare, 1, 0)
        xt.XTestFakeKeyEvent(self.d.dpy, self.spare, 0, 0)
        self.d.x11.XSync(self.d.dpy, 0)
        return time.monotonic()

    def chord(self, modifier, keysym):
        xt, dpy = self.d.xtst, self.d.dpy
        m = self.d.x11.XKeysymToKeycode(dpy, modifier)
        k = self.d.x11.XKeysymToKeycode(dpy, keysym)
        xt.XTestFakeKeyEvent(dpy, m, 1, 0)
        xt.XTestFakeKeyEvent(dpy, k, 1, 0)
        xt.XTestFakeKeyEvent(dpy, k, 0, 0)
        xt.XTestFakeKeyEvent(dpy, m, 0, 0)
        self.d.x11.XSync(dpy, 0)


def norvik_run(display, program, folder, queries):
    """One program on `folder`: the time from the last key of each query to
    idle, in ms, with the program's processor time."""
    proc = subprocess.Popen([program, "--folder", folder], env=display.env, cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        watched = on_read_key(display, proc)
        start = display.click()
        display.window(proc.pid, READER_TITLE, 30)
        # The first use builds the index in the background.
        built = until_quiet(watched, start, limit=900)
        keys = Keyboard(display)
        keys.chord(XK_ALT_L, XK_K)  # 全メールを検索(&K)
        until_quiet(watched, time.monotonic(), limit=900)
        times = []
        for query in queries:
            keys.chord(XK_CONTROL_L, XK_A)
            for ch in query[:-1]:
                keys.prepare(ch)
                keys.press()
            keys.prepare(query[-1])
            until_quiet(watched, time.monotonic())
            start = keys.press()
            times.append(until_quiet(watched, start, program=proc.pid))
        return built, times
    finally:
        stop(proc)


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--mails", default="10000,32767")
    parser.add_argument("--queries", type=int, default=200)
    args = parser.parse_args()

    display = Display()
    try:
        print("search over all received mail from outside (XTest key to 0.3 s quiet, minus the quiet tail;"
              " load average %.1f)" % os.getloadavg()[0])
        print("%8s %9s %26s %26s %22s %14s" % ("mails", "queries", "last key to list p50", "p95", "max",
                                               "index built"))
        for count in [int(n) for n in args.mails.split(",")]:
            folder = tempfile.mkdtemp(prefix="search-outside-")
            try:
                subprocess.run([args.bench, "--prepare", folder, "--mails", str(count), "--queries",
                                str(args.queries)], check=True, stderr=subprocess.DEVNULL)
                with open(os.path.join(folder, "queries.txt"), encoding="utf-8") as f:
                    queries = [q for q in f.read().split("\n") if q]
                built, times = norvik_run(display, os.path.abspath(args.program), folder, queries)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
            wall = [t[0] * 1e3 for t in times]
            cpu = [t[1] for t in times]
            print("%8d %9d %14.1f ms (%5.1f) %15.1f ms (%5.1f) %11.1f ms (%5.1f) %12.1f s"
                  % (count, len(times), statistics.median(wall), statistics.median(cpu), percentile(wall, 0.95),
                     percentile(cpu, 0.95), max(wall), max(cpu), built))
            sys.stdout.flush()
    finally:
        display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
