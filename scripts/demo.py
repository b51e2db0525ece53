#!/usr/bin/python3
"""Tries Norvik out on sample mail, without a mail account of one's own.

    demo.py [--keep] [--program PATH] [--machine-lines]

Starts a private POP3 server (Dovecot) holding a dozen Japanese sample mails
(scripts/demo_mail.py) and an SMTP sink that keeps every mail sent, lays out
a throw-away program folder set up for both, and runs the program on it
(norvik --folder DIR) inside a private D-Bus session with a private,
unlocked gnome-keyring, so that the demo password never reaches the user's
own keyring. Each mail that reaches the sink is reported while the program
runs. Closing the program (or Ctrl-C / SIGTERM to this script, which closes
the program as a logout does) ends the demo: both servers, the keyring and
the bus stop, and the throw-away folder is removed.

Everything lives in one folder /tmp/norvik-demo-XXXXXXXX:
    Norvik/   the program folder (★MailData, 顔文字データ, zorpex.ini)
    pop3/     Dovecot's configuration and the mailbox
    sent/     the mails sent: NNNN.eml and NNNN.json (envelope)
    keyring/  the private keyring's files and the D-Bus socket
    logs/     what the servers, the bus and the program printed

Options:
  --keep           leave the folder in place at the end (its path is printed)
  --program PATH   the norvik executable to run (default: build/Norvik/norvik
                   of this source tree; ./scripts/run.sh --demo builds it)
  --machine-lines  also print lines for a script that drives the demo:
                   "FOLDER <dir>", "POP3 <port>", "SMTP <port>",
                   "PROGRAM <pid>", "SENT <file>", "ENDED <exit code>"

Needs root (Dovecot hands the mailbox to the user "mail") and the packages of
`scripts/install-deps.sh --demo`. Exits 0 when the program ended normally.
"""

import argparse
import ctypes
import email
import email.policy
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import demo_mail

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVERS = os.path.join(ROOT, "tests", "servers")
RESOURCES = os.path.join(ROOT, "resources", "program")
PYTHON = "/usr/bin/python3"  # Debian's, with aiosmtpd

DATA = "★MailData"
APOP = 1  # the demo logs in with APOP (Dovecot answers both APOP and USER/PASS)


# ---- Files of the program folder (cp932, CR LF, as the program writes them) ----

def settings_lines(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp932")


def field(text, width):
    """A record field: cp932, cut at a character boundary, filled with spaces."""
    data = b""
    for ch in text:
        b = ch.encode("cp932")
        if len(data) + len(b) > width:
            break
        data += b
    return data + b" " * (width - len(data))


LIVE = b"\x01\x00"  # the live flag, signed 16-bit little-endian


def address_record(name, address):
    """184 bytes: name (90), CR LF, live flag, address (90)."""
    return field(name, 90) + b"\r\n" + LIVE + field(address, 90)


def mail_record(subject, date, sender, body):
    """32284 bytes: subject (100), date (90), from (90), body (32000), CR LF,
    live flag. A held mail keeps its To address in the from field and no
    date; its body has CR LF line ends."""
    return field(subject, 100) + field(date, 90) + field(sender, 90) + field(body, 32000) + b"\r\n" + LIVE


ADDRESSES = [
    ("山田 太郎", "yamada@example.jp"),
    ("鈴木 花子", "hanako.suzuki@example.ne.jp"),
    ("佐藤商事 佐藤 次郎", "sato@sato-shoji.example.jp"),
    ("母", "tanaka.yoshiko@example.ne.jp"),
    ("情報システム部 ヘルプデスク", "helpdesk@example.jp"),
    ("総務部 会議室予約係", "soumu@example.jp"),
]

HELD = [
    ("お見積書のお礼", "sato@sato-shoji.example.jp", """\
佐藤様

いつもお世話になっております。田中です。
お見積書をお送りいただき、ありがとうございました。
社内で検討のうえ、今週中にご連絡いたします。

田中 一郎"""),
    ("同窓会、参加します", "hanako.suzuki@example.ne.jp", """\
花子さん

連絡ありがとう。土曜日、参加します！
少し遅れるかもしれないので、先に始めていてください。

一郎"""),
    ("【定型】会議室予約のお願い", "soumu@example.jp", """\
総務部 御中

下記のとおり会議室の予約をお願いいたします。

　日時：　月　日（　）　　時～　　時
　人数：　　名
　会議室：第２会議室（空いていなければ第１会議室）

営業部 田中 一郎（内線 2345）"""),
]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def lay_out_program_folder(folder, pop3_port, smtp_port):
    data = os.path.join(folder, DATA)
    os.makedirs(data)
    for picture in ("Red.gif", "Green.gif"):
        shutil.copyfile(os.path.join(RESOURCES, DATA, picture), os.path.join(data, picture))
    os.makedirs(os.path.join(folder, "顔文字データ"))
    shutil.copyfile(os.path.join(RESOURCES, "顔文字データ", "Kao1.txt"), os.path.join(folder, "顔文字データ", "Kao1.txt"))

    # Hover help on, the received mail shown after a check that brought
    # some, mail deleted on the server once stored, no automatic checking,
    # the green phone, no picture of one's own.
    write(os.path.join(data, "ini.ini"), settings_lines(
        ["[EXEINI]", "NUMBER=1", "NUMBER2=1", "NUMBER3=0", "NUMBER4=0", "NUMBER6=1", "NAME="]))
    # The password in NAME2, as older versions kept it: the program uses it
    # and moves it into the (private) keyring, clearing it here.
    write(os.path.join(data, "iniIdPass.ini"), settings_lines(
        ["[EXEINI]", "NAME=" + demo_mail.USER, "NAME2=" + demo_mail.PASSWORD, "NAME3=1"]))
    write(os.path.join(folder, "zorpex.ini"), settings_lines(
        ["SMTP=127.0.0.1:%d" % smtp_port, "POP3=127.0.0.1:%d" % pop3_port, "MAIL=" + demo_mail.ADDRESS,
         "APOP=%d" % APOP]))
    write(os.path.join(data, "zpxdata20.data"), b"".join(address_record(n, a) for n, a in ADDRESSES))
    write(os.path.join(data, "zpxdata10.data"),
          b"".join(mail_record(s, "", to, body.replace("\n", "\r\n")) for s, to, body in HELD))


def fill_mailbox(maildir, mails):
    """Puts the mails into Maildir/new, owned by "mail", numbered by the
    server in this order (Dovecot orders new mail by the time stamp that
    starts the file name)."""
    mail_user = pwd.getpwnam("mail")
    start = int(time.time()) - len(mails)
    for n, mail in enumerate(mails, 1):
        name = "%d.M%dP%d.norvik-demo" % (start + n, n, os.getpid())
        tmp = os.path.join(maildir, "tmp", name)
        write(tmp, mail.raw)
        os.chown(tmp, mail_user.pw_uid, mail_user.pw_gid)
        os.rename(tmp, os.path.join(maildir, "new", name))


# ---- Processes ----

def die_with_parent():
    """In a child: be sent SIGTERM when this script goes away, however it goes."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def start(command, log, **kwargs):
    """A child in a session of its own (a Ctrl-C in the terminal reaches
    this script only, which then ends everything in order)."""
    return subprocess.Popen(command, stderr=log, start_new_session=True, preexec_fn=die_with_parent, **kwargs)


def read_line(proc, seconds):
    """The next line the process prints on its standard output, or None when
    it prints none in time (or ends)."""
    deadline = time.monotonic() + seconds
    line = b""
    fd = proc.stdout.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                return None
            continue
        byte = os.read(fd, 1)
        if not byte:
            return None
        if byte == b"\n":
            return line.decode("utf-8", "replace")
        line += byte
    return None


def start_server(command, log):
    """A test server of tests/servers: it prints "READY <port>" and stops
    when its standard input closes."""
    return start(command, log, stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def wait_ready(name, proc, log, seconds=30):
    """The port a test server listens on, once it is ready."""
    line = read_line(proc, seconds)
    if not line or not line.startswith("READY "):
        log.flush()
        with open(log.name, "rb") as f:
            said = f.read()[-2000:].decode("utf-8", "replace")
        raise DemoError("the %s did not start; it said:\n%s" % (name, said))
    return int(line.split()[1])


def stop_server(proc, seconds=10):
    """A test server stops when its standard input closes (or on SIGTERM)
    and removes what it made."""
    if proc is None:
        return
    try:
        proc.stdin.close()
    except OSError:
        pass
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def stop_process(proc, seconds=5):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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


class Keyring:
    """A private D-Bus session bus and an unlocked gnome-keyring on it. The
    bus activates no services, so nothing else starts on it; the keyring
    keeps its files in the demo folder."""

    def __init__(self, folder, log):
        self.bus = self.daemon = None
        self.address = None
        dbus_daemon = shutil.which("dbus-daemon")
        keyring_daemon = shutil.which("gnome-keyring-daemon")
        if not dbus_daemon or not keyring_daemon:
            return
        os.makedirs(os.path.join(folder, "data"), mode=0o700)
        os.makedirs(os.path.join(folder, "run"), mode=0o700)
        config = os.path.join(folder, "bus.conf")
        write(config, (BUS_CONFIG % os.path.join(folder, "bus")).encode())
        self.bus = start([dbus_daemon, "--config-file=" + config, "--nofork", "--print-address=1"], log,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.address = read_line(self.bus, 10)
        if not self.address:
            self.stop()
            return
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_RUNTIME_DIR=os.path.join(folder, "run"))
        self.daemon = start([keyring_daemon, "--foreground", "--unlock", "--components=secrets"], log, env=env,
                            stdin=subprocess.PIPE, stdout=log)
        self.daemon.stdin.write(b"norvik-demo")  # the keyring's own password, from standard input
        self.daemon.stdin.close()
        if not self.wait_for_secret_service(env):
            self.stop()

    def wait_for_secret_service(self, env, seconds=10):
        """Whether the keyring answers on the bus as the Secret Service."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.daemon.poll() is None:
            probe = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
            if b"boolean true" in probe.stdout:
                return True
            time.sleep(0.1)
        return False

    @property
    def running(self):
        return self.daemon is not None and self.daemon.poll() is None

    def stop(self):
        stop_process(self.daemon)
        stop_process(self.bus)
        self.daemon = self.bus = None


# ---- The demo ----

class DemoError(Exception):
    pass


class Ending:
    """Ctrl-C, SIGTERM and SIGHUP ask the demo to end."""

    def __init__(self):
        self.asked = False
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self.ask)

    def ask(self, *_):
        self.asked = True


class SentMail:
    """Watches the sink's folder and tells about each mail stored there."""

    def __init__(self, folder, out):
        self.folder = folder
        self.out = out
        self.seen = set()

    def poll(self):
        try:
            names = sorted(n for n in os.listdir(self.folder) if n.endswith(".eml"))
        except OSError:
            return
        for name in names:
            if name in self.seen:
                continue
            self.seen.add(name)
            path = os.path.join(self.folder, name)
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            self.out.say("Sent: From %s  To %s  Subject 「%s」" % (
                message.get("From", ""), message.get("To", ""), message.get("Subject", "")))
            self.out.machine("SENT %s" % path)

    @property
    def count(self):
        return len(self.seen)


class Output:
    def __init__(self, machine_lines):
        self.machine_lines = machine_lines

    def say(self, text=""):
        print(text, flush=True)

    def machine(self, text):
        if self.machine_lines:
            print(text, flush=True)


def check_prerequisites(program):
    if os.geteuid() != 0:
        raise DemoError("the demo needs root: its POP3 server (Dovecot) hands the mailbox to the user \"mail\".\n"
                        "Run it as root (for example: sudo ./scripts/run.sh --demo).")
    missing = [tool for tool in ("dovecot",) if not shutil.which(tool)]
    if subprocess.run([PYTHON, "-c", "import aiosmtpd"], stderr=subprocess.DEVNULL).returncode != 0:
        missing.append("python3-aiosmtpd")
    if missing:
        raise DemoError("missing: %s (./scripts/install-deps.sh --demo installs it)" % ", ".join(missing))
    if not os.access(program, os.X_OK):
        raise DemoError("no program at %s (./scripts/run.sh --demo builds it, or give --program PATH)" % program)


def received_count(program_folder):
    try:
        return os.path.getsize(os.path.join(program_folder, DATA, "zpxdata2.data")) // 32284
    except OSError:
        return 0


def password_in_file(program_folder):
    """Whether the account file still holds a password (NAME2)."""
    try:
        with open(os.path.join(program_folder, DATA, "iniIdPass.ini"), "rb") as f:
            lines = f.read().split(b"\r\n")
    except OSError:
        return False
    return any(line.startswith(b"NAME2=") and line != b"NAME2=" for line in lines)


def run(args, out, ending):
    program = os.path.abspath(args.program)
    check_prerequisites(program)

    base = tempfile.mkdtemp(prefix="norvik-demo-", dir="/tmp")
    os.chmod(base, 0o711)  # Dovecot's mail processes (user "mail") pass through to the mailbox
    folder = os.path.join(base, "Norvik")
    sent = os.path.join(base, "sent")
    logs = os.path.join(base, "logs")
    os.makedirs(logs)
    out.machine("FOLDER %s" % base)

    pop3 = sink = keyring = program_proc = None
    opened = []

    def log(name):
        opened.append(open(os.path.join(logs, name), "wb"))
        return opened[-1]

    try:
        pop3_log, sink_log = log("pop3.log"), log("smtp.log")
        pop3 = start_server([PYTHON, os.path.join(SERVERS, "dovecot.py"), "--dir", os.path.join(base, "pop3"),
                             "--user", "%s:%s" % (demo_mail.USER, demo_mail.PASSWORD)], pop3_log)
        sink = start_server([PYTHON, os.path.join(SERVERS, "smtp_sink.py"), sent], sink_log)
        pop3_port = wait_ready("POP3 server (Dovecot)", pop3, pop3_log)
        smtp_port = wait_ready("SMTP sink", sink, sink_log)
        out.machine("POP3 %d" % pop3_port)
        out.machine("SMTP %d" % smtp_port)

        mails = demo_mail.messages()
        fill_mailbox(os.path.join(base, "pop3", "mail", demo_mail.USER, "Maildir"), mails)
        lay_out_program_folder(folder, pop3_port, smtp_port)

        keyring = Keyring(os.path.join(base, "keyring"), log("keyring.log"))
        # The user's own HOME and DISPLAY (fonts, file dialogs); the private
        # bus, or none at all (the program then keeps the password for this run).
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if keyring.running:
            env["DBUS_SESSION_BUS_ADDRESS"] = keyring.address
        if not env.get("XDG_RUNTIME_DIR"):
            env["XDG_RUNTIME_DIR"] = os.path.join(base, "run")
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        if ending.asked:
            return 0

        out.say("Norvik demo")
        out.say("  POP3 server  127.0.0.1:%d (Dovecot, APOP login), %d sample mails for %s (password %s)"
                % (pop3_port, len(mails), demo_mail.USER, demo_mail.PASSWORD))
        out.say("  SMTP server  127.0.0.1:%d (a sink: nothing leaves this machine); sent mail lands in %s"
                % (smtp_port, sent))
        out.say("  account      %s <%s>" % (demo_mail.USER, demo_mail.ADDRESS))
        out.say("  password     " + ("kept in a private keyring (its own D-Bus session)" if keyring.running
                                     else "kept for this run only (no gnome-keyring or dbus-daemon)"))
        out.say("  folder       %s (%s at the end)" % (base, "kept" if args.keep else "removed"))
        out.say("Click 受信 to fetch the mail, 見る to read it, 返事を書く or 書く to send some.")
        out.say("Closing the program ends the demo (Ctrl-C here closes it too).")

        program_log = log("norvik.log")
        program_proc = start([program, "--folder", folder], program_log, cwd=folder, env=env,
                             stdin=subprocess.DEVNULL, stdout=program_log)
        out.machine("PROGRAM %d" % program_proc.pid)

        watcher = SentMail(sent, out)
        terminated_at = None
        while program_proc.poll() is None:
            if ending.asked and terminated_at is None:
                # As a logout does: the program closes its windows and ends.
                program_proc.send_signal(signal.SIGTERM)
                terminated_at = time.monotonic()
            elif terminated_at is not None and time.monotonic() - terminated_at > 20:
                out.say("The program did not end within 20 seconds of SIGTERM; killing it.")
                program_proc.kill()
                terminated_at = float("inf")
            watcher.poll()
            time.sleep(0.2)
        watcher.poll()
        code = program_proc.returncode
        out.machine("ENDED %d" % code)

        if code != 0:
            out.say("The program ended with exit code %d; its output:" % code)
            with open(os.path.join(logs, "norvik.log"), "rb") as f:
                out.say(f.read()[-2000:].decode("utf-8", "replace"))
        out.say("Demo over: %d of %d mails fetched, %d sent to the sink%s." % (
            received_count(folder), len(mails), watcher.count,
            "" if not keyring.running else
            ("; the password was moved into the private keyring" if not password_in_file(folder)
             else "; the password is still in iniIdPass.ini")))
        return 0 if code == 0 else 1
    finally:
        if program_proc is not None and program_proc.poll() is None:
            program_proc.terminate()
            try:
                program_proc.wait(20)
            except subprocess.TimeoutExpired:
                program_proc.kill()
                program_proc.wait()
        if keyring is not None:
            keyring.stop()
        stop_server(sink)
        stop_server(pop3)
        for f in opened:
            f.close()
        if args.keep:
            out.say("The demo folder is kept: %s (program folder %s, sent mail %s, logs %s)"
                    % (base, folder, sent, logs))
        else:
            shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\nOptions:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--keep", action="store_true", help="leave the demo folder in place at the end")
    parser.add_argument("--program", metavar="PATH", default=os.path.join(ROOT, "build", "Norvik", "norvik"),
                        help="the norvik executable to run (default: build/Norvik/norvik)")
    parser.add_argument("--machine-lines", action="store_true",
                        help='also print "FOLDER", "POP3", "SMTP", "PROGRAM", "SENT" and "ENDED" lines')
    args = parser.parse_args()
    out = Output(args.machine_lines)
    ending = Ending()
    try:
        return run(args, out, ending)
    except DemoError as e:
        sys.stderr.write("demo: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
