/*
 * Queues lines and closes while holding and sends them on Release, or forwards them at once; with
 * PerConnection set, HeldFor counts what each connection has queued, so that PassOn never
 * overtakes it.
 */
#include "HeldOutput.h"

const TSharedLine& THeldOutput::Shared(const std::string& line) {
  if (Last.Text() != line) Last = TSharedLine(line);
  return Last;
}

void THeldOutput::SendLine(TConnId id, const std::string& line) { SendShared(id, Shared(line)); }

void THeldOutput::SendShared(TConnId id, const TSharedLine& line) {
  if (Holding)
    Hold({id, line, {}, false, ccNormal});
  else
    Out.SendShared(id, line);
}

void THeldOutput::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  if (Holding)
    Hold({id, {}, reason, true, code});
  else
    Out.CloseConn(id, code, reason);
}

void THeldOutput::PassOn(TConnId id, const std::string& line) {
  // Without the counts nothing tells whether older lines wait, so the line goes the ordinary way.
  if (!PerConnection || HeldFor.contains(id)) return SendLine(id, line);
  Out.SendShared(id, Shared(line));
}

void THeldOutput::Hold(THeld held) {
  if (PerConnection) ++HeldFor[held.Id];
  Queue.push_back(std::move(held));
}

void THeldOutput::Unheld(TConnId id) {
  if (!PerConnection) return;
  const auto it = HeldFor.find(id);
  if (it != HeldFor.end() && --it->second <= 0) HeldFor.erase(it);
}

void THeldOutput::Release(size_t count) {
  for (; count > 0 && !Queue.empty(); --count) {
    const THeld h = std::move(Queue.front());
    Queue.pop_front();
    // Silence has already taken this entry off its connection's count, so Unheld must not run for
    // it again.
    if (h.Id == Silenced) continue;
    Unheld(h.Id);
    if (h.Close)
      Out.CloseConn(h.Id, h.Code, h.Reason);
    else
      Out.SendShared(h.Id, h.Line);
  }
}
