// Live play through a plug-in cannot look ahead as a render into a file
// does (render_spool.h): where a block would pass full scale despite the
// headroom (dense fortissimo chords), its gain is taken down at once to the
// level that just fits and rises back over a fifth of a second, instead of
// the output clipping the peaks.
#pragma once

#include <cstdint>

#include "qvp3_audio/render_spool.h"

namespace qvp3 {

class CPeakLimiter {
public:
    // Both channels of a block in place.
    void Process(float* left, float* right, std::uint32_t frames);
    // A new run starts at full gain.
    void Reset() { gain_ = 1.0f; }
    float gain() const { return gain_; }

private:
    float gain_ = 1.0f;
};

}  // namespace qvp3
