// The score-engine binding: the operations on the open score, its time and
// tempo, the play switches and the options.

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "platform/ini_file.h"
#include "qvp3_pipeline/tavtune_lib.h"
#include "qvp3_project/project_entry.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Entry points these operations call.
constexpr int kStatusQuery = 55;
constexpr int kReadOptions = 63;
constexpr int kSetOption = 92;
constexpr int kSetPosition = 93;
constexpr int kTempoAtPosition = 98;
constexpr int kTempoPoint = 99;
constexpr int kTempoPointCount = 100;
constexpr int kVoiceRecord = 131;
constexpr int kDescription = 143;
constexpr int kStaveRecord = 145;
constexpr int kNoteList = 146;
constexpr int kPutSwitches = 168;
constexpr int kGetSwitches = 169;

// C131's voice is a byte: no stave has more records than that.
constexpr int kMaxStaffItems = 256;

// A double rounded to the nearest integer, halves away from zero; nothing when
// it is no number or does not fit 32 bits.
std::optional<std::int32_t> roundToInt32(double value) {
    // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3; NaN, infinity or 3e9 give
    // nothing.
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);
    if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(rounded);
}

// A new, empty file ".qvp3-qvt.XXXXXX.tmp" in the system temp folder,
// removed again when the object ends (or by the next one made there, when
// the program was killed).
class TempIniFile : public platform::ScopedTempFile {
public:
    TempIniFile() : ScopedTempFile(systemTempFolder(), kTavtuneTempPrefix) {}

private:
    // An error finding the temp folder yields an empty path instead of an exception.
    static fs::path systemTempFolder() {
        std::error_code ec;
        fs::path folder = fs::temp_directory_path(ec);
        return ec ? fs::path() : folder;
    }
};

// The set's lines of section i of kTavSwitchSections.
IniSectionLines& sectionLines(TuneSectionSet& set, int i) {
    // Index 0 is dynamic and 1 is artic; any other index selects trills.
    return i == 0 ? set.dynamic : i == 1 ? set.artic : set.trills;
}
const IniSectionLines& sectionLines(const TuneSectionSet& set, int i) {
    return i == 0 ? set.dynamic : i == 1 ? set.artic : set.trills;
}

// The engine's tempo point for a point of a tempo curve.
tvTempoPoint tempoPointRequest(const TempoPoint& point) {
    // The point's extra factor is folded into the tempo, so the engine always gets factor 1: tempo
    // 120 with extra 1.5 sends 180, while extra 0 or NaN sends 120.
    tvTempoPoint request{};
    request.position = static_cast<std::int32_t>(point.position);
    request.tag = point.tag;    // the point's word at 36
    request.kind = point.kind;  // the point's word at 32
    // A factor of 0 or less (recorded points written elsewhere carry 0)
    // counts as 1, as the engine counts it.
    request.tempo = (point.extra > 0.0 && std::isfinite(point.extra) ? point.extra : 1.0) * point.tempo;
    request.factor = 1.0;
    request.time = point.time;
    return request;
}

}  // namespace

// Counts staves by asking for records 0, 1, 2 and so on until one comes back null or
// TAVTUNE_MAX_STAVES is reached.
int CTavtuneLib::CountStaves() const {
    if (!scoreOpen) return kTavtuneNoCount;
    int count = 0;
    while (count < TAVTUNE_MAX_STAVES && callForAddress<const tvStaveRecord>(kStaveRecord, count) != nullptr) ++count;
    return count;
}

// The record whose marker is 0 is counted and ends the list: markers 5, 3, 0 give 3. A null record
// ends the count without being counted.
int CTavtuneLib::CountStaffItems(int stave) const {
    if (!scoreOpen) return kTavtuneNoCount;
    int count = 0;
    while (count < kMaxStaffItems) {
        const tvVoiceRecord* record = callForAddress<const tvVoiceRecord>(kVoiceRecord, stave, count);
        if (record == nullptr) break;
        ++count;
        if (record->marker == 0) break;
    }
    return count;
}

// Builds one line per label, each label followed by the engine's matching text when that text is
// not null, with lines joined by newlines. The output stays unchanged unless the whole text is
// built.
int CTavtuneLib::GetScoreInfoText(const TavInfoLabels& labels, std::string& text) const {
    if (!scoreOpen) return kTavtuneNoScore;
    const tvScoreDescription* description = callForAddress<const tvScoreDescription>(kDescription);
    if (description == nullptr) return kTavtuneNoScore;
    try {
        std::string out;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i != 0) out += '\n';
            out += labels[i];
            if (description->texts[i] != nullptr) out += description->texts[i];
        }
        text = std::move(out);
    } catch (const std::bad_alloc&) {
        return kTavtuneOutOfMemory;
    }
    return kTavtuneOk;
}

// The status query must answer 0. The negated comparison also rejects NaN, and 1234.5 ms is
// reported as 1235.
int CTavtuneLib::GetPlayTime(std::int32_t& ms) const {
    if (!scoreOpen) return kTavtuneNoScore;
    tvRequest request{};
    request.marker = -1;
    if (call(kStatusQuery, &request, TAVTUNE_REQUEST_PLAY_TIME) != 0) return kTavtuneNoScore;
    // A time below 0 is none (the engine's -1 while its player holds the score).
    if (!(request.playTimeMs >= 0.0)) return kTavtuneNoScore;
    const std::optional<std::int32_t> rounded = roundToInt32(request.playTimeMs);
    if (!rounded) return kTavtuneNoScore;
    ms = *rounded;
    return kTavtuneOk;
}

// The info is written only when the query succeeds.
int CTavtuneLib::GetPositionInfo(std::int32_t positionMs, TavPositionInfo& info) const {
    if (!scoreOpen) return kTavtuneNoScore;
    tvRequest request{};
    request.positionMs = positionMs;
    if (call(kStatusQuery, &request, TAVTUNE_REQUEST_POSITION) != 0) return kTavtuneNoScore;
    info = tavPositionInfoFrom(request);
    return kTavtuneOk;
}

// Without an open score, the prepareCurrentEntry callback is asked to open one. Its own error code
// is passed back, and if it reports success but no score is open, the result is kTavtuneNoScore.
int CTavtuneLib::SetPosition(std::int32_t positionMs) {
    if (!scoreOpen) {
        if (!prepareCurrentEntry) return kTavtuneNoScore;
        if (const int rc = prepareCurrentEntry(); rc != kTavtuneOk) return rc;
        if (!scoreOpen) return kTavtuneNoScore;
    }
    tvRequest request{};
    request.positionMs = positionMs;
    return call(kSetPosition, &request, TAVTUNE_REQUEST_POSITION) == 0 ? kTavtuneOk : kTavtuneNoScore;
}

// Without an open score, the current entry's path is opened with argument 0. kTavtuneNoPosition
// skips moving; any other position is counted in tempoRequests and set first.
int CTavtuneLib::GetTempo(std::int32_t positionMs, std::int32_t& tempo, bool played) {
    if (!scoreOpen) {
        if (!currentEntryPath) return kTavtuneNoScore;
        const fs::path path = currentEntryPath();
        if (path.empty()) return kTavtuneNoScore;
        if (const int rc = OpenScore(path, 0); rc != kTavtuneOk) return rc;
        if (!scoreOpen) return kTavtuneNoScore;
    }
    if (positionMs != kTavtuneNoPosition) {
        ++tempoRequests;
        if (const int rc = SetPosition(positionMs); rc != kTavtuneOk) return rc;
    }
    double written = 0.0;
    double position = 0.0;
    double playing = 0.0;
    if (call(kTempoAtPosition, &written, &position, &playing) != 0) return kTavtuneNoScore;
    // The engine gives both the written and the playing tempo; played picks which one is returned,
    // for example a playing tempo of 119.6 gives 120.
    const std::optional<std::int32_t> rounded = roundToInt32(played ? playing : written);
    if (!rounded) return kTavtuneNoScore;
    tempo = *rounded;
    return kTavtuneOk;
}

// An empty curve returns Ok without touching the engine or enginePointCount. Each point is sent
// and then followed by a zero call, with one more zero call after the last. The first failure
// stops the loop and leaves earlier points with the engine: -2 gives kTavtunePointRefused and any
// other negative gives kTavtuneNoScore.
int CTavtuneLib::SetTempoCurve(std::span<const TempoPoint> points) {
    if (!scoreOpen) return kTavtuneNoScore;
    if (points.empty()) return kTavtuneOk;
    for (const TempoPoint& point : points) {
        const tvTempoPoint request = tempoPointRequest(point);
        const tvWord answer = call(kTempoPoint, &request, TAVTUNE_REQUEST_TEMPO_POINT);
        if (answer == -2) return kTavtunePointRefused;
        if (answer < 0) return kTavtuneNoScore;
        if (call(kTempoPoint, 0, 0) < 0) return kTavtuneNoScore;
    }
    if (call(kTempoPoint, 0, 0) < 0) return kTavtuneNoScore;
    enginePointCount = scoreOpen ? static_cast<std::int32_t>(call(kTempoPointCount, 0, 0)) : -1;
    return kTavtuneOk;
}

// Re-reads the engine's tempo point count into enginePointCount, or -1 without an open score.
std::int32_t CTavtuneLib::UpdateState() {
    enginePointCount = scoreOpen ? static_cast<std::int32_t>(call(kTempoPointCount, 0, 0)) : -1;
    return enginePointCount;
}

// The three line sets are emptied first; a failure partway can leave earlier sections filled. The
// engine writes every section into one temporary file, which is then read back.
int CTavtuneLib::GetSections(TuneSectionSet& set, bool readOptions) const {
    set.dynamic.clear();
    set.artic.clear();
    set.trills.clear();
    const TempIniFile file;
    if (!file.made()) return kTavtuneNoScore;
    const std::string path = file.path().string();
    for (const TavSwitchSection& s : kTavSwitchSections) {
        if (call(kGetSwitches, s.kind, path.c_str(), s.section) != 0) return kTavtuneNoScore;
    }
    try {
        platform::IniDocument ini;
        if (ini.load(file.path()) != platform::IniStatus::Ok) return kTavtuneNoScore;
        for (int i = 0; i < 3; ++i) {
            const char* section = kTavSwitchSections[i].section;
            // The engine said it wrote the section: it must be there, empty or not.
            if (!ini.hasSection(section)) return kTavtuneNoScore;
            IniSectionLines lines = ini.readSection(section);
            // Trimming before the swap leaves the set holding only the capacity it needs; its old
            // lines leave with the local.
            lines.shrink_to_fit();
            sectionLines(set, i).swap(lines);
        }
    } catch (const std::bad_alloc&) {
        return kTavtuneOutOfMemory;
    }
    // The set's Use flags change only when readOptions is true; an answer of TAVTUNE_NOT_HANDLED
    // means no engine function handled the call.
    if (readOptions) {
        const tvWord options = call(kReadOptions);
        if (options == TAVTUNE_NOT_HANDLED) return kTavtuneNoScore;
        set.UseDynamic = (options & TAVTUNE_OPTION_DYNAMICS) != 0 ? 1 : 0;
        set.UseSwing = (options & TAVTUNE_OPTION_SWING) != 0 ? 1 : 0;
        set.UseTrills = (options & TAVTUNE_OPTION_TRILLS) != 0 ? 1 : 0;
    }
    return kTavtuneOk;
}

// An empty dynamic section sends nothing, not even the options. The inner block removes the
// temporary file before the options are set. Every section is offered to the engine even after one
// fails, and the options are set either way.
int CTavtuneLib::PutSections(const TuneSectionSet& set) const {
    if (set.dynamic.empty()) return kTavtuneOk;
    int result = kTavtuneOk;
    {
        const TempIniFile file;
        if (!file.made()) return kTavtuneOutOfMemory;
        try {
            platform::IniDocument ini;
            ini.setEncoding(platform::IniEncoding::Utf8);  // the engine speaks UTF-8
            for (int i = 0; i < 3; ++i) ini.writeSection(kTavSwitchSections[i].section, sectionLines(set, i));
            // A failed save is reported as kTavtuneOutOfMemory, the same as failing to create the
            // file.
            if (ini.save(file.path()) != platform::IniStatus::Ok) return kTavtuneOutOfMemory;
        } catch (const std::bad_alloc&) {
            return kTavtuneOutOfMemory;
        }
        const std::string path = file.path().string();
        for (const TavSwitchSection& s : kTavSwitchSections) {
            if (call(kPutSwitches, s.kind, path.c_str(), s.section) != 0) result = kTavtuneNoScore;
        }
    }
    SetOption(TAVTUNE_OPTION_DYNAMICS, set.UseDynamic != 0);
    SetOption(TAVTUNE_OPTION_TRILLS, set.UseTrills != 0);
    SetOption(TAVTUNE_OPTION_SWING, set.UseSwing != 0);
    return result;
}

// The key table is zeroed before the list is fetched, so it is also cleared on failure. A count of
// 0 with null notes is accepted as empty.
int CTavtuneLib::CollectStaffKeys(int stave, int voice, TavKeyTable* keys, std::vector<tvNote>* notes) const {
    if (!scoreOpen) return kTavtuneNoScore;
    if (keys != nullptr) keys->fill(0);
    const tvNoteList* list = callForAddress<const tvNoteList>(kNoteList, stave, voice);
    if (list == nullptr || list->count < 0 || (list->count > 0 && list->notes == nullptr)) return kTavtuneNoScore;
    const std::span<const tvNote> found(list->notes, static_cast<std::size_t>(list->count));
    if (keys != nullptr) {
        for (const tvNote& note : found) {
            // Keys at or above kTavtuneKeyCount are skipped.
            if (note.key < kTavtuneKeyCount) (*keys)[note.key] = 1;
        }
    }
    if (notes != nullptr) {
        try {
            // Notes are appended after what the vector already holds.
            notes->insert(notes->end(), found.begin(), found.end());
        } catch (const std::bad_alloc&) {
            return kTavtuneOutOfMemory;
        }
    }
    return kTavtuneOk;
}

// The options are read first and the answer is discarded. Turning an option on sends it as its own
// value; SetOption(TAVTUNE_OPTION_SWING, true) sends (SWING, SWING), while false sends (SWING,
// TAVTUNE_OPTION_OFF).
void CTavtuneLib::SetOption(std::uint32_t option, bool on) const {
    call(kReadOptions);
    call(kSetOption, option, on ? option : TAVTUNE_OPTION_OFF);
}

}  // namespace qvp3
