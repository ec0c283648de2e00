// Writing Standard MIDI Files: the export streams of the sequencer and the
// percussion split of a rendered file.
#include "qvp3_pipeline/midi_write.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvp3_pipeline/midi_smf.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/midi_read.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

using scorecore::CMidiTrackStream;

// Used whenever a caller passes a division of 0.
constexpr int kDefaultDivision = 480;

// The big-endian bytes of a chunk header.
std::array<std::uint8_t, 8> chunkHeader(const char (&type)[5], std::uint32_t length) {
    // The four type letters come first, then the length with its most significant byte first; a
    // length of 0x0102 gives 00 00 01 02.
    return {static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
            static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3]),
            static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Header and chunks through a temporary file beside the target, so that a
// failure leaves no truncated file and the old one intact.
int writeFile(const std::filesystem::path& path, const std::vector<const CMidiTrackStream*>& tracks, int division) {
    platform::AtomicFileWriter out(path);
    if (!out.open()) return kMidiCannotCreate;
    scorecore::CMidiFileHeader values;
    values.format = 1;
    // The header's count is 16 bits; splitAndWrite rejects more than 0xFFFF tracks before it gets
    // here.
    values.tracks = static_cast<std::uint16_t>(tracks.size());
    values.division = static_cast<std::uint16_t>(division == 0 ? kDefaultDivision : division);
    const auto header = scorecore::scMidiFillFileHeader(values);
    if (!out.write(header.data(), header.size())) return kMidiWriteError;
    for (const CMidiTrackStream* t : tracks) {
        // Each chunk header carries its stream's length, so an empty stream writes just a header
        // with length 0.
        const auto chunk = chunkHeader("MTrk", t->length());
        if (!out.write(chunk.data(), chunk.size())) return kMidiWriteError;
        if (!t->empty() && !out.write(t->data(), t->length())) return kMidiWriteError;
    }
    // 0 is returned only when the commit succeeds.
    return out.commit() ? 0 : kMidiWriteError;
}

// Names are written in the Windows code page that readers of MIDI files
// expect; a name that it cannot hold keeps its UTF-8 rather than losing letters.
std::string textBytes(std::string_view utf8, std::size_t maxBytes) {
    bool lossy = false;
    // lossy reports whether any character had no place in the code page.
    std::string bytes = platform::utf8ToCp1252(utf8, &lossy);
    if (lossy) bytes = std::string(utf8);
    if (bytes.size() > maxBytes) {
        // In CP1252 each character is one byte, so a cut there always ends on a whole character.
        bytes.resize(maxBytes);
        // A cut UTF-8 text must not end inside a character.
        if (lossy) {
            while (!bytes.empty() && !platform::isValidUtf8(bytes)) bytes.pop_back();
        }
    }
    return bytes;
}

// Adds positive counts to the track's opening length and ignores tracks out of range; the count is
// returned unchanged so callers can sum it. midiWriteSmf compares these counts with stream
// lengths.
int addOpening(EntryPlayer& player, int track, int bytes) {
    if (bytes > 0 && track >= 0 && static_cast<std::size_t>(track) < player.openingLength.size()) {
        player.openingLength[static_cast<std::size_t>(track)] += static_cast<std::uint32_t>(bytes);
    }
    return bytes;
}

}  // namespace

// An out-of-range track has no stream; the emit functions take null to mean there is nothing to
// write.
CMidiTrackStream* EntryPlayer::stream(int track) {
    if (track < 0 || static_cast<std::size_t>(track) >= streams.size()) return nullptr;
    return &streams[static_cast<std::size_t>(track)];
}

EntryPlayer& plyEntryPlayer(ProjectEntry& entry) { return cnvEntryModel(entry).player; }

bool plyIsPercussionStaff(const ProjectEntry& entry, int staff) { return entry.isPercussionStave(staff); }

namespace {

int staffCount(const ProjectEntry& entry) { return static_cast<int>(entry.voiceCounts.size()); }

// Output tracks a staff takes.
int staffTracks(const ProjectEntry& entry, int staff) {
    // A percussion staff takes one track per instrument record (key), any other staff one per
    // voice, and always at least one: three records give three tracks, a voice count of 0 gives
    // one.
    if (plyIsPercussionStaff(entry, staff)) {
        return std::max<int>(1, static_cast<int>(entry.instruments[static_cast<std::size_t>(staff)].size()));
    }
    return std::max<int>(1, entry.voiceCounts[static_cast<std::size_t>(staff)]);
}

int firstTrackOf(const ProjectEntry& entry, int staff) {
    // Track 0 is the conductor, so staves start at 1; with staves of 2 voices and 1 voice, staff 0
    // starts at 1 and staff 1 at 3.
    int track = 1;
    for (int s = 0; s < staff; ++s) track += staffTracks(entry, s);
    return track;
}

// The position of the key's record is also the offset of its track within the staff; -1 when the
// staff has no such key.
int keyIndex(const ProjectEntry& entry, int staff, int key) {
    const auto& records = entry.instruments[static_cast<std::size_t>(staff)];
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].PercNote == key) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// first_ gets one entry more than there are staves: the final one is the track just after the last
// staff.
OutputTrackTable::OutputTrackTable(const ProjectEntry& entry) : entry_(entry) {
    const int staves = staffCount(entry);
    first_.reserve(static_cast<std::size_t>(staves) + 1);
    percussion_.reserve(static_cast<std::size_t>(staves));
    int track = 1;
    for (int s = 0; s < staves; ++s) {
        first_.push_back(track);
        percussion_.push_back(plyIsPercussionStaff(entry, s) ? 1 : 0);
        track += staffTracks(entry, s);
    }
    first_.push_back(track);
}

bool OutputTrackTable::isPercussion(int staff) const {
    return staff >= 0 && staff < staves() && percussion_[static_cast<std::size_t>(staff)] != 0;
}

// Every voice of a percussion staff maps to the staff's first track; other voices add their index.
// A voice at or past max(1, voice count) gives -1.
int OutputTrackTable::voiceTrack(int staff, int voice) const {
    if (staff < 0 || staff >= staves() || voice < 0) return -1;
    if (static_cast<std::size_t>(staff) >= entry_.voiceCounts.size() ||
        voice >= std::max<int>(1, entry_.voiceCounts[static_cast<std::size_t>(staff)])) {
        return -1;
    }
    return firstTrack(staff) + (isPercussion(staff) ? 0 : voice);
}

// The metronome needs a track when there is a count-in or it is switched on.
bool plyMetronomeInUse(const ProjectEntry& entry) { return entry.metronome.CountIn > 0 || entry.metronome.Use != 0; }

int plyCountOutputTracks(const ProjectEntry& entry, int* metronomeTrack, int* tuneUpTrack, bool allTracks) {
    // Counting starts at the track after the last staff; with staves of 2 and 1 voices and both
    // extras in use, the metronome is 4, the tune-up 5 and the count 6.
    int count = firstTrackOf(entry, staffCount(entry));
    int metronome = -1;
    int tuneUp = -1;
    if (allTracks || plyMetronomeInUse(entry)) metronome = count++;
    if (allTracks || entry.tuneUp.needsOwnTrack()) tuneUp = count++;
    if (metronomeTrack != nullptr) *metronomeTrack = metronome;
    if (tuneUpTrack != nullptr) *tuneUpTrack = tuneUp;
    return count;
}

// The same rule as OutputTrackTable::voiceTrack, with the first track recomputed on each call.
int plyVoiceTrack(const ProjectEntry& entry, int staff, int voice) {
    if (staff < 0 || staff >= staffCount(entry) || voice < 0) return -1;
    if (voice >= std::max<int>(1, entry.voiceCounts[static_cast<std::size_t>(staff)])) return -1;
    return firstTrackOf(entry, staff) + (plyIsPercussionStaff(entry, staff) ? 0 : voice);
}

// track is compared as track + 1, so it is counted without the conductor. stave is left unchanged
// when nothing matches, and the last matching staff wins.
void plyFindStaveOfTrack(const ProjectEntry& entry, int track, int& stave) {
    for (int s = 0; s < staffCount(entry); ++s) {
        for (int v = 0; v < std::max<int>(1, entry.voiceCounts[static_cast<std::size_t>(s)]); ++v) {
            if (plyVoiceTrack(entry, s, v) == track + 1) stave = s;
        }
    }
}

// -1 for a staff out of range or a key without a record on that staff.
int plyPercussionKeyTrack(const ProjectEntry& entry, int staff, int key) {
    if (staff < 0 || staff >= staffCount(entry)) return -1;
    const int index = keyIndex(entry, staff, key);
    return index < 0 ? -1 : firstTrackOf(entry, staff) + index;
}

// All three vectors end with one entry per track; on bad_alloc all are cleared so none is left at
// a different size.
int plyAllocExportStreams(ProjectEntry& entry, int trackCount) {
    EntryPlayer& player = plyEntryPlayer(entry);
    try {
        const auto n = static_cast<std::size_t>(std::max(trackCount, 0));
        // assign replaces any earlier streams and their contents.
        player.streams.assign(n, CMidiTrackStream());
        player.pending.assign(n, 0);
        player.openingLength.assign(n, 0);
    } catch (const std::bad_alloc&) {
        plyFreeExportStreams(entry);
        return kMidiOutOfMemory;
    }
    return 0;
}

void plyFreeExportStreams(ProjectEntry& entry) {
    EntryPlayer& player = plyEntryPlayer(entry);
    player.streams.clear();
    // Only the streams give back their storage; the small counters are just emptied.
    player.streams.shrink_to_fit();
    player.pending.clear();
    player.openingLength.clear();
}

// A track without a stream writes no delta and returns 0.
int plyEmitDelta(EntryPlayer& player, int track) {
    CMidiTrackStream* stream = player.stream(track);
    if (stream == nullptr) return 0;
    return scorecore::scMidiPutDelta(stream, player.pending[static_cast<std::size_t>(track)]);
}

int plyEmitChannelEvent(EntryPlayer& player, int track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        platform::MidiOutDevice* out) {
    CMidiTrackStream* stream = player.stream(track);
    // With no stream the message goes to the device out instead, so the same call serves live
    // playing.
    if (stream == nullptr) return scorecore::scMidiPutShort(nullptr, status, data1, data2, out);
    const int delta = plyEmitDelta(player, track);
    if (delta < 0) return -1;
    const int bytes = scorecore::scMidiPutShort(stream, status, data1, data2, nullptr);
    // The result is the bytes of delta and event together, or -1.
    return bytes < 0 ? -1 : delta + bytes;
}

int plyEmitTimeSignature(EntryPlayer& player, int track, int beats, int unitIndex) {
    CMidiTrackStream* stream = player.stream(track);
    if (stream == nullptr) return 0;
    const int delta = plyEmitDelta(player, track);
    if (delta < 0) return -1;
    const int bytes = scorecore::scMidiPutTimeSignature(stream, beats, unitIndex);
    return bytes < 0 ? -1 : delta + bytes;
}

int plyEmitTempo(EntryPlayer& player, int track, double tempo) {
    CMidiTrackStream* stream = player.stream(track);
    if (stream == nullptr) return 0;
    const int delta = plyEmitDelta(player, track);
    if (delta < 0) return -1;
    // scMidiPutTempo takes whole beats; the microseconds come from the exact
    // tempo. A whole number of microseconds that a double's last bits put
    // just below itself stays that number (80 beats: 750000, not 749999).
    const double micros = tempo > 0.0 ? std::floor(60'000'000.0 / tempo + 1e-6) : 0xFFFFFF;
    // Three bytes limit the value to 1..0xFFFFFF, so a tempo of 1 (60000000) becomes 16777215.
    const auto value = static_cast<std::uint32_t>(std::clamp(micros, 1.0, static_cast<double>(0xFFFFFF)));
    // Most significant byte first: 500000 is 0x07A120, written as 07 A1 20.
    const std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value)};
    const int bytes = scorecore::scMidiPutMeta(stream, 0x51, data);
    return bytes < 0 ? -1 : delta + bytes;
}

int plyEmitText(EntryPlayer& player, int track, std::uint8_t type, std::string_view utf8, std::size_t maxBytes) {
    CMidiTrackStream* stream = player.stream(track);
    if (stream == nullptr) return 0;
    const int delta = plyEmitDelta(player, track);
    if (delta < 0) return -1;
    // The text is converted and cut to maxBytes before it is written.
    const std::string bytes = textBytes(utf8, maxBytes);
    const int written = scorecore::scMidiPutMeta(
        stream, type, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return written < 0 ? -1 : delta + written;
}

namespace {

bool isMetaOf(const SourceMidiEvent& e, std::uint8_t type) {
    return e.bytes.size() >= 2 && e.bytes[0] == 0xFF && e.bytes[1] == type;
}

bool sourceHasCopyright(const ProjectEntry& entry) {
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    if (model == nullptr) return false;
    for (const auto& track : model->sourceEvents) {
        for (const SourceMidiEvent& e : track) {
            if (isMetaOf(e, 0x02)) return true;
        }
    }
    return false;
}

// Events that prepare the output rather than being music: a track holding
// nothing else is left out like an empty voice.
bool isSetUp(const SourceMidiEvent& e) {
    if (e.bytes.empty()) return false;
    if (e.bytes[0] != 0xFF) return true;  // SysEx, the drum kit's program
    // Channel prefix (0x20), port (0x21) and device name (0x09) count as set-up; other meta events
    // do not.
    return isMetaOf(e, 0x20) || isMetaOf(e, 0x21) || isMetaOf(e, 0x09);
}

}  // namespace

SourceEventTracks plySourceEventTracks(const ProjectEntry& entry, int entryTrack, const SourceMidiEvent& e) {
    // The source's conductor track (0) goes to output track 0 alone; a negative track goes
    // nowhere.
    if (entryTrack <= 0) return {0, entryTrack == 0 ? 1 : 0};
    const int staff = entryTrack - 1;
    // Source tracks beyond the staves get a count of 0 and are dropped.
    if (staff >= staffCount(entry)) return {0, 0};
    const int first = firstTrackOf(entry, staff);
    // The port (and the channel prefix that may name it) holds for every
    // voice and key track the source track's channels went to.
    if (isMetaOf(e, 0x20) || isMetaOf(e, 0x21)) return {first, staffTracks(entry, staff)};
    // Status below 0xF0 marks channel events; on any staff that is not percussion their count is
    // 0, so they are not copied.
    if (!e.bytes.empty() && e.bytes[0] < 0xF0) {
        // The drum kit: a stave of other voices sent it with its own programs.
        return {first, plyIsPercussionStaff(entry, staff) ? 1 : 0};
    }
    // Any other event (SysEx or other meta) goes to the staff's first track only.
    return {first, 1};
}

int plyEmitSourceEvent(EntryPlayer& player, int track, std::span<const std::uint8_t> bytes) {
    CMidiTrackStream* stream = player.stream(track);
    if (stream == nullptr) return 0;
    const int delta = plyEmitDelta(player, track);
    // The bytes are appended as they are, so a source event must already carry its own status and
    // any length.
    if (delta < 0 || !stream->append(bytes)) return -1;
    return delta + static_cast<int>(bytes.size());
}

int midiWriteSourceOpening(ProjectEntry& entry) {
    EntryPlayer& player = plyEntryPlayer(entry);
    const PipelineEntryModel* model = cnvEntryModelIf(entry);
    // Only an export with a pipeline model copies the source's opening.
    if (player.mode != kPlayerExport || model == nullptr) return 0;
    int total = 0;
    for (std::size_t t = 0; t < model->sourceEvents.size(); ++t) {
        for (const SourceMidiEvent& e : model->sourceEvents[t]) {
            // Only events at start 0 are copied; the break stops each track at its first later
            // event.
            if (e.start > 0) break;
            const SourceEventTracks to = plySourceEventTracks(entry, static_cast<int>(t), e);
            for (int track = to.first; track < to.first + to.count; ++track) {
                const int bytes = plyEmitSourceEvent(player, track, e.bytes);
                if (bytes < 0) return -1;
                // Set-up events count into the opening, so a track that got nothing else is still
                // empty for midiWriteSmf; other events only add to the total.
                total += isSetUp(e) ? addOpening(player, track, bytes) : bytes;
            }
        }
    }
    return total;
}

int plyWriteConductorHeader(ProjectEntry& entry, std::string_view copyright) {
    EntryPlayer& player = plyEntryPlayer(entry);
    std::string name;
    if (entry.kind == EntryKind::Midi) {
        // The source's own conductor name (the song's title) is kept; the
        // first staff's name stands in where the source had none.
        name = !entry.trackNames.empty() && !entry.trackNames[0].empty() ? entry.trackNames[0]
                                                                         : cnvEntryStaveName(entry, 0);
    } else {
        // Entries that are not MIDI take the file's stem as their name.
        name = entry.Filename.stem().string();
    }
    // Track 0 gets meta type 0x03 (track name), cut to 256 bytes.
    const int a = plyEmitText(player, 0, 0x03, name, 256);
    // The source's own copyright stays the file's; ours is then a text.
    const bool own = entry.kind == EntryKind::Midi && sourceHasCopyright(entry);
    const int b = plyEmitText(player, 0, own ? 0x01 : 0x02, copyright, 256);
    // -1 if either text failed, otherwise the bytes of both.
    return a < 0 || b < 0 ? -1 : a + b;
}

int midiWriteTrackNames(ProjectEntry& entry) {
    EntryPlayer& player = plyEntryPlayer(entry);
    if (player.mode != kPlayerExport) return 0;
    int total = 0;
    // The table is built once, so no staff's first track is recounted in the loop.
    const OutputTrackTable table(entry);
    // A drum track is named in the user's language, as the pages name it.
    const auto language = [&entry](int id) { return entry.project != nullptr ? entry.project->shell().languageString(id) : std::string(); };
    for (int staff = 0; staff < table.staves(); ++staff) {
        const std::string name = cnvEntryStaveName(entry, staff);
        const int first = table.firstTrack(staff);
        const int tracks = table.tracks(staff);
        const bool percussion = table.isPercussion(staff);
        for (int i = 0; i < tracks; ++i) {
            std::string text = name;
            if (percussion) {
                const auto& records = entry.instruments[static_cast<std::size_t>(staff)];
                // Track i of a drum staff is named for the key of record i; tracks beyond the
                // records take the staff's name.
                text = static_cast<std::size_t>(i) < records.size() ? cnvPercussionKeyShownName(records[static_cast<std::size_t>(i)].PercNote, language)
                                                                     : name;
            } else if (tracks > 1) {
                // Several voice tracks are numbered from 1, as in name-1 and name-2.
                text = name + "-" + std::to_string(i + 1);
            }
            const int bytes = plyEmitText(player, first + i, 0x03, text, 255);
            if (bytes < 0) return -1;
            // Names count into the opening, so a track holding only its name can still be left
            // out.
            total += addOpening(player, first + i, bytes);
        }
    }
    return total;
}

int midiWriteSmf(ProjectEntry& entry, const std::filesystem::path& path, bool closeTracks, int trackCount,
                 int division) {
    EntryPlayer& player = plyEntryPlayer(entry);
    // A negative trackCount counts the tracks from the entry without the forced extras, and also
    // turns on the leaving out of opening-only voices below.
    const int count = trackCount >= 0 ? trackCount : plyCountOutputTracks(entry, nullptr, nullptr, false);
    // The streams must already be allocated for every counted track.
    if (static_cast<std::size_t>(count) > player.streams.size()) return kMidiWriteError;
    if (closeTracks) {
        for (int t = 0; t < count; ++t) {
            // pending is zeroed so that end of track follows the track's last event with delta 0.
            player.pending[static_cast<std::size_t>(t)] = 0;
            const int delta = plyEmitDelta(player, t);
            const int end = scorecore::scMidiPutMeta(player.stream(t), 0x2F, {});
            if (delta < 0 || end < 0) return kMidiWriteError;
            // End of track counts into the opening as well, so a voice holding only its opening
            // and end still counts as empty.
            addOpening(player, t, delta + end);
        }
    }
    std::vector<const CMidiTrackStream*> tracks;
    for (int t = 0; t < count; ++t) {
        const auto i = static_cast<std::size_t>(t);
        // A voice that holds nothing but its opening is left out of a counted export.
        if (trackCount < 0 && t > 0 && player.streams[i].length() <= player.openingLength[i]) continue;
        tracks.push_back(&player.streams[i]);
    }
    // An empty path means the entry's convertedMidiPath.
    return writeFile(path.empty() ? entry.convertedMidiPath : path, tracks, division);
}

// --- percussion split ------------------------------------------------------

namespace {

// The output tracks of one source track that plays n > 1 percussion keys.
class TrackSplitter {
public:
    // keys_ has one slot per output track, kFree until a note-on claims it; pending_ holds each
    // track's ticks since its last written event.
    explicit TrackSplitter(std::vector<CMidiTrackStream>& out, std::size_t first, std::size_t n)
        : out_(out), first_(first), keys_(n, kFree), pending_(n, 0) {}

    int run(std::span<const std::uint8_t> chunk);

private:
    static constexpr int kFree = -1;

    int write(std::size_t i, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data = {});
    int toAll(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data = {});
    std::size_t trackOfNote(const smf::SmfEvent& e);

    std::vector<CMidiTrackStream>& out_;
    std::size_t first_;
    std::vector<int> keys_;
    std::vector<std::int64_t> pending_;
    // The next track to hand to a key not seen before.
    std::size_t nextNew_ = 0;
};

int TrackSplitter::write(std::size_t i, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data) {
    // A variable-length quantity takes at most four bytes.
    std::array<std::uint8_t, 4> quantity{};
    const int n = scorecore::scMidiPutVarLen(quantity, pending_[i]);
    if (n == 0) return kMidiNotMidiFile;  // a track longer than a delta can say
    // Only the track written to resets its pending ticks; the others keep adding, so their next
    // delta spans the events they did not get.
    pending_[i] = 0;
    CMidiTrackStream& stream = out_[first_ + i];
    // The delta goes first, then the head and any data.
    if (!stream.append(std::span(quantity.data(), static_cast<std::size_t>(n))) || !stream.append(head, data)) {
        return kMidiOutOfMemory;
    }
    return 0;
}

int TrackSplitter::toAll(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data) {
    // Each output track gets its own copy, with its own delta.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (const int r = write(i, head, data); r != 0) return r;
    }
    return 0;
}

// The track a note goes to: the one holding its key; a note-off without one
// goes to the first track in use; a note-on with a new key to the next
// track in order of first use. Only the drum channel's keys were counted,
// so notes of other channels stay on the first track, and new keys cannot
// outnumber the tracks (should they, they share the last one).
std::size_t TrackSplitter::trackOfNote(const smf::SmfEvent& e) {
    if (e.channel() != smf::kPercussionChannel) return 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == e.data1) return i;
    }
    if (e.isNoteOff()) {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] != kFree) return i;
        }
        return 0;
    }
    const std::size_t i = std::min(nextNew_, keys_.size() - 1);
    ++nextNew_;
    return i;
}

int TrackSplitter::run(std::span<const std::uint8_t> chunk) {
    smf::SmfTrackCursor cursor(chunk);
    smf::SmfEvent e;
    int result = 0;
    while ((result = cursor.next(e)) > 0) {
        // Each delta is added to every track's pending ticks: key 36 after 10 ticks goes to track
        // 0, key 38 after 5 more to track 1 with delta 15, and track 0 keeps 5 pending.
        for (std::int64_t& p : pending_) p += e.delta;
        if (!e.isChannel()) {
            // The head is rebuilt as status, the meta type for meta events, then the data length.
            std::vector<std::uint8_t> head{e.status};
            if (e.status == 0xFF) head.push_back(e.metaType);
            // Every system event of a file carries its length, as the reader takes it.
            std::array<std::uint8_t, 4> length{};
            const int n = scorecore::scMidiPutVarLen(length, static_cast<std::int64_t>(e.data.size()));
            head.insert(head.end(), length.begin(), length.begin() + n);
            if (const int r = toAll(head, e.data); r != 0) return r;
            // End of track is first copied to every track and then ends the run.
            if (e.isMeta(smf::kMetaEndOfTrack)) return 0;
            continue;
        }
        const int command = e.command();
        std::array<std::uint8_t, 3> bytes{e.status, e.data1, e.data2};
        // Program change and channel pressure carry one data byte; other channel messages carry
        // two.
        const std::size_t size = command == 0xC0 || command == 0xD0 ? 2 : 3;
        // Channel messages that are not notes go to every track.
        if (command != 0x80 && command != 0x90) {
            if (const int r = toAll(std::span(bytes.data(), size)); r != 0) return r;
            continue;
        }
        const std::size_t i = trackOfNote(e);
        // A note-on on the drum channel claims its track for that key; keys are never freed, so
        // later notes of that key go back to the same track.
        if (e.isNoteOn() && e.channel() == smf::kPercussionChannel) keys_[i] = e.data1;
        if (const int r = write(i, std::span(bytes.data(), size)); r != 0) return r;
    }
    // The reader's last result: 0 at the end of the data, or a negative code.
    return result;
}

int splitAndWrite(const std::filesystem::path& source, const std::filesystem::path& target,
                  platform::ScopedTempFile* own) {
    MidiPercussionTable table;
    // keyCounts gives the number of percussion keys found in each track.
    if (const int r = ReadMidiTracks(nullptr, source, table); r != 0) return r;
    smf::SmfFile file;
    if (const int r = file.open(source); r != 0) return r;
    const smf::SmfHeader& header = file.header();
    // Voices per source track: its percussion keys, a track with none counting one.
    std::vector<std::size_t> voices(static_cast<std::size_t>(header.trackCount), 1);
    std::size_t outputTracks = 0;
    for (std::size_t t = 0; t < voices.size(); ++t) {
        if (t < table.keyCounts.size()) voices[t] = std::max<std::size_t>(1, table.keyCounts[t]);
        outputTracks += voices[t];
    }
    // Equal counts mean every track takes one voice.
    if (outputTracks == voices.size()) {
        // Nothing to split: the file as it is. The caller's own scratch file
        // is on the disk already and need not be written a second time.
        if (own != nullptr && own->moveTo(target)) return 0;
        return platform::copyFile(source, target, true) ? 0 : kMidiCannotCreate;
    }
    if (outputTracks > 0xFFFF) return kMidiNotMidiFile;  // more than a header can announce
    // One stream for each output track.
    std::vector<CMidiTrackStream> out(outputTracks);
    std::vector<std::uint8_t> chunk;
    std::size_t next = 0;
    for (std::size_t t = 0; t < voices.size(); ++t) {
        // Chunks are read in order, matching voices by index.
        if (const int r = file.readTrack(chunk); r != 0) return r;
        if (voices[t] <= 1) {
            // A track with one voice is copied byte for byte.
            if (!out[next].append(chunk)) return kMidiOutOfMemory;
        } else {
            TrackSplitter splitter(out, next, voices[t]);
            if (const int r = splitter.run(chunk); r != 0) return r;
        }
        // next moves past all of this track's voices, so one splitter's tracks are consecutive.
        next += voices[t];
    }
    std::vector<const CMidiTrackStream*> tracks;
    for (const CMidiTrackStream& s : out) tracks.push_back(&s);
    // The source's division is kept; a division of 0 becomes 480 in writeFile.
    return writeFile(target, tracks, header.division);
}

}  // namespace

// Running out of memory, as bad_alloc or length_error, comes back as kMidiOutOfMemory.
int midiSplitAndWrite(const std::filesystem::path& source, const std::filesystem::path& target) {
    try {
        return splitAndWrite(source, target, nullptr);
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    } catch (const std::length_error&) {
        return kMidiOutOfMemory;
    }
}

// When nothing needs splitting, the temporary source may be moved onto the target instead of
// copied.
int midiSplitAndWrite(platform::ScopedTempFile& source, const std::filesystem::path& target) {
    try {
        return splitAndWrite(source.path(), target, &source);
    } catch (const std::bad_alloc&) {
        return kMidiOutOfMemory;
    } catch (const std::length_error&) {
        return kMidiOutOfMemory;
    }
}

}  // namespace qvp3
