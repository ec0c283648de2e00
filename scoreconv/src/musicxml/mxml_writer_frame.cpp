// The MusicXML writer's frame: the output document, "identification", the
// part list, the parts and their measures, and the element helpers the
// measure contents share.
#include "musicxml/mxml_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "musicxml/mxml_file.h"
#include "musicxml/mxml_writer_elements.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::kErrDom;
using scorecore::kErrIndex;
using scorecore::kErrOutOfMemory;
using scorecore::kErrXmlElement;
using scorecore::kOk;
using scorecore::XmlDocument;
using scorecore::XmlElementArgs;

// --- element helpers ------------------------------------------------------------------

namespace mxw {

int leaf(XmlDocument& doc, xmlNodePtr parent, std::string_view name, int depth, std::string_view text,
         std::initializer_list<Attr> attrs) {
    // Without this check a null parent would reach xmldomAppendElement, which detached() calls
    // with a null parent to make an unattached element. Here it is an error instead, so a step
    // chain whose detached container was never made stops at once.
    if (parent == nullptr) return kErrXmlElement;
    XmlElementArgs args(doc, parent, name);
    // Attributes are written in the order the list gives them, before the depth, indentation and
    // text are set.
    for (const Attr& a : attrs) args.attr(a.name, a.value);
    return scorecore::xmldomAppendElement(args.depth(depth).indent().text(text));
}

// A null parent together with out() makes an element that belongs to no parent; the node comes
// back through out. It stays unplaced until attach puts it somewhere.
int detached(XmlDocument& doc, std::string_view name, xmlNodePtr* out, std::initializer_list<Attr> attrs) {
    XmlElementArgs args(doc, nullptr, name);
    for (const Attr& a : attrs) args.attr(a.name, a.value);
    return scorecore::xmldomAppendElement(args.out(out));
}

// Call this only once child is filled. The closing-tag line depends on whether child already holds
// an element, so an element added to child after attach would leave its closing tag on the wrong
// line.
int attach(XmlDocument& doc, xmlNodePtr parent, xmlNodePtr child, int depth) {
    // Only an element holding elements gets a line for its closing tag; a text
    // or an empty element stays on one line.
    return scorecore::xmldomAppendChild(doc, parent, child, depth, lastElement(child) != nullptr, true);
}

int takeOut(XmlDocument& doc, xmlNodePtr parent, xmlNodePtr child) {
    // Only a child that sits directly under parent is accepted. This keeps the indentation removed
    // below from belonging to some other element.
    if (child == nullptr || child->parent != parent) return kErrDom;
    if (scorecore::xmldomRemoveTextBefore(child, parent) < 0) return kErrDom;
    // Only an element that holds elements has indentation before its closing tag (see attach).
    // Only then is that inner text removed, so a later attach does not add it a second time.
    if (lastElement(child) != nullptr && scorecore::xmldomRemoveLastText(child) < 0) return kErrDom;
    // The child is unlinked only after both texts are gone, so its former neighbours in parent
    // close up without leftover whitespace.
    xmlUnlinkNode(child);
    // Held by the document until attached again, so that a failure frees it.
    return doc.holdDetached(child) ? kOk : kErrXmlElement;
}

int orderChildren(XmlDocument& doc, xmlNodePtr parent, std::initializer_list<std::string_view> order, int depth) {
    // A null parent has nothing to order, so it counts as success rather than an error.
    if (parent == nullptr) return kOk;
    // A name's rank is its index in order. A name that is not listed ranks order.size(), after
    // every listed one. With {"bar-style", "ending", "repeat"}, "repeat" ranks 2 and any other
    // name ranks 3.
    const auto rank = [&order](const xmlNode* node) {
        const std::string_view name(reinterpret_cast<const char*>(node->name));
        const auto found = std::find(order.begin(), order.end(), name);
        return static_cast<std::size_t>(found - order.begin());
    };
    // Only element nodes are collected. The whitespace between them is removed and re-made by
    // takeOut and attach as each child moves.
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    }
    const auto byRank = [&rank](const xmlNode* a, const xmlNode* b) { return rank(a) < rank(b); };
    // Children already in order are left alone, so their existing indentation is kept as it is.
    if (std::is_sorted(children.begin(), children.end(), byRank)) return kOk;
    // A stable sort keeps children with equal rank, such as two "creator" elements or unlisted
    // names, in their original relative order.
    std::stable_sort(children.begin(), children.end(), byRank);
    // Each child in turn goes to the end: the last one moved ends the list.
    for (xmlNodePtr child : children) {
        // A failure ends the loop with only some children moved. The child taken out stays held by
        // the document rather than leaking.
        if (const int rc = takeOut(doc, parent, child); rc != kOk) return rc;
        if (const int rc = attach(doc, parent, child, depth); rc != kOk) return rc;
    }
    return kOk;
}

// A null pointer or a non-element node gives false, so callers can pass the result of lastElement
// or a sibling walk straight in.
bool isNamed(const xmlNode* node, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// The walk goes backward from the last child, skipping text and other non-element nodes such as
// indentation.
xmlNodePtr lastElement(xmlNodePtr node) {
    if (node == nullptr) return nullptr;
    for (xmlNodePtr c = node->last; c != nullptr; c = c->prev) {
        if (c->type == XML_ELEMENT_NODE) return c;
    }
    return nullptr;
}

// Only direct children are searched, never deeper descendants.
xmlNodePtr firstNamed(xmlNodePtr node, std::string_view name) {
    if (node == nullptr) return nullptr;
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (isNamed(c, name)) return c;
    }
    return nullptr;
}

// An index of -1 means file.writerPart. After createOutputDocument sets that to -1, this still
// resolves to null until a part is appended.
CMxmlWriterPart* partAt(CMxmlFile& file, int32_t index) {
    if (index == -1) index = file.writerPart;
    if (index < 0 || static_cast<std::size_t>(index) >= file.writer.parts.size()) return nullptr;
    return &file.writer.parts[static_cast<std::size_t>(index)];
}

// The measure is always file.writerMeasure, whichever part is asked for; partIndex only picks the
// part.
int currentMeasure(CMxmlFile& file, int32_t partIndex, CMxmlWriterPart** part, xmlNodePtr* measure) {
    CMxmlWriterPart* p = partAt(file, partIndex);
    const int32_t m = file.writerMeasure;
    // The index must lie within the part's measures. An item whose element is null also counts as
    // missing (see below).
    if (p == nullptr || m < 0 || m >= p->group.itemCount()) return kErrIndex;
    xmlNodePtr node = p->group.items[static_cast<std::size_t>(m)].node;
    if (node == nullptr) return kErrIndex;
    *part = p;
    *measure = node;
    return kOk;
}

}  // namespace mxw

namespace {

using mxw::Attr;

// One name per MIDI program number from 0 to 127, looked up by midiProgramName for a
// score-instrument's instrument-name.
constexpr std::array<std::string_view, 128> kProgramNames = {
    "Concert grand", "Piano", "Electric piano", "Honky-tonk piano", "Fender Rhodes piano",
    "Piano (Chorus effect)", "Harpsichord", "Hohner Clavinet D6", "Celesta", "Glockenspiel", "Music Box",
    "Vibraphone", "Marimba", "Xylophone", "Tubular bells", "Dulcimer", "Hammond organ", "Percussive organ",
    "Rock organ", "Church organ", "Reed organ", "Accordion", "Harmonica", "Tango accordion",
    "Acoustic guitar (Nylon)", "Acoustic guitar (Steel)", "Jazz guitar (electric)", "Electric guitar (clean)",
    "Electric guitar (muted)", "Electric guitar (overdriven)", "Electric guitar (distorted)",
    "Guitar harmonics", "Double bass fingered", "Electric bass fingered", "Electric bass plectrum",
    "Fretless bass", "Slap bass 1", "Slap bass 2", "Synthesizer bass 1", "Synthesizer bass 2", "Violin",
    "Viola", "Cello", "Double bass bowed", "Violin tremolo", "Violin pizzicato", "Orchestral harp", "Drum",
    "String ensemble 1", "String ensemble 2", "Synth strings 1", "Synth strings 2", "Choir (sings 'A')",
    "Voices (sing 'O')", "Synthesiser voice", "Full orchestra", "Trumpet", "Trombone", "Tuba",
    "Muted trumpet", "Horn", "Brass section", "Synth brass 1", "Synth brass 2", "Soprano saxophone",
    "Alto saxophone", "Tenor saxophone", "Baritone saxophone", "Oboe", "English horn", "Bassoon",
    "Clarinet", "Piccolo", "Flute", "Recorder", "Pan pipes", "Bottle blow", "Shakuhachi", "Whistle",
    "Ocarina", "Lead 1 (Square)", "Lead 2 (Sawtooth)", "Lead 3 (Caliope)", "Lead 4 (Chiff)",
    "Lead 5 (Charang)", "Lead 6 (Voice)", "Lead 7 (Fifths)", "Lead 8 (Brass lead)", "Pad 1 (New Age)",
    "Pad 2 (Warm)", "Pad 3 (Polysynth)", "Pad 4 (Choir)", "Pad 5 (Bowed)", "Pad 6 (metallic)",
    "Pad 7 (Halo)", "Pad 8 (Sweep)", "FX1 (Rain)", "FX2 (Soundtrack)", "FX3 (Crystal)", "FX4 (Atmosphere)",
    "FX5 (Brightness)", "FX6 (Goblins)", "FX7 (Echoes)", "FX8 (Sci-fi)", "Sitar", "Banjo", "Shamisen",
    "Koto", "Kalimba", "Bagpipes", "Fiddle (Western violin)", "Shanai", "Tinkle bell", "Agogo",
    "Steel drums", "Wood block", "Taiko drum", "Melodic tom", "Synthesizer drum", "Cymbal Hi-Hat",
    "Guitar fret noise", "Breath", "Sea shore", "Birdsong", "Telephone ring", "Helicopter", "Applause",
    "Gunshot",
};

// Written as the second "creator" of "identification", with type "convrights".
constexpr std::string_view kRightsNotice = "Conversion engine (c) 2005 the library's makers. All rights reserved.";
// Written as the text of "encoder" inside "encoding".
constexpr std::string_view kEncoderLine = "qvp3 score conversion engine";

// Gives the local date in year-month-day form for "encoding-date". tm_year counts from 1900 and
// tm_mon from 0, hence the additions.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failing conversion gives an empty string, which leaf writes as an empty "encoding-date".
    if (localtime_r(&now, &local) == nullptr) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04i-%02i-%02i", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// Clamps value into 0..high. A program of 200 with high 127 gives 127, and a channel of -3 with
// high 15 gives 0.
uint8_t midiByte(int32_t value, int32_t high) { return static_cast<uint8_t>(std::clamp(value, 0, high)); }

}  // namespace

std::string_view midiProgramName(int32_t program) {
    // An out-of-range program gives an empty view, which becomes an empty "instrument-name".
    if (program < 0 || program >= static_cast<int32_t>(kProgramNames.size())) return {};
    return kProgramNames[static_cast<std::size_t>(program)];
}

int createOutputDocument(CMxmlFile& file) {
    // All writer state and the part, measure and voice cursor (set to -1) are reset before the new
    // document is built. A second call therefore starts from nothing.
    file.writer.clear();
    file.setWriterCursor(-1, -1, -1);
    xmlNodePtr root = nullptr;
    if (const int rc = scorecore::xmldomCreateFile({}, file.document, root, scorecore::kXmlDocStartTemplate);
        rc != kOk) {
        return rc;
    }
    // root is set only on success. After a failure it stays null, so appendIdentification and
    // appendPartsToScore fail with kErrXmlElement.
    file.writer.root = root;
    return kOk;
}

// --- identification and part list ---------------------------------------------------------

int appendIdentification(CMxmlFile& file, const CMxmlDescription& description) {
    XmlDocument& doc = file.document;
    // createOutputDocument must have run first.
    if (file.writer.root == nullptr) return kErrXmlElement;
    xmlNodePtr identification = nullptr;
    xmlNodePtr encoding = nullptr;
    xmlNodePtr misc = nullptr;
    int rc = kOk;
    // step keeps the first failing code. Once it returns false, the && chain below calls nothing
    // more.
    const auto step = [&rc](int result) {
        if (rc == kOk) rc = result;
        return rc == kOk;
    };
    // "encoding" and "miscellaneous" are filled while detached and attached into "identification"
    // before "identification" itself goes under the root. Each attach therefore sees its children
    // and gives the closing tag its own line. An empty author, keywords or comment still writes an
    // empty element.
    step(mxw::detached(doc, "identification", &identification)) &&
        step(mxw::leaf(doc, identification, "creator", 2, description.author, {{"type", "author"}})) &&
        step(mxw::leaf(doc, identification, "creator", 2, kRightsNotice, {{"type", "convrights"}})) &&
        step(mxw::detached(doc, "encoding", &encoding)) &&
        step(mxw::leaf(doc, encoding, "software", 3, file.programName)) &&
        step(mxw::leaf(doc, encoding, "encoder", 3, kEncoderLine)) &&
        step(mxw::leaf(doc, encoding, "encoding-date", 3, today())) &&
        step(mxw::attach(doc, identification, encoding, 2)) && step(mxw::detached(doc, "miscellaneous", &misc)) &&
        step(mxw::leaf(doc, misc, "miscellaneous-field", 3, description.keywords, {{"name", "keywords"}})) &&
        step(mxw::leaf(doc, misc, "miscellaneous-field", 3, description.comment, {{"name", "comment"}})) &&
        step(mxw::attach(doc, identification, misc, 2)) &&
        step(mxw::attach(doc, file.writer.root, identification, 1));
    return rc;
}

int appendPartGroup(CMxmlFile& file, xmlNodePtr partList, bool start, const CMxmlBracket& bracket,
                    const scorecore::CVxmlStaffLayout* layout) {
    XmlDocument& doc = file.document;
    // Group numbers are written one-based: groupNumber 0 becomes "1".
    const std::string number = std::to_string(bracket.groupNumber + 1);
    // A stop is a single empty leaf. leaf itself rejects a null partList.
    if (!start) return mxw::leaf(doc, partList, "part-group", 2, {}, {{"type", "stop"}, {"number", number}});
    if (partList == nullptr) return kErrXmlElement;
    xmlNodePtr group = nullptr;
    if (const int rc = mxw::detached(doc, "part-group", &group, {{"type", "start"}, {"number", number}}); rc != kOk) {
        return rc;
    }
    // The layout is optional. An empty pair name or abbreviation writes no element at all.
    if (layout != nullptr) {
        if (!layout->pairName.empty()) {
            if (const int rc = mxw::leaf(doc, group, "group-name", 3, layout->pairName); rc != kOk) return rc;
        }
        if (!layout->pairAbbreviation.empty()) {
            if (const int rc = mxw::leaf(doc, group, "group-abbreviation", 3, layout->pairAbbreviation); rc != kOk) {
                return rc;
            }
        }
    }
    // Kind 0 writes no symbol, 1 writes "bracket", 2 writes "brace", and any other nonzero kind
    // writes "line".
    if (bracket.kind != 0) {
        const char* symbol = bracket.kind == 1 ? "bracket" : bracket.kind == 2 ? "brace" : "line";
        if (const int rc = mxw::leaf(doc, group, "group-symbol", 3, symbol); rc != kOk) return rc;
    }
    // The group is attached last, after its children, so its closing tag gets its own line.
    return mxw::attach(doc, partList, group, 2);
}

int appendScorePart(CMxmlFile& file, xmlNodePtr partList, const scorecore::CVxmlStaffLayout& layout) {
    XmlDocument& doc = file.document;
    if (partList == nullptr) return kErrXmlElement;
    CMxmlWriterState& w = file.writer;
    // Parts already written are counted through instrumentsPerPart. For example, after parts with
    // 1 and 3 instruments, partNumber is 3, earlierInstruments is 4, and a non-percussion part's
    // first id is "P3-I5".
    const int32_t partNumber = static_cast<int32_t>(w.instrumentsPerPart.size()) + 1;
    int32_t earlierInstruments = 0;
    for (const int32_t n : w.instrumentsPerPart) earlierInstruments += n;
    // Room first, so that a failure leaves the tables as they were.
    try {
        // Reserving here means the push_back at the end cannot throw after the part has been
        // written.
        w.instrumentsPerPart.reserve(w.instrumentsPerPart.size() + 1);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    // One new staff is added for this part; staff is its index, the last one.
    if (!file.growStaffTables(1)) return kErrOutOfMemory;
    const int32_t staff = file.staffCount() - 1;

    xmlNodePtr scorePart = nullptr;
    const std::string partId = "P" + std::to_string(partNumber);
    if (const int rc = mxw::detached(doc, "score-part", &scorePart, {{"id", partId}}); rc != kOk) return rc;
    if (const int rc = mxw::leaf(doc, scorePart, "part-name", 3, layout.instrumentName); rc != kOk) return rc;
    if (const int rc = mxw::leaf(doc, scorePart, "part-abbreviation", 3, layout.abbreviation); rc != kOk) return rc;

    const bool percussion = layout.percussion != 0;
    // The count is the drum map's size, and at least one, so every part gets a score-instrument.
    const int32_t instruments = std::max(layout.drumMapCount(), 1);
    // The schema wants every score-instrument before the first midi-instrument.
    std::vector<xmlNodePtr> midiInstruments;
    try {
        // With the room reserved, push_back below cannot throw. The midi-instruments wait,
        // detached, until every score-instrument is attached.
        midiInstruments.reserve(static_cast<std::size_t>(instruments));
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    for (int32_t k = 0; k < instruments; ++k) {
        scorecore::CMidiInstr instr;
        // A pitched part takes its program from the layout, clamped to 0..127. It has no
        // percussion note.
        if (!percussion) {
            instr.PercNote = scorecore::CMidiInstr::kUnset;
            instr.SrcProgPercId = midiByte(layout.program, 127);
            instr.UserProgram = instr.SrcProgPercId;
            // No channel named: the reader plans one, as it did for the source.
            instr.SrcChannel = layout.preferredChannel < 0 ? scorecore::CMidiInstr::kUnset
                                                           : midiByte(layout.preferredChannel, 15);
            instr.Channel = instr.SrcChannel;
        } else {
            // Entries past the end of the drum map fall back to the layout's program as both the
            // written and the sounding key.
            const bool mapped = k < layout.drumMapCount();
            // A drum part is always on zero-based channel 9, written below as midi-channel 10.
            instr.SrcChannel = 9;
            instr.Channel = 9;
            instr.SrcProgPercId = midiByte(layout.program, 127);
            // The map takes the key a drum's notes are written with (its id, which
            // the notes name) to the key it sounds (its midi-unpitched).
            instr.UserProgram = mapped ? midiByte(layout.drumMap[static_cast<std::size_t>(k)].sourceKey, 127)
                                       : instr.SrcProgPercId;
            instr.PercNote = mapped ? midiByte(layout.drumMap[static_cast<std::size_t>(k)].targetKey, 127)
                                    : instr.SrcProgPercId;
        }
        // A drum's number is its written key plus one; a pitched instrument's number is its
        // position across all parts. For example, written key 37 in part 1 gives "P1-M38".
        const int32_t instrNumber = percussion ? instr.UserProgram + 1 : k + earlierInstruments + 1;
        instr.InstrumentId = partId + (percussion ? "-M" : "-I") + std::to_string(instrNumber);
        // Drums written at one key share it: the first keeps the plain id that
        // the notes name, the others add the key they sound, so that ids stay
        // unique. The same pair twice is one instrument.
        bool known = false;
        bool sameSound = false;
        for (const scorecore::CMidiInstr& have : file.instruments.list(staff)) {
            known |= have.InstrumentId == instr.InstrumentId;
            sameSound |= have.InstrumentId == instr.InstrumentId && have.PercNote == instr.PercNote;
        }
        // For example, key 37 sounding 40 gets "P1-M38". Key 37 sounding 42 then finds that id
        // taken with another sound and becomes "P1-M38-43". A second 37/40 pair is skipped.
        if (percussion && sameSound) continue;
        if (percussion && known) {
            instr.InstrumentId += "-" + std::to_string(instr.PercNote + 1);
            for (const scorecore::CMidiInstr& have : file.instruments.list(staff)) {
                // The id with the sound added may itself already exist for this staff, in which
                // case this drum is skipped too.
                sameSound |= have.InstrumentId == instr.InstrumentId;
            }
            if (sameSound) continue;
            // Cleared so that the renamed drum is added to the staff's list below.
            known = false;
        }
        if (!known && !file.instruments.append(staff, instr)) return kErrOutOfMemory;

        xmlNodePtr scoreInstrument = nullptr;
        // A drum is named by its one-based written key, for example "MIDI 38"; a pitched
        // instrument is named by the program table.
        const std::string name = percussion ? "MIDI " + std::to_string(instr.UserProgram + 1)
                                            : std::string(midiProgramName(instr.SrcProgPercId));
        if (const int rc = mxw::detached(doc, "score-instrument", &scoreInstrument, {{"id", instr.InstrumentId}});
            rc != kOk) {
            return rc;
        }
        if (const int rc = mxw::leaf(doc, scoreInstrument, "instrument-name", 4, name); rc != kOk) return rc;
        if (const int rc = mxw::attach(doc, scorePart, scoreInstrument, 3); rc != kOk) return rc;

        xmlNodePtr midi = nullptr;
        if (const int rc = mxw::detached(doc, "midi-instrument", &midi, {{"id", instr.InstrumentId}}); rc != kOk) {
            return rc;
        }
        // Channel and program are written one-based. A drum part always writes channel 10 and
        // program 1.
        const int32_t channel = percussion ? 10 : instr.Channel + 1;
        const int32_t program = percussion ? 1 : instr.SrcProgPercId + 1;
        // A pitched instrument with an unset channel writes no "midi-channel", so the reader picks
        // one.
        if (percussion || instr.Channel != scorecore::CMidiInstr::kUnset) {
            if (const int rc = mxw::leaf(doc, midi, "midi-channel", 4, std::to_string(channel)); rc != kOk) return rc;
        }
        if (const int rc = mxw::leaf(doc, midi, "midi-program", 4, std::to_string(program)); rc != kOk) return rc;
        if (percussion) {
            // "midi-unpitched" is the sounding key plus one, for example 42 written as 43.
            if (const int rc = mxw::leaf(doc, midi, "midi-unpitched", 4, std::to_string(instr.PercNote + 1));
                rc != kOk) {
                return rc;
            }
        }
        midiInstruments.push_back(midi);
    }
    // Every midi-instrument is attached only after the loop, so all score-instruments come first,
    // as the schema wants.
    for (xmlNodePtr midi : midiInstruments) {
        if (const int rc = mxw::attach(doc, scorePart, midi, 3); rc != kOk) return rc;
    }
    // "score-part" goes into the part list only when complete, and the part's instrument count is
    // recorded only after that.
    if (const int rc = mxw::attach(doc, partList, scorePart, 2); rc != kOk) return rc;
    w.instrumentsPerPart.push_back(instruments);
    return kOk;
}

// --- parts and measures ---------------------------------------------------------------------

int appendPart(CMxmlFile& file, int32_t partIndex, const scorecore::CVxmlStaffLayout& layout,
               CMeasureNumbering* numbering) {
    CMxmlWriterState& w = file.writer;
    // Ids follow the index: only the next record may be added.
    const auto next = static_cast<int32_t>(w.parts.size());
    // An index of -1 means the next record. Any other index must equal that next one, since the
    // ids follow the position.
    if (partIndex == -1) partIndex = next;
    if (partIndex != next) return kErrIndex;
    try {
        // emplace_back may reallocate the vector, so pointers to earlier parts from partAt must
        // not be held across this call.
        w.parts.emplace_back();
    } catch (const std::bad_alloc&) {
        return scorecore::kErrOutOfMemory;
    }
    CMxmlWriterPart& part = w.parts.back();
    part.percussion = layout.percussion != 0;
    // The part element stays detached; its measures and the part itself are attached only in
    // appendPartsToScore. Its id "P<n>" matches the score-part id only when parts are appended in
    // the same order as their score-parts.
    if (const int rc = mxw::detached(file.document, "part", &part.group.node,
                                     {{"id", "P" + std::to_string(partIndex + 1)}});
        rc != kOk) {
        return rc;
    }
    // The cursor moves to this part at measure 0 and keeps the current voice; the part's first
    // measure is then made at once.
    file.setWriterCursor(partIndex, 0, file.writerVoice);
    return appendMeasure(file, numbering, partIndex);
}

int appendMeasure(CMxmlFile& file, CMeasureNumbering* numbering, int32_t partIndex) {
    const int32_t index = partIndex == -1 ? file.writerPart : partIndex;
    CMxmlWriterPart* part = mxw::partAt(file, index);
    if (part == nullptr) return kErrIndex;
    auto& measures = part->group.items;
    // The previous measure's number (held in valid) continues the count; the first measure of a
    // part starts at 1.
    const int32_t previous = measures.empty() ? 0 : measures.back().valid;
    if (!part->group.addItem()) return kErrOutOfMemory;
    scorecore::CDomNodeItem& measure = measures.back();
    // For example, after measure 12 this gives 13.
    measure.valid = measures.size() > 1 ? previous + 1 : 1;
    // Every slur slot starts free in a new measure. Open slurs arrive only through carryOpenFlags.
    measure.slots.fill(kSlotFree);
    // The pending barline is reset, so getMeasureAttributes finds nothing pending in a new
    // measure.
    measure.barline = scorecore::CEventBarline();
    // The numbering applies to one measure only, and the measures after it count on from there.
    // With restart and an offset of 4 the measure is 5; without restart, after 12 and with offset
    // 4 it is 17.
    if (numbering != nullptr && !numbering->applied) {
        if (numbering->restart) measure.valid = 1;
        measure.valid += numbering->offset;
        numbering->applied = true;
    }
    if (const int rc =
            mxw::detached(file.document, "measure", &measure.node, {{"number", std::to_string(measure.valid)}});
        rc != kOk) {
        return rc;
    }
    // The measure cursor follows only when the part is the current one. Appending to another part
    // leaves writerMeasure where it was.
    if (index == file.writerPart) file.writerMeasure = part->group.itemCount() - 1;
    return kOk;
}

int appendPartsToScore(CMxmlFile& file) {
    XmlDocument& doc = file.document;
    xmlNodePtr root = file.writer.root;
    if (root == nullptr) return kErrXmlElement;
    for (std::size_t p = 0; p < file.writer.parts.size(); ++p) {
        CMxmlWriterPart& part = file.writer.parts[p];
        if (part.group.node == nullptr) continue;  // attached by an earlier call
        // Groups still open end with the score.
        while (!part.openBeams.empty()) {
            const int rc = closeBeamGroup(file, static_cast<int32_t>(p), part.openBeams.begin()->first);
            if (rc != kOk) return rc;
        }
        // Measures are attached in the order they were appended, each with its contents complete.
        for (scorecore::CDomNodeItem& measure : part.group.items) {
            if (const int rc = mxw::attach(doc, part.group.node, measure.node, 2); rc != kOk) return rc;
        }
        const int rc = mxw::attach(doc, root, part.group.node, 1);
        // The part's state is reset even when the attach failed, and the cleared group is what
        // lets a later call skip this part.
        part.group.clear();
        part.percussion = false;
        part.slurStart.fill(0);
        part.hyphenOpen.clear();
        if (rc != kOk) return rc;
    }
    // A final indentation puts the root's closing tag on its own line.
    return scorecore::xmldomAppendIndent(doc, root, 0);
}

}  // namespace scoreconv
