// Output the room logic holds back until what it shows has been kept: lines
// and closes queue in their order and go out, oldest first, on Release.
// Without holding it passes everything straight through.
//
// A room says the same line to each of its members in turn: a line equal to
// the one before it reuses that one's bytes, held or passed on, so that the
// transport queues one buffer for all of them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "ServerOutput.h"

class THeldOutput final : public TServerOutput {
public:
  THeldOutput(TServerOutput& out, bool holding) : Out(out), Holding(holding) {}

  void SendLine(TConnId id, const std::string& line) override;
  void SendShared(TConnId id, const TSharedLine& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  // A line another node's store has kept already: it goes out at once,
  // unless lines held here for the same connection must go first. Only
  // once CountPerConnection has been called; before, it is held like any.
  void PassOn(TConnId id, const std::string& line);
  void CountPerConnection() { PerConnection = true; }

  // How much is held now.
  size_t Held() const { return Queue.size(); }
  // The oldest count of what is held go out, in the order they came.
  void Release(size_t count);
  // What is held for these connections is dropped where it stands (its
  // place still counts towards Release): it showed what was not kept.
  template <class TIds>
  void Silence(const TIds& ids) {
    for (THeld& h : Queue)
      if (ids.contains(h.Id)) {
        Unheld(h.Id);
        h.Id = Silenced;
      }
  }

private:
  struct THeld {
    TConnId Id;
    TSharedLine Line;    // none for a close
    std::string Reason;  // the close's
    bool Close;
    TCloseCode Code;
  };

  // The line as one buffer: the last one's when the text is the same.
  const TSharedLine& Shared(const std::string& line);
  void Hold(THeld held);
  void Unheld(TConnId id);

  static constexpr TConnId Silenced = 0;  // no connection has id 0

  TServerOutput& Out;
  const bool Holding;
  std::deque<THeld> Queue;
  TSharedLine Last;  // the line sent last (kept: one short line)
  bool PerConnection = false;
  std::unordered_map<TConnId, int32_t> HeldFor;  // with PerConnection: what is held for each
};
