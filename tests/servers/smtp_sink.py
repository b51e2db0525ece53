#!/usr/bin/python3
"""SMTP sink for the tests.

    smtp_sink.py OUTDIR [--reject-rcpt ADDRESS]... [--auth USER:PASS]
                        [--tls CERT KEY] [--implicit-tls] [--refuse-starttls]
                        [--stall] [--idle-timeout SECONDS]

Listens on 127.0.0.1 at a free port, prints "READY <port>" and stores each
message byte-exact (as received after dot-unstuffing) as OUTDIR/NNNN.eml with
its envelope in OUTDIR/NNNN.json ({"mail_from": ..., "rcpt_tos": [...]}).
Both files are in place before the 250 reply to DATA goes out.

--reject-rcpt  answer 550 to RCPT TO for that address
--auth         require AUTH (PLAIN or LOGIN) with these credentials
--tls          offer STARTTLS with this certificate and key
--implicit-tls speak TLS from the first byte (with --tls's certificate)
--refuse-starttls  offer STARTTLS (with --tls) but answer it 454
--stall        accept connections but never say anything (for timeouts)
--idle-timeout SECONDS  close a connection that said nothing for that long

The verbs EHLO, STARTTLS, AUTH, MAIL, RCPT, DATA and RSET are logged, one a
line, to OUTDIR/commands.log as they arrive.

Stops on SIGTERM, SIGINT or when standard input closes.
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, outdir, reject):
        self.outdir = outdir
        self.reject = {a.lower() for a in reject}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, "%04d" % self.count)
        write_atomically(base + ".eml", envelope.original_content)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos)}
        write_atomically(base + ".json", json.dumps(meta).encode("utf-8"))
        return "250 2.0.0 OK stored as %04d" % self.count


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False)  # handled=False: the 535 reply is sent for us
    return authenticate


class LoggingSMTP(SMTP):
    """Logs the commands that matter to the tests; may refuse STARTTLS."""

    outdir = None
    refuse_starttls = False

    def log(self, verb):
        with open(os.path.join(self.outdir, "commands.log"), "a") as f:
            f.write(verb + "\n")

    async def smtp_EHLO(self, arg):
        self.log("EHLO")
        return await super().smtp_EHLO(arg)

    async def smtp_RSET(self, arg):
        self.log("RSET")
        return await super().smtp_RSET(arg)

    async def smtp_STARTTLS(self, arg):
        self.log("STARTTLS")
        if self.refuse_starttls:
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        self.log("AUTH")
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self.log("MAIL")
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self.log("RCPT")
        return await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        self.log("DATA")
        return await super().smtp_DATA(arg)


async def stall(reader, writer):
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--reject-rcpt", action="append", default=[])
    parser.add_argument("--auth")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--idle-timeout", type=float)
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    loop = asyncio.get_running_loop()
    tls = None
    if args.tls:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls[0], args.tls[1])

    if args.stall:
        server = await asyncio.start_server(stall, "127.0.0.1", 0)
    else:
        handler = Sink(args.outdir, args.reject_rcpt)
        # Without --auth the sink does not offer AUTH on a plain connection.
        kwargs = dict(hostname="sink.test", decode_data=False)
        if args.idle_timeout:
            kwargs["timeout"] = args.idle_timeout
        if args.auth:
            user, _, password = args.auth.partition(":")
            kwargs.update(auth_required=True, auth_require_tls=False,
                          authenticator=make_authenticator(user, password))
        if tls is not None and not args.implicit_tls:
            kwargs["tls_context"] = tls
        LoggingSMTP.outdir = args.outdir
        LoggingSMTP.refuse_starttls = args.refuse_starttls
        server = await loop.create_server(
            lambda: LoggingSMTP(handler, **kwargs), "127.0.0.1", 0,
            ssl=tls if args.implicit_tls else None)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    def watch_stdin():
        try:
            while os.read(sys.stdin.fileno(), 4096):
                pass
        except OSError:
            pass
        loop.call_soon_threadsafe(stop.set)
    threading.Thread(target=watch_stdin, daemon=True).start()

    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
