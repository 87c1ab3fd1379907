#include "HeldOutput.h"

void THeldOutput::SendLine(TConnId id, const std::string& line) {
  if (Holding)
    Queue.push_back({id, line, false, ccNormal});
  else
    Out.SendLine(id, line);
}

void THeldOutput::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (Holding)
    Queue.push_back({id, reason, true, code});
  else
    Out.CloseConn(id, code, reason);
}

void THeldOutput::Release(size_t count) {
  for (; count > 0 && !Queue.empty(); --count) {
    const THeld h = std::move(Queue.front());
    Queue.pop_front();
    if (h.Close)
      Out.CloseConn(h.Id, h.Code, h.Text);
    else
      Out.SendLine(h.Id, h.Text);
  }
}
