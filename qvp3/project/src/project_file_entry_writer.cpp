/*
 * Writes one project entry's section of the project file, driven by the shared key table.
 * writeEntrySections() builds an EntrySectionWriter for the entry at an index; its write() sets
 * the context's current section and visits each part of the table once, in table order.
 * writePart() decides whether and how often each part is written: reverb data only for a known
 * effect, staff, voice and track keys in nested loops over staves and voices, switch tables only
 * for score entries, and track names only for MIDI entries. Values come from the table's field
 * accessors or, for computed forms, straight from the entry and the pipeline and audio services.
 * Writing can also change the entry: it may pull sections or the sampler setup from the running
 * services, and it clears the sampler setup of entries that do not keep it.
 */
#include "project_file_internal.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "project_file_keys.h"

namespace qvp3::prjfile {

namespace {

// Step numbers compared with project_.currentStep: when this entry is the current one on one of
// these steps, the writer first pulls the engine's sections (dynamics) or the sampler setup (sound
// configuration) into the entry.
constexpr int kDynamicsStep = static_cast<int>(StepCategory::Dyn);
constexpr int kSoundConfigStep = static_cast<int>(StepCategory::Pwc);

// Holds the references and loop positions shared by the write methods for one entry. staff_,
// voice_ and track_ are set by the loops in writePart() and writeStaff() and are read by
// writeKey() and writeStaffKey(), so per-staff and per-track keys may only be written from inside
// those loops.
class EntrySectionWriter {
public:
    // Keeps a reference into project.entries, so index must be in range and the vector must not be
    // resized while the writer lives. The section is named for index + 1, so entry 0 is written to
    // section number 1.
    EntrySectionWriter(Project& project, ProfileContext& context, int index)
        : project_(project),
          c_(context),
          pipeline_(project.pipeline()),
          audio_(project.audio()),
          index_(index),
          entry_(project.entries[static_cast<std::size_t>(index)]),
          section_(entrySectionName(index + 1)) {}

    void write();

private:
    // Builds the full key name from the row's name, this entry's section and the numbers that fill
    // the # runs, in order.
    std::string keyOf(const EntryKey& key, std::initializer_list<int> numbers = {}) const {
        return expandKey(key.name, section_, numbers);
    }
    void writePart(EntryPart part);
    void writeKeys(EntryPart part);
    void writeKey(const EntryKey& key);
    void writeStaff(int staff);
    void writeStaffKey(const EntryKey& key);
    void writeSamplerSetup();

    Project& project_;
    ProfileContext& c_;
    PipelineServices& pipeline_;
    AudioEngineServices& audio_;
    // Zero-based position in project.entries; compared with project_.currentEntry to find the
    // entry that is currently being worked on.
    int index_;
    ProjectEntry& entry_;
    // Name of this entry's section; write() makes it the context's current section.
    std::string section_;
    // Where the per-staff keys are written.
    int staff_ = 0;
    // Zero-based voice on staff_, valid only during writeStaff()'s voice loop.
    int voice_ = 0;
    // Track number during the TrackNames loop; it starts at 1.
    int track_ = 0;
    // Set by writePart() for the Sampler part before any of its keys is written, so ReverbData and
    // ReverbDataSize are either both written or both skipped.
    bool reverbData_ = false;
};

void EntrySectionWriter::write() {
    // writeText, writeInt and writePlainKey write to the context's current section, so it must be
    // set before any key is written.
    c_.iniSection = section_;
    const std::span<const EntryKey> keys = entryKeys();
    // Each step jumps past the whole span of the current part, so keys[i] is always the first row
    // of its part and each part is visited exactly once. The jump is never zero, because keys[i]
    // belongs to its own part's span.
    for (std::size_t i = 0; i < keys.size(); i += entryPart(keys[i].part).size()) writePart(keys[i].part);
}

void EntrySectionWriter::writePart(EntryPart part) {
    switch (part) {
    case EntryPart::Sampler:
        // The effect's data is kept only for a known effect the sample player uses.
        reverbData_ = audio_.findEffect(entry_.Reverb) >= 0 && entry_.ReverbType != -1 &&
                      entry_.MWConversionMethod == 1 && !entry_.reverbData.empty();
        writeKeys(part);
        break;
    case EntryPart::Staff: {
        // The staff count comes from the pipeline's model of the entry, not from the instrument or
        // velocity vectors, which is why the per-staff writers check those vectors' bounds
        // themselves.
        const int staves = pipeline_.cnvEntryStaveCount(entry_);
        for (int staff = 0; staff < staves; ++staff) writeStaff(staff);
        break;
    }
    case EntryPart::Percussion:
    case EntryPart::Voice:
    case EntryPart::Track:  // written staff by staff, with the Staff part
        break;
    case EntryPart::Switches:
        // Entries that are not scores write neither switch tables nor switch flags.
        if (!isScoreEntry(entry_)) break;
        // When this entry is the current one on the dynamics step, its sections are first taken
        // from the engine, so the tables written are the engine's current ones.
        if (project_.currentStep == kDynamicsStep && project_.currentEntry == index_) {
            pipeline_.engineGetSections(entry_);
        }
        writeKeys(part);
        break;
    case EntryPart::TrackNames:
        if (entry_.kind != EntryKind::Midi) break;
        // Track 0 is never named. With trackCount 4, tracks 1 to 3 are written; with trackCount 1
        // or less, none are.
        for (track_ = 1; track_ < entry_.trackCount; ++track_) writeKeys(part);
        break;
    case EntryPart::SamplerSetup:
        writeSamplerSetup();
        break;
    default:
        writeKeys(part);
        break;
    }
}

void EntrySectionWriter::writeKeys(EntryPart part) {
    for (const EntryKey& key : entryPart(part)) writeKey(key);
}

// Resolves the row's field first. Rows without an accessor get an empty FieldRef, and only forms
// that compute their value receive it. Plain forms are written under the expanded name; most of
// the forms in the switch use key.name exactly as it stands.
void EntrySectionWriter::writeKey(const EntryKey& key) {
    const FieldRef field = key.field ? key.field(entry_) : FieldRef{};
    if (isPlainForm(key.form)) {
        writePlainKey(c_, keyOf(key), key.form, field);
        return;
    }
    switch (key.form) {
    case Form::SourceFile:
    case Form::OriginalFile:
        // Both path rows map to filesystem path fields; the value is stored through toStoredPath.
        writeText(c_, key.name, platform::toStoredPath(*std::get<std::filesystem::path*>(field)));
        break;
    case Form::ModDate: {
        // For MusicXML entries the date comes from the pipeline, not from the stored field.
        const std::uint64_t date =
            entry_.kind == EntryKind::MusicXml ? pipeline_.mxmlGetModDate(entry_) : *std::get<std::uint64_t*>(field);
        writeText(c_, key.name, std::to_string(date));
        break;
    }
    case Form::ConversionMethod:
        // Written as a flag: any nonzero method is stored as 1, and zero as 0.
        writeFlag(c_, key.name, fieldInt(field) != 0);
        break;
    case Form::SamplerName:
    case Form::ReverbName:
        writeText(c_, key.name, *std::get<std::string*>(field));
        break;
    case Form::ReverbData:
        if (reverbData_) prfWriteIniBlob(c_, *std::get<std::vector<std::uint8_t>*>(field), key.name);
        break;
    case Form::ReverbDataSize:
        if (reverbData_) writeInt(c_, key.name, static_cast<std::int64_t>(entry_.reverbData.size()));
        break;
    case Form::Transpose:
        // Only the first voice's transposition is stored; an entry without voices writes 0.
        writeInt(c_, key.name, entry_.voices.empty() ? 0 : entry_.voices.front().transposition);
        break;
    case Form::RelativeTempo:
    case Form::TempoSpeed:
        writeInt(c_, key.name, fieldInt(field));
        break;
    case Form::TypedTempo:
        // The shortest text that reads back as the same double, with a point whatever the locale.
        if (entry_.TempoTyped > 0.0) {
            // 32 characters hold the shortest form of any double. A tempo of zero or below writes
            // no key at all.
            std::array<char, 32> text{};
            const auto end = std::to_chars(text.data(), text.data() + text.size(), entry_.TempoTyped).ptr;
            writeText(c_, key.name, std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
        }
        break;
    case Form::SwitchTable:
        // A switch table becomes a whole section of its own, named by the expanded key, rather
        // than a single value.
        c_.document().writeSection(keyOf(key), *std::get<IniSectionLines*>(field));
        break;
    case Form::TrackName: {
        const auto t = static_cast<std::size_t>(track_);
        // A track beyond the end of trackNames, or one with an empty name, is written as "0".
        const std::string name = t < entry_.trackNames.size() ? entry_.trackNames[t] : std::string();
        writeText(c_, keyOf(key, {track_}), name.empty() ? "0" : name);
        break;
    }
    case Form::TuneUpVoiceCount:
        writeInt(c_, key.name, static_cast<std::int64_t>(entry_.tuneUp.voices.size()));
        break;
    case Form::TuneUpVoices: {
        const char* voices = entry_.tuneUp.createVoicesString();
        // A null voices string is written as "0".
        writeText(c_, key.name, voices != nullptr ? voices : "0");
        break;
    }
    case Form::TempoPointSize:
        // Writes the current stored point size; the table's rule for this key names
        // kOldTempoPointSize instead.
        writeInt(c_, key.name, static_cast<std::int64_t>(TempoPoint::kStoredSize));
        break;
    case Form::TempoPointCount:
        writeInt(c_, key.name,
                 static_cast<std::int64_t>(entry_.tempoCurve.points[TempoCurve::kRecordedList].size()));
        break;
    case Form::TempoPoints: {
        const std::vector<TempoPoint>& recorded = entry_.tempoCurve.points[TempoCurve::kRecordedList];
        // An empty recorded list writes no blob, while TempoPointCount still writes 0 for it.
        if (recorded.empty()) break;
        std::vector<std::uint8_t> bytes;
        // The blob is the points' byte forms placed one after another, in list order.
        bytes.reserve(recorded.size() * TempoPoint::kStoredSize);
        for (const TempoPoint& point : recorded) {
            const auto stored = point.toBytes();
            bytes.insert(bytes.end(), stored.begin(), stored.end());
        }
        prfWriteIniBlob(c_, bytes, key.name);
        break;
    }
    case Form::PartBlock:
        // The field is a span over the entry's assignment bytes, which are written as one blob
        // without change.
        prfWriteIniBlob(c_, std::get<std::span<std::uint8_t>>(field), key.name);
        break;
    default:  // per staff, or read only
        break;
    }
}

void EntrySectionWriter::writeStaff(int staff) {
    // writeStaffKey() takes the staff from this member, so it must be set before any key of the
    // staff is written.
    staff_ = staff;
    // A MIDI file's drum keys are mapped as a score's are, and kept the same way.
    if (pipeline_.cnvEntryIsPercussionStave(entry_, staff)) {
        for (const EntryKey& key : entryPart(EntryPart::Percussion)) writeStaffKey(key);
    }
    // voice_ is itself the loop variable, so each voice's keys are written with that voice's own
    // number.
    for (voice_ = 0; voice_ < voiceCountOf(entry_, staff); ++voice_) {
        for (const EntryKey& key : entryPart(EntryPart::Voice)) writeStaffKey(key);
    }
    const auto index = static_cast<std::size_t>(staff);
    // The track keys index both velocity vectors by staff without checking again, so they are
    // written only for MIDI entries where both vectors reach this staff.
    if (entry_.kind == EntryKind::Midi && index < entry_.staffVelocity.size() &&
        index < entry_.staffVelocityRelative.size()) {
        for (const EntryKey& key : entryPart(EntryPart::Track)) writeStaffKey(key);
    }
}

void EntrySectionWriter::writeStaffKey(const EntryKey& key) {
    // Key numbers are 1-based: staff 0 and voice 2 fill the name with 1 and 3.
    const int s = staff_ + 1;
    const auto index = static_cast<std::size_t>(staff_);
    // A staff index beyond instruments, or an empty list, counts as a staff with no instruments.
    const bool hasInstruments = index < entry_.instruments.size() && !entry_.instruments[index].empty();
    const std::size_t instruments = hasInstruments ? entry_.instruments[index].size() : 0;
    // May be null; panorama and volume are then left out for that voice.
    const VoicePlayRecord* record = entry_.voiceRecord(staff_, voice_);
    // A staff without instrument records has neither channel nor program.
    const scorecore::CMidiInstr* instrument = hasInstruments ? entry_.voiceInstrument(staff_, voice_) : nullptr;
    const std::string name = keyOf(key, {s, voice_ + 1});
    switch (key.form) {
    case Form::InstrumentCount:
        writeInt(c_, name, static_cast<std::int64_t>(instruments));
        break;
    case Form::Instrument:
        // Each percussion instrument gets its own key, with n + 1 in place of the second number.
        for (std::size_t n = 0; n < instruments; ++n) {
            const scorecore::CMidiInstr& percussion = entry_.instruments[index][n];
            // The value is the first kInstrumentNameChars characters of the id, a space, and the
            // note read as a signed byte, so a note above 127 is written as a negative number.
            const std::string value = platform::firstCharacters(percussion.InstrumentId, kInstrumentNameChars) + " " +
                                      std::to_string(static_cast<std::int8_t>(percussion.PercNote));
            writeText(c_, keyOf(key, {s, static_cast<int>(n) + 1}), value);
        }
        break;
    case Form::VoicePanorama:
        if (record) writeInt(c_, name, record->panorama);
        break;
    case Form::VoiceVolume:
        if (record) writeInt(c_, name, record->volume);
        break;
    case Form::VoiceState:
        // The state is always written, and it comes from the entry's state table, not from the
        // voice record.
        writeInt(c_, name, entry_.states.getVoiceOnOff(staff_, voice_));
        break;
    case Form::VoiceChannel:
        // -1 when the staff has no instrument records or no instrument is found for this voice.
        writeInt(c_, name, instrument ? instrument->Channel : -1);
        break;
    case Form::VoiceSound:
        writeInt(c_, name, instrument ? instrument->UserProgram : -1);
        break;
    case Form::TrackVelocity:
        writeInt(c_, name, entry_.staffVelocity[index]);
        break;
    case Form::TrackRelative:
        writeFlag(c_, name, entry_.staffVelocityRelative[index] != 0);
        break;
    default:
        break;
    }
}

void EntrySectionWriter::writeSamplerSetup() {
    const bool samplePlayer = entry_.MWConversionMethod == 1;
    // The live setup is copied into the entry only when this entry is the current one on the sound
    // configuration step, uses the sample player and has a sampler slot.
    if (project_.currentStep == kSoundConfigStep && samplePlayer && project_.currentEntry == index_ &&
        entry_.samplerIndex >= 0) {
        audio_.captureSamplerSetup(entry_);
    }
    // Setup keys are written only for sample-player entries whose sampler isQvoPlugIn() does not
    // match.
    if (samplePlayer && !audio_.isQvoPlugIn(entry_.samplerIndex)) {
        writeKeys(EntryPart::SamplerSetup);
        return;
    }
    // Every other entry drops its stored setup and name, so writing the file also empties them in
    // memory.
    entry_.samplerSetup.clear();
    entry_.samplerSetupName.clear();
}

}  // namespace

// index is zero-based; the section number written is index + 1.
void writeEntrySections(Project& project, ProfileContext& context, int index) {
    EntrySectionWriter(project, context, index).write();
}

}  // namespace qvp3::prjfile
