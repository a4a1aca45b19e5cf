"""An identity broker for tests, independent of the server's own code.

Serves on 127.0.0.1 (port 0: the system picks one) and writes the port as one
line on standard output; ends when standard input closes, so it never outlives
the test that started it. Run with Debian's /usr/bin/python3 (python3-jwt,
python3-cryptography).

  GET  /authorize   checks the query, remembers a code for the next identity
                    and answers 302 to redirect_uri with code and state
  POST /token       trades a code (grant type, PKCE S256 verifier, redirect
                    URI checked) for {"assertion": ...}
  GET  /jwks        the published keys (every RSA key made so far, and a
                    1024-bit one)
  POST /control     JSON: "identity" (claims of the next logins), "mode" (how
                    the next assertions are made), "rotate" (a new current
                    key), "token_response" (the next token answer, once),
                    "authorize_error" (the next authorize answer, once)
  POST /assertion   JSON {"identity": {...}, "mode": ...}: an assertion at once
  GET  /stats       {"jwks_fetches": n, "token_requests": n}
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

MODES = {
    "rs256", "unknown-key", "weak-key", "es256", "hs256-public", "none", "expired",
    "nbf-ahead", "other-issuer", "other-audience", "audience-list",
}
TOKEN_RESPONSES = {"no-assertion", "error-400", "html-502", "huge"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def int_bytes(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


class Keys:
    def __init__(self):
        self.rsa = []  # (kid, private key); the last one is current
        self.rotate()
        self.unpublished = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.weak = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        self.ec = ec.generate_private_key(ec.SECP256R1())

    def rotate(self):
        kid = "key-%d-%s" % (len(self.rsa) + 1, secrets.token_hex(4))
        self.rsa.append((kid, rsa.generate_private_key(public_exponent=65537, key_size=2048)))
        return kid

    def current(self):
        return self.rsa[-1]

    def jwks(self):
        out = []
        for kid, key in self.rsa + [("weak", self.weak)]:
            pub = key.public_key().public_numbers()
            out.append({"kty": "RSA", "use": "sig", "alg": "RS256", "kid": kid,
                        "n": b64url(int_bytes(pub.n)), "e": b64url(int_bytes(pub.e))})
        return {"keys": out}


class Broker:
    def __init__(self, issuer, audience):
        self.lock = threading.Lock()
        self.issuer = issuer
        self.audience = audience
        self.keys = Keys()
        self.identity = {"sub": "subject-1", "provider": "google", "email": "person@example.com",
                         "email_verified": True, "name": "Test Person"}
        self.mode = "rs256"
        self.codes = {}
        self.token_response = None
        self.authorize_error = None
        self.jwks_fetches = 0
        self.token_requests = 0

    def assertion(self, identity, mode):
        now = int(time.time())
        claims = {"iss": self.issuer, "aud": self.audience, "iat": now, "exp": now + 300}
        claims.update(identity)
        if mode == "expired":
            claims["iat"], claims["exp"] = now - 600, now - 60
        elif mode == "nbf-ahead":
            claims["nbf"] = now + 360
        elif mode == "other-issuer":
            claims["iss"] = "https://other-broker.example"
        elif mode == "other-audience":
            claims["aud"] = "someone-else"
        elif mode == "audience-list":
            claims["aud"] = ["someone-else", self.audience]
        kid, key = self.keys.current()
        if mode == "unknown-key":
            return jwt.encode(claims, self.keys.unpublished, algorithm="RS256", headers={"kid": "unpublished"})
        if mode == "weak-key":
            return jwt.encode(claims, self.keys.weak, algorithm="RS256", headers={"kid": "weak"})
        if mode == "es256":
            return jwt.encode(claims, self.keys.ec, algorithm="ES256", headers={"kid": kid})
        if mode in ("hs256-public", "none"):
            # Built by hand: PyJWT refuses both forms.
            alg = "HS256" if mode == "hs256-public" else "none"
            header = {"alg": alg, "kid": kid, "typ": "JWT"}
            signing_input = (b64url(json.dumps(header).encode()) + "." +
                             b64url(json.dumps(claims).encode())).encode()
            if mode == "none":
                return signing_input.decode() + "."
            pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                                serialization.PublicFormat.SubjectPublicKeyInfo)
            return signing_input.decode() + "." + b64url(hmac.new(pem, signing_input, hashlib.sha256).digest())
        return jwt.encode(claims, key, algorithm="RS256", headers={"kid": kid})


class Handler(BaseHTTPRequestHandler):
    broker = None

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json", headers=()):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        b = self.broker
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/jwks":
            with b.lock:
                b.jwks_fetches += 1
                doc = b.keys.jwks()
            return self.send(200, doc)
        if url.path == "/stats":
            with b.lock:
                return self.send(200, {"jwks_fetches": b.jwks_fetches, "token_requests": b.token_requests})
        if url.path == "/authorize":
            q = dict(urllib.parse.parse_qsl(url.query))
            for k in ("provider", "tenant", "state", "redirect_uri", "code_challenge"):
                if not q.get(k):
                    return self.send(400, {"error": "invalid_request", "error_description": "missing " + k})
            if q.get("code_challenge_method") != "S256":
                return self.send(400, {"error": "invalid_request", "error_description": "S256 only"})
            if q["tenant"] != b.audience:
                return self.send(400, {"error": "invalid_request", "error_description": "unknown tenant"})
            with b.lock:
                error, b.authorize_error = b.authorize_error, None
                params = {"state": q["state"]}
                if error:
                    params["error"] = error
                else:
                    code = secrets.token_urlsafe(24)
                    identity = dict(b.identity, provider=b.identity.get("provider", q["provider"]))
                    b.codes[code] = {"challenge": q["code_challenge"], "redirect_uri": q["redirect_uri"],
                                     "identity": identity, "mode": b.mode}
                    params["code"] = code
            sep = "&" if "?" in q["redirect_uri"] else "?"
            location = q["redirect_uri"] + sep + urllib.parse.urlencode(params)
            return self.send(302, b"", "text/plain", [("Location", location)])
        return self.send(404, {"error": "not_found"})

    def do_POST(self):
        b = self.broker
        path = urllib.parse.urlsplit(self.path).path
        if path == "/token":
            form = dict(urllib.parse.parse_qsl(self.body().decode()))
            with b.lock:
                b.token_requests += 1
                forced, b.token_response = b.token_response, None
                if forced == "no-assertion":
                    return self.send(200, {"assertion": ""})
                if forced == "error-400":
                    return self.send(400, {"error": "invalid_grant", "error_description": "code expired at the broker"})
                if forced == "html-502":
                    return self.send(502, b"<html><body>Bad Gateway</body></html>", "text/html")
                if forced == "huge":
                    filler = "x" * (1 << 20)
                    return self.send(200, {"padding": filler, "assertion": "cut-off"})
                if form.get("grant_type") != "authorization_code":
                    return self.send(400, {"error": "unsupported_grant_type"})
                entry = b.codes.pop(form.get("code", ""), None)
                if entry is None:
                    return self.send(400, {"error": "invalid_grant", "error_description": "unknown code"})
                verifier = form.get("code_verifier", "")
                if b64url(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]:
                    return self.send(400, {"error": "invalid_grant", "error_description": "code_verifier does not match"})
                if form.get("redirect_uri") != entry["redirect_uri"]:
                    return self.send(400, {"error": "invalid_grant", "error_description": "redirect_uri mismatch"})
                token = b.assertion(entry["identity"], entry["mode"])
            return self.send(200, {"assertion": token, "token_type": "Bearer"})
        if path == "/control":
            req = json.loads(self.body() or b"{}")
            with b.lock:
                if "identity" in req:
                    b.identity = req["identity"]
                if "mode" in req:
                    if req["mode"] not in MODES:
                        return self.send(400, {"error": "unknown mode"})
                    b.mode = req["mode"]
                if req.get("rotate"):
                    b.keys.rotate()
                if "token_response" in req:
                    if req["token_response"] not in TOKEN_RESPONSES:
                        return self.send(400, {"error": "unknown token_response"})
                    b.token_response = req["token_response"]
                if "authorize_error" in req:
                    b.authorize_error = req["authorize_error"]
                return self.send(200, {"kid": b.keys.current()[0]})
        if path == "/assertion":
            req = json.loads(self.body() or b"{}")
            mode = req.get("mode", "rs256")
            if mode not in MODES:
                return self.send(400, {"error": "unknown mode"})
            with b.lock:
                token = b.assertion(req.get("identity", b.identity), mode)
            return self.send(200, {"assertion": token})
        return self.send(404, {"error": "not_found"})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--issuer", default="")
    ap.add_argument("--audience", default="daze-test")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    Handler.broker = Broker(args.issuer or "http://127.0.0.1:%d" % port, args.audience)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
