// The list of open rooms, a row each (at most eight): a room waiting for
// players is joined, one in play is watched; a full room waiting to start
// cannot be picked. Until the list has come only "Cancel" is offered.
#include "Screen.h"

#include <algorithm>

namespace {

class TRoomListScreen final : public TScreen {
public:
  explicit TRoomListScreen(TDravController& c) : TScreen(c, InModes({mdOnline})) {}

  bool Shown() const override { return !Rules().Open && Lobby().RoomList && !C.InRoom(); }

  void AddRegions() override {
    const TLobbyRows lobby = LobbyRows(Layout().Width, Layout().Height, 12, Layout().Ui);
    if (C.OnlineBusy() || !Client() || !Client()->RoomsDone) {
      C.AddRegion(acBack, lobby.Cancel(), "Cancel", rkButton);
      return;
    }
    const TColumn& col = lobby.Col;
    const double R = lobby.R, full = col.Full(), h = R - 6 * col.U;
    double y = lobby.Y;
    const int32_t rows = C.RoomCount();
    for (int32_t i = 0; i < rows; ++i) {
      const TRoomInfo r = Client()->RoomAt(i);
      const bool waiting = r.State == "lobby";
      std::string caption = r.Code + "   " + r.Name + "   " + std::to_string(r.Taken) + "/" +
                            std::to_string(r.Seats) + "   " +
                            (waiting ? std::to_string(r.Seats - r.Taken) + " free" : "playing, watch");
      if (r.Secs > 0) caption += "   " + std::to_string(r.Secs) + " s";
      C.AddRegion({acRoom, i}, RectF(col.LeftX(), y, full, h), caption, rkButton, false,
                  !(waiting && r.Taken >= r.Seats));
      y += R;
    }
    // Room for three rows at least, so that the buttons stay put.
    y += std::max(0, 3 - rows) * R;
    C.AddRegion(acRefresh, RectF(col.LeftX(), y, col.Half(), h), "Refresh", rkButton);
    C.AddRegion(acBack, RectF(col.RightX(), y, col.Half(), h), "Back", rkButton);
  }

  // "List rooms" on the connect screen and "Refresh" here ask alike.
  bool Act(TAction a) override {
    switch (a.Kind) {
      case acList:
      case acRefresh:
        Lobby().RoomList = true;
        C.ConnectWith("rooms");
        return true;
      case acRoom: PickRoom(a.Index); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override { return Up() && ScreenKey(key, acBack); }

private:
  void PickRoom(int32_t i) {
    if (!Client() || i >= C.RoomCount()) return;
    Lobby().RoomList = false;
    const TRoomInfo r = Client()->RoomAt(i);
    const bool joinable = r.State == "lobby" && r.Taken < r.Seats;
    if (joinable)
      C.JoinRoom(r.Code);
    else
      C.ConnectWith("watch " + r.Code);
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeRoomListScreen(TDravController& c) {
  return std::make_unique<TRoomListScreen>(c);
}
