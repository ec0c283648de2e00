// Profiles of the steps kept as single settings: TRP, TMP, TPP, DYN, MET,
// EIN, PWC (of an entry) and BRN (of the project). Each step's keys sit in
// one table, in the order the writer writes them; reader and writer both
// walk it. A row stores its field directly, or goes through a setter where
// the setting has one (transposition, tempo-curve speed, score-engine
// switches), or is handled by the step's own code (rows with read/write).
#include <algorithm>
#include <climits>
#include <span>
#include <type_traits>
#include <variant>

#include "platform/ini_file.h"
#include "platform/text.h"
#include "profile_keys.h"

namespace qvp3 {

using prfkeys::readNumber;
using prfkeys::writeNumber;
using prfkeys::writeTextValue;

namespace {

// Bundles what a row's functions act on. The two flags are set by readSampler and
// readSamplerOutput during a read and decide in prfReadSoundConfig whether the stored sampler
// setup is replaced.
struct Target {
    ProfileIo& io;
    StepPage& page;
    ProjectEntry* entry;  // null for the project's export settings
    // Sound configuration: what the rows read changed.
    bool samplerChanged = false;
    bool outputChanged = false;
};

using Field = std::variant<std::int32_t*, std::uint8_t*, bool*, std::string*>;

enum class Form : std::uint8_t {
    Int,
    Flag,  // written 0 or 1, true exactly when the stored value is 1
    Text,  // a missing text reads as empty
};

// One row of a step's table. readKey and writeKey use, in this order of preference, the row's
// read/write, then get/apply, then field; low and high default to the whole int range, so a row
// without bounds takes any number.
struct SettingKey {
    std::string_view name;
    Form form = Form::Int;
    // Gives a pointer into the target for this row; entryField needs a non-null entry,
    // projectField does not.
    Field (*field)(Target&) = nullptr;
    int low = INT_MIN;
    int high = INT_MAX;
    // The one value outside low..high that the setting holds too ("not set").
    std::optional<int> alsoTaken = std::nullopt;
    // The value a missing key stands for; without one a missing key leaves
    // the setting as it was and the reader gives false.
    std::optional<int> ifMissing = std::nullopt;
    std::size_t maxChars = 0;  // texts
    // A setting with a getter and setter of its own instead of a field; the
    // setter gives false for a value it cannot take.
    int (*get)(Target&) = nullptr;
    bool (*apply)(Target&, int value) = nullptr;
    // A key the step's code reads or writes itself, and whether its read
    // will take the stored value (none: it always does).
    bool (*read)(Target&, std::string_view key) = nullptr;
    void (*write)(Target&, std::string_view key) = nullptr;
    bool (*readable)(Target&, std::string_view key) = nullptr;
};

template <auto Member>
Field entryField(Target& t) {
    // Dereferences t.entry, so rows built with entryField must only run with an entry set.
    return &(t.entry->*Member);
}
template <auto Outer, auto Inner>
Field entryField(Target& t) {
    return &((t.entry->*Outer).*Inner);
}
template <auto Member>
Field projectField(Target& t) {
    // Reaches the project, not an entry, which lets the export rows run with a null entry.
    return &(t.io.project.*Member);
}

// Numbers and bools come back as int (a bool as 0 or 1); a text field counts as 0.
int fieldValue(const Field& field) {
    return std::visit(
        [](auto* value) -> int {
            if constexpr (std::is_same_v<decltype(value), std::string*>) {
                return 0;
            } else {
                return static_cast<int>(*value);
            }
        },
        field);
}

// The int is converted to the field's own type with static_cast; a text field is left unchanged.
void setFieldValue(const Field& field, int value) {
    std::visit(
        [value](auto* target) {
            using T = std::remove_pointer_t<decltype(target)>;
            if constexpr (!std::is_same_v<T, std::string>) *target = static_cast<T>(value);
        },
        field);
}

// The number a key of numbers holds, when its setting can hold it.
std::optional<int> readValue(ProfileContext& context, const SettingKey& key) {
    // The number is read without bounds first so that the row's range and its alsoTaken value can
    // both be checked here. A flag takes any number, which readKey then turns into 0 or 1. For the
    // absolute tempo, 5 is refused, 100 taken, and -1 taken through alsoTaken.
    const std::optional<int> value = readNumber(context, key.name, INT_MIN, INT_MAX);
    if (!value || key.form == Form::Flag) return value;
    if ((*value >= key.low && *value <= key.high) || value == key.alsoTaken) return value;
    return std::nullopt;
}

// Whether readKey will take the key, looked at without changing anything.
bool keyReadable(Target& t, const SettingKey& key) {
    // A row with its own read is checked by its readable function, or counts as readable when it
    // has none.
    if (key.read) return key.readable == nullptr || key.readable(t, key.name);
    // A text always reads, since a missing one is taken as empty.
    if (key.form == Form::Text) return true;
    ProfileContext& context = t.io.context;
    // A missing or blank key can only be filled by the row's ifMissing value.
    if (platform::trimBlanks(context.readString(key.name, "")).empty()) return key.ifMissing.has_value();
    return readValue(context, key).has_value();
}

// Gives false when the key's value is refused or when the row's own read or its apply refuses; the
// setting then keeps its value.
bool readKey(Target& t, const SettingKey& key) {
    ProfileContext& context = t.io.context;
    if (key.read) return key.read(t, key.name);
    if (key.form == Form::Text) {
        std::string text = context.readString(key.name, "");
        // With maxChars set the text is cut to that many characters; zero means no cut.
        if (key.maxChars != 0) text = platform::firstCharacters(text, key.maxChars);
        *std::get<std::string*>(key.field(t)) = std::move(text);
        return true;
    }
    // Missing means absent or blank; text that is present but not a number ("abc") is not missing,
    // so ifMissing does not cover it and the row fails.
    const bool missing = platform::trimBlanks(context.readString(key.name, "")).empty();
    std::optional<int> value = readValue(context, key);
    if (!value) {
        if (!missing || !key.ifMissing) return false;  // the setting stays as it was
        value = key.ifMissing;
    }
    // A flag is stored as 1 only when the file holds exactly 1; 2 or -1 store 0.
    const int stored = key.form == Form::Flag ? (*value == 1 ? 1 : 0) : *value;
    // The setter's answer becomes the row's, so a value the setter cannot take counts as a failed
    // key.
    if (key.apply) return key.apply(t, stored);
    setFieldValue(key.field(t), stored);
    return true;
}

// Writes every row, whichever of read/write, text field or number it uses; a flag is written as 1
// for any non-zero value.
void writeKey(Target& t, const SettingKey& key) {
    ProfileContext& context = t.io.context;
    if (key.write) {
        key.write(t, key.name);
    } else if (key.form == Form::Text) {
        writeTextValue(context, key.name, *std::get<std::string*>(key.field(t)));
    } else {
        const int value = key.get ? key.get(t) : fieldValue(key.field(t));
        writeNumber(context, key.name, key.form == Form::Flag ? (value != 0 ? 1 : 0) : value);
    }
}

bool tableReadable(Target& t, std::span<const SettingKey> keys) {
    return std::all_of(keys.begin(), keys.end(), [&](const SettingKey& key) { return keyReadable(t, key); });
}

// A profile is taken whole or not at all: with one key missing or damaged
// the entry keeps every setting it had, so that a file reported as not
// applied is also a file left as it was.
bool readTable(Target& t, std::span<const SettingKey> keys) {
    // Every row is checked before any is read, so a refused key leaves all settings as they were.
    if (!tableReadable(t, keys)) return false;
    bool complete = true;
    // readKey is evaluated before complete, so every row is read even after one has failed; a
    // setter or a row's own read can still refuse after the check passed.
    for (const SettingKey& key : keys) complete = readKey(t, key) && complete;
    return complete;
}

// DYN and BRN never refuse a profile: each key that reads is taken.
void readEachKey(Target& t, std::span<const SettingKey> keys) {
    // Rows whose key is refused keep their value; the others are taken.
    for (const SettingKey& key : keys) readKey(t, key);
}

void writeTable(Target& t, std::span<const SettingKey> keys) {
    for (const SettingKey& key : keys) writeKey(t, key);
}

// Runs only after a read has changed the target, so the step page shows what was taken.
void refresh(Target& t) { t.io.project.stepPageServices().stpRefreshAfterProfile(t.page, t.entry); }

// --- TRP ---------------------------------------------------------------------------

int transposition(Target& t) { return t.entry->voices.empty() ? 0 : t.entry->voices.front().transposition; }
// The pipeline applies the shift and is always taken; the value written back comes from the first
// voice, or 0 with no voices.
bool setTransposition(Target& t, int semitones) {
    t.io.project.pipeline().cnvEntrySetTranspose(*t.entry, semitones);
    return true;
}

// The transposition is kept between -128 and 127 semitones.
constexpr SettingKey kTransposeKeys[] = {
    {.name = "ProfileTransposeValue", .low = -128, .high = 127, .get = transposition, .apply = setTransposition},
    {.name = "ProfileTransposePercussion", .form = Form::Flag, .field = entryField<&ProjectEntry::TransposePercussion>},
};

// --- TMP ---------------------------------------------------------------------------

// As the tempo page holds them: the relative tempo is the slider's place
// (0 a tenth of the file's tempo, 2000 ten times it), the absolute one 10 to
// 720 beats per minute or -1, not set.
constexpr SettingKey kTempoKeys[] = {
    {.name = "ProfileTempoRelative", .form = Form::Flag, .field = entryField<&ProjectEntry::TempoIsRelative>},
    {.name = "ProfileRelativeVal", .field = entryField<&ProjectEntry::TempoRelative>, .low = 0, .high = 2000},
    {.name = "ProfileAbsoluteVal", .field = entryField<&ProjectEntry::TempoAbsolute>, .low = 10, .high = 720,
     .alsoTaken = -1},
};

// --- TPP ---------------------------------------------------------------------------

int curveSpeed(Target& t) { return t.entry->tempoCurve.speed; }
// The step page services decide; a speed they refuse fails the row and so the TPP read.
bool setCurveSpeed(Target& t, int speed) {
    return t.io.project.stepPageServices().stpTempoCurveSetSpeed(t.entry->tempoCurve, speed);
}

// Speed has only a lower bound of 1, so any larger int reaches setCurveSpeed.
constexpr SettingKey kTempoCurveKeys[] = {
    // The curve page's bounds: the lowest tempo 10 to 120, the highest 120 to 720.
    {.name = "ProfileTPPMinVal", .field = entryField<&ProjectEntry::tempoCurve, &TempoCurve::minimum>, .low = 10,
     .high = 120},
    {.name = "ProfileTPPMaxVal", .field = entryField<&ProjectEntry::tempoCurve, &TempoCurve::maximum>, .low = 120,
     .high = 720},
    {.name = "ProfileTPPSpeed", .low = 1, .get = curveSpeed, .apply = setCurveSpeed},
    {.name = "ProfileTPPShowTempos", .form = Form::Flag,
     .field = entryField<&ProjectEntry::tempoCurve, &TempoCurve::showTempos>},
    {.name = "ProfileTPPFileTempos", .form = Form::Flag,
     .field = entryField<&ProjectEntry::tempoCurve, &TempoCurve::fileTempos>},
    {.name = "ProfileTPPRecord", .form = Form::Flag, .field = entryField<&ProjectEntry::tempoCurve, &TempoCurve::record>},
};

// --- DYN ---------------------------------------------------------------------------

constexpr std::uint32_t kOptionSwing = 0x08;
constexpr std::uint32_t kOptionTrills = 0x20;
constexpr std::uint32_t kOptionDynamics = 0x40;

template <std::uint32_t Option>
int playOption(Target& t) {
    // 1 when the option's bit is set in the engine's play options for the entry.
    return (t.io.project.pipeline().enginePlayOptions(*t.entry) & Option) != 0 ? 1 : 0;
}

// Records the switch in the entry's tune section set and sets the engine option to its bit, or to
// kPlayOptionOff when off.
template <std::uint32_t Option, std::uint8_t TuneSectionSet::*Use>
bool setPlayOption(Target& t, int on) {
    PipelineServices& pipeline = t.io.project.pipeline();
    pipeline.enginePlayOptions(*t.entry);
    t.entry->tuneSections.*Use = on != 0 ? 1 : 0;
    pipeline.engineSetPlayOption(*t.entry, Option, on != 0 ? Option : kPlayOptionOff);
    return true;
}

// Each row has ifMissing 0, so a missing key switches the option off; a damaged key leaves it as
// it was.
constexpr SettingKey kInterpretationKeys[] = {
    {.name = "ProfileDYNDynamic", .form = Form::Flag, .ifMissing = 0, .get = playOption<kOptionDynamics>,
     .apply = setPlayOption<kOptionDynamics, &TuneSectionSet::UseDynamic>},
    {.name = "ProfileDYNRhythms", .form = Form::Flag, .ifMissing = 0, .get = playOption<kOptionSwing>,
     .apply = setPlayOption<kOptionSwing, &TuneSectionSet::UseSwing>},
    {.name = "ProfileDYNTrills", .form = Form::Flag, .ifMissing = 0, .get = playOption<kOptionTrills>,
     .apply = setPlayOption<kOptionTrills, &TuneSectionSet::UseTrills>},
};

// The score engine's switch tables, each a section of the profile file.
struct SwitchSection {
    int group;
    std::string_view name;
};
// Each group number goes with the section name the engine's switches are saved to and loaded from.
constexpr SwitchSection kSwitchSections[] = {{4, "ctDynamic"}, {2, "ctArtic"}, {5, "ctTrills"}};

// --- MET ---------------------------------------------------------------------------

using Metronome = scorecore::CMetronom;

// Frequency has no bounds, so any int in the file is stored; the flags and the other numbers are
// bounded as listed.
constexpr SettingKey kMetronomeKeys[] = {
    {.name = "ProfileMetrCountIn", .field = entryField<&ProjectEntry::metronome, &Metronome::CountIn>, .low = 0,
     .high = 999},
    {.name = "ProfileMetrFirstBeat", .form = Form::Flag,
     .field = entryField<&ProjectEntry::metronome, &Metronome::FirstBeat>},
    {.name = "ProfileMetrFreq", .field = entryField<&ProjectEntry::metronome, &Metronome::Frequency>},
    {.name = "ProfileMetrInstr", .field = entryField<&ProjectEntry::metronome, &Metronome::Instrument>, .low = 0,
     .high = 127},
    {.name = "ProfileMetrLastBeat", .form = Form::Flag,
     .field = entryField<&ProjectEntry::metronome, &Metronome::LastBeat>},
    {.name = "ProfileMetrUseIt", .form = Form::Flag, .field = entryField<&ProjectEntry::metronome, &Metronome::Use>},
    {.name = "ProfileMetrVelocity", .field = entryField<&ProjectEntry::metronome, &Metronome::Velocity>, .low = 0,
     .high = 127},
    {.name = "ProfileMetrVolume", .field = entryField<&ProjectEntry::metronome, &Metronome::Volume>, .low = 0,
     .high = 127},
};

// --- EIN ---------------------------------------------------------------------------

using TuneUp = scorecore::CEinstimmung;

// The selected-voices text is cut to this many characters in both the check and the read, so both
// see the same text.
constexpr std::size_t kVoicesTextChars = 4095;
constexpr std::string_view kVoiceNumKey = "ProfileEinFirstNotesVoiceNum";

// The sum of all staves' voice counts, the total buildVoicesFromString is given.
int totalVoices(const ProjectEntry& entry) {
    int total = 0;
    for (const std::uint8_t count : entry.voiceCounts) total += count;
    return total;
}

// A voice key names staff (low 16 bits) and voice (high 16 bits) of the entry.
bool isEntryVoice(const ProjectEntry& entry, std::int32_t key) {
    // 0x00020001 names staff 1, voice 2, and is kept only when staff 1 has more than two voices.
    const auto bits = static_cast<std::uint32_t>(key);
    const int staff = static_cast<int>(bits & 0xFFFF);
    const int voice = static_cast<int>(bits >> 16);
    return voice < prfkeys::voiceCountOf(entry, staff);
}

void writeVoices(Target& t, std::string_view key) {
    // A null voices string is written as "0".
    const char* text = t.entry->tuneUp.createVoicesString();
    writeTextValue(t.io.context, key, text != nullptr ? text : "0");
}

// A blank text refuses the key. A stored count of 0 clears the list; otherwise the text is parsed,
// a failed parse restores the list and count held before, and a parsed list is cut to voices the
// entry has, with the count set to what remains.
bool readVoices(Target& t, std::string_view key) {
    const std::string text = platform::firstCharacters(t.io.context.readString(key, ""), kVoicesTextChars);
    if (platform::trimBlanks(text).empty()) return false;
    TuneUp& tuneUp = t.entry->tuneUp;
    // An empty selection is written as "0", which would read as the first
    // voice of the first staff; the stored count tells the two apart.
    if (readNumber(t.io.context, kVoiceNumKey, 0, 0)) {
        tuneUp.deleteVoiceList();
        tuneUp.FirstNotesVoiceNum = 0;
        return true;
    }
    const std::vector<std::int32_t> before = tuneUp.voices;
    if (tuneUp.buildVoicesFromString(text, totalVoices(*t.entry)) != 0) {
        tuneUp.voices = before;
        tuneUp.FirstNotesVoiceNum = static_cast<std::int32_t>(before.size());
        return false;
    }
    std::erase_if(tuneUp.voices, [&](std::int32_t voiceKey) { return !isEntryVoice(*t.entry, voiceKey); });
    tuneUp.FirstNotesVoiceNum = static_cast<std::int32_t>(tuneUp.voices.size());
    return true;
}

// Runs the parse on a copy of the tune-up, so checking the key changes nothing in the entry.
bool voicesReadable(Target& t, std::string_view key) {
    const std::string text = platform::firstCharacters(t.io.context.readString(key, ""), kVoicesTextChars);
    if (platform::trimBlanks(text).empty()) return false;
    if (readNumber(t.io.context, kVoiceNumKey, 0, 0)) return true;
    TuneUp trial = t.entry->tuneUp;
    return trial.buildVoicesFromString(text, totalVoices(*t.entry)) == 0;
}

// The count written is the size of the voice list.
int selectedVoices(Target& t) { return static_cast<int>(t.entry->tuneUp.voices.size()); }
// Read before the other keys, with the question it may ask.
bool voiceNumReadEarlier(Target&, std::string_view) { return true; }

// Kept apart from the table so prfReadTuneUp can read the type with the same bounds before the
// table is taken.
constexpr SettingKey kTuneUpTypeKey = {.name = "ProfileEinType", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Type>,
                                       .low = 0, .high = 2};

// The voice-count row comes before the voice list, as readVoices reads the count itself.
constexpr SettingKey kTuneUpKeys[] = {
    kTuneUpTypeKey,
    {.name = "ProfileEinDuration", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Duration>, .low = 0,
     .high = 600000},
    {.name = "ProfileEinZerlegt", .form = Form::Flag, .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Zerlegt>},
    {.name = "ProfileEinZerlegtTempo", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Tempo>, .low = 0, .high = 3},
    {.name = "ProfileEinZerlegtLiegen", .form = Form::Flag, .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Sounding>},
    {.name = "ProfileEinVolume", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Volume>, .low = 0, .high = 127},
    {.name = "ProfileEinInstrument", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::Instrument>, .low = -1,
     .high = 127},
    {.name = "ProfileEinFirstNotesOben", .form = Form::Flag,
     .field = entryField<&ProjectEntry::tuneUp, &TuneUp::FirstNotesFromTop>},
    {.name = kVoiceNumKey, .get = selectedVoices, .read = voiceNumReadEarlier},
    {.name = "ProfileEinFirstNotesVoices", .read = readVoices, .write = writeVoices, .readable = voicesReadable},
    {.name = "ProfileEinAkkordDurMoll", .form = Form::Flag,
     .field = entryField<&ProjectEntry::tuneUp, &TuneUp::ChordDurMoll>},
    {.name = "ProfileEinAkkordGrundton", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::ChordGrundton>, .low = 0,
     .high = 11},
    {.name = "ProfileEinAkkordOktav", .field = entryField<&ProjectEntry::tuneUp, &TuneUp::ChordOctave>, .low = 0,
     .high = 10},
};

// --- PWC ---------------------------------------------------------------------------

constexpr std::size_t kReverbNameChars = 255;
constexpr std::string_view kSetupNameKey = "smpAssignmentName";
constexpr std::string_view kSetupTypeKey = "smpAssignmentType";
constexpr std::string_view kSetupKey = "smpAssignment";

// A type of -1 or more is taken. With no readable type, the row only succeeds when the entry's
// reverb name, already read from the row above, is empty, and then sets -1.
bool readReverbType(Target& t, std::string_view key) {
    if (const auto type = readNumber(t.io.context, key, -1, INT_MAX)) {
        t.entry->ReverbType = *type;
        return true;
    }
    // Without a type a named effect cannot be set up; no effect needs none.
    if (!t.entry->Reverb.empty()) return false;
    t.entry->ReverbType = -1;
    return true;
}

constexpr std::string_view kReverbNameKey = "ProfileConfHall";

// Looks at the file's reverb name, not the entry's, because nothing has been read yet when this
// check runs.
bool reverbTypeReadable(Target& t, std::string_view key) {
    if (readNumber(t.io.context, key, -1, INT_MAX)) return true;
    return platform::firstCharacters(t.io.context.readString(kReverbNameKey, ""), kReverbNameChars).empty();
}

// A name that differs, ignoring case, flags the sampler as changed, releases the old sampler's
// instrument use and clears its index; the name is stored in either case.
bool readSampler(Target& t, std::string_view key) {
    const std::string name = t.io.context.readString(key, "");
    if (!platform::equalsNoCase(name, t.entry->SamplePlayer)) {
        t.samplerChanged = true;
        if (t.entry->samplerIndex >= 0) t.io.project.audio().clearInstrumentUse(t.entry->samplerIndex);
        t.entry->samplerIndex = -1;
    }
    t.entry->SamplePlayer = name;
    return true;
}

// The output name is compared exactly; any difference flags it as changed.
bool readSamplerOutput(Target& t, std::string_view key) {
    const std::string name = t.io.context.readString(key, "");
    if (name != t.entry->OutDevSampler) t.outputChanged = true;
    t.entry->OutDevSampler = name;
    return true;
}

// Row order matters: the reverb name is read before its type, and the sampler rows set the flags
// prfReadSoundConfig checks after the table.
constexpr SettingKey kSoundConfigKeys[] = {
    {.name = kReverbNameKey, .form = Form::Text, .field = entryField<&ProjectEntry::Reverb>,
     .maxChars = kReverbNameChars},
    {.name = "ProfileConfHallTyp", .field = entryField<&ProjectEntry::ReverbType>, .read = readReverbType,
     .readable = reverbTypeReadable},
    {.name = "ProfileConfType", .field = entryField<&ProjectEntry::MWConversionMethod>, .low = 0, .high = 1},
    {.name = "ProfileConfSampler", .form = Form::Text, .field = entryField<&ProjectEntry::SamplePlayer>,
     .read = readSampler},
    {.name = "ProfileConfSamplerOut", .form = Form::Text, .field = entryField<&ProjectEntry::OutDevSampler>,
     .read = readSamplerOutput},
};

// --- BRN ---------------------------------------------------------------------------

constexpr std::string_view kMp3Key = "ProfileBurnMP3";

// The numbers have only a lower bound of -1; a missing number stands for -1 and a missing flag for
// 0.
constexpr SettingKey kExportKeys[] = {
    {.name = "ProfileBurnType", .field = projectField<&Project::burnMethod>, .low = -1, .ifMissing = -1},
    {.name = "ProfileBurnSpeed", .field = projectField<&Project::burningSpeed>, .low = -1, .ifMissing = -1},
    {.name = "ProfileBurnCopies", .field = projectField<&Project::cdCopies>, .low = -1, .ifMissing = -1},
    {.name = "ProfileBurnEject", .form = Form::Flag, .field = projectField<&Project::openTray>, .ifMissing = 0},
    {.name = "ProfileBurnProof", .form = Form::Flag, .field = projectField<&Project::burnProof>, .ifMissing = 0},
    {.name = "ProfileBurnVerify", .field = projectField<&Project::burnVerification>, .low = -1, .high = 1,
     .ifMissing = -1},
};

// The target of an entry's settings; nothing for another step or no entry.
std::optional<Target> entryTarget(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    // Null for a profile of another step, which the callers report as not handled.
    ProjectEntry* entry = prfkeys::entryFor(io, page, type, given);
    if (entry == nullptr) return std::nullopt;
    return Target{io, page, entry};
}

// The page is refreshed only when the whole table was taken.
bool readSimple(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given,
                std::span<const SettingKey> keys) {
    auto t = entryTarget(io, page, type, given);
    if (!t || !readTable(*t, keys)) return false;
    refresh(*t);
    return true;
}

// Gives false only for another step or no entry; writing itself reports no failure.
bool writeSimple(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given,
                 std::span<const SettingKey> keys) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    writeTable(*t, keys);
    return true;
}

}  // namespace

bool prfReadTranspose(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return readSimple(io, page, type, entry, kTransposeKeys);
}
bool prfWriteTranspose(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return writeSimple(io, page, type, entry, kTransposeKeys);
}
bool prfReadTempo(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return readSimple(io, page, type, entry, kTempoKeys);
}
bool prfWriteTempo(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return writeSimple(io, page, type, entry, kTempoKeys);
}
bool prfReadTempoCurve(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return readSimple(io, page, type, entry, kTempoCurveKeys);
}
bool prfWriteTempoCurve(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return writeSimple(io, page, type, entry, kTempoCurveKeys);
}
bool prfReadMetronome(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return readSimple(io, page, type, entry, kMetronomeKeys);
}
bool prfWriteMetronome(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return writeSimple(io, page, type, entry, kMetronomeKeys);
}

// The engine's switch sections are written to the document before the three option keys.
bool prfWriteInterpretation(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    platform::IniDocument& document = io.context.document();
    for (const SwitchSection& section : kSwitchSections) {
        io.project.pipeline().engineSaveSwitches(*t->entry, section.group, document, section.name);
    }
    writeTable(*t, kInterpretationKeys);
    return true;
}

// Switches are loaded before the keys, so the option setters run on the loaded switches;
// engineGetSections follows them. Refused keys never refuse the profile, so the result is true
// whenever the target exists.
bool prfReadInterpretation(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    PipelineServices& pipeline = io.project.pipeline();
    const platform::IniDocument& document = io.context.document();
    for (const SwitchSection& section : kSwitchSections) {
        pipeline.engineLoadSwitches(*t->entry, section.group, document, section.name);
    }
    readEachKey(*t, kInterpretationKeys);
    pipeline.engineGetSections(*t->entry);
    refresh(*t);
    return true;
}

bool prfWriteTuneUp(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* entry) {
    return writeSimple(io, page, type, entry, kTuneUpKeys);
}

// Checks every key first, then, for a type other than 0, asks whether to apply when the stored
// voice count exceeds the voices on: a count of 5 with 3 voices on asks. Answering No gives true
// with nothing taken.
bool prfReadTuneUp(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    if (!tableReadable(*t, kTuneUpKeys)) return false;
    // Asked before anything is taken, so that No leaves the entry as it was.
    if (readNumber(io.context, kTuneUpTypeKey.name, kTuneUpTypeKey.low, kTuneUpTypeKey.high).value_or(0) != 0) {
        const auto wanted = readNumber(io.context, kVoiceNumKey, 0, INT_MAX);
        if (wanted && *wanted > prfCountVoicesOn(*t->entry) && !prfAskApplyMismatch(io.project.shell(), *t->entry)) {
            return true;
        }
    }
    // The page is refreshed even when a setter refused a key after the check passed.
    const bool complete = readTable(*t, kTuneUpKeys);
    refresh(*t);
    return complete;
}

bool prfWriteSoundConfig(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    ProjectEntry& entry = *t->entry;
    // With conversion method 1 the sampler setup is captured first, so the setup written below is
    // current.
    if (entry.MWConversionMethod == 1) prfCaptureSamplerSetup(io.project, entry);
    writeTable(*t, kSoundConfigKeys);
    // The sample library keeps its own setup.
    if (!io.project.audio().isQvoPlugIn(entry.samplerIndex)) {
        // The setup is written only for a sampler that isQvoPlugIn rejects; the block is written
        // only when not empty.
        writeTextValue(io.context, kSetupNameKey, entry.samplerSetupName);
        writeNumber(io.context, kSetupTypeKey, entry.samplerSetupType != 0 ? 1 : 0);
        if (!entry.samplerSetup.empty()) prfWriteIniBlob(io.context, entry.samplerSetup, kSetupKey);
    }
    return true;
}

bool prfReadSoundConfig(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry* given) {
    auto t = entryTarget(io, page, type, given);
    if (!t) return false;
    ProjectEntry& entry = *t->entry;
    // A refused table leaves the entry and its stored setup as they were.
    if (!readTable(*t, kSoundConfigKeys)) return false;
    std::string name = io.context.readString(kSetupNameKey, "");
    // A missing setup type counts as 1; only 1 gives type 1, any other value 0.
    const std::uint8_t setupType = io.context.readInt(kSetupTypeKey, 1) == 1 ? 1 : 0;
    std::vector<std::uint8_t> block = prfReadIniBlob(io.context, kSetupKey).value_or(std::vector<std::uint8_t>{});
    // The stored setup is kept when neither sampler nor output changed and name, block size and
    // type match; otherwise all three are replaced, an absent block with an empty one.
    const bool same = !t->samplerChanged && !t->outputChanged && name == entry.samplerSetupName &&
                      block.size() == entry.samplerSetup.size() && setupType == entry.samplerSetupType;
    if (!same) {
        entry.samplerSetup = std::move(block);
        entry.samplerSetupName = std::move(name);
        entry.samplerSetupType = setupType;
    }
    refresh(*t);
    return true;
}

bool prfWriteExport(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry*) {
    if (type != static_cast<std::int32_t>(page.category)) return false;
    // Export settings belong to the project, so the target has no entry and only its projectField
    // rows run.
    Target t{io, page, nullptr};
    writeTable(t, kExportKeys);
    prfWriteIniBlob(io.context, io.project.mp3Config, kMp3Key);
    return true;
}

bool prfReadExport(ProfileIo& io, StepPage& page, std::int32_t type, ProjectEntry*) {
    if (type != static_cast<std::int32_t>(page.category)) return false;
    Target t{io, page, nullptr};
    // Each export key that reads is taken; refused ones keep their values.
    readEachKey(t, kExportKeys);
    // Encoder settings of another size are not ours to take.
    if (const auto block = prfReadIniBlob(io.context, kMp3Key); block && block->size() == kMp3ConfigSize) {
        std::copy(block->begin(), block->end(), io.project.mp3Config.begin());
    }
    refresh(t);
    return true;
}

}  // namespace qvp3
