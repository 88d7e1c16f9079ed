"""An SMTP server on loopback for tests and the demo, keeping every message.

--mode implicit    TLS from the first byte (--cert/--key)
--mode starttls    plain, offering STARTTLS (--cert/--key)
--mode plain       plain, no STARTTLS
--greeting CODE    answers the connection with CODE instead of 220
--silent           accepts connections and never sends a byte
--reply-delay S    waits S seconds before answering MAIL, RCPT and the end of DATA
AUTH is offered (also without TLS) and accepts --user/--password only.
Recipients beginning with "refused" are refused (550), and so is a
message whose subject is exactly REFUSE (554). A message for a recipient
beginning with "unconfirmed" is kept but answered only after 30 seconds; one
for a recipient beginning with "dropped" is kept and its connection closed
without an answer.
Each message goes to --store as NNNNNN.eml (the DATA bytes) and NNNNNN.json
(envelope sender, recipients and the login used).
The port is announced as peer_control.py says.
"""
import argparse
import asyncio
import json
import logging
import os
import socket
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

import peer_control


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--greeting", type=int, default=220)
    parser.add_argument("--store", required=True)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--reply-delay", type=float, default=0.0)
    peer_control.add_arguments(parser)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    counter = {"n": 0}
    lock = threading.Lock()

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=True, auth_data=auth_data) if ok else AuthResult(success=False, handled=False)

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            await asyncio.sleep(args.reply_delay)
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            await asyncio.sleep(args.reply_delay)
            if address.startswith("refused"):
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            await asyncio.sleep(args.reply_delay)
            if b"\r\nSubject: REFUSE\r\n" in envelope.original_content:
                return "554 5.6.0 Message refused"
            keep(server, session, envelope)
            if any(to.startswith("unconfirmed") for to in envelope.rcpt_tos):
                await asyncio.sleep(30)
            if any(to.startswith("dropped") for to in envelope.rcpt_tos):
                server.transport.close()
            return "250 OK"

    def keep(server, session, envelope):
        with lock:
            counter["n"] += 1
            n = counter["n"]
        base = os.path.join(args.store, "%06d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        auth = session.auth_data
        login = auth.login.decode() if isinstance(auth, LoginPassword) else None
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "login": login,
                       "tls": server.transport.get_extra_info("ssl_object") is not None}, f)

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    # Without a user the server offers no AUTH (aiosmtpd offers it over TLS only).
    if args.user:
        kwargs = dict(authenticator=authenticate, auth_require_tls=False)
    else:
        kwargs = dict(auth_require_tls=True)
    if args.mode == "starttls":
        kwargs["tls_context"] = context
        kwargs["require_starttls"] = False
    port = args.port or free_port()
    if args.silent:
        hold_every_connection(args, port)
    if args.greeting != 220:
        refuse_every_connection(args, port, args.greeting)
    controller = Controller(Handler(), hostname="127.0.0.1", port=port,
                            ssl_context=context if args.mode == "implicit" else None, **kwargs)
    controller.start()
    peer_control.announce(args, port)
    threading.Event().wait()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def hold_every_connection(args, port):
    listener = socket.create_server(("127.0.0.1", port))
    peer_control.announce(args, port)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def refuse_every_connection(args, port, code):
    listener = socket.create_server(("127.0.0.1", port))
    peer_control.announce(args, port)
    while True:
        connection, _ = listener.accept()
        with connection:
            connection.sendall(b"%d Service not available\r\n" % code)


if __name__ == "__main__":
    main()
