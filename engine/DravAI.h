// The computer player and the hint: one move of look-ahead on scratch copies.
#pragma once

#include "Drav.h"

enum TSkill : int32_t { skEasy, skNormal };

// The move the computer plays for the seat to move; CardIdx = -1 when it has none.
TMove ChooseMove(const TDravGame& game, TRng& rng, TSkill skill);
// The hand slot the seat to move discards while the game awaits a discard.
int32_t ChooseDiscard(const TDravGame& game, TRng& rng);

int32_t Evaluate(const TDravGame& game, int32_t seat);
int32_t MarbleProgress(const TDravGame& game, int32_t marble);
int32_t ThreatCount(const TDravGame& game, int32_t marble, int32_t seat);
int32_t CardKeepValue(int32_t rank);
