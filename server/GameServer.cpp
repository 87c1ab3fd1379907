#include "GameServer.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AddressBook.h"
#include "AddressKey.h"
#include "ClusterPort.h"
#include "DravProtocol.h"
#include "DravWire.h"
#include "HeldOutput.h"
#include "Room.h"
#include "RoomCodes.h"
#include "RoomKeeper.h"
#include "SafeText.h"
#include "ServerRandom.h"
#include "ServerTexts.h"

namespace {

constexpr size_t MaxListed = 50;
constexpr int64_t SweepEveryMs = 1000;
// A connection whose requests are refused more often than this within the
// window is closed: our own client hardly ever earns an "err", a flood of
// nonsense earns one per line, and each costs the server as much as a move.
constexpr int32_t MaxRefusedRequests = 100;
constexpr int64_t RefusedWindowMs = 10000;
// A commit that fails (a full disk, say) is tried again this often, and the
// output waits for it this long at most: a moment's trouble costs the
// players a pause and no move. A store that stays broken must not hold the
// games still forever, so after that the lines go out unkept (and the log
// says so), and every flush keeps trying until a commit gets through and
// catches the store up with every room as it stands.
constexpr int64_t CommitRetryMs = 200;
constexpr int64_t HoldUnkeptMs = 3000;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LockedOutText(int64_t leftMs) {
  const int64_t minutes = (leftMs + 59999) / 60000;
  return std::string(ErrLockedOutStart) + "Please try again in " +
         (minutes <= 1 ? std::string("a minute.") : std::to_string(minutes) + " minutes.");
}

// What a connection has spent within a window that starts afresh with the
// first line after the previous one has passed.
struct TSpent {
  int64_t Since = 0;
  int32_t Units = 0;
  void Roll(int64_t now, int64_t window) {
    if (now - Since < window) return;
    Since = now;
    Units = 0;
  }
};

struct TConn {
  std::string Address;
  std::string Key;  // the address's key in the address book
  bool Hello = false;
  std::string Name;
  std::string Room;  // the room's code; empty outside a room
  std::string Token;  // the seat token this connection holds
  int64_t LastData = 0;
  TSpent Refused;   // "err" answers
  TSpent Requests;  // the request budget's units
  // One node of several:
  bool Remote = false;  // attached from another node
  std::string Away;     // the node whose room it is in; its lines go there
  std::string LeftFrom;  // the node it was attached to before
  bool Finding = false;  // its room is being looked for; its lines wait
  std::deque<std::string> Waiting;
};

}  // namespace

struct TGameServer::TImpl {
  TImpl(const TServerSettings& s, TServerOutput& out, std::function<int64_t()> clock,
        std::function<void(const std::string&)> log, TRoomKeeper* store, TClusterPort* cluster,
        TSearchPool* searches)
      : S(s), Out(out, store != nullptr), Clock(std::move(clock)), Log(std::move(log)), Store(store), Cluster(cluster),
        Searches(searches), Rand(s.SeedBase), Started(Clock()), NextSweep(Started + SweepEveryMs) {
    if (Cluster) Out.CountPerConnection();
    if (Searches) Searches->AnswerTo([this](const TSearchJob& job) { SearchDone(job); });
    if (Store) LoadRooms();
  }
  // What changed since the last flush is kept; lines held for connections
  // that are going too are not sent.
  ~TImpl() {
    if (Searches) Searches->AnswerTo(nullptr);
    if (Store && Unkept()) Store->Commit(Gone, ChangedRooms(), WallSeconds(), nullptr);
  }

  using THandler = void (TImpl::*)(TConnId, TConn&, const TWords&, int64_t);
  struct TRequest {
    std::string_view Word;
    size_t MinWords, MaxWords;  // the first word included
    THandler Handle;            // none: nothing to do
    int32_t Cost;               // units of the request budget
  };

  // ----------------------------------------------------- plumbing
  void AfterCall() {
    if (FlushEachCall) Flush();
  }
  void Say(TConnId id, const std::string& line) { Out.SendLine(id, line); }
  void Err(TConnId id, const std::string& text) {
    Out.SendLine(id, "err " + text);
    if (const auto it = Conns.find(id); it != Conns.end()) ++it->second.Refused.Units;
  }
  void Note(const std::string& line) {
    if (Log) Log(line);
  }
  TRoom* RoomOf(const TConn& c) {
    if (c.Room.empty()) return nullptr;
    const auto it = Rooms.find(c.Room);
    return it == Rooms.end() ? nullptr : it->second.get();
  }
  TRoom* FindRoom(const std::string& code) {
    const auto it = Rooms.find(code);
    return it == Rooms.end() ? nullptr : it->second.get();
  }

  // After anything happened to a room: it is kept at the next flush if it
  // changed, and its next due time is in the timer queue.
  void Schedule(const std::string& code, int64_t now) {
    TRoom* room = FindRoom(code);
    if (!room) return;
    room->Prepare();
    Keep(*room);
    if (Cluster) ShowInList(*room);
    const int64_t due = room->Due(now);
    if (due == Never) return;
    const auto it = Scheduled.find(code);
    if (it != Scheduled.end() && it->second <= due) return;
    Scheduled[code] = due;
    Timers.emplace(due, code);
  }

  // Counted here, and with the other nodes.
  void Count(TLimitKind kind, const std::string& key) {
    if (Cluster) Cluster->Counted(kind, key, Book.Shared(kind));
  }
  void EnteredOrLeft(const std::string& key, int64_t now) {
    Book.EnteredOrLeft(key, now);
    Count(lkEntries, key);
  }

  // ----------------------------------------------------- connections
  bool MayConnect(const std::string& address) {
    const std::string key = AddressKey(address);
    if (Book.MayOpen(key, Clock())) {
      Count(lkOpens, key);
      return true;
    }
    Note("conn refused from " + address + ": too many new connections from " + key);
    return false;
  }

  bool Open(TConnId id, const std::string& address) {
    std::string key = AddressKey(address);
    if (!Book.Connect(key)) {
      Note("conn " + std::to_string(id) + " refused from " + address + ": too many connections from " + key);
      Err(id, ErrTooManyConns);
      Out.CloseConn(id, ccPolicy, "too many connections");
      return false;
    }
    TConn& c = Conns[id];
    c.Address = address;
    c.Key = std::move(key);
    c.LastData = Clock();
    Note("conn " + std::to_string(id) + " open from " + address);
    return true;
  }

  // The connection is gone: its person stays away, a watcher leaves.
  void Drop(TConnId id, int64_t now, std::string_view why) {
    const auto it = Conns.find(id);
    if (it == Conns.end()) return;
    TConn& c = it->second;
    if (!c.Away.empty()) Cluster->Detach(c.Away, id);
    if (TRoom* room = RoomOf(c)) {
      const int32_t seat = room->SeatOf(id);
      if (seat >= 0) {
        room->GoAway(seat, now);
        room->SendLobby();
      } else {
        LeaveAsWatcher(*room, id, now);
      }
      EnteredOrLeft(c.Key, now);
      Schedule(c.Room, now);
    }
    Book.Disconnect(c.Key, now);
    Note("conn " + std::to_string(id) + " " + std::string(why));
    Conns.erase(it);
  }

  void LeaveAsWatcher(TRoom& room, TConnId id, int64_t now) {
    room.RemoveWatcher(id, now);
    if (!CloseIfEmpty(room)) room.SendLobby();
  }

  // A room with no person and no watcher left is closed.
  bool CloseIfEmpty(TRoom& room) {
    if (room.Persons() > 0 || !room.Watchers.empty()) return false;
    CloseRoom(room.Code, "empty");
    return true;
  }

  void CloseRoom(std::string code, const char* why) {  // a copy: the room owns the original
    const auto it = Rooms.find(code);
    if (it == Rooms.end()) return;
    PublicRooms.erase(it->second->Order);
    Scheduled.erase(code);
    Rooms.erase(it);
    Forget(code);
    if (Cluster) {
      InList.erase(code);
      Cluster->RoomClosed(code);
    }
    Note("room " + code + " closed (" + why + ")");
  }

  void Line(TConnId id, std::string_view line) {
    const auto it = Conns.find(id);
    if (it == Conns.end()) return;
    TConn& c = it->second;
    const int64_t now = Clock();
    c.LastData = now;
    // In a room of another node: that node counts and answers it.
    if (!c.Away.empty()) return Cluster->Forward(c.Away, id, line);
    c.Refused.Roll(now, RefusedWindowMs);
    c.Requests.Roll(now, S.RequestWindowMs);
    // What a line costs is counted before it is read any further: a flood of
    // valid requests costs the server as much as one of nonsense.
    const int32_t cost = std::min(CostOf(c, line), S.RequestBudget);
    if (c.Requests.Units + cost > S.RequestBudget) {
      Err(id, ErrTooManyRequests);
      CloseIfUnruly(id, now);
      return;
    }
    c.Requests.Units += cost;
    if (!c.Hello) {
      BeforeHello(id, c, line);
      CloseIfUnruly(id, now);
      return;
    }
    if (c.Finding) {
      c.Waiting.emplace_back(line);
      return;
    }
    Handle(id, c, line, now, true);
  }

  // route: a room another node owns may be looked for (not when it has
  // just been looked for in vain).
  void Handle(TConnId id, TConn& c, std::string_view line, int64_t now, bool route) {
    const std::string before = c.Room;
    Request(id, c, line, now, route);
    // The request may have ended the connection's room or moved it, or the
    // connection itself.
    Schedule(before, now);
    const auto still = Conns.find(id);
    if (still != Conns.end() && still->second.Room != before) Schedule(still->second.Room, now);
    CloseIfUnruly(id, now);
  }

  void CloseIfUnruly(TConnId id, int64_t now) {
    const auto it = Conns.find(id);
    if (it == Conns.end() || it->second.Refused.Units <= MaxRefusedRequests) return;
    Out.CloseConn(id, ccPolicy, "too many refused requests");
    Drop(id, now, "closed: too many refused requests");
  }

  void BeforeHello(TConnId id, TConn& c, std::string_view line) {
    if (line == "ping") return;
    if (line != "hello" && !line.starts_with("hello ")) {
      Err(id, ErrHelloFirst);
      return;
    }
    const std::string expected = HelloPrefix();
    if (!line.starts_with(expected)) {
      Say(id, ReloadLine());
      Out.CloseConn(id, ccPolicy, "version");
      Drop(id, Clock(), "refused: another version");
      return;
    }
    c.Name = CleanName(line.substr(expected.size()));
    if (c.Name.empty()) c.Name = "Player";
    c.Hello = true;
    Say(id, "ok");
  }

  // The request a line asks for, by its first word (even when an empty word
  // follows it); nullptr for none.
  static const TRequest* FindRequest(std::string_view line) {
    // Listing the rooms answers up to 51 lines; entering a room sends a line
    // to every member and the game so far to the one who enters.
    static constexpr TRequest Requests[] = {
        {"create", 1, 1, &TImpl::Create, 10},  {"quick", 1, 1, &TImpl::Quick, 10},
        {"rooms", 1, 1, &TImpl::List, 10},     {"join", 2, 3, &TImpl::Join, 10},
        {"watch", 2, 2, &TImpl::Watch, 10},    {"seat", 2, 2, &TImpl::TakeSeat, 1},
        {"config", 7, 7, &TImpl::Config, 1},   {"start", 1, 1, &TImpl::Start, 1},
        {"rematch", 1, 1, &TImpl::Rematch, 1}, {"mv", 4, 10, &TImpl::Move, 1},
        {"leave", 1, 1, &TImpl::Leave, 1},     {"ping", 1, 1, nullptr, 1},
    };
    const std::string_view head = line.substr(0, line.find(' '));
    for (const TRequest& r : Requests)
      if (head == r.Word) return &r;
    return nullptr;
  }

  static int32_t CostOf(const TConn& c, std::string_view line) {
    const TRequest* r = c.Hello && !line.starts_with("say ") ? FindRequest(line) : nullptr;
    return r ? r->Cost : 1;
  }

  void Request(TConnId id, TConn& c, std::string_view line, int64_t now, bool route) {
    // Chat keeps its spaces, so it is not split into words.
    if (line.starts_with("say ")) {
      Chat(id, c, line.substr(4), now);
      return;
    }
    TWords& w = Words;
    const bool strict = SplitWords(line, w);
    const TRequest* found = FindRequest(line);
    if (found && found->Word == "mv" && !(strict && w.size() >= found->MinWords && w.size() <= found->MaxWords)) {
      Say(id, "rej");
      return;
    }
    if (!strict || !found || w.size() < found->MinWords || w.size() > found->MaxWords) {
      Err(id, ErrUnknown);
      return;
    }
    if (route && Cluster && RoutedElsewhere(id, c, found->Word, w, line)) return;
    if (found->Handle) (this->*found->Handle)(id, c, w, now);
  }

  // ----------------------------------------------------- rooms
  std::string NewCode() {
    if (Cluster)
      if (std::string code = Cluster->TakeCode(); !code.empty() && !Rooms.contains(code)) return code;
    for (;;) {
      std::string code;
      for (int32_t i = 0; i < CodeLength; ++i)
        code += CodeLetters[static_cast<size_t>(Rand.Below(static_cast<int32_t>(CodeLetters.size())))];
      if (Rooms.contains(code)) continue;
      if (Cluster) Cluster->Lease(code);
      return code;
    }
  }

  // A new room with the connection as its host on seat 0; nullptr (and the
  // refusal sent) when the connection may not make one now.
  TRoom* CreateRoom(TConnId id, TConn& c, bool isPublic, int64_t now) {
    if (!Book.MayCreate(c.Key, now)) {
      Err(id, ErrTooManyCreates);
      return nullptr;
    }
    if (static_cast<int32_t>(Rooms.size()) >= S.MaxRooms) {
      Err(id, ErrFull);
      return nullptr;
    }
    Book.Created(c.Key, now);
    Count(lkCreates, c.Key);
    const std::string code = NewCode();
    auto room = std::make_unique<TRoom>(code, NextOrder++, S, Out, now, Searches);
    room->Settings.Public = isPublic;
    TRoom* r = room.get();
    Rooms.emplace(code, std::move(room));
    if (isPublic) PublicRooms.emplace(r->Order, r);
    Note("room " + code + " made by conn " + std::to_string(id));
    return r;
  }

  // Seats the connection with a fresh token and tells everybody.
  void SitDown(TRoom& room, int32_t seat, TConnId id, TConn& c, int64_t now) {
    c.Token = Rand.Token();
    c.Room = room.Code;
    room.Sit(seat, id, c.Name, c.Token, now);
    EnteredOrLeft(c.Key, now);
    Say(id, room.RoomLine(id));
    room.SendLobby();
    Note("room " + room.Code + ": conn " + std::to_string(id) + " sits on seat " + std::to_string(seat));
    if (room.State == rsLobby) return;
    // Taking over a seat the computer played: the game so far, then a clock
    // if it is that seat's turn.
    if (room.OnTurn(seat)) room.StartClock(now, id);
    room.SendReplay(id, now);
  }

  // Whether the connection may enter a room now; the refusal sent when not.
  bool MayEnter(TConnId id, TConn& c, int64_t now) {
    if (!c.Room.empty()) return Err(id, ErrInRoom), false;
    if (!Book.MayEnter(c.Key, now)) return Err(id, ErrTooManyEntries), false;
    return true;
  }

  void Create(TConnId id, TConn& c, const TWords&, int64_t now) {
    if (!MayEnter(id, c, now)) return;
    if (TRoom* room = CreateRoom(id, c, false, now)) SitDown(*room, 0, id, c, now);
  }

  void Quick(TConnId id, TConn& c, const TWords&, int64_t now) {
    if (!MayEnter(id, c, now)) return;
    for (auto& [order, room] : PublicRooms) {
      if (room->State != rsLobby) continue;
      const int32_t seat = room->FreeSeat();
      if (seat >= 0) return SitDown(*room, seat, id, c, now);
    }
    if (TRoom* room = CreateRoom(id, c, true, now)) SitDown(*room, 0, id, c, now);
  }

  void List(TConnId id, TConn&, const TWords&, int64_t) {
    if (Cluster) return ListCluster(id);
    std::vector<const TRoom*> shown;
    for (auto it = PublicRooms.rbegin(); it != PublicRooms.rend() && shown.size() < MaxListed; ++it)
      shown.push_back(it->second);
    Say(id, RoomsLine(static_cast<int32_t>(shown.size())));
    for (const TRoom* r : shown) Say(id, r->ListLine());
  }

  // A wrong room code or seat token: the truth while the address may still
  // guess, and only how long it is locked out once it may not.
  void RefuseCode(TConnId id, TConn& c, const std::string& truth, int64_t now) {
    if (const int64_t left = Book.LockedFor(c.Key, now); left > 0) return Err(id, LockedOutText(left));
    Count(lkCodes, c.Key);
    if (Book.CodeFailed(c.Key, now))
      Note("address " + c.Key + " locked out for " + std::to_string(S.LockoutMs / 1000) + " s: wrong room codes");
    Err(id, truth);
  }

  // The room of a code typed or picked from the list; nullptr (and the
  // refusal sent) when there is none or the address is locked out. A
  // locked-out address may still enter the public rooms, which are listed
  // for everyone anyway: it learns nothing about codes that way.
  TRoom* RoomByCode(TConnId id, TConn& c, const std::string& word, int64_t now) {
    TRoom* room = FindRoom(Upper(word));
    if (room && (room->Settings.Public || Book.LockedFor(c.Key, now) == 0)) return room;
    RefuseCode(id, c, ErrNoSuchRoom, now);
    return nullptr;
  }

  void Join(TConnId id, TConn& c, const TWords& w, int64_t now) {
    if (!MayEnter(id, c, now)) return;
    if (w.size() == 3) {
      // A seat's own token is never kept out, lock-out or not: it cannot be
      // guessed, and the person would lose their seat.
      TRoom* room = FindRoom(Upper(w[1]));
      const int32_t seat = room ? room->SeatWithToken(HashToken(w[2])) : -1;
      if (seat < 0) return RefuseCode(id, c, room ? ErrSeatGone : ErrNoSuchRoom, now);
      return Rejoin(id, c, *room, seat, w[2], now);
    }
    TRoom* room = RoomByCode(id, c, w[1], now);
    if (!room) return;
    const int32_t seat = room->FreeSeat();
    if (seat < 0) return Err(id, ErrNoFreeSeat);
    SitDown(*room, seat, id, c, now);
  }

  void Rejoin(TConnId id, TConn& c, TRoom& room, int32_t seat, const std::string& token, int64_t now) {
    const TConnId old = room.Seats[seat].Conn;
    if (old != 0 && old != id) {
      // The seat moves to the newest window; the old one stays connected.
      Say(old, "replaced");
      if (const auto it = Conns.find(old); it != Conns.end()) it->second.Room.clear();
    }
    c.Room = room.Code;
    c.Token = token;
    room.Return(seat, id, c.Name, token, now);
    EnteredOrLeft(c.Key, now);
    Say(id, room.RoomLine(id));
    room.SendLobby();
    Note("room " + room.Code + ": conn " + std::to_string(id) + " is back on seat " + std::to_string(seat));
    if (room.OnTurn(seat)) room.StartClock(now, id);
    room.SendReplay(id, now);
  }

  void Watch(TConnId id, TConn& c, const TWords& w, int64_t now) {
    if (!MayEnter(id, c, now)) return;
    TRoom* room = RoomByCode(id, c, w[1], now);
    if (!room) return;
    if (static_cast<int32_t>(room->Watchers.size()) >= S.MaxWatchers) return Err(id, ErrTooManyWatchers);
    room->AddWatcher(id);
    EnteredOrLeft(c.Key, now);
    c.Room = room->Code;
    Say(id, room->RoomLine(id));
    room->SendLobby();
    Note("room " + room->Code + ": conn " + std::to_string(id) + " watches");
    room->SendReplay(id, now);
  }

  // The room and seat of a person who may change the room before its game
  // or between two games; nullptr (and the refusal sent) otherwise.
  TRoom* LobbyRoomOf(TConnId id, TConn& c, bool hostOnly) {
    TRoom* room = RoomOf(c);
    if (!room) return Err(id, ErrNoRoomYet), nullptr;
    const int32_t seat = room->SeatOf(id);
    if (seat < 0) return Err(id, ErrWatcher), nullptr;
    if (hostOnly && seat != room->Host) return Err(id, ErrNotHost), nullptr;
    if (room->GameRunning()) return Err(id, ErrNotInLobby), nullptr;
    return room;
  }

  void TakeSeat(TConnId id, TConn& c, const TWords& w, int64_t) {
    TRoom* room = LobbyRoomOf(id, c, false);
    if (!room) return;
    int32_t to = -1;
    if (!StrToIntStrict(w[1], to, MinusTenDigits) || to < 0 || to >= SeatCount || !room->IsActive(to) || room->Seats[to].Person)
      return Err(id, ErrSeatTaken);
    room->MoveSeat(room->SeatOf(id), to);
    Say(id, room->RoomLine(id));
    room->SendLobby();
  }

  void Config(TConnId id, TConn& c, const TWords& w, int64_t) {
    TRoom* room = LobbyRoomOf(id, c, true);
    if (!room) return;
    TRoomSettings next;
    if (!ReadConfigLine(w, next)) return Err(id, ErrBadSettings);

    // Persons on seats that the new player count leaves out move, in seat
    // order, to the lowest free seats it keeps; all of them or none.
    std::array<TSeat, SeatCount> seats = room->Seats;
    int32_t host = room->Host;
    std::vector<int32_t> moved;
    for (int32_t s = 0; s < SeatCount; ++s) {
      if (!seats[s].Person || IsActiveSeat(next.Players, s)) continue;
      int32_t to = 0;
      while (to < SeatCount && (!IsActiveSeat(next.Players, to) || seats[to].Person)) ++to;
      if (to == SeatCount) return Err(id, ErrNoRoomForAll);
      seats[to] = seats[s];
      seats[s] = TSeat{};
      if (host == s) host = to;
      moved.push_back(to);
    }
    // The finished game goes with the settings it was played with: its
    // replay (to whoever enters, or after a restart) must describe it.
    if (room->State == rsOver) room->EndFinishedGame();
    room->Seats = seats;
    room->Host = host;
    if (room->Settings.Public != next.Public) {
      if (next.Public)
        PublicRooms.emplace(room->Order, room);
      else
        PublicRooms.erase(room->Order);
    }
    room->Settings = next;
    room->TouchSeats();
    for (int32_t s : moved)
      if (room->Seats[s].Conn != 0) Say(room->Seats[s].Conn, room->RoomLine(room->Seats[s].Conn));
    room->SendLobby();
  }

  void Chat(TConnId id, TConn& c, std::string_view said, int64_t now) {
    TRoom* room = RoomOf(c);
    if (!room) return Err(id, ErrNoRoomYet);
    const std::string text = TrimBlanks(CleanServerText(TrimBlanks(CleanServerText(said, said.size())), MaxChatChars));
    if (!HasVisibleText(text)) return;  // nothing to read: as an empty line, not counted
    const int32_t seat = room->SeatOf(id);
    const std::string& name = seat >= 0 ? room->Seats[seat].Name : c.Name;
    if (!Book.TryChat(c.Key, name, now)) return Err(id, ErrChatTooFast);
    room->Broadcast(ChatLine(seat, name, text));
  }

  void Start(TConnId id, TConn& c, const TWords&, int64_t now) {
    TRoom* room = LobbyRoomOf(id, c, true);
    if (room) BeginGame(*room, now);
  }

  void Rematch(TConnId id, TConn& c, const TWords&, int64_t now) {
    TRoom* room = RoomOf(c);
    if (!room) return Err(id, ErrNoRoomYet);
    const int32_t seat = room->SeatOf(id);
    if (seat < 0) return Err(id, ErrWatcher);
    if (seat != room->Host) return Err(id, ErrNotHost);
    if (room->State != rsOver) return Err(id, ErrNoRematch);
    BeginGame(*room, now);
  }

  void BeginGame(TRoom& room, int64_t now) {
    const int32_t seed = Rand.GameSeed();
    room.StartGame(seed, Rand.GameSeed(), now);
    Note("room " + room.Code + ": game started");
  }

  void Move(TConnId id, TConn& c, const TWords& w, int64_t now) {
    int32_t seq = -1;
    TWireMove move;
    TRoom* room = RoomOf(c);
    const bool wellFormed = ReadMoveRequest(w, seq, move);
    const int32_t seat = room ? room->SeatOf(id) : -1;
    if (!wellFormed || seat < 0 || !room->PersonMove(seat, seq, move, now)) return Say(id, "rej");
    if (room->State == rsOver) Note("room " + room->Code + ": game over");
  }

  void Leave(TConnId id, TConn& c, const TWords&, int64_t now) {
    TRoom* room = RoomOf(c);
    if (!room) return;  // outside a room there is nothing to leave
    c.Room.clear();
    c.Token.clear();
    EnteredOrLeft(c.Key, now);
    const int32_t seat = room->SeatOf(id);
    Note("room " + room->Code + ": conn " + std::to_string(id) + " leaves");
    if (seat < 0) return LeaveAsWatcher(*room, id, now);
    room->Vacate(seat, now);
    if (!CloseIfEmpty(*room)) room->SendLobby();
  }

  // ----------------------------------------------------- other nodes
  // Whether the request is for a room another node may own; if so the
  // connection waits while it is looked for. A connection attached from
  // elsewhere looks here too: its home sent it because this node holds the
  // room's lease, and the room may be on its way in from the store.
  bool RoutedElsewhere(TConnId id, TConn& c, std::string_view word, const TWords& w, std::string_view line) {
    if (!c.Room.empty()) return false;
    std::string code;
    if (word == "join" || word == "watch") {
      code = Upper(w[1]);
      if (FindRoom(code)) return false;
    } else if (word == "quick" && !c.Remote && !HasQuickSeat()) {
      code = Cluster->JoinableElsewhere();
      if (code.empty()) return false;
    } else {
      return false;
    }
    c.Finding = true;
    c.Waiting.emplace_back(line);
    Cluster->Find(code, [this, id](TRoomPlace place, const std::string& node) { Found(id, place, node); });
    return true;
  }

  bool HasQuickSeat() const {
    for (const auto& [order, room] : PublicRooms)
      if (room->State == rsLobby && room->FreeSeat() >= 0) return true;
    return false;
  }

  // The room looked for is here now, or with that node, or nowhere: the
  // lines that waited go where it is, the first of them, which asked for
  // it, without looking again.
  void Found(TConnId id, TRoomPlace place, const std::string& node) {
    auto it = Conns.find(id);
    if (it == Conns.end()) return;
    std::deque<std::string> waiting;
    waiting.swap(it->second.Waiting);
    it->second.Finding = false;
    // Nobody can say where the room is (Redis or the store is out of reach):
    // the client comes back later by itself, rather than be told there is
    // no such room and give its seat up.
    if (place == rpUnknown) {
      Out.CloseConn(id, ccGoingAway, "the room cannot be reached just now");
      return Drop(id, Clock(), "closed: its room could not be looked for");
    }
    // A connection attached from another node goes back there with its
    // lines, to be sent on to the room's owner.
    if (place == rpThere && it->second.Remote) {
      Cluster->Bounce(id, waiting);
      Book.Disconnect(it->second.Key, Clock());
      Conns.erase(it);
      return;
    }
    if (place == rpThere) {
      TConn& c = it->second;
      c.Away = node;
      Cluster->Attach(node, id, c.Address, c.Name);
      for (const std::string& line : waiting) Cluster->Forward(node, id, line);
      return;
    }
    const int64_t now = Clock();
    for (bool first = true; !waiting.empty(); first = false) {
      it = Conns.find(id);
      if (it == Conns.end()) return;
      TConn& c = it->second;
      if (!c.Away.empty() || c.Finding) {
        for (const std::string& line : waiting) Line(id, line);
        return;
      }
      const std::string line = std::move(waiting.front());
      waiting.pop_front();
      Handle(id, c, line, now, !first);
    }
  }

  void ListCluster(TConnId id) {
    const std::vector<TListedRoom> shown = Cluster->Listed(MaxListed);
    Say(id, RoomsLine(static_cast<int32_t>(shown.size())));
    for (const TListedRoom& r : shown) Say(id, r.Line);
  }

  // The cluster's list learns of a public room's change (and of one made
  // private).
  void ShowInList(const TRoom& room) {
    if (!room.Settings.Public) {
      if (InList.erase(room.Code)) Cluster->Unlist(room.Code);
      return;
    }
    const bool joinable = room.State == rsLobby && room.FreeSeat() >= 0;
    std::string line = room.ListLine();
    std::string& shown = InList[room.Code];
    if (!shown.empty() && shown.back() == char('0' + joinable) && std::string_view(shown).substr(0, shown.size() - 1) == line)
      return;
    Cluster->List(room.Code, joinable, line);
    shown = std::move(line) + char('0' + joinable);
  }

  // Counted in this node's book too, which is what keeps the address's
  // entry there while it is in a room here.
  void OpenRemote(TConnId id, const std::string& address, const std::string& name) {
    std::string key = AddressKey(address);
    if (!Book.Connect(key)) {
      Err(id, ErrTooManyConns);
      return Out.CloseConn(id, ccPolicy, "too many connections");
    }
    TConn& c = Conns[id];
    c.Address = address;
    c.Key = std::move(key);
    c.Hello = true;
    c.Name = name;
    c.Remote = true;
    c.LastData = Clock();
  }

  // A connection of this node attached to that node; nullptr otherwise (it
  // has moved on since the owner spoke).
  TConn* AttachedTo(const std::string& node, TConnId id) {
    const auto it = Conns.find(id);
    return it != Conns.end() && it->second.Away == node ? &it->second : nullptr;
  }

  void ClosedByOwner(const std::string& node, TConnId id, TCloseCode code, const std::string& reason) {
    TConn* c = AttachedTo(node, id);
    if (!c) return;
    c->Away.clear();
    Out.CloseConn(id, code, reason);
    Drop(id, Clock(), "closed by node " + node);
  }

  // The first line a node hands back ends the attachment; those the
  // connection had sent on behind it come back too, and follow it.
  void Bounced(const std::string& node, TConnId id, const std::string& line) {
    const auto it = Conns.find(id);
    if (it == Conns.end()) return;
    TConn& c = it->second;
    if (c.Away == node) {
      c.Away.clear();
      c.LeftFrom = node;
    } else if (c.LeftFrom != node) {
      return;
    }
    if (!c.Away.empty()) return Cluster->Forward(c.Away, id, line);
    if (c.Finding) return c.Waiting.push_back(line);
    Handle(id, c, line, Clock(), true);
  }

  void NodeGone(const std::string& node) {
    std::vector<TConnId> gone;
    for (auto& [id, c] : Conns)
      if (c.Away == node) gone.push_back(id);
    for (TConnId id : gone) ClosedByOwner(node, id, ccGoingAway, "the room moves to another server");
  }

  void LetGo(const std::vector<std::string>& codes) {
    std::unordered_set<TConnId> members;
    std::vector<TRoom*> rooms;
    for (const std::string& code : codes)
      if (TRoom* room = FindRoom(code)) {
        rooms.push_back(room);
        for (const TSeat& seat : room->Seats)
          if (seat.Person && seat.Conn != 0) members.insert(seat.Conn);
        members.insert(room->Watchers.begin(), room->Watchers.end());
      }
    Out.Silence(members);
    const int64_t now = Clock();
    for (TConnId id : members) {
      const auto it = Conns.find(id);
      if (it == Conns.end()) continue;
      it->second.Room.clear();
      Out.CloseConn(id, ccGoingAway, "the room moves to another server");
      Drop(id, now, "closed: its room moved to another node");
    }
    for (TRoom* room : rooms) {
      const std::string code = room->Code;
      PublicRooms.erase(room->Order);
      Scheduled.erase(code);
      KeptVersion.erase(code);
      Changed.erase(code);
      InList.erase(code);
      Rooms.erase(code);
      Note("room " + code + " let go: another node owns it now");
    }
  }

  bool Adopt(const TStoredRoom& r) {
    if (FindRoom(r.Code)) return true;
    const bool kept = RestoreRoom(r, Clock(), WallSeconds() - S.RoomIdleMs / 1000);
    if (!kept) Cluster->RoomClosed(r.Code);
    if (kept) Note("room " + r.Code + " taken over");
    return kept;
  }

  std::vector<std::string> RoomCodes() const {
    std::vector<std::string> codes;
    codes.reserve(Rooms.size());
    for (const auto& [code, room] : Rooms) codes.push_back(code);
    return codes;
  }

  // ----------------------------------------------------- time
  // A room's search is over: its move follows when the pace has passed too
  // (at once when it has).
  void SearchDone(const TSearchJob& job) {
    TRoom* room = FindRoom(job.Room);
    if (!room) return;
    room->SearchDone(job);
    Schedule(job.Room, Clock());
    AfterCall();
  }

  void Tick() {
    const int64_t now = Clock();
    // Only what was due when this call began: a room at a fast pace gets
    // its next turn on the next call, after the others.
    std::vector<std::string> due;
    while (!Timers.empty() && Timers.top().first <= now) {
      auto [at, code] = Timers.top();
      Timers.pop();
      const auto it = Scheduled.find(code);
      if (it == Scheduled.end() || it->second != at) continue;  // superseded
      Scheduled.erase(it);
      due.push_back(std::move(code));
    }
    for (const std::string& code : due) {
      TRoom* room = FindRoom(code);
      if (!room) continue;
      if (!room->RunDue(now)) {
        CloseRoom(code, "idle");
        continue;
      }
      Schedule(code, now);
    }
    if (now >= NextSweep) {
      NextSweep = now + SweepEveryMs;
      SweepIdle(now);
      Book.Sweep(now);
    }
  }

  void SweepIdle(int64_t now) {
    std::vector<TConnId> idle;
    for (const auto& [id, c] : Conns)
      if (now - c.LastData > S.IdleMs) idle.push_back(id);
    for (TConnId id : idle) {
      Out.CloseConn(id, ccNormal, "idle");
      Drop(id, now, "closed: idle");
    }
  }

  int64_t NextDue() const {
    const int64_t timer = Timers.empty() ? Never : Timers.top().first;
    const int64_t retry = FailingSince != 0 ? RetryAt : Never;
    return std::min({timer, NextSweep, retry});
  }

  TServerStats Stats() const {
    TServerStats st;
    st.Rooms = static_cast<int64_t>(Rooms.size());
    st.Connections = static_cast<int64_t>(Conns.size());
    st.Addresses = static_cast<int64_t>(Book.Size());
    for (const auto& [code, room] : Rooms) st.GamesRunning += room->GameRunning();
    st.UptimeSeconds = (Clock() - Started) / 1000;
    return st;
  }

  // ----------------------------------------------------- keeping rooms
  static int64_t WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

  void Keep(const TRoom& room) {
    if (!Store) return;
    const auto kept = KeptVersion.find(room.Code);
    if (kept == KeptVersion.end() || kept->second != room.Version()) Changed.insert(room.Code);
  }

  void Forget(const std::string& code) {
    KeptVersion.erase(code);
    if (!Store) return;
    Changed.erase(code);
    Gone.push_back(code);
  }

  bool Unkept() const { return !Changed.empty() || !Gone.empty(); }

  std::vector<const TRoom*> ChangedRooms() {
    std::vector<const TRoom*> rooms;
    for (const std::string& code : Changed)
      if (const TRoom* room = FindRoom(code)) rooms.push_back(room);
    return rooms;
  }

  // What a commit took, for when its outcome comes back.
  struct TTaken {
    size_t Shown = 0;  // the held lines it lets go
    std::vector<std::string> Gone;
    std::vector<std::pair<std::string, uint64_t>> Versions;  // each room's as it was taken
  };

  // Held lines go out once what they show is kept. One commit at a time:
  // what changes while one is being written waits for the next, so that a
  // busy server writes more rooms per commit rather than more commits.
  void Flush() {
    if (!Store || Committing) return;  // the commit's outcome flushes
    if (!Unkept()) return Out.Release(Out.Held());
    const int64_t now = Clock();
    if (FailingSince != 0 && now < RetryAt) return LetGoIfStillFailing(now);
    StartCommit();
  }

  // One transaction for every room that changed since the last one; the
  // lines held so far wait for it.
  void StartCommit() {
    std::vector<std::string> gone;
    gone.swap(Gone);
    const std::vector<const TRoom*> rooms = ChangedRooms();
    Changed.clear();
    TTaken taken{Out.Held(), gone, {}};
    for (const TRoom* room : rooms) taken.Versions.emplace_back(room->Code, room->Version());
    Committing = true;
    Store->Commit(gone, rooms, WallSeconds(), [this, taken = std::move(taken)](bool kept) { Committed(kept, taken); });
  }

  void Committed(bool kept, const TTaken& taken) {
    Committing = false;
    if (!kept) return CommitFailed(taken);
    // A room that went meanwhile is not the one written, even should a new
    // one have its code already.
    for (const auto& [code, version] : taken.Versions)
      if (FindRoom(code) && std::find(Gone.begin(), Gone.end(), code) == Gone.end()) KeptVersion[code] = version;
    if (FailingSince != 0) Note("database: written again, every room as it stands");
    FailingSince = 0;
    SendingUnkept = false;
    Out.Release(taken.Shown);
    Flush();
  }

  // The rooms are written again, whole, at the next try; meanwhile the
  // lines wait, but not for ever.
  void CommitFailed(const TTaken& taken) {
    Gone.insert(Gone.begin(), taken.Gone.begin(), taken.Gone.end());
    for (const auto& entry : taken.Versions)
      if (FindRoom(entry.first)) Changed.insert(entry.first);
    const int64_t now = Clock();
    RetryAt = now + CommitRetryMs;
    if (FailingSince == 0) {
      FailingSince = now;
      Note("database: a commit failed; what it would show waits while it is tried again");
    }
    LetGoIfStillFailing(now);
  }

  void LetGoIfStillFailing(int64_t now) {
    if (now - FailingSince < HoldUnkeptMs) return;
    if (!SendingUnkept) Note("database: commits still fail; lines go out unkept until one gets through");
    SendingUnkept = true;
    Out.Release(Out.Held());
  }

  void LoadRooms() {
    std::vector<TStoredRoom> stored;
    std::string error;
    if (!Store->LoadAll(stored, error)) {
      Note("database: " + error);
      return;
    }
    const int64_t now = Clock();
    const int64_t oldest = WallSeconds() - S.RoomIdleMs / 1000;
    int32_t loaded = 0;
    for (const TStoredRoom& r : stored) {
      NextOrder = std::max(NextOrder, r.Order + 1);
      loaded += RestoreRoom(r, now, oldest);
    }
    Note("database: " + std::to_string(loaded) + " rooms loaded");
    if (Unkept()) StartCommit();  // the rooms that went, and nothing held yet
  }

  // A stored room back in play; false when it is dropped (and removed from
  // the store) for having been idle since before oldest (wall seconds), or
  // for a log that does not replay.
  bool RestoreRoom(const TStoredRoom& r, int64_t now, int64_t oldest) {
    if (r.UpdatedAt < oldest) {
      Forget(r.Code);
      Note("room " + r.Code + " closed (idle since before the restart)");
      return false;
    }
    // Another node's order means nothing here: a room taken over comes
    // after this node's own.
    auto room = std::make_unique<TRoom>(r.Code, Cluster ? NextOrder++ : r.Order, S, Out, now, Searches);
    std::string error;
    if (!room->Restore(r, now, error)) {
      Note("room " + r.Code + " dropped: " + error);
      Forget(r.Code);
      return false;
    }
    KeptVersion[r.Code] = room->Version();
    if (room->Settings.Public) PublicRooms.emplace(room->Order, room.get());
    Rooms.emplace(r.Code, std::move(room));
    Schedule(r.Code, now);
    return true;
  }

  const TServerSettings S;
  THeldOutput Out;  // the transport's, holding lines back while a store keeps rooms
  std::function<int64_t()> Clock;
  std::function<void(const std::string&)> Log;
  TRoomKeeper* Store;
  TClusterPort* Cluster;
  TSearchPool* Searches;
  std::unordered_map<std::string, std::string> InList;  // what the cluster's list shows of each public room
  bool FlushEachCall = true;
  std::unordered_map<std::string, uint64_t> KeptVersion;  // each room's version in the store
  std::unordered_set<std::string> Changed;  // rooms to write at the next commit
  std::vector<std::string> Gone;            // rooms to remove at the next commit
  bool Committing = false;   // a commit is being written
  int64_t FailingSince = 0;  // since when commits fail; 0 while they succeed
  int64_t RetryAt = 0;
  bool SendingUnkept = false;  // said so in the log once
  TServerRandom Rand;
  TAddressBook Book{S};
  const int64_t Started;
  int64_t NextSweep;
  uint64_t NextOrder = 1;
  std::unordered_map<TConnId, TConn> Conns;
  TWords Words;  // the request being read, its room kept from one line to the next
  std::unordered_map<std::string, std::unique_ptr<TRoom>> Rooms;
  std::map<uint64_t, TRoom*> PublicRooms;  // by creation order
  std::unordered_map<std::string, int64_t> Scheduled;  // each room's entry in Timers
  std::priority_queue<std::pair<int64_t, std::string>, std::vector<std::pair<int64_t, std::string>>,
                      std::greater<>>
      Timers;
};

TGameServer::TGameServer(const TServerSettings& settings, TServerOutput& out, std::function<int64_t()> clock,
                         std::function<void(const std::string&)> log, TRoomKeeper* store, TClusterPort* cluster,
                         TSearchPool* searches)
    : F(std::make_unique<TImpl>(settings, out, std::move(clock), std::move(log), store, cluster, searches)) {}

TGameServer::~TGameServer() = default;

bool TGameServer::MayConnect(const std::string& address) { return F->MayConnect(address); }

bool TGameServer::Open(TConnId id, const std::string& address) {
  const bool accepted = F->Open(id, address);
  F->AfterCall();
  return accepted;
}

void TGameServer::Line(TConnId id, std::string_view line) {
  F->Line(id, line);
  F->AfterCall();
}

void TGameServer::Closed(TConnId id) {
  F->Drop(id, F->Clock(), "closed");
  F->AfterCall();
}

void TGameServer::Tick() {
  F->Tick();
  F->AfterCall();
}

int64_t TGameServer::NextDue() const { return F->NextDue(); }
void TGameServer::Flush() { F->Flush(); }
void TGameServer::FlushOnlyWhenAsked() { F->FlushEachCall = false; }
bool TGameServer::Committing() const { return F->Committing; }
TServerStats TGameServer::Stats() const { return F->Stats(); }

bool TGameServer::Adopt(const TStoredRoom& room) {
  const bool kept = F->Adopt(room);
  F->AfterCall();
  return kept;
}

void TGameServer::OpenRemote(TConnId id, const std::string& address, const std::string& name) {
  F->OpenRemote(id, address, name);
}

void TGameServer::FromOwner(const std::string& node, TConnId id, const std::string& line) {
  // Kept by the owner's store already: it waits here only behind lines of
  // this node's own for the same connection.
  if (F->AttachedTo(node, id)) F->Out.PassOn(id, line);
  F->AfterCall();
}

void TGameServer::ClosedByOwner(const std::string& node, TConnId id, TCloseCode code, const std::string& reason) {
  F->ClosedByOwner(node, id, code, reason);
  F->AfterCall();
}

void TGameServer::Bounced(const std::string& node, TConnId id, const std::string& line) {
  F->Bounced(node, id, line);
  F->AfterCall();
}

void TGameServer::NodeGone(const std::string& node) {
  F->NodeGone(node);
  F->AfterCall();
}

void TGameServer::LetGo(const std::vector<std::string>& codes) {
  F->LetGo(codes);
  F->AfterCall();
}

std::vector<std::string> TGameServer::RoomCodes() const { return F->RoomCodes(); }

void TGameServer::Blocked(TLimitKind kind, const std::string& key, int64_t ms) {
  const int64_t now = F->Clock();
  F->Book.Block(kind, key, now, now + ms);
  if (kind == lkCodes) F->Note("address " + key + " locked out for " + std::to_string(ms / 1000) + " s: wrong room codes on several nodes");
}

std::string TGameServer::HealthJson() const {
  const TServerStats st = Stats();
  return "{\"rooms\":" + std::to_string(st.Rooms) + ",\"connections\":" + std::to_string(st.Connections) +
         ",\"games_running\":" + std::to_string(st.GamesRunning) + ",\"uptime_s\":" + std::to_string(st.UptimeSeconds) +
         "}";
}
