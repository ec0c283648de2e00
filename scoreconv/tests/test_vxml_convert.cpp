// The TvrXML-to-MusicXML conversion: every shared MusicXML score goes to a
// ".tvrx" file and back to MusicXML and must play the notes it played before;
// the written file is a well-formed partwise score; the progress reports, the
// stop word and broken sources leave the target as a host expects.
#include "tvrxml/vxml_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "musicxml/convert_proc.h"
#include "musicxml/mxml_file.h"
#include "platform/message_target.h"
#include "scoreconv/scoreconv.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "play_test_support.h"
#include "schema_check.h"
#include "scorecore/result_codes.h"
#include "scorecore/tvrx_container.h"
#include "scorecore/xml_dom.h"
#include "scorecore/vxml_file.h"
#include "scoreconv_testing/score_generator.h"

namespace scoreconv {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::writeBytes;
using scorecore::kOk;
using testing::PlayHarness;

// A sounding note of a rendered file: key, start and length in ticks, and
// its channel (parts that share one cut each other's notes of one key off).
struct Note {
    int key = 0;
    int64_t start = 0;
    int64_t length = 0;
    int channel = 0;
    auto operator<=>(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{key " << n.key << " at " << n.start << " for " << n.length << " on " << n.channel << "}";
}

// The notes of a standard MIDI file, sorted: every note-on paired with the
// next note-off of its channel and key.
std::vector<Note> midiNotes(const std::string& bytes) {
    std::vector<Note> notes;
    auto u32 = [&](std::size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t end = std::min<std::size_t>(at + 8 + u32(at + 4), bytes.size());
        at += 8;
        if (id != "MTrk") {
            at = end;
            continue;
        }
        std::map<std::pair<int, int>, std::vector<int64_t>> sounding;
        int64_t tick = 0;
        uint8_t status = 0;
        auto varLen = [&]() {
            uint32_t value = 0;
            while (at < end) {
                const auto b = uint8_t(bytes[at++]);
                value = (value << 7) | (b & 0x7Fu);
                if ((b & 0x80u) == 0) break;
            }
            return value;
        };
        while (at < end) {
            tick += varLen();
            if (at >= end) break;
            if (uint8_t(bytes[at]) & 0x80u) status = uint8_t(bytes[at++]);
            if (status == 0xFF) {
                ++at;
                at += varLen();
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                at += varLen();
                continue;
            }
            const int kind = status & 0xF0;
            const int channel = status & 0x0F;
            const int dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (at + dataBytes > end) break;
            const int key = uint8_t(bytes[at]);
            const int velocity = dataBytes > 1 ? uint8_t(bytes[at + 1]) : 0;
            at += dataBytes;
            if (kind == 0x90 && velocity > 0) {
                sounding[{channel, key}].push_back(tick);
            } else if (kind == 0x80 || kind == 0x90) {
                auto& open = sounding[{channel, key}];
                if (open.empty()) continue;
                notes.push_back({key, open.front(), tick - open.front(), channel});
                open.erase(open.begin());
            }
        }
        at = end;
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// What a score plays: its rendered notes and its playing time (which also
// tells scores of rests apart).
struct Played {
    std::vector<Note> notes;
    int64_t playTime = -1;
    bool operator==(const Played&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Played& p) {
    out << "play time " << p.playTime << ", " << p.notes.size() << " notes:";
    for (const Note& n : p.notes) out << " " << n;
    return out;
}

Played played(const fs::path& score, const fs::path& midi) {
    PlayHarness h(kModeRender);
    Played out;
    if (h.tryLoad(score) != kOk || h.play(kModePlayTime) != kOk) return out;
    out.playTime = h.playTime;
    h.midiPath = midi;
    if (h.play(kModeRender) != kOk) return out;
    out.notes = midiNotes(readBytes(midi));
    return out;
}

// MusicXML to ".tvrx" with the library's own conversion.
int toTvrx(const fs::path& source, const fs::path& target) {
    int signal = 0;
    auto file = CMxmlFile::newFile(nullptr, kModeTvrxml, &signal, 480, "qvp3 test", nullptr);
    scorecore::CVxmlFile vxml;
    int result = -1;
    CConvertParams params;
    params.file = file.get();
    params.vxml = &vxml;
    params.sourcePath = source.string();
    params.targetPath = target.string();
    params.result = &result;
    mxmlConvertProc(&params);
    return result;
}

// One run of the conversion under test on the caller's thread.
struct Back {
    explicit Back(platform::MessageTarget** window = nullptr) {
        file = CMxmlFile::newFile(window, kModeTvrxml, &signal, 480, "qvp3 test", nullptr);
        vxml.setCallbackWindow(window);
        vxml.signal = &signal;
    }
    int run(const fs::path& source, const fs::path& target, VxmlKeep keep = VxmlKeep::Document) {
        params.file = file.get();
        params.vxml = &vxml;
        params.sourcePath = source.string();
        params.targetPath = target.string();
        params.result = &result;
        vxmlConvertProc(&params, keep);
        return result;
    }
    int signal = 0;
    std::unique_ptr<CMxmlFile> file;
    scorecore::CVxmlFile vxml;
    CConvertParams params;
    int result = -1;
};

std::vector<fs::path> sharedScores() {
    std::vector<fs::path> scores;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml")) {
        if (entry.path().extension() == ".xml") scores.push_back(entry.path());
    }
    std::sort(scores.begin(), scores.end());
    return scores;
}

// The keys in the order they sound.
std::vector<int> keysInTime(std::vector<Note> notes) {
    std::sort(notes.begin(), notes.end(),
              [](const Note& a, const Note& b) { return std::tie(a.start, a.key) < std::tie(b.start, b.key); });
    std::vector<int> keys;
    for (const Note& n : notes) keys.push_back(n.key);
    return keys;
}

// The lines xmllint finds fault with in a file; empty when it has none or
// is not installed.
std::string xmllintComplaints(const fs::path& file) {
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) return {};
    const fs::path out = file.string() + ".lint";
    const std::string command = "xmllint --noout --nonet '" + file.string() + "' 2>'" + out.string() + "'";
    const int rc = std::system(command.c_str());
    std::string complaints = readBytes(out);
    if (rc != 0 && complaints.empty()) complaints = "xmllint failed";
    return complaints;
}

// A well-formed partwise score with the document type, the identification,
// and one part declared and written per staff layout of the ".tvrx" file,
// every part with as many measures.
void expectPartwiseScore(const fs::path& file, const fs::path& tvrx) {
    EXPECT_EQ(xmllintComplaints(file), "");
    const std::string text = readBytes(file);
    EXPECT_NE(text.find("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.0 Partwise//EN\""),
              std::string::npos);
    scorecore::CVxmlFile source;
    ASSERT_EQ(source.getProps(tvrx), kOk);
    int32_t layouts = 0;
    ASSERT_EQ(source.getLayoutStaffNum(&layouts, nullptr), kOk);
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(text, doc), kOk);
    const xmlNode* root = doc.root();
    ASSERT_EQ(scorecore::xmldomNodeName(root), "score-partwise");
    std::vector<std::string> names;
    int scoreParts = 0;
    std::vector<int> measures;
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        names.push_back(scorecore::xmldomNodeName(c));
        if (names.back() == "part-list") {
            for (const xmlNode* p = c->children; p != nullptr; p = p->next) {
                scoreParts += p->type == XML_ELEMENT_NODE && scorecore::xmldomNodeName(p) == "score-part" ? 1 : 0;
            }
        }
        if (names.back() == "part") {
            int count = 0;
            for (const xmlNode* m = c->children; m != nullptr; m = m->next) {
                count += m->type == XML_ELEMENT_NODE && scorecore::xmldomNodeName(m) == "measure" ? 1 : 0;
            }
            measures.push_back(count);
        }
    }
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "identification");
    EXPECT_EQ(names[1], "part-list");
    EXPECT_EQ(scoreParts, layouts);
    ASSERT_EQ(static_cast<int32_t>(measures.size()), layouts);
    EXPECT_EQ(std::count(measures.begin(), measures.end(), measures.front()), layouts) << "measures per part differ";
}

// --- what a MusicXML file says beside its notes -------------------------------------

std::vector<const xmlNode*> childElements(const xmlNode* parent, std::string_view name = {}) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = parent != nullptr ? parent->children : nullptr; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && (name.empty() || scorecore::xmldomNodeName(c) == name)) out.push_back(c);
    }
    return out;
}

void forEachElement(const xmlNode* node, const std::function<void(const xmlNode*)>& visit) {
    for (const xmlNode* c : childElements(node)) {
        visit(c);
        forEachElement(c, visit);
    }
}

std::string attr(const xmlNode* node, std::string_view name) {
    return scorecore::xmldomAttribute(node, name).value_or("");
}

std::string childText(const xmlNode* node, std::string_view name) {
    const std::vector<const xmlNode*> found = childElements(node, name);
    return found.empty() ? std::string() : scorecore::xmldomNodeText(found.front());
}

// The numbers an ending names, whatever way its text writes them.
std::vector<int> numbersIn(const std::string& text) {
    std::vector<int> numbers;
    static const std::regex digits("[0-9]+");
    for (std::sregex_iterator it(text.begin(), text.end(), digits), end; it != end; ++it) {
        numbers.push_back(std::stoi(it->str()));
    }
    return numbers;
}

struct EndingMark {
    int part = 0;
    int measure = 0;  // index in the part
    std::string type;
    std::vector<int> numbers;
    auto operator<=>(const EndingMark&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EndingMark& e) {
    out << "{part " << e.part << " measure " << e.measure << " " << e.type;
    for (const int n : e.numbers) out << " " << n;
    return out << "}";
}

// Endings, lyrics (per staff and verse: the syllables in order) and the
// faults against the MusicXML schema's rules for the values this export
// writes in its attributes and elements.
struct Marks {
    std::vector<EndingMark> endings;
    std::map<std::pair<int, std::string>, std::vector<std::string>> lyrics;
    std::vector<std::string> invalid;
};

// Per voice and level ("1 3" is level 3 of voice 1): whether a beam group is
// open.
using BeamsOpen = std::map<std::string, bool>;

// Every beam group begins, goes on and ends, at every level: a level that
// goes on or ends must have begun, and one that begins must have ended.
// Hooks stand alone; the further notes of a chord repeat the first's beams.
void checkBeams(const xmlNode* note, BeamsOpen& open, const std::function<void(bool, const std::string&)>& check) {
    if (!childElements(note, "chord").empty() || !childElements(note, "grace").empty()) return;
    const std::string voice = childText(note, "voice");
    for (const xmlNode* beam : childElements(note, "beam")) {
        const std::string level = voice + " " + (attr(beam, "number").empty() ? "1" : attr(beam, "number"));
        const std::string text = scorecore::xmldomNodeText(beam);
        bool& isOpen = open[level];
        if (text == "begin") {
            check(!isOpen, "beam " + level + " begins again before it ends");
            isOpen = true;
        } else if (text == "continue" || text == "end") {
            check(isOpen, "beam " + level + " " + text + " without a begin");
            isOpen = text == "continue";
        }
    }
}

Marks marksOf(const fs::path& file) {
    Marks marks;
    scorecore::XmlDocument doc;
    if (scorecore::xmldomParseMemory(readBytes(file), doc) != kOk) {
        marks.invalid.push_back("not XML");
        return marks;
    }
    const auto check = [&marks](bool ok, const std::string& what) {
        if (!ok) marks.invalid.push_back(what);
    };
    const std::regex endingNumber("([ ]*)|([1-9][0-9]*(, ?[1-9][0-9]*)*)");
    const std::regex token("[A-Za-z0-9._:-]+");
    const auto inRange = [](const std::string& text, int low, int high) {
        return std::regex_match(text, std::regex("[0-9]+")) && std::stoi(text) >= low && std::stoi(text) <= high;
    };
    std::set<std::string> instruments;
    forEachElement(doc.root(), [&](const xmlNode* e) {
        const std::string name = scorecore::xmldomNodeName(e);
        if (name == "score-instrument") instruments.insert(attr(e, "id"));
        if (name == "midi-unpitched") check(inRange(scorecore::xmldomNodeText(e), 1, 128), "midi-unpitched");
        if (name == "midi-channel") check(inRange(scorecore::xmldomNodeText(e), 1, 16), "midi-channel");
        if (name == "midi-program") check(inRange(scorecore::xmldomNodeText(e), 1, 128), "midi-program");
    });
    // A part of several staves is a part per staff in a ".tvrx" file: marks
    // are counted by staff.
    int part = 0;
    for (const xmlNode* p : childElements(doc.root(), "part")) {
        int staves = 1;
        forEachElement(p, [&staves](const xmlNode* e) {
            if (scorecore::xmldomNodeName(e) == "staves") staves = std::max(staves, std::atoi(scorecore::xmldomNodeText(e).c_str()));
        });
        int measure = 0;
        BeamsOpen beams;
        for (const xmlNode* m : childElements(p, "measure")) {
            forEachElement(m, [&](const xmlNode* e) {
                const std::string name = scorecore::xmldomNodeName(e);
                if (name == "ending") {
                    const std::string number = attr(e, "number");
                    const std::string type = attr(e, "type");
                    check(std::regex_match(number, endingNumber), "ending number \"" + number + "\"");
                    check(type == "start" || type == "stop" || type == "discontinue", "ending type " + type);
                    // Over a part's first staff, where the ".tvrx" file keeps it.
                    marks.endings.push_back({part, measure, type, numbersIn(number)});
                } else if (name == "instrument") {
                    check(instruments.contains(attr(e, "id")), "instrument id " + attr(e, "id"));
                } else if (name == "tremolo") {
                    const std::string type = attr(e, "type");
                    check(type.empty() || type == "single" || type == "start" || type == "stop" || type == "unmeasured",
                          "tremolo type " + type);
                    check(inRange(scorecore::xmldomNodeText(e), 0, 8), "tremolo marks");
                } else if (name == "wavy-line") {
                    const std::string type = attr(e, "type");
                    check(type == "start" || type == "stop" || type == "continue", "wavy-line type " + type);
                }
            });
            for (const xmlNode* note : childElements(m, "note")) {
                checkBeams(note, beams, check);
                // A tie that is heard is also drawn: other readers draw "tied".
                std::set<std::string> heard;
                std::set<std::string> drawn;
                for (const xmlNode* tie : childElements(note, "tie")) heard.insert(attr(tie, "type"));
                for (const xmlNode* notations : childElements(note, "notations")) {
                    for (const xmlNode* tied : childElements(notations, "tied")) drawn.insert(attr(tied, "type"));
                }
                check(heard == drawn, "a tie without its tied in measure " + attr(m, "number"));
                for (const xmlNode* lyric : childElements(note, "lyric")) {
                    std::string text;
                    for (const xmlNode* t : childElements(lyric, "text")) {
                        text += (text.empty() ? "" : " ") + scorecore::xmldomNodeText(t);
                    }
                    if (text.empty()) continue;  // an extender or humming alone
                    std::string syllabic = childText(lyric, "syllabic");
                    check(syllabic.empty() || syllabic == "single" || syllabic == "begin" || syllabic == "end" ||
                              syllabic == "middle",
                          "syllabic " + syllabic);
                    if (syllabic.empty()) syllabic = "single";
                    std::string number = attr(lyric, "number");
                    check(number.empty() || std::regex_match(number, token), "lyric number " + number);
                    if (number.empty()) number = "1";
                    const int staff = std::clamp(std::atoi(childText(note, "staff").c_str()), 1, staves) - 1;
                    marks.lyrics[{part + staff, number}].push_back(syllabic + " " + text);
                }
            }
            ++measure;
        }
        for (const auto& [level, open] : beams) check(!open, "beam " + level + " never ends");
        part += staves;
    }
    std::sort(marks.endings.begin(), marks.endings.end());
    return marks;
}

// The written file keeps the source's endings (where they start and stop and
// the numbers they name) and its lyrics, and writes every value the schema
// restricts as the schema allows.
void expectSameMarks(const fs::path& source, const fs::path& written) {
    const Marks before = marksOf(source);
    const Marks after = marksOf(written);
    EXPECT_EQ(after.invalid, std::vector<std::string>{}) << "against the schema";
    std::vector<EndingMark> lost;
    std::vector<EndingMark> added;
    std::set_difference(before.endings.begin(), before.endings.end(), after.endings.begin(), after.endings.end(),
                        std::back_inserter(lost));
    std::set_difference(after.endings.begin(), after.endings.end(), before.endings.begin(), before.endings.end(),
                        std::back_inserter(added));
    EXPECT_EQ(lost, std::vector<EndingMark>{}) << "endings of the source not written";
    EXPECT_EQ(added, std::vector<EndingMark>{}) << "endings written that the source has not";
    for (const auto& [verse, syllables] : before.lyrics) {
        const auto found = after.lyrics.find(verse);
        EXPECT_TRUE(found != after.lyrics.end() && found->second == syllables)
            << "lyrics of staff " << verse.first << " verse " << verse.second;
    }
    EXPECT_EQ(after.lyrics.size(), before.lyrics.size());
}

// How much of what a score plays survives a round trip.
enum class Kept {
    All,    // notes (key, start, length) and playing time
    Notes,  // the notes; the time they take may change
    Keys,   // the keys in the order they sound
    Marks,  // only the endings, lyrics and schema rules: notes are lost as the reason says
};

struct Exception {
    Kept kept = Kept::All;
    std::string reason;
};

// MusicXML -> ".tvrx" -> MusicXML: the score's way back, into back.
void throughTvrx(const fs::path& score, const fs::path& tvrx, const fs::path& back) {
    ASSERT_EQ(toTvrx(score, tvrx), kOk);
    Back run;
    ASSERT_EQ(run.run(tvrx, back), kOk);
}

// Round trip of one score through a ".tvrx" file in folder.
void roundTrip(const fs::path& score, const fs::path& folder, const Exception& exception = {}) {
    const fs::path tvrx = folder / (score.stem().string() + ".tvrx");
    const fs::path back = folder / (score.stem().string() + ".back.xml");
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    expectPartwiseScore(back, tvrx);
    EXPECT_EQ(testing::schemaComplaints(back), "") << "against the MusicXML 3.0 schema";
    expectSameMarks(score, back);
    const Played before = played(score, folder / "before.mid");
    const Played after = played(back, folder / "after.mid");
    EXPECT_GT(before.playTime, 0);
    switch (exception.kept) {
        case Kept::All: EXPECT_EQ(after, before); break;
        case Kept::Notes: EXPECT_EQ(after.notes, before.notes) << exception.reason; break;
        case Kept::Keys: EXPECT_EQ(keysInTime(after.notes), keysInTime(before.notes)) << exception.reason; break;
        case Kept::Marks: EXPECT_NE(after, before) << "kept after all: " << exception.reason; break;
    }
}

TEST(VxmlConvertRoundTrip, EveryScorePlaysItsNotesAfterGoingThroughTvrxml) {
    // What a ".tvrx" file cannot carry, by score.
    const std::map<std::string, Exception> exceptions = {
        {"02a-Rests-Durations.xml",
         {Kept::Notes, "rests below a 256th have no value in TvrXML: they come back as 256ths, the score plays longer"}},
        {"03a-Rhythm-Durations.xml", {Kept::Keys, "a maxima and notes below a 256th have no value in TvrXML"}},
        {"45a-SimpleRepeat.xml", {Kept::Notes, "TvrXML barlines carry no play count: a repeat of 5 plays twice"}},
    };
    platform::testing::TempFolder temp;
    const std::vector<fs::path> scores = sharedScores();
    ASSERT_EQ(scores.size(), 24u);
    for (const fs::path& score : scores) {
        const std::string name = score.filename().string();
        SCOPED_TRACE(name);
        const auto exception = exceptions.find(name);
        roundTrip(score, temp.path(), exception != exceptions.end() ? exception->second : Exception{});
    }
}

// The constructs scores are made of, each in a small score of its own: the
// shared ones and the ones this export once lost.
std::vector<fs::path> constructScores() {
    std::vector<fs::path> scores;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml-constructs")) {
        if (entry.path().extension() == ".musicxml") scores.push_back(entry.path());
    }
    std::sort(scores.begin(), scores.end());
    EXPECT_EQ(scores.size(), 5u);
    for (const char* own : {"export_lyric_verses.xml", "export_unison_parts.xml", "export_drum_map.xml",
                            "export_schema_order.xml", "export_ending_repeat.xml", "export_beams.xml",
                            "export_drums_one_position.xml", "export_spans_over_systems.xml",
                            "convert_multirest.xml", "export_slashed_grace.xml", "export_ending_across_systems.xml",
                            "export_transposition_change.xml", "convert_mid_bar_signs.xml", "convert_cue_notes.xml",
                            "convert_invisible_note.xml", "walk_measure_repeat.xml", "export_beams_bar_end.xml",
                            "convert_direction_moments.xml", "convert_one_note_tuplets.xml",
                            "convert_pickup_numbered_one.xml", "convert_multirest_one_bar.xml",
                            "convert_nested_tuplets.xml"}) {
        scores.push_back(fs::path(QVP3_TEST_DATA_DIR) / own);
    }
    return scores;
}

TEST(VxmlConvertRoundTrip, EveryConstructKeepsItsNotesEndingsAndLyrics) {
    const std::map<std::string, Exception> exceptions = {
        {"repeat-times.musicxml", {Kept::Marks, "TvrXML barlines carry no play count: a repeat of 3 plays twice"}},
        {"export_drums_one_position.xml",
         {Kept::Marks, "a TvrXML staff takes a written key to one sound: the crash at the hi-hat's place plays the "
                       "hi-hat"}},
        {"convert_invisible_note.xml",
         {Kept::Marks, "a note printed invisible is left out of the TvrXML voice: it keeps its time as a hidden rest"}},
    };
    const std::vector<fs::path> scores = constructScores();
    platform::testing::TempFolder temp;
    for (const fs::path& score : scores) {
        const std::string name = score.filename().string();
        SCOPED_TRACE(name);
        const auto exception = exceptions.find(name);
        roundTrip(score, temp.path(), exception != exceptions.end() ? exception->second : Exception{});
    }
}

// The kinds of marks an element and what it holds are, counted: every
// element of the music by its name, and the attributes that make a kind of
// their own by name and value ("type size=cue", "accidental cautionary=yes",
// "pedal type=change"). What only frames the music (header, layout, the part
// list's instruments), how voices and staves are laid out in time and the
// elements that only hold others is not counted (an offset neither: a mark
// comes back at its moment).
void countKinds(const xmlNode* e, std::map<std::string, int>& kinds) {
    static const std::set<std::string> framing = {
        "identification", "work", "movement-number", "movement-title", "defaults", "credit", "score-part", "print",
        "duration", "voice", "backup", "forward", "staff", "staves", "divisions", "instrument", "offset", "sound",
        "measure", "part", "part-list", "part-group", "attributes", "measure-style", "direction", "direction-type",
        "dynamics", "notations", "technical", "articulations", "ornaments"};
    // Containers: what they hold is counted.
    static const std::set<std::string> containers = {"measure", "part", "sound", "part-list", "part-group",
                                                     "attributes", "measure-style", "direction", "direction-type",
                                                     "dynamics", "notations", "technical", "articulations",
                                                     "ornaments"};
    static const std::set<std::string> attributes = {"size", "cautionary", "editorial", "print-object", "type",
                                                     "parentheses", "bracket"};
    const std::string name = scorecore::xmldomNodeName(e);
    if (framing.contains(name) && !containers.contains(name)) return;
    if (!framing.contains(name)) {
        ++kinds[name];
        for (const xmlAttr* a = e->properties; a != nullptr; a = a->next) {
            const std::string attrName = reinterpret_cast<const char*>(a->name);
            if (attributes.contains(attrName)) ++kinds[name + " " + attrName + "=" + attr(e, attrName)];
        }
    }
    for (const xmlNode* c : childElements(e)) countKinds(c, kinds);
}

std::map<std::string, int> kindsOf(const xmlNode* root) {
    std::map<std::string, int> kinds;
    for (const xmlNode* e : childElements(root)) countKinds(e, kinds);
    return kinds;
}

// How many marks of each kind a known loss explains in a source.
using Explained = std::map<std::string, int>;
using Explain = std::function<void(const xmlNode* root, Explained& explained)>;

// A loss of whole kinds that a ".tvrx" file has no place for: all of them.
Explain every(std::vector<std::string> kinds) {
    return [kinds](const xmlNode* root, Explained& explained) {
        const std::map<std::string, int> all = kindsOf(root);
        for (const std::string& kind : kinds) {
            if (const auto found = all.find(kind); found != all.end()) explained[kind] += found->second;
        }
    };
}

// A loss of the marks of some elements: the given kinds inside each element
// the predicate picks (every kind when none is given).
Explain within(std::function<bool(const xmlNode*)> picks, std::vector<std::string> kinds = {}) {
    return [picks, kinds](const xmlNode* root, Explained& explained) {
        forEachElement(root, [&](const xmlNode* e) {
            if (!picks(e)) return;
            std::map<std::string, int> inside;
            countKinds(e, inside);
            for (const auto& [kind, count] : inside) {
                if (kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
                    explained[kind] += count;
                }
            }
        });
    };
}

bool named(const xmlNode* e, std::string_view name) { return e != nullptr && scorecore::xmldomNodeName(e) == name; }

// The element children of e's parent before e.
int placeAmongSiblings(const xmlNode* e, std::string_view name = {}) {
    int before = 0;
    for (const xmlNode* s : childElements(e->parent)) {
        if (s == e) break;
        if (name.empty() || named(s, name)) ++before;
    }
    return before;
}

// Dots whose value is a 256th or shorter, and the dot of a rest that fills its
// bar (a bar rest has no dot).
bool dotOfTooShortValue(const xmlNode* dot) {
    if (!named(dot, "dot")) return false;
    const xmlNode* note = dot->parent;
    const std::string type = childText(note, "type");
    const bool barRest = !childElements(note, "rest").empty() && childElements(note->parent, "note").size() == 1;
    const int denominator = std::max(std::atoi(type.c_str()), 1);  // "1024th" 1024, "whole" and longer 1
    return barRest || denominator << (placeAmongSiblings(dot, "dot") + 1) >= 256;
}

// Keys that say what the key before them in the part says once the mode is
// gone and the fifths are kept within seven.
void keysRepeatedWithoutMode(const xmlNode* root, Explained& explained) {
    for (const xmlNode* part : childElements(root, "part")) {
        std::optional<int> before;
        forEachElement(part, [&](const xmlNode* key) {
            if (!named(key, "key")) return;
            const int fifths = std::clamp(std::atoi(childText(key, "fifths").c_str()), -7, 7);
            if (before == fifths) {
                std::map<std::string, int> inside;
                countKinds(key, inside);
                for (const auto& [kind, count] : inside) explained[kind] += count;
            }
            before = fifths;
        });
    }
}

// Slurs that stop in another voice than they start in: the stops and their
// slurs. A stop may stand before its start in the file (in a voice written
// first that the slur reaches from a voice after a backup).
void slursAcrossVoices(const xmlNode* root, Explained& explained) {
    for (const xmlNode* part : childElements(root, "part")) {
        std::map<std::string, std::string> starts;  // number -> voice of an unpaired start
        std::map<std::string, std::string> stops;   // number -> voice of an unpaired stop
        forEachElement(part, [&](const xmlNode* slur) {
            if (!named(slur, "slur") || (attr(slur, "type") != "start" && attr(slur, "type") != "stop")) return;
            const std::string voice = childText(slur->parent->parent, "voice");
            const std::string number = attr(slur, "number").empty() ? "1" : attr(slur, "number");
            auto& mine = attr(slur, "type") == "start" ? starts : stops;
            auto& other = attr(slur, "type") == "start" ? stops : starts;
            const auto pair = other.find(number);
            if (pair == other.end()) {
                mine[number] = voice;
                return;
            }
            if (pair->second != voice) {
                ++explained["slur"];
                ++explained["slur type=stop"];
            }
            other.erase(pair);
        });
    }
}

// Every kind of mark that a round trip of the shared scores and the
// constructs loses is named in the README's list of what a ".tvrx" file
// cannot carry, and no more of it is lost than that line explains in the
// file: a file with three grace-note beams may lose three beams, not its
// other ones.
TEST(VxmlConvertRoundTrip, EveryKindOfMarkThatIsLostIsNamedInTheReadme) {
    const auto isNote = [](std::string_view name) {
        return [name](const xmlNode* e) { return named(e, "note") && !childElements(e, name).empty(); };
    };
    const std::vector<std::pair<std::string, Explain>> lines = {
        {"shorter than a 256th", within(dotOfTooShortValue)},
        {"every key comes back major", keysRepeatedWithoutMode},
        {"a transposition change inside a part",
         within([](const xmlNode* e) {
             return named(e, "transpose") && placeAmongSiblings(e->parent->parent, "measure") > 0;
         })},
        {"tremolos", every({"tremolo"})},
        {"wavy lines", every({"wavy-line", "wavy-line type=start", "wavy-line type=continue", "wavy-line type=stop"})},
        {"metronome marks", every({"metronome", "beat-unit", "per-minute"})},
        {"rehearsal marks, octave shifts",
         every({"rehearsal", "octave-shift", "octave-shift type=up", "octave-shift type=stop", "fingering",
                "artificial", "base-pitch", "bend", "bend-alter", "double-tongue", "fingernails", "fret", "hammer-on",
                "hammer-on type=start", "hammer-on type=stop", "harmonic", "heel", "natural", "open-string", "pluck",
                "pre-bend", "pull-off", "pull-off type=start", "pull-off type=stop", "release", "snap-pizzicato",
                "sounding-pitch", "stopped", "string", "tap", "thumb-position", "toe", "touching-pitch",
                "triple-tongue", "with-bar"})},
        {"barline styles other than", within([](const xmlNode* e) {
             const std::string style = childText(e, "bar-style");
             return named(e, "barline") && style != "light-light" && style != "light-heavy" &&
                    childElements(e, "repeat").empty() && childElements(e, "ending").empty();
         })},
        {"ornaments other than the trill",
         every({"delayed-turn", "delayed-inverted-turn", "inverted-turn", "haydn", "vertical-turn",
                "inverted-vertical-turn", "shake", "schleifer"})},
        {"accidental marks of a note that has more than one", within([](const xmlNode* e) {
             return named(e, "accidental-mark") &&
                    (named(e->parent, "notations") || childElements(e->parent, "accidental-mark").size() > 1);
         })},
        {"articulations other than staccato",
         every({"spiccato", "stress", "unstress", "soft-accent", "detached-legato", "scoop", "plop", "doit",
                "falloff", "strong-accent type=up"})},
        {"second articulation of one note",
         within([](const xmlNode* e) { return named(e->parent, "articulations") && placeAmongSiblings(e) > 0; })},
        {"breath marks and caesuras", every({"breath-mark", "caesura"})},
        {"non-arpeggiate signs", every({"non-arpeggiate", "non-arpeggiate type=top", "non-arpeggiate type=bottom"})},
        {"cautionary and editorial accidentals", within([](const xmlNode* e) {
             return named(e, "accidental") && (attr(e, "cautionary") == "yes" || attr(e, "editorial") == "yes");
         })},
        {"rest display positions", within(isNote("rest"), {"display-step", "display-octave"})},
        {"beams of grace notes", within(isNote("grace"), {"beam"})},
        {"cue notes: `<cue/>` is not kept", every({"cue"})},
        {"notes printed invisible",
         within([](const xmlNode* e) { return named(e, "note") && attr(e, "print-object") == "no"; })},
        {"dynamics other than ppp to fff",
         every({"pppp", "ppppp", "pppppp", "ffff", "fffff", "ffffff", "rf", "rfz", "sffz", "sfp", "sfpp",
                "other-dynamics"})},
        {"dashes and bracket lines",
         every({"dashes", "dashes type=start", "dashes type=stop", "bracket", "bracket type=start",
                "bracket type=stop"})},
        {"pedal \"change\" marks",
         within([](const xmlNode* e) { return named(e, "pedal") && attr(e, "type") == "change"; })},
        {"other directions: accordion registrations",
         every({"accord", "accordion-high", "accordion-middle", "accordion-low", "accordion-registration", "damp",
                "damp-all", "eyeglasses", "harp-pedals", "pedal-tuning", "pedal-step", "pedal-alter", "image",
                "image type=image/png", "percussion", "timpani", "principal-voice", "principal-voice type=start",
                "principal-voice type=stop", "scordatura", "tuning-step", "tuning-octave", "staff-divide",
                "staff-divide type=up-down", "string-mute", "string-mute type=on", "string-mute type=off",
                "symbol"})},
        {"group barlines", every({"group-barline"})},
        {"a multi-measure rest over one bar", within([](const xmlNode* e) {
             return named(e, "multiple-rest") && std::atoi(scorecore::xmldomNodeText(e).c_str()) == 1;
         })},
        {"a slur from one voice to another loses its stop", slursAcrossVoices},
    };
    const std::string readme = readBytes(fs::path(QVP3_SOURCE_DIR) / "README.md");
    for (const auto& [line, explain] : lines) {
        EXPECT_NE(readme.find(line), std::string::npos) << "README line \"" << line << "\"";
    }
    std::vector<fs::path> scores = sharedScores();
    const std::vector<fs::path> constructs = constructScores();
    scores.insert(scores.end(), constructs.begin(), constructs.end());
    platform::testing::TempFolder temp;
    for (const fs::path& score : scores) {
        SCOPED_TRACE(score.filename().string());
        const fs::path tvrx = temp.path() / (score.stem().string() + ".tvrx");
        const fs::path back = temp.path() / (score.stem().string() + ".back.xml");
        ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
        scorecore::XmlDocument source;
        scorecore::XmlDocument written;
        ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(score), source), kOk);
        ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), written), kOk);
        Explained explained;
        for (const auto& [line, explain] : lines) explain(source.root(), explained);
        const std::map<std::string, int> before = kindsOf(source.root());
        std::map<std::string, int> after = kindsOf(written.root());
        for (const auto& [kind, count] : before) {
            EXPECT_LE(count - after[kind], explained[kind])
                << kind << ": " << count << " in the source, " << after[kind] << " written, and the README's "
                << "losses explain " << explained[kind];
        }
    }
}

// Walks the children of every measure of a file with the time they stand
// at: visit(bar, element, ticks at 480 a quarter from the bar's start), a
// note at its start. False when the file is no XML.
bool walkInTime(const fs::path& file,
                const std::function<void(const std::string&, const xmlNode*, const std::function<std::string(long)>&,
                                         long)>& visit) {
    scorecore::XmlDocument doc;
    if (scorecore::xmldomParseMemory(readBytes(file), doc) != kOk) return false;
    for (const xmlNode* part : childElements(doc.root(), "part")) {
        int divisions = 1;
        const std::vector<const xmlNode*> measures = childElements(part, "measure");
        for (std::size_t m = 0; m < measures.size(); ++m) {
            const std::string bar = "bar " + std::to_string(m + 1);
            long pos = 0;  // divisions
            const std::function<std::string(long)> ticks = [&divisions](long at) {
                return std::to_string(at * 480 / divisions);
            };
            for (const xmlNode* e : childElements(measures[m])) {
                const std::string name = scorecore::xmldomNodeName(e);
                const long duration = std::atol(childText(e, "duration").c_str());
                if (name == "attributes" && !childText(e, "divisions").empty()) {
                    divisions = std::max(std::atoi(childText(e, "divisions").c_str()), 1);
                }
                visit(bar, e, ticks, pos);
                if (name == "backup") pos -= duration;
                if (name == "forward") pos += duration;
                if (name == "note" && childElements(e, "chord").empty() && childElements(e, "grace").empty()) {
                    pos += duration;
                }
            }
        }
    }
    return true;
}

// Where a file's pitched notes and its clef, key and time changes inside a
// bar stand: "bar 1 voice 2 at 960: E3", "bar 1 at 960: clef F" (ticks at
// 480 a quarter from the bar's start).
std::vector<std::string> signsAndNotesInTime(const fs::path& file) {
    std::vector<std::string> out;
    const bool xml = walkInTime(file, [&out](const std::string& bar, const xmlNode* e,
                                             const std::function<std::string(long)>& ticks, long pos) {
        const std::string name = scorecore::xmldomNodeName(e);
        if (name == "attributes" && pos != 0) {
            for (const xmlNode* clef : childElements(e, "clef")) {
                out.push_back(bar + " at " + ticks(pos) + ": clef " + childText(clef, "sign"));
            }
            for (const xmlNode* key : childElements(e, "key")) {
                out.push_back(bar + " at " + ticks(pos) + ": key " + childText(key, "fifths"));
            }
            for (const xmlNode* time : childElements(e, "time")) {
                out.push_back(bar + " at " + ticks(pos) + ": time " + childText(time, "beats"));
            }
        } else if (name == "note" && childElements(e, "chord").empty() && childElements(e, "grace").empty()) {
            for (const xmlNode* pitch : childElements(e, "pitch")) {
                out.push_back(bar + " voice " + childText(e, "voice") + " at " + ticks(pos) + ": " +
                              childText(pitch, "step") + childText(pitch, "octave"));
            }
        }
    });
    return xml ? out : std::vector<std::string>{"not XML"};
}

// A clef, key or time that changes in the middle of a bar of voice 1 leaves
// voice 2, which the file writes after a backup, where it starts: each voice
// keeps the time of its bar, and the change its place.
TEST(VxmlConvertRoundTrip, SignsInsideABarKeepTheirPlaceAndTheOtherVoiceItsTime) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "convert_mid_bar_signs.xml";
    const fs::path tvrx = temp.path() / "signs.tvrx";
    const fs::path back = temp.path() / "signs.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    const std::vector<std::string> source = signsAndNotesInTime(score);
    ASSERT_EQ(source.size(), 17u);
    EXPECT_EQ(signsAndNotesInTime(back), source);
}

// A drum written on one key and sounding another goes through the ".tvrx"
// map from the written key to the sounding one; back in MusicXML the
// instrument is named by the written key (which the notes' display pitch
// gives) and sounds the mapped key as its midi-unpitched.
TEST(VxmlConvertRoundTrip, ADrumKeepsTheKeyItIsWrittenOnAndTheKeyItSounds) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "export_drum_map.xml";
    const fs::path tvrx = temp.path() / "drums.tvrx";
    const fs::path back = temp.path() / "drums.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), doc), kOk);
    std::map<std::string, std::string> sounds;  // instrument id -> midi-unpitched
    std::vector<std::string> notes;              // instrument id and display pitch
    forEachElement(doc.root(), [&](const xmlNode* e) {
        const std::string name = scorecore::xmldomNodeName(e);
        if (name == "midi-instrument") sounds[attr(e, "id")] = childText(e, "midi-unpitched");
        if (name != "note") return;
        const std::vector<const xmlNode*> unpitched = childElements(e, "unpitched");
        const std::vector<const xmlNode*> instrument = childElements(e, "instrument");
        if (unpitched.empty() || instrument.empty()) return;
        notes.push_back(attr(instrument.front(), "id") + " " + childText(unpitched.front(), "display-step") +
                        childText(unpitched.front(), "display-octave"));
    });
    EXPECT_EQ(sounds, (std::map<std::string, std::string>{{"P1-M66", "36"}, {"P1-M73", "39"}}));
    EXPECT_EQ(notes, (std::vector<std::string>{"P1-M66 F4", "P1-M73 C5"}));
}

// Groups inside groups keep their own names: a ".tvrx" staff carries the
// names of the innermost group it is in, and each group is named from a
// staff of its own.
TEST(VxmlConvertRoundTrip, NestedGroupsKeepTheirNames) {
    platform::testing::TempFolder temp;
    const fs::path score = temp.path() / "strings.xml";
    std::string xml = "<?xml version=\"1.0\"?><score-partwise version=\"3.1\"><part-list>"
                      "<part-group type=\"start\" number=\"1\"><group-name>Strings</group-name>"
                      "<group-abbreviation>Str.</group-abbreviation><group-symbol>bracket</group-symbol></part-group>"
                      "<part-group type=\"start\" number=\"2\"><group-name>Violins</group-name>"
                      "<group-symbol>brace</group-symbol></part-group>"
                      "<score-part id=\"P1\"><part-name>Violin I</part-name></score-part>"
                      "<score-part id=\"P2\"><part-name>Violin II</part-name></score-part>"
                      "<part-group type=\"stop\" number=\"2\"/>"
                      "<score-part id=\"P3\"><part-name>Viola</part-name></score-part>"
                      "<score-part id=\"P4\"><part-name>Cello</part-name></score-part>"
                      "<part-group type=\"stop\" number=\"1\"/></part-list>";
    for (int p = 1; p <= 4; ++p) {
        xml += "<part id=\"P" + std::to_string(p) +
               "\"><measure number=\"1\"><attributes><divisions>1</divisions><time><beats>4</beats>"
               "<beat-type>4</beat-type></time></attributes><note><pitch><step>C</step><octave>4</octave></pitch>"
               "<duration>4</duration><voice>1</voice><type>whole</type></note></measure></part>";
    }
    writeBytes(score, xml + "</score-partwise>");
    const fs::path tvrx = temp.path() / "strings.tvrx";
    const fs::path back = temp.path() / "strings.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), doc), kOk);
    std::vector<std::string> list;
    for (const xmlNode* partList : childElements(doc.root(), "part-list")) {
        for (const xmlNode* e : childElements(partList)) {
            if (scorecore::xmldomNodeName(e) == "score-part") {
                list.push_back(childText(e, "part-name"));
            } else {
                list.push_back(attr(e, "type") + " " + childText(e, "group-name") + " " + childText(e, "group-abbreviation"));
            }
        }
    }
    EXPECT_EQ(list, (std::vector<std::string>{"start Strings Str.", "start Violins ", "Violin I", "Violin II", "stop  ",
                                              "Viola", "Cello", "stop  "}));
}

// Drums written at one staff position: the ".tvrx" staff maps the position
// to the first of them, so back in MusicXML every note there names that
// instrument and plays its key, and each instrument keeps an id of its own.
TEST(VxmlConvertRoundTrip, DrumsAtOneStaffPositionPlayTheFirstAndKeepTheirOwnIds) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "export_drums_one_position.xml";
    const fs::path tvrx = temp.path() / "drums.tvrx";
    const fs::path back = temp.path() / "drums.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), doc), kOk);
    std::vector<std::string> ids;
    forEachElement(doc.root(), [&](const xmlNode* e) {
        if (scorecore::xmldomNodeName(e) == "score-instrument") ids.push_back(attr(e, "id"));
    });
    EXPECT_EQ(ids, (std::vector<std::string>{"P1-M80", "P1-M80-50"}));
    EXPECT_EQ(keysInTime(played(back, temp.path() / "after.mid").notes), (std::vector<int>{42, 42, 42}));
}

// Each of our scores, through a ".tvrx" file and back, looks the same in the
// view taken of it (a list of texts) as the source.
void expectSameViewAfterRoundTrip(std::initializer_list<const char*> names,
                                  const std::function<std::vector<std::string>(const fs::path&)>& view) {
    platform::testing::TempFolder temp;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / name;
        const fs::path back = temp.path() / "view.back.xml";
        ASSERT_NO_FATAL_FAILURE(throughTvrx(score, temp.path() / "view.tvrx", back));
        EXPECT_EQ(view(back), view(score));
    }
}

// The beams a source writes come back text for text: a group forced across
// the beats keeps its closing note, a second level begins and ends inside its
// group or is a hook, every group ends where the next begins, and a loose
// eighth at a bar's end stays loose (no group crosses a bar line the source
// did not cross).
TEST(VxmlConvertRoundTrip, BeamGroupsComeBackAsTheSourceWritesThem) {
    const auto beamsOf = [](const fs::path& file) {
        std::vector<std::string> beams;  // per note: its pitch and its beams
        scorecore::XmlDocument doc;
        EXPECT_EQ(scorecore::xmldomParseMemory(readBytes(file), doc), kOk);
        forEachElement(doc.root(), [&](const xmlNode* e) {
            if (scorecore::xmldomNodeName(e) != "note") return;
            std::string text = childText(childElements(e, "pitch").front(), "step");
            for (const xmlNode* b : childElements(e, "beam")) {
                text += " " + attr(b, "number") + ":" + scorecore::xmldomNodeText(b);
            }
            beams.push_back(text);
        });
        return beams;
    };
    expectSameViewAfterRoundTrip({"export_beams.xml", "export_beams_bar_end.xml"}, beamsOf);
}

// The directions of a file at their moments: "bar 2 at 480: wedge stop",
// "bar 1 at 0: dynamics f", "bar 2 at 960: words dolce" (ticks at 480 a
// quarter from the bar's start: the direction's place plus its offset).
// Words written among dynamics count as words. Sorted per file.
std::vector<std::string> directionsInTime(const fs::path& file) {
    std::vector<std::string> out;
    const bool xml = walkInTime(file, [&out](const std::string& bar, const xmlNode* e,
                                             const std::function<std::string(long)>& ticks, long pos) {
        if (scorecore::xmldomNodeName(e) != "direction") return;
        const std::string where = bar + " at " + ticks(pos + std::atol(childText(e, "offset").c_str())) + ": ";
        for (const xmlNode* type : childElements(e, "direction-type")) {
            for (const xmlNode* mark : childElements(type)) {
                const std::string kind = scorecore::xmldomNodeName(mark);
                if (kind == "wedge") out.push_back(where + "wedge " + attr(mark, "type"));
                if (kind == "words") out.push_back(where + "words " + scorecore::xmldomNodeText(mark));
                if (kind != "dynamics") continue;
                for (const xmlNode* d : childElements(mark)) {
                    const std::string dynamic = scorecore::xmldomNodeName(d);
                    out.push_back(where + (dynamic == "other-dynamics" ? "words " + scorecore::xmldomNodeText(d)
                                                                       : "dynamics " + dynamic));
                }
            }
        }
    });
    std::sort(out.begin(), out.end());
    return xml ? out : std::vector<std::string>{"not XML"};
}

// A direction's offset is a time: a dynamic, a wedge's start and stop and
// words whose offset puts them on a later or an earlier note come back at
// that note, without an offset of their own; a dynamic written with words
// keeps both; a diminuendo opens 1.8 staff spaces (18 tenths).
TEST(VxmlConvertRoundTrip, DirectionsComeBackAtTheirMomentWithTheirWords) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "convert_direction_moments.xml";
    const fs::path tvrx = temp.path() / "moments.tvrx";
    const fs::path back = temp.path() / "moments.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, tvrx, back));
    const std::vector<std::string> source = directionsInTime(score);
    ASSERT_EQ(source.size(), 11u);
    EXPECT_EQ(directionsInTime(back), source);
    const std::string text = readBytes(back);
    EXPECT_EQ(text.find("<offset>"), std::string::npos);
    EXPECT_EQ(text.find("relative-x=\"9"), std::string::npos);
    EXPECT_NE(text.find("type=\"diminuendo\" spread=\"18\""), std::string::npos);
    EXPECT_EQ(testing::schemaComplaints(back), "") << "against the MusicXML 3.0 schema";
}

// Two dynamics at one moment come back as one, whether they stand there or
// an offset puts them there: f then p make fp. Marks that waited for their
// note stand before those read there, in the order of the source. Marks
// whose moment falls inside the part's last note, or that follow it, come
// back on it.
TEST(VxmlConvertRoundTrip, DynamicsAtOneMomentCombineAndMarksAfterTheLastNoteStay) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "convert_marks_at_the_end.xml";
    const fs::path back = temp.path() / "end.back.xml";
    ASSERT_NO_FATAL_FAILURE(throughTvrx(score, temp.path() / "end.tvrx", back));
    EXPECT_EQ(directionsInTime(back),
              (std::vector<std::string>{"bar 1 at 480: dynamics fp", "bar 2 at 480: dynamics fp",
                                        "bar 2 at 480: words dolce", "bar 2 at 480: words espr.",
                                        "bar 3 at 0: dynamics pp", "bar 3 at 0: wedge diminuendo",
                                        "bar 3 at 0: words fine"}));
    const std::string text = readBytes(back);
    EXPECT_LT(text.find(">dolce<"), text.find(">espr.<"));
    EXPECT_EQ(testing::schemaComplaints(back), "") << "against the MusicXML 3.0 schema";
}

// Bar numbers come back as the source gives them, a pickup bar's among
// them: numbered 0 (the bars after it from 1) or 1 (the bars after it from 2).
TEST(VxmlConvertRoundTrip, BarNumbersComeBackAsTheSourceGivesThem) {
    const auto numbersOf = [](const fs::path& file) {
        std::vector<std::string> numbers;
        scorecore::XmlDocument doc;
        EXPECT_EQ(scorecore::xmldomParseMemory(readBytes(file), doc), kOk);
        for (const xmlNode* part : childElements(doc.root(), "part")) {
            for (const xmlNode* m : childElements(part, "measure")) numbers.push_back(attr(m, "number"));
        }
        return numbers;
    };
    expectSameViewAfterRoundTrip({"walk_upbeat.xml", "convert_pickup_numbered_one.xml"}, numbersOf);
}

// Tuplets come back where they start and stop, with their numbers: tuplets
// of one note, and a triplet inside a triplet (numbered 1 and 2, the inner one
// stopping first).
TEST(VxmlConvertRoundTrip, TupletsComeBackNestedAsTheSourceWritesThem) {
    const auto tupletsOf = [](const fs::path& file) {
        std::vector<std::string> marks;  // per note: its pitch and its tuplet marks
        scorecore::XmlDocument doc;
        EXPECT_EQ(scorecore::xmldomParseMemory(readBytes(file), doc), kOk);
        forEachElement(doc.root(), [&](const xmlNode* e) {
            if (scorecore::xmldomNodeName(e) != "note" || childElements(e, "pitch").empty()) return;
            std::string text = childText(childElements(e, "pitch").front(), "step");
            for (const xmlNode* notations : childElements(e, "notations")) {
                for (const xmlNode* t : childElements(notations, "tuplet")) {
                    text += " " + attr(t, "type") + " " + (attr(t, "number").empty() ? "1" : attr(t, "number"));
                }
            }
            marks.push_back(text);
        });
        return marks;
    };
    expectSameViewAfterRoundTrip({"convert_nested_tuplets.xml", "convert_one_note_tuplets.xml"}, tupletsOf);
}

// Many parts over many systems: chords with ties, triplets, slurs, two voices,
// a piano on two staves, transposing instruments and endings.
TEST(VxmlConvertRoundTrip, AnOrchestralScorePlaysItsNotes) {
    platform::testing::TempFolder temp;
    const fs::path score = temp.path() / "orchestral.xml";
    testing::writeOrchestralScore(score, {16, 1});
    roundTrip(score, temp.path(), {Kept::Notes, "TvrXML has one tempo per system: changes inside one are lost"});
}

// --- runs: progress, stop, replaced targets, broken sources ---------------------------

// A ".tvrx" score of many parts over several systems, made once.
const fs::path& orchestralTvrx() {
    static platform::testing::TempFolder folder;
    static const fs::path tvrx = [] {
        const fs::path score = folder.path() / "orchestral.xml";
        testing::writeOrchestralScore(score, {16, 1});
        const fs::path out = folder.path() / "orchestral.tvrx";
        EXPECT_EQ(toTvrx(score, out), kOk);
        return out;
    }();
    return tvrx;
}

// Systems and staff layouts of a ".tvrx" file, and the staves of each system.
struct Shape {
    int32_t systems = 0;
    int32_t layouts = 0;
    std::vector<int32_t> staves;
};

Shape shapeOf(const fs::path& tvrx) {
    scorecore::CVxmlFile file;
    Shape shape;
    EXPECT_EQ(file.getProps(tvrx), kOk);
    EXPECT_EQ(file.getLayoutStaffNum(&shape.layouts, nullptr), kOk);
    EXPECT_EQ(file.readSystems(&shape.systems), kOk);
    for (int32_t s = 0; s < shape.systems; ++s) shape.staves.push_back(file.systemAt(s)->itemCount());
    return shape;
}

// Records what is posted and may set a stop word when a report arrives.
class StoppingTarget : public platform::MessageTarget {
public:
    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        posted.push_back({msg, wParam, lParam, platform::Delivery::Posted, std::this_thread::get_id()});
        if (stopWord != nullptr && wParam == kProgressDone && lParam >= stopAt) *stopWord = 1;
        return true;
    }
    platform::LResult send(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        sent.push_back({msg, wParam, lParam, platform::Delivery::Sent, std::this_thread::get_id()});
        return 0;
    }
    std::vector<platform::LParam> reports(platform::WParam wParam) const {
        std::vector<platform::LParam> out;
        for (const platform::RecordedMessage& m : posted) {
            if (m.msg == platform::WM_MXML_PROGRESS && m.wParam == wParam) out.push_back(m.lParam);
        }
        return out;
    }
    std::vector<platform::RecordedMessage> posted;
    std::vector<platform::RecordedMessage> sent;
    int* stopWord = nullptr;
    platform::LParam stopAt = 0;
};

// A slur and a crescendo longer than a system end where the source ends
// them, in a later system than their start, with the slur's own number.
TEST(VxmlConvertRoundTrip, SlursAndWedgesEndInTheSystemsAfterTheirStart) {
    platform::testing::TempFolder temp;
    const fs::path score = fs::path(QVP3_TEST_DATA_DIR) / "export_spans_over_systems.xml";
    const fs::path tvrx = temp.path() / "spans.tvrx";
    const fs::path back = temp.path() / "spans.back.xml";
    ASSERT_EQ(toTvrx(score, tvrx), kOk);
    ASSERT_GT(shapeOf(tvrx).systems, 1) << "the spans must cross a system";
    Back run;
    ASSERT_EQ(run.run(tvrx, back), kOk);
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), doc), kOk);
    std::vector<std::string> spans;  // measure number and mark
    forEachElement(doc.root(), [&](const xmlNode* e) {
        if (scorecore::xmldomNodeName(e) != "measure") return;
        forEachElement(e, [&](const xmlNode* mark) {
            const std::string name = scorecore::xmldomNodeName(mark);
            if (name == "slur" || name == "wedge") {
                spans.push_back(attr(e, "number") + " " + name + " " + attr(mark, "type") +
                                (name == "slur" ? " " + attr(mark, "number") : ""));
            }
        });
    });
    EXPECT_EQ(spans, (std::vector<std::string>{"1 wedge crescendo", "1 slur start 1", "24 wedge stop",
                                               "24 slur stop 1"}));
}

TEST(VxmlConvertRun, ProgressCountsEveryStaffOfEverySystemUpToTheTotal) {
    const Shape shape = shapeOf(orchestralTvrx());
    ASSERT_GE(shape.systems, 2);
    ASSERT_GE(shape.layouts, 2);
    platform::testing::TempFolder temp;
    StoppingTarget target;
    platform::MessageTarget* window = &target;
    Back run(&window);
    ASSERT_EQ(run.run(orchestralTvrx(), temp.path() / "out.xml"), kOk);

    EXPECT_TRUE(target.sent.empty()) << "progress is posted, never sent";
    ASSERT_FALSE(target.posted.empty());
    EXPECT_EQ(target.posted.front().wParam, kProgressTotal);
    const platform::LParam total = static_cast<platform::LParam>(shape.systems) * shape.layouts;
    EXPECT_EQ(target.reports(kProgressTotal), std::vector<platform::LParam>{total});
    std::vector<platform::LParam> expected;
    for (int32_t s = 0; s < shape.systems; ++s) {
        for (int32_t st = 0; st < shape.staves[static_cast<std::size_t>(s)]; ++st) {
            expected.push_back(static_cast<platform::LParam>(shape.layouts) * s + st + 1);
        }
    }
    EXPECT_EQ(target.reports(kProgressDone), expected);
    EXPECT_EQ(target.reports(kProgressDone).back(), total);
}

// A stop asked before the run or during it: nothing is written, and a file
// already at the target stays as it was.
TEST(VxmlConvertRun, AStopWordEndsTheRunWithoutTouchingTheTarget) {
    const Shape shape = shapeOf(orchestralTvrx());
    struct Case {
        const char* name;
        bool before;                // the word is set before the run
        platform::LParam stopAt;    // else: set at this report of a staff done
    };
    const Case cases[] = {
        {"set before the run", true, 0},
        {"set on the first staff", false, 1},
        {"set on the last staff of the first system", false, shape.staves.at(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool existing : {false, true}) {
            platform::testing::TempFolder temp;
            const fs::path target = temp.path() / "out.xml";
            if (existing) writeBytes(target, "an older score");
            StoppingTarget progress;
            platform::MessageTarget* window = &progress;
            Back run(&window);
            if (c.before) {
                run.signal = 1;
            } else {
                progress.stopWord = &run.signal;
                progress.stopAt = c.stopAt;
            }
            EXPECT_EQ(run.run(orchestralTvrx(), target), scorecore::kErrStopped);
            if (existing) {
                EXPECT_TRUE(readBytes(target) == "an older score");
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            // Nothing but the target's folder entries the test made.
            EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), existing ? 1 : 0);
            // The run ends with the system in which the word was set.
            if (!c.before) {
                ASSERT_FALSE(progress.reports(kProgressDone).empty());
                EXPECT_EQ(progress.reports(kProgressDone).back(), shape.staves.at(0));
            }
        }
    }
}

TEST(VxmlConvertRun, AFileAtTheTargetIsReplacedByTheCompleteScore) {
    platform::testing::TempFolder temp;
    const fs::path target = temp.path() / "out.xml";
    writeBytes(target, "an older score");
    Back run;
    ASSERT_EQ(run.run(orchestralTvrx(), target), kOk);
    const std::string text = readBytes(target);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("</score-partwise>"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    // The host asks for the staff count afterwards: one per score part written.
    std::size_t scoreParts = 0;
    for (std::size_t at = text.find("<score-part "); at != std::string::npos; at = text.find("<score-part ", at + 1)) {
        ++scoreParts;
    }
    EXPECT_GT(scoreParts, 0u);
    EXPECT_EQ(mxmlGetStaveNum(run.file.get()), static_cast<int32_t>(scoreParts));
}

// A run that gives up each system once written (the score engine's) writes
// the same file as one that keeps the document, and holds none of the
// systems' elements afterwards; the records stay, for what was read of them.
TEST(VxmlConvertRun, ARunThatFreesTheWrittenSystemsWritesTheSameScore) {
    const Shape shape = shapeOf(orchestralTvrx());
    ASSERT_GE(shape.systems, 2);
    platform::testing::TempFolder temp;
    Back keeping;
    ASSERT_EQ(keeping.run(orchestralTvrx(), temp.path() / "kept.xml"), kOk);
    ASSERT_NE(keeping.vxml.systemsNode, nullptr);
    EXPECT_NE(keeping.vxml.systemsNode->children, nullptr);

    Back freeing;
    ASSERT_EQ(freeing.run(orchestralTvrx(), temp.path() / "freed.xml", VxmlKeep::NoSystems), kOk);
    EXPECT_TRUE(readBytes(temp.path() / "freed.xml") == readBytes(temp.path() / "kept.xml"));
    ASSERT_NE(freeing.vxml.systemsNode, nullptr);
    EXPECT_EQ(freeing.vxml.systemsNode->children, nullptr);
    ASSERT_EQ(freeing.vxml.getSystemCount(), shape.systems);
    for (int32_t s = 0; s < shape.systems; ++s) {
        const scorecore::CDomNodeGroup* system = freeing.vxml.systemAt(s);
        EXPECT_EQ(system->node, nullptr);
        EXPECT_EQ(system->itemCount(), shape.staves[static_cast<std::size_t>(s)]);
        for (const scorecore::CDomNodeItem& staff : system->items) {
            EXPECT_EQ(staff.node, nullptr);
            for (const scorecore::CVxmlVoice& voice : staff.voices) EXPECT_EQ(voice.noteObjectsNode, nullptr);
        }
    }
    // The description stays for the host, and the object empties as ever.
    EXPECT_EQ(freeing.vxml.author, keeping.vxml.author);
    freeing.vxml.destroy();
    EXPECT_EQ(freeing.vxml.getSystemCount(), 0);
}

// The n-th child element of parent with that name, or null.
xmlNodePtr nth(xmlNodePtr parent, std::string_view name, int n) {
    for (xmlNodePtr c = parent != nullptr ? parent->children : nullptr; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && scorecore::xmldomNodeName(c) == name && n-- == 0) return c;
    }
    return nullptr;
}

// The "noteObjects" of a voice.
xmlNodePtr noteObjects(xmlNodePtr root, int system, int staff, int voice) {
    xmlNodePtr staves = nth(nth(nth(root, "systems", 0), "system", system), "staves", 0);
    return nth(nth(nth(nth(staves, "staff", staff), "voices", 0), "voice", voice), "noteObjects", 0);
}

// Broken sources give a code, write nothing and leave an older target alone;
// a missing element or attribute says where the written score had got to.
TEST(VxmlConvertRun, BrokenSourcesGiveACodeAndNoFile) {
    std::string xml;
    ASSERT_EQ(scorecore::readTvrxContainer(orchestralTvrx(), xml), kOk);
    const Shape shape = shapeOf(orchestralTvrx());
    ASSERT_GE(shape.staves.at(1), 3);
    using Mutation = std::function<void(xmlNodePtr root)>;
    const auto drop = [](xmlNodePtr node) {
        ASSERT_NE(node, nullptr);
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    };
    struct Case {
        const char* name;
        Mutation mutate;  // null: the container is cut in half instead
        int expected;
        // The error position of a -300: the written score's part and measure
        // (-1 before the first part).
        int32_t part = -1;
        int32_t measure = -1;
    };
    const Case cases[] = {
        {"container cut in half", nullptr, scorecore::kErrCannotOpen},
        {"root of another format",
         [](xmlNodePtr root) { xmlNodeSetName(root, reinterpret_cast<const xmlChar*>("partitur")); },
         scorecore::kErrUnknownFormat},
        {"no layout", [&](xmlNodePtr root) { drop(nth(root, "layout", 0)); }, scorecore::kErrIndex},
        {"no systems", [&](xmlNodePtr root) { drop(nth(root, "systems", 0)); }, scorecore::kErrIndex},
        {"a clef sign of the first bar without its clef",
         [](xmlNodePtr root) {
             xmlNodePtr clef = nth(noteObjects(root, 0, 0, 0), "clefSign", 0);
             ASSERT_NE(clef, nullptr);
             xmlUnsetProp(clef, reinterpret_cast<const xmlChar*>("clef"));
         },
         scorecore::kErrIndex},
        {"a chord without its duration in a later system",
         [&](xmlNodePtr root) { drop(nth(nth(noteObjects(root, 1, 2, 0), "chord", 0), "duration", 0)); },
         scorecore::kErrIndex, 2, 8},  // the third staff's part, the second system's first measure
        {"a barline of no known type",
         [](xmlNodePtr root) {
             xmlNodePtr barline = nth(noteObjects(root, 1, 1, 0), "barline", 0);
             ASSERT_NE(barline, nullptr);
             xmlSetProp(barline, reinterpret_cast<const xmlChar*>("type"), reinterpret_cast<const xmlChar*>("zigzag"));
         },
         scorecore::kErrIndex, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TempFolder temp;
        const fs::path source = temp.path() / "broken.tvrx";
        if (c.mutate) {
            scorecore::XmlDocument doc;
            ASSERT_EQ(scorecore::xmldomParseMemory(xml, doc), kOk);
            c.mutate(doc.root());
            std::string text;
            ASSERT_EQ(scorecore::xmldomSaveToString(doc, text), kOk);
            ASSERT_EQ(scorecore::writeTvrxContainer(source, text), kOk);
        } else {
            const std::string whole = readBytes(orchestralTvrx());
            writeBytes(source, whole.substr(0, whole.size() / 2));
        }
        const fs::path target = temp.path() / "out.xml";
        writeBytes(target, "an older score");
        Back run;
        EXPECT_EQ(run.run(source, target), c.expected);
        EXPECT_TRUE(readBytes(target) == "an older score");
        if (c.expected == scorecore::kErrIndex) {
            EXPECT_EQ(run.params.staffCount, c.part);
            EXPECT_EQ(run.params.voiceCount, c.measure);
        }
    }
}

TEST(VxmlConvertRun, TheSourceIsNeverItsOwnTarget) {
    platform::testing::TempFolder temp;
    const fs::path source = temp.path() / "score.tvrx";
    fs::copy_file(orchestralTvrx(), source);
    const std::string bytes = readBytes(source);
    Back run;
    EXPECT_EQ(run.run(source, source), scorecore::kErrWrite);
    EXPECT_TRUE(readBytes(source) == bytes);
}

// A system without a staff of some layout: that part rests through the
// system's bars and every other part plays on in time.
TEST(VxmlConvertRun, APartWithoutAStaffInASystemRestsThroughIt) {
    std::string xml;
    ASSERT_EQ(scorecore::readTvrxContainer(orchestralTvrx(), xml), kOk);
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(xml, doc), kOk);
    xmlNodePtr staves = nth(nth(nth(doc.root(), "systems", 0), "system", 1), "staves", 0);
    xmlNodePtr staff = nth(staves, "staff", 2);
    ASSERT_NE(staff, nullptr);
    xmlUnlinkNode(staff);
    xmlFreeNode(staff);
    std::string text;
    ASSERT_EQ(scorecore::xmldomSaveToString(doc, text), kOk);
    platform::testing::TempFolder temp;
    const fs::path gap = temp.path() / "gap.tvrx";
    ASSERT_EQ(scorecore::writeTvrxContainer(gap, text), kOk);

    Back whole;
    ASSERT_EQ(whole.run(orchestralTvrx(), temp.path() / "whole.xml"), kOk);
    Back part;
    ASSERT_EQ(part.run(gap, temp.path() / "gap.xml"), kOk);
    expectPartwiseScore(temp.path() / "gap.xml", gap);
    const Played all = played(temp.path() / "whole.xml", temp.path() / "whole.mid");
    const Played some = played(temp.path() / "gap.xml", temp.path() / "gap.mid");
    EXPECT_EQ(some.playTime, all.playTime);
    EXPECT_LT(some.notes.size(), all.notes.size());
    EXPECT_TRUE(std::includes(all.notes.begin(), all.notes.end(), some.notes.begin(), some.notes.end()))
        << "the other parts' notes keep their keys, starts and lengths";
}

// Part groups from a ".tvrx" made elsewhere: however its brackets overlap or
// are listed, no two groups open at once share a number, every stop closes a
// group that is open, and the file is valid MusicXML.
TEST(VxmlConvertRun, GroupsOpenTogetherNeverShareANumber) {
    platform::testing::TempFolder temp;
    const fs::path score = temp.path() / "seven.xml";
    std::string xml = "<?xml version=\"1.0\"?><score-partwise version=\"3.1\"><part-list>";
    for (int p = 1; p <= 7; ++p) {
        xml += "<score-part id=\"P" + std::to_string(p) + "\"><part-name>S" + std::to_string(p) + "</part-name></score-part>";
    }
    xml += "</part-list>";
    for (int p = 1; p <= 7; ++p) {
        xml += "<part id=\"P" + std::to_string(p) +
               "\"><measure number=\"1\"><attributes><divisions>1</divisions><time><beats>4</beats>"
               "<beat-type>4</beat-type></time></attributes><note><pitch><step>C</step><octave>4</octave></pitch>"
               "<duration>4</duration><voice>1</voice><type>whole</type></note></measure></part>";
    }
    writeBytes(score, xml + "</score-partwise>");
    const fs::path plain = temp.path() / "seven.tvrx";
    ASSERT_EQ(toTvrx(score, plain), kOk);
    std::string tvrx;
    ASSERT_EQ(scorecore::readTvrxContainer(plain, tvrx), kOk);

    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> brackets;  // from, to as listed
        std::vector<std::string> starts;            // the numbers the part list starts, in order
    };
    const Case cases[] = {
        {"a chain of overlaps", {{0, 3}, {2, 5}, {4, 6}}, {"1", "2", "1"}},
        {"the enclosing bracket listed last", {{1, 2}, {0, 3}}, {"1", "2"}},
        {"nested and then side by side", {{0, 6}, {0, 2}, {1, 1}, {3, 5}}, {"1", "2", "3", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scorecore::XmlDocument doc;
        ASSERT_EQ(scorecore::xmldomParseMemory(tvrx, doc), kOk);
        xmlNodePtr layout = nth(doc.root(), "layout", 0);
        ASSERT_NE(layout, nullptr);
        xmlNodePtr brackets = xmlNewChild(layout, nullptr, reinterpret_cast<const xmlChar*>("brackets"), nullptr);
        for (const auto& [from, to] : c.brackets) {
            xmlNodePtr b = xmlNewChild(brackets, nullptr, reinterpret_cast<const xmlChar*>("bracket"), nullptr);
            xmlSetProp(b, reinterpret_cast<const xmlChar*>("from"), reinterpret_cast<const xmlChar*>(std::to_string(from).c_str()));
            xmlSetProp(b, reinterpret_cast<const xmlChar*>("to"), reinterpret_cast<const xmlChar*>(std::to_string(to).c_str()));
        }
        std::string text;
        ASSERT_EQ(scorecore::xmldomSaveToString(doc, text), kOk);
        const fs::path source = temp.path() / "groups.tvrx";
        ASSERT_EQ(scorecore::writeTvrxContainer(source, text), kOk);
        const fs::path back = temp.path() / "groups.xml";
        Back run;
        ASSERT_EQ(run.run(source, back), kOk);
        EXPECT_EQ(testing::schemaComplaints(back), "") << "against the MusicXML 3.0 schema";

        scorecore::XmlDocument out;
        ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), out), kOk);
        std::set<std::string> open;
        std::vector<std::string> starts;
        int stops = 0;
        for (const xmlNode* partList : childElements(out.root(), "part-list")) {
            for (const xmlNode* g : childElements(partList, "part-group")) {
                const std::string number = attr(g, "number");
                if (attr(g, "type") == "start") {
                    EXPECT_TRUE(open.insert(number).second) << "group " << number << " started while open";
                    starts.push_back(number);
                } else {
                    EXPECT_EQ(open.erase(number), 1u) << "group " << number << " stopped while not open";
                    ++stops;
                }
            }
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(stops, static_cast<int>(c.brackets.size()));
        EXPECT_TRUE(open.empty());
    }
}

// A clef and time change that a ".tvrx" from elsewhere writes in its second
// voice only reaches the part as it does from our own files, which repeat it
// in every voice: once, where it stands.
TEST(VxmlConvertRun, SignsOfASecondVoiceOnlyReachThePart) {
    platform::testing::TempFolder temp;
    const fs::path score = temp.path() / "change.xml";
    const auto note = [](const char* step, int octave, int duration, int voice, const char* type) {
        return std::string("<note><pitch><step>") + step + "</step><octave>" + std::to_string(octave) +
               "</octave></pitch><duration>" + std::to_string(duration) + "</duration><voice>" + std::to_string(voice) +
               "</voice><type>" + type + "</type></note>";
    };
    writeBytes(score,
               "<?xml version=\"1.0\"?><score-partwise version=\"3.1\"><part-list><score-part id=\"P1\">"
               "<part-name>A</part-name></score-part></part-list><part id=\"P1\"><measure number=\"1\"><attributes>"
               "<divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign>"
               "<line>2</line></clef></attributes>" +
                   note("C", 4, 4, 1, "whole") + "<backup><duration>4</duration></backup>" + note("E", 4, 4, 2, "whole") +
                   "</measure><measure number=\"2\"><attributes><time><beats>2</beats><beat-type>4</beat-type></time>"
                   "<clef><sign>F</sign><line>4</line></clef></attributes>" +
                   note("C", 3, 2, 1, "half") + "<backup><duration>2</duration></backup>" + note("E", 3, 2, 2, "half") +
                   "</measure></part></score-partwise>");
    const fs::path own = temp.path() / "change.tvrx";
    ASSERT_EQ(toTvrx(score, own), kOk);
    std::string tvrx;
    ASSERT_EQ(scorecore::readTvrxContainer(own, tvrx), kOk);
    for (const bool onlySecond : {false, true}) {
        SCOPED_TRACE(onlySecond ? "in the second voice only" : "in every voice");
        scorecore::XmlDocument doc;
        ASSERT_EQ(scorecore::xmldomParseMemory(tvrx, doc), kOk);
        if (onlySecond) {
            // The first voice's signs after its first note go.
            std::vector<xmlNodePtr> signs;
            bool begun = false;
            for (xmlNodePtr c = noteObjects(doc.root(), 0, 0, 0)->children; c != nullptr; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                const std::string name = scorecore::xmldomNodeName(c);
                begun = begun || name == "chord";
                if (begun && (name == "clefSign" || name == "timeSign")) signs.push_back(c);
            }
            ASSERT_EQ(signs.size(), 2u);
            for (xmlNodePtr c : signs) {
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
        }
        std::string text;
        ASSERT_EQ(scorecore::xmldomSaveToString(doc, text), kOk);
        const fs::path source = temp.path() / "signs.tvrx";
        ASSERT_EQ(scorecore::writeTvrxContainer(source, text), kOk);
        const fs::path back = temp.path() / "signs.xml";
        Back run;
        ASSERT_EQ(run.run(source, back), kOk);
        scorecore::XmlDocument out;
        ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(back), out), kOk);
        std::vector<std::string> second;  // the signs of the second measure
        for (const xmlNode* part : childElements(out.root(), "part")) {
            const std::vector<const xmlNode*> measures = childElements(part, "measure");
            ASSERT_EQ(measures.size(), 2u);
            for (const xmlNode* attributes : childElements(measures[1], "attributes")) {
                for (const xmlNode* clef : childElements(attributes, "clef")) second.push_back("clef " + childText(clef, "sign"));
                for (const xmlNode* time : childElements(attributes, "time")) second.push_back("time " + childText(time, "beats"));
            }
        }
        std::sort(second.begin(), second.end());
        EXPECT_EQ(second, (std::vector<std::string>{"clef F", "time 2"}));
    }
}

// A trill with its wavy line is written as the trill sign and the line's
// start, the line alone as its start; neither as an arpeggio.
TEST(VxmlConvertRun, TrillLinesAreWrittenAsWavyLines) {
    std::string xml;
    ASSERT_EQ(scorecore::readTvrxContainer(orchestralTvrx(), xml), kOk);
    scorecore::XmlDocument doc;
    ASSERT_EQ(scorecore::xmldomParseMemory(xml, doc), kOk);
    xmlNodePtr voice = noteObjects(doc.root(), 0, 0, 0);
    for (int i = 0; i < 2; ++i) {
        xmlNodePtr chord = nth(voice, "chord", i);
        ASSERT_NE(chord, nullptr);
        xmlNodePtr objects = nth(chord, "drawObjects", 0);
        if (objects == nullptr) objects = xmlNewChild(chord, nullptr, reinterpret_cast<const xmlChar*>("drawObjects"), nullptr);
        xmlNodePtr obj = xmlNewChild(objects, nullptr, reinterpret_cast<const xmlChar*>("drawObj"), nullptr);
        xmlNodePtr trill = xmlNewChild(obj, nullptr, reinterpret_cast<const xmlChar*>("trill"), nullptr);
        if (i == 1) xmlSetProp(trill, reinterpret_cast<const xmlChar*>("tr"), reinterpret_cast<const xmlChar*>("false"));
        xmlNewChild(trill, nullptr, reinterpret_cast<const xmlChar*>("wavyLine"), nullptr);
    }
    std::string text;
    ASSERT_EQ(scorecore::xmldomSaveToString(doc, text), kOk);
    platform::testing::TempFolder temp;
    const fs::path source = temp.path() / "trills.tvrx";
    ASSERT_EQ(scorecore::writeTvrxContainer(source, text), kOk);
    Back run;
    ASSERT_EQ(run.run(source, temp.path() / "trills.xml"), kOk);
    scorecore::XmlDocument written;
    ASSERT_EQ(scorecore::xmldomParseMemory(readBytes(temp.path() / "trills.xml"), written), kOk);
    const xmlNode* part = childElements(written.root(), "part").front();
    std::vector<std::string> ornaments;
    int arpeggios = 0;
    forEachElement(part, [&](const xmlNode* e) {
        const std::string name = scorecore::xmldomNodeName(e);
        arpeggios += name == "arpeggiate" ? 1 : 0;
        if (name == "trill-mark") ornaments.push_back(name);
        if (name == "wavy-line") ornaments.push_back(name + " " + attr(e, "type"));
    });
    EXPECT_EQ(ornaments, (std::vector<std::string>{"trill-mark", "wavy-line start", "wavy-line start"}));
    EXPECT_EQ(arpeggios, 0);
    EXPECT_EQ(marksOf(temp.path() / "trills.xml").invalid, std::vector<std::string>{});
}

// The entry a host calls: a worker does the run while the calling thread
// pumps its progress target.
TEST(VxmlConvertFile, RunsOnAWorkerWhileTheCallerReceivesTheProgress) {
    const Shape shape = shapeOf(orchestralTvrx());
    platform::testing::TempFolder temp;
    std::vector<platform::LParam> done;
    std::vector<std::thread::id> threads;
    platform::QueuedMessageTarget target(
        [&](platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) -> platform::LResult {
            if (msg == platform::WM_MXML_PROGRESS && wParam == kProgressDone) done.push_back(lParam);
            threads.push_back(std::this_thread::get_id());
            return 0;
        });
    platform::MessageTarget* window = &target;
    scorecore::CVxmlFile file;
    file.setCallbackWindow(&window);
    int stop = 1;  // left over from an earlier run: zeroed first
    const fs::path out = temp.path() / "out.xml";
    ASSERT_EQ(vxmlConvertFile(&file, orchestralTvrx().string(), out.string(), &stop), kOk);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(file.signal, &stop);
    EXPECT_TRUE(fs::exists(out));
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), static_cast<platform::LParam>(shape.systems) * shape.layouts);
    for (const std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(VxmlConvertFile, RefusesANullFileAndAStopLeftByAnEarlierRun) {
    platform::testing::TempFolder temp;
    const fs::path out = temp.path() / "out.xml";
    EXPECT_EQ(vxmlConvertFile(nullptr, orchestralTvrx().string(), out.string(), nullptr), scorecore::kErrNotPresent);
    scorecore::CVxmlFile file;
    int earlier = 1;
    file.signal = &earlier;
    int mine = 0;
    EXPECT_EQ(vxmlConvertFile(&file, orchestralTvrx().string(), out.string(), &mine), scorecore::kErrStopped);
    EXPECT_FALSE(fs::exists(out));
    // The caller's own word is zeroed and serves the next run.
    earlier = 0;
    file.signal = &mine;
    mine = 1;
    EXPECT_EQ(vxmlConvertFile(&file, orchestralTvrx().string(), out.string(), &mine), kOk);
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
}  // namespace scoreconv
