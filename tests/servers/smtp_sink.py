#!/usr/bin/python3
"""SMTP sink for the tests.

    smtp_sink.py OUTDIR [--reject-rcpt ADDRESS]... [--auth USER:PASS]
                        [--tls CERT KEY] [--implicit-tls] [--refuse-starttls]
                        [--stall] [--idle-timeout SECONDS] [--pipelining]
                        [--mechanism NAME]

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
--pipelining   say PIPELINING (RFC 2920) in the EHLO reply
--mechanism    with --auth: offer only this SASL mechanism (PLAIN, LOGIN,
               CRAM-MD5 or DIGEST-MD5); with --oauth: XOAUTH2 or OAUTHBEARER
--oauth URL    require AUTH XOAUTH2 or OAUTHBEARER (RFC 7628) with a bearer
               token the identity provider's introspection endpoint URL
               (identity_provider.py) finds active for the user named

The verbs EHLO, STARTTLS, AUTH, MAIL, RCPT, DATA and RSET are logged, one a
line, to OUTDIR/commands.log as they arrive.

Stops on SIGTERM, SIGINT or when standard input closes.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import urllib.parse
import urllib.request
import secrets
import signal
import ssl
import sys
import threading

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Mechanisms:
    """CRAM-MD5 (RFC 2195) and DIGEST-MD5 (RFC 2831), which aiosmtpd does
    not bring, for a sink with one user."""

    user = b""
    password = b""

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%s@sink.test>" % secrets.token_hex(8)).encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        user, _, digest = response.partition(b" ")
        expected = hmac.new(self.password, challenge, "md5").hexdigest().encode()
        return AuthResult(success=user == self.user and hmac.compare_digest(digest, expected), handled=False)

    async def auth_DIGEST__MD5(self, server, args):
        nonce = secrets.token_hex(16)
        challenge = 'realm="sink.test",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % nonce
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        fields = {}
        for part in response.decode("utf-8", "replace").split(","):
            key, _, value = part.partition("=")
            fields[key.strip()] = value.strip().strip('"')
        uri = fields.get("digest-uri", "")
        if (fields.get("username", "").encode() != self.user or fields.get("nonce") != nonce
                or fields.get("qop") != "auth" or not uri.startswith("smtp/")):
            return AuthResult(success=False, handled=False)
        md5 = lambda b: hashlib.md5(b).digest()
        a1 = (md5(b"%s:sink.test:%s" % (self.user, self.password))
              + (":%s:%s" % (nonce, fields.get("cnonce", ""))).encode())

        def answer(a2):
            return hashlib.md5(("%s:%s:%s:%s:auth:%s" % (
                md5(a1).hex(), nonce, fields.get("nc", ""), fields.get("cnonce", ""),
                md5(a2.encode()).hex())).encode()).hexdigest()
        if not hmac.compare_digest(fields.get("response", ""), answer("AUTHENTICATE:" + uri)):
            return AuthResult(success=False, handled=False)
        if await server.challenge_auth("rspauth=" + answer(":" + uri)) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=True, auth_data=LoginPassword(self.user, self.password))


def introspect(url, user, token):
    """Whether the identity provider takes `token` for `user`."""
    data = urllib.parse.urlencode({"token": token}).encode()
    with urllib.request.urlopen(url, data, timeout=10) as answer:
        result = json.load(answer)
    return result.get("active") is True and result.get("username") == user


class TokenMechanisms:
    """XOAUTH2 and OAUTHBEARER checked against the identity provider."""

    introspect_url = None

    async def bearer(self, server, args, parse):
        if len(args) > 1:
            response = base64.b64decode(args[1])
        else:
            response = await server.challenge_auth("")
            if response is MISSING:
                return AuthResult(success=False, handled=True)
        user, token = parse(response)
        ok = user is not None and await asyncio.get_running_loop().run_in_executor(
            None, introspect, self.introspect_url, user, token)
        if not ok:
            # The details as a challenge (RFC 7628); the client's answer ends it.
            await server.challenge_auth(b'{"status":"401","schemes":"bearer"}')
        return AuthResult(success=ok, handled=False)

    async def auth_XOAUTH2(self, server, args):
        def parse(response):
            fields = dict(f.split(b"=", 1) for f in response.split(b"\x01") if b"=" in f)
            auth = fields.get(b"auth", b"")
            if not auth.startswith(b"Bearer "):
                return None, None
            return fields.get(b"user", b"").decode(), auth[7:].decode()
        return await self.bearer(server, args, parse)

    async def auth_OAUTHBEARER(self, server, args):
        def parse(response):
            header, _, rest = response.partition(b"\x01")
            user = next((p[2:] for p in header.split(b",") if p.startswith(b"a=")), b"")
            user = user.replace(b"=2C", b",").replace(b"=3D", b"=")
            fields = dict(f.split(b"=", 1) for f in rest.split(b"\x01") if b"=" in f)
            auth = fields.get(b"auth", b"")
            if not auth.startswith(b"Bearer "):
                return None, None
            return user.decode(), auth[7:].decode()
        return await self.bearer(server, args, parse)


class Sink(Mechanisms, TokenMechanisms):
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


class PipeliningSink(Sink):
    """The same sink, saying PIPELINING: the commands of a client that
    believes it arrive in batches, which aiosmtpd answers one by one."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:1] + ["250-PIPELINING"] + responses[1:]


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
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--mechanism")
    parser.add_argument("--oauth")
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
        handler = (PipeliningSink if args.pipelining else Sink)(args.outdir, args.reject_rcpt)
        # Without --auth the sink does not offer AUTH on a plain connection.
        kwargs = dict(hostname="sink.test", decode_data=False)
        if args.idle_timeout:
            kwargs["timeout"] = args.idle_timeout
        if args.auth:
            user, _, password = args.auth.partition(":")
            kwargs.update(auth_required=True, auth_require_tls=False,
                          authenticator=make_authenticator(user, password))
            Mechanisms.user, Mechanisms.password = user.encode(), password.encode()
        if args.oauth:
            TokenMechanisms.introspect_url = args.oauth
            kwargs.update(auth_required=True, auth_require_tls=False,
                          authenticator=lambda *a: False)
        # PLAIN and LOGIN (aiosmtpd's own) unless one mechanism is asked for;
        # with --oauth only the bearer token mechanisms.
        every = ("PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5", "XOAUTH2", "OAUTHBEARER")
        default = ("XOAUTH2", "OAUTHBEARER") if args.oauth else ("PLAIN", "LOGIN")
        kwargs["auth_exclude_mechanism"] = [m for m in every if m not in ((args.mechanism,) if args.mechanism
                                                                          else default)]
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
