#!/usr/bin/python3
"""The browser chat end to end: the real talker, a telnet user, and the chat
page in headless Chromium, driven through the DevTools protocol.

A new user logs on from the page (the password field masked), says a line the
telnet user receives, receives the telnet user's coloured answer, and sees the
people list change when the telnet user leaves. The page's picture is left in
the build folder as webchat.png (and in docs/ with FENMARROW_UPDATE_DOCS=1).

Usage: webchat_browser_test.py BINARY SOURCE_DIR BUILD_DIR
Exit status 77 means skipped (no Chromium on PATH).
"""

import asyncio
import base64
import itertools
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import websockets

BINARY, SOURCE, BUILD = sys.argv[1:4]
# With --https the page and its socket come from the HTTPS port, under the
# self-signed certificate the talker makes at its first start.
HTTPS = "--https" in sys.argv[4:]
LIMIT = 30  # seconds any one wait may take before the test fails


def plain(data):
    """Telnet bytes as a terminal shows them: no options, no ANSI sequences."""
    data = re.sub(rb"\xff\xfa.*?\xff\xf0", b"", data, flags=re.S)
    data = re.sub(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]", b"", data)
    data = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", data)
    return data.decode("utf-8", "replace")


class Talker:
    def __init__(self, folder):
        script = open(os.path.join(SOURCE, "master.ap"), encoding="latin-1").read()
        script = re.sub(r"(main_port|netlink_port|http_port|tls_port|https_port)( *)= *[0-9]+", r"\1\2= 0", script)
        with open(os.path.join(folder, "master.ap"), "w", encoding="latin-1") as f:
            f.write(script)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.process = subprocess.Popen([BINARY, "-headless"], cwd=folder, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.log = ""
        self.telnet = self.port("Main socket")
        self.web = self.port("HTTPS server" if HTTPS else "HTTP server")
        # The logbook keeps coming; a full pipe would stall the talker.
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for line in self.process.stdout:
            self.log += line.decode("utf-8", "replace")

    def port(self, which):
        pattern = re.compile(which + r" initialized and listening on port ([0-9]+)")
        end = time.monotonic() + LIMIT
        while time.monotonic() < end:
            found = pattern.search(self.log)
            if found:
                return int(found.group(1))
            line = self.process.stdout.readline()
            if not line:
                break
            self.log += line.decode("utf-8", "replace")
        raise AssertionError("no %s port in the log:\n%s" % (which, self.log))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Telnet:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.seen = b""

    def until(self, text):
        end = time.monotonic() + LIMIT
        while text not in plain(self.seen):
            if time.monotonic() > end:
                raise AssertionError("telnet never saw %r; it saw:\n%s" % (text, plain(self.seen)))
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("telnet closed before %r" % text)
            self.seen += chunk
        shown = plain(self.seen)
        self.seen = b""
        return shown

    def line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")


class Page:
    """One tab of Chromium, through the DevTools protocol."""

    def __init__(self, ws, session):
        self.ws, self.session = ws, session
        self.ids = itertools.count(1)

    async def call(self, method, **params):
        ident = next(self.ids)
        message = {"id": ident, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        await self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(await asyncio.wait_for(self.ws.recv(), LIMIT))
            if reply.get("id") == ident:
                if "error" in reply:
                    raise AssertionError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    async def value(self, expression):
        # While the page navigates there is no context to evaluate in; a
        # wait then simply asks again.
        try:
            result = await self.call("Runtime.evaluate", expression=expression,
                                     returnByValue=True)
        except AssertionError:
            return None
        return result.get("result", {}).get("value")

    async def wait(self, expression, what):
        end = time.monotonic() + LIMIT
        while not await self.value(expression):
            if time.monotonic() > end:
                log = await self.value("document.getElementById('log').innerText")
                raise AssertionError("the page never showed %s; its log:\n%s" % (what, log))
            await asyncio.sleep(0.05)

    async def type(self, text):
        await self.value("document.querySelector('#line:not([hidden]), #secret:not([hidden])')"
                         ".focus()")
        await self.call("Input.insertText", text=text)
        for kind in ("keyDown", "keyUp"):
            await self.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                            windowsVirtualKeyCode=13, text="\r" if kind == "keyDown" else "")


def log_has(text):
    return "document.getElementById('log').innerText.includes(%s)" % json.dumps(text)


def people():
    return "Array.from(document.querySelectorAll('#people li')).map(e => e.textContent).join(',')"


async def chat(chromium, profile, talker):
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1000,640"]
    if HTTPS:
        args.append("--ignore-certificate-errors")
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    args.append("about:blank")
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        url = None
        end = time.monotonic() + LIMIT
        while url is None and time.monotonic() < end:
            line = browser.stderr.readline().decode("utf-8", "replace")
            if not line:
                break
            found = re.search(r"DevTools listening on (ws://\S+)", line)
            if found:
                url = found.group(1)
        assert url, "Chromium gave no DevTools address"
        async with websockets.connect(url, max_size=None) as ws:
            root = Page(ws, None)
            target = await root.call("Target.createTarget", url="about:blank")
            attached = await root.call("Target.attachToTarget", targetId=target["targetId"],
                                       flatten=True)
            page = Page(ws, attached["sessionId"])
            await page.call("Emulation.setDeviceMetricsOverride", width=1000, height=640,
                            deviceScaleFactor=1, mobile=False)
            await scenario(page, talker)
    finally:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()


async def scenario(page, talker):
    zelda = Telnet(talker.telnet)
    zelda.until("Enter your name: ")
    zelda.line("zelda")
    zelda.until("Enter your password: ")
    zelda.line("triforce1")
    zelda.until("Please retype your password: ")
    zelda.line("triforce1")
    zelda.until("Current topic: ")

    await page.call("Page.navigate", url="%s://127.0.0.1:%d/" % ("https" if HTTPS else "http", talker.web))
    await page.wait("!!document.querySelector('a[href=\"/chat\"]')", "the index's link to /chat")
    await page.value("document.querySelector('a[href=\"/chat\"]').click()")
    await page.wait(log_has("Enter your name:"), "the name prompt")
    await page.wait("document.getElementById('prompt').textContent === 'Enter your name:'",
                    "the name prompt beside the input")
    await page.type("bob")
    await page.wait("!document.getElementById('secret').hidden", "the password field")
    masked = await page.value("(() => { const s = document.getElementById('secret');"
                              " return s.type === 'password' && document.getElementById('line')"
                              ".hidden && document.activeElement === s; })()")
    assert masked, "the password field is not a masked, focused password input"
    await page.type("hunter22")
    await page.wait(log_has("Please retype your password:"), "the retype prompt")
    await page.type("hunter22")
    await page.wait("!document.getElementById('line').hidden", "the text field again")
    assert "hunter22" not in await page.value("document.body.innerText"), "the password shows"
    zelda.until("Entering: Bob")

    await page.type("Hello from the browser, caf\u00e9")
    zelda.until("Hello from the browser, caf\u00e9")
    zelda.line("~FRA red welcome~RS to you")
    await page.wait("Array.from(document.querySelectorAll('#log span.f1')).some(s =>"
                    " s.textContent.includes('A red welcome') &&"
                    " getComputedStyle(s).color === 'rgb(224, 85, 85)')",
                    "the coloured answer in red")
    await page.wait("document.getElementById('room').textContent === 'Causeway'",
                    "the room's name")
    await page.wait(people() + " === 'Bob,Zelda' || " + people() + " === 'Zelda,Bob'",
                    "Zelda and Bob in the people list")

    shot = await page.call("Page.captureScreenshot", format="png")
    picture = base64.b64decode(shot["data"])
    with open(os.path.join(BUILD, "webchat-https.png" if HTTPS else "webchat.png"), "wb") as f:
        f.write(picture)
    if os.environ.get("FENMARROW_UPDATE_DOCS") == "1" and not HTTPS:
        with open(os.path.join(SOURCE, "docs", "webchat.png"), "wb") as f:
            f.write(picture)

    zelda.line(".quit")
    await page.wait(log_has("Leaving: Zelda"), "Zelda leaving")
    await page.wait(people() + " === 'Bob'", "the people list without Zelda")

    # History: the up arrow brings the last line back.
    await page.value("document.getElementById('line').focus()")
    await page.call("Input.dispatchKeyEvent", type="keyDown", key="ArrowUp", code="ArrowUp",
                    windowsVirtualKeyCode=38)
    await page.wait("document.getElementById('line').value.startsWith('Hello from the browser')",
                    "the last line from the history")


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("No Chromium on PATH (Debian package chromium, which make test installs)")
        return 77
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as profile:
        talker = Talker(folder)
        try:
            asyncio.run(chat(chromium, profile, talker))
        except BaseException:
            talker.stop()
            print("The talker's log:\n" + talker.log[-4000:])
            raise
        talker.stop()
    print("The browser chat works end to end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
