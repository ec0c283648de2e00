// Large orchestral MusicXML scores made to order, for the benchmarks and for
// tests of big files. The score has 36 parts, or the first few of them
// (transposing instruments, a piano on two staves, a singer with lyrics,
// parts with two voices), and every
// element kind a real score of that size is full of: chords, ties (also on
// single notes of chords), triplets, slurs, dynamics, wedges, tempo changes,
// and 8-measure sections played twice with first and second endings.
//
// The output depends on the options only: the same options give the same
// bytes on every machine.
#pragma once

#include <cstdint>
#include <filesystem>

namespace scoreconv::testing {

// Parts in every generated score.
inline constexpr int kOrchestralParts = 36;

// How the orchestra plays. Tutti: every part in every measure, a dense wall
// of notes. Orchestral: as real orchestral writing has it, groups of
// instruments rest for whole sections (a cycle of four: strings always, the
// brass only in the loud one), winds and singers breathe a measure within
// a section, the timpani strike now and then, and the second players double
// the first player's line (flute 2 and the piccolo flute 1, the contrabassoon
// bassoon 1, the violins II the violins I, ...).
enum class Scoring { Tutti, Orchestral };

// How much of the engraving the file carries. Plain: the notes and the marks
// that are heard, nothing of their look. Full: as a notation program exports
// an engraved score: page and system layout with credits, part groups,
// positions on notes, directions and lyrics, stems on every note, printed
// accidentals, articulations, words under the music, grace notes, and runs
// of sixteenth sextuplets beamed on two levels. The Full score's text is
// about 1.6 times as long for the same music.
enum class Engraving { Plain, Full };

struct ScoreOptions {
    int measures = 16;  // measures of one pass of the music (a full section has 8)
    int repeat = 1;     // the same pass written this many times one after the other
    int parts = kOrchestralParts;  // the first this many of the orchestra's parts, 1 to kOrchestralParts
    Scoring scoring = Scoring::Tutti;
    Engraving engraving = Engraving::Plain;
};

// Writes the score to path and returns its size in bytes. The file appears
// whole or not at all: it is written next to path first, then renamed.
// Throws std::invalid_argument for measures or repeat below 1 or parts out of range, and
// std::runtime_error when the file cannot be written.
std::uintmax_t writeOrchestralScore(const std::filesystem::path& path, const ScoreOptions& options);

}  // namespace scoreconv::testing
