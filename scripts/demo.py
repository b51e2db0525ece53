#!/usr/bin/python3
"""Tries Norvik out on sample mail, without a mail account of one's own.

    demo.py [--keep] [--program PATH] [--machine-lines]

Starts a private POP3 server (Dovecot) holding a dozen Japanese sample mails
(scripts/demo_mail.py) and an SMTP sink that keeps every mail sent, lays out
a throw-away program folder set up for both, and runs the program on it
(norvik --folder DIR) in the user's own desktop session: its D-Bus session
bus is left as it is, so the input method (fcitx5, ibus) works as in any
other program. The demo password reaches the program through a pipe
(norvik --password-fd N), read once at start and kept in memory for this
run only: it is never in a keyring, a file, the command line or the
environment. Each mail that reaches the sink is reported while the program
runs. Closing the program (or Ctrl-C / SIGTERM to this script, which closes
the program as a logout does) ends the demo: both servers stop and the
throw-away folder is removed.

Everything lives in one folder /tmp/norvik-demo-XXXXXXXX, the user's only:
    Norvik/   the program folder (★MailData, 顔文字データ, zorpex.ini)
    pop3/     Dovecot's configuration, its password file and the mailbox
    sent/     the mails sent: NNNN.eml and NNNN.json (envelope)
    logs/     what the servers and the program printed

Options:
  --keep           leave the folder in place at the end (its path is printed)
  --program PATH   the norvik executable to run (default: build/Norvik/norvik
                   of this source tree; ./scripts/run.sh --demo builds it)
  --machine-lines  also print lines for a script that drives the demo:
                   "FOLDER <dir>", "POP3 <port>", "SMTP <port>",
                   "PROGRAM <pid>", "SENT <file>", "ENDED <exit code>"

Runs as an ordinary user, not as root (Dovecot runs as that user too, on a
port above 1024), and needs the packages of `scripts/install-deps.sh --demo`.
Exits 0 when the program ended normally.
"""

import argparse
import ctypes
import email
import email.policy
import os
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

# Dovecot lives in /usr/sbin, which an ordinary user's PATH leaves out on
# Debian; the demo and the server script it starts look there too.
_path = os.environ.get("PATH", "").split(os.pathsep)
os.environ["PATH"] = os.pathsep.join(_path + [d for d in ("/usr/sbin", "/sbin") if d not in _path])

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
    # The ID only: the password comes through --password-fd.
    write(os.path.join(data, "iniIdPass.ini"), settings_lines(
        ["[EXEINI]", "NAME=" + demo_mail.USER, "NAME3=1"]))
    write(os.path.join(folder, "zorpex.ini"), settings_lines(
        ["SMTP=127.0.0.1:%d" % smtp_port, "POP3=127.0.0.1:%d" % pop3_port, "MAIL=" + demo_mail.ADDRESS,
         "APOP=%d" % APOP]))
    write(os.path.join(data, "zpxdata20.data"), b"".join(address_record(n, a) for n, a in ADDRESSES))
    write(os.path.join(data, "zpxdata10.data"),
          b"".join(mail_record(s, "", to, body.replace("\n", "\r\n")) for s, to, body in HELD))


def fill_mailbox(maildir, mails):
    """Puts the mails into Maildir/new, numbered by the server in this order
    (Dovecot orders new mail by the time stamp that starts the file name)."""
    start = int(time.time()) - len(mails)
    for n, mail in enumerate(mails, 1):
        name = "%d.M%dP%d.norvik-demo" % (start + n, n, os.getpid())
        tmp = os.path.join(maildir, "tmp", name)
        write(tmp, mail.raw)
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
    if os.geteuid() == 0:
        raise DemoError("the demo runs as an ordinary user, not as root (an input method such as mozc refuses\n"
                        "root, and the program would use root's files). Start ./scripts/run.sh --demo as\n"
                        "yourself: it asks for sudo only to install missing packages.")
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


def run(args, out, ending):
    program = os.path.abspath(args.program)
    check_prerequisites(program)

    base = tempfile.mkdtemp(prefix="norvik-demo-", dir="/tmp")  # mode 0700
    folder = os.path.join(base, "Norvik")
    sent = os.path.join(base, "sent")
    logs = os.path.join(base, "logs")
    os.makedirs(logs)
    out.machine("FOLDER %s" % base)

    pop3 = sink = program_proc = None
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

        # The user's own environment: HOME, DISPLAY, the session bus and the
        # input method's variables.
        env = dict(os.environ)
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
        out.say("  password     given to the program through a pipe for this run only"
                " (never in a keyring or a file)")
        out.say("  folder       %s (%s at the end)" % (base, "kept" if args.keep else "removed"))
        out.say("Click 受信 to fetch the mail, 見る to read it, 返事を書く or 書く to send some.")
        out.say("Closing the program ends the demo (Ctrl-C here closes it too).")

        program_log = log("norvik.log")
        # The password through a pipe the program inherits: it reads it to
        # the end once at start. It fits the pipe's buffer, so the write end
        # is written and closed before the program starts.
        read_end, write_end = os.pipe()
        try:
            os.write(write_end, demo_mail.PASSWORD.encode())
            os.close(write_end)
            program_proc = start([program, "--folder", folder, "--password-fd", str(read_end)], program_log,
                                 cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=program_log,
                                 pass_fds=(read_end,))
        finally:
            os.close(read_end)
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
        out.say("Demo over: %d of %d mails fetched, %d sent to the sink." % (
            received_count(folder), len(mails), watcher.count))
        return 0 if code == 0 else 1
    finally:
        if program_proc is not None and program_proc.poll() is None:
            program_proc.terminate()
            try:
                program_proc.wait(20)
            except subprocess.TimeoutExpired:
                program_proc.kill()
                program_proc.wait()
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
