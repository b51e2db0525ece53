#!/usr/bin/python3
"""A private Dovecot POP3 server on 127.0.0.1 for tests, run as root or as
an ordinary user.

    dovecot.py --dir DIR --user alice:secret1 [--user bob:pw ...]
               [--tls CERT KEY] [--implicit-tls] [--oauth2 URL]

DIR is a short, empty folder chosen by the caller (the unix socket paths
below it must stay under ~100 characters, so keep it under /tmp). The server
keeps everything in it: dovecot.conf, passwd, run/, state/, and the mail of
each user in DIR/mail/USER/Maildir/{new,cur,tmp}. Tests add a message by
writing a file into .../Maildir/new/ and, when run as root, giving it to the
user "mail" (Dovecot's mail processes run as "mail"). Run as an ordinary
user, every Dovecot process runs as that user (internal and login user, no
chroot) and the mail stays that user's.
Without --dir a temporary folder is made and removed at the end.

Logins: plain USER/PASS and APOP (the greeting carries the APOP timestamp).
With --oauth2, SASL XOAUTH2 and OAUTHBEARER as well (--oauth2-mechanisms
"oauthbearer": that one only): the bearer token is
checked at the introspection endpoint URL (identity_provider.py), which must
find it active for the user logging in.
With --tls, ssl is on and the POP3 port offers STLS; with --implicit-tls as
well, the one listener is POP3S (TLS from the first byte) instead.

Prints "READY <port>" once the server accepts connections. Stops Dovecot on
SIGTERM/SIGINT or when standard input closes, and removes everything it
created in DIR.
"""

import argparse
import lifecycle
import ctypes
import grp
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def die_with_parent():
    """In the Dovecot child: be stopped when this script goes away, even if
    it is killed outright."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mail_owner():
    """(uid, gid, user name, group name) the mail processes run as: "mail"
    under root, otherwise the user running this script."""
    if os.geteuid() == 0:
        mail = pwd.getpwnam("mail")
        return mail.pw_uid, mail.pw_gid, "mail", grp.getgrgid(mail.pw_gid).gr_name
    uid, gid = os.geteuid(), os.getegid()
    return uid, gid, pwd.getpwuid(uid).pw_name, grp.getgrgid(gid).gr_name


def write_config(base, port, tls, implicit_tls, oauth2=None, oauth2_mechanisms="xoauth2 oauthbearer"):
    uid, gid, user, group = mail_owner()
    privileged = os.geteuid() == 0
    lines = [
        "base_dir = %s/run" % base,
        "state_dir = %s/state" % base,
        "instance_name = test-pop3-%d" % port,
        "protocols = pop3",
        "listen = 127.0.0.1",
        "disable_plaintext_auth = no",
        "auth_mechanisms = plain apop" + (" " + oauth2_mechanisms if oauth2 else ""),
        "auth_failure_delay = 0",
        "first_valid_uid = %d" % (8 if privileged else uid),
        "log_path = /dev/stderr",
        # No statistics process: without it a login process would otherwise
        # hold up shutdown for seconds waiting for its handshake.
        "stats_writer_socket_path =",
        "info_log_path = /dev/stderr",
    ]
    if oauth2:
        with open(os.path.join(base, "oauth2.conf"), "w") as f:
            f.write("introspection_mode = post\n"
                    "introspection_url = %s\n"
                    "username_attribute = username\n"
                    "active_attribute = active\n"
                    "active_value = true\n"
                    "force_introspection = yes\n" % oauth2)
        lines += [
            "passdb {",
            "  driver = oauth2",
            "  mechanisms = %s" % oauth2_mechanisms,
            "  args = %s/oauth2.conf" % base,
            "}",
        ]
    lines += [
        "passdb {",
        "  driver = passwd-file",
        "  args = %s/passwd" % base,
        "}",
        "userdb {",
        "  driver = static",
        "  args = uid=%d gid=%d home=%s/mail/%%u" % (uid, gid, base),
        "}",
        "mail_location = maildir:~/Maildir",
    ]
    if not privileged:
        # Dovecot can not change user: all its processes are this user's.
        lines += [
            "default_internal_user = %s" % user,
            "default_internal_group = %s" % group,
            "default_login_user = %s" % user,
            "last_valid_uid = %d" % uid,
            "service anvil {",
            "  chroot =",
            "}",
        ]
    if tls:
        cert, key = tls
        lines += [
            "ssl = yes",
            "ssl_cert = <%s" % os.path.abspath(cert),
            "ssl_key = <%s" % os.path.abspath(key),
        ]
    else:
        lines.append("ssl = no")
    pop3_port = 0 if implicit_tls else port
    pop3s_port = port if implicit_tls else 0
    lines += [
        "service pop3-login {",
        "  chroot =" if not privileged else "  chroot = login",
        "  inet_listener pop3 {",
        "    address = 127.0.0.1",
        "    port = %d" % pop3_port,
        "  }",
        "  inet_listener pop3s {",
        "    address = 127.0.0.1",
        "    port = %d" % pop3s_port,
        "    ssl = %s" % ("yes" if implicit_tls else "no"),
        "  }",
        "}",
    ]
    path = os.path.join(base, "dovecot.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir")
    parser.add_argument("--user", action="append", default=[],
                        help="NAME:PASSWORD (repeatable)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--oauth2", metavar="URL")
    parser.add_argument("--oauth2-mechanisms", default="xoauth2 oauthbearer")
    args = parser.parse_args()
    if args.implicit_tls and not args.tls:
        parser.error("--implicit-tls needs --tls CERT KEY")
    if not args.user:
        parser.error("at least one --user NAME:PASSWORD")

    own_dir = args.dir is None
    base = tempfile.mkdtemp(prefix="dc", dir="/tmp") if own_dir else os.path.abspath(args.dir)
    os.makedirs(base, exist_ok=True)
    if os.geteuid() == 0:
        os.chmod(base, 0o755)  # the mail processes run as "mail"
    created = [os.path.join(base, n) for n in ("dovecot.conf", "oauth2.conf", "passwd", "run", "state", "mail")]

    uid, gid = mail_owner()[:2]
    with open(os.path.join(base, "passwd"), "w") as f:
        for entry in args.user:
            name, _, password = entry.partition(":")
            f.write("%s:{PLAIN}%s\n" % (name, password))
            for sub in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(base, "mail", name, "Maildir", sub), exist_ok=True)
    if os.geteuid() == 0:
        for root, dirs, files in os.walk(os.path.join(base, "mail")):
            os.chown(root, uid, gid)
            for n in files:
                os.chown(os.path.join(root, n), uid, gid)

    proc = None
    port = 0
    for _attempt in range(5):
        port = free_port()
        conf = write_config(base, port, args.tls, args.implicit_tls, args.oauth2, args.oauth2_mechanisms)
        proc = subprocess.Popen(["dovecot", "-F", "-c", conf], stdin=subprocess.DEVNULL,
                                stdout=sys.stderr, stderr=sys.stderr, start_new_session=True,
                                preexec_fn=die_with_parent)
        deadline = time.monotonic() + 20
        ready = False
        while time.monotonic() < deadline and proc.poll() is None:
            # Ready once a greeting arrives (a connection that is only
            # accepted can leave a half-started login process behind, which
            # then holds up shutdown).
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as probe:
                    if args.implicit_tls:
                        ctx = ssl.create_default_context()
                        ctx.check_hostname = False
                        ctx.verify_mode = ssl.CERT_NONE
                        with ctx.wrap_socket(probe) as tls_probe:
                            tls_probe.recv(1)
                    else:
                        probe.recv(1)
                    ready = True
                    break
            except OSError:
                time.sleep(0.05)
        if ready:
            break
        stop(proc)
        proc = None
    if proc is None:
        sys.stderr.write("dovecot did not start\n")
        cleanup(base, own_dir, created)
        return 1

    stopping = lifecycle.stop_event()
    lifecycle.announce(port)

    while not stopping.is_set() and proc.poll() is None:
        stopping.wait(0.2)

    stop(proc)
    cleanup(base, own_dir, created)
    return 0


def stop(proc):
    """Stops Dovecot and every process it started (its own process group),
    within about two seconds."""
    if proc.poll() is None:
        proc.terminate()  # dovecot -F stops its children on SIGTERM
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # stragglers, if any
    except OSError:
        pass
    if proc.poll() is None:
        proc.wait()


def cleanup(base, own_dir, created):
    if own_dir:
        shutil.rmtree(base, ignore_errors=True)
        return
    for path in created:
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        elif os.path.exists(path):
            os.unlink(path)


if __name__ == "__main__":
    sys.exit(main())
