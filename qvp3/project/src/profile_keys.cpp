/*
 * Reads and writes single profile values and maps each step to its profile code. readNumber turns
 * a key's trimmed text into a bounded int, the two writers pass numbers and texts to
 * prfWriteIniValue, and keyName builds numbered key names. The counting helpers tally the staves,
 * percussion staves and voices an entry has switched on. The Handlers table, indexed by a step's
 * category, supplies the reader and writer that prfReaderOf and prfWriterOf hand out, or null for
 * a step without a profile.
 */
#include "profile_keys.h"

#include <array>
#include <charconv>

#include "platform/text.h"

namespace qvp3 {

namespace prfkeys {

// Gives nothing for a missing or blank key, for text that is not wholly one decimal int ("12x"
// fails, " +7 " gives 7), for a number too large for int, and for a value outside low..high.
std::optional<int> readNumber(ProfileContext& context, std::string_view key, int low, int high) {
    const std::string text(platform::trimBlanks(context.readString(key, "")));
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    // std::from_chars accepts a minus sign but not a plus, so one leading plus is skipped here.
    if (*first == '+') ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // Overflow comes back as an error, and an end short of the text's end means trailing
    // characters, so both refuse the key.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

void writeNumber(ProfileContext& context, std::string_view key, int value) {
    // Same call as writeTextValue, but with a null text and the value passed as the number.
    prfWriteIniValue(context, {}, {}, key, value, nullptr);
}

void writeTextValue(ProfileContext& context, std::string_view key, std::string_view text) {
    const std::string value(text);
    prfWriteIniValue(context, {}, {}, key, 0, value.c_str());
}

// Replaces up to two "%03i" in the pattern with first, then second, each zero-padded to at least
// three digits; further ones and all other characters are copied as they are. "Voice%03i_%03i"
// with 4 and 12 gives "Voice004_012"; 1234 keeps all four digits.
std::string keyName(std::string_view pattern, int first, int second) {
    std::string name;
    const int numbers[] = {first, second};
    std::size_t used = 0;
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern.substr(at, 4) == "%03i" && used < 2) {
            std::string digits = std::to_string(numbers[used++]);
            if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
            name += digits;
            at += 4;
        } else {
            name += pattern[at++];
        }
    }
    return name;
}

ProjectEntry* entryFor(ProfileIo& io, const StepPage& page, std::int32_t type, ProjectEntry* entry) {
    // A profile of another step gives null, so each reader and writer answers only for its own
    // step.
    if (type != static_cast<std::int32_t>(page.category)) return nullptr;
    return prjGetEntryOrCurrent(io.project, entry);
}

}  // namespace prfkeys

void prfCaptureSamplerSetup(Project& project, ProjectEntry& entry) {
    project.audio().captureSamplerSetup(entry);
}

int prfCountStavesOn(Project& project, const ProjectEntry& entry) {
    const int staves = project.pipeline().cnvEntryStaveCount(entry);
    int on = 0;
    // Only staves below the pipeline's stave count for the entry are looked at.
    for (int s = 0; s < staves; ++s) on += entry.states.getStaffOnOff(s) == scorecore::kStateOn ? 1 : 0;
    return on;
}

int prfCountPercStavesOn(Project& project, const ProjectEntry& entry) {
    const int staves = project.pipeline().cnvEntryStaveCount(entry);
    int on = 0;
    for (int s = 0; s < staves; ++s) {
        // A stave counts only when it is on and the pipeline reports it as percussion.
        if (entry.states.getStaffOnOff(s) == scorecore::kStateOn &&
            project.pipeline().cnvEntryIsPercussionStave(entry, s)) {
            ++on;
        }
    }
    return on;
}

int prfCountVoicesOn(const ProjectEntry& entry) {
    int on = 0;
    // Walks each staff that has a voice count and, within it, each voice below voiceCountOf.
    for (int s = 0; s < static_cast<int>(entry.voiceCounts.size()); ++s) {
        for (int v = 0; v < prfkeys::voiceCountOf(entry, s); ++v) {
            on += entry.states.getVoiceOnOff(s, v) == scorecore::kStateOn ? 1 : 0;
        }
    }
    return on;
}

namespace {

struct Handlers {
    ProfileReadFn read;
    ProfileWriteFn write;
};

// Indexed by StepCategory's value, so the rows must keep the enum's order and number; a null pair
// marks a step without a profile. VOL and PAN share one reader and one writer.
constexpr std::array<Handlers, kStepCount> kHandlers{{
    {nullptr, nullptr},                                 // SLF
    {prfReadVoiceStatus, prfWriteVoiceStatus},          // SLS
    {prfReadTranspose, prfWriteTranspose},              // TRP
    {prfReadInstruments, prfWriteInstruments},          // CHP
    {prfReadVolumePan, prfWriteVolumePan},              // VOL
    {prfReadVolumePan, prfWriteVolumePan},              // PAN
    {prfReadPercussion, prfWritePercussion},            // PRC
    {prfReadTempo, prfWriteTempo},                      // TMP
    {prfReadTempoCurve, prfWriteTempoCurve},            // TPP
    {prfReadInterpretation, prfWriteInterpretation},    // DYN
    {prfReadVelocity, prfWriteVelocity},                // SHV
    {prfReadMetronome, prfWriteMetronome},              // MET
    {prfReadTuneUp, prfWriteTuneUp},                    // EIN
    {nullptr, nullptr},                                 // MDC
    {prfReadSoundConfig, prfWriteSoundConfig},          // PWC
    {nullptr, nullptr},                                 // WVC
    {prfReadExport, prfWriteExport},                    // BRN
    {nullptr, nullptr},                                 // CLN
}};

const Handlers* handlersOf(StepCategory category) {
    const auto index = static_cast<std::size_t>(category);
    // A category past the table's end gives null, which the two accessors pass on as a null
    // function.
    return index < kHandlers.size() ? &kHandlers[index] : nullptr;
}

}  // namespace

ProfileReadFn prfReaderOf(StepCategory category) {
    const Handlers* handlers = handlersOf(category);
    return handlers ? handlers->read : nullptr;
}

ProfileWriteFn prfWriterOf(StepCategory category) {
    const Handlers* handlers = handlersOf(category);
    return handlers ? handlers->write : nullptr;
}

}  // namespace qvp3
