#include "HeldOutput.h"

void THeldOutput::SendLine(TConnId id, const std::string& line) {
  if (Holding)
    Held.push_back({id, line, false, ccNormal});
  else
    Out.SendLine(id, line);
}

void THeldOutput::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (Holding)
    Held.push_back({id, reason, true, code});
  else
    Out.CloseConn(id, code, reason);
}

void THeldOutput::Release() {
  for (const THeld& h : Held) {
    if (h.Close)
      Out.CloseConn(h.Id, h.Code, h.Text);
    else
      Out.SendLine(h.Id, h.Text);
  }
  Held.clear();
}
