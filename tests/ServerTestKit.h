// The server's logic without sockets: a fake transport that keeps every line
// per connection, a clock the test moves, and an in-process link through
// which the program's own online client talks to the logic directly.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DravClient.h"
#include "DravNet.h"
#include "GameServer.h"

class TFakeTransport : public TServerOutput {
public:
  void SendLine(TConnId id, const std::string& line) override { Lines[id].push_back(line); }
  void CloseConn(TConnId id, TCloseCode code, const std::string&) override { Closes[id] = code; }

  // The lines the connection got since the last call.
  std::vector<std::string> Take(TConnId id) {
    std::vector<std::string> out = std::move(Lines[id]);
    Lines[id].clear();
    return out;
  }

  std::map<TConnId, std::vector<std::string>> Lines;
  std::map<TConnId, TCloseCode> Closes;
};

// The server under test with a clock of the test's own. Time passes only
// through Advance, which runs every Tick that falls due on the way.
class TServerRig {
public:
  explicit TServerRig(TServerSettings settings = Defaults(), TSearchPool* searches = nullptr)
      : Settings(settings), Server(Settings, Out, [this] { return Now; }, nullptr, nullptr, nullptr, searches) {}

  static TServerSettings Defaults() {
    TServerSettings s;
    s.SeedBase = 7;
    return s;
  }

  void Advance(int64_t ms) {
    const int64_t end = Now + ms;
    for (int guard = 0; guard < 1000000; ++guard) {
      const int64_t due = Server.NextDue();
      if (due > end) break;
      Now = std::max(Now, due);
      Server.Tick();
    }
    Now = end;
  }

  // A connection that has said hello with this name; its "ok" is taken.
  TConnId Hello(const std::string& name, const std::string& address = "10.0.0.1") {
    const TConnId id = ++LastId;
    EXPECT_TRUE(Server.Open(id, address));
    Server.Line(id, "hello 4 " + std::string(GameVersion) + " " + name);
    EXPECT_EQ(Out.Take(id), std::vector<std::string>{"ok"});
    return id;
  }

  std::vector<std::string> Say(TConnId id, const std::string& line) {
    Server.Line(id, line);
    return Out.Take(id);
  }

  TServerSettings Settings;
  int64_t Now = 1000000;
  TFakeTransport Out;
  TGameServer Server;
  TConnId LastId = 0;
};

// A TNetLink that speaks straight to the rig's server: what the client sends
// arrives at once, what the server sends waits for the client's Poll.
class TRigLink : public TNetLink {
public:
  explicit TRigLink(TServerRig& rig) : Rig(rig) {}
  ~TRigLink() override { Close(); }

  void Connect(const std::string&, int32_t, const std::string&, bool) override {
    Close();
    LastError.clear();
    Id = ++Rig.LastId;
    State = lsConnecting;
    Opened = Rig.Server.Open(Id, "10.0.0." + std::to_string(Id % 200));
  }
  void Send(const std::string& line) override {
    if (State == lsOpen && !Broken && !Rig.Out.Closes.contains(Id)) Rig.Server.Line(Id, line);
  }
  void Close() override {
    if (Id != 0 && !Broken && !Rig.Out.Closes.contains(Id)) Rig.Server.Closed(Id);
    Id = 0;
    Broken = false;
    State = lsClosed;
  }
  void Poll() override {
    if (Id == 0) return;
    const TConnId id = Id;
    if (State == lsConnecting && Opened) {
      State = lsOpen;
      if (OnState) OnState();
    }
    for (const std::string& line : Rig.Out.Take(id)) {
      if (Id != id) return;
      if (OnLine) OnLine(line);
    }
    if (Id == id && (Broken || Rig.Out.Closes.contains(id))) {
      Broken = false;
      State = lsClosed;
      Id = 0;
      if (OnState) OnState();
    }
  }
  // The connection breaks without a word, as when a network goes down; the
  // next Poll reports it.
  void Break() {
    if (Id == 0 || Broken) return;
    Rig.Server.Closed(Id);
    Broken = true;
  }

private:
  TServerRig& Rig;
  TConnId Id = 0;
  bool Opened = false;
  bool Broken = false;
};
