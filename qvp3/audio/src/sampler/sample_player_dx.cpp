// The sample player's second kind: an LV2 instrument in the instrument graph
// plays the MFX sequence one block at a time, into the player's PCM output
// (the render worker is its position thread) or into its WAV writer.
#include <algorithm>
#include <cmath>
#include <new>
#include <tuple>

#include "qvp3_audio/mfx_loader.h"
#include "qvp3_audio/render_spool.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/vst_render_host.h"

namespace qvp3 {
namespace {

// The release of the last notes sounds on for 5 s at most.
constexpr std::uint64_t kMaxTailFrames = 5 * 44100;

constexpr std::uint32_t shortMessage(int status, int data1, int data2) {
    return static_cast<std::uint32_t>(status & 0xFF) | static_cast<std::uint32_t>(data1 & 0x7F) << 8 |
           static_cast<std::uint32_t>(data2 & 0x7F) << 16;
}

// The MIDI messages an MFX event stands for, each at a tick.
template <typename Emit>
void eventMessages(const CMfxEvent& e, Emit&& emit) {
    const int ch = e.channel & 0x0F;
    switch (e.type) {
        case kMfxNote:
            emit(e.time, shortMessage(0x90 | ch, e.key(), std::max<int>(e.velocity(), 1)));
            emit(static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{e.time} + e.duration(), INT32_MAX)),
                 shortMessage(0x80 | ch, e.key(), e.releaseVelocity()));
            break;
        case kMfxKeyAft: emit(e.time, shortMessage(0xA0 | ch, e.key(), e.velocity())); break;
        case kMfxControl: emit(e.time, shortMessage(0xB0 | ch, e.GetNumber(), e.GetValue())); break;
        case kMfxPatch:
            if (e.bank() >= 0 && e.bankMethod() != kBankSelectCc32) {
                emit(e.time, shortMessage(0xB0 | ch, 0, e.bankMethod() == kBankSelectCc0 ? e.bank() : e.bank() >> 7));
            }
            if (e.bank() >= 0 && e.bankMethod() != kBankSelectCc0) emit(e.time, shortMessage(0xB0 | ch, 32, e.bank()));
            emit(e.time, shortMessage(0xC0 | ch, e.program(), 0));
            break;
        case kMfxChanAft: emit(e.time, shortMessage(0xD0 | ch, e.byteAt(0), 0)); break;
        case kMfxWheel: {
            const int value = std::clamp(e.wheel() + 8192, 0, 16383);
            emit(e.time, shortMessage(0xE0 | ch, value & 0x7F, value >> 7));
            break;
        }
        case kMfxRpn:
        case kMfxNrpn: {
            const bool rpn = e.type == kMfxRpn;
            emit(e.time, shortMessage(0xB0 | ch, rpn ? 101 : 99, e.GetNumber() >> 7));
            emit(e.time, shortMessage(0xB0 | ch, rpn ? 100 : 98, e.GetNumber()));
            emit(e.time, shortMessage(0xB0 | ch, 6, e.GetValue() >> 7));
            emit(e.time, shortMessage(0xB0 | ch, 38, e.GetValue()));
            break;
        }
        case kMfxShortMsg: emit(e.time, e.dword()); break;
        default: break;  // system-exclusive, texts and the track settings reach no instrument here
    }
}

std::uint32_t messageSize(std::uint8_t status) {
    const std::uint8_t command = status & 0xF0;
    return command == 0xC0 || command == 0xD0 ? 2 : 3;
}

}  // namespace

int CSamplePlayer::CreateDxInstrument(PlugInEntry& e) {
    // An instance of the player's own: each selection starts from the
    // instrument's defaults, and only the entry's setup changes them.
    std::shared_ptr<CDxLv2Filter> filter;
    std::string problem;
    try {
        filter = CDxLv2Filter::Create(catalog_.lv2World, e.uri, problem);
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    if (filter == nullptr) {
        return SelectFailed(kSelectCreateFailed, e.name + ": " + (problem.empty() ? "cannot be made" : problem));
    }
    HRESULT hr = E_FAIL;
    auto graph = std::make_unique<CDxFilterGraph>(hr);
    // Blocks of the catalogue's size, set before the setup is loaded: a
    // larger size makes a new instance, which has the defaults.
    if (hr != S_OK || graph->SetFilter(filter) != S_OK || graph->SetBlockFrames(DxBlockFrames()) != S_OK) {
        return SelectFailed(kSelectGraphFailed, e.name + ": the instrument cannot be connected");
    }
    instrument_ = std::move(filter);
    graph_ = std::move(graph);
    return kSelectOk;
}

std::uint32_t CSamplePlayer::DxBlockFrames() const {
    // Within the blocks the master effect takes.
    return std::clamp<std::uint32_t>(catalog_.blockSize, 1, kRenderMixFrames);
}

void CSamplePlayer::PreparePerformance() {
    std::lock_guard lock(lock_);
    performance_.clear();
    panPoints_.clear();
    std::int64_t lastSample = 0;
    const CMfxTempoMap& tempo = sequence_.tempoMap;
    // Per track: whether it plays notes, and its pans.
    std::vector<bool> playsNotes;
    std::vector<std::vector<PanPoint>> pans;
    std::vector<std::pair<std::size_t, TimedMidi>> messages;
    for (const auto& [key, track] : sequence_.tracks) {
        const std::size_t index = playsNotes.size();
        playsNotes.push_back(false);
        pans.emplace_back();
        for (const CMfxEvent& e : track.events) {
            if (((channelMask_ >> (e.channel & 0x0F)) & 1) == 0 && e.type != kMfxShortMsg) continue;
            eventMessages(e, [&](std::int32_t tick, std::uint32_t message) {
                message = track.ApplyToMessage(message);
                TimedMidi m;
                m.sample = tempo.TicksToSamples(std::int64_t{std::max(tick, 0)} << 16);
                m.bytes[0] = static_cast<std::uint8_t>(message);
                m.bytes[1] = static_cast<std::uint8_t>(message >> 8);
                m.bytes[2] = static_cast<std::uint8_t>(message >> 16);
                m.size = static_cast<std::uint8_t>(messageSize(m.bytes[0]));
                if (m.bytes[0] < 0x80 || m.bytes[0] >= 0xF0) return;
                const int command = m.bytes[0] & 0xF0;
                if (command == 0x90 && m.bytes[2] != 0) playsNotes[index] = true;
                if (command == 0xB0 && m.bytes[1] == 10) pans[index].push_back({m.sample, m.bytes[2]});
                lastSample = std::max(lastSample, m.sample);
                messages.emplace_back(index, m);
            });
        }
    }
    // The pans the host gives the output: those of every track that plays, when they are alike.
    bool alike = true;
    const std::vector<PanPoint>* shared = nullptr;
    for (std::size_t t = 0; t < pans.size(); ++t) {
        if (!playsNotes[t]) continue;
        if (shared == nullptr) shared = &pans[t];
        alike = alike && std::equal(shared->begin(), shared->end(), pans[t].begin(), pans[t].end(),
                                    [](const PanPoint& a, const PanPoint& b) { return a.sample == b.sample && a.pan == b.pan; });
    }
    const bool panInHost = alike && shared != nullptr && !shared->empty();
    if (panInHost) panPoints_ = *shared;
    performance_.reserve(messages.size());
    for (const auto& [track, m] : messages) {
        if (panInHost && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 10) continue;
        performance_.push_back(m);
    }
    // Stable: messages of one sample keep the order of their tracks and events.
    std::stable_sort(performance_.begin(), performance_.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });
    nextMidi_ = 0;
    nextPan_ = 0;
    panLeft_ = panRight_ = 1.0f;
    sample_ = 0;
    position_ = 0.0;
    endTold_ = false;
    endPosition_ = static_cast<std::uint32_t>(lastSample / kMfxSampleRate);
    endSample_ = lastSample;
}

bool CSamplePlayer::RenderDxBlock(float* left, float* right, std::uint32_t frames, bool& ended) {
    // The sequence is not waited for: a block that finds it held (a setup
    // being saved or loaded) is silence, and the performance waits with it.
    std::unique_lock lock(lock_, std::try_to_lock);
    ended = false;
    if (!lock.owns_lock() || graph_ == nullptr || instrument_ == nullptr) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return false;
    }
    bool whole = true;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, graph_->blockFrames());
        for (; nextMidi_ < performance_.size() && performance_[nextMidi_].sample < sample_ + n; ++nextMidi_) {
            const TimedMidi& m = performance_[nextMidi_];
            const auto frame = static_cast<std::uint32_t>(std::max<std::int64_t>(m.sample - sample_, 0));
            instrument_->QueueMidi(frame, std::span<const std::uint8_t>(m.bytes, m.size));
            NoteSent(m.bytes);
        }
        const float* data = nullptr;
        std::uint32_t got = 0;
        // A block the graph could not render (it is being rebuilt) is silence.
        if (graph_->RenderBlock(n, data, got) != S_OK) data = nullptr;
        whole = whole && data != nullptr;
        const std::uint16_t channels = data != nullptr ? graph_->outputChannels() : 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (; nextPan_ < panPoints_.size() && panPoints_[nextPan_].sample <= sample_ + i; ++nextPan_) {
                std::tie(panLeft_, panRight_) = audPanGains(panPoints_[nextPan_].pan);
            }
            const bool have = data != nullptr && i < got;
            left[done + i] = have ? data[i * channels] * panLeft_ : 0.0f;
            right[done + i] = have ? data[i * channels + (channels == 2 ? 1 : 0)] * panRight_ : 0.0f;
        }
        done += n;
        sample_ += n;
    }
    position_ = static_cast<double>(sample_) / kMfxSampleRate;
    ended = static_cast<std::uint32_t>(position_.load()) > endPosition_ && nextMidi_ >= performance_.size();
    return whole;
}

HRESULT CSamplePlayer::StartDx() {
    if (graph_ == nullptr || playing_.load()) return E_FAIL;
    if (!midiFile_.empty() && LoadEntryMidi(midiFile_) != 0) {
        message_ = "the MIDI file cannot be read";
        return E_FAIL;
    }
    PreparePerformance();
    const std::uint32_t frames = DxBlockFrames();
    if (graph_->blockFrames() != frames) {
        // The block size was changed since the instrument was chosen; its
        // setup comes along should the graph make a new instance for it.
        std::lock_guard lock(lock_);
        const std::vector<std::uint8_t> state = instrument_->SaveState();
        if (graph_->SetBlockFrames(frames) != S_OK) return E_FAIL;
        instrument_->LoadState(state);
    }
    try {
        left_.assign(frames, 0.0f);
        right_.assign(frames, 0.0f);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (graph_->Run() != S_OK) return E_FAIL;
    limiter_.Reset();
    playing_ = true;
    if (renderingToFile_) return S_OK;
    // The device wakes the worker at every half played; the worker renders the next block.
    // The chosen output or none: another one playing in its place would hide the failure.
    if (!pcm_->OpenByName(outputName_.empty() ? "default" : outputName_, frames)) {
        outputFailed_ = true;
        message_ = pcm_->LastErrorText();
        StopDx();
        return E_FAIL;
    }
    if (!worker_.Start() || !pcm_->Play()) {
        StopDx();
        return E_FAIL;
    }
    return S_OK;
}

void CSamplePlayer::SetOutputLostTarget(platform::MessageTarget* target, platform::MessageId msg) {
    pcm_->SetNotifyTarget(target, msg);
}

int CSamplePlayer::OutputLostError() const {
    if (!playing_.load() || renderingToFile_ || !pcm_->IsOpen() || pcm_->IsPlaying()) return 0;
    return pcm_->LastError();
}

void CSamplePlayer::NoteSent(const std::uint8_t* bytes) {
    const int channel = bytes[0] & 0x0F;
    const int command = bytes[0] & 0xF0;
    usedChannels_ |= static_cast<std::uint16_t>(1u << channel);
    if (command == 0x90 || command == 0x80) {
        sounding_[static_cast<std::size_t>(channel * 128 + (bytes[1] & 0x7F))] = command == 0x90 && bytes[2] != 0;
    }
}

bool CSamplePlayer::EndDxNotes() {
    if (graph_ == nullptr || instrument_ == nullptr) return true;
    std::lock_guard lock(lock_);
    const std::uint32_t frames = graph_->blockFrames();
    std::uint64_t rendered = 0;
    bool silent = false;
    auto render = [&] {
        const float* data = nullptr;
        std::uint32_t got = 0;
        if (graph_->RenderBlock(frames, data, got) != S_OK) return false;
        rendered += frames;
        const std::size_t n = std::size_t{got} * graph_->outputChannels();
        silent = std::all_of(data, data + n, [](float x) { return !(std::abs(x) >= kSilentLevel); });
        return true;
    };
    // A message the block has no room for goes into the next one.
    auto send = [&](std::uint8_t status, std::uint8_t data1) {
        const std::uint8_t bytes[3] = {status, data1, 0};
        if (!instrument_->QueueMidi(0, bytes)) {
            render();
            instrument_->QueueMidi(0, bytes);
        }
    };
    for (std::size_t i = 0; i < sounding_.size(); ++i) {
        if (sounding_[i]) send(static_cast<std::uint8_t>(0x80 | (i / 128)), static_cast<std::uint8_t>(i % 128));
    }
    // The pedal up, all notes off, all sound off: what a note-off leaves sounding.
    for (int channel = 0; channel < 16; ++channel) {
        if (((usedChannels_ >> channel) & 1) == 0) continue;
        for (const std::uint8_t controller : {64, 123, 120}) send(static_cast<std::uint8_t>(0xB0 | channel), controller);
    }
    const bool anything = usedChannels_ != 0;
    sounding_.fill(false);
    usedChannels_ = 0;
    if (!anything) return true;
    // Their release is rendered unheard; what still sounds after it goes with the instance.
    while (rendered < kNoteEndFrames && render() && !silent) {
    }
    return silent || instrument_->Reset();
}

bool CSamplePlayer::StopDx() {
    if (pcm_->IsPlaying()) pcm_->Stop();
    worker_.Stop();
    pcm_->Close();
    // The device and the worker ask for no more blocks: the notes end in the instrument.
    const bool ended = !playing_.load() || EndDxNotes();
    if (graph_ != nullptr) graph_->Stop();
    playing_ = false;
    if (ended) return true;
    // Without an instance nothing would play: the next Start makes the instrument anew.
    ready_ = false;
    message_ = "the instrument kept sounding after Stop and could not be started again";
    return false;
}

void CSamplePlayer::RenderBlock(float**, std::uint32_t frames, std::uint32_t, double) {
    if (!playing_.load() || renderingToFile_ || left_.empty()) return;
    frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(left_.size()));
    bool ended = false;
    RenderDxBlock(left_.data(), right_.data(), frames, ended);
    float* channels[2] = {left_.data(), right_.data()};
    float* const* out = catalog_.vstHost->RunMasterEffect(channels, frames);
    // With headroom, as a file has it: the volume itself would clip loud chords.
    const float gain = audPlayedGain(catalog_.vstVolume);
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[0][i] *= gain;
        out[1][i] *= gain;
    }
    limiter_.Process(out[0], out[1], frames);
    pcm_->WriteRenderedBlock(frames, out[0], out[1]);
    // The end is told once; the main window stops the player.
    if (ended && !endTold_.exchange(true) && mainWindow_ != nullptr) mainWindow_->post(WM_PLAYBACK_ENDED, 0, 0);
}

int CSamplePlayer::RenderToWave(const std::function<void(std::uint32_t)>& progress, const std::atomic<int>& state) {
    if (waveOut_ == nullptr || graph_ == nullptr || !playing_.load()) return kRenderFailed;
    const std::uint32_t frames = graph_->blockFrames();
    std::vector<float> left(frames), right(frames);
    // The file keeps headroom, as playing does, and is made below full scale
    // once whole; the normaliser sets its level afterwards.
    const float gain = audFileGain(catalog_.vstVolume);
    CRenderSpool spool;
    if (!spool.Open(waveFolder_)) {
        Stop();
        return kRenderFailed;
    }
    std::uint64_t tail = 0;
    for (;;) {
        bool ended = false;
        RenderDxBlock(left.data(), right.data(), frames, ended);
        float* channels[2] = {left.data(), right.data()};
        float* const* out = catalog_.vstHost->RunMasterEffect(channels, frames);
        bool silent = true;
        for (std::uint32_t i = 0; i < frames && silent; ++i) {
            silent = CRenderSpool::ToPcm16(out[0][i], gain) == 0 && CRenderSpool::ToPcm16(out[1][i], gain) == 0;
        }
        if (!spool.Append(out[0], out[1], frames, gain)) {
            Stop();
            return kRenderShortWrite;
        }
        if (state.load() == kRenderCancelState) {
            Stop();
            return kRenderCancelled;
        }
        // Past the last message the notes' release sounds on until a block
        // is silent, for 5 s at most: the file ends with the music, not before.
        if (ended || (nextMidi_ >= performance_.size() && sample_ >= endSample_)) {
            tail += frames;
            if (silent || tail > kMaxTailFrames) break;
        }
        if (progress) progress(CRenderSpool::RenderProgress(static_cast<std::uint32_t>(position_.load() * 1000.0)));
    }
    Stop();
    const CRenderSpool::Result written = spool.Convert(
        frames,
        [this](const std::int16_t* data, std::uint32_t n) {
            std::uint32_t done = 0;
            return waveOut_->Write(n * 4, data, &done) == S_OK && done == n * 4;
        },
        progress, [&state] { return state.load() == kRenderCancelState; });
    if (written == CRenderSpool::Result::Cancelled) return kRenderCancelled;
    return written == CRenderSpool::Result::Written ? 0 : kRenderShortWrite;
}

}  // namespace qvp3
