#!/usr/bin/python3
"""Desktop test: the built program on a real X display, driven only from outside.

Run by scripts/desktop-test.sh, which provides Xvfb (DISPLAY) and a D-Bus session. This script
starts the accessibility bus, a window manager, a loopback server and the program; clicks at the
pixel places of the controls (relative to the window's client area) and types keys with xdotool;
reads the status from the window's title, the transcript through the clipboard, and focus,
names and roles through the AT-SPI tree. A screenshot of each stage goes to --out.
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import GLib

TITLE = "Tolvik [ Status: %s ]"
# Centres of the controls in the client area, from their places in the window.
AT = {
    "TxtQConnect": (208, 34), "CmdQConnect": (436, 32), "TxtData": (224, 165),
    "Combo1": (208, 298), "Command1": (436, 296), "CmdConnect": (48, 328),
    "CmdDisconnect": (128, 328), "CmdExit": (192, 328), "TxtIP": (72, 369), "TxtPort": (176, 369),
}
OFFLINE_TABS = ["Incoming data", "Quick connect", "IP Address", "Port", "Save Command History",
                "Auto-Line Feedback", "Connect", "Exit", "Always Stay Connected",
                "Quick connect, host:port", "Incoming data"]
CONNECTED_TABS = ["Command line", "Incoming data", "Quick connect", "Send command", "IP Address",
                  "Port", "Save Command History", "Auto-Line Feedback", "Disconnect", "Exit",
                  "Always Stay Connected", "Quick connect, host:port", "Command line"]
ROLES = {
    "Quick connect, host:port": "combo box", "Quick connect": "push button",
    "Incoming data": "text", "Command line": "combo box", "Send command": "push button",
    "Connect": "push button", "Disconnect": "push button", "Exit": "push button",
    "Save Command History": "check box", "Auto-Line Feedback": "check box",
    "Always Stay Connected": "check box", "IP Address": "text", "Port": "text",
}

failures = []
stages = [0]  # screenshots are numbered across the program's runs


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()


def wait_for(predicate, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Server:
    """A loopback server: greets, answers each line with "250 <line>", keeps what it got."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.peer = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            self.peer = peer
            peer.sendall(b"220 hello <b>there</b>\r\n")
            pending = b""
            while True:
                try:
                    data = peer.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                self.received += data
                pending += data
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    # ZERO asks for an answer holding a NUL, which no key can type.
                    answer = b"\x00 end" if line == b"ZERO" else line
                    peer.sendall(b"250 " + answer + b"\r\n")

    def hang_up(self):
        if self.peer:
            self.peer.shutdown(socket.SHUT_RDWR)
            self.peer.close()


class Flood:
    """A loopback server that sends 65-byte CR LF lines without end, and keeps what it gets."""

    LINE = b"00000000 the quick brown fox jumps over the lazy dog 0123456789\r\n"

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = b""
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        peer, _ = self.listener.accept()
        threading.Thread(target=self.read, args=(peer,), daemon=True).start()
        block = self.LINE * 16384
        try:
            while True:
                peer.sendall(block)
        except OSError:
            pass

    def read(self, peer):
        while True:
            try:
                data = peer.recv(4096)
            except OSError:
                return
            if not data:
                return
            self.received += data


class Ticker:
    """A loopback server that sends a numbered line every 50 ms, as a stream a user reads back."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            n = 0
            try:
                while True:
                    peer.sendall(b"message %04d\r\n" % n)
                    n += 1
                    time.sleep(0.05)
            except OSError:
                pass


class Bytes:
    """A loopback server that sends what a Latin-1 console and a telnet port send."""

    SENT = b"\xef\xbb\xbfcaf\xe9 cr\xe8me\r\n\xff\xfb\x01\xff\xfd\x03 telnet\r\n"

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = b""
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        peer, _ = self.listener.accept()
        peer.sendall(self.SENT)
        while True:
            try:
                data = peer.recv(4096)
            except OSError:
                return
            if not data:
                return
            self.received += data


def bytes_session(args, scale=None):
    """Bytes that are not UTF-8 show as boxes naming them, and read right in Latin-1."""
    part = "bytes" if scale is None else "bytes, scale %s" % scale
    server = Bytes()
    desk = Desktop(args.app, args.out, scale=scale)
    if scale:  # the controls' places scale with the window
        AT_SAVED = dict(AT)
        for name, (x, y) in AT_SAVED.items():
            AT[name] = (x * int(scale), y * int(scale))
    try:
        desk.click("TxtQConnect")
        desk.type("127.0.0.1:%d" % server.port)
        desk.key("Return")
        check(desk.wait_title("Connected!"), "%s: quick connect" % part)
        check(wait_for(lambda: "telnet" in desk.transcript()), "%s: the bytes show" % part)
        # Text has no way to carry a byte that is no character: U+FFFD for each on the clipboard.
        want = "\ufeffcaf\ufffd cr\ufffdme\r\n\ufffd\ufffd\x01\ufffd\ufffd\x03 telnet\r\n"
        check(desk.transcript() == want, "%s: one stand-in a byte: %r" % (part, desk.transcript()))
        desk.key("ctrl+End")
        desk.shot("bytes" if scale is None else "bytes-scale-%s" % scale)
        # The menu's Encoding: Latin-1 reads every byte.
        desk.click("TxtData")
        desk.key("Menu")
        time.sleep(0.4)
        desk.key("e")
        time.sleep(0.3)
        desk.key("l")
        time.sleep(0.3)
        latin = "\u00ef\u00bb\u00bfcaf\u00e9 cr\u00e8me\r\n\u00ff\u00fb\x01\u00ff\u00fd\x03 telnet\r\n"
        check(desk.transcript() == latin, "%s: Latin-1 re-reads what came: %r"
              % (part, desk.transcript()))
        desk.key("ctrl+End")
        desk.shot("latin-1" if scale is None else "latin-1-scale-%s" % scale)
        # Ctrl+H: the same bytes as rows of hex; Select All and Copy give hex pairs.
        desk.key("ctrl+h")
        time.sleep(0.3)
        desk.shot("hex" if scale is None else "hex-scale-%s" % scale)
        desk.key("ctrl+a")
        desk.key("ctrl+c")
        pairs = " ".join("%02X" % b for b in Bytes.SENT)
        check(clipboard() == pairs.encode(), "%s: the hex view copies hex pairs: %r"
              % (part, clipboard()))
        desk.key("ctrl+h")
        time.sleep(0.2)
        check(desk.transcript() == latin, "%s: back in the text view" % part)
        # A line goes out in Latin-1 too.
        # Through the clipboard: xdotool types a letter outside the keymap unreliably.
        subprocess.run(["xclip", "-selection", "clipboard"], input="caf\u00e9".encode(),
                       timeout=30)
        desk.click("Combo1")
        desk.key("ctrl+v")
        desk.key("Return")
        check(wait_for(lambda: server.received == b"caf\xe9\r\n"),
              "%s: the line goes out in Latin-1: %r" % (part, server.received))
    finally:
        if scale:
            AT.update(AT_SAVED)
    run("wmctrl", "-i", "-c", desk.wid)
    desk.ended()
    server.listener.close()


class Replies:
    """A loopback server that greets, pauses, and answers each line it receives."""

    GREETING = b"220 ready\r\n"
    LATER = b"250 one\r\n250 two\r\n"

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        peer, _ = self.listener.accept()
        peer.sendall(self.GREETING)
        time.sleep(1.2)  # the times beside the lines tell the pause
        peer.sendall(self.LATER)
        pending = b""
        while True:
            try:
                data = peer.recv(4096)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                peer.sendall(b"250 got " + line + b"\r\n")


def log_session(args, scale=None):
    """Arrival times beside the lines, and a raw log started and stopped with Ctrl+L."""
    part = "log" if scale is None else "log, scale %s" % scale
    server = Replies()
    desk = Desktop(args.app, args.out, scale=scale)
    app = accessible_app()
    folder = tempfile.mkdtemp(prefix="tolvik-log-")
    path = os.path.join(folder, "session.log")
    if scale:  # the controls' places scale with the window
        AT_SAVED = dict(AT)
        for name, (x, y) in AT_SAVED.items():
            AT[name] = (x * int(scale), y * int(scale))
    try:
        desk.click("TxtQConnect")
        desk.type("127.0.0.1:%d" % server.port)
        desk.key("Return")
        check(desk.wait_title("Connected!"), "%s: quick connect" % part)
        check(wait_for(lambda: "250 two" in desk.transcript()), "%s: the lines came" % part)
        desk.click("TxtData")
        desk.key("Menu")
        time.sleep(0.4)
        desk.key("m")  # Show Arrival Times
        time.sleep(0.3)
        check(desk.transcript() == (Replies.GREETING + Replies.LATER).decode(),
              "%s: the times are no part of the text: %r" % (part, desk.transcript()))
        desk.key("ctrl+l")
        dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                      "^Log to File$"))
        check(dialog, "%s: Ctrl+L asks for a file" % part)
        time.sleep(0.5)
        desk.key("ctrl+a")
        desk.type(path)
        desk.key("Return")

        def bar():
            return next((n.name for n in walk(app) if n.name.startswith("Logging to")), None)

        check(wait_for(bar), "%s: the bar names the log: %r" % (part, bar()))
        check(bar() == "Logging to session.log", "%s: the bar names the file: %r" % (part, bar()))
        desk.click("Combo1")
        desk.type("NOOP")
        desk.key("Return")
        check(wait_for(lambda: "250 got NOOP" in desk.transcript()), "%s: the reply" % part)
        desk.key("ctrl+End")
        desk.shot("log" if scale is None else "log-scale-%s" % scale)
        desk.key("ctrl+l")  # in the box, where the transcript's copy left the focus
        check(wait_for(lambda: bar() is None), "%s: Ctrl+L again stops" % part)
        with open(path, "rb") as f:
            logged = f.read()
        check(logged == b"250 got NOOP\r\n", "%s: the log holds what came: %r" % (part, logged))
    finally:
        if scale:
            AT.update(AT_SAVED)
    run("wmctrl", "-i", "-c", desk.wid)
    desk.ended()
    server.listener.close()


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=30).stdout


def hold_session(args, scale=None):
    """Scroll Lock holds the view while a stream runs: a selection survives and is copied."""
    part = "hold" if scale is None else "hold, scale %s" % scale
    ticker = Ticker()
    desk = Desktop(args.app, args.out, scale=scale)
    app = accessible_app()
    if scale:  # the controls' places scale with the window
        AT_SAVED = dict(AT)
        for name, (x, y) in AT_SAVED.items():
            AT[name] = (x * int(scale), y * int(scale))
    try:
        desk.click("TxtQConnect")
        desk.type("127.0.0.1:%d" % ticker.port)
        desk.key("Return")
        check(desk.wait_title("Connected!"), "%s: quick connect to a stream" % part)
        time.sleep(1.0)
        desk.click("TxtData")
        desk.key("Scroll_Lock")

        def bar():
            return next((n.name for n in walk(app) if n.name.startswith("Holding:")), None)

        check(wait_for(bar), "%s: Scroll Lock shows the bar: %r" % (part, bar()))
        desk.key("ctrl+Home")
        desk.key("shift+Down", "shift+Down")
        time.sleep(1.0)  # twenty arrivals
        desk.key("ctrl+c")
        check(clipboard() == b"message 0000\r\nmessage 0001\r\n",
              "%s: the selection outlived the arrivals: %r" % (part, clipboard()))
        check(wait_for(lambda: (bar() or "").endswith("new lines below")
                       and bar() != "Holding: 0 new lines below"),
              "%s: the bar counts what came: %r" % (part, bar()))
        desk.shot("held" if scale is None else "held-scale-%s" % scale)
        desk.key("Scroll_Lock")
        check(wait_for(lambda: bar() is None), "%s: Scroll Lock again follows" % part)
        box = next(node for node in walk(app) if node.name == "Incoming data")
        text = box.queryText()
        check(wait_for(lambda: text.characterCount - text.caretOffset < 40),
              "%s: the caret went back to the end" % part)
    finally:
        if scale:
            AT.update(AT_SAVED)
    run("wmctrl", "-i", "-c", desk.wid)
    desk.ended()
    ticker.listener.close()


CERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "certs")


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as s:
        return s.getsockname()[1]


class TlsServer:
    """Debian's own TLS server, openssl s_server, with a test certificate: it shows what it
    receives on its output and sends what is written to its input, each LF as CR LF."""

    def __init__(self, certificate):
        self.port = free_port()
        self.output = b""
        self.process = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % self.port, "-crlf",
             "-cert", os.path.join(CERTS, certificate + ".pem"),
             "-key", os.path.join(CERTS, certificate + ".key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self.read, daemon=True).start()
        wait_for(lambda: b"ACCEPT" in self.output)

    def read(self):
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            self.output += data

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.kill()
        self.process.wait()


class StartTlsServer:
    """A mail server in miniature that speaks plaintext until STARTTLS, then TLS with the test
    certificate; it answers each line with "250 <line>" and keeps what it got and the name the
    client asked for (SNI)."""

    def __init__(self):
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(CERTS, "server.pem"),
                                     os.path.join(CERTS, "server.key"))
        self.server_name = None
        self.context.sni_callback = lambda sock, name, ctx: setattr(self, "server_name", name)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.plain, self.secure = b"", b""
        threading.Thread(target=self.serve, daemon=True).start()

    def lines(self, peer):
        pending = b""
        while True:
            try:
                data = peer.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                yield line

    def serve(self):
        peer, _ = self.listener.accept()
        peer.sendall(b"220 tls.test ESMTP\r\n")
        for line in self.lines(peer):
            self.plain += line + b"\r\n"
            if line.upper() == b"STARTTLS":
                peer.sendall(b"220 2.0.0 Ready to start TLS\r\n")
                break
            peer.sendall(b"250 " + line + b"\r\n")
        secure = self.context.wrap_socket(peer, server_side=True)
        for line in self.lines(secure):
            self.secure += line + b"\r\n"
            secure.sendall(b"250 secure " + line + b"\r\n")


class Desktop:
    def __init__(self, app, out, scale=None, address_space_kib=None, env_extra=None):
        self.app, self.out = app, out
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_RUNTIME_DIR=tempfile.mkdtemp(prefix="tolvik-runtime-"),
                   XDG_CONFIG_HOME=tempfile.mkdtemp(prefix="tolvik-config-"),  # no saved history
                   **(env_extra or {}))
        if scale:
            env["QT_SCALE_FACTOR"] = scale
        limit = None
        if address_space_kib:  # as `ulimit -v` sets it
            size = address_space_kib * 1024
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))
        self.stderr = tempfile.TemporaryFile()
        command = app if isinstance(app, list) else [app]  # a list: the program under Wine
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, preexec_fn=limit)
        # Polled rather than xdotool's --sync, which may give up empty-handed while a slow start
        # (the Windows build under Wine) maps its windows.
        ids = []
        wait_for(lambda: ids.extend(run("xdotool", "search", "--onlyvisible", "--name",
                                        "^Tolvik").split()) or ids, 60)
        if not ids:
            raise RuntimeError("the window did not show within 60 s")
        self.wid = ids[0]
        run("xdotool", "windowactivate", "--sync", self.wid)
        time.sleep(0.3)

    def title(self):
        return run("xdotool", "getwindowname", self.wid)

    def wait_title(self, status, seconds=10.0):
        return wait_for(lambda: self.title() == TITLE % status, seconds)

    def geometry(self):
        lines = run("xdotool", "getwindowgeometry", self.wid).splitlines()
        pos = lines[1].split()[1].split(",")
        size = lines[2].split()[1].split("x")
        return int(pos[0]), int(pos[1]), int(size[0]), int(size[1])

    def click(self, control):
        x, y = AT[control]
        run("xdotool", "mousemove", "--window", self.wid, str(x), str(y), "click", "1")
        time.sleep(0.15)

    def type(self, text):
        run("xdotool", "type", "--delay", "10", text)

    def key(self, *keys):
        run("xdotool", "key", "--clearmodifiers", *keys)
        time.sleep(0.1)

    def transcript(self):
        """The box's whole text through the clipboard, byte for byte (CR LF as received)."""
        self.click("TxtData")
        self.key("ctrl+a")
        self.key("ctrl+c")
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                             timeout=30).stdout
        return out.decode("utf-8", "replace")

    def shot(self, name):
        stages[0] += 1
        path = os.path.join(self.out, "%02d-%s.png" % (stages[0], name))
        run("import", "-frame", "-window", self.wid, "+repage", path)  # with the title bar
        print("     screenshot " + path, flush=True)

    def ended(self, seconds=5.0):
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None, b""
        self.stderr.seek(0)
        return code, self.stderr.read()


def accessible_app():
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Tolvik":
                return app
        return None
    wait_for(lambda: find() is not None)
    return find()


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def focused_name(app):
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED) and node.name:
            return node.name
    # An editable box's own text field takes the focus: name it by its box.
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            parent = node.parent
            return parent.name if parent is not None else ""
    return ""


def tab_through(desk, app, names):
    seen = [focused_name(app)]
    for _ in names[1:]:
        desk.key("Tab")
        time.sleep(0.1)
        seen.append(focused_name(app))
    back = [seen[-1]]
    for _ in names[1:]:
        desk.key("shift+Tab")
        time.sleep(0.1)
        back.append(focused_name(app))
    return seen, back


def send_two_lines(desk, server, first, prefix=""):
    """A line sent with Enter, then NOOP with the send button: the server gets both, each with
    CR LF."""
    desk.click("Combo1")
    desk.type(first)
    desk.key("Return")
    check(desk.wait_title("Data Sent!"), prefix + "Enter shows Data Sent!")
    desk.type("NOOP")
    desk.click("Command1")
    want = first.encode() + b"\r\nNOOP\r\n"
    check(wait_for(lambda: server.received == want),
          prefix + "the server got exactly the two lines with CR LF (%r)" % server.received)


def quick_connect(desk, server, line_end, prefix=""):
    """Enter in the quick-connect box: connected, and the transcript is the new greeting."""
    desk.click("TxtQConnect")
    desk.type("127.0.0.1:%d" % server.port)
    desk.key("Return")
    check(desk.wait_title("Connected!"), prefix + "quick connect by Enter shows Connected!")
    check(wait_for(lambda: desk.transcript() == "220 hello <b>there</b>" + line_end),
          prefix + "the new connection's greeting replaced the transcript")


def window_named(name):
    """The id of the visible window with that title, or None."""
    found = []
    wait_for(lambda: found.extend(run("xdotool", "search", "--onlyvisible", "--name",
                                      name).split()) or found)
    return found[0] if found else None


def tls_session(args):
    """TLS from the first byte against openssl s_server, the certificate question, Connection
    Details, and STARTTLS by hand; the test authority is trusted through SSL_CERT_FILE."""
    trusted = TlsServer("server")
    desk = Desktop(args.app, args.out, env_extra={"SSL_CERT_FILE": os.path.join(CERTS, "ca.pem")})
    desk.click("TxtQConnect")
    desk.type("tls://localhost:%d" % trusted.port)
    desk.key("Return")
    check(desk.wait_title("Connected!"), "tls: quick connect to openssl s_server")
    trusted.send("hello over tls")
    check(wait_for(lambda: desk.transcript() == "hello over tls\r\n"),
          "tls: the server's line shows: %r" % desk.transcript())
    desk.click("Combo1")
    desk.type("EHLO secure")
    desk.key("Return")
    check(wait_for(lambda: b"EHLO secure\r\n" in trusted.output),
          "tls: the typed line reached the server")
    desk.click("TxtData")
    run("xdotool", "click", "3")
    time.sleep(0.4)
    desk.key("Up")  # the menu's last item
    desk.key("Return")
    details = window_named("^Connection Details$")
    check(bool(details), "tls: the incoming box's menu opens Connection Details")
    if details:
        wid = details
        time.sleep(0.3)
        shot = os.path.join(args.out, "%02d-connection-details.png" % (stages[0] + 1))
        stages[0] += 1
        run("import", "-frame", "-window", wid, "+repage", shot)
        run("xdotool", "key", "--window", wid, "Escape")
    trusted.stop()
    check(desk.wait_title("Disconnected!"), "tls: the server ending shows Disconnected!")

    # A self-signed certificate: the question, then Connect Anyway.
    selfsigned = TlsServer("self")
    desk.click("TxtQConnect")
    desk.key("ctrl+a")
    desk.type("tls://localhost:%d" % selfsigned.port)
    desk.key("Return")
    question = window_named("^Certificate Not Verified$")
    check(bool(question), "tls: a self-signed certificate is put to the user")
    check(desk.title() == TITLE % "Connecting..", "tls: Connecting.. while the user decides")
    if question:
        wid = question
        time.sleep(0.3)
        stages[0] += 1
        run("import", "-frame", "-window", wid, "+repage",
            os.path.join(args.out, "%02d-certificate-question.png" % stages[0]))
        run("xdotool", "windowactivate", "--sync", wid)
        run("xdotool", "key", "--clearmodifiers", "alt+a")
    check(desk.wait_title("Connected!"), "tls: Connect Anyway connects")
    selfsigned.stop()
    desk.wait_title("Disconnected!")

    # STARTTLS by hand.
    mail = StartTlsServer()
    desk.click("TxtQConnect")
    desk.key("ctrl+a")
    desk.type("localhost:%d" % mail.port)
    desk.key("Return")
    check(desk.wait_title("Connected!"), "starttls: connected in plaintext")
    desk.click("Combo1")
    for line in ("EHLO desk", "STARTTLS", "MAIL FROM:<a@b>"):
        desk.type(line)
        desk.key("Return")
        time.sleep(0.3)
    want = ("220 tls.test ESMTP\r\n250 EHLO desk\r\n220 2.0.0 Ready to start TLS\r\n"
            "250 secure MAIL FROM:<a@b>\r\n")
    check(wait_for(lambda: desk.transcript() == want),
          "starttls: the transcript holds both parts: %r" % desk.transcript())
    check(mail.plain == b"EHLO desk\r\nSTARTTLS\r\n" and mail.secure == b"MAIL FROM:<a@b>\r\n",
          "starttls: the line after the go-ahead went encrypted (%r, %r)" % (mail.plain, mail.secure))
    check(mail.server_name == "localhost", "starttls: the name went as SNI (%r)" % mail.server_name)
    desk.shot("starttls")
    desk.click("CmdExit")
    code, err = desk.ended()
    check(code == 0 and err == b"", "tls: Exit ends the program: status %s, stderr %r" % (code, err))


def windows_session(args):
    """The Windows build under Wine, driven as on Linux: open, connect with the fields and by
    quick connect, send, the transcript, Disconnect, Exit; the window at scale 1 and 2. Wine
    bridges no accessibility to AT-SPI, and hands CR LF on its clipboard to X11 as LF."""
    qt, wrapper = args.wine
    command = [wrapper, qt, args.app]
    server = Server()
    desk = Desktop(command, args.out)
    check(desk.title() == TITLE % "Idle..", "windows: opens with the Idle.. title (%r)" % desk.title())
    check(desk.geometry()[2:] == (463, 390), "windows: client area is 463 x 390 (%s)"
          % (desk.geometry()[2:],))
    desk.shot("windows-open")
    desk.click("TxtIP")
    desk.type("127.0.0.1")
    desk.click("TxtPort")
    desk.type(str(server.port))
    desk.click("CmdConnect")
    check(desk.wait_title("Connected!"), "windows: Connect with the fields shows Connected!")
    send_two_lines(desk, server, "EHLO wine", "windows: ")
    whole = "220 hello <b>there</b>\n250 EHLO wine\n250 NOOP\n"
    check(wait_for(lambda: desk.transcript() == whole),
          "windows: the copied transcript is exact, its CR LF as LF: %r" % desk.transcript())
    desk.shot("windows-lines-sent")
    desk.click("CmdDisconnect")
    check(desk.wait_title("Disconnected!"), "windows: Disconnect shows Disconnected!")
    quick_connect(desk, server, "\n", "windows: ")
    desk.click("CmdExit")
    code, _ = desk.ended(15)
    check(code == 0, "windows: Exit ends the program (status %s)" % code)

    desk = Desktop(command, args.out, scale="2")
    check(desk.geometry()[2:] == (926, 780), "windows: at scale 2 the window is 926 x 780 (%s)"
          % (desk.geometry()[2:],))
    desk.shot("windows-scale-2")
    desk.click("CmdExit")
    desk.ended(15)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", choices=["tls", "hold", "bytes", "log"], help="run one part only")
    parser.add_argument("--wine", nargs=2, metavar=("QT", "WRAPPER"),
                        help="--app is the Windows build, run under Wine by WRAPPER with QT")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.wine:
        windows_session(args)
        print("%d failed" % len(failures) if failures else "all passed", flush=True)
        return 1 if failures else 0
    if args.only:
        if args.only == "tls":
            tls_session(args)
        elif args.only == "bytes":
            bytes_session(args)
            bytes_session(args, scale="2")
        elif args.only == "log":
            log_session(args)
            log_session(args, scale="2")
        else:
            hold_session(args)
            hold_session(args, scale="2")
        print("%d failed" % len(failures) if failures else "all passed", flush=True)
        return 1 if failures else 0
    server = Server()

    # --- Opening: title, size, no maximize -----------------------------------------------
    desk = Desktop(args.app, args.out)
    app = accessible_app()
    check(desk.title() == TITLE % "Idle..", "opens with the Idle.. title")
    check(desk.geometry()[2:] == (463, 390), "client area is 463 x 390")
    actions = run("xprop", "-id", desk.wid, "_NET_WM_ALLOWED_ACTIONS")
    check("MAXIMIZE" not in actions and "RESIZE" not in actions,
          "the window manager offers neither maximize nor resize")
    run("wmctrl", "-i", "-r", desk.wid, "-b", "add,maximized_vert,maximized_horz")
    time.sleep(0.3)
    check(desk.geometry()[2:] == (463, 390), "a maximize request leaves the size")
    desk.shot("open")

    # --- Accessibility: names, roles, label buddies, the window named by its status -------
    window = app[0]
    check(window.getRoleName() in ("frame", "window") and window.name == TITLE % "Idle..",
          "the window is announced as a window named by its status (%s %r)"
          % (window.getRoleName(), window.name))
    nodes = {node.name: node for node in walk(app) if node.name}
    for name, role in ROLES.items():
        node = nodes.get(name)
        check(node is not None and node.getRoleName() == role,
              "%r is a %s (%s)" % (name, role, node.getRoleName() if node else "missing"))
    for label, field in (("IP Address:", "IP Address"), ("Port:", "Port")):
        relations = nodes[label].getRelationSet() if label in nodes else []
        targets = [r.getTarget(0).name for r in relations
                   if r.getRelationType() == pyatspi.RELATION_LABEL_FOR]
        check(targets == [field], "label %r labels the field %r" % (label, field))

    # --- Tab order, offline --------------------------------------------------------------
    check(focused_name(app) == "Incoming data", "the focus starts in the incoming data box")
    seen, back = tab_through(desk, app, OFFLINE_TABS)
    check(seen == OFFLINE_TABS, "Tab order offline: %s" % seen)
    check(back == OFFLINE_TABS[::-1], "Shift+Tab order offline: %s" % back)

    # --- A title change is announced -------------------------------------------------------
    events = []
    listener = lambda e: events.append(e.source.name)
    pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
    desk.click("CmdConnect")  # both fields empty: Enter IP
    context = GLib.MainContext.default()
    end = time.time() + 3
    while time.time() < end and TITLE % "Enter IP" not in events:
        context.iteration(False)
        time.sleep(0.02)
    pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-name")
    check(TITLE % "Enter IP" in events, "the new status title is announced")

    # --- Connect with the fields and the Connect button -----------------------------------
    desk.click("TxtIP")
    desk.type("127.0.0.1")
    desk.click("TxtPort")
    desk.type(str(server.port))
    desk.click("CmdConnect")
    check(desk.wait_title("Connected!"), "Connect with the fields shows Connected!")
    check(wait_for(lambda: "220 hello" in desk.transcript()), "the greeting shows")
    check(desk.transcript() == "220 hello <b>there</b>\r\n", "markup is shown as text")
    desk.shot("connected-with-fields")

    # --- Tab order, connected --------------------------------------------------------------
    desk.click("Combo1")
    seen, back = tab_through(desk, app, CONNECTED_TABS)
    check(seen == CONNECTED_TABS, "Tab order connected: %s" % seen)
    check(back == CONNECTED_TABS[::-1], "Shift+Tab order connected: %s" % back)

    # --- Sending with Enter and with the send button ---------------------------------------
    send_two_lines(desk, server, "EHLO desk")
    check(wait_for(lambda: desk.transcript().endswith("250 NOOP\r\n")), "the answers show")
    whole = "220 hello <b>there</b>\r\n250 EHLO desk\r\n250 NOOP\r\n"
    check(desk.transcript() == whole, "the copied transcript is exact: %r" % desk.transcript())
    desk.shot("lines-sent")

    # --- Find, and Save As ------------------------------------------------------------------
    desk.click("TxtData")
    desk.key("ctrl+f")
    desk.type("ehlo")
    desk.key("Return")
    desk.key("Escape")
    desk.key("ctrl+c")
    found = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                           timeout=30).stdout
    check(found == b"EHLO", "Ctrl+F finds, Escape closes the bar with the match selected: %r"
          % found)
    saved = os.path.join(tempfile.mkdtemp(prefix="tolvik-save-"), "transcript.txt")
    desk.key("ctrl+s")
    dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Save As$"))
    check(bool(dialog), "Ctrl+S opens the file dialog")
    time.sleep(0.5)
    desk.type(saved)
    desk.key("Return")
    check(wait_for(lambda: os.path.exists(saved)), "a full path typed and Enter saves")
    with open(saved, "rb") as f:
        content = f.read()
    check(content == whole.encode("utf-8"), "the file holds the transcript exactly: %r" % content)
    desk.shot("saved")

    # --- The transcript through the accessibility text interface ---------------------------
    desk.click("Combo1")
    desk.key("ctrl+a")  # the send button left NOOP in the line
    desk.type("ZERO")
    desk.key("Return")
    whole += "250 \u2400 end\r\n"  # a NUL reaches a reader as U+2400, one character for one
    box = next(node for node in walk(app) if node.name == "Incoming data")
    text = box.queryText()
    check(wait_for(lambda: text.getText(0, -1) == whole),
          "a screen reader reads the transcript: %r" % text.getText(0, -1))
    check(text.characterCount == len(whole) and text.caretOffset == len(whole),
          "its length and caret are true (%d, %d)" % (text.characterCount, text.caretOffset))
    line = text.getTextAtOffset(len("220 hello <b>there</b>\r\n") + 2, pyatspi.TEXT_BOUNDARY_LINE_START)
    check(line[0].startswith("250 EHLO desk"), "a reader gets one line at a time: %r" % (line,))

    # --- Disconnect, then quick connect ----------------------------------------------------
    desk.click("CmdDisconnect")
    check(desk.wait_title("Disconnected!"), "Disconnect shows Disconnected!")
    server.received = b""
    quick_connect(desk, server, "\r\n")
    desk.shot("quick-connected")
    server.hang_up()
    check(desk.wait_title("Disconnected!"), "the server hanging up shows Disconnected!")
    desk.shot("server-closed")

    # --- Exit --------------------------------------------------------------------------------
    desk.click("CmdExit")
    code, err = desk.ended()
    check(code == 0 and err == b"", "Exit ends the program: status %s, stderr %r" % (code, err))

    # --- Closing the window by the window manager, while connected --------------------------
    desk = Desktop(args.app, args.out)
    desk.click("TxtQConnect")
    desk.type("127.0.0.1:%d" % server.port)
    desk.key("Return")
    desk.wait_title("Connected!")
    run("wmctrl", "-i", "-c", desk.wid)
    code, err = desk.ended()
    check(code == 0 and err == b"", "closing the window ends the program: status %s, stderr %r"
          % (code, err))

    # --- A flood past what a limited address space leaves: reading pauses, nothing ends -------
    flood = Flood()
    desk = Desktop(args.app, args.out, address_space_kib=3000000)
    app = accessible_app()
    desk.click("TxtQConnect")
    desk.type("127.0.0.1:%d" % flood.port)
    desk.key("Return")
    check(desk.wait_title("Connected!"), "limited: quick connect to the flood")

    def notice():
        return next((n.name for n in walk(app) if n.name.startswith("Reading paused")), None)

    check(wait_for(notice, 120), "limited: a notice says reading paused: %r" % notice())
    check(desk.title() == TITLE % "Connected!", "limited: the title stays Connected!")
    desk.shot("reading-paused")
    desk.click("Combo1")
    desk.type("NOOP")
    desk.key("Return")
    check(wait_for(lambda: flood.received == b"NOOP\r\n"), "limited: a typed line still goes out")
    desk.click("CmdDisconnect")
    check(desk.wait_title("Disconnected!"), "limited: Disconnect shows Disconnected!")
    desk.click("CmdExit")
    code, err = desk.ended()
    check(code == 0 and err == b"", "limited: Exit ends the program: status %s, stderr %r"
          % (code, err))

    tls_session(args)
    hold_session(args)
    hold_session(args, scale="2")
    bytes_session(args)
    bytes_session(args, scale="2")
    log_session(args)
    log_session(args, scale="2")

    # --- Twice the scale ---------------------------------------------------------------------
    desk = Desktop(args.app, args.out, scale="2")
    check(desk.geometry()[2:] == (926, 780), "at scale 2 the window is 926 x 780")
    desk.shot("scale-2")
    run("wmctrl", "-i", "-c", desk.wid)
    desk.ended()

    print("%d failed" % len(failures) if failures else "all passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
