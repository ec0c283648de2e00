// The TvrXML reader: staff layouts, the system tree with its staves and voices, the
// signs at the start of the staves, the host's queries about staves and voices, the
// voices' accidental tables and the running beam group. Chords and rests are read in
// vxml_reader_notes.cpp.
#include "scorecore/result_codes.h"
#include "scorecore/tvrxml_vocab.h"
#include "scorecore/vxml_file.h"
#include "vxml_read_util.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace scorecore {

namespace {

using vxmlread::childElement;
using vxmlread::ElementAttrs;
using vxmlread::forEachElement;
using vxmlread::isElement;

// The index of a pitch letter here is its column in the accidental table: c is 0 and b is 6, so
// "e4" lands in column 2 and row 4.
constexpr std::string_view kStepLetters = "cdefgab";
// The table stores a sharp as 3 and a flat as -4. getAccidental reports these two values as +1 and
// -1 and hands any other stored value on unchanged.
constexpr int kTableSharp = 3;
constexpr int kTableFlat = -4;

// Row and column of a pitch text in a voice's accidental table; false when the
// text is not a letter and an octave digit.
bool tableCell(std::string_view pitch, std::size_t& row, std::size_t& step) {
    // Only the first two characters are examined, so "g5x" reads like "g5". A text of fewer than
    // two characters is rejected before anything is indexed.
    if (pitch.size() < 2) return false;
    // Lower-casing makes "E4" and "e4" share a column. The cast to unsigned char keeps tolower
    // defined for bytes above 127.
    step = kStepLetters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(pitch[0]))));
    // A letter outside c to b, such as 'h', gives npos and is rejected, as is a second character
    // that is not a digit.
    if (step == std::string_view::npos || pitch[1] < '0' || pitch[1] > '9') return false;
    // The row is the octave digit itself, 0 to 9; "g5" gives row 5 and step 4.
    row = static_cast<std::size_t>(pitch[1] - '0');
    return true;
}

// Keeps MIDI program and volume in 0..127 before they are narrowed to a byte, so 300 becomes 127
// and -5 becomes 0 rather than wrapping.
int clampByte(int value) { return std::clamp(value, 0, 127); }

// Every writer of the format gives a staff layout its "notation" with
// "barlines", its "instrument" and its "sound", and each "map" both keys: a
// layout without one of them is damaged (-300), not one to guess at.
int readLayoutAttributes(const xmlNode* node, CVxmlStaffLayout& layout) {
    // A node that is not an element, or an attribute read that runs out of memory, is reported
    // before any field of the layout is written.
    ElementAttrs own(node);
    if (own.status() != kOk) return own.status();
    // The description is the name staves give in their "layout" attribute; the queries below match
    // staves to a layout through it.
    if (auto v = own.get("description")) layout.description = *v;

    const xmlNode* notation = childElement(node, "notation");
    // "barlines" is looked for only under "notation", so a "barlines" element elsewhere does not
    // count.
    const xmlNode* barlines = notation != nullptr ? childElement(notation, "barlines") : nullptr;
    const xmlNode* instrument = childElement(node, "instrument");
    const xmlNode* sound = childElement(node, "sound");
    // Because the caller reads into a fresh record, this early return leaves the stored layout
    // untouched.
    if (barlines == nullptr || instrument == nullptr || sound == nullptr) return kErrIndex;

    ElementAttrs notationAttrs(notation);
    if (auto v = notationAttrs.get("defaultClef")) layout.defaultClef = *v;
    if (auto v = notationAttrs.get("notelines")) layout.notelines = *v;
    ElementAttrs bar(barlines);
    if (auto v = bar.get("mode")) layout.barlineMode = *v;
    // Each number's fallback is the field's current value, so an absent attribute keeps the
    // default of a fresh layout.
    layout.barlineFrom = bar.asInt("from", layout.barlineFrom);
    layout.barlineTo = bar.asInt("to", layout.barlineTo);

    ElementAttrs names(instrument);
    if (auto v = names.get("name")) {
        layout.instrumentName = *v;
        // The name is kept both as UTF-8 and as a UTF-16 copy.
        layout.instrumentNameW = platform::utf8ToUtf16(*v);
    }
    if (auto v = names.get("abbrev")) layout.abbreviation = *v;
    if (auto v = names.get("pairName")) layout.pairName = *v;
    if (auto v = names.get("pairAbbrev")) layout.pairAbbreviation = *v;

    ElementAttrs attrs(sound);
    // Only a value that reads as "true" sets percussion; any other value, or none, leaves the
    // default.
    if (attrs.isTrue("percussion")) layout.percussion = 1;
    layout.program = static_cast<std::uint8_t>(clampByte(attrs.asInt("instr", layout.program)));
    layout.volume = static_cast<std::uint8_t>(clampByte(attrs.asInt("volume", layout.volume)));
    // Transpose and preferred channel are taken as given, without clamping.
    layout.transpose = attrs.asInt("transpose", layout.transpose);
    layout.preferredChannel = attrs.asInt("preferredChannel", layout.preferredChannel);
    // "outputAssignment" is optional: with it absent, forEachElement gets null, returns 0, and the
    // layout has no drum map entries from the file.
    const xmlNode* assignment = childElement(sound, "outputAssignment");
    return forEachElement(assignment, [&layout](const xmlNode* map) {
        // Children other than "map" are skipped, not treated as damage.
        if (!isElement(map, "map")) return kOk;
        ElementAttrs pair(map);
        // A "map" lacking either key fails the whole layout, even after earlier entries were added
        // to the record being read.
        if (!pair.has("from") || !pair.has("to")) return kErrIndex;
        // A failed append is taken as memory running out and stops the walk.
        return layout.addDrumMapEntry(pair.asInt("from", 0), pair.asInt("to", 0)) ? kOk : kErrOutOfMemory;
    });
}

// Appends one voice record per "voice" child, in document order, skipping other children.
int readVoices(const xmlNode* voicesNode, CDomNodeItem& staff) {
    return forEachElement(voicesNode, [&staff](const xmlNode* voiceNode) {
        if (!isElement(voiceNode, "voice")) return kOk;
        if (!staff.addVoice()) return kErrOutOfMemory;
        CVxmlVoice& voice = staff.voices.back();
        // The record keeps a pointer into the DOM, so the tree has to stay alive as long as the
        // voice records are used.
        voice.voiceNode = const_cast<xmlNodePtr>(voiceNode);
        ElementAttrs attrs(voiceNode);
        // "up" gives 1 and "down" gives 2; any other value, or no attribute, gives 0.
        voice.stemDir = attrs.is("stemDir", "up") ? 1 : attrs.is("stemDir", "down") ? 2 : 0;
        // This stays null for a voice without "noteObjects". Later walks over it go through
        // forEachElement or childElement, which treat null as empty.
        voice.noteObjectsNode = const_cast<xmlNodePtr>(childElement(voiceNode, "noteObjects"));
        return kOk;
    });
}

// Appends one staff record per "staff" child and fills its voices; the first error from a staff or
// its voices stops the walk.
int readStaves(const xmlNode* stavesNode, CDomNodeGroup& system) {
    return forEachElement(stavesNode, [&system](const xmlNode* staffNode) {
        if (!isElement(staffNode, "staff")) return kOk;
        if (!system.addItem(kDefaultTicksPerQuarter)) return kErrOutOfMemory;
        CDomNodeItem& staff = system.items.back();
        staff.node = const_cast<xmlNodePtr>(staffNode);
        ElementAttrs attrs(staffNode);
        // The layout name links the staff to the staff layout whose description matches it.
        if (auto v = attrs.get("layout")) staff.layoutName = *v;
        // An unreadable defaultTime keeps the 4/4 every staff starts with.
        if (auto v = attrs.get("defaultTime")) readTimeText(*v, staff.timeSig);
        // With no "voices" child, readVoices gets null, returns 0, and the staff has no voices.
        // readStaffStart then skips it.
        staff.voicesNode = const_cast<xmlNodePtr>(childElement(staffNode, "voices"));
        return readVoices(staff.voicesNode, staff);
    });
}

// Whether the notes of a first bar fill some but not all of it.
bool isPickup(int ticks, const CMeter& meter) {
    // With a bar of 1920 ticks, notes totalling 480 make a pickup, but 0 or 1920 do not. An
    // unmetered meter or a bar length of 0 never makes one.
    return !isUnmetered(meter) && meter.ticksPerBar > 0 && ticks > 0 && ticks < meter.ticksPerBar;
}

// The length of a beam group: the grouping's beats (a compound meter's beat is three
// of its units), never shorter than a quarter.
int beamGroupTicks(const CMeter& meter, int grouping) {
    // In 6/8 with the unit index at 3 or more, a beat is three units, so a grouping of one beat
    // spans three eighths.
    int beat = meter.ticksPerBeat;
    if (meter.beats > 3 && meter.beats % 3 == 0 && meter.unitIndex >= 3) beat *= 3;
    // A beat group below 1 counts as 1. The product is taken in 64 bits, so a huge grouping cannot
    // overflow before the clamp.
    const long long ticks = static_cast<long long>(std::max(meter.beatGroup(grouping), 1)) * beat;
    // The group length is held between one quarter and 2^30 ticks. This keeps the division in
    // computeBeam from ever seeing zero.
    return static_cast<int>(std::clamp<long long>(ticks, kDefaultTicksPerQuarter, 1 << 30));
}

}  // namespace

// --- layouts and systems -----------------------------------------------------------------

int CVxmlFile::setupScore() {
    // Without a positive layout count or a staves node, nothing is read and the out-of-memory code
    // is returned.
    if (staffLayoutCount <= 0 || stavesNode == nullptr) return kErrOutOfMemory;
    try {
        // The records are sized first because readStaffLayout rejects any index beyond them.
        staffLayouts.assign(static_cast<std::size_t>(staffLayoutCount), CVxmlStaffLayout());
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    for (int i = 0; i < staffLayoutCount; ++i) {
        xmlNodePtr node = nullptr;
        // Looks up the i-th "staffLayout" child; a file holding fewer layouts than the count fails
        // with a DOM error.
        if (xmldomGetChildN(stavesNode, "staffLayout", i, &node) != kOk) return kErrDom;
        // The first layout that fails stops setup; layouts before it stay read, and systems are
        // not read.
        const int rc = readStaffLayout(node, i);
        if (rc != kOk) return rc;
    }
    // Systems are read only after every layout has been read whole.
    return readSystems(nullptr);
}

int CVxmlFile::readStaffLayout(const xmlNode* node, int index) {
    if (node == nullptr) return kErrDom;
    // The index must address a record already made by setupScore.
    if (index < 0 || index >= static_cast<int>(staffLayouts.size()) || !isElement(node, "staffLayout")) {
        return kErrIndex;
    }
    // Read aside: a layout that cannot be read whole leaves the record as it was.
    try {
        CVxmlStaffLayout layout;
        const int rc = readLayoutAttributes(node, layout);
        // The record is replaced only on success, so a damaged layout leaves the earlier record in
        // place.
        if (rc == kOk) staffLayouts[static_cast<std::size_t>(index)] = std::move(layout);
        return rc;
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
}

int CVxmlFile::readSystems(int* count) {
    // The count is zeroed first, so any failure reports zero systems.
    if (count != nullptr) *count = 0;
    // Earlier systems are dropped, so each call rebuilds the tree from the DOM.
    for (CDomNodeGroup& system : systems) system.clear();
    systems.clear();
    systemsNode = const_cast<xmlNodePtr>(childElement(root, "systems"));
    if (systemsNode == nullptr) return kErrIndex;
    // A "systems" element with no "system" child is treated like a missing one.
    if (childElement(systemsNode, "system") == nullptr) return kErrIndex;
    try {
        const int rc = forEachElement(systemsNode, [this](const xmlNode* systemNode) {
            if (!isElement(systemNode, "system")) return kOk;
            if (!addSystem()) return kErrOutOfMemory;
            CDomNodeGroup& system = systems.back();
            system.node = const_cast<xmlNodePtr>(systemNode);
            ElementAttrs attrs(systemNode);
            // A tempo of 0 or less would stop the clock of everything after it.
            const int tempo = attrs.asInt("tempo", system.tempo);
            // The fallback is the system's default tempo, which is kept when the file gives 0 or
            // less.
            if (tempo >= 1) system.tempo = tempo;
            // The grouping is not checked here; computeBeam treats any value below 1 as no
            // grouping.
            system.beamGrouping = attrs.asInt("beamGrouping", system.beamGrouping);
            if (const xmlNode* barCount = childElement(systemNode, "barCount")) {
                ElementAttrs bar(barCount);
                system.barNumbering.reset = bar.isTrue("reset") ? 1 : 0;
                // "barCount" is optional; a negative nAdd is raised to 0.
                system.barNumbering.nAdd = std::max(bar.asInt("nAdd", 0), 0);
            }
            system.stavesNode = const_cast<xmlNodePtr>(childElement(systemNode, "staves"));
            return readStaves(system.stavesNode, system);
        });
        if (rc != kOk) return rc;
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    // The count is reported only once every system has been read.
    if (count != nullptr) *count = getSystemCount();
    return kOk;
}

// For each staff of the first system, takes the clef, key and time signs from the first voice
// before its first note, and counts the first bar to mark a pickup.
int CVxmlFile::readStaffStart() {
    CDomNodeGroup* first = systemAt(0);
    // A file without systems has no start signs to read.
    if (first == nullptr) return kOk;
    // Counting the first bar reads tuplets; the conversion's reading must not find
    // the rounding switch moved by it.
    const TupletRounding rounding = tupletRounding;
    const int savedSystem = curSystem, savedStaff = curStaff, savedVoice = curVoice;
    int rc = kOk;
    // The loop ends at the first error. The switch and cursor are restored after it either way.
    for (int s = 0; s < first->itemCount() && rc == kOk; ++s) {
        CDomNodeItem& staff = first->items[static_cast<std::size_t>(s)];
        if (staff.voices.empty()) continue;
        // The cursor points at the staff, so readNoteObject reads in that staff's context.
        setCursor(0, s, 0);
        // Each flag marks a sign as taken. Only the first of each kind before any note is read,
        // and later ones are ignored.
        bool clef = false, key = false, time = false, barline = false;
        int ticks = 0;
        // A plain 256th is 7.5 ticks and reads as 7: the halves it loses are
        // added back, so that a full bar of them is no pickup.
        int halves = 0;
        CScoreEvent event;
        const xmlNode* objects = staff.voices.front().noteObjectsNode;
        for (const xmlNode* node = objects ? objects->children : nullptr; node != nullptr && rc == kOk;
             node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            // A sign after the music has begun changes it: the key of C has no
            // sign of its own, so a later key is no key of the start.
            if (isElement(node, "chord") || isElement(node, "rest")) clef = key = time = true;
            if (isElement(node, "clefSign")) {
                // Reads go straight into the staff's clef, key and meter, so the first bar below
                // is timed in the meter just read.
                if (!clef) rc = readClefSign(node, staff.clef);
                clef = true;
            } else if (isElement(node, "keySign")) {
                if (!key) rc = readKeySign(node, &staff.key);
                key = true;
            } else if (isElement(node, "timeSign")) {
                if (!time) rc = readTimeSign(node, "time", staff.timeSig);
                time = true;
            } else if (isElement(node, "barline")) {
                // A barline ends the first bar; notes after it are not counted.
                barline = true;
            } else if (!barline && (isElement(node, "chord") || isElement(node, "rest"))) {
                rc = readNoteObject(node, event, staff.timeSig, ticks);
                // The sum is taken in 64 bits and capped at 2^30, so a very long voice cannot
                // overflow.
                if (rc == kOk) ticks = static_cast<int>(std::min<long long>(1LL << 30, 0LL + ticks + event.duration));
                // Only a plain 256th, with no dots and no tuplet, loses half a tick.
                if (rc == kOk && event.baseText == "1/256" && event.dots == 0 && event.tupletCount == 0) ++halves;
            }
        }
        // Example: 4/4 holds 1920 ticks. A bar of 256 plain 256ths reads as 256 times 7, which is
        // 1792. The 256 halves add back 128, giving exactly 1920.
        ticks = static_cast<int>(std::min<long long>(1LL << 30, 0LL + ticks + halves / 2));
        // A score of one bar has no first bar to compare with a second.
        // The pickup counts one below the first full bar, which keeps the
        // number the file gives it.
        if (rc == kOk && barline && isPickup(ticks, staff.timeSig)) {
            // nAdd is lowered only once. Continuation is set by the first staff that finds a
            // pickup, so later staves, or an earlier run, leave it alone.
            first->barNumbering.nAdd -= first->barNumbering.continuation != 0 ? 0 : 1;
            first->barNumbering.continuation = 1;
        }
    }
    tupletRounding = rounding;
    setCursor(savedSystem, savedStaff, savedVoice);
    return rc;
}

// --- signs -------------------------------------------------------------------------------

int CVxmlFile::readClefSign(const xmlNode* node, CScoreClef& clef) {
    if (node == nullptr) return kErrDom;
    ElementAttrs attrs(node);
    const auto text = attrs.get("clef");
    // The clef is parsed into a copy and written back only on success, so a bad clef leaves the
    // staff's clef as it was.
    CScoreClef read = clef;
    if (!text || !readClefText(*text, read)) return kErrIndex;
    clef = read;
    return kOk;
}

int CVxmlFile::readKeySign(const xmlNode* node, std::int8_t* fifths) {
    if (node == nullptr) return kErrDom;
    ElementAttrs attrs(node);
    // A missing "fifths" fails, but an unreadable value reads as 0. Values beyond seven either way
    // are clamped to -7..7.
    if (!attrs.has("fifths")) return kErrIndex;
    const int value = std::clamp(attrs.asInt("fifths", 0), -7, 7);
    // A null target only checks the sign.
    if (fifths != nullptr) *fifths = static_cast<std::int8_t>(value);
    return kOk;
}

int CVxmlFile::readTimeSign(const xmlNode* node, std::string_view attrName, CMeter& meter) {
    if (node == nullptr) return kErrDom;
    ElementAttrs attrs(node);
    const auto text = attrs.get(attrName);
    // A missing attribute and a text that readTimeText rejects both fail with the index code.
    if (!text || readTimeText(*text, meter) == kTimeInvalid) return kErrIndex;
    return kOk;
}

int CVxmlFile::readBarline(const xmlNode* node, int* code) {
    if (node == nullptr) return kErrDom;
    ElementAttrs attrs(node);
    const auto type = attrs.get("type");
    // A missing type is treated like an unknown one, so both fail.
    const int value = type ? readBarlineText(*type) : -1;
    if (value < 0) return kErrIndex;
    if (code != nullptr) *code = value;
    return kOk;
}

int CVxmlFile::readNoteRange(const xmlNode* drawObj, int* out) {
    // Zeroed first, so every failure leaves 0 behind.
    if (out != nullptr) *out = 0;
    if (drawObj == nullptr) return kErrDom;
    const xmlNode* basic = childElement(drawObj, "basic");
    // With no "basic" child there is no range, and that is not an error.
    if (basic == nullptr) return kOk;
    ElementAttrs attrs(basic);
    const auto text = attrs.get("noteRange");
    if (attrs.status() != kOk || !text) return kErrIndex;
    std::string_view digits = platform::trimBlanks(*text);
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    // The text must begin, after blanks and an optional minus, with a digit: " -3" and "12abc"
    // pass, "x" and "-" fail.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return kErrIndex;
    // The saturated number is floored at -1, so "-3" reports -1 and "12abc" reports 12.
    if (out != nullptr) *out = std::max(attrs.asInt("noteRange", 0), -1);
    return kOk;
}

int CVxmlFile::readNextBarline(const xmlNode* node, int* code) {
    if (node == nullptr) return kErrDom;
    const xmlNode* next = node->next;
    while (next != nullptr && next->type != XML_ELEMENT_NODE) next = next->next;
    // Only the element directly after the node counts; anything else means no barline follows.
    if (!isElement(next, "barline")) return kErrNotPresent;
    return readBarline(next, code);
}

// --- queries -----------------------------------------------------------------------------

int CVxmlFile::findStaffByLayout(int system, std::string_view name) const {
    const CDomNodeGroup* group = systemAt(system);
    if (group == nullptr) return -1;
    for (int i = 0; i < group->itemCount(); ++i) {
        // The first staff whose layout name equals the given name exactly is returned. Later
        // staves with the same name are never found here.
        if (group->items[static_cast<std::size_t>(i)].layoutName == name) return i;
    }
    return -1;
}

int CVxmlFile::getStaffLayoutAttr(const xmlNode* node, std::string& out) {
    if (node == nullptr) return kErrDom;
    ElementAttrs attrs(node);
    const auto name = attrs.get("layout");
    if (!name) return kErrIndex;
    // On failure the output string is left untouched.
    out = *name;
    return kOk;
}

int CVxmlFile::getVoiceNumOfStaff(int layoutIndex, int* count) const {
    if (count != nullptr) *count = 0;
    if (layoutIndex < 0 || layoutIndex >= static_cast<int>(staffLayouts.size())) return kErrIndex;
    // Staves name their layout by its description, so staves are matched against that.
    const std::string& name = staffLayouts[static_cast<std::size_t>(layoutIndex)].description;
    int most = 0;
    for (const CDomNodeGroup& system : systems) {
        for (const CDomNodeItem& staff : system.items) {
            // The result is the largest voice count of any matching staff in any system, and 0
            // when no staff matches.
            if (staff.layoutName == name) most = std::max(most, staff.voiceCount());
        }
    }
    if (count != nullptr) *count = most;
    return kOk;
}

// Every head key used in chords of staves with this layout, and missing from its drum map, gets an
// entry that maps the key to itself.
int CVxmlFile::collectDrumKeys(std::string_view layoutName, int layoutIndex) {
    if (layoutIndex < 0 || layoutIndex >= static_cast<int>(staffLayouts.size())) return kErrIndex;
    CVxmlStaffLayout& layout = staffLayouts[static_cast<std::size_t>(layoutIndex)];
    for (const CDomNodeGroup& system : systems) {
        for (const CDomNodeItem& staff : system.items) {
            if (staff.layoutName != layoutName) continue;
            for (const CVxmlVoice& voice : staff.voices) {
                const int rc = forEachElement(voice.noteObjectsNode, [&layout](const xmlNode* node) {
                    if (!isElement(node, "chord")) return kOk;
                    CScoreEvent heads;
                    const int read = vxmlread::readHeadKeys(node, heads);
                    if (read != kOk) return read;
                    for (int head = 0; head < heads.headCount; ++head) {
                        // The key is taken from bits 8 to 14 of the packed value that readHeadKeys
                        // fills in.
                        const int key = static_cast<int>((heads.midi[static_cast<std::size_t>(head)] >> 8) & 0x7F);
                        const bool mapped = std::any_of(layout.drumMap.begin(), layout.drumMap.end(),
                                                        [key](const CDrumMapEntry& e) { return e.sourceKey == key; });
                        // An entry added here is found for later heads, so each key is added once.
                        // Entries from the file keep their own target.
                        if (!mapped && !layout.addDrumMapEntry(key, key)) return kErrOutOfMemory;
                    }
                    return kOk;
                });
                if (rc != kOk) return rc;
            }
        }
    }
    return kOk;
}

int CVxmlFile::getFirstEinstChord(int layoutIndex, int voice, CScoreEvent& event) {
    if (layoutIndex < 0 || layoutIndex >= static_cast<int>(staffLayouts.size())) return kErrNotPresent;
    // The name is copied, so the loop keeps no reference into the layout record.
    const std::string name = staffLayouts[static_cast<std::size_t>(layoutIndex)].description;
    for (int s = 0; s < getSystemCount(); ++s) {
        const int staffIndex = findStaffByLayout(s, name);
        const CVxmlVoice* record = voiceAt(s, staffIndex, voice);
        // Systems without a matching staff or voice are skipped; the search moves on to the next
        // system.
        if (staffIndex < 0 || record == nullptr) continue;
        const xmlNode* chord = childElement(record->noteObjectsNode, "chord");
        if (chord == nullptr) continue;  // a voice that begins with rests
        const int savedSystem = curSystem, savedStaff = curStaff, savedVoice = curVoice;
        // The cursor is moved so the chord is read in its own staff and voice, and it is restored
        // right after.
        setCursor(s, staffIndex, voice);
        // The chord is read as if it started at tick 0, in that staff's meter.
        const int rc = readNoteObject(chord, event, *getStaffTimeSig(s, staffIndex), 0);
        setCursor(savedSystem, savedStaff, savedVoice);
        return rc;
    }
    return kErrNotPresent;
}

// --- accidentals and beams ---------------------------------------------------------------

int CVxmlFile::getAccidental(std::string_view pitchText, int* out, int system, int staff, int voice) const {
    const CVxmlVoice* record = voiceAt(system, staff, voice);
    std::size_t row = 0, step = 0;
    if (record == nullptr || !tableCell(pitchText, row, step)) return kErrNotPresent;
    const int value = record->accidentals[row][step];
    // The stored sharp and flat codes become +1 and -1, and any other value passes through.
    if (out != nullptr) *out = value == kTableSharp ? 1 : value == kTableFlat ? -1 : value;
    return kOk;
}

int CVxmlFile::storeAccidentals(const CScoreEvent& event, int system, int staff, int voice) {
    CVxmlVoice* record = voiceAt(system, staff, voice);
    if (record == nullptr) return kErrNotPresent;
    // Rests change no accidentals and still count as success.
    if (event.isKind(kKindRest)) return kOk;
    for (int head = 0; head < std::min(event.headCount, kMaxHeads); ++head) {
        // A head is stored when it has an alteration, or when its shown value is anything but -3;
        // other heads leave the table as it is.
        const bool shown = event.accidentals[static_cast<std::size_t>(head)].shown != -3;
        if (!event.hasAlter(head) && !shown) continue;
        // Pitches hold two characters per head. The start is clamped to the text's size, so a
        // missing pitch gives an empty text that tableCell rejects.
        const std::string pitch = event.pitches.substr(std::min<std::size_t>(2 * head, event.pitches.size()), 2);
        std::size_t row = 0, step = 0;
        // Row 9 stands for every octave; a note never lands there.
        if (!tableCell(pitch, row, step) || row >= CVxmlVoice::kAccidentalRows - 1) continue;
        const std::string alter = event.getAlterText(head);
        // A shown accidental without an alteration stores 0. Otherwise the alteration text is read
        // as a number, so "-1" stores -1.
        record->accidentals[row][step] = event.hasAlter(head) ? std::atoi(alter.c_str()) : 0;
    }
    return kOk;
}

// Works from the beam state and tick count left by the previous call, so a voice's events have to
// come in order.
void CVxmlFile::computeBeam(CScoreEvent& event, const CMeter& meter) {
    // Grace notes take no time and leave the group as it is.
    if (event.isKind(kKindGrace)) return;
    const bool forced = event.hasBeam(8);
    const int grouping = getSystemBeamGrouping(-1);
    if (grouping < 1) {
        // Without a grouping, only a forced note begins or continues a group.
        if (forced) {
            const int code = beamState == kBeamNone ? kBeamBegin : kBeamContinue;
            event.setBeam(code);
            beamState = code;
        } else if (event.hasBeam(0) && beamState != kBeamNone) {
            event.setBeam(kBeamNone);
            beamState = kBeamNone;
        }
        return;
    }
    // Rests, events without heads or time, and notes without beams break the group, unless the
    // note is forced.
    const bool beamable = !event.isKind(kKindRest) && event.headCount > 0 && event.duration > 0 &&
                          (forced || event.getBeamCount() > 0);
    if (!beamable) {
        // Only an event that would have continued an open group is marked unbeamed; the group is
        // closed either way.
        if (beamState != kBeamNone) event.setBeam(kBeamNone);
        resetBeam();
        return;
    }
    const int length = beamGroupTicks(meter, grouping);
    // The group's start is this note's start minus the ticks the open group has gathered.
    const long long groupStart = static_cast<long long>(event.start) - beamTicks;
    // A split is the last note of the open group wherever the beats fall: a
    // group forced across a beat keeps its closing note.
    const bool split = event.hasBeam(16);
    // Example: with a length of 960, a group begun at 900 and a note at 960 give 0 and 1, so the
    // note begins a new group unless it is forced.
    const bool inside = beamState != kBeamNone &&
                        (forced || split || groupStart / length == static_cast<long long>(event.start) / length);
    // A split ends the group on this note, and a note that ends a group starts none.
    if (split) {
        if (inside) event.setBeam(kBeamNone);
        resetBeam();
        return;
    }
    // A new group counts its ticks from this note.
    if (!inside) beamTicks = 0;
    const int code = inside ? kBeamContinue : kBeamBegin;
    event.setBeam(code);
    beamState = code;
    // The group's ticks grow by the note's duration, capped at 2^30.
    beamTicks = static_cast<int>(std::min<long long>(1LL << 30, 0LL + beamTicks + event.duration));
}

}  // namespace scorecore
