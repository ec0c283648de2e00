// The render host: events into the instruments, their outputs mixed, blocks
// delivered to the output device or returned for a file.
#include "qvp3_audio/vst_render_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "scorecore/sc_util.h"

namespace qvp3 {
namespace {

using namespace qvp3::vst;

// Track kinds 1 and 3 are both handled as percussion by SentNoteMessage and TrackInstrument.
bool isPercussionKind(std::int32_t kind) { return kind == 1 || kind == 3; }

// The gains of an instance from a pan, under its lock: the render mixes with them.
void setPan(CEffect* effect, std::int32_t pan) {
    // Only CMyVSTEffect has gains. Any other CEffect, and a null pointer, is left unchanged.
    auto* vst = dynamic_cast<CMyVSTEffect*>(effect);
    if (vst == nullptr) return;
    std::lock_guard lock(vst->lock);
    if (pan < 0) {
        // No pan in the file: as loaded, both sides at full level.
        vst->leftGain = 1.0f;
        vst->rightGain = 1.0f;
    } else {
        audSetPan(*vst, pan);
    }
}

}  // namespace

CMyVSTHost::CMyVSTHost() : CMyVSTHost(std::make_unique<CSpecDSoundOutDevice>()) {}

// The device gets the render worker before anything runs. For each of the two channels, a zeroed
// silence buffer and a mix buffer are made, and their pointers are kept in arrays because the
// processing calls take channel-pointer lists. The queue is sized once, so QueueEvent drops events
// rather than allocating.
CMyVSTHost::CMyVSTHost(std::unique_ptr<CSpecDSoundOutDevice> device) : dsound(std::move(device)) {
    if (dsound) dsound->SetRenderWorker(&worker);
    for (std::size_t c = 0; c < 2; ++c) {
        silence_[c].assign(kRenderSilenceFrames, 0.0f);
        silencePointers_[c] = silence_[c].data();
        mix_[c].assign(kRenderMixFrames, 0.0f);
        mixPointers_[c] = mix_[c].data();
    }
    queue_.resize(kRenderQueueEvents);
}

// Output stops first, which also delivers any queued note-offs. Then the device closes and the
// worker stops, and only after that does RemoveAll unload the instances.
CMyVSTHost::~CMyVSTHost() {
    StopOutput();
    if (dsound) dsound->Close();
    worker.Stop();
    RemoveAll();
}

// --- outputs -----------------------------------------------------------------------

bool CMyVSTHost::OpenOutput(std::uint32_t& blockFrames, const std::string& deviceName) {
    // A device name containing kAsioNamePrefix opens the ASIO host with the part after the prefix.
    // Any other name opens the sound device. outputName is set only on success.
    outputName.clear();
    const std::size_t asio = deviceName.find(kAsioNamePrefix);
    if (asio != std::string::npos) {
        outputKind = 1;
        if (dsound) dsound->Close();
        output = nullptr;
        // The ASIO host may change the size it was asked for. The agreed size goes back through
        // blockFrames and into the plug-ins, and the host's sample rate follows the ASIO device's.
        auto size = static_cast<std::int32_t>(blockFrames);
        if (asioHost == nullptr || !asioHost->Open(deviceName.substr(asio + std::string_view(kAsioNamePrefix).size()), size)) {
            return false;
        }
        SetSampleRate(static_cast<float>(asioHost->SampleRate()));
        blockFrames = static_cast<std::uint32_t>(size);
        if (!SetBlockSize(size)) return false;
        outputName = deviceName;
        return true;
    }
    outputKind = 2;
    // A started ASIO host is stopped because RenderBlock writes to a started ASIO host in
    // preference to the sound device.
    if (asioHost != nullptr && asioHost->IsStarted()) asioHost->Stop();
    if (!dsound || !dsound->OpenByName(deviceName, blockFrames)) {
        output = nullptr;
        return false;
    }
    output = dsound.get();
    // The device plays 44.1 kHz whatever a server opened before it ran at.
    SetSampleRate(static_cast<float>(kRenderWaveRate));
    if (!SetBlockSize(static_cast<std::int32_t>(blockFrames))) return false;
    outputName = deviceName;
    return true;
}

// Starts the worker if it is not running, then only the device OpenOutput chose, and only if that
// device is open. outputRunning becomes true even when neither device is open.
void CMyVSTHost::StartOutput() {
    if (outputRunning) return;
    if (!worker.running()) worker.Start();
    if (outputKind == 1 && asioHost != nullptr && asioHost->IsOpen()) asioHost->Start();
    if (outputKind == 2 && dsound && dsound->IsOpen()) dsound->Play();
    outputRunning = true;
}

void CMyVSTHost::StopOutput() {
    if (!outputRunning) return;
    if (dsound) dsound->Stop();
    if (asioHost != nullptr) asioHost->Stop();
    outputRunning = false;
    // A Stop just before queued note-offs no block would take: the notes
    // would hang in the instruments and sound when the output plays again.
    DeliverQueuedEvents();
}

// Renders queued events into the instruments while nothing plays, with silence as input and the
// output thrown away. It does nothing during playback, without tracks, or when the queue is empty
// and no ended notes are being watched. The slot lock is held throughout.
void CMyVSTHost::DeliverQueuedEvents() {
    if (playing_.load() || tracks == nullptr || (queuedEvents() == 0 && endingFrames_.load() < 0)) return;
    std::lock_guard slots(slotLock());
    // One block at the current block size, kept between 1 and kRenderMixFrames frames. For
    // example, a blockSize of 0 renders 1 frame.
    const std::uint32_t frames = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::max(blockSize, 1)), 1,
                                                           kRenderMixFrames);
    // With playback stopped, BuildEventLists gives every event a delta of 0, so all of them land
    // on the block's first frame.
    const std::uint32_t consumed = BuildEventLists(frames, 0.0, static_cast<double>(sampleRate));
    // The release of the ended notes is rendered here, where no device plays it.
    bool first = true;
    do {
        // Only the first pass carries the events, and they are consumed right after it, so any
        // queued meanwhile stay. Later passes only render the release until WatchEndedNotes sets
        // endingFrames_ to -1, which it does once the outputs are quiet or kNoteEndFrames frames
        // have been rendered.
        for (std::uint32_t t = FirstPlayingTrack(); t < PlayingTrackEnd(); ++t) {
            if (CMyVSTEffect* effect = TrackEffect(t)) {
                ProcessEffect(*effect, silencePointers_.data(), frames, 2, first ? &eventLists_[t] : nullptr);
            }
        }
        if (first) ConsumeEvents(consumed);
        first = false;
        if (endingFrames_.load() >= 0) WatchEndedNotes(frames);
    } while (endingFrames_.load() >= 0);
    // No mix runs here, so the pans met in the events are applied straight to the instances.
    SettlePanChanges();
}

// endingFrames_ counts the frames rendered since the release. For example, a count of 0 and a
// block of 512 gives 512. While some output still reaches kSilentLevel and the count is under
// kNoteEndFrames, counting goes on. Otherwise watching stops at -1, and any instance still
// sounding is suspended and resumed.
void CMyVSTHost::WatchEndedNotes(std::uint32_t frames) {
    const auto sounds = [frames](CMyVSTEffect& effect) {
        for (const float* out : effect.outputs()) {
            if (std::any_of(out, out + frames, [](float x) { return std::abs(x) >= kSilentLevel; })) return true;
        }
        return false;
    };
    bool any = false;
    // The scan stops at the first track that still sounds.
    for (std::uint32_t t = FirstPlayingTrack(); t < PlayingTrackEnd() && !any; ++t) {
        if (CMyVSTEffect* effect = TrackEffect(t)) any = sounds(*effect);
    }
    const std::int64_t rendered = endingFrames_.load() + frames;
    if (any && rendered < static_cast<std::int64_t>(kNoteEndFrames)) {
        endingFrames_ = rendered;
        return;
    }
    endingFrames_ = -1;
    if (!any) return;
    for (std::uint32_t t = FirstPlayingTrack(); t < PlayingTrackEnd(); ++t) {
        CMyVSTEffect* effect = TrackEffect(t);
        if (effect == nullptr || !sounds(*effect)) continue;
        std::lock_guard lock(effect->lock);
        effect->EffMainsChanged(false);
        effect->EffMainsChanged(true);
    }
}

std::unique_ptr<CEffect> CMyVSTHost::CreateEffect() { return std::make_unique<CMyVSTEffect>(this); }

// --- playback ----------------------------------------------------------------

bool CMyVSTHost::StartPlayback(platform::MessageTarget* endWindow, bool offline) {
    // A second start, or a start with no tracks, is refused. An offline run gets no window and no
    // message, so PullEvents posts nothing at its end.
    if (playing_.load() || tracks == nullptr) return false;
    endWindow_ = offline ? nullptr : endWindow;
    endMessage_ = offline ? 0 : WM_PLAYBACK_ENDED;
    {
        // The cursors are rewound under the track lock, which RenderInto only tries, so a block
        // never pulls from a tracker that is halfway rewound.
        std::lock_guard lock(trackLock_);
        for (TrackNoteState& t : tracks->tracks) t.queue.cursor = 0;
        tracks->currentTrack = 0;
        tracks->releaseTrack = 0;
    }
    restart_ = true;
    endingFrames_ = -1;
    state_ = offline ? kRenderStateOffline : kRenderStateRealTime;
    // Plug-ins read this through audioMasterGetCurrentProcessLevel.
    processLevel = offline ? kVstProcessOffline : kVstProcessRealtime;
    playing_ = true;
    return true;
}

bool CMyVSTHost::StopPlayback() {
    // exchange makes a call when nothing plays a no-op that still answers true. Only a real-time
    // run queues the release of its notes; a file render's are not queued here.
    if (!playing_.exchange(false)) return true;
    const bool toFile = state_.load() == kRenderStateOffline;
    state_ = kRenderStateIdle;
    if (!toFile) QueueReleaseAll();
    endWindow_ = nullptr;
    endMessage_ = 0;
    return true;
}

void CMyVSTHost::QueueReleaseAll() {
    if (tracks == nullptr) return;
    // Every sounding note ends; a drum track's notes end on the key they sounded on.
    std::lock_guard lock(trackLock_);
    tracks->releaseTrack = 0;
    CMidiMessage off;
    // The tracker hands back one note-off per call, with its track in off.sequence.
    // SentNoteMessage moves each note-off to the key its note-on was sent on.
    while (plyNoteTrackerReleaseAll(*tracks, off, 0xFF)) {
        const std::uint32_t track = off.sequence;
        QueueEvent(SentNoteMessage(track, off.shortMessage), 0.0, track);
    }
    // Then the pedal up, all notes off and all sound off on every channel a
    // track played: what a note-off leaves sounding.
    bool played = false;
    for (std::uint32_t track = 0; track < trackInfo.size(); ++track) {
        VstTrack& t = trackInfo[track];
        for (std::uint32_t channel = 0; channel < 16; ++channel) {
            if (((t.channels >> channel) & 1) == 0) continue;
            // The status and channel go in the low byte and the controller in the next, with value
            // 0. For example, channel 2 with controller 64 gives 0xB0 | 2 | 64 << 8 = 0x40B2.
            for (const std::uint32_t controller : {64u, 123u, 120u}) QueueEvent(0xB0 | channel | controller << 8, 0.0, track);
        }
        // Each track's channels are cleared, so the next release covers only what is played after
        // this one.
        played = played || t.channels != 0;
        t.channels = 0;
    }
    // What still sounds when the release is over goes with a suspend and resume.
    if (played) endingFrames_ = 0;
}

// Appends to the fixed-size queue shared with the render under queueLock_. The entry is reused, so
// the sysex bytes of an earlier event in it are cleared.
void CMyVSTHost::QueueEvent(std::uint32_t message, double timeMs, std::uint32_t track) {
    if ((message & 0xFF) >= 0xF0) return;  // channel messages only; SysEx goes through QueueSysex
    std::lock_guard lock(queueLock_);
    if (queueCount_ >= queue_.size()) return;  // a full queue drops the event
    QueuedEvent& e = queue_[queueCount_++];
    e.message = message;
    e.timeMs = timeMs;
    e.track = track;
    e.sysex.clear();
}

void CMyVSTHost::QueueSysex(std::span<const std::uint8_t> bytes, double timeMs, std::uint32_t track) {
    // Only a dump that starts with 0xF0 is queued. The bytes are copied into the entry, so the
    // caller's span need not outlive the call. BuildEventLists tells a dump from a channel message
    // by its non-empty bytes.
    if (bytes.empty() || bytes[0] != 0xF0) return;
    std::lock_guard lock(queueLock_);
    if (queueCount_ >= queue_.size()) return;
    QueuedEvent& e = queue_[queueCount_++];
    e.message = 0xF0;
    e.timeMs = timeMs;
    e.track = track;
    e.sysex.assign(bytes.begin(), bytes.end());
}

std::size_t CMyVSTHost::queuedEvents() {
    std::lock_guard lock(queueLock_);
    return queueCount_;
}

int CMyVSTHost::LoadMidi(const std::filesystem::path& path, const std::vector<std::uint8_t>& marks,
                         CNoteTracker& tracker) {
    // The instances belong to the tracks that are replaced now.
    ReleaseTrackPlugIns();
    std::lock_guard slots(slotLock());
    MidiPlayerFile file;
    const int result = midiLoadPlayerFile(path, marks, tracker, file);
    if (result != 0) return result;
    tracks = &tracker;
    tickResolution = file.division;
    tempoList = std::move(file.tempos);
    trackInfo.assign(file.tracks.size(), VstTrack{});
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
        trackInfo[t].kind = file.tracks[t].kind;
        trackInfo[t].program = file.tracks[t].program;
        // A percussion byte of 0xFF is stored as 0.
        trackInfo[t].percussion = file.tracks[t].percussion == 0xFF ? 0 : file.tracks[t].percussion;
    }
    // One instance for all tracks is panned in the mix when every track that
    // plays notes has the same controllers 10 (one part, or parts panned
    // alike): by the first such track's, the others' left out.
    sharedPanTrack_ = -1;
    bool alike = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first;
    // Each track's controller-10 values are collected with their times. Tracks without a note-on
    // of velocity above 0 are skipped. The first track with notes sets the reference list, and a
    // later track with a different list ends the scan. For example, {(0,64)} and {(0,64)} share a
    // pan; {(0,64)} and {(0,32)} do not.
    for (std::size_t t = 0; t < tracker.tracks.size() && alike; ++t) {
        bool notes = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pans;
        for (const CMidiMessage& m : tracker.tracks[t].queue.events) {
            if (m.kind == kMidiMessageSysex) continue;
            const std::uint32_t status = m.shortMessage & 0xF0;
            if (status == 0x90 && ((m.shortMessage >> 16) & 0x7F) != 0) notes = true;
            if (status == 0xB0 && ((m.shortMessage >> 8) & 0x7F) == 10) pans.emplace_back(m.time, (m.shortMessage >> 16) & 0x7F);
        }
        if (!notes) continue;
        if (sharedPanTrack_ < 0) {
            sharedPanTrack_ = static_cast<std::int32_t>(t);
            first = std::move(pans);
        } else {
            alike = pans == first;
        }
    }
    // When the notes have no pans at all, there is also no shared pan track, so the mix leaves the
    // shared instance's gains alone.
    if (!alike || first.empty()) sharedPanTrack_ = -1;
    return 0;
}

// --- time ----------------------------------------------------------------------

double CMyVSTHost::TicksToMs(double ticks) const {
    // Segment by segment of the tempo list; 120 before its first entry.
    double ms = 0.0;
    double from = 0.0;
    int tempo = 120;
    // Each tempo entry before the target tick closes the segment ending there. Its value divided
    // by 100 becomes the next segment's tempo; for example, a value of 9000 gives 90.
    for (const PlyTimedValue& t : tempoList) {
        const double at = t.time;
        if (at >= ticks) break;
        double exact = 0.0;
        scorecore::scTicksToMs(tickResolution, tempo, at - from, &exact);
        ms += exact;
        from = at;
        tempo = static_cast<int>(t.value / 100);
    }
    double exact = 0.0;
    scorecore::scTicksToMs(tickResolution, tempo, ticks - from, &exact);
    return ms + exact;
}

// Walks the segments to the one that contains ms, then converts the remaining time at that
// segment's tempo.
double CMyVSTHost::MsToTicks(double ms) const {
    double start = 0.0;  // ms where the segment starts
    double from = 0.0;   // its tick
    int tempo = 120;
    for (const PlyTimedValue& t : tempoList) {
        double exact = 0.0;
        scorecore::scTicksToMs(tickResolution, tempo, t.time - from, &exact);
        // The comparison is strict, so a time exactly at a tempo change falls in the new segment.
        if (start + exact > ms) break;
        start += exact;
        from = t.time;
        tempo = static_cast<int>(t.value / 100);
    }
    // Truncated; the small allowance keeps a time that lands on a tick, less a
    // rounding error of the divisions, on that tick.
    return std::trunc(from + scorecore::scMsToTicks(ms - start, tickResolution, tempo) + 1e-7);
}

// --- pulling and building events ---------------------------------------------------

std::uint8_t CMyVSTHost::PercussionKey(std::uint32_t track, std::uint8_t key) const {
    // The percussion number comes from the assignment for kind 3 and from the file otherwise. The
    // key sent is the lowest key of the table program at kQvoPercussionBase plus that number. If
    // there is no such program (below 0), the played key stays.
    if (track >= trackInfo.size()) return key;
    const std::uint8_t p = trackInfo[track].kind == 3 ? audPercussionKeyForTrack(track) : trackInfo[track].percussion;
    const int low = instrumentTable.ProgramLowKey(p + kQvoPercussionBase);
    return low < 0 ? key : static_cast<std::uint8_t>(low);
}

// A controller 10 message is taken out of the event stream and applied as gains in the mix. In
// per-track mode this happens when the track has a slot; in shared mode, when a shared pan track
// was found.
bool CMyVSTHost::IsPanInMix(std::uint32_t track, std::uint32_t message) const {
    if ((message & 0xF0) != 0xB0 || ((message >> 8) & 0x7F) != 10) return false;
    if (perTrackMode.load()) return track < trackInfo.size() && trackInfo[track].slot >= 0;
    return sharedPanTrack_ >= 0;
}

// The channel of every channel-voice message is recorded for QueueReleaseAll, and only notes are
// rewritten. A note-on with velocity above 0 chooses the key and stores it in sentKey under the
// played key. A note-off, or a zero-velocity note-on, reuses the stored key, so the release
// reaches the key that actually sounded.
std::uint32_t CMyVSTHost::SentNoteMessage(std::uint32_t track, std::uint32_t message) {
    const std::uint32_t status = message & 0xF0;
    if (track < trackInfo.size() && status >= 0x80 && status < 0xF0) {
        trackInfo[track].channels |= static_cast<std::uint16_t>(1u << (message & 0x0F));
    }
    if (track >= trackInfo.size() || (status != 0x80 && status != 0x90)) return message;
    VstTrack& t = trackInfo[track];
    const auto key = static_cast<std::uint8_t>((message >> 8) & 0x7F);
    std::uint8_t sent = t.sentKey[key];
    if (status == 0x90 && ((message >> 16) & 0x7F) != 0) {
        // The key table is the sample library's: another instrument plays a drum on its own key.
        sent = isPercussionKind(t.kind) && perTrackMode.load() ? PercussionKey(track, key) : key;
        t.sentKey[key] = sent;
    }
    // Status, channel and velocity are kept; only the key byte is replaced.
    return (message & 0xFFFF00FFu) | (static_cast<std::uint32_t>(sent) << 8);
}

// Queues every tracker event due by the block's end. The end time becomes a tick, clamped to at
// least 0 and at most the 32-bit maximum. An event earlier than the block start is moved to the
// start, so it lands on frame 0. Returns false once the tracker has finished.
bool CMyVSTHost::PullEvents(double fromMs, double untilMs) {
    if (!playing_.load() || tracks == nullptr) return true;
    const double ticks = std::max(MsToTicks(untilMs), 0.0);
    const auto until = static_cast<std::uint32_t>(std::min(ticks, 4294967295.0));
    CMidiMessage event;
    int result = kTrackerNothingDue;
    while ((result = plyNoteTrackerNext(*tracks, until, event)) == kTrackerDelivered) {
        const std::uint32_t track = tracks->currentTrack;
        const std::uint32_t message = SentNoteMessage(track, event.shortMessage);
        const double timeMs = std::max(TicksToMs(event.time), fromMs);
        if (event.kind == kMidiMessageSysex && event.header) {
            QueueSysex({event.header->data, event.header->bytesRecorded}, timeMs, track);
        } else {
            QueueEvent(message, timeMs, track);
        }
    }
    if (result == kTrackerFinished) {
        // Told once per run.
        platform::MessageTarget* window = endWindow_.load();
        if (const platform::MessageId msg = endMessage_.exchange(0); window != nullptr && msg != 0) window->post(msg, 0, 0);
        return false;
    }
    return true;
}

// Sorts the queued events into lists per track (all into list 0 in shared mode) with their frame
// offsets. At 44100 Hz, an event at 10 ms in a block starting at 0 ms lands on frame 441. Returns
// how many events were read, so ConsumeEvents removes exactly those.
std::uint32_t CMyVSTHost::BuildEventLists(std::uint32_t frames, double blockStartMs, double rate) {
    const std::size_t trackCount = perTrackMode && tracks != nullptr ? std::max<std::size_t>(tracks->tracks.size(), 1) : 1;
    // The lists are grown by replacement and never shrunk, so every index below trackCount is
    // valid.
    if (eventLists_.size() < trackCount) {
        std::vector<CVstEventList> grown(trackCount);
        eventLists_.swap(grown);
    }
    for (CVstEventList& list : eventLists_) list.Clear();
    if (panChanges_.size() < trackInfo.size()) panChanges_.resize(trackInfo.size());
    for (auto& changes : panChanges_) changes.clear();
    const bool live = playing_.load();
    std::lock_guard lock(queueLock_);
    for (std::size_t i = 0; i < queueCount_; ++i) {
        const QueuedEvent& e = queue_[i];
        // An event for a track past the lists, and every event in shared mode, goes to list 0.
        CVstEventList& list = eventLists_[perTrackMode && e.track < trackCount ? e.track : 0];
        const std::int32_t delta =
            live ? audEventFrame(e.timeMs, blockStartMs, static_cast<std::int32_t>(frames), rate) : 0;
        if (e.sysex.empty() && IsPanInMix(e.track, e.message)) {
            // The shared instance is the mix's one track; it follows one track's pans.
            const PanChange change{static_cast<std::uint32_t>(delta), static_cast<int>((e.message >> 16) & 0x7F)};
            // In shared mode only the chosen track's pans are kept, and the others are dropped.
            // The slot it panned is remembered so the next restart unpans it.
            if (perTrackMode.load()) {
                panChanges_[e.track].push_back(change);
            } else if (static_cast<std::int32_t>(e.track) == sharedPanTrack_ && !panChanges_.empty()) {
                panChanges_[0].push_back(change);
                sharedPannedSlot_ = currentSlot;
            }
            continue;
        }
        if (e.sysex.empty()) list.AddMidi(e.message, delta);
        else list.AddSysex(e.sysex, delta);
    }
    return static_cast<std::uint32_t>(queueCount_);
}

void CMyVSTHost::ConsumeEvents(std::uint32_t count) {
    std::lock_guard lock(queueLock_);
    // count is capped at queueCount_. For example, 3 events read with 5 now queued leaves the last
    // 2 at the front.
    const std::size_t n = std::min<std::size_t>(count, queueCount_);
    // The events queued while the block rendered move to the front.
    std::rotate(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n),
                queue_.begin() + static_cast<std::ptrdiff_t>(queueCount_));
    queueCount_ -= n;
}

// --- processing and mixing -------------------------------------------------------

CMyVSTEffect* CMyVSTHost::TrackEffect(std::uint32_t track) const {
    // In per-track mode the track's own slot is used; otherwise every track uses currentSlot. An
    // empty slot, an instance of another type, or one not loaded gives null.
    const std::int32_t slot = perTrackMode.load() ? (track < trackInfo.size() ? trackInfo[track].slot : -1) : currentSlot;
    auto* effect = dynamic_cast<CMyVSTEffect*>(GetEffect(slot));
    return effect != nullptr && effect->loaded() ? effect : nullptr;
}

// Works under the instance lock. An instance that wants MIDI always gets a processEvents call:
// only the events its channel mask passes (SysEx always passes), or an empty list. Inputs are
// capped at the plug-in's own count, with silence for the rest. Outputs are cleared first, so the
// accumulating process call starts from zero.
void CMyVSTHost::ProcessEffect(CMyVSTEffect& effect, float* const* inputs, std::uint32_t frames,
                               std::uint32_t inputCount, CVstEventList* events) {
    const std::uint16_t mask = effect.channelMask;
    std::lock_guard lock(effect.lock);
    if (effect.wantsMidi) {
        VstEvents* kept = events != nullptr
                              ? events->eventsWhere([mask](const VstEvent& e) { return audEventPassesChannelMask(e, mask); })
                              : nullptr;
        CVstEventList none;
        effect.EffProcessEvents(kept != nullptr ? kept : none.events());
    }
    effect.SetInputs(inputs, std::min<std::uint32_t>(inputCount, static_cast<std::uint32_t>(std::max(effect.aeffect()->numInputs, 0))),
                     silencePointers_[0]);
    const auto n = static_cast<VstInt32>(frames);
    effect.ClearOutputs(n);
    if (effect.aeffect()->flags & effFlagsCanReplacing) effect.ProcessReplacingOwnBuffers(n);
    else effect.ProcessOwnBuffers(n);
}

// In per-track mode, track 0 is never rendered or mixed. In shared mode, the one instance is
// rendered and mixed once, as track 0.
std::uint32_t CMyVSTHost::FirstPlayingTrack() const { return perTrackMode.load() ? 1 : 0; }

std::uint32_t CMyVSTHost::PlayingTrackEnd() const {
    return perTrackMode.load() && tracks != nullptr ? static_cast<std::uint32_t>(tracks->tracks.size()) : 1;
}

// The first track writes the mix and the others add to it, so the buffer needs no clearing first.
// With no tracks the mix is zeroed. A track without an instance makes the whole mix fail.
bool CMyVSTHost::MixTracks(std::uint32_t first, std::uint32_t end, std::uint32_t frames) {
    const std::size_t n = std::min<std::size_t>(frames, kRenderMixFrames);
    if (first >= end) {
        for (float* mix : mixPointers_) std::fill(mix, mix + n, 0.0f);
        return true;
    }
    for (std::uint32_t t = first; t < end; ++t) {
        CMyVSTEffect* effect = TrackEffect(t);
        if (effect == nullptr) return false;
        std::lock_guard lock(effect->lock);
        // Frames [from, to) at the instance's gains of the moment.
        std::size_t from = 0;
        const auto mixUpTo = [&](std::size_t to) {
            const float gains[2] = {effect->leftGain * masterVolume, effect->rightGain * masterVolume};
            for (std::size_t c = 0; c < 2; ++c) {
                const float* out = effect->outputs()[c];
                float* mix = mixPointers_[c];
                if (t == first) {
                    for (std::size_t i = from; i < to; ++i) mix[i] = out[i] * gains[c];
                } else {
                    for (std::size_t i = from; i < to; ++i) mix[i] += out[i] * gains[c];
                }
            }
            from = to;
        };
        // A pan moves the track from its frame on.
        if (t < panChanges_.size()) {
            for (const PanChange& change : panChanges_[t]) {
                mixUpTo(std::clamp<std::size_t>(change.frame, from, n));
                audSetPan(*effect, change.pan);
                trackInfo[t].pan = change.pan;
            }
            // Cleared here so SettlePanChanges does not apply them a second time.
            panChanges_[t].clear();
        }
        mixUpTo(n);
    }
    return true;
}

// For a block with no mix, only each track's last pan counts. It is stored in trackInfo and set
// straight on the instance's gains.
void CMyVSTHost::SettlePanChanges() {
    for (std::uint32_t t = 0; t < panChanges_.size() && t < trackInfo.size(); ++t) {
        if (panChanges_[t].empty()) continue;
        trackInfo[t].pan = panChanges_[t].back().pan;
        panChanges_[t].clear();
        if (CMyVSTEffect* effect = TrackEffect(t)) setPan(effect, trackInfo[t].pan);
    }
}

// Renders one block in this order: pull the due events, build the lists, process each playing
// track, consume the events, then mix and run the master effect. It returns the silence buffers
// when the slots are busy or a track has no instance, null when the mix fails, and otherwise the
// mix or the master's outputs.
float* const* CMyVSTHost::RenderInto(float* const* inputs, std::uint32_t frames, std::uint32_t inputCount,
                                     double rate, bool& ended, bool wait) {
    ended = false;
    std::unique_lock slots(slotLock(), std::defer_lock);
    if (wait) {
        slots.lock();
    } else if (!slots.try_lock()) {
        // The slots are being changed: this block is silence and its events
        // wait for the next; the device played it, so the position moves on.
        samplePos_ += frames;
        return silencePointers_.data();
    }
    // After a restart, every track and the shared instance are unpanned before the block, so the
    // run starts from the gains the instances were loaded with.
    if (resetPans_) {
        resetPans_ = false;
        for (VstTrack& t : trackInfo) {
            t.pan = -1;
            if (perTrackMode.load() && t.slot >= 0) setPan(GetEffect(t.slot), -1);
        }
        // The one instance for all starts unpanned where the mix pans it, or panned it in a run before.
        if (sharedPannedSlot_ >= 0) setPan(GetEffect(sharedPannedSlot_), -1);
        sharedPannedSlot_ = -1;
        if (!perTrackMode.load() && sharedPanTrack_ >= 0) setPan(GetEffect(currentSlot), -1);
    }
    // For example, position 44100 and 512 frames at 44100 Hz gives a block from 1000 ms to about
    // 1011.6 ms.
    const double blockStartMs = static_cast<double>(samplePos_) * 1000.0 / rate;
    const double blockEndMs = static_cast<double>(samplePos_ + frames) * 1000.0 / rate;
    {
        // The track lock is only tried. While StartPlayback or QueueReleaseAll holds it, this
        // block pulls nothing and ended stays false; the events are pulled a block later.
        std::unique_lock lock(trackLock_, std::try_to_lock);
        ended = lock.owns_lock() && !PullEvents(blockStartMs, blockEndMs);
    }
    const std::uint32_t consumed = BuildEventLists(frames, blockStartMs, rate);
    const std::uint32_t first = FirstPlayingTrack();
    const std::uint32_t end = PlayingTrackEnd();
    bool complete = true;
    for (std::uint32_t t = first; t < end; ++t) {
        CMyVSTEffect* effect = TrackEffect(t);
        if (effect == nullptr) {
            complete = false;
            break;
        }
        ProcessEffect(*effect, inputs, frames, inputCount, &eventLists_[t]);
    }
    ConsumeEvents(consumed);
    samplePos_ += frames;
    // After playback has stopped, the release is watched block by block while the device keeps
    // rendering.
    if (complete && !playing_.load() && endingFrames_.load() >= 0) WatchEndedNotes(frames);
    // Pans are still applied, so the next complete block starts from them.
    if (!complete) {
        SettlePanChanges();
        return silencePointers_.data();
    }
    if (!MixTracks(first, end, frames)) return nullptr;
    return RunMasterEffectLocked(mixPointers_.data(), frames);
}

float* const* CMyVSTHost::RunMasterEffect(float* const* inputs, std::uint32_t frames) {
    std::lock_guard slots(slotLock());
    return RunMasterEffectLocked(inputs, frames);
}

// A master slot of -1, empty, or not loaded passes the input through unchanged. Otherwise at most
// kRenderMixFrames frames go through the master, and its own outputs are returned.
float* const* CMyVSTHost::RunMasterEffectLocked(float* const* inputs, std::uint32_t frames) {
    auto* master = dynamic_cast<CMyVSTEffect*>(GetEffect(masterEffectSlot));
    if (masterEffectSlot == -1 || master == nullptr || !master->loaded()) return inputs;
    ProcessEffect(*master, inputs, std::min(frames, kRenderMixFrames), 2, nullptr);
    return master->outputs().data();
}

// StartPlayback sets the restart before it sets playing: a run that is seen
// playing counts its position from 0.
void CMyVSTHost::TakeRestart() {
    // exchange takes the restart once, so later blocks of the same run skip it. It resets the
    // position, the transport time and the limiter, and resetPans_ unpans the tracks in the next
    // RenderInto.
    if (!playing_.load() || !restart_.exchange(false)) return;
    samplePos_ = 0;
    timeInfo.samplePos = 0.0;
    resetPans_ = true;
    limiter_.Reset();
}

void CMyVSTHost::RenderBlock(float** inputs, std::uint32_t frames, std::uint32_t inputCount, double) {
    if (tracks == nullptr) return;
    TakeRestart();
    // The block is capped by the host's block size and by the mix buffers. For example, 1024
    // frames with a block size of 512 renders 512.
    frames = std::min({frames, static_cast<std::uint32_t>(std::max(blockSize, 0)), kRenderMixFrames});
    // The position was stored at the end of the previous block.
    const double seconds = timeInfo.samplePos / timeInfo.sampleRate;
    timeInfo.nanoSeconds = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    // For example, 2 seconds at tempo 120 gives a ppq position of 4.0.
    timeInfo.ppqPos = seconds * timeInfo.tempo / 60.0;
    // smpteFrameRate is clamped to the table's range. Index 1, the constructor's value, gives 25.
    static constexpr double kFps[] = {24.0, 25.0, 24.0, 30.0, 29.97, 30.0};
    const double fps = kFps[std::clamp(timeInfo.smpteFrameRate, 0, 5)];
    // The fraction of the current second, in SMPTE units. For example, 2.5 seconds at 25 fps gives
    // 0.5 × 25 × 80 = 1000.
    timeInfo.smpteOffset = static_cast<VstInt32>((seconds - std::floor(seconds)) * fps * 80.0);
    bool ended = false;
    float* const* out = RenderInto(inputs, frames, inputCount, static_cast<double>(sampleRate), ended, false);
    if (out != nullptr && out != silencePointers_.data()) {
        // The mix carries the master volume; the output takes the played level, with headroom.
        const float gain = masterVolume > 0.0f ? audPlayedGain(masterVolume) / masterVolume : kPlayHeadroom;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) out[c][i] *= gain;
        }
        limiter_.Process(out[0], out[1], frames);
    }
    // The silence buffers are written too. A started ASIO host is preferred over the sound device.
    if (out != nullptr) {
        if (asioHost != nullptr && asioHost->IsStarted()) asioHost->WriteOutputs(out, frames);
        else if (output != nullptr) output->WriteRenderedBlock(frames, out[0], out[1]);
    }
    // The transport-changed flag lasts one block. The position stored here is what the next
    // block's time info starts from.
    timeInfo.flags &= ~kVstTransportChanged;
    timeInfo.samplePos = static_cast<double>(samplePos_);
}

bool CMyVSTHost::BlockSizeChanged(std::uint32_t frames) {
    // Zero and sizes above kVstMaxBlockFrames are refused. An accepted size is always remembered
    // in deviceBlock_, even during a file render.
    if (frames == 0 || frames > static_cast<std::uint32_t>(kVstMaxBlockFrames)) return false;
    std::lock_guard slots(slotLock());
    deviceBlock_ = static_cast<std::int32_t>(frames);
    // A render into a file keeps the file's block size; the device's comes back after it.
    if (state_.load() == kRenderStateOffline) return true;
    return SetBlockSize(deviceBlock_);
}

float* const* CMyVSTHost::RenderOfflineBlock(bool& ended) {
    // As many frames as RenderToWave writes: a block of none would never move the performance on.
    const std::uint32_t frames = std::clamp<std::uint32_t>(renderBlockSize, 1, kRenderMixFrames);
    TakeRestart();
    return RenderInto(silencePointers_.data(), frames, 2, kRenderWaveRate, ended, true);
}

// --- tracks and instruments ------------------------------------------------------

std::int32_t CMyVSTHost::FirstDrumTrack() const {
    // Only kind 1 counts here; kind 3 tracks are passed over.
    for (std::size_t t = 0; t < trackInfo.size(); ++t) {
        if (trackInfo[t].kind == 1) return static_cast<std::int32_t>(t);
    }
    return -1;
}

// Kind 3 goes through the percussion assignment and kind 1 through the file's percussion number,
// both offset by kQvoPercussionBase. Every other kind maps by its program.
int CMyVSTHost::TrackInstrument(std::size_t track) const {
    if (track >= trackInfo.size()) return -1;
    const VstTrack& t = trackInfo[track];
    if (t.kind == 3) return instrumentTable.MapProgram(audPercussionKeyForTrack(track) + kQvoPercussionBase);
    if (isPercussionKind(t.kind)) return instrumentTable.MapProgram(t.percussion + kQvoPercussionBase);
    return instrumentTable.MapProgram(t.program);
}

// The first record for the number wins. An unknown track or number maps to itself.
std::uint8_t PercussionAssignment::KeyFor(std::size_t track, std::uint8_t percussion) const {
    if (track >= tracks.size()) return percussion;
    for (const Record& r : tracks[track]) {
        if (r.key == percussion) return r.target;
    }
    return percussion;
}

void CMyVSTHost::SetPercussionAssignment(PercussionAssignment assignment) {
    std::lock_guard lock(percussionLock_);
    percussion_ = std::move(assignment);
}

std::uint8_t CMyVSTHost::audPercussionKeyForTrack(std::size_t track) const {
    if (track >= trackInfo.size()) return 0;
    // The lock keeps a lookup from meeting the assignment while SetPercussionAssignment replaces
    // it.
    std::lock_guard lock(percussionLock_);
    return percussion_.KeyFor(track, trackInfo[track].percussion);
}

// Queues the table program's controller values at time 0 for the track; values of 255 and above
// are not sent. For example, controller 7 at 100 gives 0x6407B0. The program comes from the map
// entry for the track's program byte; the instrument argument is not read.
void CMyVSTHost::SendControllerDefaults([[maybe_unused]] int instrument, std::uint32_t track) {
    if (track >= trackInfo.size()) return;
    // The program the map names for the track's program byte.
    const QvoMapEntry& entry = instrumentTable.programMap()[trackInfo[track].program & 0x7F];
    const QvoInstrument* inst = instrumentTable.GetInstrument(entry.instrument);
    if (inst == nullptr || entry.program < 0 || static_cast<std::size_t>(entry.program) >= inst->programs.size()) return;
    const QvoProgram& program = inst->programs[static_cast<std::size_t>(entry.program)];
    for (std::uint32_t c = 0; c < 128; ++c) {
        const int value = program.controllers[c];
        if (value < 255) QueueEvent(0xB0u | (c << 8) | (static_cast<std::uint32_t>(value) << 16), 0.0, track);
    }
}

void CMyVSTHost::SendSwitchController(bool on, std::uint32_t track) {
    // Controller 17 goes to the track at time 0, with 127 for on and 0 for off.
    QueueEvent(0xB0u | (17u << 8) | ((on ? 127u : 0u) << 16), 0.0, track);
}

bool CMyVSTHost::SetEffectProgramFromTable(std::int32_t slot, int instrument) {
    // Slot -1 counts as done, with nothing set. An unknown instrument, or a vstProgram below 0,
    // leaves the program unchanged and still answers true.
    if (slot == -1) return true;
    CEffect* effect = GetEffect(slot);
    const QvoInstrument* inst = instrumentTable.GetInstrument(instrument);
    if (effect == nullptr || !effect->loaded()) return false;
    if (inst != nullptr && inst->vstProgram >= 0) effect->EffSetProgram(inst->vstProgram);
    return true;
}

void CMyVSTHost::SetTrackSlot(std::size_t track, std::int32_t slot) {
    // Runs under the slot lock, so a block sees the track either with its slot or without it.
    std::lock_guard slots(slotLock());
    if (track >= trackInfo.size()) return;
    trackInfo[track].slot = slot;
    // An instance loaded while the entry plays takes the pan the track has reached.
    if (slot >= 0 && perTrackMode.load()) setPan(GetEffect(slot), trackInfo[track].pan);
}

void CMyVSTHost::ReleaseTrackPlugIn(std::size_t track) {
    if (track >= trackInfo.size()) return;
    const std::int32_t slot = trackInfo[track].slot;
    // The track lets go of the slot first: a block never meets it emptied or refilled.
    SetTrackSlot(track, -1);
    if (slot >= 0) RemovePlugIn(slot);
}

void CMyVSTHost::ReleaseTrackPlugIns() {
    // instrumentsReady is cleared only after every track has let go of its instance.
    for (std::size_t t = 0; t < trackInfo.size(); ++t) ReleaseTrackPlugIn(t);
    instrumentsReady = false;
}

}  // namespace qvp3
