// Opening a project entry: which kind of source the file is, loading it,
// MusicXML turned into a ".tvrx" beside its source, the play records, and
// the outcome the user sees.
#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "platform/text.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/entry_sources.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_pipeline/midi_step.h"
#include "qvp3_pipeline/pipeline.h"
#include "qvp3_project/step_changes.h"

namespace qvp3 {
namespace {

constexpr int kOutOfMemory = -2;
constexpr int kNoScore = -6;
constexpr int kReadError = -100;
constexpr int kCannotOpen = -103;
constexpr int kUnknownFormat = -104;
constexpr std::uint8_t kDrumChannel = 9;
constexpr std::uint8_t kDefaultSound = 127;

// report uses this to choose the message about a file that cannot be opened; every other code
// except the two handled there gets the message about damaged or unknown contents.
bool isFileAccessCode(int code) { return code == kOutOfMemory || code == kReadError; }

// The name of a stave: the first present of its record's three names.
std::string staveName(const tvStaveRecord* record) {
    // A missing record gives an empty name.
    if (record == nullptr) return {};
    for (const char* name : record->names) {
        // The first non-null name ends the search even if it is empty, so a later name is never
        // tried.
        if (name == nullptr) continue;
        // Our engine speaks UTF-8; a record without the flag holds Windows-1252 text.
        std::string text = (record->flags & TAVTUNE_STAVE_UTF8) != 0 ? std::string(name)
                                                                     : platform::cp1252ToUtf8(name);
        // The converted text is cut with platform::firstCharacters to its first 256 characters.
        return platform::firstCharacters(text, 256);
    }
    return {};
}

scorecore::CScoreEvent noteEvent(const tvNote& note) {
    scorecore::CScoreEvent e;
    e.kind = scorecore::kKindNote;
    e.start = note.tick;
    e.duration = note.length;
    e.headCount = 1;
    // A MIDI note-on packed low byte first: status 0x90 (channel 1), then key, then velocity; key
    // 60 at velocity 100 gives 0x90 | 0x3C00 | 0x640000 = 0x643C90.
    e.midi[0] = 0x90u | (static_cast<std::uint32_t>(note.key) << 8) | (static_cast<std::uint32_t>(note.velocity) << 16);
    return e;
}

// One instrument record per key the percussion stave plays, in rising key order, on channel 10.
void percussionRecords(ProjectEntry& entry, int stave, const std::array<std::uint8_t, 128>& keys) {
    auto& list = entry.instruments[static_cast<std::size_t>(stave)];
    // The per-voice records buildPlayRecords pushed for this stave are replaced by the per-key
    // ones.
    list.clear();
    // Ids count up from 128 and stop at 255: with all 128 keys present, keys 0 to 126 get 128 to
    // 254 and only key 127 gets 255.
    std::uint8_t id = 128;
    for (int key = 0; key < 128; ++key) {
        if (keys[static_cast<std::size_t>(key)] == 0) continue;
        scorecore::CMidiInstr r;
        r.PercNote = static_cast<std::uint8_t>(key);
        r.SrcProgPercId = id < 255 ? id++ : id;
        // Zero-based 9 is channel 10; cnvAssignChannels leaves any record whose channel is below
        // 16 as it is.
        r.Channel = kDrumChannel;
        r.InstrumentId = cnvPercussionKeyName(key);
        list.push_back(std::move(r));
    }
}

}  // namespace

Pipeline::Pipeline(CTavtuneLib& engine, platform::MessageTarget** mainWindow)
    : engine_(engine), mainWindow_(mainWindow) {}

int Pipeline::cnvOpenEntry(ProjectEntry& entry, int, Project& project) {
    // The project-file path shows no messages and, through fromProjectFile, skips the switch
    // resets and section reading in finishScore.
    return openEntry(entry, project, false, true);
}

int Pipeline::openEntry(ProjectEntry& entry, Project& project, bool showMessages, bool fromProjectFile) {
    // Set first: loading reads the project's language strings and shell through this pointer.
    entry.project = &project;
    int rc = kOutOfMemory;
    const auto read = [&] {
        try {
            rc = load(entry);
            // Only score kinds go on to build play records; a MIDI entry is finished by load
            // alone.
            if (rc == 0 && isScoreKind(entry.kind)) rc = finishScore(entry, fromProjectFile);
        } catch (const std::bad_alloc&) {
            rc = kOutOfMemory;
        }
    };
    // Reading a large score takes seconds, which the window spends answering;
    // while a file plays, its player's reports use the score engine the
    // reading takes, so the window waits then as it always did.
    if (prjFindBusyEntry(project) == -1) {
        project.shell().appRunWhileAnswering(read);
    } else {
        read();
    }
    // kOpenSuccessVariant counts as success as well as 0.
    if (rc == 0 || rc == kOpenSuccessVariant) {
        // An entry with no positive play time is never inserted; its model is freed and
        // kOpenNoPlayTime is returned even when no message is shown.
        if (entry.durationMs <= 0) {
            if (showMessages) report(project, entry, kOpenNoPlayTime);
            cnvEntryFreeModel(entry);
            return kOpenNoPlayTime;
        }
        // A failed insert is reported as out of memory after the model is freed.
        if (!cnvInsertEntry(project, std::move(entry), -1)) {
            cnvEntryFreeModel(entry);
            return kOutOfMemory;
        }
        cnvEntryInvalidate(entry);
        // Play times are summed again before players are relinked, both after the entry is in the
        // project.
        prjSumPlayTimes(project);
        cnvRelinkEntryPlayers(project);
        return 0;
    }
    // An unknown format is never reported here, even when messages are wanted.
    if (showMessages && rc != kUnknownFormat) report(project, entry, rc);
    cnvEntryFreeModel(entry);
    return rc;
}

// The score stays open in the engine from building to measuring: opening a
// ".tvrx" again would read and convert the whole file once more.
int Pipeline::finishScore(ProjectEntry& entry, bool fromProjectFile) {
    if (const int rc = buildPlayRecords(entry); rc != 0) return rc;
    // Only a TvrXML file that is not a conversion from MusicXML (no original file name) can take
    // its instrument from its first staff.
    if (entry.kind == EntryKind::TvrXml && entry.FilenameOrig.empty()) useScoreInstrument(entry);
    if (const int rc = measureScore(entry); rc != 0) return rc;
    // Channels are handed out after the play records exist and before the entry is inserted;
    // percussion records already carry channel 9.
    cnvAssignChannels(entry);
    if (!fromProjectFile) {
        // The same engine call engineResetSwitchGroup makes, for groups 4, 2 and 5, and only for a
        // file newly added rather than read from a project file.
        for (int kind : {4, 2, 5}) engine_.call(135, kind, 0);
        engine_.GetSections(entry.tuneSections, false);
    }
    return 0;
}

int Pipeline::load(ProjectEntry& entry) {
    // A binary score is opened in the engine directly and never enters the MIDI or MusicXML tries.
    if (SourceFile file; cnvCheckBinaryScore(entry.Filename, file) == kCnvOk) {
        entry.kind = EntryKind::BinaryScore;
        return loadScoreInEngine(entry);
    }
    // A converted MusicXML file is opened as the score it became; the loop
    // runs a second time only after a conversion.
    for (int round = 0; round < 2; ++round) {
        const int engineResult = loadScoreInEngine(entry);
        if (engineResult == 0) return 0;
        int sniffed = -1;
        // A file the engine rejects is tried as MIDI, chosen by its name.
        if (cnvSniffMusicFileByName(entry.Filename, nullptr, &sniffed) == 0) {
            entry.sniffedKind = sniffed;
            entry.kind = EntryKind::Midi;
            const int rc = cnvReadMidiEntry(entry);
            // The project file keeps the date a MIDI file had when it was read;
            // without it every reopening would take the file for changed.
            std::string date;
            platform::FileTime fileTime = 0;
            if (rc == 0 && cnvFileDateText(entry.Filename, fileTime, date) == kCnvOk) entry.modDate = fileTime;
            return rc;
        }
        // In the second round the engine has rejected the converted file, so its own error is
        // returned rather than converting again.
        if (round > 0) return engineResult;
        ScoreLibraryHost host;
        host.window = mainWindow_;
        host.log = libraryLog ? libraryLog() : nullptr;
        int staves = 0;
        // Reading as MusicXML fails with its own code for a file that is not one. For "song.xml"
        // the trace is: round 0 fails in the engine and as MIDI, the read succeeds, conversion
        // sets Filename to "song.xml.tvrx", and round 1 opens that in the engine.
        if (const int rc = cnvOpenMusicXml(entry, host, staves); rc != 0) return rc;
        // When the entry already has an original file name, this only sets the kind, so round 1
        // retries the same file.
        if (const int rc = cnvMusicXmlToTvrx(entry, host); rc != 0) return rc;
    }
    return kUnknownFormat;
}

std::uint64_t Pipeline::mxmlGetModDate(const ProjectEntry& entry) { return entry.modDate; }

int Pipeline::loadScoreInEngine(ProjectEntry& entry) {
    if (const int rc = engine_.OpenScore(entry.Filename, 0); rc != 0) return rc;
    // A binary score keeps its kind; any other file the engine opens is taken as TvrXML.
    if (entry.kind != EntryKind::BinaryScore) entry.kind = EntryKind::TvrXml;
    PipelineEntryModel& model = cnvEntryModel(entry);
    // Cleared so that a second load does not append to earlier events and names.
    model.events.clear();
    model.staveNames.clear();
    std::string date;
    platform::FileTime fileTime = 0;
    // modDate changes only when the date is read; a failed read leaves date empty in the info
    // text.
    if (cnvFileDateText(entry.Filename, fileTime, date) == kCnvOk) entry.modDate = fileTime;
    // The labels in the user's language; the English ones where the tables have none.
    if (entry.project != nullptr) {
        // dateLabel and infoLabels are not locals: a label with no language text keeps the text it
        // held before.
        const auto label = [&entry](int id, std::string& out) {
            const std::string text = entry.project->shell().languageString(id);
            if (!text.empty()) out = text + ": ";
        };
        label(kStrInfoDate, dateLabel);
        label(kStrInfoAuthor, infoLabels[0]);
        label(kStrInfoKeywords, infoLabels[1]);
        label(kStrInfoComment, infoLabels[2]);
    }
    std::string info;
    engine_.GetScoreInfoText(infoLabels, info);
    model.infoText = dateLabel + date + "\n" + info;

    const int staves = engine_.CountStaves();
    // Only a negative count fails; a score with no staves loads with empty tables.
    if (staves < 0) return kNoScore;
    entry.staveCount = staves;
    entry.voiceCounts.assign(static_cast<std::size_t>(staves), 0);
    for (int s = 0; s < staves; ++s) {
        // Clamped to fit the byte-wide voice counts: 300 voices are taken as 255, a negative count
        // as 0.
        const int voices = std::clamp(engine_.CountStaffItems(s), 0, 255);
        entry.voiceCounts[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(voices);
        for (int v = 0; v < voices; ++v) {
            std::vector<tvNote> notes;
            engine_.CollectStaffKeys(s, v, nullptr, &notes);
            auto* list = model.list(s, v);
            for (const tvNote& n : notes) list->push_back(noteEvent(n));
        }
        // The engine's call 145 gives the stave's record address; a null address leaves the name
        // empty.
        model.staveNames.push_back(staveName(engine_.callForAddress<const tvStaveRecord>(145, s)));
    }
    return 0;
}

// A score written for an instrument of the catalogue names it as its first
// staff's instrument ("VST:" and the name): the file then plays through the
// sample player.
void Pipeline::useScoreInstrument(ProjectEntry& entry) {
    constexpr std::string_view kMark = "VST:";
    // The stored name: the shown one may carry the staff's number within its part.
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const std::string staff = model != nullptr && !model->staveNames.empty() ? model->staveNames.front() : std::string();
    // rfind at position 0 tests only for the prefix, so "VST:" later in the name does not count.
    if (entry.project == nullptr || staff.rfind(kMark, 0) != 0) return;
    std::string shown;
    // "VST:  Grand Piano " gives "Grand Piano" after the mark is cut and blanks are trimmed.
    const std::string name(platform::trimBlanks(std::string_view(staff).substr(kMark.size())));
    // A negative result leaves the entry on its usual sound; otherwise shown receives the name the
    // sampler is given.
    if (entry.project->audio().useInstrument(name, shown) < 0) return;
    entry.MWConversionMethod = 1;
    cnvApplyEntrySampler(entry, &shown);
}

int Pipeline::buildPlayRecords(ProjectEntry& entry) {
    const int staves = entry.staveCount;
    PipelineEntryModel& model = cnvEntryModel(entry);
    entry.instruments.assign(static_cast<std::size_t>(staves), {});
    entry.voices.assign(static_cast<std::size_t>(cnvEntryVoiceCount(entry)), VoicePlayRecord{});
    model.keyTables.assign(static_cast<std::size_t>(staves), {});
    for (int s = 0; s < staves; ++s) {
        const int voices = entry.voiceCounts[static_cast<std::size_t>(s)];
        // Voice 0's engine info sets the sound of every voice on the stave.
        const std::optional<EngineVoiceInfo> first = cnvEngineVoiceInfo(engine_, entry, s, 0);
        bool percussion = false;
        for (int v = 0; v < voices; ++v) {
            const std::optional<EngineVoiceInfo> info = cnvEngineVoiceInfo(engine_, entry, s, v);
            VoicePlayRecord& record = *entry.voiceRecord(s, v);
            // Without voice 0 info every voice takes the default 127; volume, panorama and name
            // stay as assigned above when a voice's own info is missing.
            record.sound = static_cast<std::uint8_t>(first ? first->sound : kDefaultSound);
            if (info) {
                record.volume = static_cast<std::int8_t>(std::clamp(info->volume, 0, 127));
                record.panorama = static_cast<std::int8_t>(std::clamp(info->panorama, 0, 127));
                record.soundName = platform::firstCharacters(info->soundName, 128);
            }
            // Since every voice carries voice 0's sound, a sound above 127 marks the whole stave
            // as percussion.
            percussion = percussion || record.sound > 127;
            scorecore::CMidiInstr instrument;
            // The instrument record keeps the voice's own sound, clamped to 0 to 255, unlike
            // record.sound.
            instrument.SrcProgPercId = info ? static_cast<std::uint8_t>(std::clamp(info->sound, 0, 255)) : kDefaultSound;
            instrument.InstrumentId = info ? platform::firstCharacters(info->instrumentName, 31) : std::string();
            entry.instruments[static_cast<std::size_t>(s)].push_back(std::move(instrument));
        }
        if (percussion) {
            auto& keys = model.keyTables[static_cast<std::size_t>(s)];
            // Voice -1 asks for the key table of the whole stave; only when that succeeds are the
            // per-voice instrument records replaced by per-key ones.
            if (engine_.CollectStaffKeys(s, -1, &keys, nullptr) == 0) percussionRecords(entry, s, keys);
        }
    }
    cnvEntrySetAllVoiceDevices(entry, midiOutputName);
    // The on/off states are rebuilt for the new stave and voice counts, all switched on.
    entry.states.create(staves, entry.voiceCounts);
    entry.states.setAll(true);
    return 0;
}

int Pipeline::measureScore(ProjectEntry& entry) {
    if (const int rc = engine_.OpenScore(entry.Filename, 0); rc != 0) return rc;
    std::int32_t ms = 0;
    // A failed measurement leaves durationMs as it was, which openEntry then sees as no play time
    // if it was never set.
    if (const int rc = engine_.GetPlayTime(ms); rc != 0) return rc;
    entry.durationMs = ms;
    // -1 marks a tempo not yet known; a tempo already set, as from a project file, is kept.
    if (entry.TempoAbsolute == -1) {
        // The tempo at the start, with the score open: no preparation needed.
        std::int32_t tempo = 0;
        // The start tempo is taken only when positioning and reading both succeed and it is
        // positive.
        if (engine_.SetPosition(0) == 0 && engine_.GetTempo(-1, tempo, false) == 0 && tempo > 0) {
            entry.TempoAbsolute = tempo;
        }
    }
    return 0;
}

void Pipeline::report(Project& project, const ProjectEntry& entry, int code) {
    int id = kStrOpenFormatError;
    const char* fallback = "The file \"%s\" cannot be read: its contents are damaged or of an unknown kind.";
    if (code == kOpenNoPlayTime) {
        id = kStrOpenNoPlayTime;
        fallback = "The file \"%s\" holds no music to play.";
    } else if (code == kMidiTooLong) {
        id = kStrOpenTooLong;
        fallback = "The file \"%s\" plays longer than 24 hours.";
    } else if (isFileAccessCode(code)) {
        id = kStrOpenFileError;
        fallback = "The file \"%s\" cannot be opened: it cannot be read, or memory ran out.";
    }
    std::string format = project.shell().languageString(id);
    // An empty language text falls back to the English one.
    if (format.empty()) format = fallback;
    // The language text names the file where it says %s.
    const std::string name = entry.Filename.filename().string();
    const std::size_t at = format.find("%s");
    // Only the first "%s" is replaced, by the bare file name: "songs/a.mid" shows as "a.mid".
    if (at != std::string::npos) format.replace(at, 2, name);
    project.shell().appTextBox(format, kBoxWarning, kMbOk);
}

void Pipeline::cnvEntrySetVoiceSound(ProjectEntry& entry, int sound, int stave, int voice) {
    BasicPipeline::cnvEntrySetVoiceSound(entry, sound, stave, voice);
    VoicePlayRecord* record = entry.voiceRecord(stave, voice);
    // A name already given is kept, and only score kinds are asked.
    if (record == nullptr || !record->soundName.empty() || !isScoreKind(entry.kind)) return;
    if (!engine_.IsScoreOpen(entry.Filename)) return;
    // The engine names the sound the score gives the voice; any other sound
    // stays unnamed here, and the player names it from the language tables.
    const std::optional<EngineVoiceInfo> info = cnvEngineVoiceInfo(engine_, entry, stave, voice);
    // A sound other than the one the score gives leaves the name empty.
    if (info && info->sound == sound) record->soundName = platform::firstCharacters(info->soundName, 128);
}

void Pipeline::engineGetSections(ProjectEntry& entry) { engine_.GetSections(entry.tuneSections, false); }

void Pipeline::engineLoadSwitches(ProjectEntry& entry, int group, const platform::IniDocument& document,
                                  std::string_view section) {
    BasicPipeline::engineLoadSwitches(entry, group, document, section);
    // The loaded sections are pushed to the engine after the base class has read them.
    engine_.PutSections(entry.tuneSections);
}

void Pipeline::engineResetSwitchGroup(int group) { engine_.call(135, group, 0); }

void Pipeline::engineSetTranspose(int semitones) { engine_.call(87, semitones); }

std::uint32_t Pipeline::enginePlayOptions(ProjectEntry&) { return static_cast<std::uint32_t>(engine_.call(63)); }

void Pipeline::engineSetPlayOption(ProjectEntry&, std::uint32_t option, std::uint32_t value) {
    // The options are read with call 63 before call 92 sets one.
    engine_.call(63);
    engine_.call(92, option, value);
}

int cnvEntryIconIndex(const ProjectEntry& entry) {
    switch (entry.kind) {
        case EntryKind::Midi: return 11;
        case EntryKind::BinaryScore: return 9;
        case EntryKind::MusicXml: return 13;
        // A TvrXML converted from MusicXML keeps the MusicXML icon.
        case EntryKind::TvrXml: return entry.FilenameOrig.empty() ? 33 : 13;
        default: return 21;
    }
}

int Pipeline::cnvEntryImage(const ProjectEntry& entry) { return cnvEntryIconIndex(entry); }

std::string Pipeline::cnvEntryStaveName(const ProjectEntry& entry, int stave) {
    return qvp3::cnvEntryStaveName(entry, stave);
}

std::string Pipeline::cnvConvertedDisplayName(const std::filesystem::path& file) {
    return cnvConvertedMidiDisplayName(file);
}

void cnvAssignChannels(ProjectEntry& entry) {
    std::array<int, 16> users{};
    for (const auto& list : entry.instruments) {
        for (const scorecore::CMidiInstr& r : list) {
            // Channels already assigned are counted so that new ones spread over the least used.
            if (r.Channel < 16) ++users[r.Channel];
        }
    }
    // The first unused channel other than the drum channel, else the least used one, lowest number
    // first on ties; best starts at 0, which is never the drum channel.
    const auto freeChannel = [&users] {
        for (int c = 0; c < 16; ++c) {
            if (c != kDrumChannel && users[static_cast<std::size_t>(c)] == 0) return c;
        }
        int best = 0;
        for (int c = 1; c < 16; ++c) {
            if (c != kDrumChannel && users[static_cast<std::size_t>(c)] < users[static_cast<std::size_t>(best)]) best = c;
        }
        return best;
    };
    for (std::size_t s = 0; s < entry.instruments.size(); ++s) {
        auto& list = entry.instruments[s];
        // A stave counts as percussion when its first record has a percussion key, as
        // percussionRecords makes.
        const bool percussion = !list.empty() && list.front().hasPercNote();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].Channel < 16) continue;
            const int channel = percussion ? kDrumChannel : freeChannel();
            list[i].Channel = static_cast<std::uint8_t>(channel);
            // Counted at once, so the next melodic record of the same stave gets another channel.
            ++users[static_cast<std::size_t>(channel)];
        }
        // The voices' records follow their instrument records.
        const int voices = s < entry.voiceCounts.size() ? entry.voiceCounts[s] : 0;
        for (int v = 0; v < voices; ++v) {
            VoicePlayRecord* record = entry.voiceRecord(static_cast<int>(s), v);
            if (record == nullptr) continue;
            // Every voice of a percussion stave takes the first key record's channel; melodic
            // voice v takes record v, and a voice with no record keeps its channel.
            const std::size_t at = percussion ? 0 : static_cast<std::size_t>(v);
            if (at < list.size()) record->setChannel(list[at].Channel);
        }
    }
}

}  // namespace qvp3
