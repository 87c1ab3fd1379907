#include "LoadNodes.h"

#include <algorithm>

#include "ServiceProcess.h"

namespace {

// The same arguments, listening on that port of loopback.
std::vector<std::string> OnPort(std::vector<std::string> args, int32_t port) {
  const auto listen = std::find(args.begin(), args.end(), "--listen");
  if (listen != args.end() && listen + 1 != args.end()) *(listen + 1) = "127.0.0.1:" + std::to_string(port);
  return args;
}

TNodeFigures FiguresOf(pid_t pid) {
  return {ResidentMemoryKb(pid), PeakMemoryKb(pid), CpuSeconds(pid), OpenDescriptors(pid)};
}

}  // namespace

TLoadNodes::TLoadNodes() = default;

// The nodes go before the services they use (members end in reverse order).
TLoadNodes::~TLoadNodes() = default;

void TLoadNodes::Adopt(int32_t port) {
  Nodes.resize(1);
  Nodes[0].Name = "server";
  Nodes[0].Port = port;
}

void TLoadNodes::Adopt(const TLoadNodes& running) {
  Nodes.resize(running.Nodes.size());
  for (size_t i = 0; i < Nodes.size(); ++i) {
    Nodes[i].Name = running.Nodes[i].Name;
    Nodes[i].Port = running.Nodes[i].Port;
  }
}

bool TLoadNodes::Launch(TNode& node, std::string& error) {
  node.Child = std::make_unique<TServerChild>();
  if (node.Child->Start(Program, node.Args, error)) return true;
  error = "cannot start " + Program + ": " + error;
  return false;
}

bool TLoadNodes::Listening(TNode& node, std::string& error) {
  node.Port = node.Child->WaitListening();
  if (node.Port > 0) return true;
  error = Program + " (" + node.Name + ") did not say LISTENING in time\n" + node.Child->LogSoFar();
  return false;
}

bool TLoadNodes::StartOne(const std::string& program, const std::vector<std::string>& args, std::string& error) {
  Program = program;
  Nodes.resize(1);
  Nodes[0].Name = "server";
  Nodes[0].Args = args;
  return Launch(Nodes[0], error) && Listening(Nodes[0], error);
}

bool TLoadNodes::StartCluster(const std::string& program, const std::vector<std::string>& args, int32_t count,
                              std::string& error) {
  Program = program;
  Pg = std::make_unique<svctest::TPgCluster>();
  if (!Pg->Ready()) return error = "PostgreSQL: " + Pg->WhyNot(), false;
  const int redisPort = svctest::FreeLoopbackPort();
  if (redisPort == 0) return error = "no free loopback port for redis-server", false;
  Redis = std::make_unique<svctest::TRedisServer>(redisPort);
  if (!Redis->Ready()) return error = "Redis: " + Redis->WhyNot(), false;
  Nodes.resize(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    TNode& node = Nodes[static_cast<size_t>(k)];
    node.Name = std::string("n").append(std::to_string(k));
    node.Args = args;
    // Nodes of one seed would draw the same room codes and tokens.
    node.Args.insert(node.Args.end(), {"--db", Pg->Uri("postgres"), "--cluster",
                                       "redis://127.0.0.1:" + std::to_string(Redis->Port()), "--node", node.Name,
                                       "--seed-base", std::to_string(k + 1)});
  }
  // All start at once; each is then waited for in turn.
  for (TNode& node : Nodes)
    if (!Launch(node, error)) return false;
  return std::all_of(Nodes.begin(), Nodes.end(), [&](TNode& node) { return Listening(node, error); });
}

void TLoadNodes::TakeFigures() {
  for (TNode& node : Nodes)
    if (node.Child && node.Child->Id() > 0) node.Figures = FiguresOf(node.Child->Id());
}

void TLoadNodes::Kill(int32_t index) {
  TNode& node = Nodes[static_cast<size_t>(index)];
  if (!node.Child || node.Child->Id() <= 0) return;
  node.Figures = FiguresOf(node.Child->Id());
  node.Child->Signal(SIGKILL);
  node.Child->Reap(0);
  node.Ended = node.Child->HowEnded();
}

bool TLoadNodes::Restart(int32_t index, std::string& error) {
  TNode& node = Nodes[static_cast<size_t>(index)];
  node.Args = OnPort(node.Args, node.Port);
  ++node.Restarts;
  return Launch(node, error);
}

void TLoadNodes::Terminate() {
  for (TNode& node : Nodes)
    if (node.Child) node.Child->Signal(SIGTERM);
}

void TLoadNodes::KillAll() {
  for (TNode& node : Nodes)
    if (node.Child) node.Child->Signal(SIGKILL);
}

bool TLoadNodes::Reaped() {
  bool all = true;
  for (TNode& node : Nodes) {
    if (!node.Child || node.Child->Id() <= 0) continue;
    if (node.Child->Reap())
      node.Ended = node.Child->HowEnded();
    else
      all = false;
  }
  return all;
}

std::string TLoadNodes::HowEnded(int32_t index) const {
  const TNode& node = Nodes[static_cast<size_t>(index)];
  if (!node.Child) return "not ours to stop";
  return node.Ended.empty() ? "still running" : node.Ended;
}
