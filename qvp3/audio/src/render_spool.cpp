// The floating-point mix of a render into a WAV file, converted once whole.
#include "qvp3_audio/render_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace qvp3 {

// Closing the stream also removes an unnamed O_TMPFILE file or a tmpfile() file.
CRenderSpool::~CRenderSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

// Each open starts a fresh mix with peak and frame count at zero, so one spool can serve render
// after render. An unnamed O_TMPFILE in the folder (the current folder when none is given) is
// tried first. std::tmpfile is the fallback when that fails.
bool CRenderSpool::Open(const std::filesystem::path& folder) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    peak_ = 0.0f;
    frames_ = 0;
    // Unnamed: it goes with its last descriptor.
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "w+b");
        // The descriptor is still ours when fdopen fails, so it is closed here.
        if (file_ == nullptr) ::close(fd);
    }
    if (file_ == nullptr) file_ = std::tmpfile();
    return file_ != nullptr;
}

// Stores the frames as interleaved left/right floats after gain, and turns NaN samples into 0.
// peak_ keeps the largest magnitude written since Open. frames_ grows only after a complete write.
// Zero frames writes nothing and returns true.
bool CRenderSpool::Append(const float* left, const float* right, std::uint32_t frames, float gain) {
    if (file_ == nullptr) return false;
    buffer_.resize(std::size_t{frames} * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float l = std::isnan(left[i]) ? 0.0f : left[i] * gain;
        const float r = std::isnan(right[i]) ? 0.0f : right[i] * gain;
        buffer_[2 * i] = l;
        buffer_[2 * i + 1] = r;
        peak_ = std::max({peak_, std::abs(l), std::abs(r)});
    }
    if (std::fwrite(buffer_.data(), sizeof(float), buffer_.size(), file_) != buffer_.size()) return false;
    frames_ += frames;
    return true;
}

// Truncates toward zero after scaling, then clamps. For example, 0.5 at gain 1 gives 16383.5,
// which becomes 16383; -1.5 gives -49150.5, which clamps to -32768.
std::int16_t CRenderSpool::ToPcm16(float sample, float gain) {
    if (std::isnan(sample)) return 0;
    const double v = std::trunc(static_cast<double>(sample * gain) * 32767.0);
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// frames is the size of each block read back, not the total length. The spool is flushed and
// rewound, read block by block, converted with Scale(), and handed to sink. Cancellation is
// checked before each block. It fails if the file is not open, if frames is 0, if the rewind
// fails, if sink refuses a block or on a read error.
CRenderSpool::Result CRenderSpool::Convert(
    std::uint32_t frames, const std::function<bool(const std::int16_t* data, std::uint32_t frames)>& sink,
    const std::function<void(std::uint32_t ms)>& progress, const std::function<bool()>& cancelled) {
    if (file_ == nullptr || frames == 0 || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
        return Result::Failed;
    }
    const float scale = Scale();
    buffer_.resize(std::size_t{frames} * 2);
    std::vector<std::int16_t> block(buffer_.size());
    // Frame counts become milliseconds at 44100 Hz, capped at UINT32_MAX: 44100 frames gives 1000.
    const auto ms = [](std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n * 1000 / 44100, UINT32_MAX)); };
    const std::uint32_t rendered = RenderProgress(ms(frames_));
    std::uint64_t done = 0;
    for (;;) {
        if (cancelled && cancelled()) return Result::Cancelled;
        // Progress is the value RenderProgress gives for the rendered time, plus a quarter of the
        // audio time converted so far.
        if (progress) progress(rendered + ms(done) / 4);
        const std::size_t got = std::fread(buffer_.data(), sizeof(float) * 2, frames, file_);
        for (std::size_t i = 0; i < got * 2; ++i) block[i] = ToPcm16(buffer_[i], scale);
        if (got > 0 && !sink(block.data(), static_cast<std::uint32_t>(got))) return Result::Failed;
        done += got;
        // A short read marks the end of the data. When the total is an exact multiple of frames, a
        // final read returns 0 frames and sink is not called for it.
        if (got < frames) {
            if (std::ferror(file_) != 0) return Result::Failed;
            if (progress) progress(rendered + ms(done) / 4);
            return Result::Written;
        }
    }
}

}  // namespace qvp3
