// What the room logic asks of the other nodes when it runs as one node of
// several sharing a PostgreSQL store and Redis: where a room lives, fresh
// room codes nobody else has, the public room list everybody shows, and
// lines to the node that owns a room or to the node a person is connected
// to. TClusterNode answers over Redis; the logic's tests put a fake in its
// place. Every answer comes back on the logic's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "AddressBook.h"
#include "ServerOutput.h"

// A public room as the cluster lists it.
struct TListedRoom {
  std::string Code;
  int64_t Since = 0;      // when it was first listed (wall milliseconds): newest first
  bool Joinable = false;  // in its lobby with a free seat
  std::string Node;       // its owner when listed
  std::string Line;       // its "rl ..." line
};

// Where a room is, for the logic.
enum TRoomPlace { rpHere, rpNowhere, rpThere, rpUnknown };

class TClusterPort {
public:
  using TFound = std::function<void(TRoomPlace place, const std::string& node)>;
  virtual ~TClusterPort() = default;

  virtual const std::string& Node() const = 0;
  // Where the room is: with another node, or here, taken over from a node
  // that is gone (handed to the logic with TGameServer::Adopt before found
  // is called), or nowhere; rpUnknown when Redis or the store cannot say.
  virtual void Find(const std::string& code, TFound found) = 0;
  // A code for a new room that is no other node's; empty when none is ready
  // (the logic then picks one, and the store's check catches a clash).
  virtual std::string TakeCode() = 0;
  // A room of this node has closed: its lease goes and it leaves the list.
  virtual void RoomClosed(const std::string& code) = 0;
  // A public room's line for the list, or its leaving the list.
  virtual void List(const std::string& code, bool joinable, const std::string& line) = 0;
  virtual void Unlist(const std::string& code) = 0;
  // The public rooms of every node, newest first.
  virtual std::vector<TListedRoom> Listed(size_t most) const = 0;
  // A public room of another node with a free seat in its lobby, the
  // oldest; empty when there is none.
  virtual std::string JoinableElsewhere() const = 0;

  // One more of the kind from the address, counted with the other nodes';
  // once they reach the limit every node blocks it (TGameServer::Blocked).
  virtual void Counted(TLimitKind kind, const std::string& key, const TAddressBook::TShared& limit) = 0;

  // A connection of this node continues at the room's owner: it attaches
  // there, and from then on its lines go there.
  virtual void Attach(const std::string& node, TConnId id, const std::string& address, const std::string& name) = 0;
  virtual void Forward(const std::string& node, TConnId id, std::string_view line) = 0;
  virtual void Detach(const std::string& node, TConnId id) = 0;
  // A connection attached here from another node asked for a room a third
  // node owns: the lines go back to its home, in order, and the attachment
  // ends.
  virtual void Bounce(TConnId remote, const std::deque<std::string>& lines) = 0;
};

// Connections attached from other nodes have ids from here on: the
// transport's own never get this far.
inline constexpr TConnId RemoteConnBase = TConnId{1} << 62;
inline bool IsRemoteConn(TConnId id) { return id >= RemoteConnBase; }
