#include "Admission.h"

#include <utility>

void TAdmission::Wait(TAdmitStage stage, TStep step) {
  (stage == asGoingOn ? GoingOn : Arriving).push_back(std::move(step));
}

bool TAdmission::RunTurn() {
  if (Waiting() == 0) return false;
  // After a wait with nothing queued the loop was idle, or busy with work
  // that was no newcomer's to share a turn with: the turn begins now.
  const int64_t begun = Continued ? LastEnd : Clock();
  do {
    Next()();
  } while (Waiting() > 0 && Clock() - begun < Budget);
  Continued = Waiting() > 0;
  LastEnd = Clock();
  return Continued;
}

TAdmission::TStep TAdmission::Next() {
  std::deque<TStep>& from = GoingOn.empty() ? Arriving : GoingOn;
  TStep step = std::move(from.front());
  from.pop_front();
  return step;
}
