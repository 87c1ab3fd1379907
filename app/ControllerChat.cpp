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

const char* const Phrases[] = {"Good game!", "Nice one!", "Oops!",  "Your turn?",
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

bool TDravController::ChatAction(TAction a) {
  if (a >= acPhrase0 && a <= acPhrase7) {
    if (FClient) FClient->Say(Phrases[a - acPhrase0]);
    CloseChat();
    return true;
  }
  if (a >= acBlock0 && a <= acBlock7) {
    const int32_t i = a - acBlock0;
    if (i < FCandidateCount) {
      const std::string name = FCandidates[static_cast<size_t>(i)];
      SetBlocked(name, !IsBlocked(name));
    }
  } else {
    switch (a) {
      case acChat:
        FChatOpen = true;
        FBlockPicker = false;
        FUnread = 0;
        break;
      case acChatClose: CloseChat(); return true;
      case acChatType: AskText(6, "Say something (/block NAME hides one person)", ""); return true;
      case acChatMute:
        FChatMuted = !FChatMuted;
        SaveSettings();
        break;
      case acChatBlock: FBlockPicker = true; break;
      case acChatBlockDone: FBlockPicker = false; break;
      default: return false;
    }
  }
  Rebuild();
  Changed();
  return true;
}

void TDravController::CloseChat() {
  FChatOpen = false;
  FBlockPicker = false;
  Rebuild();
  Changed();
}

void TDravController::ClearChat() {
  FChatCount = 0;
  FUnread = 0;
  FChatOpen = false;
  FBlockPicker = false;
}

// ------------------------------------------------------------ lines

void TDravController::ReceiveChat(const TChatMsg& m) {
  const bool own = FClient && (FClient->Watching ? m.Seat < 0 && m.Name == CleanName(FName)
                                                 : m.Seat == FClient->MySeat);
  // Muting and blocking never hide the user's own lines.
  if (!own && (FChatMuted || IsBlocked(m.Name))) return;
  AddChatLine(m.Seat, m.Name, m.Text);
  if (own) return;
  if (!FChatOpen) ++FUnread;
  PlaySound(snPick);
}

void TDravController::AddChatLine(int32_t seat, const std::string& name, const std::string& text) {
  if (FChatCount == static_cast<int32_t>(FChatLines.size())) {
    std::move(FChatLines.begin() + 1, FChatLines.end(), FChatLines.begin());
    --FChatCount;
  }
  FChatLines[static_cast<size_t>(FChatCount++)] = TChatLine{seat, name, text, 0};
}

void TDravController::SystemChatLine(const std::string& text) {
  AddChatLine(NoticeSeat, "Chat", text);
  Changed();
}

void TDravController::TickChat(double ms) {
  bool leftOverlay = false;
  for (int32_t i = 0; i < FChatCount; ++i) {
    TChatLine& l = FChatLines[static_cast<size_t>(i)];
    if (l.Age >= RecentMs) continue;
    l.Age = std::min(RecentMs, l.Age + ms);
    leftOverlay |= l.Age >= RecentMs;
  }
  if (leftOverlay) Changed();
}

int32_t TDravController::RecentCount() const {
  if (FChatOpen || !ChatAvailable()) return 0;
  int32_t n = 0;
  for (int32_t i = FChatCount - 1; i >= 0 && n < RecentMost; --i, ++n)
    if (FChatLines[static_cast<size_t>(i)].Age >= RecentMs) break;
  return n;
}

const TChatLine& TDravController::RecentLine(int32_t i) const {
  return FChatLines[static_cast<size_t>(FChatCount - RecentCount() + i)];
}

TRectF TDravController::RecentRect() const {
  const double h = 3 * FLayout.Font * 2.6;
  if (FMode == mdOnline) {
    const double c = FWidth > 543 ? 520.0 : FWidth - 24.0;
    return RectF((FWidth - c) / 2, FHeight - 8 - h, c, h);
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
    for (int32_t i = 0; i < FBlockedCount; ++i) list += (i > 0 ? ", " : "") + FBlocked[static_cast<size_t>(i)];
    SystemChatLine(FBlockedCount > 0 ? "Blocked: " + list + "." : "Nobody is blocked.");
    return true;
  }
  if (command != "block" && command != "unblock") return false;
  if (name.empty())
    SystemChatLine("Type /" + command + " and the name.");
  else if (command == "block" && SameName(name, CleanName(FName)))
    SystemChatLine("You cannot block yourself.");
  else
    SetBlocked(name, command == "block");
  return true;
}

// ------------------------------------------------------------ the block list

bool TDravController::IsBlocked(const std::string& name) const {
  // Names on the list are cleaned; a sender's name as it comes may not be.
  const std::string clean = CleanName(name);
  for (int32_t i = 0; i < FBlockedCount; ++i)
    if (SameName(FBlocked[static_cast<size_t>(i)], clean)) return true;
  return false;
}

void TDravController::SetBlocked(const std::string& name, bool block) {
  if (name.empty()) return;
  if (block) {
    if (IsBlocked(name)) return;
    if (FBlockedCount == static_cast<int32_t>(FBlocked.size())) {
      SystemChatLine("The block list is full: unblock somebody first.");
      return;
    }
    FBlocked[static_cast<size_t>(FBlockedCount++)] = name;
    SystemChatLine(name + " is blocked: you will not see what they say.");
  } else {
    const auto end = std::remove_if(FBlocked.begin(), FBlocked.begin() + FBlockedCount,
                                    [&](const std::string& b) { return SameName(b, name); });
    FBlockedCount = static_cast<int32_t>(end - FBlocked.begin());
    SystemChatLine(name + " is not blocked any more.");
  }
  SaveSettings();
}

void TDravController::BuildCandidates() {
  FCandidateCount = 0;
  const std::string me = CleanName(FName);
  const auto offer = [&](const std::string& raw) {
    const std::string name = CleanName(raw);
    if (name.empty() || SameName(name, me) || FCandidateCount >= static_cast<int32_t>(FCandidates.size())) return;
    for (int32_t i = 0; i < FCandidateCount; ++i)
      if (SameName(FCandidates[static_cast<size_t>(i)], name)) return;
    FCandidates[static_cast<size_t>(FCandidateCount++)] = name;
  };
  for (int32_t i = 0; i < FBlockedCount; ++i) offer(FBlocked[static_cast<size_t>(i)]);
  if (FOnline && FClient)
    for (int32_t s = 0; s < SeatCount; ++s) {
      const std::string mark = FClient->SeatMark(s);
      if (!IsMe(s) && (mark == "+" || mark == "~")) offer(FClient->SeatName(s));
    }
  for (int32_t i = FChatCount - 1; i >= 0; --i) {
    const TChatLine& l = FChatLines[static_cast<size_t>(i)];
    if (l.Seat != NoticeSeat) offer(l.Name);
  }
}

std::string TDravController::BlockHint() const {
  return FCandidateCount > 0
             ? "Tap a name to block or unblock it. You will not see what a blocked person says, in any room."
             : "There is nobody to block yet. Names appear here once people are in the room or have spoken.";
}

// ------------------------------------------------------------ the panel

void TDravController::ChatPanelRegions() {
  const double C = FWidth > 543 ? 520.0 : FWidth - 24.0;
  const double R = std::clamp(3 * FLayout.Font, 28.0, 40.0);
  const double LH = 0.7 * R;
  const int32_t columns = FHeight < 480 ? 4 : 2;
  FChatRows = FHeight < 480 ? 2 : 4;
  const int32_t phraseRows = 8 / columns;
  const double P = phraseRows * R + FChatRows * LH + R + 12 + 8 + R + 10;
  const double X = (FWidth - C) / 2, Y = FHeight - 8 - P;
  FChatRect = RectF(X, Y, C, P);

  // The top row keeps clear of the panel's edge, and of its left side in a
  // narrow window.
  double y = Y + 8;
  if (!FBlockPicker) {
    AddRegion(acChatBlock, RectF(std::max(X + 12, X + C - 344), y, 104, R - 6), "Block...", rkButton);
    AddRegion(acChatMute, RectF(std::max(X + 122, X + C - 232), y, 128, R - 6), "Mute chat", rkToggle,
              FChatMuted);
  }
  AddRegion(acChatClose, RectF(X + C - 102, y, 90, R - 6), "Close", rkButton);
  y += R + 2;
  FChatTextRect = RectF(X + 12, y, C - 24, FChatRows * LH);
  y += FChatRows * LH + 8;

  const double CW = (C - 24 - (6.0 * columns - 6)) / columns;
  const auto cell = [&](int32_t i) {
    return RectF(X + 12 + (CW + 6) * (i % columns), y + (i / columns) * R, CW, R - 6);
  };
  if (FBlockPicker) {
    BuildCandidates();
    for (int32_t i = 0; i < FCandidateCount; ++i) {
      const std::string& name = FCandidates[static_cast<size_t>(i)];
      AddRegion(static_cast<TAction>(acBlock0 + i), cell(i), "Block " + name, rkToggle, IsBlocked(name));
    }
  } else {
    for (int32_t i = 0; i < 8; ++i) AddRegion(static_cast<TAction>(acPhrase0 + i), cell(i), Phrases[i], rkButton);
  }
  y += phraseRows * R;
  if (FBlockPicker)
    AddRegion(acChatBlockDone, RectF(X + 12, y, C - 24, R - 6), "Done", rkButton);
  else
    AddRegion(acChatType, RectF(X + 12, y, C - 24, R - 6), "Type a message...", rkButton);
}
