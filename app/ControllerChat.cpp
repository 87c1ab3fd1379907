// The chat of an online room and its game: the lines (the last 30), the
// unread count, the newest lines shown for a while over the table, mute, the
// set phrases, typed lines with their /block, /unblock and /blocked commands,
// the block picker, and the block list that lives in the settings.
#include <algorithm>
#include <string>

#include "DravController.h"
#include "SafeText.h"

namespace {

constexpr double RecentMs = 9000;
constexpr int32_t RecentMost = 3;
constexpr int32_t NoticeSeat = -2;

constexpr int32_t PhraseCount = 8;
const char* const Phrases[PhraseCount] = {"Good game!", "Nice one!",   "Oops!",  "Your turn?",
                                          "Thanks!",    "Hurry up :)", "Ha ha!", "Good luck!"};

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ------------------------------------------------------------ actions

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

bool TDravController::ChatAction(TAction a) {
  switch (a.Kind) {
    case acPhrase:
      if (FClient && a.Index >= 0 && a.Index < PhraseCount) FClient->Say(Phrases[a.Index]);
      CloseChat();
      return true;
    case acBlock:
      if (a.Index >= 0 && a.Index < FChat.CandidateCount) {
        const std::string name = FChat.Candidates[static_cast<size_t>(a.Index)];
        SetBlocked(name, !IsBlocked(name));
      }
      break;
    case acChat:
      FChat.Open = true;
      FChat.BlockPicker = false;
      FChat.Unread = 0;
      break;
    case acChatClose: CloseChat(); return true;
    case acChatType: AskText(tpChat, "Say something (/block NAME hides one person)", ""); return true;
    case acChatMute:
      FChat.Muted = !FChat.Muted;
      SaveSettings();
      break;
    case acChatBlock: FChat.BlockPicker = true; break;
    case acChatBlockDone: FChat.BlockPicker = false; break;
    default: return false;
  }
  Rebuild();
  Changed();
  return true;
}

void TDravController::CloseChat() {
  FChat.Open = false;
  FChat.BlockPicker = false;
  Rebuild();
  Changed();
}

void TDravController::ClearChat() {
  FChat.Count = 0;
  FChat.Unread = 0;
  FChat.Open = false;
  FChat.BlockPicker = false;
}

// ------------------------------------------------------------ lines

void TDravController::ReceiveChat(const TChatMsg& m) {
  const bool own = FClient && (FClient->Watching ? m.Seat < 0 && m.Name == CleanName(FSettings.Name)
                                                 : m.Seat == FClient->MySeat);
  // Muting and blocking never hide the user's own lines.
  if (!own && (FChat.Muted || IsBlocked(m.Name))) return;
  AddChatLine(m.Seat, m.Name, m.Text);
  if (own) return;
  if (!FChat.Open) ++FChat.Unread;
  PlaySound(snPick);
}

void TDravController::AddChatLine(int32_t seat, const std::string& name, const std::string& text) {
  if (FChat.Count == static_cast<int32_t>(FChat.Lines.size())) {
    std::move(FChat.Lines.begin() + 1, FChat.Lines.end(), FChat.Lines.begin());
    --FChat.Count;
  }
  FChat.Lines[static_cast<size_t>(FChat.Count++)] = TChatLine{seat, name, text, 0};
}

void TDravController::SystemChatLine(const std::string& text) {
  AddChatLine(NoticeSeat, "Chat", text);
  Changed();
}

void TDravController::TickChat(double ms) {
  bool leftOverlay = false;
  for (int32_t i = 0; i < FChat.Count; ++i) {
    TChatLine& l = FChat.Lines[static_cast<size_t>(i)];
    if (l.Age >= RecentMs) continue;
    l.Age = std::min(RecentMs, l.Age + ms);
    leftOverlay |= l.Age >= RecentMs;
  }
  if (leftOverlay) Changed();
}

int32_t TDravController::RecentCount() const {
  if (FChat.Open || !ChatAvailable()) return 0;
  int32_t n = 0;
  for (int32_t i = FChat.Count - 1; i >= 0 && n < RecentMost; --i, ++n)
    if (FChat.Lines[static_cast<size_t>(i)].Age >= RecentMs) break;
  return n;
}

const TChatLine& TDravController::RecentLine(int32_t i) const {
  return FChat.Lines[static_cast<size_t>(FChat.Count - RecentCount() + i)];
}

TRectF TDravController::RecentRect() const {
  const double h = 3 * FLayout.Font * 2.6;
  if (FMode == mdOnline) {
    const double c = FLayout.Width > 543 ? 520.0 : FLayout.Width - 24.0;
    return RectF((FLayout.Width - c) / 2, FLayout.Height - 8 - h, c, h);
  }
  const TLayout& lay = FLayout;
  return RectF(lay.Panel.X, lay.Footer.Y - 6 - h, lay.Panel.W, h);
}

// ------------------------------------------------------------ typing

void TDravController::SubmitChat(const std::string& text) {
  const std::string t = TrimBlanks(text);
  if (t.empty() || ChatCommand(t) || !FClient) return;
  FClient->Say(text);
}

bool TDravController::ChatCommand(const std::string& text) {
  if (text.empty() || text[0] != '/') return false;
  const size_t sp = std::min(text.find(' '), text.size());
  const std::string command = Lower(text.substr(1, sp - 1));
  const std::string name = CleanName(TrimBlanks(text.substr(sp)));
  if (command == "blocked") {
    std::string list;
    for (int32_t i = 0; i < FChat.BlockedCount; ++i) list += (i > 0 ? ", " : "") + FChat.Blocked[static_cast<size_t>(i)];
    SystemChatLine(FChat.BlockedCount > 0 ? "Blocked: " + list + "." : "Nobody is blocked.");
    return true;
  }
  if (command != "block" && command != "unblock") return false;
  if (name.empty())
    SystemChatLine("Type /" + command + " and the name.");
  else if (command == "block" && SameName(name, CleanName(FSettings.Name)))
    SystemChatLine("You cannot block yourself.");
  else
    SetBlocked(name, command == "block");
  return true;
}

// ------------------------------------------------------------ the block list

bool TDravController::IsBlocked(const std::string& name) const {
  // Names on the list are cleaned; a sender's name as it comes may not be.
  const std::string clean = CleanName(name);
  for (int32_t i = 0; i < FChat.BlockedCount; ++i)
    if (SameName(FChat.Blocked[static_cast<size_t>(i)], clean)) return true;
  return false;
}

void TDravController::SetBlocked(const std::string& name, bool block) {
  if (name.empty()) return;
  if (block) {
    if (IsBlocked(name)) return;
    if (FChat.BlockedCount == static_cast<int32_t>(FChat.Blocked.size())) {
      SystemChatLine("The block list is full: unblock somebody first.");
      return;
    }
    FChat.Blocked[static_cast<size_t>(FChat.BlockedCount++)] = name;
    SystemChatLine(name + " is blocked: you will not see what they say.");
  } else {
    const auto end = std::remove_if(FChat.Blocked.begin(), FChat.Blocked.begin() + FChat.BlockedCount,
                                    [&](const std::string& b) { return SameName(b, name); });
    FChat.BlockedCount = static_cast<int32_t>(end - FChat.Blocked.begin());
    SystemChatLine(name + " is not blocked any more.");
  }
  SaveSettings();
}

void TDravController::BuildCandidates() {
  FChat.CandidateCount = 0;
  const std::string me = CleanName(FSettings.Name);
  const auto offer = [&](const std::string& raw) {
    const std::string name = CleanName(raw);
    if (name.empty() || SameName(name, me) || FChat.CandidateCount >= static_cast<int32_t>(FChat.Candidates.size())) return;
    for (int32_t i = 0; i < FChat.CandidateCount; ++i)
      if (SameName(FChat.Candidates[static_cast<size_t>(i)], name)) return;
    FChat.Candidates[static_cast<size_t>(FChat.CandidateCount++)] = name;
  };
  for (int32_t i = 0; i < FChat.BlockedCount; ++i) offer(FChat.Blocked[static_cast<size_t>(i)]);
  for (const std::string& name : FTable->OtherPeople()) offer(name);
  for (int32_t i = FChat.Count - 1; i >= 0; --i) {
    const TChatLine& l = FChat.Lines[static_cast<size_t>(i)];
    if (l.Seat != NoticeSeat) offer(l.Name);
  }
}

std::string TDravController::BlockHint() const {
  return FChat.CandidateCount > 0
             ? "Tap a name to block or unblock it. You will not see what a blocked person says, in any room."
             : "There is nobody to block yet. Names appear here once people are in the room or have spoken.";
}

// ------------------------------------------------------------ the panel

void TDravController::ChatPanelRegions() {
  const double C = FLayout.Width > 543 ? 520.0 : FLayout.Width - 24.0;
  const double R = std::clamp(3 * FLayout.Font, 28.0, 40.0);
  const double LH = 0.7 * R;
  const int32_t columns = FLayout.Height < 480 ? 4 : 2;
  FChat.Rows = FLayout.Height < 480 ? 2 : 4;
  const int32_t phraseRows = PhraseCount / columns;
  const double P = phraseRows * R + FChat.Rows * LH + R + 12 + 8 + R + 10;
  const double X = (FLayout.Width - C) / 2, Y = FLayout.Height - 8 - P;
  FChat.PanelRect = RectF(X, Y, C, P);

  // The top row keeps clear of the panel's edge, and of its left side in a
  // narrow window.
  double y = Y + 8;
  if (!FChat.BlockPicker) {
    AddRegion(acChatBlock, RectF(std::max(X + 12, X + C - 344), y, 104, R - 6), "Block...", rkButton);
    AddRegion(acChatMute, RectF(std::max(X + 122, X + C - 232), y, 128, R - 6), "Mute chat", rkToggle,
              FChat.Muted);
  }
  AddRegion(acChatClose, RectF(X + C - 102, y, 90, R - 6), "Close", rkButton);
  y += R + 2;
  FChat.TextRect = RectF(X + 12, y, C - 24, FChat.Rows * LH);
  y += FChat.Rows * LH + 8;

  const double CW = (C - 24 - (6.0 * columns - 6)) / columns;
  const auto cell = [&](int32_t i) {
    return RectF(X + 12 + (CW + 6) * (i % columns), y + (i / columns) * R, CW, R - 6);
  };
  if (FChat.BlockPicker) {
    BuildCandidates();
    for (int32_t i = 0; i < FChat.CandidateCount; ++i) {
      const std::string& name = FChat.Candidates[static_cast<size_t>(i)];
      AddRegion({acBlock, i}, cell(i), "Block " + name, rkToggle, IsBlocked(name));
    }
  } else {
    for (int32_t i = 0; i < PhraseCount; ++i) AddRegion({acPhrase, i}, cell(i), Phrases[i], rkButton);
  }
  y += phraseRows * R;
  if (FChat.BlockPicker)
    AddRegion(acChatBlockDone, RectF(X + 12, y, C - 24, R - 6), "Done", rkButton);
  else
    AddRegion(acChatType, RectF(X + 12, y, C - 24, R - 6), "Type a message...", rkButton);
}
