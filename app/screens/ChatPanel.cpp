// The chat panel over the room or the online table: the conversation, the
// set phrases, typing a line, muting, and the block picker that lists the
// names to block in place of the phrases. While it is open a click reaches
// only its own buttons, and a key only its own keys.
#include "Screen.h"

#include <algorithm>

namespace {

constexpr int32_t PhraseCount = 8;
const char* const Phrases[PhraseCount] = {"Good game!", "Nice one!",   "Oops!",  "Your turn?",
                                          "Thanks!",    "Hurry up :)", "Ha ha!", "Good luck!"};

class TChatPanel final : public TScreen {
public:
  explicit TChatPanel(TDravController& c) : TScreen(c, InAnyMode) {}

  bool Shown() const override { return Chat().Open; }

  void AddRegions() override {
    TChatState& chat = Chat();
    const TLayout& lay = Layout();
    const double W = ColumnFor(lay.Width).C;
    const double R = std::clamp(3 * lay.Font, 28.0, 40.0);
    const double LH = 0.7 * R;
    const int32_t columns = lay.Height < 480 ? 4 : 2;
    chat.Rows = lay.Height < 480 ? 2 : 4;
    const int32_t phraseRows = PhraseCount / columns;
    const double P = phraseRows * R + chat.Rows * LH + R + 12 + 8 + R + 10;
    const double X = (lay.Width - W) / 2, Y = lay.Height - 8 - P;
    chat.PanelRect = RectF(X, Y, W, P);

    // The top row keeps clear of the panel's edge, and of its left side in a
    // narrow window.
    double y = Y + 8;
    if (!chat.BlockPicker) {
      C.AddRegion(acChatBlock, RectF(std::max(X + 12, X + W - 344), y, 104, R - 6), "Block...", rkButton);
      C.AddRegion(acChatMute, RectF(std::max(X + 122, X + W - 232), y, 128, R - 6), "Mute chat", rkToggle,
                  chat.Muted);
    }
    C.AddRegion(acChatClose, RectF(X + W - 102, y, 90, R - 6), "Close", rkButton);
    y += R + 2;
    chat.TextRect = RectF(X + 12, y, W - 24, chat.Rows * LH);
    y += chat.Rows * LH + 8;

    const double CW = (W - 24 - (6.0 * columns - 6)) / columns;
    const auto cell = [&](int32_t i) {
      return RectF(X + 12 + (CW + 6) * (i % columns), y + (i / columns) * R, CW, R - 6);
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
      C.AddRegion(acChatBlockDone, RectF(X + 12, y, W - 24, R - 6), "Done", rkButton);
    else
      C.AddRegion(acChatType, RectF(X + 12, y, W - 24, R - 6), "Type a message...", rkButton);
  }

  bool Act(TAction a) override {
    TChatState& chat = Chat();
    switch (a.Kind) {
      case acChat:
        chat.Open = true;
        chat.BlockPicker = false;
        chat.Unread = 0;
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
  // c (or Enter) opens it wherever the chat is available.
  bool Key(const std::string& key) override {
    if (Up()) {
      if (key == "Escape") {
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
