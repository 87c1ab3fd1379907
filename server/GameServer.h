// The game server's logic: connections, rooms, seats and tokens, the games,
// the computer seats, the clocks and the limits. It takes request lines and a
// clock and answers through TServerOutput, so that it runs and is tested
// without any socket. Everything happens on the caller's one thread.
//
// With a store, nobody is shown what the store has not kept: the logic holds
// its output back, and Flush commits every room that changed, in one
// transaction; what was held goes out, in its order, once the store says it
// is kept, perhaps from another thread's work, later. A move seen is a move
// that survives a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AddressBook.h"
#include "ServerOutput.h"
#include "ServerSettings.h"

class TClusterPort;
class TRoomKeeper;
class TSearchPool;
struct TStoredRoom;

struct TServerStats {
  int64_t Rooms = 0;
  int64_t Connections = 0;
  int64_t Addresses = 0;  // in the address book: with a connection, or with limits still running
  int64_t GamesRunning = 0;
  int64_t UptimeSeconds = 0;
};

class TGameServer {
public:
  // clock: monotonic milliseconds. log: one line per connection and room
  // event (never a token); may be empty. store: where rooms are kept across
  // restarts (none: nothing is kept); its rooms are loaded at once, those
  // whose log does not replay reported and dropped.
  // cluster: the other nodes, when this is one of several sharing the
  // store (none: the only one). searches: where expert computers search,
  // answering on this thread (none: here, when the computer acts).
  TGameServer(const TServerSettings& settings, TServerOutput& out, std::function<int64_t()> clock,
              std::function<void(const std::string&)> log, TRoomKeeper* store = nullptr,
              TClusterPort* cluster = nullptr, TSearchPool* searches = nullptr);
  ~TGameServer();
  TGameServer(const TGameServer&) = delete;
  TGameServer& operator=(const TGameServer&) = delete;

  // A connection just accepted from the address, before its handshake:
  // false (and noted) when its address opens them too fast; it is then to be
  // closed at once, with no answer.
  bool MayConnect(const std::string& address);
  // A new connection from the address (its text form). False when it is
  // refused: it has then been sent the reason and asked to close.
  bool Open(TConnId id, const std::string& address);
  // One text message from the connection (the transport has already closed
  // connections whose messages are too long or hold control characters).
  void Line(TConnId id, std::string_view line);
  // The connection has ended (not for those the logic closed itself).
  void Closed(TConnId id);
  // Does everything that is due by now: computer moves, clocks, away grace,
  // idle connections and rooms.
  void Tick();
  // When Tick next has something to do (clock milliseconds).
  int64_t NextDue() const;

  // Commits what changed and sends what was held (without a store nothing is
  // ever held). The calls above flush at their end, unless the transport
  // has asked to flush itself: then it calls Flush once per turn of its
  // event loop, so that all that one turn changed is one commit.
  void Flush();
  void FlushOnlyWhenAsked();
  // A commit is being written: its lines go out when the store says it is
  // kept (its outcome comes through the store's own way back, which then
  // flushes again).
  bool Committing() const;

  // ----- one node of several: what the other nodes make happen here
  // A room taken over from a node that is gone, as the store has it; false
  // when it was dropped (its log does not replay, or it has been idle).
  bool Adopt(const TStoredRoom& room);
  // A connection of another node now in a room here (its id is a remote
  // one): it said hello there.
  void OpenRemote(TConnId id, const std::string& address, const std::string& name);
  // For a connection of this node attached to the room's owner, from that
  // node: a line, a close, or a line back for a room the owner lacks.
  void FromOwner(const std::string& node, TConnId id, const std::string& line);
  void ClosedByOwner(const std::string& node, TConnId id, TCloseCode code, const std::string& reason);
  void Bounced(const std::string& node, TConnId id, const std::string& line);
  // The node stopped answering: connections attached there are closed, to
  // come back through any node, which takes the room over.
  void NodeGone(const std::string& node);
  // Rooms another node owns now: they leave at once, their people are
  // closed to come back to the new owner, and nothing they held goes out.
  void LetGo(const std::vector<std::string>& codes);
  // The cluster has counted all the address may of that kind, for ms more.
  void Blocked(TLimitKind kind, const std::string& key, int64_t ms);
  // The rooms this node runs.
  std::vector<std::string> RoomCodes() const;

  TServerStats Stats() const;
  // The /healthz answer.
  std::string HealthJson() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
