// The intro of a score: the tune-up's and the count-in's item lists, handed
// to the score engine, which plays and renders them before the music.
#include <algorithm>
#include <cmath>
#include <vector>

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/project.h"
#include "scorecore/player_items.h"

namespace qvp3 {
namespace {

using scorecore::CPlayerItem;

// The meter is built at this tick rate, and the beat unit index is derived from it.
constexpr int kEngineTicksPerQuarter = scorecore::kTuneUpTicksPerQuarter;  // 384
// These are entry points passed to the engine's call.
constexpr int kOptionQuery = 63;
constexpr int kClickList = 123;
constexpr int kIntroList = 95;
constexpr int kTimeValues = 98;
constexpr int kStatusQuery = 55;
constexpr int kVoiceRead = 124;
constexpr int kVoiceWrite = 125;
// This is passed as the click list's second word when the clicks sound throughout, instead of only
// during the count-in.
constexpr std::int32_t kClickThroughout = 0x7FFFFFFF;
constexpr std::uint8_t kPercussionSound = 129;

// An entry without a project has every play feature off.
std::uint64_t features(const ProjectEntry& entry) { return entry.project != nullptr ? entry.project->playFeatures : 0; }

// Hands a list over (an empty one clears); the engine copies it.
int handOver(CTavtuneLib& engine, int entryPoint, const std::vector<CPlayerItem>& items, tvWord a = 0, tvWord b = 0,
             tvWord c = 0) {
    // The list and its bytes exist only during this call. An empty vector passes address 0 instead
    // of a list.
    const std::vector<std::uint8_t> bytes = scorecore::playerItemBytes(items);
    const tvItemList list{static_cast<std::int32_t>(items.size()), bytes.data()};
    const tvWord address = items.empty() ? 0 : reinterpret_cast<tvWord>(&list);
    return static_cast<int>(engine.call(entryPoint, address, a, b, c));
}

// Ticks from the start of the list to the end of its last lane.
std::int64_t listLength(const std::vector<CPlayerItem>& items) {
    std::int64_t length = 0;
    std::int64_t cursor = 0;
    for (const CPlayerItem& item : items) {
        // Each non-end marker starts a lane at its value, and an end marker records how far that
        // lane reached. Notes advance by their note ticks and other items by their value, with
        // negatives counting as 0. For example, marker 0, notes of 384 and 384, end, then marker
        // 0, note 192, end gives 768.
        if (item.kind == scorecore::kItemMarker) {
            if (item.data1 == scorecore::kMarkerEnd) {
                length = std::max(length, cursor);
            } else {
                cursor = std::max(item.value, 0);
            }
        } else if (item.isNote()) {
            cursor += std::max<int>(item.noteTicks(), 0);
        } else {
            cursor += std::max(item.value, 0);
        }
    }
    // The open cursor is counted too, so a last lane without an end marker still adds its length.
    return std::max(length, cursor);
}

// Writes the tune-up voice's record of the engine: the sound, volume and channel it plays with.
void setTuneUpVoice(CTavtuneLib& engine, int sound, int volume, int channel) {
    tvVoiceRecord record;
    tvVoiceRecordInit(&record, 0, TAVTUNE_TUNE_UP_VOICE);
    // The record is read first, so fields not set here keep the engine's values.
    engine.call(kVoiceRead, &record, -1);
    record.sound = static_cast<std::uint8_t>(sound);
    // The volume is clamped before narrowing: 200 becomes 127.
    record.volume = static_cast<std::uint8_t>(std::clamp(volume, 0, 127));
    record.panorama = 0;
    record.channel = static_cast<std::uint8_t>(channel);
    engine.call(kVoiceWrite, &record, -1);
}

}  // namespace

bool plyBuildCountInItems(ProjectEntry& entry, CTavtuneLib& engine, std::int32_t value, std::int32_t countInStart) {
    // Entries that are not scores succeed without handing anything over.
    if (!isScoreKind(entry.kind)) return true;
    tvRequest request{};
    // The meter comes from the engine: reserved1[0] holds the ticks per beat and reserved1[1] the
    // ticks per bar.
    if (engine.call(kStatusQuery, &request, TAVTUNE_REQUEST_METER) != 0) return false;
    const int ticksPerBeat = request.reserved1[0];
    const int ticksPerBar = request.reserved1[1];
    // A beat of 0 or less, or a bar shorter than a beat, fails. This also keeps the divisions
    // below from dividing by 0.
    if (ticksPerBeat <= 0 || ticksPerBar < ticksPerBeat) return false;
    // The beat unit comes from 384 × 4 / ticksPerBeat and the beats per bar from ticksPerBar /
    // ticksPerBeat. For example, 384 and 1152 give unit 4 and 3 beats.
    const int unitIndex = scorecore::CMeter::unitToIndex(kEngineTicksPerQuarter * 4 / ticksPerBeat);
    scorecore::CMeter meter;
    meter.init(kEngineTicksPerQuarter, ticksPerBar / ticksPerBeat, unitIndex);
    scorecore::CMetronom& metronome = entry.metronome;
    if (!metronome.buildBarClicks(meter)) return false;
    const bool throughout = metronome.Use != 0;
    // Clicks that sound throughout start at tick 0. Otherwise they start after the count-in, whose
    // bar count is clamped to 0..64: a count-in of 2 with 1152-tick bars starts them at 2304.
    const std::int32_t start = throughout ? 0 : std::clamp(metronome.CountIn, 0, 64) * meter.ticksPerBar;
    // The click list is handed over before the count-in is built, so the engine keeps it even when
    // buildCountIn fails.
    handOver(engine, kClickList, metronome.barClickItems, start, throughout ? kClickThroughout : 0, value);
    return metronome.buildCountIn(meter, countInStart);
}

bool plyBuildTuneUpItems(ProjectEntry& entry, CTavtuneLib& engine, std::int32_t start, std::int32_t offset) {
    (void)offset;
    scorecore::CEinstimmung& tuneUp = entry.tuneUp;
    if (tuneUp.Type == 2) {
        // A chord tune-up uses staff -1, for which plyTuneUpTranspose takes the first voice's
        // transposition.
        if (!tuneUp.buildChordItems(start, plyTuneUpTranspose(entry, -1, 0))) return false;
    }
    if (tuneUp.Type == 2 || tuneUp.Instrument >= 0) {
        // A negative instrument gives sound 0.
        setTuneUpVoice(engine, std::max(tuneUp.Instrument, 0), tuneUp.Volume, 0);
    }
    if (tuneUp.Type != 1) return true;
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    const auto n = static_cast<int>(tuneUp.voices.size());
    for (int k = 0; k < n; ++k) {
        // Voices are read from the top, or from the bottom without FirstNotesFromTop. Each key
        // holds the stave in its low 16 bits and the voice in its high 16: 0x00020001 is stave 1,
        // voice 2.
        const std::int32_t key = tuneUp.voices[static_cast<std::size_t>(tuneUp.FirstNotesFromTop ? k : n - 1 - k)];
        const int stave = key & 0xFFFF;
        const int voice = static_cast<int>(static_cast<std::uint32_t>(key) >> 16);
        if (!entry.states.isVoiceOn(stave, voice)) continue;
        int index = cnvEntryNextEventOfKind(entry, stave, voice, -1, scorecore::kKindNote);
        if (index < 0) index = cnvEntryNextEventOfKind(entry, stave, voice, -1, scorecore::kKindChord);
        // A voice that is off, one without a note or chord, and any voice of an entry without a
        // model add nothing.
        if (index < 0 || model == nullptr) continue;
        if (!tuneUp.appendNoteItems((*model->list(stave, voice))[static_cast<std::size_t>(index)],
                                    plyTuneUpTranspose(entry, stave, voice))) {
            return false;
        }
        // Without an explicit instrument, a percussion stave switches the tune-up voice to the
        // percussion sound and channel, each time such a stave is met.
        if (entry.isPercussionStave(stave) && tuneUp.Instrument < 0) {
            setTuneUpVoice(engine, kPercussionSound, tuneUp.Volume, scorecore::kPercussionChannel);
        }
    }
    return true;
}

bool plySendIntroToEngine(ProjectEntry& entry, CTavtuneLib& engine) {
    if (!isScoreKind(entry.kind)) return true;
    // Both lists are cleared even when no intro is wanted, so nothing from an earlier send stays
    // with the engine.
    engine.call(kOptionQuery);
    handOver(engine, kClickList, {});
    engine.call(kOptionQuery);
    handOver(engine, kIntroList, {});
    engine.call(kOptionQuery);
    const scorecore::CEinstimmung& tuneUp = entry.tuneUp;
    const bool wantTuneUp = (features(entry) & kPlayTuneUp) != 0 && tuneUp.Type != 0;
    const bool wantMetronome = plyMetronomeWanted(entry);
    const bool wantCountIn = wantMetronome && entry.metronome.CountIn > 0;
    const bool wantClicks = wantMetronome && entry.metronome.Use != 0;
    if (!wantTuneUp && !wantCountIn && !wantClicks) return true;
    double tempo = 0.0;
    double position = 0.0;
    double played = 0.0;
    engine.call(kTimeValues, &tempo, &position, &played);
    // The engine plays the intro at the tempo the music opens with as it is
    // played (the entry's tempo setting applied), so its seconds are counted there.
    const auto wholeTempo = static_cast<std::int32_t>(std::lround(std::clamp(played > 0.0 ? played : tempo, 1.0, 1000.0)));
    std::vector<CPlayerItem> items;
    if (wantTuneUp) {
        const int groups = tuneUp.Type == 2 ? 1 : static_cast<int>(tuneUp.voices.size());
        // A failing build returns true with the intro list already cleared, so the music plays
        // without an intro.
        if (!entry.tuneUp.buildEvents(groups, wholeTempo)) return true;
        if (!plyBuildTuneUpItems(entry, engine, wholeTempo, 0)) return true;
        items = entry.tuneUp.eventList;
    }
    if (wantCountIn || wantClicks) {
        // The count-in follows the tune-up rather than sounding through it.
        const auto countInStart = static_cast<std::int32_t>(std::min<std::int64_t>(listLength(items), 0x7FFFFFFF));
        if (!plyBuildCountInItems(entry, engine, 0, countInStart)) return true;
        // With clicks only, no count-in items join the intro; plyBuildCountInItems has already
        // handed over the clicks.
        if (wantCountIn) {
            items.insert(items.end(), entry.metronome.countInItems.begin(), entry.metronome.countInItems.end());
        }
    }
    handOver(engine, kIntroList, items);
    std::int32_t ms = 0;
    // The engine's play time, with the intro included, becomes the entry's duration and the range
    // of the player view.
    if (engine.GetPlayTime(ms) == kTavtuneOk) {
        entry.durationMs = ms;
        const PipelineEntryModel* model = cnvEntryModelIf(entry);
        if (model != nullptr && model->player.view != nullptr) model->player.view->setPositionRange(ms);
    }
    return true;
}

}  // namespace qvp3
