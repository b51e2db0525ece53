#!/usr/bin/python3
"""A small OAuth2 identity provider for the tests, on 127.0.0.1.

    identity_provider.py --client CLIENT_ID --user USER [--lifetime SECONDS]
                         [--tls CERT KEY]

Listens on a free port (HTTPS with --tls), prints "READY <port>" and serves:

GET  /authorize   the user USER signs in at once: a 302 back to redirect_uri
                  with code and state (or error=unauthorized_client for
                  another client ID, error=invalid_request without S256 PKCE).
POST /token       grant_type=authorization_code (the code once, its
                  redirect_uri, the PKCE verifier checked against the
                  challenge) or grant_type=refresh_token (the refresh token
                  is replaced by a new one each time); JSON with
                  access_token, token_type, expires_in (SECONDS, default
                  3600) and refresh_token. A bad grant is 400
                  {"error": "invalid_grant"}.
POST /introspect  token=...: {"active": true, "username": USER} while the
                  access token is valid, {"active": false} otherwise (what
                  the mail servers ask).
POST /admin/revoke   every refresh and access token stops working.
POST /admin/expire   every access token stops working (the refresh tokens
                     still do): a token that ends before its time.
GET  /admin/state    JSON: the counts of each request, every token issued.

Stops on SIGTERM, SIGINT or when standard input closes.
"""

import argparse
import base64
import hashlib
import json
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOCK = threading.Lock()
STATE = {
    "codes": {},    # code -> (challenge, redirect_uri)
    "access": {},   # access token -> expiry time
    "refresh": set(),
    "issued": [],   # every token issued, for the tests' look through files
    "counts": {"authorize": 0, "code": 0, "refresh": 0, "refused": 0, "introspect": 0, "inactive": 0},
}


def issue():
    access = "at-" + secrets.token_urlsafe(24)
    refresh = "rt-" + secrets.token_urlsafe(24)
    STATE["access"][access] = time.monotonic() + ARGS.lifetime
    STATE["refresh"].add(refresh)
    STATE["issued"] += [access, refresh]
    return {"access_token": access, "token_type": "Bearer", "expires_in": ARGS.lifetime,
            "refresh_token": refresh, "scope": "POP.AccessAsUser.All SMTP.Send"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.rfile.read(length).decode()).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/authorize":
            with LOCK:
                STATE["counts"]["authorize"] += 1
                back = {"state": query.get("state", "")}
                if query.get("client_id") != ARGS.client:
                    back["error"] = "unauthorized_client"
                elif (query.get("response_type") != "code" or query.get("code_challenge_method") != "S256"
                      or not query.get("code_challenge") or "offline_access" not in query.get("scope", "")):
                    back["error"] = "invalid_request"
                else:
                    code = "code-" + secrets.token_urlsafe(16)
                    STATE["codes"][code] = (query["code_challenge"], query.get("redirect_uri"))
                    back["code"] = code
            location = query.get("redirect_uri", "") + "?" + urllib.parse.urlencode(back)
            self.reply(302, None, [("Location", location)])
        elif url.path == "/admin/state":
            with LOCK:
                self.reply(200, {"counts": STATE["counts"], "issued": STATE["issued"]})
        else:
            self.reply(404, {"error": "not_found"})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        form = self.form()
        with LOCK:
            if url.path == "/token":
                self.token(form)
            elif url.path == "/introspect":
                STATE["counts"]["introspect"] += 1
                expiry = STATE["access"].get(form.get("token", ""))
                if expiry is not None and time.monotonic() < expiry:
                    self.reply(200, {"active": True, "username": ARGS.user})
                else:
                    STATE["counts"]["inactive"] += 1
                    self.reply(200, {"active": False})
            elif url.path == "/admin/revoke":
                STATE["refresh"].clear()
                STATE["access"].clear()
                self.reply(200, {})
            elif url.path == "/admin/expire":
                STATE["access"].clear()
                self.reply(200, {})
            else:
                self.reply(404, {"error": "not_found"})

    def token(self, form):
        refused = lambda: (STATE["counts"].__setitem__("refused", STATE["counts"]["refused"] + 1),
                           self.reply(400, {"error": "invalid_grant", "error_description": "AADSTS70000"}))
        if form.get("client_id") != ARGS.client or "client_secret" in form:
            self.reply(400, {"error": "invalid_client"})
            return
        grant = form.get("grant_type")
        if grant == "authorization_code":
            STATE["counts"]["code"] += 1
            challenge, redirect = STATE["codes"].pop(form.get("code", ""), (None, None))
            verifier = form.get("code_verifier", "").encode()
            computed = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
            if challenge is None or computed != challenge or redirect != form.get("redirect_uri"):
                refused()
                return
            self.reply(200, issue())
        elif grant == "refresh_token":
            STATE["counts"]["refresh"] += 1
            token = form.get("refresh_token", "")
            if token not in STATE["refresh"]:
                refused()
                return
            STATE["refresh"].discard(token)
            self.reply(200, issue())
        else:
            self.reply(400, {"error": "unsupported_grant_type"})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--lifetime", type=int, default=3600)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if ARGS.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    stop.wait()
    server.shutdown()


if __name__ == "__main__":
    main()
