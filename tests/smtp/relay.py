#!/usr/bin/env python3
"""A loopback SMTP relay for the end-to-end tests.

Usage: relay.py FOLDER [PORT] [--misbehave drop|garbage|silent] [--starttls CERT KEY]

Listens on 127.0.0.1 (on PORT, or on a free port between 20000 and 32000),
prints "PORT n" once it listens, and writes every message it accepts to
FOLDER/messageN.txt: the envelope as "MAIL FROM:" and "RCPT TO:" lines, an
empty line, then the message as it arrived after the DATA command. Ends on
SIGTERM or when its standard input closes.

With --misbehave the first connection is not served: "drop" closes it at
once, "garbage" answers every line with text that is no SMTP reply, "silent"
says nothing at all. Every later connection is served as usual.

With --starttls the relay offers STARTTLS with that certificate and key and
takes no mail before the client has started TLS.
"""
import asyncio
import os
import random
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP


class Misbehaving(asyncio.Protocol):
    def __init__(self, mode):
        self.mode = mode

    def connection_made(self, transport):
        self.transport = transport
        if self.mode == "drop":
            transport.close()
        elif self.mode == "garbage":
            transport.write(b"HTTP/1.1 400 Bad Request\r\n")

    def data_received(self, data):
        if self.mode == "garbage":
            self.transport.write(b"what?\r\n" * data.count(b"\n"))


class Keeper:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "message%d.txt" % self.count)
        head = "MAIL FROM:%s\r\n" % envelope.mail_from
        head += "".join("RCPT TO:%s\r\n" % r for r in envelope.rcpt_tos)
        with open(path + ".part", "wb") as out:
            out.write(head.encode() + b"\r\n" + envelope.original_content)
        os.rename(path + ".part", path)
        return "250 2.0.0 Message accepted for delivery"


async def main():
    args = sys.argv[1:]
    misbehave = None
    if "--misbehave" in args:
        at = args.index("--misbehave")
        misbehave = args[at + 1]
        del args[at : at + 2]
    tls = None
    if "--starttls" in args:
        at = args.index("--starttls")
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args[at + 1], args[at + 2])
        del args[at : at + 3]
    folder = args[0]
    os.makedirs(folder, exist_ok=True)
    ports = [int(args[1])] if len(args) > 1 else random.sample(range(20000, 32000), 300)
    loop = asyncio.get_running_loop()
    keeper = Keeper(folder)
    served = []

    def serve():
        served.append(1)
        if misbehave and len(served) == 1:
            return Misbehaving(misbehave)
        if tls:
            return SMTP(keeper, tls_context=tls, require_starttls=True)
        return SMTP(keeper)

    server = None
    for port in ports:
        try:
            server = await loop.create_server(serve, "127.0.0.1", port)
            break
        except OSError:
            continue
    if server is None:
        sys.exit("relay.py: no port to listen on")
    print("PORT %d" % port, flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or stop.set())
    await stop.wait()
    server.close()
    await server.wait_closed()


asyncio.run(main())
