#!/usr/bin/python3
"""The program's command line, read before Qt needs a display: each case runs
the real binary with its arguments and environment and checks the exit
status and what was written where.

Usage: test_cmdline.py PATH_TO_VASKEL VERSION
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = "runs"  # the window starts: the case ends when the pattern shows
DEADLINE = 60  # seconds; only a broken program or a stalled machine gets near it
USAGE = r"usage: vaskel \[--version\] \[--help\]\n"
NO_DISPLAY = r"\Avaskel: no display to open the window on \({}\)\.\n\Z"
# With QT_DEBUG_PLUGINS Qt names each plugin it loads: the window is being
# opened on the offscreen platform, past every check of the command line.
OFFSCREEN_LOADED = r'libqoffscreen\.so" loaded library'
DEBUG = {"QT_DEBUG_PLUGINS": "1"}
# --version's line; @VERSION@ becomes the version given on the command line.
VERSION_OUT = r"\Avaskel @VERSION@\n\Z"

# An invitation link to a port where nothing listens: a started program
# only fails to connect.
LINK = "vaskel://127.0.0.1:1/abcdef"

# (arguments, environment added, exit status or RUNS, stream, pattern)
CASES = [
    (["--version"], {}, 0, "stdout", VERSION_OUT),
    (["--help"], {}, 0, "stdout", r"\A" + USAGE),
    (["-h"], {}, 0, "stdout", r"\A" + USAGE),
    (["-platform", "offscreen", "--version"], {}, 0, "stdout", VERSION_OUT),
    (["-style", "fusion", "--qwindowgeometry", "800x600", "--version"], {}, 0, "stdout", VERSION_OUT),
    (["--bogus"], {"DISPLAY": ":97531"}, 2, "stderr", r"\Avaskel: unknown option --bogus\n" + USAGE),
    (["-v"], {}, 2, "stderr", r"\Avaskel: unknown option -v\n" + USAGE),
    (["--bogus", "--version"], {}, 2, "stderr", r"\Avaskel: unknown option --bogus\n" + USAGE),
    # A game record to replay, alone or after --replay: taken, then the
    # display is looked for; a second one is one too many.
    (["game.txt"], {}, 1, "stderr", NO_DISPLAY.format("neither DISPLAY nor WAYLAND_DISPLAY is set")),
    (["--replay", "game.txt", "-platform", "offscreen"], DEBUG, RUNS, "stderr", OFFSCREEN_LOADED),
    (["--replay"], {}, 2, "stderr", r"\Avaskel: --replay needs a file\n" + USAGE),
    (["game.txt", "more.txt"], {}, 2, "stderr", r"\Avaskel: unexpected argument more\.txt\n" + USAGE),
    (["-platform"], {}, 2, "stderr", r"\Avaskel: -platform needs a value\n" + USAGE),
    ([], {}, 1, "stderr", NO_DISPLAY.format("neither DISPLAY nor WAYLAND_DISPLAY is set")),
    ([], {"DISPLAY": "", "WAYLAND_DISPLAY": ""}, 1, "stderr",
     NO_DISPLAY.format("neither DISPLAY nor WAYLAND_DISPLAY is set")),
    ([], {"QT_QPA_PLATFORM": "xcb"}, 1, "stderr", NO_DISPLAY.format("DISPLAY is not set")),
    ([], {"QT_QPA_PLATFORM": "wayland", "DISPLAY": ":97531"}, 1, "stderr",
     NO_DISPLAY.format("WAYLAND_DISPLAY is not set")),
    (["-platform", "xcb"], {"QT_QPA_PLATFORM": "offscreen"}, 1, "stderr", NO_DISPLAY.format("DISPLAY is not set")),
    # A display that is named but not there: Qt's reason, then the program's line.
    (["-display", ":97531"], {}, 1, "stderr",
     r"could not connect to display :97531\n.*vaskel: the window could not be opened \(Qt's reason is above\)\.\n\Z"),
    (["-platform", "nosuch"], {}, 1, "stderr", r'"nosuch".*vaskel: the window could not be opened'),
    ([], {"QT_QPA_PLATFORM": "offscreen", **DEBUG}, RUNS, "stderr", OFFSCREEN_LOADED),
    ([], {"QT_QPA_PLATFORM": "xcb;offscreen", **DEBUG}, RUNS, "stderr", OFFSCREEN_LOADED),
    (["--platform", "offscreen"], DEBUG, RUNS, "stderr", OFFSCREEN_LOADED),
    # A room's invitation link, as the desktop hands it over: read (and
    # refused when it cannot be used) before the display is looked for.
    ([LINK, "--version"], {}, 0, "stdout", VERSION_OUT),
    ([LINK], {}, 1, "stderr", NO_DISPLAY.format("neither DISPLAY nor WAYLAND_DISPLAY is set")),
    ([LINK.upper() + "?tls=1", "-platform", "offscreen"], DEBUG, RUNS, "stderr", OFFSCREEN_LOADED),
    (["vaskel://127.0.0.1:0/ABCDEF"], {}, 2, "stderr",
     r"\Avaskel: vaskel://127\.0\.0\.1:0/ABCDEF: The invitation's server is not usable.*\n" + USAGE),
    (["vaskel://127.0.0.1:1"], {}, 2, "stderr", r"\Avaskel: vaskel://127\.0\.0\.1:1: The invitation's room code"),
    ([LINK, LINK], {}, 2, "stderr", r"\Avaskel: unexpected argument vaskel://127\.0\.0\.1:1/abcdef\n" + USAGE),
]


def base_env(tmp):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_DEBUG_PLUGINS")}
    # A started game must not touch the user's settings.
    env.update(XDG_CONFIG_HOME=tmp, XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp, XDG_RUNTIME_DIR=tmp)
    return env


def no_core():
    # A regression back to Qt's abort must not leave core files behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_to_exit(program, args, env, tmp):
    proc = subprocess.run([program, *args], env=env, cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=DEADLINE, preexec_fn=no_core)
    return proc.returncode, {"stdout": proc.stdout, "stderr": proc.stderr}


def run_until(program, args, env, tmp, stream, pattern):
    """Starts the program and waits until the stream matches; then stops it."""
    out_path = os.path.join(tmp, "stream.txt")
    with open(out_path, "w") as out:
        files = {"stdout": out, "stderr": subprocess.DEVNULL}
        if stream == "stderr":
            files = {"stdout": subprocess.DEVNULL, "stderr": out}
        proc = subprocess.Popen([program, *args], env=env, cwd=tmp, stdin=subprocess.DEVNULL, preexec_fn=no_core,
                                **files)
    try:
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            with open(out_path) as f:
                text = f.read()
            if re.search(pattern, text, re.S):
                return RUNS, {stream: text}
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        with open(out_path) as f:
            return proc.poll(), {stream: f.read()}
    finally:
        proc.kill()
        proc.wait()


def check(program, version, case, tmp):
    args, added, status, stream, pattern = case
    pattern = pattern.replace("@VERSION@", re.escape(version))
    env = dict(base_env(tmp), **added)
    if status == RUNS:
        got, streams = run_until(program, args, env, tmp, stream, pattern)
    else:
        got, streams = run_to_exit(program, args, env, tmp)
    problems = []
    if got != status:
        problems.append(f"exit status {got}, wanted {status}")
    if not re.search(pattern, streams[stream], re.S):
        problems.append(f"{stream} does not match {pattern!r}")
    other = "stdout" if stream == "stderr" else "stderr"
    if status != RUNS and streams[other]:
        problems.append(f"{other} should be empty")
    if problems:
        shown = {k: v[-1500:] for k, v in streams.items()}
        print(f"FAIL {args} {added}: {'; '.join(problems)}\n  {shown}", flush=True)
        return False
    print(f"ok   {args} {added}", flush=True)
    return True


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    version = sys.argv[2]
    failed = 0
    for case in CASES:
        tmp = tempfile.mkdtemp(prefix="vaskel-cmdline-")
        try:
            failed += not check(program, version, case, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(CASES) - failed} of {len(CASES)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
