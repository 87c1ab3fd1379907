// Output the room logic holds back until what it shows has been kept: lines
// and closes queue in their order and go out, oldest first, on Release.
// Without holding it passes everything straight through.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "ServerOutput.h"

class THeldOutput final : public TServerOutput {
public:
  THeldOutput(TServerOutput& out, bool holding) : Out(out), Holding(holding) {}

  void SendLine(TConnId id, const std::string& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  // How much is held now.
  size_t Held() const { return Queue.size(); }
  // The oldest count of what is held go out, in the order they came.
  void Release(size_t count);

private:
  struct THeld {
    TConnId Id;
    std::string Text;  // the line, or the close's reason
    bool Close;
    TCloseCode Code;
  };

  TServerOutput& Out;
  const bool Holding;
  std::deque<THeld> Queue;
};
