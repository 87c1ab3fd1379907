// vaskel-load in several processes: each plays a share of the rooms and
// sends back what it saw, and the run's report adds the shares up.
#include <gtest/gtest.h>

#include <chrono>

#include "LoadShare.h"

namespace {

using std::chrono::milliseconds;

// Every room is played by exactly one share, the shares as even as they go.
TEST(LoadShare, SharesCoverEveryRoomOnce) {
  struct TCase {
    int32_t Connections, Shares;
  };
  // Four connections make a room, so 48 over 5 shares is 12 rooms in shares of two or three, and
  // 44 over 11 is exactly one room each.
  for (const TCase c : {TCase{30000, 2}, TCase{30000, 3}, TCase{48, 5}, TCase{40, 1}, TCase{44, 11}}) {
    int32_t next = 0, least = c.Connections, most = 0;
    for (int32_t i = 0; i < c.Shares; ++i) {
      const TLoadShare share = ShareOf(c.Connections, c.Shares, i);
      // Each share must begin where the one before ended, which rules out gaps and overlaps; the
      // total after the loop then shows that no room is left over at the end.
      EXPECT_EQ(share.FirstRoom, next) << c.Connections << "/" << c.Shares << " share " << i;
      EXPECT_EQ(share.Worker, c.Shares > 1);
      next += share.Rooms;
      least = std::min(least, share.Rooms), most = std::max(most, share.Rooms);
    }
    EXPECT_EQ(next, c.Connections / 4) << c.Connections << "/" << c.Shares;
    EXPECT_LE(most - least, 1) << c.Connections << "/" << c.Shares;
  }
  EXPECT_EQ(SharesFor(30000, 19936), 2);
  EXPECT_EQ(SharesFor(19936, 19936), 1);
  // 10002 connections hold 2500 whole rooms, so three shares cover the 7500 rooms exactly.
  EXPECT_EQ(SharesFor(30000, 10002), 3) << "a share holds whole rooms";
}

// Figures grow with n, so shares 1 and 2 add up to three times the factor, and their earliest
// start and latest end come from different shares.
TLoadStats AShare(int32_t n, SteadyClock::time_point t0) {
  TLoadStats s;
  s.HeldAtEnd = 10 * n, s.Dropped = n, s.Reconnects = n, s.RoomsBroken = n, s.Moves = 100 * n, s.MovesLost = n;
  s.LatencyUs = {n * 1000};
  s.LatencySent = {t0 + milliseconds(n)};
  s.BackUs = {n * 7};
  s.Notes = {"note " + std::to_string(n)};
  s.FirstStart = t0 + milliseconds(n), s.AllStarted = t0 + milliseconds(10 * n);
  s.Ended = t0 + milliseconds(100 * n);
  s.EndReason = "time limit reached";
  s.SharesCpu = 1.5 * n;
  s.Nodes.resize(2);
  s.Nodes[0].HeldAtEnd = n, s.Nodes[1].HeldAtEnd = 2 * n, s.Nodes[1].MostHeld = 3 * n;
  return s;
}

TEST(LoadShare, WhatASharePacksComesBackAndAddsUp) {
  const auto t0 = SteadyClock::now();
  TLoadStats run;
  run.Nodes.resize(2);
  for (int32_t n : {1, 2}) {
    // A fresh target for each share, so nothing from the one before can be counted again.
    TLoadStats back;
    ASSERT_TRUE(UnpackShare(PackShare(AShare(n, t0)), back)) << n;
    AddShare(run, back);
  }
  EXPECT_EQ(run.HeldAtEnd, 30);
  EXPECT_EQ(run.Dropped, 3);
  EXPECT_EQ(run.Reconnects, 3);
  EXPECT_EQ(run.RoomsBroken, 3);
  EXPECT_EQ(run.Moves, 300);
  EXPECT_EQ(run.MovesLost, 3);
  // Samples are appended in the order the shares are added, which keeps each latency at the same
  // index as its sending time.
  EXPECT_EQ(run.LatencyUs, (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(run.LatencySent, (std::vector<SteadyClock::time_point>{t0 + milliseconds(1), t0 + milliseconds(2)}));
  EXPECT_EQ(run.BackUs, (std::vector<int64_t>{7, 14}));
  EXPECT_EQ(run.Notes, (std::vector<std::string>{"note 1", "note 2"}));
  EXPECT_EQ(run.FirstStart, t0 + milliseconds(1)) << "the earliest";
  EXPECT_EQ(run.AllStarted, t0 + milliseconds(20)) << "the latest";
  EXPECT_EQ(run.Ended, t0 + milliseconds(200));
  EXPECT_EQ(run.EndReason, "time limit reached");
  EXPECT_DOUBLE_EQ(run.SharesCpu, 4.5);
  EXPECT_EQ(run.Nodes[0].HeldAtEnd, 3);
  EXPECT_EQ(run.Nodes[1].HeldAtEnd, 6);
  // Peaks are summed across shares, 3 + 6; taking the larger would give 6.
  EXPECT_EQ(run.Nodes[1].MostHeld, 9);

  TLoadStats cut;
  // Losing only the last byte must already make unpacking fail.
  const std::string bytes = PackShare(AShare(1, t0));
  EXPECT_FALSE(UnpackShare(std::string_view(bytes).substr(0, bytes.size() - 1), cut)) << "a share cut short";
}

}  // namespace
