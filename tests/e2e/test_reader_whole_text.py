#!/usr/bin/python3
"""The whole text of a received mail, read the way a screen reader reads it.

    test_reader_whole_text.py --program NORVIK

A UTF-8 mail magazine of 1,200 Japanese lines, one of them emoji text that
cp932 can not hold (skin tone, ZWJ-free flags, keycaps, an ideographic
variation selector), waits on a private Dovecot. The real program, under a
private X server with its own session bus and accessibility bus, fetches it
with a click on 受信 (mail not kept on the server), and 見る opens 着信履歴.
Through AT-SPI the test reads the box named 本文: every one of the 1,200
lines must be there exactly as sent, the emoji line included, although the
record holds only what fits its field in cp932. The server must hold no copy
afterwards.

Needs xvfb, openbox, xdotool, dbus, at-spi2-core, gir1.2-atspi-2.0,
python3-gi and dovecot (scripts/install-deps.sh --test). Run as root, the
mail files go to the user "mail" as Dovecot's own processes run as it.
"""

import argparse
import base64
import os
import pwd
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(os.path.dirname(HERE), "servers")
PYTHON = "/usr/bin/python3"
MAIN_TITLE = "ノルヴィク Ver 1.0"
READER_TITLE = "着信履歴"
# Client pixels of the main window's keys (twips / 15, their middles).
RECEIVE_KEY = (78, 157)  # 受信, Image4 at (840, 2130) twips, 675 x 450
READ_KEY = (126, 155)    # 見る, Image5 at (1560, 2100) twips, 675 x 450
USER, PASSWORD = "alice", "secret1"

EMOJI = ("了解です\U0001F44D\U0001F3FB ありがとう\U0001F60A \U0001F1EF\U0001F1F5 "
         "1\uFE0F\u20E32\uFE0F\u20E33\uFE0F\u20E3 葛\U000E0100飾")
LINES = ["メールマガジン 第%04d行　今週のお知らせ：本文がすべて表示されることを確かめます。" % n
         for n in range(1, 1201)]
LINES[599] = EMOJI
LINES[1199] = "最終行　" + EMOJI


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


def stop(proc, seconds=10):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def read_line(proc, seconds):
    deadline = time.monotonic() + seconds
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                return None
            continue
        byte = os.read(proc.stdout.fileno(), 1)
        if not byte:
            return None
        if byte == b"\n":
            return line.decode()
        line += byte
    return None


def magazine():
    body = "\r\n".join(LINES) + "\r\n"
    encoded = base64.encodebytes(body.encode()).replace(b"\n", b"\r\n")
    subject = base64.b64encode("メールマガジン 第100号".encode()).decode()
    return ("From: =?UTF-8?B?%s?= <news@example.jp>\r\n" % base64.b64encode("週刊ニュース".encode()).decode()
            + "To: alice@example.jp\r\nSubject: =?UTF-8?B?%s?=\r\n" % subject
            + "Date: Sun, 13 Dec 2026 09:00:00 +0900\r\nMessage-ID: <magazine-100@example.jp>\r\n"
            + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
            + "Content-Transfer-Encoding: base64\r\n\r\n").encode() + encoded


def program_folder(folder, port):
    data = os.path.join(folder, "★MailData")
    os.makedirs(data)

    def write(path, lines_):
        with open(path, "wb") as f:
            f.write("".join(line + "\r\n" for line in lines_).encode("cp932"))
    # No hover help, no automatic show or check, mail deleted on the server.
    write(os.path.join(data, "ini.ini"), ["[EXEINI]", "NUMBER=0", "NUMBER2=0", "NUMBER3=0", "NUMBER4=0", "NAME="])
    write(os.path.join(data, "iniIdPass.ini"), ["[EXEINI]", "NAME=" + USER, "NAME3=1"])
    write(os.path.join(folder, "zorpex.ini"), ["POP3=127.0.0.1:%d" % port, "MAIL=alice@example.jp", "APOP=0"])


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


def find(accessible, test, depth=0):
    if accessible is None or depth > 30:
        return None
    if test(accessible):
        return accessible
    for i in range(accessible.get_child_count()):
        found = find(accessible.get_child_at_index(i), test, depth + 1)
        if found:
            return found
    return None


def run(program, base):
    procs = []
    try:
        # The POP3 server with the magazine.
        pop3 = subprocess.Popen([PYTHON, os.path.join(SERVERS, "dovecot.py"), "--dir", os.path.join(base, "pop3"),
                                 "--user", "%s:%s" % (USER, PASSWORD)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=open(os.path.join(base, "pop3.log"), "wb"))
        procs.append(pop3)
        line = read_line(pop3, 30)
        check(line and line.startswith("READY "), "Dovecot did not start")
        port = int(line.split()[1])
        maildir = os.path.join(base, "pop3", "mail", USER, "Maildir")
        name = "%d.M1P%d.norvik-e2e" % (int(time.time()), os.getpid())
        with open(os.path.join(maildir, "tmp", name), "wb") as f:
            f.write(magazine())
        if os.geteuid() == 0:
            owner = pwd.getpwnam("mail")
            os.chown(os.path.join(maildir, "tmp", name), owner.pw_uid, owner.pw_gid)
        os.rename(os.path.join(maildir, "tmp", name), os.path.join(maildir, "new", name))

        def on_server():
            return os.listdir(os.path.join(maildir, "new")) + os.listdir(os.path.join(maildir, "cur"))

        folder = os.path.join(base, "Norvik")
        program_folder(folder, port)

        # The X server, a window manager, a session bus without services and
        # the accessibility bus on it.
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(write)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        env = dict(os.environ, DISPLAY=display, HOME=os.path.join(base, "home"),
                   XDG_RUNTIME_DIR=os.path.join(base, "run"), QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", NO_AT_BRIDGE="0")
        for name_ in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"):
            env.pop(name_, None)
        for d in (env["HOME"], env["XDG_RUNTIME_DIR"]):
            os.makedirs(d, mode=0o700)
        procs.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        config = os.path.join(base, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % os.path.join(base, "run", "bus"))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(bus)
        address = read_line(bus, 10)
        check(address, "the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address.strip()
        procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        def xdotool(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=30).stdout.decode()

        def window(pid, title):
            return wait_for("the window " + title, lambda: (xdotool(
                "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title).split() or [None])[0],
                30)

        def click(win, key):
            xdotool("windowactivate", "--sync", win)
            xdotool("mousemove", "--window", win, str(key[0]), str(key[1]), "click", "1")

        read_end, write_end = os.pipe()
        os.write(write_end, PASSWORD.encode())
        os.close(write_end)
        log = open(os.path.join(base, "norvik.log"), "wb")
        norvik = subprocess.Popen([program, "--folder", folder, "--password-fd", str(read_end)], env=env, cwd=folder,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(read_end,))
        os.close(read_end)
        procs.append(norvik)
        main = window(norvik.pid, MAIN_TITLE)
        records = os.path.join(folder, "★MailData", "zpxdata2.data")
        click(main, RECEIVE_KEY)
        wait_for("the magazine in the record file",
                 lambda: os.path.exists(records) and os.path.getsize(records) == 32284, 30)
        wait_for("the server copy deleted", lambda: not on_server(), 30)
        click(main, READ_KEY)
        window(norvik.pid, READER_TITLE)

        def body_box():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == norvik.pid:
                    return find(app, lambda a: a.get_name() == "本文" and a.get_role() == Atspi.Role.TEXT)
            return None
        box = wait_for("the box 本文 over AT-SPI", body_box, 30)
        wait_for("the magazine in 本文", lambda: Atspi.Text.get_character_count(box) > 1000, 20)
        shown = Atspi.Text.get_text(box, 0, -1)
        got = shown.split("\n")
        if got and got[-1] == "":
            got.pop()  # the line end after the last line
        check(len(got) == len(LINES), "本文 holds %d lines, not %d" % (len(got), len(LINES)))
        wrong = [n for n, (a, b) in enumerate(zip(got, LINES), 1) if a != b]
        check(not wrong, "lines %s differ; the first: %r instead of %r" % (
            wrong[:10], got[wrong[0] - 1] if wrong else "", LINES[wrong[0] - 1] if wrong else ""))
        check(EMOJI in shown, "the emoji text is not in 本文 as sent")
        check(not on_server(), "the server still holds the mail")
        print("OK: 1,200 lines and the emoji text read through AT-SPI; the server holds no copy")
        return 0
    finally:
        if procs:
            try:
                procs[0].stdin.close()  # Dovecot's script stops the server and cleans up
            except OSError:
                pass
        for proc in reversed(procs):
            stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "dbus-daemon", "dovecot"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            print("missing: %s" % tool)
            return 1
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    base = tempfile.mkdtemp(prefix="norvik-e2e-", dir="/tmp")
    os.chmod(base, 0o755)  # Dovecot's own processes read their files under it
    try:
        return run(os.path.abspath(args.program), base)
    except Failure as e:
        print("FAILED: %s" % e)
        for name in ("pop3.log", "norvik.log"):
            log = os.path.join(base, name)
            if os.path.exists(log):
                with open(log, "rb") as f:
                    print("%s:\n%s" % (name, f.read()[-3000:].decode("utf-8", "replace")))
        return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
