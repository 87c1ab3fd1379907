// Three real vaskel-servers as nodes of one cluster, sharing a private
// PostgreSQL and redis-server of the test's own, behind a round-robin
// balancer: copies of the program's own online client, each on whichever
// node the balancer gives it, play one room to its end with every position
// checksum agreeing while a watcher follows; the node that owns the room is
// killed mid-game, its people come back through the others, the room is
// taken over, and no move anybody was shown is lost. The same when the node
// is stopped rather than killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ServerBot.h"
#include "ServerProcess.h"
#include "ServerTable.h"
#include "ServiceProcess.h"
#include "TcpBalancer.h"
#include "WsLink.h"

namespace {

using namespace srvtest;

struct TThreeNodes {
  TThreeNodes() {
    if (!Pg.Ready() || !Redis.Ready()) return;
    const std::string db = Pg.Uri("postgres");
    for (int32_t i = 0; i < 3; ++i)
      Nodes.push_back(std::make_unique<TServerProcess>(std::vector<std::string>{
          "--db", db, "--cluster", "unix://" + Redis.Socket(), "--node", "n" + std::to_string(i), "--pace-ms", "0"}));
    std::vector<int32_t> ports;
    for (const auto& n : Nodes) ports.push_back(n->Port);
    Balancer = std::make_unique<TTcpBalancer>(ports);
  }
  svctest::TPgCluster Pg;
  svctest::TRedisServer Redis;
  std::vector<std::unique_ptr<TServerProcess>> Nodes;
  std::unique_ptr<TTcpBalancer> Balancer;
};

// The public rooms a node lists, by code.
std::vector<std::string> ListedBy(int32_t port) {
  TDravClient client(std::make_unique<TWsLink>());
  client.Connect("127.0.0.1", port, "/ws", false, "Lister", "rooms");
  TTable none;
  EXPECT_TRUE(none.StepUntil([&] {
    client.Poll();
    return client.RoomsTotal > 0 && client.RoomsGot >= client.RoomsTotal;
  }));
  std::vector<std::string> codes;
  for (int32_t i = 0; i < client.RoomsGot; ++i) codes.push_back(client.Rooms[static_cast<size_t>(i)].Code);
  return codes;
}

// Killed outright, or stopped (when it gives its rooms up at once).
class ClusterEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(ClusterEndToEnd, ARoomPlayedAcrossThreeNodesOutlivesTheNodeThatRanIt) {
  TThreeNodes cluster;
  ASSERT_TRUE(cluster.Pg.Ready()) << cluster.Pg.WhyNot();
  ASSERT_TRUE(cluster.Redis.Ready()) << cluster.Redis.WhyNot();
  ASSERT_EQ(cluster.Nodes.size(), 3u);
  for (const auto& n : cluster.Nodes) ASSERT_GT(n->Port, 0);
  const int32_t port = cluster.Balancer->Port;

  TTable table;
  for (int32_t i = 0; i < 5; ++i)
    table.Bots.push_back(std::make_unique<TServerBot>(std::make_unique<TWsLink>(), 700 + i));
  ASSERT_TRUE(table.Enter(0, port, "create"));
  const std::string code = table.Bots[0]->Client.RoomCode;
  table.Bots[0]->Client.Configure({4, 0, 31, 1, 0, true});
  for (int32_t i = 1; i < 4; ++i) ASSERT_TRUE(table.Enter(i, port, "join " + code));
  ASSERT_TRUE(table.Enter(4, port, "watch " + code));
  const std::vector<size_t> chosen = cluster.Balancer->Chosen();
  ASSERT_EQ(chosen.size(), 5u);
  EXPECT_EQ(std::set<size_t>(chosen.begin(), chosen.end()).size(), 3u) << "the people are on every node";
  ASSERT_TRUE(table.StepUntil([&] { return table.Bots[4]->Client.SeatMark(3) == "+"; }));
  for (const auto& node : cluster.Nodes) EXPECT_EQ(ListedBy(node->Port), std::vector<std::string>{code});

  table.Bots[0]->Client.StartGame();
  TServerBot& watcher = *table.Bots[4];
  ASSERT_TRUE(table.StepUntil([&] { return watcher.Applied > 60; }));

  // The room's owner is the node its maker came through.
  cluster.Nodes[chosen[0]]->Child.Signal(GetParam());
  cluster.Nodes[chosen[0]]->Child.WaitExit();
  for (int32_t i = 0; i < 20; ++i) table.Step();
  std::vector<std::vector<std::string>> seen;
  for (const auto& b : table.Bots) seen.push_back(b->History);

  ASSERT_TRUE(table.StepUntil([&] {
    for (auto& b : table.Bots)
      if (!b->Game.Over() || b->Client.Phase != cpInRoom) return false;
    return true;
  })) << "moves seen by the watcher: " << watcher.Applied;
  EXPECT_GT(watcher.History.size(), seen[4].size()) << "the game went on after the kill";
  for (size_t i = 0; i < table.Bots.size(); ++i) {
    const TServerBot& b = *table.Bots[i];
    EXPECT_TRUE(std::equal(seen[i].begin(), seen[i].end(), b.History.begin())) << "client " << i << " lost a move";
    EXPECT_EQ(b.Faults, 0) << "client " << i << ": " << b.FirstFault;
    EXPECT_EQ(b.Game.Checksum(), watcher.Game.Checksum()) << "client " << i;
    EXPECT_EQ(b.Applied, watcher.Applied) << "client " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ClusterEndToEnd, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGKILL ? "Killed" : "Stopped"); });

}  // namespace
