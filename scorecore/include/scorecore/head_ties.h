// Ties of single notes of a chord, kept in the head flags of a score event.
#pragma once

#include <algorithm>
#include <cstdint>

#include "scorecore/score_event.h"

namespace scorecore {

// Head flags: the notehead shape in the low bits, and above them the ties of
// the head's own note. A chord's notes are tied one by one; a record whose
// heads carry no tie marks is tied as a whole by its tie word.
inline constexpr int32_t kHeadShapeBits = 0xFFFF;
inline constexpr int32_t kHeadTieStart = 0x40000;
inline constexpr int32_t kHeadTieEnd = 0x80000;

// Marks the head's own note with tie bits (kTieStart, kTieEnd).
inline void setHeadTie(CScoreEvent& event, int32_t head, int32_t tieBits) {
    const int32_t bits =
        ((tieBits & kTieStart) != 0 ? kHeadTieStart : 0) | ((tieBits & kTieEnd) != 0 ? kHeadTieEnd : 0);
    if (bits != 0) event.setHeadFlags(head, bits);
}

// The tie bits of one head: its own marks when any head of the record has
// one, else the record's tie word.
inline int32_t headTie(const CScoreEvent& event, int32_t head) {
    const int32_t count = std::min<int32_t>(event.headCount, static_cast<int32_t>(event.headFlags.size()));
    bool marked = false;
    for (int32_t h = 0; h < count && !marked; ++h) marked = event.hasHeadFlag(h, kHeadTieStart | kHeadTieEnd);
    if (!marked) return event.tie & (kTieStart | kTieEnd);
    return (event.hasHeadFlag(head, kHeadTieStart) ? kTieStart : 0) |
           (event.hasHeadFlag(head, kHeadTieEnd) ? kTieEnd : 0);
}

// The head's notehead shape (its flags without the tie marks); 0 none.
inline int32_t headShape(const CScoreEvent& event, int32_t head) {
    int32_t flags = 0;
    return event.getHeadFlags(head, flags) ? (flags & kHeadShapeBits) : 0;
}

}  // namespace scorecore
