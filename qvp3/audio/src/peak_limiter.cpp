// The gain of live play where a block would pass full scale.
#include "qvp3_audio/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace qvp3 {
namespace {

// The gain's way back to 1 per sample: a fifth of a second's time constant at 44.1 kHz.
const float kRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.2 * 44100.0)));

}  // namespace

void CPeakLimiter::Process(float* left, float* right, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::abs(left[i]), std::abs(right[i]));
        if (peak * gain_ > kRenderPeakLimit) gain_ = kRenderPeakLimit / peak;
        left[i] *= gain_;
        right[i] *= gain_;
        gain_ += (1.0f - gain_) * kRelease;
    }
}

}  // namespace qvp3
