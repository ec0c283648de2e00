// The WAV normaliser (see wave_normalize.h).
#include "qvp3_pipeline/wave_normalize.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "qvp3_project/profile_file.h"

namespace qvp3 {
namespace {

// A positive sample can reach 32767 and a negative one 32768, so each side of the waveform is
// scaled against its own limit.
constexpr double kFullScaleUp = 32767.0;
constexpr double kFullScaleDown = 32768.0;

// A 16-bit PCM format whose byte rate and alignment agree: the only one whose
// samples this code knows how to scale.
bool isPcm16(const WaveFormatEx& f) {
    // The byte rate and block alignment must agree with a 16-bit frame (e.g. stereo at 44100 Hz
    // gives nBlockAlign 4 and 176400 bytes per second), and a positive byte rate keeps the
    // divisions and block sizes below nonzero.
    return f.wFormatTag == kWaveFormatPcm && f.wBitsPerSample == 16 && f.nChannels > 0 &&
           f.nBlockAlign == f.nChannels * 2 && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign &&
           f.nAvgBytesPerSec > 0;
}

// A block of a second of the file's audio; empty when it cannot be had.
std::vector<std::int16_t> secondBlock(const WaveFormatEx& f) {
    try {
        // This is one second of 16-bit samples: 176400 bytes per second gives 88200 elements. A
        // failed allocation yields an empty block, which callers report as kNormalizeOutOfMemory.
        return std::vector<std::int16_t>(f.nAvgBytesPerSec / 2);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::uint32_t byteSize(const std::vector<std::int16_t>& block) {
    // This converts the element count back to bytes for Read, so each read asks for at most one
    // second of data.
    return static_cast<std::uint32_t>(block.size() * sizeof(std::int16_t));
}

std::int16_t scaled(std::int16_t sample, double gain) {
    // lround rounds halves away from zero, and the clamp stops wrap-around. For example, -20000 at
    // gain 1.7 gives -34000, which is stored as -32768.
    const long v = std::lround(sample * gain);
    return static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
}

// A null bar is ignored, and a negative maximum leaves the bar's range as it is and moves only the
// position.
void setBar(WaveProgressBar* bar, int maximum, int position) {
    if (bar == nullptr) return;
    if (maximum >= 0) bar->setRange(maximum);
    bar->setPosition(position);
}

// Scales the data of the open file by gain into a new file that replaces it
// once complete; the per-file bar advances by 1 per block.
int rewriteScaled(CWaveFile& in, const std::filesystem::path& path, double gain, WaveProgressBar* bar) {
    // The block is allocated before the writer opens, so a memory failure never touches path.
    std::vector<std::int16_t> block = secondBlock(in.Format());
    if (block.empty()) return kNormalizeOutOfMemory;
    // The writer works in a temporary file beside path and renames it over
    // path only at a successful Close; the reader keeps the old file open.
    CWaveFile out;
    WaveFormatEx format = in.Format();
    if (out.Open(path, &format, CWaveFile::kModeWrite) != S_OK) return kNormalizeCannotCreate;
    int position = 0;
    while (true) {
        std::uint32_t read = 0;
        if (in.Read(block.data(), byteSize(block), &read) != S_OK) return kNormalizeReadError;
        if (read == 0) break;
        // read is in bytes and the last block may be short, so only its first read/2 samples are
        // scaled and only read bytes are written.
        const std::size_t samples = read / 2;
        for (std::size_t i = 0; i < samples; ++i) block[i] = scaled(block[i], gain);
        std::uint32_t written = 0;
        if (out.Write(read, block.data(), &written) != S_OK || written != read) return kNormalizeWriteError;
        setBar(bar, -1, ++position);
    }
    // The reader is closed before the writer's Close, which renames the temporary file over the
    // path the reader held open.
    in.Close();
    return out.Close() == S_OK ? 0 : kNormalizeWriteError;
}

// One file: opened, measured in single-file mode (gain 0), and rewritten
// when its gain raises it.
int normalizeFile(const std::filesystem::path& path, double gain, WaveProgressBar* bar) {
    CWaveFile in;
    // An empty path counts as unopenable without trying Open.
    if (path.empty() || in.Open(path, nullptr, CWaveFile::kModeRead) != S_OK) return kNormalizeCannotOpen;
    if (!isPcm16(in.Format())) return kNormalizeUnknownFormat;
    // The range is whole seconds, floored: 10,000,000 data bytes at 176400 per second gives 56, so
    // a trailing partial block steps one past it.
    setBar(bar, static_cast<int>(in.DataSize() / in.Format().nAvgBytesPerSec), 0);
    // A gain of 0 means this file is measured alone. cnvWavePeak rewinds the file so that
    // rewriteScaled reads it from the start, and the bar it advanced is then set back to 0.
    if (gain == 0.0) {
        WavePeak peak;
        if (const int rc = cnvWavePeak(in, &peak, bar); rc != 0) return rc;
        gain = peak.gain();
        // Already at full scale, or silent: the file stays as it is.
        if (gain <= 1.0) return 0;
        setBar(bar, -1, 0);
    }
    return rewriteScaled(in, path, gain, bar);
}

// Each entry maps a normaliser result code to a language string, with English text used when that
// string is empty.
struct Cause {
    int code;
    int stringId;
    const char* english;
};
constexpr Cause kCauses[] = {
    {kNormalizeCannotCreate, kStrTemporaryWaveFailed, "the temporary WAV file could not be created"},
    {-300, 213, "a file could not be opened"},
    {kNormalizeUnknownFormat, 314, "a file is not a 16-bit PCM WAV file"},
    {kNormalizeCannotOpen, 212, "a WAV file could not be opened"},
    {kNormalizeReadError, 187, "a WAV file could not be read"},
    {-5, kStrRenderingCancelled, "the rendering was cancelled"},
    {kNormalizeOutOfMemory, 188, "there is not enough memory"},
};

std::string text(Project& project, int id, const char* english) {
    std::string s = project.shell().languageString(id);
    return s.empty() ? std::string(english) : s;
}

}  // namespace

void WavePeak::merge(const WavePeak& other) {
    highest = std::max(highest, other.highest);
    lowest = std::min(lowest, other.lowest);
}

// The smaller ratio wins so that neither side clips. With highest 16000 and lowest -8000, up is
// 2.048 and down is 4.096, giving 2.048. A side with no excursion gives HUGE_VAL and leaves the
// choice to the other side.
double WavePeak::gain() const {
    if (silent()) return 1.0;
    const double up = highest > 0 ? kFullScaleUp / highest : HUGE_VAL;
    const double down = lowest < 0 ? kFullScaleDown / -static_cast<double>(lowest) : HUGE_VAL;
    return std::min(up, down);
}

int cnvWavePeak(CWaveFile& wave, WavePeak* peak, WaveProgressBar* bar) {
    *peak = WavePeak{};
    if (!isPcm16(wave.Format())) return kNormalizeUnknownFormat;
    std::vector<std::int16_t> block = secondBlock(wave.Format());
    if (block.empty()) return kNormalizeOutOfMemory;
    // The count continues from the bar's current position, so it shares the per-file bar that
    // normalizeFile set to 0.
    int position = bar != nullptr ? bar->position() : 0;
    while (true) {
        std::uint32_t read = 0;
        if (wave.Read(block.data(), byteSize(block), &read) != S_OK) return kNormalizeReadError;
        if (read == 0) break;
        // Only the samples actually read are scanned. The clamps make each block's contribution
        // include 0, so a block that is entirely positive still leaves lowest at 0 or below.
        const auto [lo, hi] = std::minmax_element(block.begin(), block.begin() + read / 2);
        peak->merge(WavePeak{std::max<std::int32_t>(*hi, 0), std::min<std::int32_t>(*lo, 0)});
        if (bar != nullptr) bar->setPosition(++position);
    }
    // The file is rewound for the caller's next pass, and a failed rewind is reported as a read
    // error.
    return wave.ResetFile() == S_OK ? 0 : kNormalizeReadError;
}

int cnvProjectWavePeak(Project& project, WavePeak* peak) {
    *peak = WavePeak{};
    // A negative convertedWaveCount counts as 0, and the count never goes past the entries that
    // exist.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(project.convertedWaveCount, 0)),
                                             project.entries.size());
    for (std::size_t i = 0; i < count; ++i) {
        CWaveFile wave;
        const std::filesystem::path& path = project.entries[i].convertedWavePath;
        if (path.empty() || wave.Open(path, nullptr, CWaveFile::kModeRead) != S_OK) return kNormalizeCannotOpen;
        WavePeak filePeak;
        if (const int rc = cnvWavePeak(wave, &filePeak, nullptr); rc != 0) return rc;
        peak->merge(filePeak);
    }
    return 0;
}

int cnvNormalizeWaveFiles(Project& project, WaveProgressBar* total, WaveProgressBar* file, int entryIndex) {
    setBar(total, -1, 0);
    setBar(file, -1, 0);
    const int count = std::min(std::max(project.convertedWaveCount, 0), project.fileNum());
    double gain = 0.0;  // 0: each file its own
    // With entryIndex -1, every file gets the one gain from the whole project's peak, so the files
    // keep their loudness relative to each other.
    if (entryIndex == -1) {
        WavePeak peak;
        if (const int rc = cnvProjectWavePeak(project, &peak); rc != 0) return rc;
        // Nothing but silence: nothing to raise.
        if (peak.silent()) return 0;
        gain = peak.gain();
        if (gain < kNormalizeMinimumProjectGain) return kNormalizeGainTooSmall;
    } else if (entryIndex < 0 || entryIndex >= project.fileNum()) {
        return kNormalizeCannotOpen;
    }
    const int first = entryIndex == -1 ? 0 : entryIndex;
    const int last = entryIndex == -1 ? count : entryIndex + 1;
    setBar(total, last - first, 0);
    int rc = 0;
    // The loop stops at the first nonzero result, which is then returned, and the total bar shows
    // a 1-based file number.
    for (int i = first; i < last && rc == 0; ++i) {
        setBar(total, -1, i - first + 1);
        rc = normalizeFile(project.entries[static_cast<std::size_t>(i)].convertedWavePath, gain, file);
    }
    setBar(total, -1, 0);
    setBar(file, -1, 0);
    return rc;
}

void cnvReportNormalizeError(Project& project, int code) {
    for (const Cause& c : kCauses) {
        // A code with no entry in kCauses shows no warning.
        if (c.code != code) continue;
        std::string warning = prfFormatString(
            text(project, kStrNormalizeWarning, "The WAV files could not be normalised:\n%s"),
            text(project, c.stringId, c.english));
        // At most 256 bytes, cut before a character rather than inside one.
        if (warning.size() > 256) {
            // Continuation bytes (10xxxxxx) are stepped over. If a three-byte character starts at
            // 254, bytes 256 and 255 are skipped and the string is cut to 254, which drops the
            // whole character.
            std::size_t end = 256;
            while (end > 0 && (static_cast<unsigned char>(warning[end]) & 0xC0) == 0x80) --end;
            warning.resize(end);
        }
        // Only the first matching cause is shown.
        project.shell().appTextBox(warning, kBoxWarning, kMbOk);
        return;
    }
}

}  // namespace qvp3
