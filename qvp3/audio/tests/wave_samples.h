// The samples of a rendered WAV file, for the render tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "qvp3_pipeline/wave_file.h"

namespace qvp3::testing {

// The interleaved samples of a 44.1 kHz 16-bit stereo file; none for another format.
inline std::vector<std::int16_t> waveSamples(const std::filesystem::path& file) {
    CWaveFile wave;
    WaveFormatEx format;
    if (wave.Open(file, &format, CWaveFile::kModeRead) != S_OK || !(format == WaveFormatEx::pcm(44100, 2, 16))) {
        return {};
    }
    std::vector<std::int16_t> out(wave.DataSize() / 2);
    std::uint32_t read = 0;
    wave.Read(out.data(), static_cast<std::uint32_t>(out.size() * 2), &read);
    return out;
}

}  // namespace qvp3::testing
