// Expert computer seats in the server's rooms: the search begins when the
// turn comes and its move is applied once both the search and the pace are
// over; a person taking the seat or the room closing drops it; and the same
// room seed gives the same moves however many threads search, or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeldSearches.h"
#include "PostQueue.h"
#include "SearchPool.h"
#include "ServerTestKit.h"

namespace {

using TLines = std::vector<std::string>;

// A real pool, counting the searches it was given and those it answered.
class TCountedSearches final : public TSearchPool {
public:
  TCountedSearches(int32_t threads, TPostQueue& loop) : Pool(threads, 100, loop.Post()) {
    Pool.AnswerTo([this](const TSearchJob& job) {
      ++Answered;
      Done(job);
    });
  }
  bool Submit(std::shared_ptr<TSearchJob> job) override {
    ++Submitted;
    return Pool.Submit(std::move(job));
  }
  TThreadSearchPool Pool;
  int32_t Submitted = 0;
  int32_t Answered = 0;
};

std::string WordOf(const std::string& line, size_t i) {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) start = line.find(' ', start) + 1;
  return line.substr(start, line.find(' ', start) - start);
}

TLines Moves(const TLines& lines) {
  TLines mv;
  for (const std::string& l : lines)
    if (l.rfind("mv ", 0) == 0) mv.push_back(l);
  return mv;
}

// A room of two expert computers (its maker left once the game began),
// watched by Eve.
struct TExpertRoom {
  TExpertRoom(TServerRig& rig, const std::string& maker) : Rig(rig) {
    const TConnId ann = rig.Hello(maker);
    Code = WordOf(rig.Say(ann, "create")[0], 1);
    rig.Say(ann, "config 2 0 0 2 0 0");
    Eve = rig.Hello("Eve" + maker);
    rig.Say(Eve, "watch " + Code);
    rig.Say(ann, "start");
    rig.Say(ann, "leave");
    rig.Out.Take(Eve);
  }
  TLines Seen() { return Moves(Rig.Out.Take(Eve)); }
  TServerRig& Rig;
  std::string Code;
  TConnId Eve = 0;
};

void UntilASearchWaits(TServerRig& rig, const THeldSearches& held) {
  UntilASearchWaits([&] { rig.Advance(rig.Settings.PaceMs); }, held);
}

TEST(ServerExpert, TheMoveWaitsForBothTheSearchAndThePace) {
  // What the room plays when everything happens on the logic's thread.
  TServerRig alone;
  TExpertRoom one(alone, "Ann");
  alone.Advance(alone.Settings.PaceMs * 30);
  const TLines want = one.Seen();
  ASSERT_GE(want.size(), 3u);

  const int64_t pace = TServerRig::Defaults().PaceMs;
  const struct {
    const char* Name;
    int64_t SearchMs;  // after the turn came
  } cases[] = {{"the search ends first", 200}, {"the pace passes first", pace + 700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THeldSearches held;
    TServerRig rig(TServerRig::Defaults(), &held);
    TExpertRoom room(rig, "Ann");
    TLines seen;
    while (seen.size() < 3) {
      UntilASearchWaits(rig, held);
      for (const std::string& forced : room.Seen()) seen.push_back(forced);
      rig.Advance(c.SearchMs);
      EXPECT_TRUE(room.Seen().empty()) << "nothing before the search is over";
      held.Finish();
      const int64_t left = std::max<int64_t>(0, pace - c.SearchMs);
      rig.Advance(left > 0 ? left - 1 : 0);
      if (left > 0) EXPECT_TRUE(room.Seen().empty()) << "nothing before the pace has passed";
      rig.Advance(left > 0 ? 1 : 0);
      const TLines now = room.Seen();
      ASSERT_EQ(now.size(), 1u) << "the move at once when both are over";
      seen.push_back(now[0]);
    }
    ASSERT_LE(seen.size(), want.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), want.begin()));
  }
}

TEST(ServerExpert, ASearchIsDroppedWhenItsSeatOrItsRoomGoes) {
  enum TWay { wyPersonSits, wyRoomCloses };
  for (const TWay way : {wyPersonSits, wyRoomCloses}) {
    SCOPED_TRACE(way == wyPersonSits ? "a person takes the seat" : "the room closes");
    THeldSearches held;
    TServerRig rig(TServerRig::Defaults(), &held);
    TExpertRoom room(rig, "Ann");
    // The search for seat 0, the seat a person joining takes.
    for (int i = 0; i < 50; ++i) {
      UntilASearchWaits(rig, held);
      if (held.Jobs.front()->Game.Turn() == 0) break;
      held.Finish();
      rig.Advance(rig.Settings.PaceMs);
    }
    const std::shared_ptr<TSearchJob> job = held.Jobs.front();
    ASSERT_EQ(job->Game.Turn(), 0);
    room.Seen();

    const TConnId bob = rig.Hello("Bob");
    if (way == wyPersonSits) {
      EXPECT_EQ(WordOf(rig.Say(bob, "join " + room.Code)[0], 2), "0");
    } else {
      rig.Say(room.Eve, "leave");
      EXPECT_EQ(rig.Server.Stats().Rooms, 0);
    }
    EXPECT_TRUE(job->Cancel->load()) << "the worker is told to stop";
    held.Finish();
    rig.Advance(rig.Settings.PaceMs * 10);
    EXPECT_TRUE(held.Jobs.empty()) << "the seat is nobody's search any more";
    if (way == wyRoomCloses) continue;
    EXPECT_TRUE(room.Seen().empty()) << "the turn is the person's";
    // The search cut short took no draw from the room's generator: when the
    // seat is left again, the computer's next search has the same seed.
    rig.Say(bob, "leave");
    ASSERT_EQ(held.Jobs.size(), 1u);
    EXPECT_EQ(held.Jobs.front()->Decision.Seed, job->Decision.Seed);
  }
}

// Several rooms at once, each with its own seed: the moves each room plays
// are the same with one thread, with four, and with none.
TEST(ServerExpert, TheSameSeedGivesTheSameMovesOnAnyNumberOfThreads) {
  constexpr size_t Rooms = 3, Wanted = 6;
  const auto play = [&](TSearchPool* searches, TPostQueue* loop, TCountedSearches* counted) {
    TServerRig rig(TServerRig::Defaults(), searches);
    std::vector<std::unique_ptr<TExpertRoom>> rooms;
    for (size_t r = 0; r < Rooms; ++r) rooms.push_back(std::make_unique<TExpertRoom>(rig, "P" + std::to_string(r)));
    std::map<std::string, TLines> seen;
    for (int step = 0; step < 200; ++step) {
      rig.Advance(rig.Settings.PaceMs);
      if (loop) EXPECT_TRUE(loop->RunUntil([&] { return counted->Answered == counted->Submitted; }));
      bool all = true;
      for (auto& room : rooms) {
        TLines& s = seen[room->Code];
        for (const std::string& l : room->Seen()) s.push_back(l);
        all = all && s.size() >= Wanted;
      }
      if (all) break;
    }
    for (auto& [code, lines] : seen) lines.resize(Wanted);
    return seen;
  };
  const auto alone = play(nullptr, nullptr, nullptr);
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TPostQueue loop;
    TCountedSearches counted(threads, loop);
    EXPECT_EQ(play(&counted, &loop, &counted), alone);
  }
}

}  // namespace
