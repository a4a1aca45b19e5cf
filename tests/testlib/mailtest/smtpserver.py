"""The SMTP server of the mail tests: aiosmtpd with scripted replies.

Run with /usr/bin/python3 (Debian's aiosmtpd): smtpserver.py CONFIG.json.
It serves a STARTTLS listener ("port") and an implicit-TLS listener
("tls_port"), stores every message under DIR/messages and writes every
command it sees to DIR/events.jsonl. It prints "ready" once both listen and
ends when its standard input closes.
"""

import asyncio
import json
import os
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult

cfg = json.load(open(sys.argv[1]))
base = cfg["dir"]
os.makedirs(os.path.join(base, "messages"), exist_ok=True)
lock = threading.Lock()
rcpt_seen = set()


def event(**kw):
    with lock:
        with open(os.path.join(base, "events.jsonl"), "a") as f:
            f.write(json.dumps(kw) + "\n")


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        auth = cfg.get("auth", "both")
        out = []
        for r in responses:
            if r.startswith("250-AUTH") or r.startswith("250 AUTH"):
                if auth == "none":
                    continue
                if auth == "login-lower":
                    r = r[:4] + "AUTH login"
            if "STARTTLS" in r and not cfg.get("starttls", True):
                continue
            out.append(r)
        # The last line of a reply has a blank after the code.
        out = [r[:3] + "-" + r[4:] for r in out]
        out[-1] = out[-1][:3] + " " + out[-1][4:]
        return out

    async def handle_AUTH(self, server, session, envelope, args):
        hold = cfg.get("auth_hold")
        while hold and not os.path.exists(hold):
            await asyncio.sleep(0.02)
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, options):
        event(cmd="MAIL", addr=address, options=options)
        reply = cfg.get("mail", {}).get(address)
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        event(cmd="RCPT", addr=address)
        reply = cfg.get("rcpt", {}).get(address)
        if reply:
            return reply
        with lock:
            first = address not in rcpt_seen
            rcpt_seen.add(address)
        reply = cfg.get("rcpt_first", {}).get(address)
        if reply and first:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        event(cmd="RSET")
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        event(cmd="DATA")
        hold = cfg.get("hold")
        if hold:
            open(os.path.join(base, "data-received"), "w").close()
            while not os.path.exists(hold):
                await asyncio.sleep(0.02)
        with lock:
            n = len(os.listdir(os.path.join(base, "messages"))) // 2 + 1
            stem = os.path.join(base, "messages", "%04d" % n)
            with open(stem + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(stem + ".json", "w") as f:
                json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                           "options": envelope.mail_options}, f)
        return "250 2.0.0 OK queued"


def authenticator(server, session, envelope, mechanism, auth_data):
    user = auth_data.login.decode("utf-8", "replace")
    password = auth_data.password.decode("utf-8", "replace")
    event(cmd="AUTH", mechanism=mechanism, user=user)
    reply = cfg.get("auth_reply")
    if reply:
        return AuthResult(success=False, handled=False, message=reply)
    known = cfg.get("users", {}).get(user)
    ok = known is not None and (cfg.get("any_password") or known == password)
    return AuthResult(success=ok, handled=False)


class Server(SMTP):
    async def smtp_DATA(self, arg):
        event(cmd="DATA-command")
        return await super().smtp_DATA(arg)


class Ctl(Controller):
    def __init__(self, *a, starttls_ctx=None, **kw):
        self.starttls_ctx = starttls_ctx
        super().__init__(*a, **kw)

    def factory(self):
        return Server(self.handler, tls_context=self.starttls_ctx,
                      require_starttls=self.starttls_ctx is not None,
                      authenticator=authenticator, auth_require_tls=False,
                      enable_SMTPUTF8=cfg.get("smtputf8", True), hostname="mail.test")


ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cfg["cert"], cfg["key"])
handler = Handler()
starttls_ctx = ctx if cfg.get("starttls", True) else None
plain = Ctl(handler, hostname="127.0.0.1", port=cfg["port"], starttls_ctx=starttls_ctx)
implicit = Ctl(handler, hostname="127.0.0.1", port=cfg["tls_port"], ssl_context=ctx)
plain.start()
implicit.start()
print("ready", flush=True)
try:
    while sys.stdin.read(1):
        pass
finally:
    plain.stop()
    implicit.stop()
