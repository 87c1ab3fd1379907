// The computer player and the hint. Easy and normal look one move ahead on
// scratch copies; expert plays each option out many times (DravExpert.h).
#pragma once

#include <array>

#include "Drav.h"

enum TSkill : int32_t { skEasy, skNormal, skExpert };

// As the menu shows them, and as the package descriptions name them.
inline constexpr std::array<const char*, 3> SkillNames = {"Easy", "Normal", "Expert"};

// Skills are stored and sent as their number.
inline constexpr bool IsSkill(int32_t value) { return value >= skEasy && value <= skExpert; }
// Anything unknown is normal.
inline constexpr TSkill SkillOf(int32_t value) { return IsSkill(value) ? static_cast<TSkill>(value) : skNormal; }

// The move the computer plays for the seat to move; CardIdx = -1 when it has none.
TMove ChooseMove(const TDravGame& game, TRng& rng, TSkill skill);
// The hand slot the seat to move discards while the game awaits a discard.
int32_t ChooseDiscard(const TDravGame& game, TRng& rng);
// The same for a skill: easy and normal discard as above, expert searches.
int32_t ChooseDiscard(const TDravGame& game, TRng& rng, TSkill skill);

int32_t Evaluate(const TDravGame& game, int32_t seat);
int32_t MarbleProgress(const TDravGame& game, int32_t marble);
int32_t ThreatCount(const TDravGame& game, int32_t marble, int32_t seat);
int32_t CardKeepValue(int32_t rank);
