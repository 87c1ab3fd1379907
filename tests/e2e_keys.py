#!/usr/bin/python3
"""A whole game in a real window on its own Xvfb display, played with the
keyboard alone: Tab and Space choose two players and start the game on the
menu, every turn of the user is "h" (the hint) and Space (play it, or
discard the hinted card), and when the game is won Tab and Space on the
game-over panel lead back to the menu, where Enter starts the next game with
the players chosen before. No mouse event is sent at all.

Like e2e_window.py every step waits for what it can see (the keyboard's
focus ring, the saved game), never for an assumed length of time.

Usage: e2e_keys.py PATH_TO_VASKEL
Exits 77 (skipped) only when Xvfb or xdotool cannot be used.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_window as w  # noqa: E402  (the display, the window and its files)

# A two-seat game is about 150 turns, half of them the computer's at its
# pace of 700 ms and more: a whole game needs minutes, not seconds.
w.RUN_SECONDS = 900
w.DEADLINE = w.STARTED + w.RUN_SECONDS
FOCUS_RING = bytes((0xFF, 0x4F, 0xD8))
WHOLE_WINDOW = (0, 0, 4000, 4000)


def log(*args):
    w.log(*args)


def ring_shown(s):
    s.alive()
    return len(w.pixels_of(s.screenshot(), FOCUS_RING, WHOLE_WINDOW)) >= 20


def seats(fields):
    return fields.get("active", "")


def press(s, *keys):
    for k in keys:
        s.xdo("key", k)


def ring_on_first_stop(s):
    """Tab until the ring shows. The first Tab of a screen goes to its first
    button; a Tab sent before the screen listened is simply lost."""
    patience = 2.0
    while True:
        press(s, "Tab")
        if w.wait_for("the focus ring", lambda: ring_shown(s), patience):
            return
        log(f"no focus ring within {patience:.0f} s; Tab again")
        patience = min(patience * 2, 30.0)


def start_two_players(s):
    # The first stop is the "2" of the players; from there Shift+Tab wraps
    # to the last buttons: "Past games", "Play online with friends", "Rules",
    # "Start game".
    w.wait_for("the menu to be drawn", lambda: s.alive() and max(s.screenshot()[2][:3000]) > 0)
    ring_on_first_stop(s)
    press(s, "space", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space")
    fields = w.wait_for("the game to start (save.txt)", lambda: s.alive() and s.saved())
    assert seats(fields) == "1,0,1,0", f"expected a two-seat game, the saved game has active={seats(fields)}"
    log("two players chosen and the game started with keys")


def play_turn(s, before):
    """Hint, then Space, once the window takes keys again (its Hint button
    lights when the computer's move has been shown). A key that still
    arrives too early goes unheard, so each try waits a while, longer every
    time, and starts again from a fresh look at the window."""
    patience = 3.0
    for _ in range(6):
        if s.moved_on(before):
            return
        w.wait_for("the Hint button to light", lambda: s.moved_on(before) or s.lit_screenshot())
        if s.moved_on(before):
            return
        press(s, "h", "space")
        if w.wait_for("the turn to be saved", lambda: s.moved_on(before), patience):
            return
        log(f"no answer within {patience:.0f} s; trying again")
        patience *= 2
    raise AssertionError("the user's turn could not be played with h and Space")


def play_to_the_end(s):
    turns = discards = 0
    while True:
        fields = w.wait_for("the user's turn or the end", lambda: s.alive() and (s.users_turn() or not s.saved()
                                                                                or None))
        if fields is True or not s.saved():
            break
        discards += w.is_discard(fields)
        play_turn(s, fields)
        turns += 1
    log(f"game over after {turns} turns of the user ({discards} discards)")
    assert turns > 0


def back_to_menu_and_again(s):
    # The game-over panel's first button is "New game", which shows the menu;
    # there no ring is showing, so Enter starts a game as always.
    ring_on_first_stop(s)
    log("the game-over panel shows its focus ring")
    press(s, "space")
    w.wait_for("the menu without a ring", lambda: not ring_shown(s))
    press(s, "Return")
    fields = w.wait_for("the next game (save.txt)", lambda: s.alive() and s.saved())
    assert seats(fields) == "1,0,1,0", "the menu forgot the two players"


def play_with_keys(s):
    start_two_players(s)
    play_to_the_end(s)
    back_to_menu_and_again(s)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    return w.run_in_window(os.path.abspath(sys.argv[1]), "vaskel-keys-", play_with_keys)


if __name__ == "__main__":
    sys.exit(main())
