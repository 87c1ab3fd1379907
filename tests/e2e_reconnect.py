#!/usr/bin/python3
"""An online game in a real window whose server goes away and comes back.

A room of two is made on a server of our own (the user's seat and a
computer's), the program takes the user's seat at start-up from its rejoin
file and plays a move; then the server is killed. The panel over the board
must show within 2 s, with Hint no longer lit. The server is started again
on the same database and port: the program must rejoin by itself, the game
go on (the user makes another move) and the room hold one seat for the user,
not a second one.

What the program does is seen in its window (pixels) and at the server (a
watcher reads the room's seats and moves); nothing waits for an assumed
length of time except the 2 s the panel is given.

Usage: e2e_reconnect.py PATH_TO_VASKEL PATH_TO_VASKEL_SERVER
Exits 77 (skipped) when Xvfb, xdotool or python3-websockets cannot be used.
"""
import asyncio
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_window as w  # noqa: E402

try:
    import websockets
except ImportError:
    w.skip("python3-websockets is not installed")

RUN_SECONDS = 150
w.DEADLINE = time.monotonic() + RUN_SECONDS
w.RUN_SECONDS = RUN_SECONDS
PARCHMENT = bytes((0xEA, 0xDF, 0xC4))
# The panel lies where the game-over panel does: over the board's middle.
PANEL = (90, 250, 620, 455)
NAME = "Anna"
VERSION = None


def start_server(server, db, port=0):
    proc = subprocess.Popen([server, "--listen", "127.0.0.1:%d" % port, "--db", db, "--pace-ms", "50",
                             "--away-grace-ms", "600000"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    words = proc.stdout.readline().split()
    assert len(words) == 2 and words[0] == "LISTENING", "the server did not start: %r" % words
    return proc, int(words[1])


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=w.COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


async def session(port, name):
    ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None)
    await ws.send("hello 4 %s %s" % (VERSION, name))
    assert await asyncio.wait_for(ws.recv(), 20) == "ok"
    return ws


async def lines_until(ws, first_word):
    out = []
    while True:
        line = await asyncio.wait_for(ws.recv(), 20)
        out.append(line)
        if line.split(" ")[0] == first_word:
            return out


async def make_room(port):
    """A started game of two whose seat 0 is the user's: (code, token)."""
    ws = await session(port, NAME)
    await ws.send("create")
    room = (await lines_until(ws, "room"))[-1].split(" ")
    await ws.send("config 2 0 0 1 0 0")
    await lines_until(ws, "lobby")
    await ws.send("start")
    await lines_until(ws, "live")
    await ws.close()  # the seat stays, away, for the program to take
    return room[1], room[4]


async def watch(port, code):
    """The room's seat entries and the seats of its moves so far."""
    ws = await session(port, "Watcher")
    await ws.send("watch " + code)
    lines = await lines_until(ws, "live")
    await ws.close()
    seats = next(l for l in lines if l.startswith("lobby ")).split(" ")[8:12]
    moves = [int(l.split(" ")[2]) for l in lines if l.startswith("mv ")]
    return seats, moves


def my_moves(port, code):
    return asyncio.run(watch(port, code))[1].count(0)


def play_a_move(s, port, code):
    """Waits for the user's turn and plays it: the hint's move when there is
    one, else a discard with the number keys. Each try waits a while, longer
    every time, since a frame painted just before a move came in may show a
    lit button that is no longer listening."""
    before = my_moves(port, code)
    for patience in (5.0, 10.0, 20.0, 40.0):
        shot = w.wait_for("the user's turn (Hint lit)", s.lit_screenshot)
        plain = w.pixels_of(shot, w.HINT_COLOUR, w.BOARD)
        s.click(*w.HINT_BUTTON)
        spot = w.wait_for("the gold spot", lambda: w.gold_spot(plain, s.screenshot()), 2.0)
        if spot:
            s.click(*spot)
        else:
            s.xdo("key", "1")
            s.xdo("key", "1")
        if w.wait_for("the move at the server", lambda: my_moves(port, code) > before, patience):
            return
    raise AssertionError("the window did not make a move")


def panel_shown(s):
    s.alive()
    shot = s.screenshot()
    return len(w.pixels_of(shot, PARCHMENT, PANEL)) > 20000 and not w.hint_lit(shot)


def main():
    global VERSION
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, server = map(os.path.abspath, sys.argv[1:])
    VERSION = subprocess.run([server, "--version"], capture_output=True, text=True, timeout=30).stdout.split()[1]
    tmp = tempfile.mkdtemp(prefix="vaskel-e2e-reconnect-")
    procs = []
    srv = None
    try:
        xvfb, display = w.start_xvfb(tmp)
        procs.append(xvfb)
        db = os.path.join(tmp, "rooms.db")
        srv, port = start_server(server, db)
        code, token = asyncio.run(make_room(port))
        w.log("room", code, "made on port", port)
        conf = os.path.join(tmp, "vaskel")
        os.makedirs(conf)
        with open(os.path.join(conf, "settings.ini"), "w") as f:
            f.write("[online]\nname=%s\nserver=127.0.0.1:%d\n" % (NAME, port))
        with open(os.path.join(conf, "online.ini"), "w") as f:
            f.write("[rejoin]\ncode=%s\ntoken=%s\n" % (code, token))

        s = w.open_window(program, tmp, display, procs)

        play_a_move(s, port, code)
        w.log("a move before the server goes")

        stop(srv, signal.SIGKILL)
        gone = time.monotonic()
        w.wait_for("the lost-connection panel", lambda: panel_shown(s))
        took = time.monotonic() - gone
        w.log("panel shown after %.1f s" % took)
        assert took < 2.0, "the panel took %.1f s to show" % took

        srv, _ = start_server(server, db, port)
        w.log("server back")
        play_a_move(s, port, code)
        w.log("a move after the rejoin")
        seats, _ = asyncio.run(watch(port, code))
        mine = [e for e in seats if e[1:] == NAME]
        assert mine == ["+" + NAME], "the user's seats in the room: %r" % seats
        s.alive()
        w.log("ok")
        return 0
    finally:
        for p in reversed(procs + ([srv] if srv else [])):
            stop(p)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
