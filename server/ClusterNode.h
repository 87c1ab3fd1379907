// One node of several vaskel-servers that share a PostgreSQL store and a
// Redis. Any node takes any connection; each room is run by one node at a
// time, its owner, which holds a lease on it in Redis (set when absent,
// with an expiry, renewed while the node lives). A person's node forwards
// what the person says in a room owned elsewhere to the owner through the
// owner's Redis channel, and the owner's lines come back the same way
// (ClusterWire.h), after the owner's store has kept what they show.
//
// Each node says it is alive with a key of its own that expires. A node
// that looks for a room whose owner has stopped saying so takes the room
// over: it claims the lease, then the room's row in the store, and reads
// the room back as at a restart. The store refuses the old owner's writes
// from then on, should it still be running (a long pause, say), and the
// old owner learns at its next renewal that the lease is gone.
//
// The public room list is a Redis hash every node mirrors, kept up to date
// through a channel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ClusterPort.h"
#include "ClusterWire.h"
#include "RedisPort.h"

class TGameServer;
class TRoomKeeper;

struct TClusterTiming {
  int64_t LeaseMs = 5000;  // a room's lease lasts this long unless renewed
  int64_t RenewMs = 1500;
  int64_t AliveMs = 3000;  // a node's word that it is alive lasts this long
  int64_t BeatMs = 1000;   // and is said again this often
  int64_t PeersMs = 1000;  // how often the nodes this one deals with are checked
  size_t Codes = 32;       // fresh room codes held ready
};

class TClusterNode final : public TClusterPort {
public:
  using TLog = std::function<void(const std::string&)>;
  // A job to run on the logic's thread, and a job to run there after ms.
  using TPost = std::function<void(std::function<void()>)>;
  using TAfter = std::function<void(int64_t ms, std::function<void()>)>;

  TClusterNode(std::string node, TRedisPort& redis, TRoomKeeper& store, TLog log, TClusterTiming timing = {});

  // Starts talking to the other nodes on behalf of the logic.
  void Start(TGameServer& logic, TPost post, TAfter after);
  // The node is stopping: its leases go at once, so that its rooms are
  // taken over as soon as their people come back elsewhere, and the people
  // of other nodes in its rooms are closed to come back.
  void Leave();

  // The logic's output for connections attached from other nodes.
  void SendLine(TConnId id, const std::string& line);
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason);

  // TClusterPort
  const std::string& Node() const override { return Name; }
  void Find(const std::string& code, TFound found) override;
  std::string TakeCode() override;
  void RoomClosed(const std::string& code) override;
  void List(const std::string& code, bool joinable, const std::string& line) override;
  void Unlist(const std::string& code) override;
  std::vector<TListedRoom> Listed(size_t most) const override;
  std::string JoinableElsewhere() const override;
  void Attach(const std::string& node, TConnId id, const std::string& address, const std::string& name) override;
  void Forward(const std::string& node, TConnId id, std::string_view line) override;
  void Detach(const std::string& node, TConnId id) override;
  void Counted(TLimitKind kind, const std::string& key, const TAddressBook::TShared& limit) override;
  void Bounce(TConnId remote, const std::deque<std::string>& lines) override;

private:
  struct THome {
    std::string Node;
    TConnId Id = 0;  // the connection's id at its home
  };

  void Send(const std::string& node, const TClusterRecord& record);
  void SendBatches();
  void Message(const std::string& channel, const std::string& text);
  void FromNode(const TClusterBatch& batch);
  void FromHome(const std::string& from, const TClusterRecord& r);
  void AllMessage(const std::string& text);
  void BlockMessage(std::string_view text);
  void ReadList();
  void Claimed(const std::string& code, const TRedisReply& reply);
  void TakenOver(const std::string& code, bool ok, bool found, const struct TStoredRoom& room);
  void Answer(const std::string& code, TRoomPlace place, const std::string& node);
  void Release(const std::vector<std::string>& codes);
  void Renew();
  void Beat();
  void CheckPeers();
  void PeerGone(const std::string& node);
  void FillCodes();
  void Every(int64_t ms, void (TClusterNode::*job)());
  TConnId RemoteId(const std::string& from, TConnId id) const;
  void Forget(TConnId remote);
  void Note(const std::string& line) const;

  const std::string Name;
  TRedisPort& Redis;
  TRoomKeeper& Store;
  TLog Log;
  const TClusterTiming Timing;
  TGameServer* Logic = nullptr;
  TPost Post;
  TAfter After;
  bool Leaving = false;

  std::map<std::string, std::string> Batches;  // by node: records not sent yet
  bool SendPosted = false;
  TConnId NextRemote = RemoteConnBase;
  std::unordered_map<std::string, TConnId> Remotes;  // "node id" -> remote id
  std::unordered_map<TConnId, THome> Homes;
  std::set<std::string> Peers;  // nodes this one has dealt with, checked for being alive
  std::unordered_map<std::string, std::vector<TFound>> Finding;  // by code
  std::vector<std::string> Codes;  // fresh codes, leased
  bool Filling = false;
  std::unordered_map<std::string, TListedRoom> Mirror;  // by code
  std::mt19937_64 Random;
};
