// The list of open rooms, a row each (at most eight): a room with a free
// seat is joined (in a game under way the person takes over a seat the
// computer plays, and a small "Watch" beside the row watches instead), a
// full one in play is watched; a full room waiting to start cannot be picked.
// Until the list has come only "Cancel" is offered.
#include "Screen.h"

#include <algorithm>
#include <cmath>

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
    const double watchW = std::round(full / 5);
    for (int32_t i = 0; i < rows; ++i) {
      const TRoomInfo r = Client()->RoomAt(i);
      const bool waiting = r.State == "lobby";
      const int32_t free = r.Seats - r.Taken;
      const std::string freeText = std::to_string(std::max(0, free)) + " free";
      std::string caption = r.Code + "   " + r.Name + "   " + std::to_string(r.Taken) + "/" +
                            std::to_string(r.Seats) + "   " +
                            (waiting ? freeText : free > 0 ? "playing, " + freeText : "playing, watch");
      if (r.Secs > 0) caption += "   " + std::to_string(r.Secs) + " s";
      const bool watchToo = !waiting && free > 0;
      C.AddRegion({acRoom, i}, RectF(col.LeftX(), y, watchToo ? full - watchW - 8 : full, h), caption, rkButton,
                  false, !(waiting && free <= 0));
      if (watchToo)
        C.AddRegion({acWatchRoom, i}, RectF(col.LeftX() + full - watchW, y, watchW, h), "Watch", rkButton);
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
      case acRoom: PickRoom(a.Index, false); return true;
      case acWatchRoom: PickRoom(a.Index, true); return true;
      default: return false;
    }
  }

  bool Key(const std::string& key) override { return Up() && ScreenKey(key, acBack); }

private:
  void PickRoom(int32_t i, bool watch) {
    if (!Client() || i >= C.RoomCount()) return;
    Lobby().RoomList = false;
    const TRoomInfo r = Client()->RoomAt(i);
    const bool joinable = !watch && r.Taken < r.Seats;
    if (joinable)
      C.JoinRoom(r.Code);
    else
      C.ConnectWith("watch " + r.Code);
    Lobby().FromList = true;
  }
};

}  // namespace

std::unique_ptr<TScreen> MakeRoomListScreen(TDravController& c) {
  return std::make_unique<TRoomListScreen>(c);
}
