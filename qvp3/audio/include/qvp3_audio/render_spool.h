// A render into a WAV file keeps its mix in floating point until it is whole:
// only then is the loudest sample known, and the 16-bit file is made from it
// scaled down where it would pass full scale, so that no chord is clipped
// however dense (the normaliser raises the file afterwards as the project
// says). The floats wait in an unnamed file beside the target, which nothing
// leaves behind, whatever way the render ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace qvp3 {

// The loudest a converted sample may be: a little below full scale.
inline constexpr float kRenderPeakLimit = 32000.0f / 32767.0f;

class CRenderSpool {
public:
    CRenderSpool() = default;
    ~CRenderSpool();
    CRenderSpool(const CRenderSpool&) = delete;
    CRenderSpool& operator=(const CRenderSpool&) = delete;

    // An unnamed file in folder (the system's temporary folder where that
    // cannot hold one); false when none can be made.
    bool Open(const std::filesystem::path& folder);
    // Appends frames of the two channels, each sample times gain (a NaN is
    // silence). False when the file does not take them.
    bool Append(const float* left, const float* right, std::uint32_t frames, float gain);
    // The loudest sample so far, without its sign.
    float Peak() const { return peak_; }
    // What the conversion multiplies by: 1, or less where the loudest sample
    // would pass kRenderPeakLimit.
    float Scale() const { return peak_ > kRenderPeakLimit ? kRenderPeakLimit / peak_ : 1.0f; }
    enum class Result { Written, Cancelled, Failed };
    // The whole render as interleaved 16-bit stereo, in blocks of at most
    // frames frames, handed to sink (which answers false to stop: Failed, as
    // a read error is). Before each block cancelled is asked (Cancelled when
    // it answers true) and progress told how far the file is, in ms of it
    // (the part after the render's share, see RenderProgress). Either may be empty.
    Result Convert(std::uint32_t frames, const std::function<bool(const std::int16_t* data, std::uint32_t frames)>& sink,
                   const std::function<void(std::uint32_t ms)>& progress, const std::function<bool()>& cancelled);
    // The progress to tell for a render that has reached ms of the file: the
    // render takes three quarters of the way, the conversion the rest, so
    // that the bar moves on to the file's length while the file is written.
    static std::uint32_t RenderProgress(std::uint32_t ms) { return ms - ms / 4; }

    // A sample as the file has it: truncated, within -32768..32767; NaN is 0.
    static std::int16_t ToPcm16(float sample, float gain);

private:
    std::FILE* file_ = nullptr;
    float peak_ = 0.0f;
    std::uint64_t frames_ = 0;  // appended so far
    std::vector<float> buffer_;
};

}  // namespace qvp3
