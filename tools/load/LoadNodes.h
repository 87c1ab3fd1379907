// The servers a run plays on: one vaskel-server as ever, a server that is
// already running (--port), or with --nodes N the nodes of one cluster,
// which share a private PostgreSQL cluster and redis-server started for the
// run. A node can be killed mid-run, and a lone node started again on its
// database and port. Everything is stopped and removed with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerChild.h"

namespace svctest {
class TPgCluster;
class TRedisServer;
}  // namespace svctest

// What a node's process table said, last time it was read.
struct TNodeFigures {
  int64_t RssKb = -1, PeakKb = -1;  // VmRSS and VmHWM
  double Cpu = -1;
  int64_t Fds = -1;
};

class TLoadNodes {
public:
  TLoadNodes();
  ~TLoadNodes();
  TLoadNodes(const TLoadNodes&) = delete;
  TLoadNodes& operator=(const TLoadNodes&) = delete;

  // A server already running on that port, which is not ours to stop.
  void Adopt(int32_t port);
  // The nodes another object runs, by name and port only (a share's view).
  void Adopt(const TLoadNodes& running);
  // One server, with all its arguments ("--listen 127.0.0.1:0" among them
  // for one that can be started again). False, with the reason and what it
  // logged, when it would not start.
  bool StartOne(const std::string& program, const std::vector<std::string>& args, std::string& error);
  // The PostgreSQL cluster and redis-server first, then `count` nodes with
  // args and each its database, cluster and node name.
  bool StartCluster(const std::string& program, const std::vector<std::string>& args, int32_t count,
                    std::string& error);

  int32_t Count() const { return static_cast<int32_t>(Nodes.size()); }
  int32_t Port(int32_t node) const { return Nodes[static_cast<size_t>(node)].Port; }
  // The node's process, or none (a server not ours, or killed and not started again).
  TServerChild* Child(int32_t node) { return Nodes[static_cast<size_t>(node)].Child.get(); }
  const std::string& Name(int32_t node) const { return Nodes[static_cast<size_t>(node)].Name; }
  // Reads the figures of every node still running; a killed node keeps
  // those it had just before.
  void TakeFigures();
  const TNodeFigures& Figures(int32_t node) const { return Nodes[static_cast<size_t>(node)].Figures; }
  bool Restarted(int32_t node) const { return Nodes[static_cast<size_t>(node)].Restarts > 0; }

  // SIGKILL, and the process reaped: its connections are dropped, its
  // listening port is free.
  void Kill(int32_t node);
  // The killed node anew, with its arguments, database and port; it says
  // nothing on stdout that anyone waits for: the players find it by
  // connecting until it answers.
  bool Restart(int32_t node, std::string& error);

  // SIGTERM to every node of ours; then Reaped until all have ended.
  void Terminate();
  void KillAll();
  bool Reaped();
  // How each ended: "exit 0" after a clean shutdown.
  std::string HowEnded(int32_t node) const;

private:
  struct TNode {
    std::unique_ptr<TServerChild> Child;
    std::string Name;
    int32_t Port = 0;
    std::vector<std::string> Args;
    TNodeFigures Figures;
    int32_t Restarts = 0;
    std::string Ended;  // how the last process ended, once reaped
  };
  bool Launch(TNode& node, std::string& error);
  bool Listening(TNode& node, std::string& error);

  std::string Program;
  std::unique_ptr<svctest::TPgCluster> Pg;
  std::unique_ptr<svctest::TRedisServer> Redis;
  std::vector<TNode> Nodes;
};
