"""A mail server for tests: aiosmtpd on 127.0.0.1 that takes mail only after STARTTLS and a login.

    smtp_sink.py PORT FOLDER [--no-starttls]

FOLDER holds cert.pem and key.pem (the server's certificate and key), and users.json ({"login": "password"}).
Every message taken is spooled as FOLDER/spool/<n>.json: {"mail_from", "rcpt_tos", "data"} (data as text, read as
UTF-8 with surrogate escapes). FOLDER/events.log gets one line per event of a session ("<peer port> <event>"):
connect, ehlo, starttls, auth-ok, auth-fail, mail, rcpt, rcpt-refused, data, quit, closed. A recipient whose local
part is "refuse" is refused with 550. With --no-starttls the server offers no STARTTLS (and so no login either).
Runs until SIGTERM.
"""

import asyncio
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

PORT = int(sys.argv[1])
FOLDER = sys.argv[2]
PLAIN = "--no-starttls" in sys.argv[3:]

with open(os.path.join(FOLDER, "users.json"), encoding="utf-8") as f:
    USERS = json.load(f)
SPOOL = os.path.join(FOLDER, "spool")
os.makedirs(SPOOL, exist_ok=True)
LOCK = threading.Lock()
COUNT = [0]


def event(session, what):
    peer = session.peer[1] if session and session.peer else 0
    with LOCK, open(os.path.join(FOLDER, "events.log"), "a", encoding="utf-8") as f:
        f.write("%s %s\n" % (peer, what))


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (
        isinstance(auth_data, LoginPassword)
        and USERS.get(auth_data.login.decode("utf-8", "replace")) == auth_data.password.decode("utf-8", "replace")
    )
    event(session, "auth-ok" if ok else "auth-fail")
    return AuthResult(success=ok, handled=False)


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        event(session, "ehlo")
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        event(session, "mail")
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.split("@")[0].lower() == "refuse":
            event(session, "rcpt-refused")
            return "550 5.1.1 No such user here"
        event(session, "rcpt")
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        event(session, "data")
        with LOCK:
            COUNT[0] += 1
            n = COUNT[0]
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", "surrogateescape"),
        }
        tmp = os.path.join(SPOOL, "%d.tmp" % n)
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(SPOOL, "%d.json" % n))
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        event(session, "quit")
        return "221 Bye"


class Server(SMTP):
    def connection_made(self, transport):
        first = self.transport is None
        super().connection_made(transport)
        if first:
            event(self.session, "connect")
        else:
            event(self.session, "starttls")

    def connection_lost(self, exc):
        event(self.session, "closed")
        super().connection_lost(exc)


class Sink(Controller):
    def factory(self):
        kwargs = dict(authenticator=authenticate, auth_required=True, auth_require_tls=True)
        if not PLAIN:
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(os.path.join(FOLDER, "cert.pem"), os.path.join(FOLDER, "key.pem"))
            kwargs.update(tls_context=tls, require_starttls=True)
        return Server(self.handler, **kwargs)

    def _trigger_server(self):
        # The controller's own readiness probe would show up as a session; a plain connect is enough.
        import socket

        with socket.create_connection((self.hostname, self.port), timeout=10) as s:
            s.recv(1024)


def main():
    sink = Sink(Handler(), hostname="127.0.0.1", port=PORT)
    sink.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with open(os.path.join(FOLDER, "ready"), "w") as f:
        f.write("ready\n")
    while not stop.wait(0.5):
        pass
    sink.stop()


if __name__ == "__main__":
    main()
