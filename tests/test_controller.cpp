// The controller's core: start-up, settings, the saved game and the action
// table, plus whole games played through the same calls the window makes.
#include <gtest/gtest.h>

#include <algorithm>

#include "ControllerTestUtil.h"
#include "PastGames.h"

using testutil::ControllerHarness;

namespace {

// Plays the user's turn through clicks: the card, the marble when it is not
// picked automatically, then the spot. Returns false if nothing happened.
bool PlayTurnByClicks(ControllerHarness& h, int32_t pick) {
  TDravController& c = *h.Ctrl;
  TDravGame& g = Peer::Game(c);
  // A discard takes two clicks on the same card, one to choose it and one to confirm. AwaitInput
  // turning false is the sign that the controller accepted it.
  if (g.Await()) {
    const int32_t slot = pick % g.HandCount(0);
    h.ClickCard(slot);
    h.ClickCard(slot);
    return !c.Selection().AwaitInput;
  }
  if (c.Selection().Moves.Count == 0) return false;
  // The remainder keeps any pick within the list, so callers can pass a growing number and reach
  // different moves without knowing how many there are.
  const int32_t k = pick % c.Selection().Moves.Count;
  const TMove mv = c.Selection().Moves[k];
  // The controller may already have chosen the card or marble by itself, so only what differs from
  // the wanted move is clicked, and the selection is checked again before going on.
  if (c.Selection().Card != mv.CardIdx) h.ClickCard(mv.CardIdx);
  if (c.Selection().Card != mv.CardIdx) return false;
  if (c.Selection().Marble != mv.Marble) {
    double x, y, lift;
    // Asks where the marble is drawn now, so the click lands on it wherever it stands; the lift is
    // not needed for that.
    c.MarblePos(mv.Marble, x, y, lift);
    h.ClickBoard(x, y);
  }
  if (c.Selection().Marble != mv.Marble) return false;
  for (int32_t t = 0; t < c.TargetCount(); ++t) {
    // A target's Move is an index into Selection().Moves, so this finds the spot of exactly move k
    // and not just a spot the marble can reach.
    if (c.GetTarget(t).Move != k) continue;
    // Copied, because the place is needed again for a second click and the first click may change
    // the targets.
    const TTarget spot = c.GetTarget(t);
    h.ClickBoard(spot.X, spot.Y);
    // Two moves may end on one spot; a second click there decides.
    if (c.Selection().AwaitInput) h.ClickBoard(spot.X, spot.Y);
    return !c.Selection().AwaitInput;
  }
  return false;
}

}  // namespace

TEST(ControllerCore, FreshStartShowsTheMenuWithDefaults) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  EXPECT_EQ(c.Mode(), mdMenu);
  EXPECT_EQ(c.Settings().Players, 4);
  EXPECT_FALSE(c.Settings().Teams);
  EXPECT_TRUE(c.Settings().Opts.Empty());
  EXPECT_EQ(c.Settings().Skill, skNormal);
  EXPECT_TRUE(c.Settings().SoundOn);
  EXPECT_EQ(c.Settings().Name, "Player");
  EXPECT_EQ(c.Settings().Server, "127.0.0.1:8765");
  TRng expect;
  RngSeed(expect, 4242);
  // Comparing states instead of drawing leaves the controller's generator alone, and also shows
  // that nothing was drawn during start-up.
  EXPECT_EQ(c.Rng().State, expect.State);
  EXPECT_FALSE(c.InGame());
  EXPECT_GT(h.Changes, 0);
  EXPECT_GE(h.RegionOf(acStart), 0);
  EXPECT_FALSE(h.Config.Exists("settings.ini"));  // nothing written at start-up
}

TEST(ControllerCore, SettingsAreReadDefensively) {
  struct Case {
    const char* text;
    int32_t players;
    bool teams;
    uint32_t opts;
    TSkill skill;
    const char* name;
    std::vector<std::string> blocked;
  };
  // Each bad value falls back by itself without spoiling the rest. Five players become 4, and
  // teams=1 then still holds, while with two players it is dropped. There are five rule bits, so
  // opts=33 (32 + 1) keeps only 1. Names lose characters other than letters and digits and are cut
  // to 14, and empty entries in the blocked list are skipped.
  const Case cases[] = {
      {"[menu]\nplayers=5\nteams=1\n", 4, true, 0, skNormal, "Player", {}},
      {"[menu]\nplayers=2\nteams=1\nskill=0\n", 2, false, 0, skEasy, "Player", {}},
      {"[menu]\nopts=33\nskill=7\n", 4, false, 1, skNormal, "Player", {}},
      {"[online]\nname=Bad Name!*\nblocked=,,Jo-hn,ABCDEFGHIJKLMNOPQRSTU\n", 4, false, 0, skNormal,
       "BadName", {"John", "ABCDEFGHIJKLMN"}},
      {"[online]\nname=***\n", 4, false, 0, skNormal, "Player", {}},
      {"[menu]\nplayers=three\n", 4, false, 0, skNormal, "Player", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ControllerHarness h;
    h.Config.Write("settings.ini", k.text);
    h.Boot();
    const TDravController& c = *h.Ctrl;
    EXPECT_EQ(c.Settings().Players, k.players);
    EXPECT_EQ(c.Settings().Teams, k.teams);
    EXPECT_EQ(c.Settings().Opts.Mask(), k.opts);
    EXPECT_EQ(c.Settings().Skill, k.skill);
    EXPECT_EQ(c.Settings().Name, k.name);
    ASSERT_EQ(c.Chat().BlockedCount, static_cast<int32_t>(k.blocked.size()));
    for (size_t i = 0; i < k.blocked.size(); ++i) EXPECT_EQ(c.Chat().Blocked[i], k.blocked[i]);
  }
}

TEST(ControllerCore, MenuChoicesAreSavedWhenAGameStarts) {
  ControllerHarness h;
  h.Config.Write("settings.ini", "[menu]\nplayers=4\n[other]\nkept=no\n");
  h.Boot();
  TDravController& c = *h.Ctrl;
  // Teams go on here with four players. Choosing two switches them off, and returning to four must
  // not bring them back.
  c.DoAction(acTeams);
  c.DoAction({acPlayers, 2});
  EXPECT_FALSE(c.Settings().Teams);  // teams need four players
  c.DoAction({acPlayers, 4});
  EXPECT_FALSE(c.Settings().Teams);
  c.DoAction({acOptRule, orSeven});
  c.DoAction({acOptRule, orKingSweeps});
  // The action toggles, so the second orSeven takes the rule out again and only orKingSweeps, bit
  // 16, reaches the file.
  c.DoAction({acOptRule, orSeven});
  c.DoAction({acSkill, skEasy});
  // Menu choices stay in memory until a game starts; up to here the file must be exactly as it
  // was.
  EXPECT_EQ(h.Config.Read("settings.ini"), "[menu]\nplayers=4\n[other]\nkept=no\n");
  c.KeyPress("Enter");
  EXPECT_EQ(c.Mode(), mdPlaying);
  // The file is written anew from the known settings and not patched, so the foreign [other]
  // section is gone.
  EXPECT_EQ(h.Config.Read("settings.ini"),
            "[menu]\nplayers=4\nteams=0\nopts=16\nskill=0\nsound=1\n"
            "[online]\nname=Player\nserver=127.0.0.1:8765\nchatmuted=0\nblocked=\n");
  const std::string save = h.Config.Read("save.txt");
  EXPECT_NE(save.find("[game]\n"), std::string::npos);
  // The section is 17 characters long, line ends included (9 + 8), so this checks that it comes
  // last in the save.
  EXPECT_EQ(save.substr(save.size() - 17), "[config]\nskill=0\n");
}

TEST(ControllerCore, RestartResumesTheGameWithItsSkill) {
  ControllerHarness first;
  first.Boot();
  first.Ctrl->DoAction({acSkill, skEasy});
  first.Ctrl->DoAction(acStart);
  // Stops where the user can act, so the checksum belongs to a position at rest that the saved
  // file also holds.
  first.TickUntil([&] { return first.Ctrl->Game().Plays() >= 3 && first.Ctrl->CanAct(); });
  const int32_t sum = first.Ctrl->Game().Checksum();
  const std::string saved = first.Config.Read("save.txt");

  struct Case { std::string config; TSkill skill; };
  const Case cases[] = {{"[config]\nskill=0\n", skEasy}, {"", skNormal}, {"[config]\nskill=x\n", skNormal}};
  for (const Case& k : cases) {
    ControllerHarness h;
    // The settings say easy, yet a save without a readable skill comes back as normal: the
    // fallback is the default, not the menu's choice.
    h.Config.Write("settings.ini", "[menu]\nskill=0\n");
    // Cuts the save just before [config], so that each case can add its own ending to the same
    // game.
    const std::string game = saved.substr(0, saved.find("[config]"));
    h.Config.Write("save.txt", game + k.config);
    h.Boot();
    EXPECT_EQ(h.Ctrl->Mode(), mdPlaying);
    EXPECT_EQ(h.Ctrl->Texts().Status, "Welcome back.");
    EXPECT_EQ(h.Ctrl->Settings().Skill, k.skill);
    EXPECT_EQ(h.Ctrl->Game().Checksum(), sum);
    EXPECT_TRUE(h.Ctrl->InGame());
  }
}

TEST(ControllerCore, CorruptSaveIsMovedAsideAndTheMenuShown) {
  ControllerHarness h;
  h.Config.Write("save.txt.bad", "an older one");
  const std::string broken = "[game]\nversion=1\nrng=0\n";
  h.Config.Write("save.txt", broken);
  h.Boot();
  EXPECT_EQ(h.Ctrl->Mode(), mdMenu);
  EXPECT_FALSE(h.Config.Exists("save.txt"));
  EXPECT_EQ(h.Config.Read("save.txt.bad"), broken) << "kept, replacing the older one";
  EXPECT_FALSE(h.Ctrl->InGame());
  // A new game saves as usual beside it.
  h.Ctrl->DoAction(acStart);
  EXPECT_TRUE(h.Config.Exists("save.txt"));
}

// Padded with a comment line to one byte over the size files may have.
std::string OverTheLimit(std::string text) {
  text += ';';
  // The size counts the text already there, so with the newline the result is MaxTextFileBytes +
  // 1. The text passed in must be shorter than the limit, or this would cut it.
  text.resize(MaxTextFileBytes, 'x');
  return text + '\n';
}

TEST(ControllerCore, ASetAsideSaveIsToldOnceOnTheMenu) {
  TDravGame game;
  game.NewGame(4, false, {}, 1);
  // A save that would load on its own, so in the second case only the size can be the reason for
  // setting it aside.
  const std::string valid = SaveGameText(game) + "[config]\nskill=1\n";
  struct Case {
    const char* name;
    std::string save;
  };
  const Case cases[] = {
      {"not a game", "[game]\nversion=1\nrng=0\n"},
      {"a game, but too large a file", OverTheLimit(valid)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControllerHarness h;
    h.Config.Write("save.txt", k.save);
    h.Boot();
    EXPECT_EQ(h.Ctrl->Mode(), mdMenu);
    EXPECT_EQ(h.Ctrl->Texts().Status, "Your saved game could not be read; it was kept as save.txt.bad.");
    EXPECT_FALSE(h.Config.Exists("save.txt"));
    ASSERT_TRUE(h.Config.Exists("save.txt.bad"));
    // The whole file must have been moved, including what lies beyond the size that may be read.
    EXPECT_EQ(std::filesystem::file_size(h.Config.File("save.txt.bad")), k.save.size());
    // Starting a game puts the message away.
    h.Ctrl->DoAction(acStart);
    EXPECT_EQ(h.Ctrl->Texts().Status.find("could not be read"), std::string::npos);
    // The next start resumes that game; with no saved game the one after
    // says nothing. The file kept aside is never mentioned again.
    h.Ctrl->FlushFiles();
    // The new controller is built before the old one is destroyed, so the flush above is what
    // makes sure the save is on disk first.
    h.Ctrl = std::make_unique<TDravController>();
    h.Boot();
    EXPECT_EQ(h.Ctrl->Texts().Status, "Welcome back.");
    // A save still waiting in the queue would otherwise put the file back after it is removed
    // below.
    h.Ctrl->FlushFiles();
    std::filesystem::remove(h.Config.File("save.txt"));
    h.Ctrl = std::make_unique<TDravController>();
    h.Boot();
    EXPECT_EQ(h.Ctrl->Mode(), mdMenu);
    EXPECT_EQ(h.Ctrl->Texts().Status, "");
    EXPECT_TRUE(h.Config.Exists("save.txt.bad"));
  }
}

TEST(ControllerCore, SettingsOverTheSizeLimitAreNotRead) {
  ControllerHarness h;
  // Both values are valid in themselves, so finding the defaults means the file was refused as a
  // whole.
  h.Config.Write("settings.ini", OverTheLimit("[menu]\nplayers=2\nskill=0\n"));
  h.Boot();
  EXPECT_EQ(h.Ctrl->Settings().Players, 4);
  EXPECT_EQ(h.Ctrl->Settings().Skill, skNormal);
}

TEST(ControllerCore, PromptsAndTheirAnswers) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.DoAction(acName);
  c.DoAction(acServer);
  // An action only asks; the answer arrives later through TextEntered with the prompt's tag. Two
  // prompts can therefore be open before either is answered.
  ASSERT_EQ(h.Asked.size(), 2u);
  EXPECT_EQ(h.Asked[0].Tag, tpName);
  EXPECT_EQ(h.Asked[0].Prompt, "Your name");
  EXPECT_EQ(h.Asked[0].Default, "Player");
  EXPECT_EQ(h.Asked[1].Prompt, "Server (host:port)");
  // Spaces, the hyphen and the exclamation mark go, which leaves exactly the 14 characters a name
  // may have.
  c.TextEntered(tpName, "  Ann-Marie the 3rd!  ");
  EXPECT_EQ(c.Settings().Name, "AnnMariethe3rd");
  c.TextEntered(tpName, "!!!");
  EXPECT_EQ(c.Settings().Name, "AnnMariethe3rd");  // nothing usable: unchanged
  // The server is only trimmed at its ends, since the dot and colon that a name would lose are
  // needed here.
  c.TextEntered(tpServer, "  example.org:9000 \t");
  EXPECT_EQ(c.Settings().Server, "example.org:9000");
  EXPECT_NE(h.Config.Read("settings.ini").find("name=AnnMariethe3rd\nserver=example.org:9000\n"),
            std::string::npos);
}

TEST(ControllerCore, RulesScrollAndEscapeRules) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.OnMeasureRules = [](const TLayout&) { return 50.0; };  // as the rules drawing measures
  c.DoAction(acRules);
  EXPECT_TRUE(c.Rules().Open);
  c.DoAction(acRulesDown);
  c.DoAction(acRulesDown);
  // Two steps down end at the measured 50, and the ten steps up below stop at 0 instead of going
  // negative.
  EXPECT_DOUBLE_EQ(c.Rules().Scroll, 50);
  for (int i = 0; i < 10; ++i) c.DoAction(acRulesUp);
  EXPECT_DOUBLE_EQ(c.Rules().Scroll, 0);
  c.KeyPress("Escape");
  EXPECT_FALSE(c.Rules().Open);

  // Escape in the menu with a finished game does nothing.
  c.DoAction(acStart);
  // Ends the game behind the controller's back, so that neither Escape nor acClose has a running
  // game to return to from the menu.
  TGameBuilder(Peer::Game(c)).Over(true).Winner(1);
  c.DoAction(acNew);
  EXPECT_EQ(c.Mode(), mdMenu);
  c.KeyPress("Escape");
  EXPECT_EQ(c.Mode(), mdMenu);
  c.DoAction(acClose);
  EXPECT_EQ(c.Mode(), mdMenu);
}

TEST(ControllerCore, AFinishedGameIsNeverSaved) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.DoAction(acStart);
  // Without this check the last line could pass simply because no save was ever written.
  ASSERT_TRUE(h.Config.Exists("save.txt"));
  TGameBuilder(Peer::Game(c)).Over(true);
  // Called directly, so it is Save itself that has to delete the file when the game is over.
  Peer::Local(c).Save();
  EXPECT_FALSE(h.Config.Exists("save.txt"));
}

TEST(ControllerCore, AnOnlineGameIsNeverReplacedFromTheMenu) {
  ControllerHarness h;
  h.Boot();
  TDravController& c = *h.Ctrl;
  c.DoAction(acStart);
  TFakeLink* link = nullptr;
  testutil::JoinOnlineGame(c, link, 0);
  ASSERT_TRUE(c.OnlineGameShown());
  // Two games exist now, the online one on show and the local one behind it. Both checksums are
  // taken because a wrong start could overwrite either.
  const int32_t online = c.Game().Checksum(), local = Peer::Local(c).Game().Checksum();
  c.KeyPress("n");
  c.DoAction(acNew);
  EXPECT_EQ(c.Mode(), mdPlaying);
  c.DoAction(acStart);
  EXPECT_TRUE(c.OnlineGameShown());
  EXPECT_EQ(c.Game().Checksum(), online);
  EXPECT_EQ(Peer::Local(c).Game().Checksum(), local);
}

TEST(FileWriter, KeepsTheOrderAskedAndFinishesOnExit) {
  testutil::TempConfig config;
  const std::string a = config.File("a.txt"), b = config.File("b.txt");
  {
    TFileWriter w;
    w.Write(a, "one\n");
    w.Remove(a);
    w.Write(b, "first\n");
    w.Write(b, "second\n");  // only the newest text matters
    // Writes are only queued by the calls above; the files may be looked at once this returns.
    w.Flush();
    EXPECT_FALSE(config.Exists("a.txt"));
    EXPECT_EQ(config.Read("b.txt"), "second\n");
    // Left unflushed on purpose: leaving the scope must still carry out the last write of a and
    // the removal of b.
    for (int i = 0; i < 50; ++i) w.Write(a, "n" + std::to_string(i) + "\n");
    w.Remove(b);
  }  // the destructor completes the queue
  EXPECT_EQ(config.Read("a.txt"), "n49\n");
  EXPECT_FALSE(config.Exists("b.txt"));
}

// The user's turns as the hint plays them, until done() holds at the user's
// turn or the game is over.
void PlayWithHints(ControllerHarness& h, const std::function<bool()>& done) {
  TDravController& c = *h.Ctrl;
  while (!c.Game().Over()) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
    // game's state again afterwards.
    ASSERT_TRUE(h.TickUntil([&] { return c.Game().Over() || (c.CanAct() && c.Selection().AwaitInput); }));
    // The condition is asked only when the user is to move, so it can stop play between turns but
    // not in the middle of one.
    if (c.Game().Over() || done()) return;
    if (c.Game().Await()) {
      h.ClickCard(0);
      h.ClickCard(0);
      continue;
    }
    c.Hint();
    ASSERT_GE(c.Selection().HintMove, 0);
    c.PlayUserMove(c.Selection().HintMove);
  }
}

std::vector<TPastGame> KeptGames(const ControllerHarness& h) {
  // Past games are written through the queue too, so the folder is complete only after this.
  h.Ctrl->FlushFiles();
  std::vector<TPastGame> games;
  for (const TPastEntry& e : TPastGames(h.Config.GamesDir()).List()) {
    TPastGame g;
    std::string error;
    // ASSERT cannot be used in a function that returns a value, so an unreadable file is reported
    // and still counted in the result.
    EXPECT_TRUE(ReadPastGameFile(e.Path, g, error)) << error;
    games.push_back(g);
  }
  return games;
}

// A game left for a new one is kept as it stood; one closed and resumed is
// kept whole once it ends, from its first deal, through the record kept
// beside the saved game.
TEST(ControllerRecords, LeftAndResumedGamesAreKept) {
  ControllerHarness first;
  first.Boot();
  first.Ctrl->DoAction(acStart);
  PlayWithHints(first, [&] { return first.Ctrl->Game().Plays() >= 6; });
  ASSERT_FALSE(first.Ctrl->Game().Over());
  const int32_t sum = first.Ctrl->Game().Checksum();
  TPastGame before;
  std::string error;
  ASSERT_TRUE(ReadPastGame(first.Config.Read("save.game"), before, error)) << error;
  // The record beside the save must have kept step with the game, since a resumed game carries on
  // from it.
  EXPECT_EQ(before.FinalChecksum, sum);
  ASSERT_GE(before.Moves.size(), 6u);

  {
    // Each harness points the environment at its own folders while it lives.
    ControllerHarness h;
    // Both files are needed: save.txt holds the position to resume, save.game the moves that led
    // to it.
    h.Config.Write("save.txt", first.Config.Read("save.txt"));
    h.Config.Write("save.game", first.Config.Read("save.game"));
    h.Boot();
    ASSERT_EQ(h.Ctrl->Game().Checksum(), sum);
    PlayWithHints(h, [] { return false; });
    ASSERT_TRUE(h.TickUntil([&] { return h.Ctrl->Mode() == mdOver; }));
    const std::vector<TPastGame> kept = KeptGames(h);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].Finished);
    EXPECT_EQ(kept[0].Seed, before.Seed);
    // The record must be longer than the earlier one before the comparison below, because
    // std::equal reads as many moves from it as the earlier one has.
    ASSERT_GT(kept[0].Moves.size(), before.Moves.size());
    EXPECT_TRUE(std::equal(before.Moves.begin(), before.Moves.end(), kept[0].Moves.begin()));
  }

  // A new game over the running one keeps that one, unfinished; a game left
  // before anyone moved is not kept.
  first.Ctrl->DoAction(acStart);
  first.Ctrl->DoAction(acStart);
  const std::vector<TPastGame> kept = KeptGames(first);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].Finished);
  EXPECT_EQ(kept[0].FinalChecksum, sum);
  EXPECT_EQ(kept[0].Where, pwOffline);
}

// A whole game with the user's seat played through clicks on the cards,
// marbles and green spots against three computer seats.
TEST(ControllerGame, WholeGameThroughClicks) {
  for (const char* settings : {"[menu]\nplayers=4\nopts=31\nteams=1\n", "[menu]\nplayers=2\n"}) {
    SCOPED_TRACE(settings);
    ControllerHarness h;
    h.Config.Write("settings.ini", settings);
    h.Boot();
    TDravController& c = *h.Ctrl;
    ASSERT_TRUE(h.Click(acStart));
    int32_t turns = 0, lastSave = 0;
    std::string lastSaved;
    // The limit on turns keeps a game that makes no headway from running for ever; the check after
    // the loop then fails.
    while (!c.Game().Over() && turns < 3000) {
      ASSERT_TRUE(h.TickUntil([&] { return c.Game().Over() || (c.CanAct() && c.Selection().AwaitInput); }))
          << "the user is never prompted";
      if (c.Game().Over()) break;
      // Gives 3, 10, 17 and so on, so the choice varies from turn to turn but is the same on each
      // run.
      ASSERT_TRUE(PlayTurnByClicks(h, turns * 7 + 3)) << "turn " << turns << ": " << c.Texts().Status;
      ++turns;
      const std::string saved = h.Config.Read("save.txt");
      if (!c.Game().Over()) {
        EXPECT_NE(saved, lastSaved) << "the game is saved after every user move";
        lastSaved = saved;
        ++lastSave;
      }
    }
    ASSERT_TRUE(c.Game().Over());
    ASSERT_TRUE(h.TickUntil([&] { return c.Mode() == mdOver; }));
    EXPECT_EQ(c.Texts().Status, c.WinText());
    EXPECT_FALSE(h.Config.Exists("save.txt"));
    // Makes sure the comparison of saves inside the loop really ran several times.
    EXPECT_GT(lastSave, 5);
    // The game is on the shelf of past games, whole.
    c.FlushFiles();
    const std::vector<TPastEntry> kept = TPastGames(h.Config.GamesDir()).List();
    ASSERT_EQ(kept.size(), 1u);
    TPastGame record;
    std::string error;
    ASSERT_TRUE(ReadPastGameFile(kept[0].Path, record, error)) << error;
    EXPECT_TRUE(record.Finished);
    EXPECT_EQ(record.Winner, c.Game().Winner());
    EXPECT_EQ(record.FinalChecksum, c.Game().Checksum());
    EXPECT_EQ(record.Seats[0], (TPastSeat{"Player", PersonStrength}));
    // Seat 2 is taken in both runs, as two players sit at 0 and 2. Neither settings text names a
    // skill, so it plays at normal.
    EXPECT_EQ(record.Seats[2], (TPastSeat{"North", skNormal}));
    EXPECT_FALSE(h.Config.Exists("save.game"));
    // A restart after the win shows the menu.
    h.Ctrl = std::make_unique<TDravController>();
    h.Boot();
    EXPECT_EQ(h.Ctrl->Mode(), mdMenu);
  }
}
