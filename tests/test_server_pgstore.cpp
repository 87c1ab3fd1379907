// Keeping rooms in PostgreSQL beyond what any store does: a database of a
// later server refused, and the address's password never said; a lost
// connection costs one commit; several servers sharing one database, each
// writing only the rooms it owns and naming its logs apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "StoreTestKit.h"

namespace {

using namespace storetest;

// What a statement finds, as a number.
int64_t Number(const TStorePlace& place, const std::string& sql) { return place.Count(sql); }

TEST(PgStore, AnEmptyDatabaseIsMadeAndOneOfALaterServerIsRefused) {
  const TStorePlace place(skPostgres);
  {
    TRun run(place.Target());
    run.Say(run.Hello("A"), "create");
  }
  EXPECT_EQ(Number(place, "SELECT max(version) FROM store_version"), 2);
  EXPECT_EQ(Number(place, "SELECT count(*) FROM rooms"), 1);
  ASSERT_EQ(place.Ask("UPDATE store_version SET version = 3"), "");
  // The address may hold a password; sentences name the database only.
  std::string withPassword = place.Target();
  withPassword.insert(withPassword.find('@'), ":s3cret");
  std::string elsewhere = withPassword;
  elsewhere.replace(elsewhere.find("@/") + 2, 0, "no_such_");
  const struct {
    std::string Db;
    const char* Says;
  } cases[] = {
      {withPassword, " was written by a newer server"},
      {elsewhere, "cannot reach the PostgreSQL database no_such_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    TPgStore store;
    std::string error;
    EXPECT_FALSE(store.Open(c.Db, "", error));
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
  EXPECT_EQ(Number(place, "SELECT count(*) FROM rooms"), 1) << "left as it was";
}

// The server ends the store's session: the commit under way fails, the
// logic tries again, and the next commit connects anew and gets through.
TEST(PgStore, ALostConnectionFailsOneCommitAndTheNextConnectsAgain) {
  const TStorePlace place(skPostgres);
  std::string code;
  {
    TRun run(place.Target(), QuietSettings(), true);
    const TConnId a = run.Hello("A");
    code = WordOf(run.Say(a, "create")[0], 1);
    const std::string cut = place.Ask(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid()");
    ASSERT_EQ(cut, "1");
    run.Say(a, "config 2 0 31 1 0 1");
    EXPECT_NE(std::find(run.Log.begin(), run.Log.end(),
                        "database: a commit failed; what it would show waits while it is tried again"),
              run.Log.end());
    run.Advance(250);
    EXPECT_EQ(run.Log.back(), "database: written again, every room as it stands");
  }
  TRun again(place.Target());
  const TConnId w = again.Hello("W");
  const TLines seen = again.Say(w, "watch " + code);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1].substr(0, 19), "lobby 2 0 31 1 0 1 ") << "the change made while the connection was lost";
}

// Two servers, "a" and "b", on one database: b takes over a room a wrote.
// a's next commit of that room writes nothing of it and reports it lost,
// just before that commit's outcome, while a's other room in the same
// commit is kept; each server names its logs apart.
TEST(PgStore, AClaimedRoomIsLostToItsFormerOwnerAndLogNamesNeverCollide) {
  const TStorePlace place(skPostgres);
  TRun a(place.Target(), QuietSettings(), true, {}, "a");
  const std::string taken = ComputerRoom(a, "Ann");
  const std::string kept = ComputerRoom(a, "Bob");
  const auto play = [](TRun& run, int paces) {
    for (int i = 0; i < paces; ++i) run.Advance(run.Rig.Settings.PaceMs);
  };
  play(a, 60);  // past the away players' grace
  const auto logged = [&](const std::string& code) {
    return Number(place, "SELECT count(*) FROM journal j JOIN rooms r ON r.log = j.log WHERE r.code = '" + code + "'");
  };
  ASSERT_GT(logged(taken), 5);
  const auto owner = [&](const std::string& code) { return place.Ask("SELECT owner FROM rooms WHERE code = '" + code + "'"); };
  EXPECT_EQ(owner(taken), "a");

  TServerSettings other = QuietSettings();
  other.SeedBase = 8;  // codes of its own
  TRun b(place.Target(), other, false, {}, "b");
  EXPECT_EQ(b.Logic->Stats().Rooms, 0) << "a server of several loads no room: each is claimed";
  const struct {
    std::string Code;
    bool Found;
  } claims[] = {{taken, true}, {"NOSUCH", false}};
  TStoredRoom claimed;
  for (const auto& c : claims) {
    bool answered = false;
    b.Store->Claim(c.Code, [&](bool ok, bool found, TStoredRoom room) {
      answered = true;
      EXPECT_TRUE(ok);
      EXPECT_EQ(found, c.Found) << c.Code;
      if (found) claimed = std::move(room);
    });
    EXPECT_TRUE(answered) << "within the call before the store writes aside";
  }
  EXPECT_EQ(owner(taken), "b");
  EXPECT_EQ(claimed.Code, taken);
  EXPECT_EQ(static_cast<int64_t>(claimed.Moves.size()), logged(taken));
  EXPECT_EQ(claimed.Seats[0].Name, "Ann");

  std::vector<std::string> lost;
  bool beforeDone = false;
  a.Store->OnLost([&](const std::vector<std::string>& codes) {
    lost.insert(lost.end(), codes.begin(), codes.end());
    beforeDone = a.Logic->Committing();
  });
  const int64_t keptBefore = logged(kept), takenBefore = logged(taken);
  play(a, 3);
  EXPECT_EQ(std::set<std::string>(lost.begin(), lost.end()), std::set<std::string>{taken}) << "in every commit of it";
  EXPECT_TRUE(beforeDone) << "told while the commit's outcome was still to come";
  EXPECT_EQ(logged(taken), takenBefore) << "nothing of a lost room written";
  EXPECT_EQ(owner(taken), "b");
  EXPECT_GT(logged(kept), keptBefore) << "the rest of the commit kept";

  // b makes rooms of its own: no log is named twice.
  ComputerRoom(b, "Cy");
  ComputerRoom(b, "Di");
  play(b, 2);
  EXPECT_EQ(Number(place, "SELECT count(*) FROM rooms WHERE owner = 'b'"), 3);
  EXPECT_EQ(Number(place, "SELECT count(DISTINCT log) FROM rooms"), 4);
  EXPECT_EQ(Number(place, "SELECT count(*) FROM (SELECT log FROM journal GROUP BY log HAVING count(*) <> "
                          "count(DISTINCT seq)) AS twice"),
            0);
}

}  // namespace
