/*
 * Builds a Standard MIDI File from a play model in render mode, and outside it sends channel
 * messages straight to a MIDI output device. Each put call turns one event into bytes: the track's
 * pending delta as a variable-length quantity, then the event. These bytes are appended to that
 * track's stream, and the delta is zeroed. The set-up variants also add their bytes to the track's
 * header size, so a track that holds nothing beyond its set-up can be told apart from one with
 * music. renderWriteMidiFile runs last: it ends every track, picks the tracks worth writing, and
 * streams the header and track chunks through an atomic file writer.
 */
#include "play/render_output.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "play/play_model.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::kErrCreate;
using scorecore::kErrOutOfMemory;
using scorecore::kErrWrite;
using scorecore::kOk;

namespace {

bool rendering(const PlayScore& file) { return file.playModeNow() == kModeRender; }

bool knownTrack(const PlayScore& file, int32_t track) { return file.render.has(track); }

// The pending delta as a variable-length quantity; a negative counter counts
// as 0 and one past the largest quantity as that.
int deltaBytes(int delta, std::span<uint8_t, 4> out) {
    // Clamping keeps the quantity within the four bytes the span holds, whatever the delta counter
    // holds.
    return scorecore::scMidiPutVarLen(out, std::clamp<int64_t>(delta, 0, scorecore::kMidiVarLenMax));
}

// Appends delta + head + tail to the track as one piece, so that a failure
// leaves neither a lone delta nor half an event. The bytes appended.
int appendEvent(PlayScore& file, int32_t track, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    const auto t = static_cast<std::size_t>(track);
    int& delta = file.render.delta(track);
    std::array<uint8_t, 16> buffer{};
    // The delta takes at most four bytes, so a head of up to 12 bytes fits behind it; a larger
    // head is refused before anything is appended.
    const int n = deltaBytes(delta, std::span<uint8_t, 4>(buffer.data(), 4));
    const auto used = static_cast<std::size_t>(n);
    if (head.size() > buffer.size() - used) return kErrOutOfMemory;
    std::copy(head.begin(), head.end(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    if (!file.render.streams[t].append(std::span(buffer.data(), used + head.size()), tail)) return kErrOutOfMemory;
    // Only reached after a successful append, so a failed append keeps the pending delta for the
    // next event.
    delta = 0;
    return static_cast<int>(used + head.size() + tail.size());
}

uint8_t dataByte(uint8_t value) { return std::min<uint8_t>(value, 127); }

// Only channel voice messages (note-off through pitch bend) pass; system and meta status bytes are
// refused.
bool channelStatus(uint8_t status) { return status >= 0x80 && status <= 0xEF; }

void countSetUp(PlayScore& file, int32_t track, int bytes) {
    // Non-positive counts are skipped, so failures (negative codes) and live sends (0) never
    // change the set-up size.
    if (bytes > 0 && knownTrack(file, track)) file.render.headerSizes[static_cast<std::size_t>(track)] += bytes;
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    // Most significant byte first, as chunk lengths in a MIDI file are stored; 0x1234 gives 00 00
    // 12 34.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

CRenderTrackSlot renderTrackSlot(PlayScore& file, int32_t track) {
    // An empty slot stands for not rendering or an unknown track.
    if (!rendering(file) || !knownTrack(file, track)) return {};
    return {&file.render.streams[static_cast<std::size_t>(track)], &file.render.delta(track)};
}

int renderPutShort(PlayScore& file, int32_t track, uint8_t status, uint8_t data1, uint8_t data2,
                   platform::MidiOutDevice* device) {
    if (!channelStatus(status)) return 0;
    const uint8_t d1 = dataByte(data1);
    const uint8_t d2 = dataByte(data2);
    // Live playback writes nothing to a track, so it returns 0 bytes; a null device falls back to
    // the file's own output.
    if (!rendering(file)) {
        scorecore::scMidiSendShort(status, d1, d2, device != nullptr ? device : file.midiOut);
        return 0;
    }
    if (!knownTrack(file, track)) return 0;
    // Program change and channel pressure carry one data byte; for example 0xC3 with program 40
    // and a zero delta appends 00 C3 28, 3 bytes.
    const bool oneDataByte = status >= 0xC0 && status <= 0xDF;
    const std::array<uint8_t, 3> message{status, d1, d2};
    return appendEvent(file, track, std::span(message.data(), oneDataByte ? 2 : 3), {});
}

int renderPutMeta(PlayScore& file, int32_t track, uint8_t type, std::span<const uint8_t> data) {
    if (!rendering(file) || !knownTrack(file, track)) return 0;
    // The length must fit a variable-length quantity; head is 0xFF, type, then that length in up
    // to four bytes.
    if (data.size() > static_cast<uint64_t>(scorecore::kMidiVarLenMax)) return kErrOutOfMemory;
    std::array<uint8_t, 6> head{0xFF, type};
    const int sizeBytes =
        scorecore::scMidiPutVarLen(std::span<uint8_t, 4>(head.data() + 2, 4), static_cast<int64_t>(data.size()));
    return appendEvent(file, track, std::span(head.data(), 2 + static_cast<std::size_t>(sizeBytes)), data);
}

int renderPutSetUpShort(PlayScore& file, int32_t track, uint8_t status, uint8_t data1, uint8_t data2,
                        platform::MidiOutDevice* device) {
    const int n = renderPutShort(file, track, status, data1, data2, device);
    countSetUp(file, track, n);
    return n;
}

int renderPutSetUpMeta(PlayScore& file, int32_t track, uint8_t type, std::span<const uint8_t> data) {
    const int n = renderPutMeta(file, track, type, data);
    countSetUp(file, track, n);
    return n;
}

int renderPutSetUpText(PlayScore& file, int32_t track, uint8_t type, std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return renderPutSetUpMeta(file, track, type, std::span(bytes, text.size()));
}

int renderFlushDelta(PlayScore& file, int32_t track) {
    if (!rendering(file) || !knownTrack(file, track)) return 0;
    return appendEvent(file, track, {}, {});
}

void renderAdvance(PlayScore& file, int64_t ticks) {
    if (rendering(file)) file.render.advance(ticks);
}

int renderPutTempo(PlayScore& file, int32_t tempo) {
    // The microseconds per quarter go out as three bytes, big-endian; any bits above 24 are
    // dropped.
    const uint32_t us = scorecore::scMidiTempoMicroseconds(tempo);
    const std::array<uint8_t, 3> data{static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                                      static_cast<uint8_t>(us)};
    return renderPutMeta(file, 0, 0x51, data);
}

int renderPutTimeSignature(PlayScore& file, const scorecore::CMeter& meter) {
    // beats must fit a data byte, and unitIndex is stored as the power of two of the note value;
    // 6/8 gives 6 and 3.
    if (meter.beats < 1 || meter.beats > 255 || meter.unitIndex < 0 || meter.unitIndex > 12) return 0;
    const std::array<uint8_t, 4> data{static_cast<uint8_t>(meter.beats), static_cast<uint8_t>(meter.unitIndex),
                                      scorecore::scMidiClocksPerClick(meter.unitIndex), 8};
    return renderPutMeta(file, 0, 0x58, data);
}

int renderPutKeySignature(PlayScore& file, int32_t fifths, int32_t mode) {
    const std::array<uint8_t, 2> data{static_cast<uint8_t>(static_cast<int8_t>(std::clamp(fifths, -7, 7))),
                                      static_cast<uint8_t>(mode == 1 ? 0 : 1)};
    return renderPutMeta(file, 0, 0x59, data);
}

int actualizePlaybackSound(PlayScore& file, int32_t staff, int32_t voice, platform::MidiOutDevice* device) {
    if (file.instruments.at(staff, voice) == nullptr) return 0;
    const uint8_t channel = file.instruments.midiChannel(staff, voice);
    const uint8_t program = file.instruments.midiProgram(staff, voice, true);
    // Outside render mode the track is ignored by renderPutShort, so 0 is enough.
    int32_t track = 0;
    if (rendering(file)) {
        track = trackOfVoice(file.instruments, file.voiceCounts, file.controls.playConditions(), staff, voice);
        if (track < 0) return 0;
    }
    // A program change on the voice's channel; a voice with no track in render mode writes
    // nothing.
    return renderPutShort(file, track, static_cast<uint8_t>(0xC0 | channel), program, 0, device);
}

std::string renderTrackName(std::string_view scannedName) {
    // Either slash separates directories; "scores/song.v2.xml" gives "song.v2".
    const std::size_t separator = scannedName.find_last_of("\\/");
    const std::string_view base =
        separator == std::string_view::npos ? scannedName : scannedName.substr(separator + 1);
    const std::size_t dot = base.find_last_of('.');
    // A name whose only dot leads it, such as ".mid", is kept whole.
    if (dot == std::string_view::npos || dot == 0) return std::string(base);
    return std::string(base.substr(0, dot));
}

int renderTrackZeroHeader(PlayScore& file) {
    if (!rendering(file)) return kOk;
    if (renderPutSetUpText(file, 0, kMetaTrackName, renderTrackName(file.fnScanned)) < 0) return kErrOutOfMemory;
    std::string copyright;
    try {
        copyright.push_back(static_cast<char>(0xA9));
        copyright += kRenderBanner;
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    if (renderPutSetUpText(file, 0, kMetaCopyright, copyright) < 0) return kErrOutOfMemory;
    return kOk;
}

void renderReserveTracks(PlayScore& file, uint64_t playConditions) {
    if (!rendering(file)) return;
    // A head takes a note-on and a note-off with their deltas, about 8 bytes
    // on average; the names and set-up of a track fit in the rest. A track
    // that needs more grows as before.
    constexpr std::size_t kBytesPerHead = 9;
    constexpr std::size_t kBytesPerTrack = 256;
    // Every track starts with room for its names and set-up; the loops below add room for notes.
    std::vector<std::size_t> bytes(file.render.streams.size(), kBytesPerTrack);
    const int32_t staves = std::min(static_cast<int32_t>(file.voiceCounts.size()), file.events.rowCount());
    for (int32_t s = 0; s < staves; ++s) {
        for (int32_t v = 0; v < file.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
            const int32_t track = trackOfVoice(file.instruments, file.voiceCounts, playConditions, s, v);
            // Voices without a track, or mapped past the stream count, reserve nothing.
            if (track < 0 || static_cast<std::size_t>(track) >= bytes.size()) continue;
            for (const scorecore::CScoreEvent& e : file.events.events(s, v)) {
                bytes[static_cast<std::size_t>(track)] +=
                    kBytesPerHead * static_cast<std::size_t>(std::clamp(e.headCount, 0, scorecore::kMaxHeads));
            }
        }
    }
    // Track 0 takes the tempo, meter and key marks, about as many bytes each.
    const int32_t global = file.events.globalRow();
    if (global >= 0 && !bytes.empty()) bytes[0] += kBytesPerHead * file.events.events(global, 0).size();
    for (std::size_t t = 0; t < bytes.size(); ++t) file.render.streams[t].reserve(bytes[t]);
}

int renderMetronomeTrack(PlayScore& file, int32_t track) {
    if (!rendering(file) || !knownTrack(file, track)) return kOk;
    // An out-of-range channel from the metronome settings is clamped to the last channel.
    const auto channel = static_cast<uint8_t>(std::min<uint8_t>(file.metronom.Channel, kChannels - 1));
    // The drum channel's levels are the drums': the clicks' volume is in their
    // velocities there (CMetronom).
    if (channel != scorecore::kPercussionChannel) {
        const uint8_t volume = dataByte(file.metronom.Volume);
        const auto status = static_cast<uint8_t>(0xB0 | channel);
        // Controller 7 is channel volume and controller 10 is pan; the values written are recorded
        // so later set-up sees them as current.
        if (renderPutSetUpShort(file, track, status, 7, volume) < 0) return kErrOutOfMemory;
        file.lastVolume[channel] = volume;
        if (renderPutSetUpShort(file, track, status, 10, kDefaultPan) < 0) return kErrOutOfMemory;
        file.lastPan[channel] = kDefaultPan;
    }
    if (renderPutSetUpText(file, track, kMetaTrackName, kMetronomeTrackName) < 0) return kErrOutOfMemory;
    return kOk;
}

namespace {

// Every track ends with a zero delta and the end-of-track event, counted as
// set-up so that it does not make an empty track look used.
int endTracks(PlayScore& file) {
    for (int32_t t = 0; t < file.render.count(); ++t) {
        // Tracks are numbered from 0 without gaps, so the first unknown track ends the loop.
        if (!knownTrack(file, t)) break;
        // A zero delta puts the end-of-track at the time of the track's last event, dropping any
        // advance not yet written.
        file.render.delta(t) = 0;
        if (renderPutSetUpMeta(file, t, kMetaEndOfTrack, {}) < 0) return kErrOutOfMemory;
    }
    return kOk;
}

// The tracks the file holds: track 0 and those that hold more than their
// set-up, in track order; false when the file cannot say so many tracks.
bool writtenTracks(const PlayScore& file, std::vector<std::size_t>& written) {
    const CRenderTracks& r = file.render;
    written.assign(1, 0);
    for (std::size_t t = 1; t < r.streams.size() && t < r.headerSizes.size(); ++t) {
        // A stream longer than its set-up holds events; track 0 is written even when it holds only
        // set-up.
        if (static_cast<int64_t>(r.streams[t].length()) > r.headerSizes[t]) written.push_back(t);
    }
    // The header keeps the track count in 16 bits, and a division with the top bit set would mean
    // time-code timing, so ticks per quarter must lie in 1..0x7FFF.
    return written.size() <= 0xFFFF && file.ticksPerQuarter >= 1 && file.ticksPerQuarter <= 0x7FFF;
}

// The header chunk and the track chunks, each straight from its stream: the
// file is never held a second time in one block.
bool writeChunks(const PlayScore& file, const std::vector<std::size_t>& written, platform::AtomicFileWriter& writer) {
    const CRenderTracks& r = file.render;
    scorecore::CMidiFileHeader header;
    // Format 1: simultaneous tracks, with tempo, meter and key on track 0.
    header.format = 1;
    header.tracks = static_cast<uint16_t>(written.size());
    header.division = static_cast<uint16_t>(file.ticksPerQuarter);
    const auto head = scorecore::scMidiFillFileHeader(header);
    if (!writer.write(head.data(), head.size())) return false;
    for (std::size_t t : written) {
        std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
        putBigEndian32(chunk, r.streams[t].length());
        const auto body = r.streams[t].bytes();
        // An empty body is not passed to the writer; the chunk still carries its 8-byte head with
        // length 0.
        if (!writer.write(chunk.data(), chunk.size()) || (!body.empty() && !writer.write(body.data(), body.size()))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool renderTargetIsSource(const PlayScore& file, const std::filesystem::path& target) {
    return platform::isSameFile(target, std::filesystem::path(file.fnScanned)) ||
           platform::isSameFile(target, std::filesystem::path(file.fnOriginal));
}

int renderWriteMidiFile(PlayScore& file, const std::filesystem::path& target) {
    // Refusing the scanned or original file comes before any state check, so a source is never
    // opened for writing.
    if (renderTargetIsSource(file, target)) return kErrCreate;
    if (!rendering(file) || file.render.count() < 1 || !knownTrack(file, 0)) return kErrWrite;
    // endTracks appends the end-of-track events to the streams themselves, before the chunks are
    // measured.
    if (endTracks(file) != kOk) return kErrOutOfMemory;
    std::vector<std::size_t> written;
    try {
        if (!writtenTracks(file, written)) return kErrWrite;
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    platform::AtomicFileWriter writer(target);
    if (!writer.open()) {
        file.logStep("mxmlPlayProc", writer.error());
        return kErrCreate;
    }
    bool ok = false;
    try {
        // commit runs only after every chunk has been written; on any failure the target is left
        // as it was.
        ok = writeChunks(file, written, writer) && writer.commit();
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;  // the writer drops what it wrote
    }
    if (!ok) {
        file.logStep("mxmlPlayProc", writer.error());
        return kErrWrite;
    }
    return kOk;
}

}  // namespace scoreconv
