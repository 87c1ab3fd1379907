#!/usr/bin/python3
"""Two online games in one room, in a real window on its own Xvfb display,
against a game server of the test's own on 127.0.0.1.

A small client of the test's own makes a two-seat room with a turn clock,
leaves its connection without leaving the room and hands its seat (the
host's) to the program through the rejoin file, then watches the room from
a second connection. The program comes back as the host; with the keyboard
alone it starts the game, whose turns the server's computer plays (the
user's run out of time at once: a clock second lasts a millisecond), goes
back to the room with Escape once the game is over, changes the turn time
and starts the next game, which must begin with the new setting.

Every step waits for what it can see: a line the watcher gets, the room
screen in the window. Exits 77 (skipped) only when Xvfb or xdotool cannot
be used.

Usage: e2e_online.py PATH_TO_VASKEL PATH_TO_VASKEL_SERVER
"""
import base64
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_window as w  # noqa: E402  (the display, the window and its pixels)

w.RUN_SECONDS = 240
w.DEADLINE = w.STARTED + w.RUN_SECONDS
VERSION = "0.8.1"
TITLE_GOLD = bytes((0xE2, 0xB2, 0x3A))
TITLE = (700, 0, 1100, 70)  # the program's name over the play bar, at 1100 x 760


def log(*args):
    w.log(*args)


class Peer:
    """One WebSocket connection speaking the server's lines; only what the
    test needs of RFC 6455 (masked text frames out, unmasked text in)."""

    def __init__(self, port, name):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=w.COMMAND_SECONDS)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head
        self.send(f"hello 4 {VERSION} {name}")
        assert self.next_line() == "ok"

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        assert len(data) < 126
        self.sock.sendall(bytes((0x81, 0x80 | len(data))) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            assert chunk, "the server closed the connection"
            out += chunk
        return out

    def next_line(self):
        """The next text message; pings and other frames are passed over."""
        while True:
            b0, b1 = self.exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self.exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.exact(8))[0]
            payload = self.exact(n)
            if b0 & 0x0F == 0x1:
                return payload.decode()

    def wait_line(self, what, prefix):
        """Reads lines until one starts with prefix; returns it."""
        while True:
            assert time.monotonic() < w.DEADLINE, f"gave up waiting for {what}"
            line = self.next_line()
            if line.startswith(prefix):
                return line

    def close(self):
        self.sock.close()


def start_server(server, tmp):
    out = open(os.path.join(tmp, "server.log"), "w")
    proc = subprocess.Popen([server, "--listen", "127.0.0.1:0", "--db", ":memory:", "--pace-ms", "5",
                             "--clock-second-ms", "1", "--idle-ms", "600000",
                             "--ping-interval-ms", "600000"], stdout=subprocess.PIPE, stderr=out, text=True)
    first = proc.stdout.readline().split()
    assert len(first) == 2 and first[0] == "LISTENING", first
    return proc, int(first[1])


def room_screen(s):
    """True while the window shows no table: the table's side panel has the
    program's name in gold at its top, which the room screen has not."""
    s.alive()
    return len(w.pixels_of(s.screenshot(), TITLE_GOLD, TITLE)) < 100


def keys(s, *names):
    for k in names:
        s.xdo("key", k)


def drive(s, watcher):
    wait = w.wait_for
    wait("the room screen", lambda: room_screen(s))
    # From no focus Shift+Tab rings the last button, "Leave room"; once more
    # rings "Start game".
    keys(s, "shift+Tab", "shift+Tab", "space")
    first = watcher.wait_line("the first game's start", "start ")
    assert first.split()[2:] == ["2", "0", "0", "1", "30"], first
    log("first game:", first)
    watcher.wait_line("the end of the first game", "over ")
    log("the first game is over")
    # Escape goes back to the room once the window shows the end; before
    # that it means nothing harmful on the table.
    # A second Escape on the room would leave it: each one is given a while
    # to show before the next.
    wait("the room screen after the game",
         lambda: keys(s, "Escape") or wait("the room screen", lambda: room_screen(s), 3))
    log("back in the room")
    # The ring is still on "Start game" from the first game; back from it:
    # the five rules, the public toggle, then the turn times 120, 90, 60.
    keys(s, *["shift+Tab"] * 9, "space")
    changed = watcher.wait_line("the new turn time", "lobby 2 0 0 1 60 ")
    log("the turn time is 60 s:", changed)
    # From "60" on: 90, 120, the public toggle, the five rules, Start game.
    keys(s, *["Tab"] * 9, "space")
    second = watcher.wait_line("the second game's start", "start ")
    assert second.split()[2:] == ["2", "0", "0", "1", "60"], second
    assert second != first
    log("second game:", second)
    wait("the table of the second game", lambda: not room_screen(s))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, server = (os.path.abspath(a) for a in sys.argv[1:])
    tmp = tempfile.mkdtemp(prefix="vaskel-e2e-online-")
    procs, peers = [], []
    try:
        if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("import"):
            w.skip("Xvfb, xdotool or import (ImageMagick) is not installed")
        srv, port = start_server(server, tmp)
        procs.append(srv)
        host = Peer(port, "Ann")
        peers.append(host)
        host.send("create")
        room = host.wait_line("the room", "room ").split()
        code, token = room[1], room[4]
        host.send("config 2 0 0 1 30 0")
        host.wait_line("the room's settings", "lobby 2 ")
        host.close()  # away, still seated: the program takes the seat back
        watcher = Peer(port, "Eve")
        peers.append(watcher)
        watcher.send("watch " + code)
        watcher.wait_line("the watcher's room", "room ")

        config = os.path.join(tmp, "vaskel")
        os.makedirs(config)
        with open(os.path.join(config, "settings.ini"), "w") as f:
            f.write(f"[online]\nname=Ann\nserver=127.0.0.1:{port}\n")
        with open(os.path.join(config, "online.ini"), "w") as f:
            f.write(f"[rejoin]\ncode={code}\ntoken={token}\n")

        xvfb, display = w.start_xvfb(tmp)
        procs.append(xvfb)
        drive(w.open_window(program, tmp, display, procs), watcher)
        log("ok")
        return 0
    finally:
        for p in peers:
            p.close()
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=w.COMMAND_SECONDS)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
