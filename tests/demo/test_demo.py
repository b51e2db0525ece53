#!/usr/bin/python3
"""The demo (scripts/demo.py) from start to end, as a newcomer uses it, under
a private X server (Xvfb with openbox).

    test_demo.py --program NORVIK --demo scripts/demo.py

1. A full run: the main window appears, a click on 受信 fetches the twelve
   sample mails (their records, subjects, senders and attachments are
   checked against scripts/demo_mail.py), the account's password has moved
   into the private keyring, a reply sent from the received-mail window
   reaches the sink and the demo reports it; closing the main window ends
   the demo with exit code 0, its folder removed.
2. A run with --keep ended by SIGTERM to the demo: exit code 0, the folder
   kept.

After each run no process the demo started may remain: the test notes them
while the demo runs (everything carrying a mark in its environment or the
demo folder in its command line, their sessions and their children) and
checks that each is gone.

Needs root and the packages of `scripts/install-deps.sh --test`.
"""

import argparse
import email
import email.policy
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

RECORD = 32284
MAIN_TITLE = "ノルヴィク Ver 1.0"
# Client coordinates (pixels, twips / 15) of the keys and rows clicked.
RECEIVE_KEY = (78, 157)       # 受信, Image4 at (840, 2130) twips, 675 x 450
RECEIVED_ROW = (100, 105, 13)  # 着信履歴: x, y of the first row, row height
REPLY_KEY = (265, 68)         # 着信履歴: 返事を書く
SEND_KEY = (50, 20)           # 返事を書く: 送信


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out after %d s waiting for %s" % (seconds, what))


# ---- The X server ----

class Display:
    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)  # the real window system: the X server above
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox", lambda: subprocess.run(["wmctrl", "-m"], env=self.env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL).returncode == 0, 20)

    def run(self, *command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=30).stdout.decode()

    def window(self, pid, title, seconds=30):
        """The id of the visible window of process `pid` titled `title`."""
        def find():
            ids = self.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                           "^%s$" % title).split()
            return ids[0] if ids else None
        return wait_for("the window " + title, find, seconds)

    def click(self, window, x, y):
        self.run("xdotool", "windowactivate", "--sync", window)
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def stop(self):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


# ---- Processes ----

def processes():
    """{pid: (start time, session, parent, command line, environment)} of
    the processes that run (a zombie has ended; its parent or init reaps
    it)."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            if fields[0] == b"Z":
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmdline = f.read()
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    environ = f.read()
            except OSError:
                environ = b""
        except OSError:
            continue
        # After the command: state, ppid, pgrp, session, ..., starttime (22nd field).
        out[int(name)] = (int(fields[19]), int(fields[3]), int(fields[1]), cmdline, environ)
    return out


def demo_processes(mark, folder):
    """(pid, start time) of every process the demo started: those carrying
    the mark or naming the folder, everything in their sessions, and all
    their descendants."""
    table = processes()
    own = os.getsid(0)
    found = {pid for pid, (_, _, _, cmdline, environ) in table.items()
             if mark in environ or folder.encode() in cmdline}
    sessions = {table[pid][1] for pid in found} - {own}
    found |= {pid for pid, entry in table.items() if entry[1] in sessions}
    grew = True
    while grew:
        children = {pid for pid, entry in table.items() if entry[2] in found} - found
        grew = bool(children)
        found |= children
    return {(pid, table[pid][0]) for pid in found}


def remaining(noted, mark, folder):
    table = processes()
    left = {pid for pid, start in noted if pid in table and table[pid][0] == start}
    left |= {pid for pid, (_, _, _, cmdline, environ) in table.items()
             if mark in environ or folder.encode() in cmdline}
    return sorted(describe(pid) for pid in left if pid in table)


def describe(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return "%d (gone)" % pid
    return "%d %s (%s, parent %s): %s" % (pid, status.get("Name"), status.get("State"), status.get("PPid"), cmdline)


# ---- The demo ----

class Demo:
    def __init__(self, args, display, *options):
        self.mark = ("NORVIK_DEMO_TEST_MARK=" + uuid.uuid4().hex).encode()
        key, value = self.mark.decode().split("=")
        env = dict(display.env, **{key: value})
        self.proc = subprocess.Popen([sys.executable, args.demo, "--program", args.program, "--machine-lines",
                                      *options], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self.read, daemon=True).start()
        self.values = {}

    def read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def expect(self, tag, seconds=30):
        """The value of the next machine line `tag`."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("no %s line within %d s; the demo printed:\n%s" % (tag, seconds, self.log()))
            if line is None:
                raise Failure("the demo ended before a %s line:\n%s" % (tag, self.log()))
            if line.startswith(tag + " "):
                return line[len(tag) + 1:]

    def wait(self, seconds=30):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the demo did not end within %d s:\n%s" % (seconds, self.log()))

    def log(self):
        return "\n".join(self.output)

    def end(self):
        """After a failure: ends the demo as Ctrl-C would, then for sure."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def check_received(program_folder, mails):
    path = os.path.join(program_folder, "★MailData", "zpxdata2.data")
    size = lambda: os.path.getsize(path) if os.path.exists(path) else 0
    wait_for("%d records in %s" % (len(mails), path), lambda: size() >= len(mails) * RECORD, 30)
    time.sleep(0.5)  # nothing more may come
    data = read_file(path)
    check(len(data) == len(mails) * RECORD, "%s holds %d bytes, not %d records" % (path, len(data), len(mails)))
    for n, mail in enumerate(mails):
        record = data[n * RECORD:(n + 1) * RECORD]
        subject = record[:100].decode("cp932").rstrip(" ")
        sender = record[190:280].decode("cp932").rstrip(" ")
        check(subject == mail.subject, "record %d: subject %r, expected %r" % (n + 1, subject, mail.subject))
        expected = "%s <%s>" % (mail.sender_name, mail.sender)
        check(sender == expected, "record %d: sender %r, expected %r" % (n + 1, sender, expected))
        check(record[-4:] == b"\r\n\x01\x00", "record %d: no line end and live flag" % (n + 1))

    folder = os.path.join(program_folder, "添付フォルダ")
    expected = {name: content for mail in mails for name, content in mail.files}
    saved = {name: read_file(os.path.join(folder, name)) for name in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, name))}
    check(saved == expected, "attachments: %s, expected %s" % (sorted(saved), sorted(expected)))

    account = read_file(os.path.join(program_folder, "★MailData", "iniIdPass.ini")).split(b"\r\n")
    check(b"NAME2=" in account and b"NAME=demo" in account,
          "the password was not moved from iniIdPass.ini into the keyring: %r" % account)


def full_run(args, display, mails):
    demo = Demo(args, display)
    folder = demo.expect("FOLDER")
    noted = set()
    try:
        pid = int(demo.expect("PROGRAM"))
        main = display.window(pid, MAIN_TITLE)
        program_folder = os.path.join(folder, "Norvik")
        received_file = os.path.join(program_folder, "★MailData", "zpxdata2.data")
        display.click(main, *RECEIVE_KEY)
        try:
            wait_for("the first record", lambda: os.path.getsize(received_file) > 0, 10)
        except Failure:
            display.click(main, *RECEIVE_KEY)  # a click that came before the window took input
        check_received(program_folder, mails)
        noted = demo_processes(demo.mark, folder)

        # A reply to the fourth mail from the received-mail window (shown by
        # the check), sent to the sink.
        received = display.window(pid, "着信履歴")
        x, y, height = RECEIVED_ROW
        display.click(received, x, y + 3 * height)
        time.sleep(0.3)
        display.click(received, *REPLY_KEY)
        reply = display.window(pid, "返事を書く")
        display.click(reply, *SEND_KEY)
        sent = demo.expect("SENT", 30)
        with open(sent, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        envelope = json.loads(read_file(sent[:-4] + ".json"))
        original = mails[3]
        check(message["Subject"].startswith("Re:") and message["Subject"].endswith(original.subject),
              "sent subject %r" % message["Subject"])
        check(envelope == {"mail_from": "demo@example.jp", "rcpt_tos": [original.sender]},
              "sent envelope %r" % envelope)
        check("Sent: From demo@example.jp" in demo.log() and original.subject in demo.log(),
              "the demo did not report the sent mail:\n" + demo.log())

        # The user closes the main window: the demo ends.
        display.run("wmctrl", "-i", "-c", main)
        code = demo.wait(30)
        check(code == 0, "the demo ended with %d:\n%s" % (code, demo.log()))
        check("ENDED 0" in demo.output, "the program did not end with 0:\n" + demo.log())
        check(not os.path.exists(folder), "the demo folder %s is still there" % folder)
        left = remaining(noted, demo.mark, folder)
        check(not left, "processes left:\n" + "\n".join(left))
        check(len(noted) >= 6, "too few demo processes noted to trust the check: %r" % noted)
    finally:
        demo.end()
        shutil.rmtree(folder, ignore_errors=True)


def kept_run(args, display):
    demo = Demo(args, display, "--keep")
    folder = demo.expect("FOLDER")
    try:
        pid = int(demo.expect("PROGRAM"))
        display.window(pid, MAIN_TITLE)
        noted = demo_processes(demo.mark, folder)
        demo.proc.send_signal(signal.SIGTERM)
        code = demo.wait(30)
        check(code == 0, "the demo ended with %d after SIGTERM:\n%s" % (code, demo.log()))
        check(os.path.isfile(os.path.join(folder, "Norvik", "★MailData", "ini.ini")),
              "--keep did not keep the program folder in %s" % folder)
        check(("kept: %s" % folder) in demo.log(), "--keep did not say where the folder is:\n" + demo.log())
        left = remaining(noted, demo.mark, folder)
        check(not left, "processes left after --keep:\n" + "\n".join(left))
    finally:
        demo.end()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--demo", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("the demo needs root (its POP3 server hands the mailbox to the user \"mail\")")
        return 1
    sys.path.insert(0, os.path.dirname(os.path.abspath(args.demo)))
    import demo_mail

    display = Display()
    try:
        started = time.monotonic()
        full_run(args, display, demo_mail.messages())
        print("full run: %.1f s" % (time.monotonic() - started))
        started = time.monotonic()
        kept_run(args, display)
        print("run with --keep, ended by SIGTERM: %.1f s" % (time.monotonic() - started))
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        display.stop()
    print("the demo started, fetched, sent and ended cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
