// A Standard MIDI File into an MFX sequence, through the pipeline's bounded
// chunk and event readers.
#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "qvp3_audio/mfx_loader.h"
#include "qvp3_pipeline/midi_smf.h"

namespace qvp3 {
namespace {

// Meta-event type bytes handled here beside the tempo, time-signature and track-name types that
// smf names.
constexpr int kMetaText = 0x01;
constexpr int kMetaLyric = 0x05;
constexpr int kMetaMarker = 0x06;
constexpr int kMetaKeySignature = 0x59;

// Copies the meta bytes into a string byte for byte; nothing is cut at a zero byte and no
// terminator is added.
std::string textOf(std::span<const std::uint8_t> data) { return {data.begin(), data.end()}; }

}  // namespace

// Tempos are not put into the map here but collected in tempos_, which LoadFile merges once every
// track is read. Meter and key go to the measure MeasureFrom gives, so one met inside a measure
// starts at the next bar line.
void CMfxLoader::LoadMeta(int fileTrack, std::int32_t time, int type, std::span<const std::uint8_t> data) {
    switch (type) {
    case smf::kMetaTempo:
        // A tempo that tempoHundredths reads as 0 is dropped; the entry's time field stays 0 until
        // the map computes it.
        if (const std::uint32_t tempo = smf::tempoHundredths(data); tempo != 0)
            tempos_.push_back({time, static_cast<std::int32_t>(tempo), 0});
        return;
    case smf::kMetaTimeSignature:
        // data[0] is the beat count and data[1] the unit as a power of two, which the meter map
        // turns into 4 x PPQ >> unit ticks per beat (6/8 at PPQ 480: unit 3, 240 ticks).
        if (data.size() >= 2) seq_.meterMap.SetMeter(seq_.meterMap.MeasureFrom(time), data[0], data[1]);
        return;
    case kMetaKeySignature:
        if (!data.empty())
            seq_.meterMap.SetKey(seq_.meterMap.MeasureFrom(time), static_cast<std::int8_t>(data[0]));
        return;
    case kMetaMarker:
        seq_.AddMarker(textOf(data), time);
        return;
    case smf::kMetaTrackName:
        // With byChannel_ set, names are not applied. Otherwise the file track number, at least 0,
        // keys the sequence track, which is created if absent.
        if (!byChannel_) seq_.GetTrack(std::max(fileTrack, 0), true)->SetName(textOf(data));
        return;
    case kMetaText:
    case kMetaLyric: {
        // Text and lyrics go to the track TrackFor gives for status 0xFF; with no track the event
        // is dropped.
        CMfxTrack* track = TrackFor(fileTrack, 0xFF);
        if (track == nullptr) return;
        CMfxEvent e(type == kMetaText ? kMfxText : kMfxLyric);
        e.time = time;
        // The event is appended only when SetText returns S_OK.
        if (e.SetText(textOf(data).c_str()) == S_OK) Append(*track, std::move(e));
        return;
    }
    default:
        return;
    }
}

// Absolute ticks come from summed deltas. Every track that gets a non-meta event is remembered, so
// that CloseAll can end its sounding notes at the last tick. Returns kOutOfMemory from a SysEx,
// the cursor's negative result, or kOk. Events read before an error stay in their tracks.
int CMfxLoader::LoadTrack(std::span<const std::uint8_t> body, int fileTrack) {
    smf::SmfTrackCursor cursor(body);
    smf::SmfEvent e;
    std::int64_t tick = 0;
    std::vector<CMfxTrack*> used;
    // Keeps used free of duplicates, in order of first use; the search is linear in the number of
    // tracks touched.
    const auto remember = [&used](CMfxTrack* track) {
        if (std::find(used.begin(), used.end(), track) == used.end()) used.push_back(track);
    };
    int read = 0;
    while ((read = cursor.next(e)) > 0) {
        // The sum saturates instead of wrapping: 2147483600 plus a delta of 100 stays at
        // 2147483647.
        tick = std::min<std::int64_t>(tick + e.delta, std::numeric_limits<std::int32_t>::max());
        const auto time = static_cast<std::int32_t>(tick);
        if (e.status == 0xFF) {
            LoadMeta(fileTrack, time, e.metaType, e.data);
            continue;
        }
        CMfxTrack* track = TrackFor(fileTrack, e.status);
        if (track == nullptr) continue;
        remember(track);
        if (e.status == 0xF0 || e.status == 0xF7) {
            // A file keeps a message without its F0; the event holds it whole.
            std::vector<std::uint8_t> message;
            // An F7 (escape) message keeps its bytes as they are, with no status prefixed.
            if (e.status == 0xF0) message.push_back(0xF0);
            message.insert(message.end(), e.data.begin(), e.data.end());
            if (SysEx(*track, time, message) == E_OUTOFMEMORY) return smf::kOutOfMemory;
            continue;
        }
        // Other system statuses are skipped.
        if (!e.isChannel()) continue;
        if (e.isNoteOn()) {
            NoteOn(*track, time, e.channel(), e.data1, e.data2);
        } else if (e.isNoteOff()) {
            // Only a real 0x80 passes its data2 as the release velocity; any other note-off form
            // passes 0.
            NoteOff(*track, time, e.channel(), e.data1, e.command() == 0x80 ? e.data2 : 0);
        } else if (e.command() == 0xB0) {
            Controller(*track, time, e.channel(), e.data1, e.data2);
        } else if (e.command() == 0xC0) {
            ProgramChange(*track, time, e.channel(), e.data1);
        } else {
            // A0 becomes key aftertouch and D0 channel aftertouch. Every other channel command not
            // caught above becomes a wheel event.
            CMfxEvent m(e.command() == 0xA0 ? kMfxKeyAft : e.command() == 0xD0 ? kMfxChanAft : kMfxWheel);
            m.time = time;
            m.channel = static_cast<std::uint8_t>(e.channel());
            if (m.type == kMfxKeyAft) {
                m.setKey(e.data1);
                m.setVelocity(e.data2);
            } else if (m.type == kMfxChanAft) {
                m.setByteAt(0, e.data1);
            } else {
                // 14 bits, data2 high and data1 low, centred on 8192: 0x00 0x40 gives 0, and 0x00
                // 0x00 gives -8192, stored as 0xE000 in 16 bits.
                m.setWordAt(0, static_cast<std::uint16_t>((e.data2 << 7 | e.data1) - 8192));
            }
            Append(*track, std::move(m));
        }
    }
    // Notes still sounding at the end of the track end there.
    for (CMfxTrack* track : used) CloseAll(*track, static_cast<std::int32_t>(tick));
    // A negative cursor result wins even though the loop ended and notes were closed.
    return read < 0 ? read : smf::kOk;
}

// Tracks are read in header order and stop at the first error. The collected tempos go into the
// map even after an error. Events are then sorted by time and the cursors are set to tick 0.
// Allocation failure anywhere in the loop returns kOutOfMemory.
int CMfxLoader::LoadFile(const std::filesystem::path& path) {
    seq_.Reset();
    smf::SmfFile file;
    if (const int rc = file.open(path, smf::SmfHeaderSearch::AlsoWrapped); rc != smf::kOk) return rc;
    // A division of 0 or below, including the negative SMPTE form, falls back to kModelDivision.
    seq_.SetPPQ(file.header().division > 0 ? file.header().division : smf::kModelDivision);
    std::vector<std::uint8_t> body;
    tempos_.clear();
    int rc = smf::kOk;
    try {
        for (int i = 0; i < file.header().trackCount && rc == smf::kOk; ++i) {
            rc = file.readTrack(body);
            if (rc == smf::kOk) rc = LoadTrack(body, i);
        }
        // The tempos of every track read go into the map at once, in the
        // order read (at one tick the last one holds): one by one, each that
        // falls between earlier ones (another track's) would move all after it.
        std::vector<MfxTempoEntry> entries = seq_.tempoMap.entries();
        // Appended after the map's own entries; SetEntries sorts stably, so at an equal tick the
        // later entry wins.
        entries.insert(entries.end(), tempos_.begin(), tempos_.end());
        seq_.tempoMap.SetEntries(std::move(entries));
        tempos_ = {};
        // The merge above runs first, so a file that fails partway keeps the tempos of the tracks
        // it did read.
        if (rc != smf::kOk) return rc;
        // One track per channel gathers events of several file tracks.
        for (auto& [key, track] : seq_.tracks)
            std::stable_sort(track.events.begin(), track.events.end(),
                             [](const CMfxEvent& a, const CMfxEvent& b) { return a.time < b.time; });
    } catch (const std::bad_alloc&) {
        return smf::kOutOfMemory;
    }
    seq_.Seek(0);
    return smf::kOk;
}

}  // namespace qvp3
