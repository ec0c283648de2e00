// The engine's state behind its entry points: the one open score with its
// play model, the records the entry points hand out for it, and the settings
// that outlive a score (options, instrument table, play switches, the host's
// message targets).
//
// A TvrXML score is read with the TvrXML reader and brought into the play
// model through the score library's MusicXML bridge; a binary score through
// the binary-score model builder. Playing, measuring and rendering go through
// the score library's one player.
//
// The host calls from its main thread and from step workers, one at a time;
// the lock only keeps two calls that overlap by mistake from tearing the state.
//
// Reading a large score takes longer than anything else the engine does, and
// the host opens one score again and again (to read it, to measure it with
// one set of settings, then with another): a closed score's model is kept
// while only settings that can be put back as loaded were changed on it, and
// an opening of the same unchanged file takes it instead of reading again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/intro.h"
#include "platform/message_target.h"
#include "play/play_score.h"
#include "tavtune/tavtune.h"

namespace tavtune {

enum class ScoreKind { TvrXml, Binary };

// The kind of a score file by its first bytes; false when it is neither.
bool sniffScoreKind(const std::filesystem::path& path, ScoreKind& kind, bool& readable);

// Play switches of one kind as INI key/value lines, in order.
using SwitchLines = std::vector<std::pair<std::string, std::string>>;

inline constexpr int kSwitchDynamics = 4;
inline constexpr int kSwitchArticulation = 2;
inline constexpr int kSwitchTrills = 5;
inline constexpr int kInstrumentTables = 7;

struct StaveData {
    std::array<std::string, 3> names;
    tvStaveRecord record{};
    std::vector<tvVoiceRecord> voices;  // C131's answers, in voice order
};

// What the open score carries besides its model (its player): made and
// ended with the score, and ended before the model goes.
class ScoreExtension {
public:
    virtual ~ScoreExtension() = default;
};

// The settings of a model that the entry points change without playing it,
// as they stood when the file was read.
struct LoadedSettings {
    decltype(scoreconv::PlayScore::instruments) instruments;
    decltype(scoreconv::PlayScore::voiceMix) voiceMix;
    decltype(scoreconv::PlayScore::onOff) onOff;
    decltype(scoreconv::PlayScore::dynamik) dynamik;
    decltype(scoreconv::PlayScore::articulation) articulation;
    scoreconv::CTempoSettings tempo;
    std::uint64_t conditions = 0;
    std::int32_t transposition = 0;
    std::uint8_t transposeDrums = 0;
    std::int32_t tuneUpInstrument = 0;
    std::int32_t tuneUpVolume = 0;
    std::int32_t initialTempo = 0;
    decltype(scoreconv::PlayScore::playLength) playLength;

    void take(const scoreconv::PlayScore& model);
    void restore(scoreconv::PlayScore& model) const;
};

// Which file a model was read from: a file changed since reads anew.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileStamp&) const = default;
};
// False when the file cannot be looked at.
bool stampOf(const std::filesystem::path& path, FileStamp& stamp);

class OpenScore {
public:
    OpenScore(ScoreKind kind, std::filesystem::path path, std::unique_ptr<scoreconv::PlayScore> model);

    ScoreKind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    scoreconv::PlayScore& model() { return *model_; }
    const scoreconv::PlayScore& model() const { return *model_; }

    // Fills the stave and voice records and the description from the model;
    // TAVTUNE_OPEN_REJECTED when the score is beyond the engine's limits.
    int describe(const std::array<std::string, 3>& description);

    int staveCount() const { return static_cast<int>(staves_.size()); }
    const tvStaveRecord* stave(int stave) const;
    const tvVoiceRecord* voice(int stave, int index) const;
    const tvScoreDescription* description() const { return &description_; }

    // The notes of a voice (-1: all voices of the stave) in time order.
    const tvNoteList* notes(int stave, int voice);

    // A voice's settings as C124 answers them; false for an unknown voice.
    // The tune-up voice belongs to no stave: with any stave it is known.
    bool readVoice(tvVoiceRecord& record) const;
    // Takes the set fields of a record into the model (the tune-up voice's
    // into its own settings); false for an unknown voice.
    bool writeVoice(const tvVoiceRecord& record);
    void transpose(int semitones);
    // Plays the keys of a percussion stave through map (128 entries: the
    // score's key -> the key played); the notes C146 answers keep the
    // score's keys. Keys already mapped are mapped from the score's again.
    void mapPercussionKeys(int stave, const std::uint8_t* map);

    // The host that hears of positions (C176's window, message and code base).
    platform::MessageTarget* window = nullptr;
    platform::MessageId message = 0;
    int codeBase = 0;

    // --- time, kept by the time entry points
    double positionMs = 0.0;
    double playedTempo = -1.0;  // C97's tempo x factor; -1: the score's own
    std::vector<tvTempoPoint> tempoPoints;    // the handed-over list in force (time_map.cpp)
    std::vector<tvTempoPoint> pendingPoints;  // the list being handed over, in force once it ends
    bool pointOpen = false;  // a point was added and not yet ended by C99(0, 0)

    // --- the intro (entries_intro.cpp) and the tune-up voice's settings
    IntroLists intro;

    // --- ornaments (ornaments.cpp): while played notes stand in for the
    // score's ornamented ones, the written notes are kept here.
    std::unique_ptr<scoreconv::CEventArrays> writtenEvents;
    int ornamentSpeed = 0;  // notes per quarter of the model's notes; 0: as written

    // The player of the score (entries_play.cpp); null until it first plays.
    std::unique_ptr<ScoreExtension>& player() { return player_; }

    // --- keeping the model for a later opening of the same file
    FileStamp stamp;
    LoadedSettings loaded;
    // Cleared once something changed the model that cannot be put back (a
    // play, a render, tempo points written into the score's
    // rows); every other change an entry point makes is one LoadedSettings
    // puts back.
    bool keepable = true;
    const std::array<std::string, 3>& descriptionTexts() const { return descriptionTexts_; }
    // Hands the model over; the score is of no use afterwards.
    std::unique_ptr<scoreconv::PlayScore> releaseModel() {
        player_.reset();
        return std::move(model_);
    }

private:
    ScoreKind kind_;
    std::filesystem::path path_;
    std::unique_ptr<scoreconv::PlayScore> model_;
    std::vector<StaveData> staves_;
    std::array<std::string, 3> descriptionTexts_;
    tvScoreDescription description_{};
    std::vector<tvNote> notes_;
    tvNoteList noteList_{};
    int transposition_ = 0;
    // The instruments with the keys the score gives them, kept once a stave's keys are mapped.
    std::unique_ptr<scoreconv::CStaffInstruments> scoreKeys_;
    std::unique_ptr<ScoreExtension> player_;  // last: it ends before the model
};

class Engine {
public:
    static Engine& instance();
    Engine();

    // Opens path, replacing the open score only on success. TAVTUNE_OPEN_*.
    int open(const char* path, platform::MessageTarget* window, platform::MessageId message, int codeBase,
             const tvVoiceRecord* voices);
    void close();
    // Gives up the models kept of closed scores.
    void dropKept() { kept_.clear(); }
    OpenScore* score() { return score_.get(); }

    std::recursive_mutex mutex;
    // Score files read since the library was loaded (a kept model taken again is no read).
    std::uint64_t scoreReads = 0;

    // --- settings that outlive a score
    std::uint32_t options = 0;
    std::string tableName = "MIDI: Default";
    platform::MessageTarget* modifiedWindow = nullptr;
    platform::MessageId modifiedMessage = 0;
    platform::MessageTarget* progressWindow = nullptr;
    platform::MessageId progressMessage = 0;
    // Play switches by kind (dynamics, articulation, trills).
    SwitchLines& switches(int kind);

private:
    // A closed score's model with what its opening needs besides.
    struct KeptModel {
        ScoreKind kind = ScoreKind::TvrXml;
        std::filesystem::path path;
        FileStamp stamp;
        LoadedSettings loaded;
        std::array<std::string, 3> description;
        std::unique_ptr<scoreconv::PlayScore> model;
        std::size_t bytes = 0;  // of its events
    };
    // Takes the open score's model into the kept ones when it may be.
    void keepClosing(OpenScore& score);
    // Gives up the oldest kept models beyond the budget (engine.cpp).
    void trimKept();
    // The kept model of that file, taken out of the list; null when none is
    // kept or the file changed since.
    std::unique_ptr<KeptModel> takeKept(const std::filesystem::path& path, ScoreKind kind);

    std::unique_ptr<OpenScore> score_;
    std::vector<std::unique_ptr<KeptModel>> kept_;
    SwitchLines dynamics_;
    SwitchLines articulation_;
    SwitchLines trills_;
    SwitchLines none_;
};

// Loading a score file into a play model (engine_load.cpp). TAVTUNE_OPEN_*.
int loadScoreModel(const std::filesystem::path& path, ScoreKind kind, std::unique_ptr<scoreconv::PlayScore>& model,
                   std::array<std::string, 3>& description);

}  // namespace tavtune
