// The chat of an online room and its game: the lines (the last 30), the
// unread count, the newest lines shown for a while over the table, typed
// lines with their /block, /unblock and /blocked commands, and the block
// list that lives in the settings. The panel is a screen of its own
// (screens/ChatPanel.cpp).
#include <algorithm>
#include <string>

#include "DravController.h"
#include "SafeText.h"

namespace {

constexpr double RecentMs = 9000;
constexpr int32_t RecentMost = 3;
constexpr int32_t NoticeSeat = -2;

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

// ------------------------------------------------------------ commands

void ListBlocked(TDravController& c, const std::string& /*word*/, const std::string& /*name*/) {
  const TChatState& chat = c.Chat();
  std::string list;
  for (int32_t i = 0; i < chat.BlockedCount; ++i)
    list += (i > 0 ? ", " : "") + chat.Blocked[static_cast<size_t>(i)];
  c.SystemChatLine(chat.BlockedCount > 0 ? "Blocked: " + list + "." : "Nobody is blocked.");
}

void BlockOrUnblock(TDravController& c, const std::string& word, const std::string& name) {
  if (name.empty())
    c.SystemChatLine("Type /" + word + " and the name.");
  else if (word == "block" && SameName(name, CleanName(c.Settings().Name)))
    c.SystemChatLine("You cannot block yourself.");
  else
    c.SetBlocked(name, word == "block");
}

// The words a typed line may begin with after "/" (in any letter case), and
// what each does with the word and the name that follows it, cleaned. A
// line beginning with any other word is said as it is.
struct TChatCommand {
  const char* Word;
  void (*Run)(TDravController& c, const std::string& word, const std::string& name);
};
const TChatCommand ChatCommands[] = {
    {"blocked", ListBlocked},
    {"block", BlockOrUnblock},
    {"unblock", BlockOrUnblock},
};

}  // namespace

void TDravController::CloseChat() {
  FChat.Open = false;
  FChat.BlockPicker = false;
  Rebuild();
  Changed();
}

void TDravController::ClearChat() {
  FChat.Count = 0;
  FChat.Back = 0;
  FChat.NewBelow = false;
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
  AddChatLine(m.Seat, m.Name, m.Text, own);
  if (own) return;
  if (!FChat.Open) ++FChat.Unread;
  PlaySound(snPick);
}

void TDravController::AddChatLine(int32_t seat, const std::string& name, const std::string& text, bool own) {
  if (FChat.Count == static_cast<int32_t>(FChat.Lines.size())) {
    std::move(FChat.Lines.begin() + 1, FChat.Lines.end(), FChat.Lines.begin());
    --FChat.Count;
  }
  FChat.Lines[static_cast<size_t>(FChat.Count++)] = TChatLine{seat, name, text, 0, own};
  // Someone reading back keeps the lines they read in view.
  if (FChat.Back > 0 && LineShown(FChat.Lines[static_cast<size_t>(FChat.Count - 1)])) {
    FChat.Back = std::min(FChat.Back + 1, std::max(0, ShownChatCount() - 1));
    FChat.NewBelow = true;
  }
}

bool TDravController::LineShown(const TChatLine& l) const {
  return l.Own || l.Seat == NoticeSeat || !IsBlocked(l.Name);
}

int32_t TDravController::ShownChatCount() const {
  return static_cast<int32_t>(std::count_if(FChat.Lines.begin(), FChat.Lines.begin() + FChat.Count,
                                            [this](const TChatLine& l) { return LineShown(l); }));
}

const TChatLine& TDravController::ShownChatLine(int32_t i) const {
  for (int32_t k = 0; k < FChat.Count; ++k) {
    const TChatLine& l = FChat.Lines[static_cast<size_t>(k)];
    if (LineShown(l) && i-- == 0) return l;
  }
  return FChat.Lines[0];  // past the end: not asked by the drawing
}

// Counted in the lines shown: a blocked person's lines are not there to read.
void TDravController::ScrollChat(int32_t lines) {
  FChat.Back = std::clamp(FChat.Back + lines, 0, std::max(0, ShownChatCount() - 1));
  if (FChat.Back == 0) FChat.NewBelow = false;
  Changed();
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

void TDravController::FadeRecentChat() {
  for (int32_t i = 0; i < FChat.Count; ++i) FChat.Lines[static_cast<size_t>(i)].Age = RecentMs;
}

int32_t TDravController::RecentCount() const {
  if (FChat.Open || !ChatAvailable()) return 0;
  int32_t n = 0;
  for (int32_t i = FChat.Count - 1; i >= 0 && n < RecentMost; --i) {
    const TChatLine& l = FChat.Lines[static_cast<size_t>(i)];
    if (!LineShown(l)) continue;
    if (l.Age >= RecentMs) break;
    ++n;
  }
  return n;
}

const TChatLine& TDravController::RecentLine(int32_t i) const {
  return ShownChatLine(ShownChatCount() - RecentCount() + i);
}

TRectF TDravController::RecentRect() const {
  const double h = 3 * FLayout.Font * 2.6;
  if (FMode == mdOnline) {
    const TColumn col = ColumnFor(FLayout.Width, FLayout.Ui);
    return RectF(col.L, FLayout.Height - 8 - h, col.C, h);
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
  const std::string word = Lower(text.substr(1, sp - 1));
  const std::string name = CleanName(TrimBlanks(text.substr(sp)));
  for (const TChatCommand& command : ChatCommands)
    if (word == command.Word) {
      command.Run(*this, word, name);
      return true;
    }
  return false;  // not a command of ours: said as it is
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
  AddNewCandidates();
}

void TDravController::AddNewCandidates() {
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
