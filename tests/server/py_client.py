#!/usr/bin/python3
# An independent client for vaskel-server (Python's websockets), so that the
# server is seen to speak the protocol itself and not only our client's way
# of reading it. Starts the server given as the first argument on a free
# loopback port, then:
#   - a hello with another version is answered "reload" and the server's
#     version (the one its --version prints), and closed 1008;
#   - two clients make and join a room, chat, and list it;
#   - a timed game of two starts; a wrong move gets "rej"; Bob leaves and the
#     computer takes his seat; Ann never moves, so each of her turns runs out
#     and the computer plays it: the game reaches its end with every move
#     numbered in order and carrying a checksum;
#   - one client reconnects with its token halfway and is replayed the same
#     moves it saw;
#   - /healthz answers with the counts.
# Exits 0 on success, 77 when the websockets package is missing, 1 otherwise.
import asyncio
import json
import subprocess
import sys
import urllib.request

try:
    import websockets
except ImportError:
    sys.exit(77)

TIMEOUT = 60
VERSION = None  # the server's, from its --version


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


async def recv(ws):
    return await asyncio.wait_for(ws.recv(), TIMEOUT)


async def expect(ws, prefix):
    line = await recv(ws)
    if not line.startswith(prefix):
        fail("expected %r, got %r" % (prefix, line))
    return line


async def hello(url, name):
    ws = await websockets.connect(url, ping_interval=None)
    await ws.send("hello 4 %s %s" % (VERSION, name))
    await expect(ws, "ok")
    return ws


def server_version(server):
    words = subprocess.run([server, "--version"], capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
    if len(words) != 2 or words[0] != "vaskel-server":
        fail("--version printed %r" % words)
    return words[1]


async def follow_game(ws, seen, stop_after=None):
    """Reads the game's lines until its end (or stop_after moves): checks
    the numbering and the checksum of every move."""
    while True:
        line = await recv(ws)
        words = line.split(" ")
        if words[0] == "mv":
            seq = int(words[1])
            if seq != len(seen):
                fail("move %d after %d moves" % (seq, len(seen)))
            count = 6 if words[3] == "d" else 12
            if len(words) != count:
                fail("a move without its checksum: %r" % line)
            seen.append(line)
            if stop_after is not None and len(seen) >= stop_after:
                return None
        elif words[0] == "over":
            return int(words[1])
        elif words[0] not in ("clock", "timeout", "lobby", "chat"):
            fail("unexpected line in a game: %r" % line)


async def main(server):
    global VERSION
    VERSION = server_version(server)
    proc = subprocess.Popen([server, "--listen", "127.0.0.1:0", "--db", ":memory:", "--seed-base", "11",
                             "--clock-second-ms", "1", "--pace-ms", "5"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        first = proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "LISTENING":
            fail("the server did not say where it listens: %r" % first)
        port = int(first[1])
        url = "ws://127.0.0.1:%d/ws" % port

        # Another version is sent away.
        ws = await websockets.connect(url, ping_interval=None)
        await ws.send("hello 4 0.7.0 Old")
        await expect(ws, "reload " + VERSION)
        try:
            await asyncio.wait_for(ws.recv(), TIMEOUT)
            fail("the connection stayed open after reload")
        except websockets.ConnectionClosed as e:
            if e.code != 1008:
                fail("closed with %d after reload" % e.code)

        ann = await hello(url, "Ann")
        await ann.send("create")
        room = (await expect(ann, "room ")).split(" ")
        code, token = room[1], room[4]
        await expect(ann, "lobby 4 0 0 1 0 0 lobby +Ann _ _ _ 0")
        await ann.send("config 2 0 31 1 30 1")
        await expect(ann, "lobby 2 0 31 1 30 1 lobby +Ann # _ # 0")

        bob = await hello(url, "Bob")
        await bob.send("join " + code.lower())
        await expect(bob, "room %s 2 0 " % code)
        await expect(bob, "lobby 2 0 31 1 30 1 lobby +Ann # +Bob # 0")
        await expect(ann, "lobby 2 0 31 1 30 1 lobby +Ann # +Bob # 0")
        await bob.send("say  good luck ")
        for ws in (ann, bob):
            await expect(ws, "chat 2 Bob good luck")
        await bob.send("rooms")
        await expect(bob, "rooms 1")
        await expect(bob, "rl %s lobby 2 2 30 0 Ann" % code)
        await bob.send("start")
        await expect(bob, "err Only the host can do that.")

        await ann.send("start")
        for ws in (ann, bob):
            await expect(ws, "start ")
            await expect(ws, "live ")
            await expect(ws, "lobby 2 0 31 1 30 1 playing")
        await bob.send("mv 99999 d 0")
        line = await recv(bob)
        while line.startswith("clock") or line.startswith("timeout") or line.startswith("mv"):
            line = await recv(bob)  # the game goes on meanwhile
        if line != "rej":
            fail("a move out of sequence got %r" % line)
        # Bob leaves: the computer takes his seat at its fast pace.
        await bob.send("leave")

        # Ann follows part of the game, drops, and comes back with her token.
        seen = []
        await follow_game(ann, seen, stop_after=40)
        await ann.close()
        ann = await hello(url, "Annie")
        await ann.send("join %s %s" % (code, token))
        await expect(ann, "room %s 0 1 %s" % (code, token))
        await expect(ann, "lobby 2 0 31 1 30 1 playing +Annie # ")
        await expect(ann, "start ")
        replay = []
        while True:
            line = await recv(ann)
            if line.startswith("live "):
                break
            if not line.startswith("mv "):
                fail("unexpected line in a replay: %r" % line)
            replay.append(line)
        if replay[:len(seen)] != seen:
            fail("the replay differs from the moves seen")
        winner = await follow_game(ann, replay)
        if winner not in (0, 2):
            fail("winner %r of a game of two" % winner)
        await expect(ann, "lobby 2 0 31 1 30 1 over")

        health = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=TIMEOUT).read())
        if health.get("rooms") != 1 or health.get("connections", 0) < 1:
            fail("healthz says %r" % health)
        await ann.close()
        print("ok: %d moves, winner %d" % (len(replay), winner), flush=True)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    asyncio.run(asyncio.wait_for(main(sys.argv[1]), 240))
