// Ornaments that play.
#include "engine/ornaments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "play/play_cursor.h"
#include "scorecore/head_ties.h"
#include "scorecore/result_codes.h"

namespace tavtune {
namespace {

constexpr int kTrill = 1;
constexpr int kInvertedMordent = 2;
constexpr int kMordent = 3;
constexpr int kTurn = 4;
constexpr int kWavyLine = 12;

constexpr int kDefaultSpeed = 8;

// The neighbour a step away in the key of `fifths` (major and its relative
// minor share the scale): the next scale note above (direction 1) or below
// (-1), a semitone or a whole tone away. A note outside the scale gets the
// nearest scale note.
int neighbour(int key, int fifths, int direction) {
    constexpr std::array<int, 7> kMajor{0, 2, 4, 5, 7, 9, 11};
    const int tonic = ((fifths * 7) % 12 + 12) % 12;
    const auto inScale = [&](int k) {
        const int degree = ((k - tonic) % 12 + 12) % 12;
        return std::find(kMajor.begin(), kMajor.end(), degree) != kMajor.end();
    };
    for (int step = 1; step <= 2; ++step) {
        if (inScale(key + direction * step)) return std::clamp(key + direction * step, 0, 127);
    }
    return std::clamp(key + direction * 2, 0, 127);
}

int fifthsAt(const scoreconv::CEventArrays& events, int32_t tick) {
    const int32_t row = events.globalRow();
    int fifths = 0;
    if (row < 0) return fifths;
    for (const scorecore::CScoreEvent& e : events.events(row, 0)) {
        if (e.start > tick) break;
        if (e.isKind(scorecore::kKindKeySig)) fifths = scoreconv::eventKeyFifths(e);
    }
    return fifths;
}

// The ornament's notes as steps away from the main note (1 the upper
// neighbour, -1 the lower, 0 the note itself); a trill alternates for as long
// as the note lasts, the others hold their last note to the end.
std::vector<int> pattern(int ornament, int32_t slots) {
    std::vector<int> steps;
    switch (ornament) {
        case kTrill:
            for (int32_t i = 0; i < slots; ++i) steps.push_back(i % 2);
            break;
        case kInvertedMordent: steps = {0, 1, 0}; break;
        case kMordent: steps = {0, -1, 0}; break;
        case kTurn: steps = {1, 0, -1, 0}; break;
        default: break;
    }
    return steps;
}

int trillSpeed(Engine& engine) {
    for (const auto& [key, value] : engine.switches(kSwitchTrills)) {
        // The engine keeps its own spelling of the key (switches.cpp).
        if (key != "Speed") continue;
        int speed = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), speed);
        if (r.ec == std::errc{}) return std::clamp(speed, 1, 64);
    }
    return kDefaultSpeed;
}

}  // namespace

int playedOrnament(const scorecore::CScoreEvent& event) {
    for (const scorecore::CScoreOrnament& o : event.ornaments) {
        if (o.code == kWavyLine) return kTrill;
        if (o.code >= kTrill && o.code <= kTurn) return o.code;
    }
    return 0;
}

bool expandOrnaments(scoreconv::CEventArrays& events, const scoreconv::PlayScore& score, int notesPerQuarter) {
    const int32_t step = std::max<int32_t>(score.ticksPerQuarter / std::clamp(notesPerQuarter, 1, 64), 1);
    const int32_t staves = std::max(events.globalRow(), 0);
    // Made on a copy: a score that runs out of memory half way plays as written.
    scoreconv::CEventArrays played = events;
    try {
        for (int32_t s = 0; s < staves; ++s) {
            if (score.instruments.isPercussionStaff(s)) continue;
            for (int32_t v = 0; v < played.voiceCount(s); ++v) {
                const auto list = played.events(s, v);
                std::vector<bool> dropped(list.size(), false);
                std::vector<scorecore::CScoreEvent> added;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    const scorecore::CScoreEvent& e = list[i];
                    if (!e.isKind(scorecore::kKindNote) || e.isKind(scorecore::kKindGrace) || e.headCount <= 0) continue;
                    const int ornament = playedOrnament(e);
                    if (ornament == 0) continue;
                    const std::vector<int> steps = pattern(ornament, std::max<int32_t>(e.duration / step, 1));
                    // A note too short for its ornament at this speed gets it faster.
                    const int32_t slot = std::min<int32_t>(step, e.duration / static_cast<int32_t>(steps.size()));
                    if (steps.size() < 2 || slot < 1) continue;
                    const int fifths = fifthsAt(played, e.start);
                    for (std::size_t k = 0; k < steps.size(); ++k) {
                        scorecore::CScoreEvent note = e;
                        note.ornaments = std::vector<scorecore::CScoreOrnament>{};
                        note.start = e.start + static_cast<int32_t>(k) * slot;
                        // The last note holds to the end of the written one.
                        note.duration = k + 1 < steps.size() ? slot : e.duration - static_cast<int32_t>(k) * slot;
                        for (int32_t h = 0; h < std::min(note.headCount, scorecore::kMaxHeads); ++h) {
                            uint32_t& m = note.midi[static_cast<std::size_t>(h)];
                            if ((m & 0xF0u) != 0x90u) continue;
                            const int key = static_cast<int>((m >> 8) & 0x7Fu);
                            const int sounding = steps[k] == 0 ? key : neighbour(key, fifths, steps[k]);
                            m = (m & ~0xFF00u) | static_cast<uint32_t>(sounding) << 8;
                            // Ties hold the written note over its neighbours: only
                            // the first note continues a tie, only the last begins one.
                            if (static_cast<std::size_t>(h) < note.headFlags.size()) {
                                int32_t& flags = note.headFlags[static_cast<std::size_t>(h)];
                                if (k > 0) flags &= ~(scoreconv::kHeadTiedOver | scorecore::kHeadTieEnd);
                                if (k + 1 < steps.size()) flags &= ~(scoreconv::kHeadTiedOn | scorecore::kHeadTieStart);
                            }
                        }
                        if (k > 0) note.tie &= ~scorecore::kTieEnd;
                        if (k + 1 < steps.size()) note.tie &= ~scorecore::kTieStart;
                        added.push_back(std::move(note));
                    }
                    dropped[i] = true;
                }
                if (added.empty()) continue;
                if (played.merge(s, v, dropped, added) != scorecore::kOk) return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    events = std::move(played);
    return true;
}

bool applyOrnaments(Engine& engine, OpenScore& score) {
    const int speed = (engine.options & TAVTUNE_OPTION_TRILLS) != 0 ? trillSpeed(engine) : 0;
    if (speed == score.ornamentSpeed) return true;
    scoreconv::PlayScore& m = score.model();
    try {
        if (score.writtenEvents) {
            m.events = *score.writtenEvents;
            score.writtenEvents.reset();
        }
        score.ornamentSpeed = 0;
        if (speed == 0) return true;
        auto written = std::make_unique<scoreconv::CEventArrays>(m.events);
        if (!expandOrnaments(m.events, m, speed)) return false;
        score.writtenEvents = std::move(written);
        score.ornamentSpeed = speed;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tavtune
