// The open score's records and the engine's lasting settings.
#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/switches.h"
#include "play/play_model.h"

namespace tavtune {
namespace {

// Copies at most TAVTUNE_NAME_BYTES - 1 bytes and always writes the terminator, so a longer name
// is cut short and an empty one gives an empty string.
void copyName(char (&to)[TAVTUNE_NAME_BYTES], const std::string& from) {
    const std::size_t n = std::min(from.size(), static_cast<std::size_t>(TAVTUNE_NAME_BYTES - 1));
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// TAVTUNE_UNSET in a record field means the caller leaves that setting as it is.
bool isSet(std::uint8_t value) { return value != TAVTUNE_UNSET; }
// Signed fields, such as panorama, count as unset under either marker value.
bool isSetSigned(std::uint8_t value) { return value != TAVTUNE_UNSET_SIGNED && value != TAVTUNE_UNSET; }

// The sound reported for a percussion voice lies just above the 0..127 program range, so it cannot
// be mistaken for a program.
constexpr std::uint8_t kPercussionSound = 128;

// Kept models of closed scores: at most this many; and besides the one
// closed last, which is kept whatever its size, no more than this of their
// events when a score opens, the oldest given up first.
constexpr std::size_t kKeptModels = 4;
// 256 MiB, that is 268,435,456 bytes of events across all kept models but the newest.
constexpr std::size_t kKeptEventBytes = std::size_t{256} << 20;

// The bulk of a model: its events.
std::size_t eventBytes(const scoreconv::PlayScore& m) {
    // Negative event counts add nothing; only the events are counted, so the total is an estimate
    // of the model's size.
    std::size_t events = 0;
    for (std::int32_t row = 0; row < m.events.rowCount(); ++row) {
        for (std::int32_t voice = 0; voice < m.events.voiceCount(row); ++voice) {
            events += static_cast<std::size_t>(std::max(m.events.eventCount(row, voice), 0));
        }
    }
    return events * sizeof(scorecore::CScoreEvent);
}

}  // namespace

// Called right after a score is read from its file, before any voice record or switch changes the
// model, so these are the settings as the file gave them.
void LoadedSettings::take(const scoreconv::PlayScore& m) {
    instruments = m.instruments;
    voiceMix = m.voiceMix;
    onOff = m.onOff;
    dynamik = m.dynamik;
    articulation = m.articulation;
    tempo = m.controls.tempo();
    conditions = m.controls.playConditions();
    transposition = m.TranspAdd;
    transposeDrums = m.TranspAddToPerc;
    tuneUpInstrument = m.einstimmung.Instrument;
    tuneUpVolume = m.einstimmung.Volume;
    initialTempo = m.initialTempo;
    playLength = m.playLength;
}

// Writes back exactly the fields take copied, returning a kept model to its state as read before
// it is opened again.
void LoadedSettings::restore(scoreconv::PlayScore& m) const {
    m.instruments = instruments;
    m.voiceMix = voiceMix;
    m.onOff = onOff;
    m.dynamik = dynamik;
    m.articulation = articulation;
    m.controls.setTempo(tempo);
    m.controls.setPlayConditions(conditions);
    m.TranspAdd = transposition;
    m.TranspAddToPerc = transposeDrums;
    m.einstimmung.Instrument = tuneUpInstrument;
    m.einstimmung.Volume = tuneUpVolume;
    m.initialTempo = initialTempo;
    m.playLength = playLength;
}

// Both size and write time must be readable; on failure stamp may be half written and the caller
// treats the file as not stampable.
bool stampOf(const std::filesystem::path& path, FileStamp& stamp) {
    std::error_code ec;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    stamp.time = std::filesystem::last_write_time(path, ec);
    return !ec;
}

// The score owns the model from here on; releaseModel hands it back when the score is kept after
// closing.
OpenScore::OpenScore(ScoreKind kind, std::filesystem::path path, std::unique_ptr<scoreconv::PlayScore> model)
    : kind_(kind), path_(std::move(path)), model_(std::move(model)) {}

// Builds one stave record and its voice records per stave of the model; any stave or voice count
// out of range rejects the whole score.
int OpenScore::describe(const std::array<std::string, 3>& description) {
    scoreconv::PlayScore& m = *model_;
    const int staves = static_cast<int>(m.voiceCounts.size());
    if (staves > TAVTUNE_MAX_STAVES) return TAVTUNE_OPEN_REJECTED;
    staves_.assign(static_cast<std::size_t>(staves), StaveData{});
    // Numbers voices across staves: staves with 2 and 3 voices get runningVoice 0,1 then 2,3,4 and
    // markers 1 to 5; runningVoice stops at 255 while marker keeps counting.
    int running = 0;
    for (int s = 0; s < staves; ++s) {
        const int voices = m.voiceCounts[static_cast<std::size_t>(s)];
        if (voices < 0 || voices > TAVTUNE_MAX_VOICES) return TAVTUNE_OPEN_REJECTED;
        StaveData& d = staves_[static_cast<std::size_t>(s)];
        if (static_cast<std::size_t>(s) < m.staffNames.size()) {
            d.names[0] = m.staffNames[static_cast<std::size_t>(s)].name;
            d.names[1] = m.staffNames[static_cast<std::size_t>(s)].abbreviation;
        }
        // The third name is the identifier of the stave's first instrument, when there is one.
        if (const scorecore::CMidiInstr* first = m.instruments.at(s, 0)) d.names[2] = first->InstrumentId;
        d.record.stave = s;
        d.record.flags = TAVTUNE_STAVE_UTF8;
        d.record.voiceCount = static_cast<std::uint8_t>(voices);
        d.record.percussion = m.instruments.isPercussionStaff(s) ? 1 : 0;
        d.voices.resize(static_cast<std::size_t>(voices));
        for (int v = 0; v < voices; ++v) {
            tvVoiceRecord& r = d.voices[static_cast<std::size_t>(v)];
            r = tvVoiceRecord{};
            r.size = sizeof(tvVoiceRecord);
            r.stave = static_cast<std::uint8_t>(s);
            r.voice = static_cast<std::uint8_t>(v);
            r.runningVoice = static_cast<std::uint8_t>(std::min(running, 255));
            r.marker = 1 + running;
            ++running;
            // The stave's names are set above, before this call, because readVoice takes the sound
            // name from them.
            readVoice(r);
        }
    }
    // Names point into the records' own strings, which stay where they are now.
    for (StaveData& d : staves_) {
        // Done only once every stave is built; an empty name is handed out as a null pointer
        // rather than an empty string.
        for (std::size_t i = 0; i < 3; ++i) d.record.names[i] = d.names[i].empty() ? nullptr : d.names[i].c_str();
    }
    // The description is copied into the score so the text pointers stay valid for as long as the
    // score is open.
    descriptionTexts_ = description;
    for (std::size_t i = 0; i < 3; ++i) description_.texts[i] = descriptionTexts_[i].c_str();
    return TAVTUNE_OPEN_OK;
}

const tvStaveRecord* OpenScore::stave(int stave) const {
    if (stave < 0 || stave >= staveCount()) return nullptr;
    return &staves_[static_cast<std::size_t>(stave)].record;
}

const tvVoiceRecord* OpenScore::voice(int stave, int index) const {
    if (stave < 0 || stave >= staveCount()) return nullptr;
    const auto& voices = staves_[static_cast<std::size_t>(stave)].voices;
    if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) return nullptr;
    return &voices[static_cast<std::size_t>(index)];
}

// Rebuilds the list on each call, so the pointer returned stays valid only until the next call; a
// negative voice takes every voice of the stave.
const tvNoteList* OpenScore::notes(int stave, int voice) {
    notes_.clear();
    noteList_ = tvNoteList{};
    const scoreconv::PlayScore& m = *model_;
    // A stave out of range gives an empty list rather than null.
    if (stave < 0 || stave >= staveCount()) return &noteList_;
    // The written notes, not those an ornament plays.
    const scoreconv::CEventArrays& events = writtenEvents ? *writtenEvents : m.events;
    const int voices = events.voiceCount(stave);
    const bool percussion = m.instruments.isPercussionStaff(stave);
    // After mapPercussionKeys this copy still holds the written keys, so listed notes show the
    // keys as the score names them.
    const scoreconv::CStaffInstruments& named = scoreKeys_ ? *scoreKeys_ : m.instruments;
    for (int v = 0; v < voices; ++v) {
        if (voice >= 0 && v != voice) continue;
        for (const scorecore::CScoreEvent& e : events.events(stave, v)) {
            if (!e.isKind(scorecore::kKindNote | scorecore::kKindChord)) continue;
            // A head count larger than the packed MIDI data is limited to what is there.
            const int heads = std::clamp(e.headCount, 0, static_cast<int>(e.midi.size()));
            for (int h = 0; h < heads; ++h) {
                const std::uint32_t packed = e.midi[static_cast<std::size_t>(h)];
                // Only note-on entries are kept: status in the low byte, key in the next, velocity
                // in the third; 0x00643C90 gives key 60 at velocity 100.
                if ((packed & 0xF0) != 0x90) continue;
                tvNote n{};
                n.tick = e.start;
                n.length = e.duration;
                // A percussion stave's notes name its instruments; the key is the one they play.
                const auto written = static_cast<std::int32_t>((packed >> 8) & 0xFF);
                const std::uint8_t key = percussion ? named.percussionKey(stave, written)
                                                    : static_cast<std::uint8_t>(written & 0x7F);
                // A percussion lookup can give a value past 127; such notes are dropped.
                if (key > 127) continue;
                n.key = key;
                n.velocity = static_cast<std::uint8_t>((packed >> 16) & 0x7F);
                notes_.push_back(n);
            }
        }
    }
    // A stable sort keeps notes that share a tick, such as a chord's heads, in the order they were
    // read.
    std::stable_sort(notes_.begin(), notes_.end(), [](const tvNote& a, const tvNote& b) { return a.tick < b.tick; });
    noteList_.count = static_cast<std::int32_t>(notes_.size());
    noteList_.notes = notes_.empty() ? nullptr : notes_.data();
    return &noteList_;
}

// Fills the record's sound fields from the model or, for the tune-up voice, from the intro
// settings; false when the stave or voice is not in the model.
bool OpenScore::readVoice(tvVoiceRecord& r) const {
    const scoreconv::PlayScore& m = *model_;
    const int s = r.stave;
    if (r.voice == TAVTUNE_TUNE_UP_VOICE) {
        const TuneUpVoice& t = intro.tuneUpVoice;
        r.sound = t.sound;
        r.volume = t.volume;
        r.panorama = static_cast<std::uint8_t>(t.panorama);
        r.channel = t.channel;
        r.transposition = 0;
        return true;
    }
    if (s >= static_cast<int>(m.voiceCounts.size())) return false;
    const int v = r.voice;
    if (v >= m.voiceCounts[static_cast<std::size_t>(s)]) return false;
    const bool percussion = m.instruments.isPercussionStaff(s);
    const scorecore::CMidiInstr* instrument = m.instruments.at(s, v);
    r.sound = percussion ? kPercussionSound : m.instruments.midiProgram(s, v, true);
    r.channel = m.instruments.midiChannel(s, v);
    const std::uint64_t conditions = m.controls.playConditions();
    // The user volume is used only once a user volume has been set for the score; otherwise the
    // stave's volume from the source.
    const int volume = (conditions & scoreconv::kCondUserVolume) != 0 ? m.voiceMix.userVolume(s, v)
                                                                       : m.voiceMix.sourceVolume(s);
    r.volume = static_cast<std::uint8_t>(std::clamp(volume, 0, 127));
    const int pan = m.voiceMix.userPan(s, v);
    // The model's pan 0..127 becomes a signed offset from centre stored in a byte: 64 gives 0, 0
    // gives -64 and 127 gives 63.
    r.panorama = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(pan, 0, 127) - 64));
    // Percussion voices always report no transposition.
    r.transposition = static_cast<std::uint8_t>(static_cast<std::int8_t>(percussion ? 0 : transposition_));
    copyName(r.instrumentName, instrument != nullptr ? instrument->InstrumentId : std::string());
    const auto& names = staves_.empty() ? std::array<std::string, 3>{} : staves_[static_cast<std::size_t>(s)].names;
    // The stave's long name is preferred; without one, the first instrument's identifier is used.
    copyName(r.soundName, !names[0].empty() ? names[0] : names[2]);
    return true;
}

// Applies only fields that are set and in range; each accepted field also turns on the play
// condition that makes the model use the user value.
bool OpenScore::writeVoice(const tvVoiceRecord& r) {
    scoreconv::PlayScore& m = *model_;
    const int s = r.stave;
    if (r.voice == TAVTUNE_TUNE_UP_VOICE) {
        TuneUpVoice& t = intro.tuneUpVoice;
        // Only sounds below 128 reach the library's tune-up instrument below; a percussion sound
        // stays in the intro settings alone.
        if (isSet(r.sound)) t.sound = r.sound;  // 128 and above: percussion
        if (isSet(r.volume) && r.volume < 128) t.volume = r.volume;
        if (isSetSigned(r.panorama)) t.panorama = static_cast<std::int8_t>(r.panorama);
        if (isSet(r.channel) && r.channel < 16) t.channel = r.channel;
        // The library's own tune-up record follows.
        if (t.sound < 128) m.einstimmung.Instrument = t.sound;
        m.einstimmung.Volume = t.volume;
        return true;
    }
    const int v = r.voice;
    if (s >= static_cast<int>(m.voiceCounts.size()) || v >= m.voiceCounts[static_cast<std::size_t>(s)]) return false;
    const bool percussion = m.instruments.isPercussionStaff(s);
    scorecore::CMidiInstr* instrument = m.instruments.at(s, v);
    // Percussion staves keep their programs; a sound for them is passed over.
    if (isSet(r.sound) && r.sound < 128 && !percussion && instrument != nullptr) {
        instrument->UserProgram = r.sound;
        m.controls.addPlayConditions(scoreconv::kCondUserProgram);
    }
    if (isSet(r.channel) && r.channel < 16 && instrument != nullptr) {
        instrument->Channel = r.channel;
        m.controls.addPlayConditions(scoreconv::kCondVoiceChannel);
    }
    if (isSet(r.volume) && r.volume < 128) {
        m.voiceMix.setUserVolume(s, v, r.volume);
        m.controls.addPlayConditions(scoreconv::kCondUserVolume);
    }
    if (isSetSigned(r.panorama)) {
        // The inverse of readVoice's offset: -64 gives 0, +63 gives 127, and larger offsets are
        // clamped to the ends.
        m.voiceMix.setUserPan(s, v, std::clamp(64 + static_cast<std::int8_t>(r.panorama), 0, 127));
        m.controls.addPlayConditions(scoreconv::kCondUserPan);
    }
    // The voice's own record keeps what C131 answers in step with the model.
    if (s < staveCount() && static_cast<std::size_t>(v) < staves_[static_cast<std::size_t>(s)].voices.size()) {
        readVoice(staves_[static_cast<std::size_t>(s)].voices[static_cast<std::size_t>(v)]);
    }
    return true;
}

// Percussion is never transposed; the play condition is only added, so a zero leaves one set
// earlier in place.
void OpenScore::transpose(int semitones) {
    transposition_ = std::clamp(semitones, -127, 127);
    scoreconv::PlayScore& m = *model_;
    m.TranspAdd = transposition_;
    m.TranspAddToPerc = 0;
    if (transposition_ != 0) {
        m.controls.addPlayConditions(scoreconv::kCondTranspose);
    }
    // Each voice record is read again so it reports the new transposition.
    for (StaveData& d : staves_) {
        for (tvVoiceRecord& r : d.voices) readVoice(r);
    }
}

// map needs 128 entries indexed by key; an entry of 128 or above leaves that instrument's key as
// it is.
void OpenScore::mapPercussionKeys(int stave, const std::uint8_t* map) {
    scoreconv::PlayScore& m = *model_;
    if (map == nullptr || !m.instruments.isPercussionStaff(stave)) return;
    // The first call keeps a copy of the instruments as written, so every later map starts from
    // the written keys rather than from an earlier map's result.
    if (!scoreKeys_) scoreKeys_ = std::make_unique<scoreconv::CStaffInstruments>(m.instruments);
    const int count = std::min(m.instruments.count(stave), scoreKeys_->count(stave));
    for (int i = 0; i < count; ++i) {
        const scorecore::CMidiInstr* named = scoreKeys_->at(stave, i);
        scorecore::CMidiInstr* played = m.instruments.at(stave, i);
        // With the written key 38 and map[38] equal to 40, the instrument plays key 40.
        if (named->PercNote < 128 && map[named->PercNote] < 128) played->PercNote = map[named->PercNote];
    }
}

Engine::Engine()
    : dynamics_(defaultSwitches(kSwitchDynamics)),
      articulation_(defaultSwitches(kSwitchArticulation)),
      trills_(defaultSwitches(kSwitchTrills)) {}

// A single engine per process, built on first use.
Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

SwitchLines& Engine::switches(int kind) {
    switch (kind) {
        case kSwitchDynamics: return dynamics_;
        case kSwitchArticulation: return articulation_;
        case kSwitchTrills: return trills_;
        // An unknown kind gets an empty set of lines, cleared each time so earlier changes do not
        // stay.
        default: none_.clear(); return none_;
    }
}

// Any failure returns before score_ is replaced, so the score open before stays open and
// unchanged.
int Engine::open(const char* path, platform::MessageTarget* window, platform::MessageId message, int codeBase,
                 const tvVoiceRecord* voices) {
    if (path == nullptr || path[0] == '\0') return TAVTUNE_OPEN_NO_SCORE;
    const std::filesystem::path file(path);
    ScoreKind kind = ScoreKind::TvrXml;
    bool readable = false;
    // A readable file of no known kind differs from one that cannot be read at all.
    if (!sniffScoreKind(file, kind, readable)) return readable ? TAVTUNE_OPEN_UNKNOWN : TAVTUNE_OPEN_READ_ERROR;

    std::unique_ptr<scoreconv::PlayScore> model;
    std::array<std::string, 3> description;
    FileStamp stamp;
    const bool stamped = stampOf(file, stamp);
    LoadedSettings loaded;
    // The matching kept model is taken out before trimKept runs, so trimming cannot drop the one
    // being reopened.
    std::unique_ptr<KeptModel> kept = stamped ? takeKept(file, kind) : nullptr;
    trimKept();
    if (kept) {
        model = std::move(kept->model);
        description = std::move(kept->description);
        loaded = std::move(kept->loaded);
        // As read from the file: what the score's last opening set is gone.
        loaded.restore(*model);
    } else {
        // scoreReads counts only real reads from files, not models taken from the kept list.
        if (const int rc = loadScoreModel(file, kind, model, description); rc != TAVTUNE_OPEN_OK) return rc;
        ++scoreReads;
        loaded.take(*model);
    }
    try {
        auto score = std::make_unique<OpenScore>(kind, file, std::move(model));
        score->stamp = stamp;
        score->keepable = stamped;
        score->loaded = std::move(loaded);
        if (const int rc = score->describe(description); rc != TAVTUNE_OPEN_OK) return rc;
        // Settings handed over with the score; a record that names no voice of it is passed over.
        // A stave's key map comes with each of its voices: the first one counts.
        std::vector<bool> mapped(static_cast<std::size_t>(score->staveCount()), false);
        int guard = 0;
        // The guard ends a list of more than 65536 records, including one that loops back on
        // itself.
        for (const tvVoiceRecord* r = voices; r != nullptr && guard < 65536; r = r->next, ++guard) {
            // A record of another size is skipped whole.
            if (r->size != sizeof(tvVoiceRecord)) continue;
            score->writeVoice(*r);
            // Only the first record naming a stave brings its key map; later ones for that stave
            // are ignored.
            if (r->keyMap != nullptr && r->stave < mapped.size() && !mapped[r->stave]) {
                mapped[r->stave] = true;
                score->mapPercussionKeys(r->stave, r->keyMap);
            }
        }
        // Switches are applied after the voice records, so they act on the settings those records
        // set.
        applySwitches(*this, score->model());
        applySwitchOptions(*this, score->model());
        score->window = window;
        score->message = message;
        score->codeBase = codeBase;
        // The previous score is kept only now, once the new one is fully built.
        if (score_) keepClosing(*score_);
        score_ = std::move(score);
    } catch (const std::bad_alloc&) {
        return TAVTUNE_OPEN_NO_MEMORY;
    }
    return TAVTUNE_OPEN_OK;
}

void Engine::close() {
    if (score_) keepClosing(*score_);
    score_.reset();
}

// Only scores whose file stamp could be read are kept, since reopening matches them by that stamp;
// without memory the model is simply freed.
void Engine::keepClosing(OpenScore& score) {
    if (!score.keepable) return;
    try {
        auto kept = std::make_unique<KeptModel>();
        kept->kind = score.kind();
        kept->path = score.path();
        kept->stamp = score.stamp;
        kept->loaded = score.loaded;
        kept->description = score.descriptionTexts();
        kept->model = score.releaseModel();
        kept->bytes = eventBytes(*kept->model);
        kept_.push_back(std::move(kept));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Closing never gives one up but the oldest beyond the count: the score
    // opened next may be the one closed before this one (a host measuring its
    // scores in turn); the opening trims the rest (trimKept).
    if (kept_.size() > kKeptModels) kept_.erase(kept_.begin());
}

// Walks from the newest back: the newest is kept whatever its size, older ones while the sum stays
// within the limit; the first that does not fit is dropped with all older ones.
void Engine::trimKept() {
    std::size_t bytes = 0;
    std::size_t from = kept_.size();
    // For sizes 100, 200 and 50 MiB, oldest first: 50 is kept, 250 fits, 350 does not, so only the
    // oldest is erased.
    while (from > 0 && (from == kept_.size() || bytes + kept_[from - 1]->bytes <= kKeptEventBytes)) {
        bytes += kept_[--from]->bytes;
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(from));
}

// The first kept model with the same path is removed from the list even when its kind or stamp
// differs, so an outdated model never stays.
std::unique_ptr<Engine::KeptModel> Engine::takeKept(const std::filesystem::path& path, ScoreKind kind) {
    FileStamp now;
    // A file whose stamp cannot be read now matches no kept model.
    if (!stampOf(path, now)) return nullptr;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if ((*it)->path != path) continue;
        std::unique_ptr<KeptModel> kept = std::move(*it);
        kept_.erase(it);
        if (kept->kind != kind || !(kept->stamp == now)) return nullptr;
        return kept;
    }
    return nullptr;
}

}  // namespace tavtune
