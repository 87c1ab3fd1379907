// A scripted stand-in for the network link: it keeps the link contract
// (Connect and Close are silent and drop what the old connection had not
// delivered; Poll hands over the scripted states and lines in order and stops
// when a handler closed or reconnected) and records what was sent.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DravNet.h"

// What the link saw, kept beyond the link's own lifetime.
struct TLinkLog {
  int Connects = 0;
  int Closes = 0;
  bool Destroyed = false;
  bool HandlersSetAtLastClose = false;
  std::string Host;
  int32_t Port = 0;
  std::string Path;
  bool Secure = false;
};

class TFakeLink : public TNetLink {
public:
  explicit TFakeLink(std::shared_ptr<TLinkLog> log) : FLog(std::move(log)) {}
  ~TFakeLink() override { FLog->Destroyed = true; }

  void Connect(const std::string& host, int32_t port, const std::string& path,
               bool secure) override {
    Drop();
    ++FLog->Connects;
    FLog->Host = host;
    FLog->Port = port;
    FLog->Path = path;
    FLog->Secure = secure;
    LastError.clear();
    State = lsConnecting;
  }
  void Send(const std::string& line) override {
    if (State == lsOpen) Sent.push_back(line);
  }
  void Close() override {
    ++FLog->Closes;
    FLog->HandlersSetAtLastClose = OnLine || OnState;
    Drop();
  }
  void Poll() override {
    const int generation = FGeneration;
    std::deque<TItem> items;
    items.swap(FScript);
    for (const TItem& it : items) {
      if (FGeneration != generation) break;
      if (it.IsState) {
        State = it.State;
        if (!it.Text.empty()) LastError = it.Text;
        if (OnState) OnState();
      } else if (OnLine) {
        OnLine(it.Text);
      }
    }
  }

  void QueueState(TLinkState s, const std::string& reason = "") {
    FScript.push_back({true, s, reason});
  }
  void QueueLine(const std::string& line) { FScript.push_back({false, lsClosed, line}); }

  std::vector<std::string> Sent;

private:
  struct TItem {
    bool IsState;
    TLinkState State;
    std::string Text;
  };
  void Drop() {
    State = lsClosed;
    FScript.clear();
    ++FGeneration;
  }
  std::shared_ptr<TLinkLog> FLog;
  std::deque<TItem> FScript;
  int FGeneration = 0;
};

// What the controller's LinkFactory is set to in tests: every link it makes
// is a fake one writing to log, and newest points at the latest, for the
// test to script the server's side.
inline std::function<std::unique_ptr<TNetLink>()> FakeLinkFactory(
    TFakeLink*& newest, std::shared_ptr<TLinkLog> log = std::make_shared<TLinkLog>()) {
  return [&newest, log] {
    auto link = std::make_unique<TFakeLink>(log);
    newest = link.get();
    return link;
  };
}

