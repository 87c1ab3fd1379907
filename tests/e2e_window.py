#!/usr/bin/python3
"""The program in a real window on its own Xvfb display, played as a user
would: Enter in the menu starts a game, then the user's turns are played
with the number keys, the Hint button and a click on the gold spot, and the
saved game must show the user's own cards being played.

Usage: e2e_window.py PATH_TO_VASKEL
Exits 77 (skipped) only when Xvfb or xdotool cannot be used.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HINT_COLOUR = (0xE2, 0xB2, 0x3A)
# The Hint button at the design size 1100 x 760 (window pixels): the play
# bar starts under the title strip of the panel right of the board.
HINT_BUTTON = (875, 88)
BOARD = (12, 35, 702, 725)  # left, top, right, bottom


def log(*args):
    print("e2e:", *args, flush=True)


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def start_xvfb(tmp):
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("import"):
        skip("Xvfb, xdotool or import (ImageMagick) is not installed")
    fd_file = os.path.join(tmp, "display")
    open(fd_file, "w").close()
    # Xvfb writes the display number it found free to descriptor 3.
    proc = subprocess.Popen(
        ["sh", "-c", 'exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$1"',
         "xvfb", fd_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        with open(fd_file) as f:
            text = f.read().strip()
        if text:
            return proc, ":" + text
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    skip("Xvfb did not start")


def screenshot(env, window):
    """The window's pixels as (width, height, bytes) from a PPM image."""
    data = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True, env=env,
                          timeout=20, check=True).stdout
    # P6\n<w> <h>\n<max>\n<rgb bytes>, with possible comment lines.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]


def gold_pixels(shot):
    w, h, rgb = shot
    left, top, right, bottom = BOARD
    found = set()
    for y in range(top, min(bottom, h)):
        row = y * w * 3
        for x in range(left, min(right, w)):
            i = row + x * 3
            if (rgb[i], rgb[i + 1], rgb[i + 2]) == HINT_COLOUR:
                found.add((x, y))
    return found


def blobs(points):
    """Centres of clusters of pixels, largest first."""
    points, out = set(points), []
    while points:
        seed = points.pop()
        stack, group = [seed], [seed]
        while stack:
            x, y = stack.pop()
            for dx in (-2, -1, 0, 1, 2):
                for dy in (-2, -1, 0, 1, 2):
                    p = (x + dx, y + dy)
                    if p in points:
                        points.remove(p)
                        stack.append(p)
                        group.append(p)
        if len(group) >= 6:
            cx = sum(p[0] for p in group) / len(group)
            cy = sum(p[1] for p in group) / len(group)
            out.append((len(group), int(round(cx)), int(round(cy))))
    return [(x, y) for _, x, y in sorted(out, reverse=True)]


def saved_hand(path):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("hand0="):
                    return line.strip()[6:]
    except OSError:
        return None
    return ""


def wait_for(pred, timeout):
    """Polls pred until it holds or the deadline passes."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def played_one(before, after):
    """True when the user's hand lost exactly one card and gained none."""
    if before is None or after is None:
        return False
    b = [c for c in before.split(",") if c]
    a = [c for c in after.split(",") if c]
    if len(a) != len(b) - 1:
        return False
    rest = list(b)
    for c in a:
        if c not in rest:
            return False
        rest.remove(c)
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="vaskel-e2e-")
    procs = []
    try:
        xvfb, display = start_xvfb(tmp)
        procs.append(xvfb)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=tmp,
                   XDG_RUNTIME_DIR=tmp)
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)
        found = subprocess.run(["timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^vaskel$"], capture_output=True, env=env, text=True)
        windows = found.stdout.split()
        assert windows, "the window did not appear"
        window = windows[0]
        xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, check=True, timeout=15)
        xdo("windowfocus", "--sync", window)

        save = os.path.join(tmp, "vaskel", "save.txt")
        xdo("key", "Return")  # the menu's Enter starts a game
        deadline = time.time() + 20
        while not os.path.exists(save) and time.time() < deadline:
            time.sleep(0.1)
        assert os.path.exists(save), "Enter in the menu did not start a game (no save.txt)"
        first = open(save).read()
        log("game started")

        user_moves = hint_moves = 0
        deadline = time.time() + 150
        while (user_moves < 3 or hint_moves < 1) and time.time() < deadline:
            before = saved_hand(save)
            # A discard turn: the first key picks the card, the second discards it.
            # On a move turn the second press simply unselects again.
            xdo("key", "1")
            xdo("key", "1")
            if wait_for(lambda: played_one(before, saved_hand(save)), 0.5):
                user_moves += 1
                log("discarded with the number keys")
                continue
            plain = gold_pixels(screenshot(env, window))
            xdo("mousemove", "--window", window, str(HINT_BUTTON[0]), str(HINT_BUTTON[1]), "click", "1")
            spots = []
            hint_deadline = time.time() + 0.6
            while not spots and time.time() < hint_deadline:  # the repaint follows the click
                spots = blobs(gold_pixels(screenshot(env, window)) - plain)
            if not spots:
                time.sleep(0.4)  # not our turn yet: the computer seats are moving
                continue
            for x, y in spots[:3]:
                xdo("mousemove", "--window", window, str(x), str(y), "click", "1")
                if wait_for(lambda: played_one(before, saved_hand(save)), 1.5):
                    break
            if played_one(before, saved_hand(save)):
                user_moves += 1
                hint_moves += 1
                log(f"played a move through the hint and the gold spot ({hint_moves})")
        assert user_moves >= 3, f"only {user_moves} user turns were played"
        assert hint_moves >= 1, "no move was played through the hint and the gold spot"
        assert open(save).read() != first, "save.txt never changed"
        assert app.poll() is None, "the program exited"
        log("ok")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
