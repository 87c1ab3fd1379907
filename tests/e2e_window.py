#!/usr/bin/python3
"""The program in a real window on its own Xvfb display, played as a user
would: Enter in the menu starts a game, then the user's turns are played
with the number keys, the Hint button and a click on the gold spot, and the
saved game must show the user's own cards being played. Then the user
leaves the game for a new one, and the record of the game left, kept among
the past games, must pass `vaskel-sim --verify`.

Every step waits for a condition it can see (the window is there, the saved
game says whose turn it is, the Hint button is lit, the gold spot is drawn,
the saved game changes), never for an assumed length of time: on a crowded
machine the same steps are only slower.

Usage: e2e_window.py PATH_TO_VASKEL PATH_TO_VASKEL_SIM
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
# One limit for the whole run, inside ctest's. No step has a limit of its own
# that could fail the run: on a slow machine a step only takes longer.
RUN_SECONDS = 240
STARTED = time.monotonic()
DEADLINE = STARTED + RUN_SECONDS
COMMAND_SECONDS = 60  # a single xdotool or import call that hangs
HINT_COLOUR = bytes((0xE2, 0xB2, 0x3A))
CREAM = bytes((0xF6, 0xEE, 0xDC))  # the caption of an enabled button
# The Hint button at the design size 1100 x 760 (window pixels): the play
# bar starts under the title strip of the panel right of the board.
HINT_BUTTON = (875, 88)
HINT_CAPTION = (835, 74, 915, 102)  # left, top, right, bottom
BOARD = (12, 35, 702, 725)  # left, top, right, bottom
USER_TURNS = 3


def log(*args):
    print(f"e2e {time.monotonic() - STARTED:6.1f}s:", *args, flush=True)


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def wait_for(what, pred, patience=None):
    """Polls pred until it returns something true, which it returns. With a
    patience (seconds) the wait may give up early and return None; the run's
    deadline always ends it with a failure."""
    end = DEADLINE if patience is None else min(DEADLINE, time.monotonic() + patience)
    while True:
        value = pred()
        if value:
            return value
        now = time.monotonic()
        assert now < DEADLINE, f"gave up waiting for {what} after {RUN_SECONDS} s"
        if now >= end:
            return None
        time.sleep(0.05)


def start_xvfb(tmp):
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("import"):
        skip("Xvfb, xdotool or import (ImageMagick) is not installed")
    fd_file = os.path.join(tmp, "display")
    open(fd_file, "w").close()
    # Xvfb writes the display number it found free to descriptor 3.
    proc = subprocess.Popen(
        ["sh", "-c", 'exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$1"',
         "xvfb", fd_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def number():
        with open(fd_file) as f:
            return f.read().strip() or proc.poll() is not None
    text = wait_for("Xvfb's display number", number)
    if text is True:
        skip("Xvfb did not start")
    return proc, ":" + text


class Session:
    """The program's window and its files."""

    def __init__(self, env, app, app_log, save):
        self.env, self.app, self.app_log, self.save = env, app, app_log, save
        self.window = None

    def alive(self):
        if self.app.poll() is not None:
            with open(self.app_log) as f:
                raise AssertionError(f"the program exited with {self.app.returncode}:\n{f.read()[-2000:]}")
        return True

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=COMMAND_SECONDS,
                       stdout=subprocess.DEVNULL)

    def find_window(self):
        self.alive()
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^vaskel$"], env=self.env,
                               capture_output=True, text=True, timeout=COMMAND_SECONDS)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def click(self, x, y):
        self.xdo("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def screenshot(self):
        """The window's pixels as (width, height, bytes)."""
        data = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], capture_output=True,
                              env=self.env, timeout=COMMAND_SECONDS, check=True).stdout
        return parse_ppm(data)

    def saved(self):
        """The saved game as a dict of its key=value lines; {} before there is one."""
        try:
            with open(self.save) as f:
                text = f.read()
        except FileNotFoundError:
            return {}
        fields = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        fields["text"] = text
        return fields

    def users_turn(self):
        self.alive()
        fields = self.saved()
        return fields if fields.get("turn") == "0" else None

    def moved_on(self, before):
        # A won game deletes save.txt: that moves on too.
        return self.alive() and self.saved().get("text") != before["text"]

    def lit_screenshot(self):
        self.alive()
        shot = self.screenshot()
        return shot if hint_lit(shot) else None


def parse_ppm(data):
    """(width, height, pixels) of a binary PPM: "P6", width, height and the
    maximum value, maybe with comment lines between, then the RGB bytes."""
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
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def pixels_of(shot, colour, box):
    """The pixels inside box (left, top, right, bottom) of exactly that colour."""
    w, h, rgb = shot
    left, top, right, bottom = box
    found = set()
    for y in range(top, min(bottom, h)):
        row = y * w * 3
        end = row + min(right, w) * 3
        at = rgb.find(colour, row + left * 3, end)
        while at >= 0:
            if (at - row) % 3 == 0:
                found.add(((at - row) // 3, y))
            at = rgb.find(colour, at + 1, end)
    return found


def hint_lit(shot):
    # The caption is drawn in cream only while the user can act.
    return len(pixels_of(shot, CREAM, HINT_CAPTION)) >= 40


def blobs(points):
    """Clusters of pixels, largest first, as (size, centre x, centre y, the
    share of their bounding box they fill)."""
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
            xs, ys = [p[0] for p in group], [p[1] for p in group]
            box = (max(xs) - min(xs) + 1) * (max(ys) - min(ys) + 1)
            out.append((len(group), round(sum(xs) / len(group)), round(sum(ys) / len(group)), len(group) / box))
    return sorted(out, reverse=True)


def gold_spot(plain, shot):
    """The centre of the hinted spot, a gold disc inside a gold ring; None
    while it is not drawn. Rings (the chosen marble's, the spot's own, or two
    run together) fill little of their box; a disc fills about 3/4."""
    for _, x, y, filled in blobs(pixels_of(shot, HINT_COLOUR, BOARD) - plain):
        if filled > 0.6:
            return x, y
    return None


def hand(fields):
    return [c for c in fields.get("hand0", "").split(",") if c]


def played_one(before, after):
    """True when the user's hand lost exactly one card and gained none."""
    b, a = hand(before), hand(after)
    if len(a) != len(b) - 1:
        return False
    rest = list(b)
    for c in a:
        if c not in rest:
            return False
        rest.remove(c)
    return True


def is_discard(fields):
    return fields.get("await") == "1"


def discard_with_keys(s, before, patience):
    # The first key picks the card, the second discards it.
    s.xdo("key", "1")
    s.xdo("key", "1")
    return wait_for("the discard to be saved", lambda: s.moved_on(before), patience)


def move_with_hint(s, before, ready_shot, patience):
    plain = pixels_of(ready_shot, HINT_COLOUR, BOARD)
    s.click(*HINT_BUTTON)
    spot = wait_for("the gold spot", lambda: s.moved_on(before) or gold_spot(plain, s.screenshot()), patience)
    if spot is None or spot is True:
        return spot
    s.click(*spot)
    return wait_for("the hinted move to be saved", lambda: s.moved_on(before), patience)


def play_turn(s, before):
    """Plays the user's turn in the saved position `before`.

    A lit button seen in a frame painted just before the window took in the
    previous move would make one attempt go unheard. So each attempt waits
    only a while, longer every time, and the next starts from a fresh look at
    the window; four unanswered attempts mean the window does not listen."""
    patience = 5.0
    for _ in range(4):
        if s.moved_on(before):
            return s.saved()
        shot = wait_for("the Hint button to light", s.lit_screenshot)
        if s.moved_on(before):
            return s.saved()
        if is_discard(before):
            done = discard_with_keys(s, before, patience)
        else:
            done = move_with_hint(s, before, shot, patience)
        if done:
            return s.saved()
        log(f"no answer within {patience:.0f} s; trying again")
        patience *= 2
    what = "the number keys" if is_discard(before) else "the Hint button and the gold spot"
    raise AssertionError(f"the turn could not be played with {what}")


def play(s):
    first = wait_for("Enter in the menu to start a game (save.txt)", lambda: s.alive() and s.saved())["text"]
    log("game started")
    turns = hints = 0
    while turns < USER_TURNS or hints < 1:
        before = wait_for("the user's turn", s.users_turn)
        after = play_turn(s, before)
        if played_one(before, after):
            turns += 1
            if is_discard(before):
                log("discarded with the number keys")
            else:
                hints += 1
                log("played a move through the hint and the gold spot")
    assert s.saved().get("text") != first, "save.txt never changed"
    s.alive()


def open_window(program, tmp, display, procs, args=()):
    """Starts the program (with args) on the display, with tmp as its
    configuration, cache and data home, adds its process to procs (to be stopped
    by the caller whatever happens), and returns the Session once its window
    is there and focused."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=tmp,
               XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp, XDG_RUNTIME_DIR=tmp)
    app_log = os.path.join(tmp, "vaskel.log")
    with open(app_log, "w") as out:
        app = subprocess.Popen([program, *args], env=env, stdout=out, stderr=subprocess.STDOUT)
    procs.append(app)
    s = Session(env, app, app_log, os.path.join(tmp, "vaskel", "save.txt"))
    s.window = wait_for("the window", s.find_window)
    s.xdo("windowfocus", "--sync", s.window)
    return s


def run_in_window(program, prefix, drive, args=(), settings=None):
    """Starts Xvfb and the program on it (with args) with a configuration
    folder of its own (holding settings.ini with the given text, if any),
    focuses its window and hands the Session to drive(); everything is
    stopped and removed afterwards, whatever happens."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    if settings is not None:
        os.makedirs(os.path.join(tmp, "vaskel"))
        with open(os.path.join(tmp, "vaskel", "settings.ini"), "w") as f:
            f.write(settings)
    procs = []
    try:
        xvfb, display = start_xvfb(tmp)
        procs.append(xvfb)
        drive(open_window(program, tmp, display, procs, args))
        log("ok")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=COMMAND_SECONDS)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def kept_games(s):
    """The records among the past games, by path; [] before there is one."""
    folder = os.path.join(s.env["XDG_DATA_HOME"], "vaskel", "games")
    try:
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".game"))
    except FileNotFoundError:
        return []


def leave_and_verify(s, sim):
    """n goes to the menu and Enter starts a new game: the game left is kept,
    unfinished, and vaskel-sim accepts its record."""
    s.xdo("key", "n")
    s.xdo("key", "Return")
    path = wait_for("the record of the game left", lambda: s.alive() and kept_games(s))[0]
    out = subprocess.run([sim, "--verify", path], capture_output=True, text=True, timeout=COMMAND_SECONDS)
    log(out.stdout.strip())
    assert out.returncode == 0 and out.stdout.startswith("ok: 4 players, "), out.stdout + out.stderr
    assert out.stdout.strip().endswith(" moves, unfinished"), out.stdout


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    sim = os.path.abspath(sys.argv[2])

    def start_play_and_leave(s):
        s.xdo("key", "Return")  # the menu's Enter starts a game
        play(s)
        leave_and_verify(s, sim)

    return run_in_window(os.path.abspath(sys.argv[1]), "vaskel-e2e-", start_play_and_leave)


if __name__ == "__main__":
    sys.exit(main())
