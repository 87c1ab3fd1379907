// The room logic as one node of several, with the nodes' Redis replaced by
// a fake that hands each word from one node's logic to another's when the
// test pumps it: what people see must not depend on which node they are
// connected to.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClusterPort.h"
#include "DravProtocol.h"
#include "GameServer.h"
#include "ServerTestKit.h"

namespace {

using TLines = std::vector<std::string>;

class TFakeCluster;

// One node: its logic, its connections' lines, and its side of the fake.
class TFakeNode final : public TFakeTransport, public TClusterPort {
public:
  TFakeNode(std::string name, TFakeCluster& cluster, uint64_t seed);

  void SendLine(TConnId id, const std::string& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  const std::string& Node() const override { return Name; }
  void Find(const std::string& code, TFound found) override;
  std::string TakeCode() override { return ""; }
  void RoomClosed(const std::string& code) override { Unlist(code); }
  void List(const std::string& code, bool joinable, const std::string& line) override;
  void Unlist(const std::string& code) override;
  std::vector<TListedRoom> Listed(size_t most) const override;
  std::string JoinableElsewhere() const override;
  void Attach(const std::string& node, TConnId id, const std::string& address, const std::string& name) override;
  void Forward(const std::string& node, TConnId id, std::string_view line) override;
  void Detach(const std::string& node, TConnId id) override;
  void Bounce(TConnId remote, const std::deque<std::string>& lines) override;
  void Counted(TLimitKind kind, const std::string& key, const TAddressBook::TShared& limit) override;

  TConnId Hello(const std::string& name, const std::string& address);

  const std::string Name;
  TFakeCluster& Cluster;
  TServerSettings Settings;
  TGameServer Server;
  std::map<std::pair<std::string, TConnId>, TConnId> Remotes;  // (home, id) -> remote id
  std::map<TConnId, std::pair<std::string, TConnId>> Homes;
  TConnId NextRemote = RemoteConnBase;
  TConnId LastId = 0;
};

class TFakeCluster {
public:
  TFakeNode& Add(const std::string& name, uint64_t seed) {
    Nodes.push_back(std::make_unique<TFakeNode>(name, *this, seed));
    return *Nodes.back();
  }
  TFakeNode* Find(const std::string& name) {
    for (auto& n : Nodes)
      if (n->Name == name) return n.get();
    return nullptr;
  }
  // Every word in flight is delivered, and every word that causes.
  void Pump() {
    while (!Queue.empty()) {
      auto job = std::move(Queue.front());
      Queue.pop_front();
      job();
    }
  }
  void Advance(int64_t ms) {
    for (const int64_t end = Now + ms; Now < end;) {
      Now = std::min(end, Now + 100);
      for (auto& n : Nodes) n->Server.Tick();
      Pump();
    }
  }

  int64_t Now = 1000000;
  std::deque<std::function<void()>> Queue;
  std::vector<std::unique_ptr<TFakeNode>> Nodes;
  std::map<std::string, TListedRoom> Listing;
  std::map<std::pair<int32_t, std::string>, int32_t> Counts;  // windows never end here
  int64_t ListedSoFar = 0;
};

TFakeNode::TFakeNode(std::string name, TFakeCluster& cluster, uint64_t seed)
    : Name(std::move(name)), Cluster(cluster), Settings([seed] {
        TServerSettings s;
        s.SeedBase = seed;
        return s;
      }()),
      Server(Settings, *this, [&cluster] { return cluster.Now; }, nullptr, nullptr, this) {}

TConnId TFakeNode::Hello(const std::string& name, const std::string& address) {
  const TConnId id = ++LastId;
  EXPECT_TRUE(Server.Open(id, address));
  Server.Line(id, "hello 4 " + std::string(GameVersion) + " " + name);
  EXPECT_EQ(Take(id), TLines{"ok"});
  return id;
}

void TFakeNode::SendLine(TConnId id, const std::string& line) {
  if (!IsRemoteConn(id)) return TFakeTransport::SendLine(id, line);
  const auto [home, homeId] = Homes.at(id);
  Cluster.Queue.push_back([this, home, homeId, line] { Cluster.Find(home)->Server.FromOwner(Name, homeId, line); });
}

void TFakeNode::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (!IsRemoteConn(id)) return TFakeTransport::CloseConn(id, code, reason);
  const auto [home, homeId] = Homes.at(id);
  Remotes.erase({home, homeId});
  Homes.erase(id);
  Cluster.Queue.push_back(
      [this, home, homeId, code, reason] { Cluster.Find(home)->Server.ClosedByOwner(Name, homeId, code, reason); });
}

void TFakeNode::Find(const std::string& code, TFound found) {
  Cluster.Queue.push_back([this, code, found] {
    for (auto& n : Cluster.Nodes) {
      const std::vector<std::string> codes = n->Server.RoomCodes();
      if (std::find(codes.begin(), codes.end(), code) != codes.end())
        return found(n.get() == this ? rpHere : rpThere, n->Name);
    }
    found(rpNowhere, "");
  });
}

void TFakeNode::List(const std::string& code, bool joinable, const std::string& line) {
  TListedRoom& r = Cluster.Listing[code];
  if (r.Code.empty()) r.Since = ++Cluster.ListedSoFar;
  r.Code = code;
  r.Joinable = joinable;
  r.Node = Name;
  r.Line = line;
}

void TFakeNode::Unlist(const std::string& code) {
  const auto it = Cluster.Listing.find(code);
  if (it != Cluster.Listing.end() && it->second.Node == Name) Cluster.Listing.erase(it);
}

std::vector<TListedRoom> TFakeNode::Listed(size_t most) const {
  std::vector<TListedRoom> rooms;
  for (const auto& [code, r] : Cluster.Listing) rooms.push_back(r);
  std::sort(rooms.begin(), rooms.end(), [](const auto& a, const auto& b) { return a.Since > b.Since; });
  if (rooms.size() > most) rooms.resize(most);
  return rooms;
}

std::string TFakeNode::JoinableElsewhere() const {
  for (const auto& [code, r] : Cluster.Listing)
    if (r.Joinable && r.Node != Name) return code;
  return "";
}

void TFakeNode::Attach(const std::string& node, TConnId id, const std::string& address, const std::string& name) {
  Cluster.Queue.push_back([this, node, id, address, name] {
    TFakeNode* owner = Cluster.Find(node);
    const TConnId remote = owner->NextRemote++;
    owner->Remotes[{Name, id}] = remote;
    owner->Homes[remote] = {Name, id};
    owner->Server.OpenRemote(remote, address, name);
  });
}

void TFakeNode::Forward(const std::string& node, TConnId id, std::string_view line) {
  Cluster.Queue.push_back([this, node, id, line = std::string(line)] {
    TFakeNode* owner = Cluster.Find(node);
    const auto it = owner->Remotes.find({Name, id});
    if (it == owner->Remotes.end())
      return Cluster.Queue.push_back([this, node, id, line] { Server.Bounced(node, id, line); });
    owner->Server.Line(it->second, line);
  });
}

void TFakeNode::Detach(const std::string& node, TConnId id) {
  Cluster.Queue.push_back([this, node, id] {
    TFakeNode* owner = Cluster.Find(node);
    const auto it = owner->Remotes.find({Name, id});
    if (it == owner->Remotes.end()) return;
    const TConnId remote = it->second;
    owner->Homes.erase(remote);
    owner->Remotes.erase(it);
    owner->Server.Closed(remote);
  });
}

void TFakeNode::Bounce(TConnId remote, const std::deque<std::string>& lines) {
  const auto [home, homeId] = Homes.at(remote);
  Remotes.erase({home, homeId});
  Homes.erase(remote);
  for (const std::string& line : lines)
    Cluster.Queue.push_back([this, home, homeId, line] { Cluster.Find(home)->Server.Bounced(Name, homeId, line); });
}

void TFakeNode::Counted(TLimitKind kind, const std::string& key, const TAddressBook::TShared& limit) {
  Cluster.Queue.push_back([this, kind, key, limit] {
    if (++Cluster.Counts[{kind, key}] < limit.Rate.Most) return;
    Cluster.Counts.erase({kind, key});
    for (auto& n : Cluster.Nodes) n->Server.Blocked(kind, key, limit.BlockMs > 0 ? limit.BlockMs : limit.Rate.WindowMs);
  });
}

std::string WordOf(const std::string& line, size_t i) {
  size_t start = 0;
  for (size_t k = 0; k < i && start != std::string::npos; ++k) start = line.find(' ', start) + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// A person somewhere: their node and connection there.
struct TWho {
  TFakeNode* Node;
  TConnId Id;
};

// ------------------------------------------------------------ tests

// The same conversation, once with everybody on the room's node and once
// with all but the host on another: every person gets the same lines,
// through a game played on the clock to its end.
TEST(ClusterLogic, PeopleOnAnotherNodeSeeExactlyWhatTheOwnersPeopleSee) {
  const char* const names[] = {"Ann", "Bob", "Cid", "Eve"};
  std::map<std::string, TLines> seen[2];
  for (int split = 0; split < 2; ++split) {
    TFakeCluster cluster;
    TFakeNode& a = cluster.Add("a", 7);
    TFakeNode& b = cluster.Add("b", 8);
    std::map<std::string, TWho> who;
    for (const char* name : names) {
      TFakeNode& node = split && std::string(name) != "Ann" ? b : a;
      who[name] = {&node, node.Hello(name, std::string("10.0.0.") + name[0])};
    }
    std::string code;
    const auto say = [&](const std::string& name, const std::string& line) {
      const TWho& w = who[name];
      w.Node->Server.Line(w.Id, line);
      cluster.Pump();
    };
    say("Ann", "create");
    code = WordOf(a.Lines[who["Ann"].Id][0], 1);
    say("Ann", "config 4 0 0 1 30 1");
    say("Bob", "join " + code);
    say("Cid", "join " + code);
    say("Eve", "watch " + code);
    say("Bob", "say hello from the other side");
    say("Cid", "seat 3");
    say("Eve", "rooms");
    say("Ann", "start");
    cluster.Advance(30000);
    // Bob's connection breaks and he comes back with his token.
    const std::string bobToken = WordOf(who["Bob"].Node->Lines[who["Bob"].Id][0], 4);
    who["Bob"].Node->Server.Closed(who["Bob"].Id);
    cluster.Pump();
    who["Bob2"] = {who["Bob"].Node, who["Bob"].Node->Hello("Bob", "10.0.0.B")};
    say("Bob2", "join " + code + " " + bobToken);
    // Everybody stays (a ping now and then) until the game is over.
    const auto over = [&] {
      const TLines& eve = who["Eve"].Node->Lines[who["Eve"].Id];
      return std::any_of(eve.begin(), eve.end(), [](const std::string& l) { return l.starts_with("over "); });
    };
    for (int minute = 0; minute < 600 && !over(); ++minute) {
      for (const char* name : {"Ann", "Bob2", "Cid", "Eve"}) say(name, "ping");
      cluster.Advance(60000);
    }
    for (const auto& [name, w] : who) seen[split][name] = w.Node->Lines[w.Id];
    EXPECT_EQ(a.Server.RoomCodes(), TLines{code});
    EXPECT_TRUE(b.Server.RoomCodes().empty());
  }
  for (const auto& [name, lines] : seen[0]) {
    EXPECT_EQ(seen[1][name], lines) << name;
    EXPECT_GT(lines.size(), 5u) << name;
  }
  EXPECT_TRUE(std::any_of(seen[0]["Eve"].begin(), seen[0]["Eve"].end(),
                          [](const std::string& l) { return l.starts_with("over "); }))
      << "the game was played to its end";
}

// A person in a room elsewhere who leaves it and asks for a room on their
// own node, or on a third, is routed there; quick finds a room of another
// node; every node lists the same rooms.
TEST(ClusterLogic, RequestsFollowTheRoomWhereverItIs) {
  TFakeCluster cluster;
  TFakeNode& a = cluster.Add("a", 7);
  TFakeNode& b = cluster.Add("b", 8);
  TFakeNode& c = cluster.Add("c", 9);
  const TConnId ann = a.Hello("Ann", "10.0.0.1");
  a.Server.Line(ann, "quick");
  const std::string onA = WordOf(a.Take(ann)[0], 1);
  const TConnId cid = c.Hello("Cid", "10.0.0.3");
  c.Server.Line(cid, "create");
  const std::string onC = WordOf(c.Take(cid)[0], 1);

  const TConnId bob = b.Hello("Bob", "10.0.0.2");
  b.Server.Line(bob, "quick");  // nothing public on b: a's room
  cluster.Pump();
  TLines got = b.Take(bob);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(WordOf(got[0], 1), onA);
  // While attached to a, Bob asks for c's room: a hands the line back, and
  // b sends him on to c. Lines said meanwhile follow in their order.
  b.Server.Line(bob, "leave");
  b.Server.Line(bob, "join " + onC);
  b.Server.Line(bob, "say hi");
  cluster.Pump();
  got = b.Take(bob);
  ASSERT_GE(got.size(), 3u) << ::testing::PrintToString(got);
  EXPECT_EQ(WordOf(got[0], 1), onC);
  EXPECT_TRUE(got.back().starts_with("chat ")) << got.back();
  EXPECT_FALSE(c.Take(cid).empty()) << "c's people saw Bob come";

  for (TFakeNode* node : {&a, &b, &c}) {
    const TConnId id = node->Hello("Lou", "10.0.0.9");
    node->Server.Line(id, "rooms");
    cluster.Pump();
    EXPECT_EQ(node->Take(id), (TLines{"rooms 1", cluster.Listing.at(onA).Line}))
        << node->Name;
  }
  // A code nobody has is refused by the person's own node.
  const TConnId dan = b.Hello("Dan", "10.0.0.4");
  b.Server.Line(dan, "join QQQQQQ");
  cluster.Pump();
  EXPECT_EQ(b.Take(dan), TLines{"err There is no room with that code."});
}

// A node that stops answering: its people elsewhere are closed to come
// back; rooms another node has taken over leave at once, with their people.
TEST(ClusterLogic, GoneNodesAndLostRoomsCloseTheirPeopleToComeBack) {
  TFakeCluster cluster;
  TFakeNode& a = cluster.Add("a", 7);
  TFakeNode& b = cluster.Add("b", 8);
  const TConnId ann = a.Hello("Ann", "10.0.0.1");
  a.Server.Line(ann, "create");
  const std::string code = WordOf(a.Take(ann)[0], 1);
  const TConnId bob = b.Hello("Bob", "10.0.0.2");
  const TConnId cid = b.Hello("Cid", "10.0.0.3");
  b.Server.Line(bob, "join " + code);
  b.Server.Line(cid, "join " + code);
  cluster.Pump();

  b.Server.NodeGone("a");
  EXPECT_EQ(b.Closes[bob], ccGoingAway);
  EXPECT_EQ(b.Closes[cid], ccGoingAway);
  EXPECT_EQ(b.Server.Stats().Connections, 0);

  const TConnId dan = b.Hello("Dan", "10.0.0.4");
  b.Server.Line(dan, "join " + code);
  cluster.Pump();
  a.Server.LetGo({code});
  cluster.Pump();
  EXPECT_EQ(a.Closes[ann], ccGoingAway);
  EXPECT_EQ(b.Closes[dan], ccGoingAway);
  EXPECT_TRUE(a.Server.RoomCodes().empty());
  EXPECT_EQ(a.Server.Stats().Connections, 0);
}

// Wrong room codes tried on three nodes add up: the address is locked out
// on every node once they reach the limit, though no node saw that many.
TEST(ClusterLogic, LimitsPerAddressHoldAcrossNodes) {
  TFakeCluster cluster;
  std::vector<TFakeNode*> nodes = {&cluster.Add("a", 7), &cluster.Add("b", 8), &cluster.Add("c", 9)};
  const TConnId ann = nodes[0]->Hello("Ann", "10.0.0.1");
  nodes[0]->Server.Line(ann, "create");
  const std::string code = WordOf(nodes[0]->Take(ann)[0], 1);
  std::vector<TConnId> mal;
  for (TFakeNode* n : nodes) mal.push_back(n->Hello("Mal", "10.6.6.6"));
  const int32_t tries = TServerSettings{}.CodeFailures;
  for (int32_t i = 0; i < tries; ++i) {
    nodes[static_cast<size_t>(i) % 3]->Server.Line(mal[static_cast<size_t>(i) % 3], "join QQQQQ" + std::string(1, char('A' + i)));
    cluster.Pump();
  }
  for (size_t i = 0; i < 3; ++i) {
    nodes[i]->Take(mal[i]);
    nodes[i]->Server.Line(mal[i], "join " + code);
    cluster.Pump();
    const TLines got = nodes[i]->Take(mal[i]);
    ASSERT_EQ(got.size(), 1u) << nodes[i]->Name;
    EXPECT_TRUE(got[0].starts_with("err ") && got[0].find("try again in") != std::string::npos) << got[0];
  }
  // Another address is not touched.
  const TConnId bob = nodes[2]->Hello("Bob", "10.0.0.2");
  nodes[2]->Server.Line(bob, "join " + code);
  cluster.Pump();
  EXPECT_TRUE(nodes[2]->Take(bob)[0].starts_with("room ")) << "Bob";
}

}  // namespace
