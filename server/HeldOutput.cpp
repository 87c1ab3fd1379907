#include "HeldOutput.h"

const TSharedLine& THeldOutput::Shared(const std::string& line) {
  if (Last.Text() != line) Last = TSharedLine(line);
  return Last;
}

void THeldOutput::SendLine(TConnId id, const std::string& line) { SendShared(id, Shared(line)); }

void THeldOutput::SendShared(TConnId id, const TSharedLine& line) {
  if (Holding)
    Queue.push_back({id, line, {}, false, ccNormal});
  else
    Out.SendShared(id, line);
}

void THeldOutput::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (Holding)
    Queue.push_back({id, {}, reason, true, code});
  else
    Out.CloseConn(id, code, reason);
}

void THeldOutput::Release(size_t count) {
  for (; count > 0 && !Queue.empty(); --count) {
    const THeld h = std::move(Queue.front());
    Queue.pop_front();
    if (h.Id == Silenced) continue;
    if (h.Close)
      Out.CloseConn(h.Id, h.Code, h.Reason);
    else
      Out.SendShared(h.Id, h.Line);
  }
}
