/*
 * Gives the basic behaviour of the pipeline, audio engine, shell and step page services, along
 * with the warning shown when an output cannot be opened. Many engine, shell and page methods do
 * nothing, or answer with a failure, an empty value or No. The entry setters change an entry's
 * voice play records and instruments. Through markChanged they then mark the step of the entry's
 * project as changed; an entry with no project is changed but not marked. Entries reach their
 * project, and through it the audio engine, by entry.project, which cnvEntryInit and
 * cnvRelinkEntryPlayers set.
 */
#include "qvp3_project/neighbours.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "qvp3_project/mp3_config.h"
#include "qvp3_project/project.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_project/tempo_curve.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// Returned by cnvOpenEntry, which knows no format here.
constexpr int kErrUnknownFormat = -104;
// Returned by plySetEngineTempo, which has no score engine to set.
constexpr int kErrNoScore = -6;
// cnvEntrySetInstrumentName cuts instrument names to this many characters.
constexpr std::size_t kInstrumentNameChars = 31;

void markChanged(ProjectEntry& entry) {
    if (entry.project != nullptr) prjMarkStepDirty(*entry.project);
}

}  // namespace

void prjTellOutputNotOpened(ShellServices& shell, std::string_view output) {
    std::string text = shell.languageString(kStrOutputCouldNotBeOpened);
    // The table's text is data: its one "%s" is filled here, never by printf.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, output);
    // Shown with an OK button only; the answer is not used.
    shell.appTextBox(text, kBoxWarning, kMbOk);
}

// --- BasicPipeline ------------------------------------------------------------------

void BasicPipeline::cnvEntryInit(ProjectEntry& entry, Project& project) {
    entry.TempoRelative = 1000;
    entry.TempoIsRelative = 1;
    entry.TempoAbsolute = -1;
    entry.tuneUp = scorecore::CEinstimmung(480);
    entry.metronome = scorecore::CMetronom{};
    entry.tempoCurve = TempoCurve{};
    // markChanged, cnvApplyEntrySampler and cnvRestoreOriginalSource all reach the project through
    // this pointer.
    entry.project = &project;
}

void BasicPipeline::cnvEntryFreeModel(ProjectEntry& entry) {
    // Drops everything loaded from the source, model and per-voice data alike. File names, tempo
    // settings and the curve's speed and base are kept.
    entry.model.reset();
    entry.voices.clear();
    entry.voiceCounts.clear();
    entry.instruments.clear();
    entry.staffVelocity.clear();
    entry.staffVelocityRelative.clear();
    entry.trackNames.clear();
    entry.states.free();
    entry.samplerSetup.clear();
    // Every point list is emptied, list 2 included.
    for (auto& list : entry.tempoCurve.points) list.clear();
}

void BasicPipeline::cnvEntryInvalidate(ProjectEntry& entry) {
    // Only the play states and the model go; voices, instruments and names stay.
    entry.states.free();
    entry.model.reset();
}

int BasicPipeline::cnvOpenEntry(ProjectEntry&, int, Project&) { return kErrUnknownFormat; }

void BasicPipeline::cnvRestoreOriginalSource(ProjectEntry& entry) {
    // An empty FilenameOrig means the entry still names its source, so there is nothing to
    // restore.
    if (entry.FilenameOrig.empty()) return;
    // Only a converted score in the project folder is ours to delete; one
    // named elsewhere (or by an entry of no project) stays.
    std::error_code ec;
    if (entry.project != nullptr && prjMayDeleteConvertedScore(*entry.project, entry) &&
        fs::symlink_status(entry.Filename, ec).type() != fs::file_type::directory) {
        // A failed removal is absorbed by ec, and Filename is restored either way. symlink_status
        // does not follow links, so a link is removed itself, not what it points to.
        fs::remove(entry.Filename, ec);
    }
    entry.Filename = entry.FilenameOrig;
    entry.FilenameOrig.clear();
}

int BasicPipeline::cnvApplyEntrySampler(ProjectEntry& entry, const std::string* name) {
    // Only entries with conversion method 1 use a sampler; any other entry is left untouched and
    // gets -1.
    if (entry.MWConversionMethod != 1) return -1;
    if (name != nullptr) entry.SamplePlayer = *name;
    // Reset before any lookup, so every failure below leaves -1.
    entry.samplerIndex = -1;
    if (entry.project == nullptr) return -1;  // no catalogue to find it in
    AudioEngineServices& audio = entry.project->audio();
    // With no instruments present, the sampler name, the reverb name and the reverb type are all
    // cleared.
    if (audio.countPresentInstruments() <= 0) {
        entry.SamplePlayer.clear();
        entry.Reverb.clear();
        entry.ReverbType = -1;
        return -1;
    }
    std::string shown;
    entry.samplerIndex = audio.useInstrument(entry.SamplePlayer, shown);
    // On success, the stored name becomes the one the engine reports, which need not be the one
    // asked for.
    if (entry.samplerIndex >= 0) entry.SamplePlayer = shown;
    return entry.samplerIndex;
}

int BasicPipeline::cnvSelectEntryReverb(const std::string* name, ProjectEntry& entry) {
    // Only the name is kept; no reverb is selected here, so the result is always -1.
    if (name != nullptr) entry.Reverb = *name;
    return -1;
}

void BasicPipeline::cnvRelinkEntryPlayers(Project& project) {
    // Each entry holds a plain pointer to its project. After the project is copied or moved, those
    // pointers still name the old one until they are relinked here.
    for (ProjectEntry& entry : project.entries) entry.project = &project;
}

// Only the record is needed: the defaults are the same with or without an encoder.
void BasicPipeline::cnvDefaultMp3Config(Mp3Config& config) {
    // The record's own dwConfig picks which view gets defaults. Any other value leaves the fields
    // as read, though the bytes are still rewritten by beWriteConfig.
    BE_CONFIG record = beReadConfig(config);
    qvp3::cnvDefaultMp3Config(record);
    config = beWriteConfig(record);
}

int BasicPipeline::cnvEntryStaveCount(const ProjectEntry& entry) {
    // A negative count becomes 0.
    if (isScoreKind(entry.kind)) return std::max(entry.staveCount, 0);
    // One MIDI track gives no stave: 5 tracks give 4 staves, and 0 tracks give 0.
    if (entry.kind == EntryKind::Midi) return std::max(entry.trackCount - 1, 0);
    return 0;
}

bool BasicPipeline::cnvEntryIsPercussionStave(const ProjectEntry& entry, int stave) {
    return entry.isPercussionStave(stave);
}

void BasicPipeline::cnvEntrySetVoiceVolume(ProjectEntry& entry, int value, int stave, int voice) {
    // Nothing is changed or marked when the stave and voice name no record.
    if (VoicePlayRecord* record = entry.voiceRecord(stave, voice)) {
        // Only the low 8 bits are kept, read as signed: 200 is stored as -56, and 300 as 44.
        record->volume = static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
        markChanged(entry);
    }
}

void BasicPipeline::cnvEntrySetVoicePanorama(ProjectEntry& entry, int value, int stave, int voice) {
    if (VoicePlayRecord* record = entry.voiceRecord(stave, voice)) {
        record->panorama = static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
        markChanged(entry);
    }
}

void BasicPipeline::cnvEntrySetVoiceOnOff(ProjectEntry& entry, int stave, int voice, int state) {
    // The play state changes and the project is marked even when no record exists. A record is
    // muted for every state other than kStateOn.
    entry.states.setVoiceOnOff(stave, voice, state);
    if (VoicePlayRecord* record = entry.voiceRecord(stave, voice)) record->setMuted(state != scorecore::kStateOn);
    markChanged(entry);
}

void BasicPipeline::cnvEntrySetVoiceChannel(ProjectEntry& entry, int voice, int channel, int stave) {
    // Parameters come as voice, channel, stave, unlike the volume and panorama setters. A channel
    // outside 0..15 is ignored whole, before anything is changed or marked.
    if (channel < 0 || channel > 15) return;
    if (scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice)) {
        instrument->Channel = static_cast<std::uint8_t>(channel);
    }
    if (VoicePlayRecord* record = entry.voiceRecord(stave, voice)) record->setChannel(channel);
    // The project is marked even when neither an instrument nor a record was found.
    markChanged(entry);
}

void BasicPipeline::cnvEntrySetVoiceSound(ProjectEntry& entry, int sound, int stave, int voice) {
    // A sound outside 0..255 is ignored whole, and nothing is marked.
    if (sound < 0 || sound > 255) return;
    if (scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice)) {
        instrument->UserProgram = static_cast<std::uint8_t>(sound);
    }
    if (VoicePlayRecord* record = entry.voiceRecord(stave, voice)) {
        // The name belongs to the sound it came with: another sound must not play under it.
        if (record->sound != sound) record->soundName.clear();
        record->sound = static_cast<std::uint8_t>(sound);
    }
    markChanged(entry);
}

void BasicPipeline::cnvEntrySetTranspose(ProjectEntry& entry, int semitones) {
    // Every voice record gets the same value; only score entries also tell the engine.
    for (VoicePlayRecord& record : entry.voices) record.transposition = static_cast<std::int8_t>(semitones);
    if (isScoreKind(entry.kind)) engineSetTranspose(semitones);
    markChanged(entry);
}

void BasicPipeline::cnvEntrySetInstrumentName(ProjectEntry& entry, int voice, std::string_view name, int stave) {
    if (scorecore::CMidiInstr* instrument = entry.voiceInstrument(stave, voice)) {
        // Names longer than 31 characters are cut. The project is marked only when the instrument
        // exists.
        instrument->InstrumentId = platform::firstCharacters(name, kInstrumentNameChars);
        markChanged(entry);
    }
}

void BasicPipeline::cnvEntrySetTrackName(ProjectEntry& entry, int track, std::string_view name) {
    // The bound is the larger of trackCount and the number of names already held. With trackCount
    // 4 and 2 names, track 3 is accepted and the list grows to 4; track 4 is ignored.
    const int tracks = std::max(entry.trackCount, static_cast<int>(entry.trackNames.size()));
    if (track < 0 || track >= tracks) return;
    if (entry.trackNames.size() < static_cast<std::size_t>(tracks)) entry.trackNames.resize(static_cast<std::size_t>(tracks));
    entry.trackNames[static_cast<std::size_t>(track)] = std::string(name);
    markChanged(entry);
}

void BasicPipeline::engineGetSections(ProjectEntry&) {}
void BasicPipeline::engineResetSwitchGroup(int) {}
void BasicPipeline::engineSetTranspose(int) {}
int BasicPipeline::plySetEngineTempo(ProjectEntry&, double) { return kErrNoScore; }
std::uint64_t BasicPipeline::mxmlGetModDate(const ProjectEntry&) { return 0; }

namespace {

constexpr std::uint32_t kOptionSwing = 0x08;
constexpr std::uint32_t kOptionTrills = 0x20;
constexpr std::uint32_t kOptionDynamics = 0x40;

// Maps a switch group to the lines it saves and loads: 4 to dynamic, 2 to artic, 5 to trills. Any
// other group has no table.
IniSectionLines* switchTable(ProjectEntry& entry, int group) {
    switch (group) {
    case 4: return &entry.tuneSections.dynamic;
    case 2: return &entry.tuneSections.artic;
    case 5: return &entry.tuneSections.trills;
    default: return nullptr;
    }
}

}  // namespace

std::uint32_t BasicPipeline::enginePlayOptions(ProjectEntry& entry) {
    const TuneSectionSet& use = entry.tuneSections;
    // Each set flag adds its bit; with no flag set the result is 0.
    return (use.UseSwing ? kOptionSwing : 0u) | (use.UseTrills ? kOptionTrills : 0u) |
           (use.UseDynamic ? kOptionDynamics : 0u);
}

void BasicPipeline::engineSetPlayOption(ProjectEntry& entry, std::uint32_t option, std::uint32_t value) {
    // One value serves every option named. kPlayOptionOff turns them all off; otherwise all become
    // on when any named bit is set in value. With option swing|trills and value swing alone, both
    // are turned on.
    const std::uint8_t on = value == kPlayOptionOff ? 0 : ((value & option) != 0 ? 1 : 0);
    if (option & kOptionSwing) entry.tuneSections.UseSwing = on;
    if (option & kOptionTrills) entry.tuneSections.UseTrills = on;
    if (option & kOptionDynamics) entry.tuneSections.UseDynamic = on;
}

void BasicPipeline::engineSaveSwitches(ProjectEntry& entry, int group, platform::IniDocument& document,
                                       std::string_view section) {
    // A group without a table writes nothing.
    if (const IniSectionLines* table = switchTable(entry, group)) document.writeSection(section, *table);
}

void BasicPipeline::engineLoadSwitches(ProjectEntry& entry, int group, const platform::IniDocument& document,
                                       std::string_view section) {
    IniSectionLines* table = switchTable(entry, group);
    // A missing section leaves the current lines as they are, rather than emptying them.
    if (table == nullptr || !document.hasSection(section)) return;
    *table = document.readSection(section);
}

int BasicPipeline::cnvMeasureSourceTime(ProjectEntry&, std::int32_t& ms) {
    // ms is zeroed, so a caller never reads an unset value next to kTimeNotMeasurable.
    ms = 0;
    return kTimeNotMeasurable;
}

std::optional<std::int64_t> BasicPipeline::cnvFileDuration(const fs::path&) { return std::nullopt; }

int BasicPipeline::cnvEntryImage(const ProjectEntry&) { return 0; }

std::string BasicPipeline::cnvConvertedDisplayName(const fs::path& file) { return file.filename().string(); }

// --- BasicAudioEngine -----------------------------------------------------------------

int BasicAudioEngine::findEffect(std::string_view) { return -1; }
int BasicAudioEngine::countPresentInstruments() { return 0; }
bool BasicAudioEngine::isQvoPlugIn(int) { return false; }
std::optional<std::vector<std::uint8_t>> BasicAudioEngine::saveSamplerSetup(int) { return std::nullopt; }
void BasicAudioEngine::clearInstrumentUse(int) {}
void AudioEngineServices::captureSamplerSetup(ProjectEntry& entry) {
    // The stored setup is kept when the engine returns none, as BasicAudioEngine always does.
    if (auto setup = saveSamplerSetup(entry.samplerIndex)) entry.samplerSetup = std::move(*setup);
}

int BasicAudioEngine::useInstrument(std::string_view, std::string&) { return -1; }

// --- BasicShell ---------------------------------------------------------------------------

std::string BasicShell::languageString(int) { return {}; }
// Questions get No by default, as appTextBox also gives for kBoxQuestion.
int BasicShell::appQuestionBox(int, int) { return kIdNo; }
void BasicShell::closeProject() {}
void BasicShell::appSetStatusParts(int) {}
void BasicShell::appCreateStatusProgress(int) {}
void BasicShell::appDestroyStatusProgress() {}
void BasicShell::setStatusText(int, std::string_view) {}
bool BasicShell::templateKeysDown() { return false; }
void BasicShell::repostActivation() {}

bool BasicShell::appDeleteConvertedFiles(std::string_view extension, const fs::path& folder) {
    // With no folder or extension, nothing is searched, and the call reports success.
    if (folder.empty() || extension.empty()) return true;
    // For example, the extension wav lists files matching *.wav.
    const std::string pattern = "*." + std::string(extension);
    bool ok = true;
    for (const fs::path& file : platform::listFiles(folder, pattern)) {
        // Only what the program made; the user's files are never deleted here.
        if (!prjIsConvertedFileName(file.filename().string(), extension, projectTitle)) continue;
        std::error_code ec;
        // One failed removal makes the result false, but the remaining files are still tried.
        if (!fs::remove(file, ec)) ok = false;
    }
    return ok;
}

fs::path BasicShell::projectsRoot() { return projectsRootFolder; }
void BasicShell::setProjectFolder(const fs::path& folder) { projectFolder = folder; }
void BasicShell::setLastProject(const fs::path& projectFile) { lastProject = projectFile; }
int BasicShell::appTextBox(std::string_view, int kind, int) { return kind == kBoxQuestion ? kIdNo : kIdOk; }
void BasicShell::appUpdateStepMenuItems(int) {}
void BasicShell::appRefuseWorkerQuestions(bool) {}
void BasicShell::appLog(std::string_view) {}

// --- BasicStepPages -----------------------------------------------------------------------

void BasicStepPages::stpInitPage(StepPage& page, StepCategory category) {
    page = StepPage{};
    page.category = category;
    const auto index = static_cast<std::size_t>(category);
    // A category beyond the table keeps the data number of a fresh StepPage.
    if (index < kStepProfileDataNums.size()) page.profileDataNum = kStepProfileDataNums[index];
}

void BasicStepPages::stpFreePage(StepPage& page) {
    const StepCategory category = page.category;
    // Everything is reset except the category, so the page stays bound to its step.
    page = StepPage{};
    page.category = category;
}

bool BasicStepPages::stpTempoCurveSetSpeed(TempoCurve& curve, int speed) {
    // Forwards to the free function, which the project store also uses.
    return qvp3::stpTempoCurveSetSpeed(curve, speed);
}

bool BasicStepPages::stpTempoCurveCopyPoints(TempoCurve& curve, int target, int source, bool clear) {
    return qvp3::stpTempoCurveCopyPoints(curve, target, source, clear);
}

void BasicStepPages::stpTppUseRecordedTempos(StepPage&, bool) {}
void BasicStepPages::stpRefreshSlfPage() {}
void BasicStepPages::stpEmptyFileList(StepPage&) {}
void BasicStepPages::stpRefreshAfterProfile(StepPage&, ProjectEntry*) {}

}  // namespace qvp3
