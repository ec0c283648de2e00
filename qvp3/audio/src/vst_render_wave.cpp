// The render host's render into a WAV file: blocks rendered as fast as the
// plug-ins allow and kept in floating point until the render is whole, then
// converted to 16-bit below full scale and handed through a pipe to a reader
// thread that writes the file, so that the file is written while the next
// block converts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "qvp3_audio/render_spool.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_pipeline/wave_file.h"

namespace qvp3 {
namespace {

// The instruments' release sounds on for 5 s at most.
constexpr std::uint64_t kMaxTailFrames = 5 * 44100;

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The pipe and its reader thread, released on every way out.
struct PipeJob {
    int fds[2] = {-1, -1};
    std::thread reader;
    int result = 0;

    bool start(std::uint32_t blockBytes, CWaveFile& wave) {
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(blockBytes));  // one block paces the two; best effort
        try {
            reader = std::thread([this, blockBytes, &wave] { result = cnvPipeToWave(fds[0], blockBytes, wave); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Closes the writing end, waits for the reader and answers its result.
    int finish() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
        if (reader.joinable()) reader.join();
        return result;
    }
    ~PipeJob() {
        finish();
        if (fds[0] >= 0) ::close(fds[0]);
    }
};

}  // namespace

int CMyVSTHost::RenderToWave(const std::filesystem::path& fileName, const std::function<void(std::uint32_t)>& progress,
                             const std::atomic<int>& cancelState) {
    CWaveFile wave;
    WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
    if (wave.Open(fileName, &format, CWaveFile::kModeWrite) != S_OK) return kRenderNoFile;
    const std::uint32_t frames = std::clamp<std::uint32_t>(renderBlockSize, 1, kRenderMixFrames);
    CRenderSpool spool;
    if (!spool.Open(fileName.parent_path())) return kRenderFailed;
    const std::uint32_t blockBytes = frames * 4;
    // The file's rate and block size, whatever device the plug-ins played
    // for before; that device's come back afterwards.
    const float deviceRate = sampleRate;
    // The mix carries the master volume; the file takes the played level.
    const float fileGain = masterVolume > 0.0f ? audFileGain(masterVolume) / masterVolume : kPlayHeadroom;
    int result = 0;
    {
        PipeJob job;
        if (!job.start(blockBytes, wave)) return kRenderFailed;  // the file is discarded with `wave`
        {
            // A server that changes its block size meanwhile is followed after the file.
            std::lock_guard slots(slotLock());
            deviceBlock_ = blockSize;
            state_ = kRenderStateOffline;
            SetSampleRate(static_cast<float>(kRenderWaveRate));
            SetBlockSize(static_cast<std::int32_t>(frames));
        }
        if (!playing_.load()) StartPlayback(nullptr, true);
        state_ = kRenderStateOffline;
        processLevel = kVstProcessOffline;
        std::uint64_t done = 0;  // frames rendered
        std::uint32_t reported = 0;
        bool ended = false;
        std::uint64_t tail = 0;
        bool tailDone = false;
        for (;;) {
            if (ended && tailDone) {
                const CRenderSpool::Result converted = spool.Convert(
                    frames,
                    [&job](const std::int16_t* data, std::uint32_t n) {
                        return writeAll(job.fds[1], reinterpret_cast<const std::uint8_t*>(data), std::size_t{n} * 4);
                    },
                    progress, [&cancelState] { return cancelState.load() == kRenderCancelState; });
                result = job.finish();
                if (converted == CRenderSpool::Result::Cancelled) result = kRenderCancelled;
                if (converted == CRenderSpool::Result::Failed && result == 0) result = kRenderShortWrite;
                break;
            }
            const auto position = static_cast<std::uint32_t>(std::min<std::uint64_t>(done * 1000 / 44100, UINT32_MAX));
            if (progress && position > reported) {
                reported = position;
                progress(CRenderSpool::RenderProgress(reported));
            }
            bool nowEnded = ended;
            float* const* out = RenderOfflineBlock(nowEnded);
            ended = ended || nowEnded;
            if (out == nullptr) {
                result = kRenderFailed;
                break;
            }
            if (cancelState.load() == kRenderCancelState) {
                result = kRenderCancelled;
                break;
            }
            if (ended) {
                // The instruments' release sounds on until a block starts silent.
                if (tail <= kMaxTailFrames) tail += frames;
                tailDone = out[0][0] == 0.0f || tail > kMaxTailFrames;
            }
            if (!spool.Append(out[0], out[1], frames, fileGain)) {
                result = kRenderShortWrite;
                break;
            }
            done += frames;
        }
        const int readerResult = job.finish();
        if (result == 0) result = readerResult;
    }
    // A render that ends early (cancelled, failed) leaves its notes sounding
    // in the instruments, which would be heard once the output plays again:
    // they end here, at the file's rate and block size.
    QueueReleaseAll();
    StopPlayback();
    DeliverQueuedEvents();
    {
        std::lock_guard slots(slotLock());
        SetSampleRate(deviceRate);
        SetBlockSize(deviceBlock_);
    }
    for (auto& s : silence_) std::fill(s.begin(), s.end(), 0.0f);
    for (auto& m : mix_) std::fill(m.begin(), m.end(), 0.0f);
    {
        std::lock_guard lock(queueLock_);
        queueCount_ = 0;
    }
    if (result != 0) return result;  // the unfinished file is discarded with `wave`
    return wave.Close() == S_OK ? 0 : kRenderShortWrite;
}

}  // namespace qvp3
