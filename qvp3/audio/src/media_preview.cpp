/*
 * Plays a MIDI file or a 16-bit PCM wave file on a background thread so the caller is not blocked.
 * audReadMidiTimeline merges every track of a standard MIDI file into one list of packed channel
 * messages, each stamped with an absolute time in microseconds. PlayMidi copies that list into
 * messages_, and run sends each message at its time. PlayWave reads all sample data into samples_,
 * opens the PCM device, and runWave feeds the samples to it one period at a time. Both Play
 * methods call Stop first. Stop sets stop_ under mutex_, wakes the thread, joins it and then
 * releases the device. The thread stores its outcome in event_ and calls the end callback unless
 * the user stopped playback.
 */
#include "qvp3_audio/media_preview.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_pipeline/wave_file.h"

namespace qvp3 {

namespace {

// Frames handed to the device per write and per period. Together with kWavePeriods this gives a
// device buffer of 4096 frames, which is also how long runWave waits after its last write.
constexpr std::uint32_t kWavePeriodFrames = 1024;
constexpr unsigned kWavePeriods = 4;

// One entry of the merged timeline: either a tempo change (usPerQuarter set, packed 0) or a
// channel message (usPerQuarter 0).
struct TickEvent {
    std::int64_t tick = 0;
    std::uint32_t usPerQuarter = 0;  // a tempo change when not 0
    std::uint32_t packed = 0;
};

// Reads the 24-bit big-endian tempo payload; for example, bytes 07 A1 20 give 500000. A payload
// shorter than 3 bytes returns 0, and the caller then treats the event as having no tempo.
std::uint32_t tempoMicroseconds(std::span<const std::uint8_t> data) {
    if (data.size() < 3) return 0;
    return (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
}

}  // namespace

bool audReadMidiTimeline(const std::filesystem::path& path,
                         std::vector<std::pair<std::int64_t, std::uint32_t>>& timeline) {
    timeline.clear();
    smf::SmfFile file;
    if (file.open(path) != smf::kOk) return false;
    // A zero or negative division in the header falls back to kModelDivision, so the tick
    // conversion below never divides by the file's own non-positive value.
    const int division = file.header().division > 0 ? file.header().division : smf::kModelDivision;
    std::vector<TickEvent> events;
    std::vector<std::uint8_t> body;
    // Tick counting restarts at 0 for each track, so events from all tracks share one absolute
    // tick axis before the sort merges them.
    for (int track = 0; track < file.header().trackCount; ++track) {
        if (file.readTrack(body) != smf::kOk) return false;
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent event;
        std::int64_t tick = 0;
        int result = 0;
        // The loop continues only while next returns 1; any other value ends the track, and only a
        // negative value fails the whole read.
        while ((result = cursor.next(event)) == 1) {
            tick += event.delta;
            if (event.isChannel()) {
                events.push_back({tick, 0, platform::packShortMessage(event.status, event.data1, event.data2)});
            } else if (event.isMeta(smf::kMetaTempo)) {
                if (const std::uint32_t us = tempoMicroseconds(event.data); us > 0) events.push_back({tick, us, 0});
            }
        }
        if (result < 0) return false;
    }
    // Tempo changes before the messages of the same tick.
    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
        // The stable sort keeps file and track order among messages that share a tick. A nonzero
        // usPerQuarter makes a tempo entry sort ahead of those messages.
        return a.tick != b.tick ? a.tick < b.tick : a.usPerQuarter > b.usPerQuarter;
    });
    std::int64_t lastTick = 0;
    double us = 0;
    // Until the first tempo event, the default tempo is 120 beats per minute.
    std::uint32_t usPerQuarter = 500000;
    for (const TickEvent& event : events) {
        // Time accumulates piecewise, using the tempo in force since the previous event. For
        // example, at division 480 and 500000 us per quarter, 960 ticks add 1000000 us. Keeping
        // the sum in a double avoids rounding error building up.
        us += static_cast<double>(event.tick - lastTick) * usPerQuarter / division;
        lastTick = event.tick;
        if (event.usPerQuarter != 0) {
            usPerQuarter = event.usPerQuarter;
        } else {
            // Only channel messages reach the timeline, with times truncated to whole
            // microseconds; tempo entries only change the rate.
            timeline.emplace_back(static_cast<std::int64_t>(us), event.packed);
        }
    }
    return true;
}

// Stopping in the destructor joins the thread before the members it uses are destroyed.
CMediaPreview::~CMediaPreview() { Stop(); }

bool CMediaPreview::PlayMidi(const std::filesystem::path& path, platform::MidiOutDevice& out, EndReport onEnd) {
    Stop();
    std::vector<std::pair<std::int64_t, std::uint32_t>> timeline;
    if (!audReadMidiTimeline(path, timeline)) return false;
    messages_.clear();
    for (const auto& [us, packed] : timeline) messages_.push_back({us, packed});
    stop_ = false;
    event_ = kPreviewNoEvent;
    // out is captured by reference, so the device must outlive playback until Stop returns.
    thread_ = std::thread([this, &out, onEnd = std::move(onEnd)]() mutable { run(out, std::move(onEnd)); });
    return true;
}

bool CMediaPreview::PlayWave(const std::filesystem::path& path, std::unique_ptr<PcmBackend> device,
                             const std::string& deviceName, EndReport onEnd) {
    Stop();
    // outputFailed_ is set only when the device is missing or cannot be opened; a rejected file
    // returns false with the flag cleared.
    outputFailed_ = device == nullptr;
    if (device == nullptr) return false;
    CWaveFile file;
    WaveFormatEx format;
    // Only uncompressed PCM (format tag 1) at 16 bits, with nonzero channels and rate, is
    // accepted. The rate check also keeps the queued-time division in runWave from dividing by
    // zero.
    if (file.Open(path, &format, CWaveFile::kModeRead) != S_OK || format.wFormatTag != 1 ||
        format.wBitsPerSample != 16 || format.nChannels == 0 || format.nSamplesPerSec == 0) {
        return false;
    }
    std::vector<std::int16_t> samples(file.DataSize() / 2);
    std::uint32_t read = 0;
    file.Read(samples.data(), static_cast<std::uint32_t>(samples.size() * 2), &read);
    // Trims the buffer to a short read and to whole frames. For example, 10 bytes of stereo give 5
    // samples, which are cut to 4.
    samples.resize(read / 2 / format.nChannels * format.nChannels);
    if (device->open(deviceName, format.nSamplesPerSec, format.nChannels, kWavePeriodFrames, kWavePeriods) != 0) {
        outputFailed_ = true;
        return false;
    }
    // Playback state is assigned only after the device has opened, so a failed open leaves the
    // previous members unchanged.
    samples_ = std::move(samples);
    channels_ = format.nChannels;
    rate_ = format.nSamplesPerSec;
    device_ = std::move(device);
    stop_ = false;
    event_ = kPreviewNoEvent;
    thread_ = std::thread([this, onEnd = std::move(onEnd)]() mutable { runWave(std::move(onEnd)); });
    return true;
}

void CMediaPreview::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // interrupt breaks a waitPeriod in progress, so the join below does not wait out the
    // one-second timeout.
    if (device_ != nullptr) device_->interrupt();
    if (thread_.joinable()) thread_.join();
    // The device is dropped and closed only after the thread has exited, because runWave uses
    // device_ without holding the lock.
    if (device_ != nullptr) {
        device_->drop();
        device_->close();
        device_.reset();
    }
}

bool CMediaPreview::stopRequested() {
    std::lock_guard lock(mutex_);
    return stop_;
}

// Writes a period whenever the device has room; after the last one waits for
// what is queued to play out before the end is reported.
void CMediaPreview::runWave(EndReport onEnd) {
    int result = kPreviewComplete;
    const std::size_t frames = samples_.size() / channels_;
    std::size_t at = 0;
    while (at < frames && result == kPreviewComplete) {
        if (stopRequested()) {
            result = kPreviewUserAbort;
            break;
        }
        // Interrupted and timed-out waits loop back to the stop check. A failed wait that recovers
        // falls through to a write.
        const PcmWaitResult wait = device_->waitPeriod(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        if (wait.what == PcmWait::Interrupted) continue;
        if (wait.what == PcmWait::TimedOut) continue;
        if (wait.what == PcmWait::Failed && device_->recover(wait.error) != 0) {
            result = kPreviewError;
            break;
        }
        // Writes at most one period, so the last write is shorter: 2500 frames go out as 1024,
        // 1024 and 452.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kWavePeriodFrames, frames - at));
        const long written = device_->write(samples_.data() + at * channels_, count);
        // After an underrun (-EPIPE) is recovered, at is unchanged, so the same frames are written
        // again. A partial write advances at only by what was accepted.
        if (written == -EPIPE) {
            if (device_->recover(static_cast<int>(written)) != 0) result = kPreviewError;
        } else if (written < 0) {
            result = kPreviewError;
        } else {
            at += static_cast<std::size_t>(written);
        }
    }
    if (result == kPreviewComplete) {
        // Up to kWavePeriods periods may still be buffered after the last write. At 44100 Hz this
        // waits 4096*1000000/44100 = 92879 us, unless Stop cuts it short.
        const auto queued = std::chrono::microseconds(std::int64_t{kWavePeriodFrames} * kWavePeriods * 1000000 / rate_);
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, queued, [this] { return stop_; })) result = kPreviewUserAbort;
    }
    // The outcome is recorded even after a user abort, but onEnd is called only on completion or
    // error.
    event_ = result;
    if (result != kPreviewUserAbort && onEnd) onEnd(result);
}

// Sleeps to each message's absolute time, so that a slow send does not
// shift the rest of the file.
void CMediaPreview::run(platform::MidiOutDevice& out, EndReport onEnd) {
    const auto start = std::chrono::steady_clock::now();
    int result = kPreviewComplete;
    for (const TimedMessage& message : messages_) {
        std::unique_lock lock(mutex_);
        // Every deadline is an offset from the same start instant. wait_until returns true only
        // when stop_ is set, and the message due at that point is then never sent.
        if (wake_.wait_until(lock, start + std::chrono::microseconds(message.us), [this] { return stop_; })) {
            result = kPreviewUserAbort;
            break;
        }
        // The lock is released before sending, so Stop can set stop_ while a slow send is in
        // progress.
        lock.unlock();
        if (!out.shortMessage(message.packed)) {
            result = kPreviewError;
            break;
        }
    }
    // The MIDI device is reset on every exit path, including abort and error.
    out.reset();
    event_ = result;
    if (result != kPreviewUserAbort && onEnd) onEnd(result);
}

}  // namespace qvp3
