/*
 * Turns the library's track list into a written disc in one of three modes. Track-at-once and
 * disc-at-once read each path as a CD-audio WAV and hand the tracks to the recorder. Data mode
 * builds a Joliet file-system image with libisofs and writes it as one source. writeDisc picks the
 * mode from the settings, clears the last error text, supplies a generic text when a failed step
 * left none, and posts the write-done message. libisofs is started lazily once and shut down by
 * finishDataImages.
 */
#include "disc_writing.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "discwriter/discwriter.h"
#include "progress_sinks.h"
#include "verification.h"
#include "wave_file.h"

namespace discwriter {
namespace {

// Sectors of silence put before every track after the first in a disc-at-once layout, unless the
// settings ask for gapless.
constexpr int kGapSectors = DISCWRITER_TRACK_GAP_SECTORS;
// Whether iso_init has succeeded and iso_finish has not run since; only startIso and
// finishDataImages change it.
bool g_isoStarted = false;

bool startIso() {
    if (g_isoStarted) return true;
    if (iso_init() < 0) return false;
    // Both message severities are NEVER, so libisofs neither queues nor prints messages of its
    // own; failures reach the caller through return codes only.
    iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>("discwriter"));
    g_isoStarted = true;
    return true;
}

HResult writeTrackAtOnce(LibraryState& s, Recorder& rec, const WriteOptions& o) {
    CCallBack sink;
    // An empty list writes nothing but still releases the recorder for this mode and reports
    // success.
    if (s.tracks.empty()) {
        rec.release(WriteMode::TrackAtOnce, &sink);
        return DISCWRITER_S_OK;
    }
    std::vector<AudioTrack> tracks;
    HResult hr = collectAudioTracks(s.tracks, tracks);
    if (hr == DISCWRITER_S_OK) hr = rec.writeTrackAtOnce(tracks, o, sink);
    // Released whatever hr holds, so a failed collect or write still frees the recorder for this
    // mode.
    rec.release(WriteMode::TrackAtOnce, &sink);
    // Read back once the disc is closed, as a player would read it; a test write wrote nothing.
    if (hr == DISCWRITER_S_OK && !o.simulate) hr = verifyWrittenAudio(rec, tracks, verificationOf(o.verification), sink);
    return hr;
}

HResult writeDiscAtOnce(LibraryState& s, Recorder& rec, const WriteOptions& o) {
    std::vector<AudioTrack> tracks;
    HResult hr = collectAudioTracks(s.tracks, tracks);
    if (hr != DISCWRITER_S_OK) return hr;
    const RawLayout layout = layoutDiscAtOnce(std::move(tracks), s.settings);
    // The starts are stored before writing, so cddaoGetTrackStartLba can answer from them; the
    // sink gets the same starts and the lead-out block.
    s.daoStarts = layout.startLba;
    CCallBackDAO sink(s.daoStarts, layout.leadOutLba);
    hr = rec.writeDiscAtOnce(layout, o, sink);
    rec.release(WriteMode::DiscAtOnce, &sink);
    return hr;
}

HResult writeDataDisc(LibraryState& s, Recorder& rec, const WriteOptions& o, char* fits) {
    burn::burn_source* image = nullptr;
    std::int64_t blocks = 0;
    HResult hr = buildDataImage(s.tracks, s.client, &image, blocks);
    if (hr != DISCWRITER_S_OK) return hr;
    int free = 0;
    hr = rec.freeSectors(WriteMode::Data, free);
    // When the image has more blocks than the free sectors, nothing is written and *fits is
    // cleared while hr stays S_OK.
    if (hr == DISCWRITER_S_OK && blocks > free) {
        if (fits != nullptr) *fits = 0;
    } else if (hr == DISCWRITER_S_OK) {
        CCallBackData sink;
        hr = rec.writeData(image, blocks, o, sink);
    }
    releaseDataImage(image);
    return hr;
}

}  // namespace

// Stops at the first path that is not a readable WAV or not 44100 Hz 16-bit stereo, returning
// DISCWRITER_E_NOT_CD_AUDIO with the path in the text; tracks collected before it stay in
// `tracks`.
HResult collectAudioTracks(const std::vector<std::string>& paths, std::vector<AudioTrack>& tracks) {
    tracks.clear();
    for (const std::string& path : paths) {
        std::string why;
        const auto info = readWaveInfo(path, why);
        if (!info) return failWith(DISCWRITER_E_NOT_CD_AUDIO, "\"" + path + "\" cannot be written as audio: " + why);
        if (!isCdAudio(info->format))
            return failWith(DISCWRITER_E_NOT_CD_AUDIO, "\"" + path + "\" is not CD audio (44100 Hz, 16-bit, stereo): " +
                                                           describe(info->format));
        // Only the data chunk's offset and length are kept; the audio sources later seek there and
        // pad the last sector with silence.
        tracks.push_back(AudioTrack{path, info->dataOffset, info->dataBytes});
    }
    return DISCWRITER_S_OK;
}

RawLayout layoutDiscAtOnce(std::vector<AudioTrack> tracks, const Settings& settings) {
    RawLayout layout;
    layout.gapless = settings.gapless;
    layout.preemphasis = settings.preemphasis;
    layout.copyProhibited = settings.copyProhibited;
    // Tracks lie end to end from block 0. With a gap of G sectors and tracks of 1000 and 2000
    // sectors, the starts are 0 and 1000 + G and the lead-out is 3000 + G; gapless gives 0, 1000
    // and 3000.
    std::int64_t next = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i > 0 && !settings.gapless) next += kGapSectors;
        layout.startLba.push_back(static_cast<int>(next));
        next += static_cast<std::int64_t>(tracks[i].sectors());
    }
    layout.leadOutLba = static_cast<int>(next);
    layout.tracks = std::move(tracks);
    return layout;
}

// Each path becomes a root entry named by its file name alone. The volume ID is `volume`, or
// "CDROM" when it is empty. On failure *out stays null and `blocks` is untouched.
HResult buildDataImage(const std::vector<std::string>& paths, const std::string& volume, burn::burn_source** out,
                       std::int64_t& blocks) {
    *out = nullptr;
    if (!startIso()) return failWith(DISCWRITER_E_FAIL, "the file-system image cannot be started");
    IsoImage* image = nullptr;
    if (iso_image_new(volume.empty() ? "CDROM" : volume.c_str(), &image) < 0) return DISCWRITER_E_OUTOFMEMORY;
    HResult hr = DISCWRITER_S_OK;
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (iso_tree_add_new_node(image, iso_image_get_root(image), name.c_str(), path.c_str(), nullptr) < 0) {
            hr = failWith(DISCWRITER_E_FAIL, "\"" + path + "\" cannot be added to the data image");
            break;
        }
    }
    IsoWriteOpts* opts = nullptr;
    if (hr == DISCWRITER_S_OK && iso_write_opts_new(&opts, 0) < 0) hr = DISCWRITER_E_OUTOFMEMORY;
    if (hr == DISCWRITER_S_OK) {
        iso_write_opts_set_joliet(opts, 1);
        // libisofs names libburn's source outside libburn's C++ namespace: one and the same C struct.
        ::burn_source* source = nullptr;
        if (iso_image_create_burn_source(image, opts, &source) < 0) {
            hr = failWith(DISCWRITER_E_FAIL, "the data image cannot be made");
        } else {
            *out = reinterpret_cast<burn::burn_source*>(source);
        }
    }
    if (opts != nullptr) iso_write_opts_free(opts);
    iso_image_unref(image);
    // Bytes over 2048-byte blocks, truncated; a 4 MiB image gives 2048 blocks.
    if (hr == DISCWRITER_S_OK) blocks = (*out)->get_size(*out) / 2048;
    return hr;
}

void releaseDataImage(burn::burn_source* image) {
    if (image != nullptr) burn::burn_source_free(image);
}

// A later buildDataImage starts libisofs again through startIso.
void finishDataImages() {
    if (!g_isoStarted) return;
    iso_finish();
    g_isoStarted = false;
}

// Polls mediaType until it reports anything but becoming-ready, and returns that result and type
// at once. Cancellation is checked before and after every sleep. It gives up, returning
// becoming-ready, before a step would pass the deadline; with 30 s and 500 ms that is about 61
// polls.
HResult waitForMedium(Recorder& recorder, int& type, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step, const std::atomic<bool>& cancel) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const HResult hr = recorder.mediaType(type);
        if (hr != DISCWRITER_E_MEDIA_BECOMING_READY) return hr;
        if (cancel.load()) return DISCWRITER_E_ABORT;
        if (std::chrono::steady_clock::now() + step > deadline) return hr;
        std::this_thread::sleep_for(step);
        if (cancel.load()) return DISCWRITER_E_ABORT;
    }
}

namespace {

// The text of a failure whose step said nothing itself.
std::string failureText(HResult hr) {
    switch (hr) {
        case DISCWRITER_E_CANCELLED: return "the writing was cancelled";
        case DISCWRITER_E_DISK_FULL: return "the tracks do not fit the medium";
        case DISCWRITER_E_VERIFY_FAILED: return "the written disc does not read back as it was written";
        case DISCWRITER_E_MEDIA_NO_MEDIA: return "there is no medium in the recorder";
        case DISCWRITER_E_MEDIA_NOT_BLANK: return "the medium in the recorder is not blank";
        case DISCWRITER_E_MEDIA_NOT_SUPPORTED: return "the recorder cannot write this medium";
        // Any other code is shown as eight hex digits; -1, for instance, gives "the recorder
        // failed (0xFFFFFFFF)".
        default: {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            return std::string("the recorder failed (") + code + ")";
        }
    }
}

}  // namespace

// Without an open recorder this fails before the error text is cleared or the write-done message
// posted. *fits starts at 1 and drops to 0 only when the medium is too small.
HResult writeDisc(LibraryState& s, char* fits) {
    if (fits != nullptr) *fits = 1;
    if (!s.current) return failWith(DISCWRITER_E_NO_DRIVE, "no recorder is open");
    // The text of an earlier failure must not stand for this write.
    s.lastError.clear();
    // The copied shared pointer keeps the recorder alive for the whole write even if the state's
    // current recorder is replaced meanwhile.
    const std::shared_ptr<Recorder> rec = s.current;
    const WriteOptions o = s.writeOptions();
    HResult hr = DISCWRITER_S_OK;
    switch (s.settings.mode) {
        case WriteMode::TrackAtOnce: hr = writeTrackAtOnce(s, *rec, o); break;
        case WriteMode::DiscAtOnce: hr = writeDiscAtOnce(s, *rec, o); break;
        case WriteMode::Data: hr = writeDataDisc(s, *rec, o, fits); break;
    }
    if (hr == DISCWRITER_E_DISK_FULL && fits != nullptr) *fits = 0;
    // A step that already set lastError keeps its own text; otherwise failureText supplies one for
    // hr.
    if (hr != DISCWRITER_S_OK && s.lastError.empty()) failWith(hr, failureText(hr));
    // Posted after every write that reached the mode switch, whether it succeeded or not.
    postToClient(DISCWRITER_WM_CD_WRITE_DONE, 0, 0);
    return hr;
}

}  // namespace discwriter
