// The floating-point mix of a render into a WAV file, converted once whole.
#include "qvp3_audio/render_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace qvp3 {

CRenderSpool::~CRenderSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

bool CRenderSpool::Open(const std::filesystem::path& folder) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    peak_ = 0.0f;
    // Unnamed: it goes with its last descriptor.
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "w+b");
        if (file_ == nullptr) ::close(fd);
    }
    if (file_ == nullptr) file_ = std::tmpfile();
    return file_ != nullptr;
}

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
    return std::fwrite(buffer_.data(), sizeof(float), buffer_.size(), file_) == buffer_.size();
}

std::int16_t CRenderSpool::ToPcm16(float sample, float gain) {
    if (std::isnan(sample)) return 0;
    const double v = std::trunc(static_cast<double>(sample * gain) * 32767.0);
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

bool CRenderSpool::Convert(std::uint32_t frames,
                           const std::function<bool(const std::int16_t* data, std::uint32_t frames)>& sink) {
    if (file_ == nullptr || frames == 0 || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
    const float scale = Scale();
    buffer_.resize(std::size_t{frames} * 2);
    std::vector<std::int16_t> block(buffer_.size());
    for (;;) {
        const std::size_t got = std::fread(buffer_.data(), sizeof(float) * 2, frames, file_);
        for (std::size_t i = 0; i < got * 2; ++i) block[i] = ToPcm16(buffer_[i], scale);
        if (got > 0 && !sink(block.data(), static_cast<std::uint32_t>(got))) return false;
        if (got < frames) return std::ferror(file_) == 0;
    }
}

}  // namespace qvp3
