// The way online: the user's name and the server, and the requests that
// each open a connection (a quick game, a new room, a room by its code, one
// to watch, the list of rooms). While a connection is being made only
// "Cancel" is offered.
#include "Screen.h"

#include <algorithm>

#include "SafeText.h"

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

class TConnectScreen final : public TScreen {
public:
  explicit TConnectScreen(TDravController& c) : TScreen(c, InModes({mdOnline})) {}

  bool Shown() const override { return !Rules().Open && !Lobby().RoomList && !C.InRoom(); }


  void AddRegions() override {
    const TLobbyRows rows = LobbyRows(Layout().Width, Layout().Height, 11, Layout().Ui);
    if (C.OnlineBusy()) {
      C.AddRegion(acBack, rows.Cancel(), "Cancel", rkButton);
      return;
    }
    const TColumn& col = rows.Col;
    const double R = rows.R, full = col.Full(), h = R - 6 * col.U;
    double y = rows.Y;
    C.AddRegion(acName, RectF(col.LeftX(), y, full, h), "Your name: " + Settings().Name, rkButton);
    y += R;
    C.AddRegion(acServer, RectF(col.LeftX(), y, full, h), "Server: " + Settings().Server, rkButton);
    y += 1.3 * R;
    C.AddRegion(acQuick, RectF(col.LeftX(), y, full, h), "Quick connect", rkButton);
    y += 1.2 * R;
    C.AddRegion(acCreate, RectF(col.LeftX(), y, col.Half(), h), "Make a room", rkButton);
    C.AddRegion(acJoin, RectF(col.RightX(), y, col.Half(), h), "Join a room", rkButton);
    y += R;
    C.AddRegion(acList, RectF(col.LeftX(), y, col.Half(), h), "List rooms", rkButton);
    C.AddRegion(acWatch, RectF(col.RightX(), y, col.Half(), h), "Watch a room", rkButton);
    y += 1.2 * R;
    C.AddRegion(acRules, RectF(col.LeftX(), y, col.Half(), h), "Rules", rkButton);
    C.AddRegion(acBack, RectF(col.RightX(), y, col.Half(), h), "Back", rkButton);
  }

  bool Act(TAction a) override {
    switch (a.Kind) {
      case acName: C.AskText(tpName, "Your name", Settings().Name); break;
      case acServer: C.AskText(tpServer, "Server (host:port)", Settings().Server); break;
      case acJoin: C.AskText(tpRoomCode, "Room code", ""); break;
      case acWatch: C.AskText(tpWatchCode, "Code of the room to watch", ""); break;
      case acQuick:
        Lobby().RoomList = false;
        C.ConnectWith("quick");
        return true;
      case acCreate: C.ConnectWith("create"); return true;
      case acBack: C.LeaveOnline(); return true;
      default: return false;
    }
    Refresh();
    return true;
  }

  bool Answer(TPrompt prompt, const std::string& text) override {
    switch (prompt) {
      case tpName: {
        // The name goes out in protocol lines: only what is left of it
        // clean counts, and nothing usable leaves the old one.
        const std::string name = CleanName(text);
        if (!name.empty()) Settings().Name = name;
        C.SaveSettings();
        return true;
      }
      case tpServer: C.SwitchServer(Trim(text)); return true;
      // A friend's invitation is pasted whole as often as its code is typed.
      case tpRoomCode:
      case tpWatchCode: C.FollowInvitation(text, prompt == tpWatchCode); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override { return Up() && ScreenKey(key, acBack); }
};

}  // namespace

std::unique_ptr<TScreen> MakeConnectScreen(TDravController& c) { return std::make_unique<TConnectScreen>(c); }
