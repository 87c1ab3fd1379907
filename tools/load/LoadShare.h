// A run too big for one process (the open-file limit is per process) plays
// in shares: each share a range of the rooms in a process of its own, which
// sends back what it saw; the first process keeps the nodes, kills one when
// asked, and adds the shares up into one report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "LoadReport.h"

struct TLoadShare {
  int32_t FirstRoom = 0;  // the rooms this process plays: FirstRoom on
  int32_t Rooms = 0;
  // A share of another process's run: the nodes are not ours, and their
  // kill is told us by SIGUSR1.
  bool Worker = false;
};

// Each share's rooms, as even as they go; shares of at most perProcess connections.
int32_t SharesFor(int32_t connections, int32_t perProcess);
TLoadShare ShareOf(int32_t connections, int32_t shares, int32_t index);

// What a share saw, as bytes through a pipe, and back.
std::string PackShare(const TLoadStats& s);
bool UnpackShare(std::string_view bytes, TLoadStats& s);
// Adds a share's figures to the run's: counts summed, times and echoes
// pooled, the first and last moments kept, the nodes' connections summed.
void AddShare(TLoadStats& run, const TLoadStats& share);
