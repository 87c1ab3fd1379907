#include "LoadShare.h"

#include <algorithm>
#include <cstring>

namespace {

using TTime = SteadyClock::time_point;

// Writes each field, or reads it back: the list of fields is one, in Fields.
struct TPacker {
  std::string Bytes;
  template <class T>
  void Raw(const T& v) {
    Bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void operator()(int32_t& v) { Raw(v); }
  void operator()(int64_t& v) { Raw(v); }
  void operator()(double& v) { Raw(v); }
  void operator()(TTime& t) { Raw(t.time_since_epoch().count()); }
  void operator()(std::optional<TTime>& t) {
    Raw(static_cast<char>(t.has_value()));
    if (t) (*this)(*t);
  }
  void operator()(std::string& s) {
    Raw(static_cast<uint64_t>(s.size()));
    Bytes += s;
  }
  template <class T>
  void operator()(std::vector<T>& v) {
    Raw(static_cast<uint64_t>(v.size()));
    for (T& x : v) (*this)(x);
  }
};

struct TUnpacker {
  std::string_view Bytes;
  bool Ok = true;
  template <class T>
  void Raw(T& v) {
    if (Bytes.size() < sizeof v) {
      Ok = false;
      return;
    }
    std::memcpy(&v, Bytes.data(), sizeof v);
    Bytes.remove_prefix(sizeof v);
  }
  void operator()(int32_t& v) { Raw(v); }
  void operator()(int64_t& v) { Raw(v); }
  void operator()(double& v) { Raw(v); }
  void operator()(TTime& t) {
    TTime::rep count = 0;
    Raw(count);
    t = TTime(TTime::duration(count));
  }
  void operator()(std::optional<TTime>& t) {
    char has = 0;
    Raw(has);
    t.reset();
    if (has) (*this)(t.emplace());
  }
  void operator()(std::string& s) {
    uint64_t size = 0;
    Raw(size);
    if (!Ok || size > Bytes.size()) return void(Ok = false);
    s.assign(Bytes.substr(0, size));
    Bytes.remove_prefix(size);
  }
  template <class T>
  void operator()(std::vector<T>& v) {
    uint64_t size = 0;
    Raw(size);
    if (!Ok || size > Bytes.size()) return void(Ok = false);
    v.resize(size);
    for (T& x : v) (*this)(x);
  }
};

// What a share's players see; the nodes' figures are the first process's.
template <class TIo>
void Fields(TIo& io, TLoadStats& s, std::vector<int32_t>& nodeHeld) {
  for (int32_t* n : {&s.Held, &s.MostHeld, &s.HeldAtEnd, &s.ConnectFailed, &s.Dropped, &s.Reconnects, &s.Away,
                     &s.GaveUp, &s.RoomsDone, &s.RoomsBroken, &s.Games, &s.Starts})
    io(*n);
  for (int64_t* n : {&s.MovesLost, &s.MovesUnchecked, &s.Moves, &s.Mismatches, &s.Rejected, &s.Refusals, &s.NoMove})
    io(*n);
  for (std::vector<int64_t>* v : {&s.BackUs, &s.LatencyUs, &s.SettledLatencyUs, &s.LoopLagUs}) io(*v);
  io(s.LatencySent);
  io(s.Notes);
  io(s.FirstStart), io(s.AllHello), io(s.AllStarted);
  io(s.Ended);
  io(s.EndReason);
  io(s.SharesCpu);
  io(nodeHeld);
}

template <class T>
void Pool(std::vector<T>& into, const std::vector<T>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

void Earliest(std::optional<TTime>& into, const std::optional<TTime>& from) {
  if (from && (!into || *from < *into)) into = from;
}

void Latest(std::optional<TTime>& into, const std::optional<TTime>& from) {
  if (from && (!into || *from > *into)) into = from;
}

}  // namespace

int32_t SharesFor(int32_t connections, int32_t perProcess) {
  const int32_t per = std::max(4, perProcess / 4 * 4);
  return (connections + per - 1) / per;
}

TLoadShare ShareOf(int32_t connections, int32_t shares, int32_t index) {
  const int32_t rooms = connections / 4, base = rooms / shares, extra = rooms % shares;
  return {index * base + std::min(index, extra), base + (index < extra ? 1 : 0), shares > 1};
}

std::string PackShare(const TLoadStats& s) {
  TLoadStats copy = s;
  std::vector<int32_t> nodeHeld;
  for (const TNodeStats& n : s.Nodes) nodeHeld.insert(nodeHeld.end(), {n.HeldAtEnd, n.MostHeld});
  TPacker out;
  Fields(out, copy, nodeHeld);
  return std::move(out.Bytes);
}

bool UnpackShare(std::string_view bytes, TLoadStats& s) {
  TUnpacker in{bytes};
  std::vector<int32_t> nodeHeld;
  Fields(in, s, nodeHeld);
  s.Nodes.clear();
  for (size_t i = 0; i + 1 < nodeHeld.size(); i += 2) {
    s.Nodes.emplace_back();
    s.Nodes.back().HeldAtEnd = nodeHeld[i];
    s.Nodes.back().MostHeld = nodeHeld[i + 1];
  }
  return in.Ok && in.Bytes.empty();
}

void AddShare(TLoadStats& run, const TLoadStats& share) {
  for (auto field : {&TLoadStats::Held, &TLoadStats::MostHeld, &TLoadStats::HeldAtEnd, &TLoadStats::ConnectFailed,
                     &TLoadStats::Dropped, &TLoadStats::Reconnects, &TLoadStats::Away, &TLoadStats::GaveUp,
                     &TLoadStats::RoomsDone, &TLoadStats::RoomsBroken, &TLoadStats::Games, &TLoadStats::Starts})
    run.*field += share.*field;
  for (auto field : {&TLoadStats::MovesLost, &TLoadStats::MovesUnchecked, &TLoadStats::Moves, &TLoadStats::Mismatches,
                     &TLoadStats::Rejected, &TLoadStats::Refusals, &TLoadStats::NoMove})
    run.*field += share.*field;
  for (auto field : {&TLoadStats::BackUs, &TLoadStats::LatencyUs, &TLoadStats::SettledLatencyUs, &TLoadStats::LoopLagUs})
    Pool(run.*field, share.*field);
  Pool(run.LatencySent, share.LatencySent);
  for (const std::string& note : share.Notes)
    if (run.Notes.size() < NotesKept) run.Notes.push_back(note);
  Earliest(run.FirstStart, share.FirstStart);
  Latest(run.AllHello, share.AllHello);
  Latest(run.AllStarted, share.AllStarted);
  run.Ended = std::max(run.Ended, share.Ended);
  if (run.EndReason.empty()) run.EndReason = share.EndReason;
  run.SharesCpu += share.SharesCpu;
  for (size_t i = 0; i < std::min(run.Nodes.size(), share.Nodes.size()); ++i) {
    run.Nodes[i].HeldAtEnd += share.Nodes[i].HeldAtEnd;
    run.Nodes[i].MostHeld += share.Nodes[i].MostHeld;
  }
}
