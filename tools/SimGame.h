// Self-play of whole games with the computer player in every seat.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "DravAI.h"
#include "DravExpert.h"

struct TSimOptions {
  int32_t Players = 4;
  bool Teams = false;
  int32_t OptsMask = 0;
  int32_t Seed = 1;
  int32_t AiSeed = 4242;
  TSkill Skills[SeatCount] = {skNormal, skNormal, skNormal, skNormal};
  bool Legal = false;     // print the legal-move count and hash before each action
  bool Events = false;    // print every recorded event
  bool Narrate = false;   // print the game as readable sentences instead
  int64_t MaxPlies = -1;  // stop after this many actions (-1: no limit)
  int64_t SaveAt = -1;    // print the saved-game text after this action
  int32_t Games = 0;      // > 0: play this many games and print a summary
  int32_t Jobs = 1;       // threads for the games of a summary
  bool Rotate = false;    // game i of a summary moves the skills i active seats on
  int32_t Playouts = ExpertPlayouts;  // the expert's playouts per decision
  std::string Verify;     // a game record to check instead of playing
};

// Fills opts from the command-line words (without the program name).
// Returns an empty string, or a one-line error.
std::string ParseSimArgs(const std::vector<std::string>& args, TSimOptions& opts);

struct TSimResult {
  bool Over = false;
  int32_t Winner = -1;
  int64_t Actions = 0;
};

// Plays one game; writes the trace to out when it is not null.
TSimResult RunSimGame(const TSimOptions& opts, std::ostream* out);

// Plays opts.Games games from consecutive seeds and writes a summary: wins
// per seat and per skill, with 95 % intervals of the win rates. The totals
// do not depend on opts.Jobs.
void RunSimSummary(const TSimOptions& opts, std::ostream& out);

// The skills of game i of a summary: with opts.Rotate the active seats' skills
// move i seats on in playing order.
void SummarySkills(const TSimOptions& opts, int32_t game, TSkill (&skills)[SeatCount]);

// Hash of a move list in order: the same mixing as the position checksum.
int32_t MoveListHash(const TMoveList& list);

// The usage text printed by --help.
std::string SimUsage();
