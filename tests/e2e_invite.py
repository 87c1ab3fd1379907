#!/usr/bin/python3
"""An invitation link opens the program in its room, as a desktop opens it:
a game server on 127.0.0.1, a room made there by a scripted player (Ann,
over Python's websockets), then the program started in a real window on its
own Xvfb display with `vaskel vaskel://127.0.0.1:PORT/code`. Ann must see
the program's player take a seat in her room's lobby line, and the program
must keep the link's server as its own and the seat for a rejoin.

Usage: e2e_invite.py PATH_TO_VASKEL PATH_TO_VASKEL_SERVER
Exits 77 (skipped) when Xvfb, xdotool or the websockets package cannot be
used.
"""
import asyncio
import os
import signal
import subprocess
import sys
import time

import e2e_window as w

try:
    import websockets
except ImportError:
    w.skip("the websockets package is not installed")

NAME = "Cleo"  # the program's player, from its settings


def start_server(server):
    proc = subprocess.Popen([server, "--listen", "127.0.0.1:0", "--db", ":memory:"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    words = proc.stdout.readline().split()
    if len(words) != 2 or words[0] != "LISTENING":
        proc.kill()
        raise AssertionError(f"the server did not say where it listens: {words!r}")
    return proc, int(words[1])


def server_version(server):
    return subprocess.run([server, "--version"], capture_output=True, text=True,
                          timeout=w.COMMAND_SECONDS).stdout.split()[1]


async def make_room(port, version):
    """Ann's connection, in the room she made, and the room's code."""
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", ping_interval=None)
    await ws.send(f"hello 4 {version} Ann")
    line = await ws.recv()
    assert line == "ok", f"hello answered {line!r}"
    await ws.send("create")
    line = await ws.recv()
    assert line.startswith("room "), f"create answered {line!r}"
    return ws, line.split()[1]


async def seat_taken(ws):
    """Ann's lines until a lobby line shows the program's player seated."""
    while True:
        left = w.DEADLINE - time.monotonic()
        assert left > 0, f"no lobby line with {NAME} seated within {w.RUN_SECONDS} s"
        line = await asyncio.wait_for(ws.recv(), left)
        words = line.split()
        if words[:1] == ["lobby"] and "+" + NAME in words:
            return line


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, server = map(os.path.abspath, sys.argv[1:])
    proc, port = start_server(server)
    loop = asyncio.new_event_loop()
    ws = None
    try:
        ws, code = loop.run_until_complete(make_room(port, server_version(server)))
        # The code as a person may have typed it: the program reads it in any case.
        link = f"vaskel://127.0.0.1:{port}/{code.lower()}"
        w.log("room", code, "made; opening", link)

        def joined(s):
            line = loop.run_until_complete(seat_taken(ws))
            w.log("Ann sees", repr(line))
            config = os.path.dirname(s.save)

            def kept():
                s.alive()
                try:
                    with open(os.path.join(config, "settings.ini")) as f:
                        settings = f.read()
                    with open(os.path.join(config, "online.ini")) as f:
                        rejoin = f.read()
                except FileNotFoundError:
                    return False
                return f"server=127.0.0.1:{port}\n" in settings and f"code={code}\n" in rejoin
            w.wait_for("the link's server and the seat kept in the settings and the rejoin file", kept)

        return w.run_in_window(program, "vaskel-e2e-invite-", joined, args=[link],
                               settings=f"[online]\nname={NAME}\n")
    finally:
        if ws is not None:
            loop.run_until_complete(ws.close())
        loop.close()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=w.COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    sys.exit(main())
