#!/usr/bin/python3
"""Real SMTP servers (aiosmtpd) for the mail client's tests, on free loopback ports.

  smtp_peer.py <state-dir> <cert.pem> <key.pem> <user> <password>

Four servers run in one process until it gets SIGTERM:
  starttls  STARTTLS required before MAIL, AUTH (PLAIN, LOGIN) only after TLS and required
  login     as starttls, but only LOGIN is offered
  plain     no TLS at all; AUTH PLAIN and LOGIN over the plain connection, required
  open      no TLS, no AUTH; anyone may send
  faulty    as open, but a message misbehaves as a word in its body asks (below)
Every accepted message is stored in <state-dir>/mail/<server>/<first recipient>.eml as the
bytes received (after the dot transparency is undone), beside a .json file with the envelope:
sender, recipients, MAIL options, whether TLS was on and who logged in; the faulty server
stores each accepted message as a file of its own, <state-dir>/mail/faulty/<number>.eml.
When all servers listen, their ports are written to <state-dir>/ports (lines NAME=PORT),
atomically.

The words of the faulty server, for the delivery tests ("once": the first time that body is
seen; later the message is accepted):
  #451-once    451 to the data
  #550         554 to the data, always
  #drop-once   the connection closed before the reply to the data
  #close-after accepted, then the connection closed before QUIT is answered
  #stall-once  no reply to the data; the message is lost when the client goes
"""
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    state, cert, key, user, password = sys.argv[1:6]
    user_b, password_b = user.encode(), password.encode()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user_b
              and auth_data.password == password_b)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    class Store:
        def __init__(self, name):
            self.folder = os.path.join(state, "mail", name)
            os.makedirs(self.folder, exist_ok=True)

        async def handle_DATA(self, server, session, envelope):
            login = None
            if session.authenticated and isinstance(session.auth_data, LoginPassword):
                login = session.auth_data.login.decode("latin-1")
            record = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
                "tls": session.ssl is not None,
                "login": login,
            }
            base = os.path.join(self.folder, envelope.rcpt_tos[0])
            with open(base + ".json.tmp", "w") as f:
                json.dump(record, f)
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            os.replace(base + ".json.tmp", base + ".json")
            os.replace(base + ".eml.tmp", base + ".eml")
            return "250 2.0.0 Ok: queued"

    class Faulty:
        def __init__(self):
            self.folder = os.path.join(state, "mail", "faulty")
            os.makedirs(self.folder, exist_ok=True)
            self.seen = set()
            self.count = 0

        async def handle_DATA(self, server, session, envelope):
            content = envelope.original_content
            body = content.split(b"\r\n\r\n", 1)[-1]
            first = body not in self.seen
            self.seen.add(body)
            if b"#550" in body:
                return "554 5.7.1 Message refused"
            if first and b"#451-once" in body:
                return "451 4.3.0 Try again later"
            if first and b"#drop-once" in body:
                server.transport.close()
                return "451 4.3.0 (never sent: the connection is closed)"
            if first and b"#stall-once" in body:
                await asyncio.sleep(3600)
            self.count += 1
            base = os.path.join(self.folder, "%06d" % self.count)
            with open(base + ".eml.tmp", "wb") as f:
                f.write(content)
            os.replace(base + ".eml.tmp", base + ".eml")
            if b"#close-after" in body:
                # Closed once the reply is written, before QUIT can be read and answered.
                transport = server.transport
                asyncio.get_running_loop().call_soon(transport.close)
            return "250 2.0.0 Ok: queued"

    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)

    configs = {
        "starttls": dict(tls_context=tls, require_starttls=True, auth_required=True,
                         auth_require_tls=True, authenticator=authenticator),
        "login": dict(tls_context=tls, require_starttls=True, auth_required=True,
                      auth_require_tls=True, authenticator=authenticator,
                      auth_exclude_mechanism=["PLAIN"]),
        "plain": dict(auth_required=True, auth_require_tls=False, authenticator=authenticator),
        "open": dict(auth_require_tls=False),
        "faulty": dict(auth_require_tls=False),
    }

    async def serve():
        loop = asyncio.get_running_loop()
        ports = {}
        servers = []
        for name, kwargs in configs.items():
            handler = Faulty() if name == "faulty" else Store(name)
            srv = await loop.create_server(
                lambda h=handler, kw=kwargs: SMTP(h, hostname="mail.test", decode_data=False,
                                                  **kw),
                host="127.0.0.1", port=0)
            servers.append(srv)
            ports[name] = srv.sockets[0].getsockname()[1]
        tmp = os.path.join(state, "ports.tmp")
        with open(tmp, "w") as f:
            for name, port in ports.items():
                f.write(f"{name}={port}\n")
        os.replace(tmp, os.path.join(state, "ports"))
        stop = loop.create_future()
        loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
        loop.add_signal_handler(signal.SIGINT, stop.set_result, None)
        await stop
        for srv in servers:
            srv.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
