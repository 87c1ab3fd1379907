// The table of a game, local or online: the play bar beside the board, and
// the keys of the table (the hand's cards by their digits, the hint, a new
// game or leaving). Clicks on the cards and the board are the user's turn
// (ControllerInput.cpp). Once an online game is over the hint's place goes
// to the way back to the room; a watcher, who has no hint, gets a wider
// "Leave" instead.
#include "Screen.h"

namespace {

class TPlayScreen final : public TScreen {
public:
  explicit TPlayScreen(TDravController& c) : TScreen(c, InModes({mdPlaying, mdOver})) {}

  bool Shown() const override { return !Rules().Open; }

  void AddRegions() override {
    const TRectF& b = Layout().Buttons;
    // While the connection is lost the chat button stays, greyed.
    const bool chat = C.ChatAvailable() || C.ConnectionLost();
    const int32_t k = (C.HasSound() ? 1 : 0) + (chat ? 1 : 0);
    const double w = (b.W - (k + 2) * 8 - k * b.H) / 3;
    const TRectF second = RectF(b.X + w + 8, b.Y, w, b.H);
    if (Table().CanStartNewGame()) {
      C.AddRegion(acNew, RectF(b.X, b.Y, w, b.H), "New game", rkButton);
    } else {
      const bool wide = Table().Watching() && !BackToRoom();
      C.AddRegion(acLeave, RectF(b.X, b.Y, wide ? 2 * w + 8 : w, b.H), Lobby().LeaveConfirm ? "Sure?" : "Leave",
                  rkButton);
    }
    if (BackToRoom())
      C.AddRegion(acLobby, second, "Room", rkButton);
    else if (!Table().Watching())
      C.AddRegion(acHint, second, "Hint", rkButton, false, C.CanAct() && Mode() == mdPlaying);
    C.AddRegion(acRules, RectF(b.X + 2 * (w + 8), b.Y, w, b.H), "Rules", rkButton);
    const double x3 = b.X + 3 * (w + 8);
    if (chat) C.AddRegion(acChat, RectF(x3, b.Y, b.H, b.H), "Chat", rkChat, Chat().Unread > 0, C.ChatAvailable());
    if (C.HasSound()) {
      const double c = chat ? 1 : 0;
      C.AddRegion(acSound, RectF(x3 + c * (b.H + 8), b.Y, b.H, b.H), "Sound", rkSpeaker,
                  Settings().SoundOn);
    }
  }

  bool Act(TAction a) override {
    switch (a.Kind) {
      case acNew:
        // An online game is left with "Leave", never replaced from here.
        if (Table().CanStartNewGame()) C.ShowMenu();
        return true;
      case acHint:
        C.Hint();
        Refresh();
        return true;
      case acLeave:
        // Asked twice: a computer takes the seat, so a slip must not cost
        // it. A watcher loses nothing.
        if (Lobby().LeaveConfirm || Table().Watching()) {
          C.LeaveRoom();
        } else {
          Lobby().LeaveConfirm = true;
          Texts().Status = "Click Leave again to leave the game (a computer takes your seat).";
          Refresh();
        }
        return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override {
    if (!Up()) return false;
    const TTurnSelection& sel = Selection();
    const TDravGame& game = C.Game();
    if (key == "n") {
      C.DoAction(acNew);
    } else if (key == "h") {
      C.DoAction(acHint);
    } else if (key == "s") {
      if (C.CanAct() && sel.AwaitInput && sel.SpotChoiceOpen()) C.PlayUserMove(sel.SpotSwap);
    } else if (key == "Escape" && BackToRoom()) {
      C.DoAction(acLobby);
    } else if (key == "Escape") {
      if (C.CanAct() && sel.Card >= 0 && !game.Await() && game.SevenLeft() < 1) {
        C.ClearSelection();
        C.PromptPickCard();
        C.Changed();
      }
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '5') {
      const int32_t digit = key[0] - '0';
      if (C.CanAct() && digit <= game.HandCount(C.MySeat())) C.CardClick(digit - 1);
    } else {
      ScreenKey(key, acNone);
    }
    return true;
  }

private:
  // An online game that is over: the room is where the next one starts.
  bool BackToRoom() const { return Mode() == mdOver && !Table().CanStartNewGame(); }
};

}  // namespace

std::unique_ptr<TScreen> MakePlayScreen(TDravController& c) { return std::make_unique<TPlayScreen>(c); }
