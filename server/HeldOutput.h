// Output the room logic holds back until what it shows has been kept: lines
// and closes queue in their order and go out together on Release. Without
// holding it passes everything straight through.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ServerOutput.h"

class THeldOutput final : public TServerOutput {
public:
  THeldOutput(TServerOutput& out, bool holding) : Out(out), Holding(holding) {}

  void SendLine(TConnId id, const std::string& line) override;
  void CloseConn(TConnId id, TCloseCode code, const std::string& reason) override;

  // Everything held goes out, in the order it came.
  void Release();
  bool Empty() const { return Held.empty(); }

private:
  struct THeld {
    TConnId Id;
    std::string Text;  // the line, or the close's reason
    bool Close;
    TCloseCode Code;
  };

  TServerOutput& Out;
  const bool Holding;
  std::vector<THeld> Held;
};
