#include "RateWindow.h"

int32_t TRateWindow::Count(int64_t now, const TRate& rate) {
  size_t gone = 0;
  while (Head + gone < Times.size() && Times[Head + gone] <= now - rate.WindowMs) ++gone;
  Forget(gone);
  return static_cast<int32_t>(Times.size() - Head);
}

void TRateWindow::Add(int64_t now, const TRate& rate) {
  Times.push_back(now);
  const size_t held = Times.size() - Head;
  if (held > static_cast<size_t>(rate.Most)) Forget(held - static_cast<size_t>(rate.Most));
}

void TRateWindow::Clear() {
  Times.clear();
  Head = 0;
}

int64_t TRateWindow::ClearsAt(const TRate& rate) const {
  return Times.size() > Head ? Times.back() + rate.WindowMs : 0;
}

// Moves the start on; the vector is compacted once the forgotten part is
// at least as large as the rest, which keeps each event's cost constant.
void TRateWindow::Forget(size_t n) {
  Head += n;
  if (Head == Times.size()) {
    Clear();
  } else if (Head >= 16 && Head * 2 >= Times.size()) {
    Times.erase(Times.begin(), Times.begin() + static_cast<std::ptrdiff_t>(Head));
    Head = 0;
  }
}
