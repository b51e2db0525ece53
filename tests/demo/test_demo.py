#!/usr/bin/python3
"""The demo (scripts/demo.py) from start to end, as a newcomer uses it, under
a private X server (Xvfb with openbox), run as an ordinary user: the test's
own, or under root the user "nobody" with a home folder made here (and
removed at the end; nothing on the machine is changed).

    test_demo.py --program NORVIK --demo scripts/demo.py

1. A full run in a desktop session: a session bus with an unlocked
   gnome-keyring on it, both the demo user's. The main window appears with
   the session's bus address in its environment, and no password on its
   command line or in its environment; a click on 受信 fetches the twelve
   sample mails (their records, subjects, senders and attachments are
   checked against scripts/demo_mail.py); Japanese typed into the reply's
   body through the session's input method (fcitx5 with mozc: "nihongo",
   Enter) is in the reply that reaches the sink, and the demo reports the
   mail sent; no file
   of the demo folder holds the password (but the POP3 server's own
   password file); closing the main window ends the demo with exit code 0,
   its folder removed, and the session's keyring holds no more than before.
2. A run with --keep and no session bus ended by SIGTERM to the demo: the
   program had no bus address either; exit code 0, the folder kept.

After each run no process the demo started may remain: the test notes them
while the demo runs (everything carrying a mark in its environment or the
demo folder in its command line, their sessions and their children) and
checks that each is gone.

Needs the packages of `scripts/install-deps.sh --test`.
"""

import argparse
import email
import email.policy
import json
import os
import pwd
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

RECORD = 32284
MAIN_TITLE = "ノルヴィク Ver 1.0"
# Client coordinates (pixels, twips / 15) of the keys and rows clicked.
RECEIVE_KEY = (78, 157)       # 受信, Image4 at (840, 2130) twips, 675 x 450
REPLY_KEY = (265, 68)         # 着信履歴: 返事を書く
SEND_KEY = (50, 20)           # 返事を書く: 送信
REPLY_BODY = (200, 200)       # 返事を書く: the body, BodyText at (0, 1680) twips, 7215 x 3975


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

def stop_process(proc, seconds=10, terminate=True):
    """Ends `proc` (SIGTERM first unless told not to), killing it when it has
    not ended within `seconds`."""
    if proc is None or proc.poll() is not None:
        return
    if terminate:
        proc.terminate()
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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
            stop_process(proc)


# ---- The demo user and the desktop session ----

class User:
    """Who the demo runs as: this test's user, or under root "nobody". Its
    home and runtime folders are made here and removed by stop(). When the
    user can not reach the program or the demo (a source tree under /root),
    they are copied into its folder first."""

    def __init__(self, program, demo):
        self.base = tempfile.mkdtemp(prefix="norvik-demo-user-", dir="/tmp")
        self.prefix = []
        if os.geteuid() == 0:
            entry = pwd.getpwnam("nobody")
            self.name, self.uid, self.gid = entry.pw_name, entry.pw_uid, entry.pw_gid
            self.prefix = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups", "--"]
        else:
            self.name, self.uid, self.gid = pwd.getpwuid(os.geteuid()).pw_name, os.geteuid(), os.getegid()
        self.home = os.path.join(self.base, "home")
        self.runtime = os.path.join(self.base, "run")
        for folder in (self.home, self.runtime):
            os.makedirs(folder, mode=0o700)
        self.program, self.demo = program, demo
        if self.prefix and subprocess.run(self.command(["test", "-x", program, "-a", "-r", demo])).returncode != 0:
            self.stage()
        for root, dirs, files in os.walk(self.base):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, self.uid, self.gid)
        os.chmod(self.base, 0o755)

    def stage(self):
        """The demo's files, laid out as in the source tree."""
        source = os.path.dirname(os.path.dirname(os.path.abspath(self.demo)))
        stage = os.path.join(self.base, "tree")
        for part in ("scripts", os.path.join("tests", "servers"), os.path.join("resources", "program")):
            shutil.copytree(os.path.join(source, part), os.path.join(stage, part))
        shutil.copytree(os.path.dirname(os.path.abspath(self.program)), os.path.join(stage, "Norvik"))
        self.demo = os.path.join(stage, "scripts", os.path.basename(self.demo))
        self.program = os.path.join(stage, "Norvik", os.path.basename(self.program))

    def command(self, argv):
        return self.prefix + list(argv)

    def env(self, base):
        # An ordinary user's PATH on Debian: no sbin folders.
        env = dict(base, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, USER=self.name, LOGNAME=self.name,
                   PATH="/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # Under LeakSanitizer: libdbus keeps an allocation of its own when a
        # program starts without a session bus.
        suppressions = os.path.join(self.base, "lsan.supp")
        if not os.path.exists(suppressions):
            with open(suppressions, "w") as f:
                f.write("leak:libdbus-1.so\n")
            os.chmod(suppressions, 0o644)
        env["LSAN_OPTIONS"] = ":".join(filter(None, [base.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        return env

    def stop(self):
        shutil.rmtree(self.base, ignore_errors=True)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    """The user's desktop session as far as the demo can see it: a session
    bus (activating nothing) with an unlocked gnome-keyring, holding one
    item put there by the test."""

    def __init__(self, user):
        self.user = user
        self.bus = self.keyring = None
        folder = os.path.join(user.base, "session")
        os.makedirs(os.path.join(folder, "data"))
        with open(os.path.join(folder, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG % os.path.join(folder, "bus"))
        for root, dirs, files in os.walk(folder):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, user.uid, user.gid)
        self.env = dict(user.env(os.environ), XDG_DATA_HOME=os.path.join(folder, "data"))
        try:
            self.start(folder)
        except BaseException:
            self.stop()
            raise

    def start(self, folder):
        user = self.user
        self.bus = subprocess.Popen(user.command(["dbus-daemon", "--config-file=" + os.path.join(folder, "bus.conf"),
                                                  "--nofork", "--print-address=1"]),
                                    env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.bus.stdout.readline().decode().strip()
        check(self.address, "the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self.keyring = subprocess.Popen(user.command(["gnome-keyring-daemon", "--foreground", "--unlock",
                                                      "--components=secrets"]),
                                        env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.keyring.stdin.write(b"test-unlock")
        self.keyring.stdin.close()
        wait_for("the keyring on the session bus", lambda: b"boolean true" in self.run(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"), 20)
        store = subprocess.run(self.user.command(["secret-tool", "store", "--label=control", "service",
                                                  "NorvikDemoTest", "user", "control"]),
                               env=self.env, input=b"control-secret", timeout=30)
        check(store.returncode == 0, "secret-tool could not store the control item")
        self.before = self.items()
        check(len(self.before) == 1, "the keyring shows %r, expected the control item" % self.before)

    def run(self, *command):
        return subprocess.run(self.user.command(command), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30).stdout

    def items(self):
        """Every item of the keyring, locked or not."""
        reply = self.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                         "dict:string:string:")
        return sorted(line.split('"')[1] for line in reply.decode().splitlines() if "object path" in line)

    def stop(self):
        for proc in (self.keyring, self.bus):
            stop_process(proc)


FCITX_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
"""


class InputMethod:
    """fcitx5 with mozc in the session, as a Japanese desktop runs it. The
    programs it starts (mozc_server leaves its parent) carry a mark of their
    own, by which stop() ends them."""

    def __init__(self, session, display):
        self.session = session
        self.user = session.user
        self.mark = ("NORVIK_DEMO_TEST_IME=" + uuid.uuid4().hex).encode()
        folder = os.path.join(self.user.home, ".config", "fcitx5")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "profile"), "w") as f:
            f.write(FCITX_PROFILE)
        for root, dirs, files in os.walk(os.path.join(self.user.home, ".config")):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, self.user.uid, self.user.gid)
        key, value = self.mark.decode().split("=")
        self.env = dict(session.env, DISPLAY=display.name, **{key: value})
        self.proc = subprocess.Popen(self.user.command(["fcitx5"]), env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_for("fcitx5 on the session bus", lambda: self.state() is not None, 30)

    def state(self):
        """fcitx5-remote's state (0 none, 1 off, 2 on), None before it answers."""
        out = subprocess.run(self.user.command(["fcitx5-remote"]), env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=30).stdout.strip()
        return int(out) if out.isdigit() else None

    def switch_on(self):
        """Turns Japanese input on for the focused text box."""
        subprocess.run(self.user.command(["fcitx5-remote", "-o"]), env=self.env, timeout=30)
        wait_for("the input method on", lambda: self.state() == 2, 10)

    def stop(self):
        ours = {self.proc.pid} | {pid for pid, entry in processes().items() if self.mark in entry[4]}
        for pid in sorted(ours):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        stop_process(self.proc, terminate=False)
        wait_for("the input method's programs to end",
                 lambda: not any(self.mark in entry[4] for entry in processes().values()), 10)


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
    def __init__(self, user, env, *options):
        self.mark = ("NORVIK_DEMO_TEST_MARK=" + uuid.uuid4().hex).encode()
        key, value = self.mark.decode().split("=")
        env = dict(env, **{key: value})
        self.proc = subprocess.Popen(user.command(["/usr/bin/python3", user.demo, "--program", user.program,
                                                   "--machine-lines", *options]),
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
        stop_process(self.proc, seconds=30)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def program_environment(pid):
    """(command line, {name: value}) of a running process."""
    cmdline = read_file("/proc/%d/cmdline" % pid)
    env = {}
    for entry in read_file("/proc/%d/environ" % pid).split(b"\0"):
        name, sep, value = entry.partition(b"=")
        if sep:
            env[name.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return cmdline, env


def check_password_unseen(pid, password, bus_address):
    """The program runs on the session bus it was given (or none), and its
    command line and environment hold no password."""
    cmdline, env = program_environment(pid)
    check(env.get("DBUS_SESSION_BUS_ADDRESS") == bus_address,
          "the program's session bus is %r, expected %r" % (env.get("DBUS_SESSION_BUS_ADDRESS"), bus_address))
    check(password.encode() not in cmdline, "the password is on the program's command line: %r" % cmdline)
    check(password.encode() not in read_file("/proc/%d/environ" % pid), "the password is in the program's environment")
    check(b"--password-fd" in cmdline, "the program was not given its password through --password-fd: %r" % cmdline)


def check_no_password_on_disk(folder, password):
    """No file of the demo folder holds the password, but the POP3 server's
    own password file (the server needs it for APOP)."""
    server_file = os.path.join(folder, "pop3", "passwd")
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if path != server_file and os.path.isfile(path) and password.encode() in read_file(path):
                found.append(path)
    check(not found, "the password is written in %s" % found)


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
    check(b"NAME=demo" in account and not any(line.startswith(b"NAME2=") and line != b"NAME2=" for line in account),
          "iniIdPass.ini: %r" % account)


def full_run(user, display, demo_mail):
    mails = demo_mail.messages()
    session = Session(user)
    ime = demo = None
    folder = None
    noted = set()
    try:
        ime = InputMethod(session, display)
        demo = Demo(user, dict(user.env(display.env), DBUS_SESSION_BUS_ADDRESS=session.address, QT_IM_MODULE="fcitx",
                               XMODIFIERS="@im=fcitx"))
        folder = demo.expect("FOLDER")
        pid = int(demo.expect("PROGRAM"))
        main = display.window(pid, MAIN_TITLE)
        check_password_unseen(pid, demo_mail.PASSWORD, session.address)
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
        # The list opens with the keyboard focus on the newest mail: Home and
        # three times Down choose the fourth.
        received = display.window(pid, "着信履歴")
        display.run("xdotool", "windowactivate", "--sync", received)
        for key in ("Home", "Down", "Down", "Down"):
            display.run("xdotool", "key", key)
            time.sleep(0.1)
        time.sleep(0.3)
        display.click(received, *REPLY_KEY)
        reply = display.window(pid, "返事を書く")
        # Japanese through the input method: romaji in, hiragana committed.
        display.click(reply, *REPLY_BODY)
        ime.switch_on()
        display.run("xdotool", "type", "--delay", "50", "nihongo")
        display.run("xdotool", "key", "Return")
        time.sleep(0.3)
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
        body = message.get_body(preferencelist=("plain",)).get_content()
        check("にほんご" in body and "nihongo" not in body, "the typed Japanese is not in the reply:\n" + body)
        check("Sent: From demo@example.jp" in demo.log() and original.subject in demo.log(),
              "the demo did not report the sent mail:\n" + demo.log())
        check_no_password_on_disk(folder, demo_mail.PASSWORD)

        # The user closes the main window: the demo ends.
        display.run("wmctrl", "-i", "-c", main)
        code = demo.wait(30)
        check(code == 0, "the demo ended with %d:\n%s" % (code, demo.log()))
        check("ENDED 0" in demo.output, "the program did not end with 0:\n" + demo.log())
        check(not os.path.exists(folder), "the demo folder %s is still there" % folder)
        left = remaining(noted, demo.mark, folder)
        check(not left, "processes left:\n" + "\n".join(left))
        check(len(noted) >= 6, "too few demo processes noted to trust the check: %r" % noted)
        after = session.items()
        check(after == session.before, "the keyring holds %r, before the demo %r" % (after, session.before))
    finally:
        if demo:
            demo.end()
        if ime:
            ime.stop()
        session.stop()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def kept_run(user, display, demo_mail):
    demo = Demo(user, user.env(display.env), "--keep")
    folder = None
    try:
        folder = demo.expect("FOLDER")
        pid = int(demo.expect("PROGRAM"))
        display.window(pid, MAIN_TITLE)
        check_password_unseen(pid, demo_mail.PASSWORD, None)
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
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--demo", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(args.demo)))
    import demo_mail

    user = User(os.path.abspath(args.program), os.path.abspath(args.demo))
    display = None
    try:
        print("the demo runs as %s (uid %d)" % (user.name, user.uid))
        display = Display()
        started = time.monotonic()
        full_run(user, display, demo_mail)
        print("full run: %.1f s" % (time.monotonic() - started))
        started = time.monotonic()
        kept_run(user, display, demo_mail)
        print("run with --keep, ended by SIGTERM: %.1f s" % (time.monotonic() - started))
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        if display:
            display.stop()
        user.stop()
    print("the demo started, fetched, sent and ended cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
