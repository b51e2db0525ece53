#!/usr/bin/python3
"""The received-mail window timed from outside, the way a user sees it: the
real program under a private X server (Xvfb with openbox), a click on 見る
sent through XTest, the clock started when the X server has the click and
stopped when the program (and the X server drawing for it) has been quiet
for 0.3 s, minus that quiet tail (quiet: no more than 1 ms of processor time
between two looks 2 ms apart; the program's 20 ms poll of the automatic
check stays far below that). Then a row change with the
keyboard (the Up key through XTest) timed the same way: onto a mail with a
1 MB original, and onto a mail of 32 KB without an original.

    reader_outside.py --program build/Norvik/norvik --bench build/bench/reader_bench
                      [--records 1000,10000,30000] [--runs 3] [--peer sylpheed|none]
                      [--peer-records 10000]

The folders come from `reader_bench --prepare` (the newest mail 32 KB of
Japanese text with its original, the one before it a 1 MB original, the one
before that 32 KB without an original). Each figure is the median of --runs
programs, each started afresh.

With --peer sylpheed (the Debian package `sylpheed`, needed only here), the
same messages as MH files in a Sylpheed mailbox of a throw-away home: the
folder is opened once (Sylpheed builds its cache), another folder clicked,
then the click back on the folder timed the same way.

Needs xvfb, openbox, xdotool, x11-utils (xwininfo) and libxtst6.
"""

import argparse
import ctypes
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MAIN_TITLE = "ノルヴィク Ver 1.0"
READER_TITLE = "着信履歴"
# 見る, Image5 at (1560, 2100) twips, 675 x 450: its middle in client pixels.
READ_KEY = (126, 155)
QUIET = 0.3
BUSY_NS = 1_000_000


class Failure(Exception):
    pass


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out after %d s waiting for %s" % (seconds, what))


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- Processor time, in ns, of every thread of the watched processes ----

def cpu_ns(pids):
    total = 0
    for pid in pids:
        for stat in glob.glob("/proc/%d/task/*/schedstat" % pid):
            try:
                with open(stat) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass  # a thread that just ended
    return total


def until_quiet(pids, start, limit=60, program=None):
    """Seconds from `start` to the last moment any of `pids` was busy, once
    they have been quiet for QUIET seconds. Busy: more than BUSY_NS of
    processor time between two looks (about 2 ms apart). The program is
    never wholly idle: the automatic check's 20 ms poll costs about 0.1 ms a
    time, well below that."""
    last_cpu = cpu_ns(pids)
    first_own = cpu_ns([program]) if program else 0
    last_busy = start
    while True:
        time.sleep(0.002)
        now = time.monotonic()
        cpu = cpu_ns(pids)
        if cpu - last_cpu > BUSY_NS:
            last_busy = now
        last_cpu = cpu
        if now - last_busy >= QUIET:
            if program:
                return last_busy - start, (cpu_ns([program]) - first_own) / 1e6
            return last_busy - start
        if now - start > limit:
            raise Failure("no quiet moment within %d s" % limit)


# ---- The X server and XTest ----

class Display:
    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox", lambda: subprocess.run(["xdotool", "getactivewindow"], env=self.env,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 .returncode in (0, 1) and self.wm.poll() is None, 10)
        time.sleep(0.5)
        x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(self.name.encode())
        if not self.dpy:
            raise Failure("can not open " + self.name)

    def run(self, *command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=30).stdout.decode()

    def window(self, pid, title, seconds=60):
        def find():
            ids = self.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                           "^%s$" % title).split()
            return ids[0] if ids else None
        return wait_for("the window " + title, find, seconds)

    def origin(self, window):
        """The absolute position of a window's client area."""
        info = self.run("xwininfo", "-id", window)
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        return x, y

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)

    def click(self):
        """A click where the pointer is; the time the X server had it."""
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def stop(self):
        stop(self.wm)
        stop(self.xvfb)


XK_UP, XK_DOWN = 0xFF52, 0xFF54


# ---- Norvik ----

def on_read_key(display, proc):
    """Waits for the program's main window and puts the pointer on 見る; the
    processes to watch for idle (the program and the X server)."""
    watched = [proc.pid, display.xvfb.pid]
    main = display.window(proc.pid, MAIN_TITLE)
    x, y = display.origin(main)
    display.move(x + READ_KEY[0], y + READ_KEY[1])
    until_quiet(watched, time.monotonic())
    return watched


def norvik_run(display, program, folder):
    """One program on `folder`: 見る to idle, the row change onto the 1 MB
    original (the first time), onto the mail without an original, onto the
    1 MB original again; each as ms to idle and ms of the program's
    processor time."""
    proc = subprocess.Popen([program, "--folder", folder], env=display.env, cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        watched = on_read_key(display, proc)
        time.sleep(0.3)
        start = display.click()
        opened = until_quiet(watched, start, program=proc.pid)
        display.window(proc.pid, READER_TITLE, 10)
        # The list has the keyboard on the newest mail: up onto the 1 MB
        # original, up onto the mail without one, down onto the 1 MB again.
        moves = []
        for key in (XK_UP, XK_UP, XK_DOWN):
            start = display.key(key)
            moves.append(until_quiet(watched, start, program=proc.pid))
        return [opened[0] * 1e3, opened[1], moves[0][0] * 1e3, moves[0][1], moves[1][0] * 1e3, moves[1][1],
                moves[2][0] * 1e3, moves[2][1]]
    finally:
        stop(proc)


# ---- Sylpheed ----

SYLPHEED_FOLDERS = """<?xml version="1.0" encoding="UTF-8"?>
<folderlist>
    <folder type="mh" name="Mailbox" path="{mail}" collapsed="0">
        <folderitem type="inbox" name="inbox" path="inbox" mtime="0" new="0" unread="0" total="0" />
        <folderitem type="normal" name="bench" path="bench" mtime="0" new="0" unread="0" total="0" />
        <folderitem type="outbox" name="sent" path="sent" mtime="0" new="0" unread="0" total="0" />
        <folderitem type="draft" name="draft" path="draft" mtime="0" new="0" unread="0" total="0" />
        <folderitem type="queue" name="queue" path="queue" mtime="0" new="0" unread="0" total="0" />
        <folderitem type="trash" name="trash" path="trash" mtime="0" new="0" unread="0" total="0" />
    </folder>
</folderlist>
"""

SYLPHEED_ACCOUNT = """[Account: 1]
account_name=bench
is_default=1
name=Bench
address=alice@example.jp
protocol=0
receive_server=127.0.0.1
smtp_server=127.0.0.1
user_id=alice
inbox=inbox
"""


def sylpheed_home(bench, count):
    home = tempfile.mkdtemp(prefix="reader-outside-sylpheed-")
    mail = os.path.join(home, "Mail")
    for name in ("inbox", "bench", "sent", "draft", "queue", "trash"):
        os.makedirs(os.path.join(mail, name))
    subprocess.run([bench, "--prepare", os.path.join(home, "norvik"), "--records", str(count), "--mh",
                    os.path.join(mail, "bench")], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(os.path.join(home, "norvik"))
    rc = os.path.join(home, ".sylpheed-2.0")
    os.makedirs(rc)
    with open(os.path.join(rc, "folderlist.xml"), "w") as f:
        f.write(SYLPHEED_FOLDERS.format(mail=mail))
    with open(os.path.join(rc, "accountrc"), "w") as f:
        f.write(SYLPHEED_ACCOUNT)
    return home


def sylpheed_run(display, home, positions):
    """One Sylpheed: the folder opened once (its cache built), inbox
    clicked, then the click back on the folder timed: ms to idle and ms of
    Sylpheed's processor time."""
    env = dict(display.env, HOME=home)
    proc = subprocess.Popen(["sylpheed"], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        watched = [proc.pid, display.xvfb.pid]
        main = wait_for("Sylpheed's window", lambda: (display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--class", "Sylpheed").split() or [None])[0],
            60)
        x, y = display.origin(main)
        inbox, folder = positions
        times = []
        for round in range(2):
            display.move(x + folder[0], y + folder[1])
            until_quiet(watched, time.monotonic())
            start = display.click()
            times.append(until_quiet(watched, start, 120, program=proc.pid))
            display.move(x + inbox[0], y + inbox[1])
            display.click()
            until_quiet(watched, time.monotonic())
        return times[1][0] * 1e3, times[1][1]
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--records", default="1000,10000,30000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--peer", default="none", choices=("none", "sylpheed"))
    parser.add_argument("--peer-records", type=int, default=10000)
    # Client pixels of Sylpheed's inbox and benchmark folder rows.
    parser.add_argument("--peer-rows", default="80,126,80,252")
    args = parser.parse_args()

    display = Display()
    try:
        print("received-mail window from outside (XTest click or key to 0.3 s quiet, minus the quiet tail;"
              " median of %d programs; load average %.1f)" % (args.runs, os.getloadavg()[0]))
        print("figures: ms to idle (ms of the program's processor time)")
        print("%9s %16s %20s %20s %20s %10s" % ("records", "見る", "row: 1 MB original", "row: no original",
                                                  "1 MB again", "added"))
        for count in [int(n) for n in args.records.split(",")]:
            folder = tempfile.mkdtemp(prefix="reader-outside-")
            try:
                subprocess.run([args.bench, "--prepare", folder, "--records", str(count)], check=True,
                               stderr=subprocess.DEVNULL)
                runs = [norvik_run(display, os.path.abspath(args.program), folder) for _ in range(args.runs)]
            finally:
                shutil.rmtree(folder, ignore_errors=True)
            m = [statistics.median(r[i] for r in runs) for i in range(8)]
            print("%9d %7.1f (%5.1f) ms %10.1f (%5.1f) ms %10.1f (%5.1f) ms %10.1f (%5.1f) ms %7.1f ms"
                  % (count, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[2] - m[4]))
            sys.stdout.flush()
        if args.peer == "sylpheed":
            if not shutil.which("sylpheed"):
                print("peer: sylpheed is not installed (apt-get install sylpheed)")
                return 0
            p = [int(v) for v in args.peer_rows.split(",")]
            home = sylpheed_home(os.path.abspath(args.bench), args.peer_records)
            try:
                times = [sylpheed_run(display, home, ((p[0], p[1]), (p[2], p[3]))) for _ in range(args.runs)]
            finally:
                shutil.rmtree(home, ignore_errors=True)
            print("peer: Sylpheed re-opening a folder of %d MH messages: %.1f (%.1f) ms (median of %d)"
                  % (args.peer_records, statistics.median(t[0] for t in times),
                     statistics.median(t[1] for t in times), args.runs))
    finally:
        display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
