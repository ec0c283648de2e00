/*
 * Maps MusicXML dynamic, articulation and notehead words to the integer codes the play events
 * carry. Each word is lowered first, so matching ignores case.
 */
#include "musicxml/mxml_words.h"

#include <string>

#include "musicxml/xml_values.h"

namespace scoreconv {

using mx::lowered;

int32_t dynamicCodeOfWord(std::string_view word) {
    struct Entry {
        std::string_view word;
        int32_t code;
    };
    static constexpr Entry kEntries[] = {
        {"f", 90},  {"ff", 110}, {"fff", 127}, {"ffff", 127}, {"mf", 74}, {"mp", 62},  {"p", 44},
        {"pp", 22}, {"ppp", 10}, {"pppp", 10}, {"fp", -1},    {"fz", -2}, {"sfz", -3}, {"sffz", -3},
    };
    const std::string w = lowered(word);
    for (const Entry& e : kEntries) {
        // The table is searched before the prefix rule below, so "sfz" and "sffz" give -3. "SFP"
        // lowers to "sfp", matches nothing, and gives -4 by the prefix; "mezzo" gives 0.
        if (w == e.word) return e.code;
    }
    return w.starts_with("sf") ? -4 : 0;
}

int32_t dynamicAfter(int32_t before, int32_t code) {
    // Example: before 110 with code 22 gives -1, while before 74 with code 22 gives 22. Only the
    // exact codes listed count as loud or soft.
    const bool loud = before == 90 || before == 110 || before == 127;
    const bool soft = code == 44 || code == 22 || code == 10;
    return loud && soft ? -1 : code;
}

int32_t articulationCodeOfWord(std::string_view word) {
    const std::string w = lowered(word);
    if (w == "staccato") return 1;
    if (w == "tenuto") return 2;
    if (w == "detached-legato") return 3;
    if (w == "staccatissimo") return 4;
    if (w == "accent") return 5;
    if (w == "strong-accent") return 6;
    return 0;
}

// The results are single bits (1, 2, 8, 16, 32), so they can be combined. An unknown word gives 0.
int32_t noteheadFlagsOfWord(std::string_view word) {
    const std::string w = lowered(word);
    if (w == "diamond") return 1;
    if (w == "x" || w == "circle-x" || w == "cross") return 2;
    if (w == "triangle") return 8;
    if (w == "square" || w == "slash") return 16;
    if (w == "none") return 32;
    return 0;
}

}  // namespace scoreconv
