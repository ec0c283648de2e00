// Ornaments that play: with the trill option on, a note marked with a trill
// (or a wavy line), a mordent, an inverted mordent or a turn is played as the
// notes a player makes of it, each as long as the trill speed gives ("Speed",
// notes per quarter). The score's own notes are kept beside the model while
// the played ones stand in for them, so that the switch can be turned off
// again and the notes the engine answers stay the written ones.
#pragma once

#include <cstdint>

#include "play/play_score.h"

namespace tavtune {

class Engine;
class OpenScore;

// The ornament a note plays: 1 trill, 2 inverted mordent (upper note), 3
// mordent (lower note), 4 turn; 0 none.
int playedOrnament(const scorecore::CScoreEvent& event);

// Replaces every ornamented note of the non-percussion staves of `events`
// with its played notes at notesPerQuarter (1..64); the key in force (the
// score-wide row's key signatures) decides the neighbouring notes.
// False when memory runs out (events unchanged then).
bool expandOrnaments(scoreconv::CEventArrays& events, const scoreconv::PlayScore& score, int notesPerQuarter);

// Brings the open score's notes in line with the engine's trill option and
// speed; false when memory runs out (the score then plays its written notes).
bool applyOrnaments(Engine& engine, OpenScore& score);

}  // namespace tavtune
