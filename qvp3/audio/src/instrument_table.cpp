// The sample library's instrument tables, read from their INI file.
#include "qvp3_audio/instrument_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <new>

#include "platform/ini_file.h"

namespace qvp3 {
namespace {

// MapProgram looks this instrument up by name when a percussion program has no instrument of its
// own.
constexpr const char* kPercussionFallback = "Tamburin";

// Each byte goes through unsigned char before std::tolower, because a negative char value would be
// undefined behaviour there; the result is used only for comparisons.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Case-insensitive equality, used for instrument names and the "always" flag, e.g. "Flute" and
// "FLUTE" match.
bool sameText(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Returns a narrower view into the same text, so the caller's string must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A number in 0 .. limit - 1 (the whole text); -1 for anything else.
int smallNumber(std::string_view text, int limit) {
    // The whole trimmed text must parse. from_chars takes no sign or blanks, so " 42 " gives 42,
    // "4x" and "+4" give -1, and with limit 128 "128" gives -1.
    text = trim(text);
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value >= limit) return -1;
    return value;
}

// Splits at any of the separators.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    // Each separator ends a part, so "1,,2" gives "1", "", "2" and an empty text gives one empty
    // part. The parts are views into text and need it kept alive.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The 128 note names in the sharp spelling, then in the flat one: keys 0-11
// "C3".."B3", 12-23 "C2".., 24-35 "C1".., 36-47 "C".."B", 48-59 "c".."b",
// 60-71 "c1".., up to 127 "g6".
const std::array<std::string, 256>& noteNames() {
    // Built once, on first use, from a static initializer; later calls return the same table.
    static const std::array<std::string, 256> names = [] {
        static const char* const sharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        static const char* const flats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
        std::array<std::string, 256> table;
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned key = i % 128;
            const unsigned octave = key / 12;  // 0 .. 10
            // Entries 0..127 use sharps and 128..255 flats, so a key with no accidental appears
            // twice under the same text.
            std::string name = (i < 128 ? sharps : flats)[key % 12];
            if (octave < 3) {
                name += std::to_string(3 - octave);
            } else if (octave > 3) {
                name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
                if (octave > 4) name += std::to_string(octave - 4);
            }
            table[i] = std::move(name);
        }
        return table;
    }();
    return names;
}

}  // namespace

// Case-sensitive, since case carries the octave: "C" is key 36 and "c" key 48. A flat spelling
// returns its index modulo 128, e.g. "Eb" sits at 167 and returns 39, the same as "D#". Unknown or
// blank text gives -1.
int CQvoInstrumentTable::noteKey(std::string_view name) {
    name = trim(name);
    if (name.empty()) return -1;
    const auto& names = noteNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i % 128);
    }
    return -1;
}

std::string CQvoInstrumentTable::sectionInstrumentName(std::string_view section) {
    // Only the text after the first '|' counts. The cases below are tried in order and only one
    // applies: the organ name loses its last word, a "Klavier" name is cut at the first blank
    // after it, otherwise at the first ';' or else the first ','. For example "x|Flute;soft" gives
    // "Flute".
    if (const std::size_t bar = section.find('|'); bar != std::string_view::npos) section.remove_prefix(bar + 1);
    std::string name(section);
    if (name.find("Wiener Konzerthaus-Orgel") != std::string::npos) {
        if (const std::size_t blank = name.rfind(' '); blank != std::string::npos) name.resize(blank);
    } else if (const std::size_t klavier = name.find("Klavier"); klavier != std::string::npos) {
        if (const std::size_t blank = name.find(' ', klavier); blank != std::string::npos) name.resize(blank);
    } else if (const std::size_t semicolon = name.find(';'); semicolon != std::string::npos) {
        name.resize(semicolon);
    } else if (const std::size_t comma = name.find(','); comma != std::string::npos) {
        name.resize(comma);
    }
    return std::string(trim(name));
}

CQvoInstrumentTable::CQvoInstrumentTable(const std::filesystem::path& programFolder) {
    load(programFolder / kQvoTableFile);
}

// Clears the path, the instruments and every map entry before reading, so a file that fails to
// load leaves an empty table and returns false.
bool CQvoInstrumentTable::load(const std::filesystem::path& iniPath) {
    path_ = iniPath;
    instruments_.clear();
    for (QvoMapEntry& e : map_) e = QvoMapEntry{};
    platform::IniDocument ini;
    if (ini.load(iniPath) != platform::IniStatus::Ok) return false;
    try {
        for (const std::string& section : ini.sectionNames()) {
            const std::string name = sectionInstrumentName(section);
            if (name.empty()) continue;
            // Sections without "vstprogram" get -1. The clamp keeps the value within what the
            // int16 field can hold.
            const int vstProgram = std::clamp(ini.getInt(section, "vstprogram", -1), -1, 32767);
            // Sections are grouped into one instrument when their names match case-insensitively
            // and their VST programs are equal; a different program number makes a separate
            // instrument under the same name.
            auto it = std::find_if(instruments_.begin(), instruments_.end(), [&](const QvoInstrument& i) {
                return sameText(i.name, name) && i.vstProgram == vstProgram;
            });
            if (it == instruments_.end()) {
                QvoInstrument instrument;
                instrument.name = name;
                instrument.vstProgram = static_cast<std::int16_t>(vstProgram);
                // Only the first section of an instrument sets releaseAlways; later sections
                // sharing it are not consulted.
                instrument.releaseAlways = sameText(trim(ini.getString(section, "releasesample", "")), "always");
                instruments_.push_back(std::move(instrument));
                it = std::prev(instruments_.end());
            }
            QvoProgram program;
            // A missing or blank "name" leaves the program's name empty.
            if (const auto given = ini.getString(section, "name"); given && !trim(*given).empty()) {
                program.name = std::string(trim(*given));
            }
            // The texts are kept while their parts are looked at.
            const std::string keys = ini.getString(section, "default", "");
            // Either ',' or '/' separates keys. Entries that are not numbers in 0..127 are
            // skipped, so "36,38/x/200" marks keys 36 and 38 only.
            for (std::string_view key : split(keys, ",/")) {
                if (const int k = smallNumber(key, 128); k >= 0) program.keys[static_cast<std::size_t>(k)] = 1;
            }
            // "controller" is read only when "controler" is missing or empty.
            std::string controllers = ini.getString(section, "controler", "");
            if (controllers.empty()) controllers = ini.getString(section, "controller", "");
            // Pairs look like "7=100,10=64". Pairs without '=' or with a number outside 0..127 are
            // dropped, and a later pair for the same controller overwrites an earlier one.
            for (std::string_view pair : split(controllers, ",")) {
                const std::size_t eq = pair.find('=');
                if (eq == std::string_view::npos) continue;
                const int c = smallNumber(pair.substr(0, eq), 128);
                const int v = smallNumber(pair.substr(eq + 1), 128);
                if (c >= 0 && v >= 0) program.controllers[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v);
            }
            const std::string keyRange = ini.getString(section, "keyrange", "");
            const auto range = split(keyRange, ",");
            // Anything but exactly two parts leaves the program's default key range. An
            // unrecognised note name is stored as -1.
            if (range.size() == 2) {
                program.lowKey = static_cast<std::int16_t>(noteKey(range[0]));
                program.highKey = static_cast<std::int16_t>(noteKey(range[1]));
            }
            it->programs.push_back(std::move(program));
        }
    } catch (const std::bad_alloc&) {
        // What was read so far stays.
    }
    // Reports success even when allocation failed part way, in which case the instruments read up
    // to that section remain.
    return true;
}

// Item values are indices into the whole table, so skipping hidden instruments leaves gaps in the
// numbering, e.g. "00-Harp", "02-Flute".
std::vector<QvoListItem> CQvoInstrumentTable::FillInstrumentList() const {
    std::vector<QvoListItem> items;
    for (std::size_t i = 0; i < instruments_.size(); ++i) {
        if (!instruments_[i].visible) continue;
        char number[16];
        std::snprintf(number, sizeof number, "%02i-", static_cast<int>(i));
        items.push_back({number + instruments_[i].name, static_cast<int>(i)});
    }
    return items;
}

// The same items as FillInstrumentList, with hidden instruments included.
std::vector<QvoListItem> CQvoInstrumentTable::FillAllInstrumentsList() const {
    std::vector<QvoListItem> items;
    for (std::size_t i = 0; i < instruments_.size(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02i-", static_cast<int>(i));
        items.push_back({number + instruments_[i].name, static_cast<int>(i)});
    }
    return items;
}

std::vector<QvoListItem> CQvoInstrumentTable::FillProgramList(int instrument) const {
    std::vector<QvoListItem> items;
    const QvoInstrument* entry = GetInstrument(instrument);
    if (entry == nullptr) return items;
    for (std::size_t p = 0; p < entry->programs.size(); ++p) items.push_back({entry->programs[p].name, static_cast<int>(p)});
    return items;
}

// The name is tried as given and then reduced as a section name, e.g. "x|Oboe, bright" finds
// "Oboe". The first case-insensitive match wins.
int CQvoInstrumentTable::FindInstrument(std::string_view name) const {
    for (const std::string& candidate : {std::string(name), sectionInstrumentName(name)}) {
        for (std::size_t i = 0; i < instruments_.size(); ++i) {
            if (sameText(instruments_[i].name, candidate)) return static_cast<int>(i);
        }
    }
    return -1;
}

// A valid map entry wins. Otherwise a program of 128 or more is taken as a drum key offset by
// kQvoPercussionBase, falling back to the named percussion instrument, which can itself give -1.
// Programs 0..127 take the first instrument with that VST program and at least one program. The
// name is cut to 128 characters, or cleared when the result is -1.
int CQvoInstrumentTable::MapProgram(int program, std::string* name) const {
    int index = -1;
    if (program >= 0 && program < kQvoMapSize) index = map_[static_cast<std::size_t>(program)].instrument;
    if (index < 0 || GetInstrument(index) == nullptr) {
        index = -1;
        if (program >= 128) {
            // The drum's own instrument, the one whose key table holds the key; else the fallback.
            const QvoInstrument* forKey = FindInstrumentForKey(program - kQvoPercussionBase);
            index = forKey != nullptr ? static_cast<int>(forKey - instruments_.data()) : FindInstrument(kPercussionFallback);
        } else if (program >= 0) {
            for (std::size_t i = 0; i < instruments_.size(); ++i) {
                if (instruments_[i].vstProgram == program && !instruments_[i].programs.empty()) {
                    index = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    if (name != nullptr) {
        const QvoInstrument* entry = GetInstrument(index);
        *name = entry != nullptr ? entry->name.substr(0, 128) : std::string();
    }
    return index;
}

// The pointer refers into instruments_ and stays valid only until the next load.
const QvoInstrument* CQvoInstrumentTable::GetInstrument(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= instruments_.size()) return nullptr;
    return &instruments_[static_cast<std::size_t>(index)];
}

// Checks instruments in table order and returns the first whose programs include the key, or null
// for keys outside 0..127.
const QvoInstrument* CQvoInstrumentTable::FindInstrumentForKey(int key) const {
    if (key < 0 || key >= 128) return nullptr;
    for (const QvoInstrument& instrument : instruments_) {
        for (const QvoProgram& program : instrument.programs) {
            if (program.keys[static_cast<std::size_t>(key)] != 0) return &instrument;
        }
    }
    return nullptr;
}

// Only visible instruments count, and the first name match gives its VST program, even when the
// same name exists with other program numbers.
int CQvoInstrumentTable::GetVstProgram(std::string_view name) const {
    for (const QvoInstrument& instrument : instruments_) {
        if (instrument.visible && sameText(instrument.name, name)) return instrument.vstProgram;
    }
    return -1;
}

// Indices are checked against the map size first and then resolved through MapProgram. The low key
// comes from the instrument's first program only.
int CQvoInstrumentTable::ProgramLowKey(int percussionIndex) const {
    if (percussionIndex < 0 || percussionIndex >= kQvoMapSize) return -1;
    const QvoInstrument* instrument = GetInstrument(MapProgram(percussionIndex));
    if (instrument == nullptr || instrument->programs.empty()) return -1;
    // A key range of unknown note names, or none, leaves -1: as a byte it
    // would send key 255 instead of the drum's own key.
    const int low = instrument->programs.front().lowKey;
    return low >= 0 && low <= 127 ? low : -1;
}

}  // namespace qvp3
