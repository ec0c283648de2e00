/*
 * Simulates a CD recorder whose medium is a folder. Audio writes produce disc.bin with a cue
 * sheet, data writes produce disc.iso with a one-track cue sheet, and a saved MediumState holds
 * capacity, finalization and tray state. Track at once and disc at once each build an AudioImage
 * of track start sectors and both go through writeAudio. writeAudio pads gaps with zeros, copies
 * each track's WAV data through writeTrackSectors and rewrites the cue sheet. A stopped write
 * keeps what it reached through keepBroken, and a finished track-at-once write sets
 * finishPending_, which release turns into the finalized flag; with options.simulate no file is
 * opened and only progress is reported.
 */
#include "simulated/simulated_recorder.h"

#include <libburn/libburn.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cue_sheet.h"
#include "discwriter/discwriter.h"
#include "libburn/burn_parts.h"
#include "library_state.h"
#include "mmc.h"
#include "platform/atomic_file.h"

namespace discwriter {

namespace {

constexpr int kSectorsPerUpdate = 750;  // progress every 10 seconds of audio
constexpr int kGapSectors = DISCWRITER_TRACK_GAP_SECTORS;

// A null stream stands for a simulated write: the zeros count as written and no file is touched.
// Zeros go out in chunks of at most 75 sectors from one shared buffer, and the stream is only
// checked once at the end, so any failed chunk makes the result false.
bool writeZeros(std::ofstream* out, std::uint64_t bytes) {
    if (out == nullptr) return true;
    static const std::vector<char> zeros(DISCWRITER_SECTOR_BYTES * 75, 0);
    while (bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, zeros.size()));
        out->write(zeros.data(), static_cast<std::streamsize>(n));
        bytes -= n;
    }
    return static_cast<bool>(*out);
}

}  // namespace

// tracks refers to the caller's vector, so an image must not outlive the call that built it;
// start[i] is track i's first sector in the image and leadOut the sector after the last track.
struct SimulatedRecorder::AudioImage {
    const std::vector<AudioTrack>& tracks;
    std::vector<int> start;
    int leadOut = 0;
    bool trackAtOnce = true;
    bool preemphasis = false;
    bool copyPermitted = false;
};

SimulatedRecorder::SimulatedRecorder(std::filesystem::path folder)
    : medium_(std::move(folder)) {}

// The folder path serves both as the identity's unique name, behind the "simulated:" prefix, and
// as its location.
DriveIdentity SimulatedRecorder::identity() const {
    return DriveIdentity{"simulated:" + medium_.folder().string(), "QVP3", "Simulated CD-RW", "1.0",
                         medium_.folder().string(), true};
}

HResult SimulatedRecorder::mediaType(int& type) { return medium_.query(type); }

bool SimulatedRecorder::mediaBlank() { return medium_.blank(); }

// A failed media query is returned as is; otherwise mediumFits decides from the mode, the medium
// type and whether the medium is blank.
HResult SimulatedRecorder::checkMedium(WriteMode mode) {
    int type = 0;
    const HResult hr = medium_.query(type);
    if (hr != DISCWRITER_S_OK) return hr;
    return mediumFits(mode, type, medium_.blank());
}

HResult SimulatedRecorder::freeSectors(WriteMode mode, int& sectors) {
    int type = 0;
    const HResult hr = medium_.query(type);
    if (hr != DISCWRITER_S_OK) return hr;
    const MediumState state = medium_.load();
    HResult error = DISCWRITER_S_OK;
    const auto disc = medium_.disc(error);
    if (error != DISCWRITER_S_OK) return error;
    // With no disc yet, the whole capacity is free. Disc at once or a finalized disc leaves
    // nothing; otherwise room starts one track gap past the lead-out and is clamped at zero.
    if (!disc) {
        sectors = state.capacity;
    } else if (mode == WriteMode::DiscAtOnce || state.finalized) {
        sectors = 0;
    } else {
        sectors = std::max(0, state.capacity - disc->leadOut - kGapSectors);
    }
    return DISCWRITER_S_OK;
}

HResult SimulatedRecorder::existingTracks(int& count) {
    int type = 0;
    const HResult hr = medium_.query(type);
    if (hr != DISCWRITER_S_OK) return hr;
    HResult error = DISCWRITER_S_OK;
    const auto disc = medium_.disc(error);
    // A failed disc read still sets count to 0 alongside the returned error.
    count = disc ? static_cast<int>(disc->tracks.size()) : 0;
    return error;
}

HResult SimulatedRecorder::prepare(WriteMode mode, const WriteOptions& options) {
    const HResult hr = checkMedium(mode);
    // prepared_ records only success, but the options are stored even when the medium check
    // failed.
    prepared_ = hr == DISCWRITER_S_OK;
    preparedOptions_ = options;
    return hr;
}

HResult SimulatedRecorder::release(WriteMode mode, WriteEvents* events) {
    // Only a track-at-once release with a finish pending touches the medium: it reports Finishing
    // and, unless the stored options were a simulation, sets finalized to closeDisc. Both flags
    // are cleared in every case.
    if (mode == WriteMode::TrackAtOnce && finishPending_) {
        if (events != nullptr) events->progress(WriteProgress{WriteAction::Finishing, 0, 0, 0});
        if (!preparedOptions_.simulate) {
            MediumState state = medium_.load();
            state.finalized = preparedOptions_.closeDisc;
            medium_.save(state);
        }
    }
    finishPending_ = false;
    prepared_ = false;
    return DISCWRITER_S_OK;
}

std::vector<int> SimulatedRecorder::writeSpeeds(WriteMode) { return {600, 1200, 1800, 3000}; }

HResult SimulatedRecorder::writeTrackAtOnce(const std::vector<AudioTrack>& tracks, const WriteOptions& options,
                                            WriteEvents& events) {
    // Track at once writes audio as the real drives' backend does: copy prohibited, no pre-emphasis.
    AudioImage image{tracks, {}, 0, true, false, false};
    // Tracks are laid back to back, each followed by a gap. With tracks of 1000 and 500 sectors
    // and gap G, the starts are 0 and 1000 + G, and the lead-out is 1500 + G, because the gap
    // after the last track is dropped.
    int next = 0;
    for (const AudioTrack& t : tracks) {
        image.start.push_back(next);
        next += static_cast<int>(t.sectors()) + kGapSectors;
    }
    image.leadOut = tracks.empty() ? 0 : next - kGapSectors;
    // Stored so that a later release finalizes according to this write's simulate and closeDisc.
    preparedOptions_ = options;
    return writeAudio(image, options, events);
}

HResult SimulatedRecorder::writeDiscAtOnce(const RawLayout& layout, const WriteOptions& options,
                                           WriteEvents& events) {
    // Disc at once takes its starts and lead-out from the raw layout; copyPermitted is the inverse
    // of the layout's copyProhibited.
    AudioImage image{layout.tracks, layout.startLba, layout.leadOutLba, false, layout.preemphasis,
                     !layout.copyProhibited};
    return writeAudio(image, options, events);
}

HResult SimulatedRecorder::writeAudio(const AudioImage& image, const WriteOptions& options,
                                      WriteEvents& events) {
    const WriteMode mode = image.trackAtOnce ? WriteMode::TrackAtOnce : WriteMode::DiscAtOnce;
    HResult hr = checkMedium(mode);
    if (hr != DISCWRITER_S_OK) return hr;
    // Room is checked against the lead-out before disc.bin is opened, so a write that cannot fit
    // leaves the old image untouched.
    hr = checkRoom(image.leadOut, medium_.load().capacity);
    if (hr != DISCWRITER_S_OK) return hr;
    std::ofstream file;
    std::ofstream* out = nullptr;
    if (!options.simulate) {
        // trunc means each audio write replaces the image instead of appending to it.
        file.open(medium_.folder() / "disc.bin", std::ios::binary | std::ios::trunc);
        if (!file) return DISCWRITER_E_FAIL;
        out = &file;
    }
    // Disc at once reports a first progress at position -kGapSectors before any track; a cancel
    // here gives keepBroken zero tracks, which removes the image and cue sheet.
    if (!image.trackAtOnce && !events.progress(WriteProgress{WriteAction::Writing, 0, 0, -kGapSectors})) {
        if (out != nullptr) keepBroken(*out, image, 0);
        return DISCWRITER_E_CANCELLED;
    }
    std::uint64_t written = 0;  // sectors in the image so far
    std::size_t tried = 0;      // tracks the write came to
    for (std::size_t i = 0; i < image.tracks.size() && hr == DISCWRITER_S_OK; ++i) {
        const int number = static_cast<int>(i) + 1;
        if (image.trackAtOnce) events.trackBegin(number);
        // Zeros fill the space from what is written up to the next start, and a start already
        // behind that gives no gap; for example, written 1000 and start 1150 writes 150 zero
        // sectors.
        const auto gap = static_cast<std::uint64_t>(std::max<std::int64_t>(0, image.start[i] - std::int64_t(written)));
        hr = writeZeros(out, gap * DISCWRITER_SECTOR_BYTES) ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
        // tried counts this track even if its gap failed, so keepBroken weighs it by what actually
        // reached the file.
        tried = i + 1;
        if (hr == DISCWRITER_S_OK) hr = writeTrackSectors(out, image.tracks[i], number, image, events);
        // written is set from the layout, not counted, so the next gap is measured from where this
        // track should end.
        written = static_cast<std::uint64_t>(image.start[i]) + image.tracks[i].sectors();
        if (out != nullptr) out->flush();
        // Track at once rewrites the cue sheet after each track, so a later failure still leaves
        // the earlier tracks listed.
        if (hr == DISCWRITER_S_OK && out != nullptr && image.trackAtOnce && !commitCue(image, i + 1))
            hr = DISCWRITER_E_FAIL;
        if (image.trackAtOnce) events.trackDone(number);
    }
    if (hr != DISCWRITER_S_OK) {
        // A write that stopped has burnt what it wrote: the medium is used, not closed.
        if (out != nullptr) keepBroken(*out, image, tried);
        finishPending_ = false;
        return hr;
    }
    if (image.trackAtOnce) {
        // An empty track list leaves any finish already pending as it was.
        finishPending_ = finishPending_ || !image.tracks.empty();
        return hr;
    }
    // The results of these two reports are ignored, so a cancel at this point still gets the cue
    // sheet written.
    events.progress(WriteProgress{WriteAction::Writing, 0, 0, image.leadOut});
    events.progress(WriteProgress{WriteAction::Finishing, 0, 0, image.leadOut});
    if (out != nullptr && !commitCue(image, image.tracks.size())) return DISCWRITER_E_FAIL;
    return DISCWRITER_S_OK;
}

HResult SimulatedRecorder::writeTrackSectors(std::ofstream* out, const AudioTrack& track, int number,
                                             const AudioImage& image, WriteEvents& events) {
    std::ifstream in(track.path, std::ios::binary);
    // Failing to open the WAV file or to seek to its data offset both give DISCWRITER_E_FAIL.
    if (!in || !in.seekg(static_cast<std::streamoff>(track.dataOffset))) return DISCWRITER_E_FAIL;
    const std::uint64_t total = track.sectors();
    const int start = image.start[static_cast<std::size_t>(number - 1)];
    // A drive is asked for its progress as soon as the track starts: a cancel set by then
    // stops the write before a sector of the track is burnt.
    if (!events.progress(WriteProgress{WriteAction::Writing, 0, static_cast<int>((total + 74) / 75), start - 1}))
        return DISCWRITER_E_CANCELLED;
    // One buffer of kSectorsPerUpdate sectors is reused, and a progress report follows each piece.
    std::vector<char> buffer(static_cast<std::size_t>(kSectorsPerUpdate) * DISCWRITER_SECTOR_BYTES);
    std::uint64_t left = track.dataBytes;
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t n = std::min<std::uint64_t>(kSectorsPerUpdate, total - done);
        const std::size_t bytes = static_cast<std::size_t>(n * DISCWRITER_SECTOR_BYTES);
        // audio is how much of this piece the WAV data still covers; the rest stays zero and pads
        // the track's last sector. For example, 100 bytes left gives 100 bytes of audio and zeros
        // after them.
        const std::size_t audio = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes));
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
        // A short read from the WAV file fails the whole write.
        if (!in.read(buffer.data(), static_cast<std::streamsize>(audio))) return DISCWRITER_E_FAIL;
        left -= audio;
        if (out != nullptr && !out->write(buffer.data(), static_cast<std::streamsize>(bytes)))
            return DISCWRITER_E_FAIL;
        done += n;
        // Elapsed seconds round down and remaining seconds round up, and the position is the last
        // sector written. For example, total 1000 and done 750 give 10 seconds elapsed, (250 + 74)
        // / 75 = 4 remaining, and position start + 749.
        WriteProgress p{WriteAction::Writing, static_cast<int>(done / 75), static_cast<int>((total - done + 74) / 75),
                        start + static_cast<int>(done) - 1};
        if (!events.progress(p)) return DISCWRITER_E_CANCELLED;
    }
    return DISCWRITER_S_OK;
}

void SimulatedRecorder::keepBroken(std::ofstream& out, const AudioImage& image, std::size_t tracksTried) const {
    // The stream is closed first so the size read next covers everything written.
    out.close();
    const auto bin = medium_.folder() / "disc.bin";
    std::error_code ec;
    const std::uint64_t bytes = std::filesystem::file_size(bin, ec);
    // Only whole sectors count; a failed size query counts as zero, and then both files are
    // removed.
    const std::uint64_t sectors = ec ? 0 : bytes / DISCWRITER_SECTOR_BYTES;
    // The tracks that got a sector of their own; a gap written after the last of them is not kept.
    std::size_t begun = 0;
    while (begun < tracksTried && static_cast<std::uint64_t>(image.start[begun]) < sectors) ++begun;
    // For example, starts 0 and 1200, 1500 sectors on file and two tracks tried: both tracks
    // began, and the file is cut to whichever is smaller, 1500 or 1200 plus the second track's
    // length.
    if (begun > 0) {
        const std::uint64_t end = std::min<std::uint64_t>(
            sectors, static_cast<std::uint64_t>(image.start[begun - 1]) + image.tracks[begun - 1].sectors());
        std::filesystem::resize_file(bin, end * DISCWRITER_SECTOR_BYTES, ec);
        // The partial disc is kept only if both the truncation and the cue sheet succeed;
        // otherwise control falls through to removal.
        if (!ec && commitCue(image, begun)) return;
    }
    // Nothing reached the medium (or nothing can say what did): it stays blank.
    std::filesystem::remove(medium_.cuePath(), ec);
    std::filesystem::remove(bin, ec);
}

bool SimulatedRecorder::commitCue(const AudioImage& image, std::size_t tracksWritten) const {
    CueSheet sheet;
    sheet.file = "disc.bin";
    int previousEnd = 0;
    for (std::size_t i = 0; i < tracksWritten; ++i) {
        CueTrack t;
        t.number = static_cast<int>(i) + 1;
        t.index1 = image.start[i];
        // A track starting after the previous one ended gets INDEX 00 at that end, marking its
        // pregap; for example, a previous end of 1000 and a start of 1150 give index0 1000. The
        // first track, and any track with no gap, gets -1.
        t.index0 = i > 0 && image.start[i] > previousEnd ? previousEnd : -1;
        t.preemphasis = image.preemphasis;
        t.copyPermitted = image.copyPermitted;
        previousEnd = image.start[i] + static_cast<int>(image.tracks[i].sectors());
        sheet.tracks.push_back(t);
    }
    // The whole sheet is rebuilt from the first tracksWritten tracks and replaces the previous
    // one.
    return platform::writeFileAtomically(medium_.cuePath(), writeCueSheet(sheet));
}

HResult SimulatedRecorder::writeData(burn::burn_source* image, std::int64_t blocks, const WriteOptions& options,
                                     WriteEvents& events) {
    const HResult hr = checkMedium(WriteMode::Data);
    if (hr != DISCWRITER_S_OK) return hr;
    // The room check comes before disc.iso is opened, so a write that cannot fit leaves the old
    // image alone.
    if (const HResult room = checkRoom(blocks, medium_.load().capacity); room != DISCWRITER_S_OK) return room;
    platform::AtomicFileWriter file(medium_.folder() / "disc.iso");
    // In a simulation the file is never opened, and the writes below skip it.
    if (!options.simulate && !file.open()) return DISCWRITER_E_FAIL;
    // What goes to the medium is kept in a check, for the medium to be compared with afterwards.
    burnparts::VerifyingSource check(image);
    // The source is freed with burn_source_free on every return; a null source is reported as out
    // of memory.
    const std::unique_ptr<burn::burn_source, void (*)(burn::burn_source*)> source(check.source(),
                                                                                   burn::burn_source_free);
    if (!source) return DISCWRITER_E_OUTOFMEMORY;
    // Blocks of 2048 bytes are read 512 at a time, and a short read from the source fails the
    // write.
    std::vector<unsigned char> buffer(2048 * 512);
    for (std::int64_t done = 0; done < blocks;) {
        const int n = static_cast<int>(std::min<std::int64_t>(512, blocks - done));
        const int want = n * 2048;
        const int got = source->read(source.get(), buffer.data(), want);
        if (got != want || (!options.simulate && !file.write(buffer.data(), static_cast<std::size_t>(want))))
            return DISCWRITER_E_FAIL;
        done += n;
        // Both elapsed and remaining are whole seconds of 75 blocks, rounded down.
        if (!events.progress(WriteProgress{WriteAction::Writing, static_cast<int>(done / 75),
                                           static_cast<int>((blocks - done) / 75), 0}))
            return DISCWRITER_E_CANCELLED;
    }
    if (!options.simulate) {
        // The medium's finalized flag changes only after both the ISO and its cue sheet are in
        // place.
        CueSheet sheet{"disc.iso", {CueTrack{1, false, -1, 0, false, false}}};
        if (!file.commit() || !platform::writeFileAtomically(medium_.cuePath(), writeCueSheet(sheet)))
            return DISCWRITER_E_FAIL;
        MediumState state = medium_.load();
        state.finalized = options.closeDisc;
        medium_.save(state);
    }
    events.progress(WriteProgress{WriteAction::Finishing, 0, 0, 0});
    const Verification level = verificationOf(options.verification);
    // There is no read-back for a simulation or when verification is off.
    if (options.simulate || level == Verification::None) return DISCWRITER_S_OK;
    // The medium read back as a drive reads it: READ CD of its blocks.
    if (!events.progress(WriteProgress{WriteAction::Verifying, 0, 0, 0})) return DISCWRITER_E_CANCELLED;
    // Each block is read back through this recorder's own READ CD path at 2048 bytes a block, and
    // check.verify compares what comes back.
    return check.verify(level, blocks, [this](std::int64_t lba, int count, unsigned char* out) {
        const auto bytes = static_cast<std::size_t>(count) * 2048;
        return discwriter::readCd(*this, static_cast<std::uint32_t>(lba), count, out, bytes) == DISCWRITER_S_OK;
    });
}

HResult SimulatedRecorder::erase(bool full, const std::function<void(int, int)>& progress,
                                 const std::atomic<bool>&) {
    int type = 0;
    const HResult hr = medium_.query(type);
    if (hr != DISCWRITER_S_OK) return hr;
    // Only rewritable media can be erased.
    if (!isRewritableMedium(type)) return DISCWRITER_E_MEDIA_NOT_SUPPORTED;
    const int total = full ? 4 : 1;
    // Progress runs from 0 to total inclusive right away, 4 steps for a full erase and 1 for a
    // quick one, and the stop flag is ignored.
    for (int second = 0; second <= total; ++second) progress(second, total);
    // The folder is wiped first; only then is the saved state unfinalized.
    if (!medium_.wipe()) return DISCWRITER_E_FAIL;
    MediumState state = medium_.load();
    state.finalized = false;
    return medium_.save(state) ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

HResult SimulatedRecorder::eject() {
    MediumState state = medium_.load();
    // The tray exists only as this saved field.
    state.trayOpen = true;
    return medium_.save(state) ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

HResult SimulatedRecorder::closeTray() {
    MediumState state = medium_.load();
    state.trayOpen = false;
    return medium_.save(state) ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

// Locking has no effect on the simulated recorder.
HResult SimulatedRecorder::lock(const std::string&) { return DISCWRITER_S_OK; }
HResult SimulatedRecorder::unlock() { return DISCWRITER_S_OK; }

}  // namespace discwriter
