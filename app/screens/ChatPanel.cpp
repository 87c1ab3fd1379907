// The chat panel over the room or the online table: the conversation, the
// set phrases, typing a line, muting, and the block picker that lists the
// names to block in place of the phrases. While it is open a click reaches
// only its own buttons, and a key only its own keys.
#include "Screen.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t PhraseCount = 8;
const char* const Phrases[PhraseCount] = {"Good game!", "Nice one!",   "Oops!",  "Your turn?",
                                          "Thanks!",    "Hurry up :)", "Ha ha!", "Good luck!"};

// The conversation's rows: two in a window lower than 480 pixels, else as
// many as half the window's height leaves beside the rest of the panel,
// from four up to this.
constexpr int32_t MostRows = 12;
// The wheel's amount for one line: one notch of a common mouse.
constexpr double WheelLine = 40;

class TChatPanel final : public TScreen {
public:
  explicit TChatPanel(TDravController& c) : TScreen(c, InAnyMode) {}

  bool Shown() const override { return Chat().Open; }

  void AddRegions() override {
    TChatState& chat = Chat();
    const TLayout& lay = Layout();
    const double u = lay.Ui;
    const double W = ColumnFor(lay.Width, u).C;
    const double R = std::clamp(3 * lay.Font, 28.0, 40.0 * u);
    const double LH = 0.7 * R;
    const int32_t columns = lay.Height < 480 ? 4 : 2;
    const int32_t phraseRows = PhraseCount / columns;
    const double rest = phraseRows * R + R + (12 + 8 + 10) * u + R;
    const auto fitting = static_cast<int32_t>((0.5 * lay.Height - rest) / LH);
    chat.Rows = lay.Height < 480 ? 2 : std::clamp(fitting, 4, MostRows);
    const double P = rest + chat.Rows * LH;
    const double X = (lay.Width - W) / 2, Y = lay.Height - 8 - P;
    chat.PanelRect = RectF(X, Y, W, P);

    // The top row keeps clear of the panel's edge, and of its left side in a
    // narrow window.
    const double m = 12 * u, g = 6 * u, bh = R - g;
    double y = Y + 8 * u;
    if (!chat.BlockPicker) {
      C.AddRegion(acChatBlock, RectF(std::max(X + m, X + W - 344 * u), y, 104 * u, bh), "Block...",
                  rkButton);
      C.AddRegion(acChatMute, RectF(std::max(X + 122 * u, X + W - 232 * u), y, 128 * u, bh), "Mute chat",
                  rkToggle, chat.Muted);
    }
    C.AddRegion(acChatClose, RectF(X + W - 102 * u, y, 90 * u, bh), "Close", rkButton);
    y += R + 2 * u;
    chat.TextRect = RectF(X + m, y, W - 2 * m, chat.Rows * LH);
    y += chat.Rows * LH + 8 * u;

    const double CW = (W - 2 * m - g * (columns - 1)) / columns;
    const auto cell = [&](int32_t i) {
      return RectF(X + m + (CW + g) * (i % columns), y + (i / columns) * R, CW, bh);
    };
    if (chat.BlockPicker) {
      C.AddNewCandidates();
      for (int32_t i = 0; i < chat.CandidateCount; ++i) {
        const std::string& name = chat.Candidates[static_cast<size_t>(i)];
        C.AddRegion({acBlock, i}, cell(i), "Block " + name, rkToggle, C.IsBlocked(name));
      }
    } else {
      for (int32_t i = 0; i < PhraseCount; ++i) C.AddRegion({acPhrase, i}, cell(i), Phrases[i], rkButton);
    }
    y += phraseRows * R;
    if (chat.BlockPicker)
      C.AddRegion(acChatBlockDone, RectF(X + m, y, W - 2 * m, bh), "Done", rkButton);
    else
      C.AddRegion(acChatType, RectF(X + m, y, W - 2 * m, bh), "Type a message...", rkButton);
  }

  bool Act(TAction a) override {
    TChatState& chat = Chat();
    switch (a.Kind) {
      case acChat:
        chat.Open = true;
        chat.BlockPicker = false;
        chat.Unread = 0;
        chat.Back = 0;  // opened on the newest lines
        chat.NewBelow = false;
        break;
      case acChatClose: C.CloseChat(); return true;
      case acChatType: C.AskText(tpChat, "Say something (/block NAME hides one person)", ""); return true;
      case acChatMute:
        chat.Muted = !chat.Muted;
        C.SaveSettings();
        break;
      case acPhrase:
        if (Client() && a.Index >= 0 && a.Index < PhraseCount) Client()->Say(Phrases[a.Index]);
        C.CloseChat();
        return true;
      case acChatBlock:
        chat.BlockPicker = true;
        C.BuildCandidates();
        break;
      case acChatBlockDone: chat.BlockPicker = false; break;
      case acBlock:
        if (a.Index >= 0 && a.Index < chat.CandidateCount) {
          const std::string name = chat.Candidates[static_cast<size_t>(a.Index)];
          C.SetBlocked(name, !C.IsBlocked(name));
        }
        break;
      default: return false;
    }
    Refresh();
    return true;
  }

  // The open panel takes every key, using only its own; while it is closed,
  // c (or Enter) opens it wherever the chat is available. The page keys
  // scroll the conversation a panel's rows at a time.
  bool Key(const std::string& key) override {
    if (Up()) {
      if (key == "PageUp" || key == "PageDown") {
        if (!Chat().BlockPicker) C.ScrollChat((key == "PageUp" ? 1 : -1) * std::max(1, Chat().Rows));
      } else if (key == "Escape") {
        if (Chat().BlockPicker)
          C.DoAction(acChatBlockDone);
        else
          C.CloseChat();
      } else if (key == "Enter" || key == "t") {  // "T" arrives as "t"
        C.DoAction(acChatType);
      }
      return true;
    }
    if ((key == "c" || key == "Enter") && C.ChatAvailable()) {
      C.DoAction(acChat);
      return true;
    }
    return false;
  }

  // The open panel shades everything else, so the wheel is always over it:
  // a notch a line, down towards the newest.
  bool Wheel(double amount) override {
    if (!Up()) return false;
    if (Chat().BlockPicker || amount == 0) return true;
    const double lines = std::max(1.0, std::round(std::abs(amount) / WheelLine));
    C.ScrollChat(static_cast<int32_t>(amount < 0 ? lines : -lines));
    return true;
  }

  bool Answer(TPrompt prompt, const std::string& text) override {
    if (prompt != tpChat) return false;
    C.SubmitChat(text);
    Chat().Open = false;
    Chat().BlockPicker = false;
    return true;
  }
};

}  // namespace

bool IsChatPanelAction(TActionKind kind) {
  switch (kind) {
    case acChatClose:
    case acChatType:
    case acChatMute:
    case acPhrase:
    case acChatBlock:
    case acChatBlockDone:
    case acBlock: return true;
    default: return false;
  }
}

std::unique_ptr<TScreen> MakeChatPanel(TDravController& c) { return std::make_unique<TChatPanel>(c); }
