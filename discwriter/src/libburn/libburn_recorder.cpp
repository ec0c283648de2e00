/*
 * Implements the recorder interface on top of libburn, with raw MMC commands sent through libcdio.
 * Each operation grabs its drive by address for the length of one call and releases it on return,
 * so no drive stays open between calls. libburn is started lazily under a mutex. A scan starts it,
 * collects the drive identities and then finishes it, so the next grab starts it again. Writes
 * build a burn disc, check that it fits the medium, and hand the grabbed drive to the shared write
 * loop. Data writes can then read the written blocks back for verification.
 */
#include "libburn/libburn_recorder.h"

#include <cdio/cdio.h>
#include <cdio/mmc.h>
#include <libburn/libburn.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "discwriter/discwriter.h"
#include "libburn/burn_parts.h"
#include "library_state.h"

namespace discwriter {
namespace {

using namespace burn;

// Gap between audio tracks. Track at once adds it to the room count. Disc at once passes it as the
// pregap of every track after the first unless the layout is gapless.
constexpr int kGapSectors = DISCWRITER_TRACK_GAP_SECTORS;

// Returned by the write paths when the grab fails, so the caller gets a reason text and not a bare
// failure code.
HResult noDrive() { return failWith(DISCWRITER_E_FAIL, "the recorder cannot be used: another program may hold it"); }

// The erase thread grabs its drive too, so starting and ending libburn are guarded.
std::mutex g_libburnMutex;
// True from a successful burn_initialize until finishLibburn. It is only read or written under
// g_libburnMutex.
bool g_started = false;

// Does nothing if libburn is already started. If initialisation fails, g_started stays false, so
// the next call tries again.
bool startLibburn() {
    std::lock_guard lock(g_libburnMutex);
    if (g_started) return true;
    if (burn_initialize() != 1) return false;
    // A library prints nothing: libburn's messages are neither printed nor kept.
    burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                             const_cast<char*>("discwriter: "));
    g_started = true;
    return true;
}

// A drive grabbed for one operation and released at the end of the scope.
class Grab {
public:
    // Any failure leaves drive_ null, and every caller tests drive() before use. The address is
    // copied into a zeroed buffer of BURN_DRIVE_ADR_LEN bytes and cut to one byte less, so it
    // always stays terminated. The load argument asks libburn to load the tray while grabbing.
    Grab(const std::string& address, bool load) {
        if (!startLibburn()) return;
        char adr[BURN_DRIVE_ADR_LEN] = {};
        std::strncpy(adr, address.c_str(), sizeof adr - 1);
        // Only the first entry of the returned info array is used.
        if (burn_drive_scan_and_grab(&info_, adr, load ? 1 : 0) == 1 && info_ != nullptr) drive_ = info_[0].drive;
    }
    // The drive is released before the info array it came from is freed. It is ejected only if
    // ejectOnRelease was called.
    ~Grab() {
        if (drive_ != nullptr) burn_drive_release(drive_, eject_ ? 1 : 0);
        if (info_ != nullptr) burn_drive_info_free(info_);
    }
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;
    burn_drive* drive() const { return drive_; }
    // Takes effect only in the destructor, so the tray moves when the Grab leaves scope.
    void ejectOnRelease() { eject_ = true; }

private:
    burn_drive_info* info_ = nullptr;
    burn_drive* drive_ = nullptr;
    bool eject_ = false;
};

// The state of a disc in a grabbed drive: S_OK with type and blankness.
HResult discState(burn_drive* d, int& type, bool& blank) {
    // Polls at most 20 times, 100 ms apart (about 2 seconds), while the disc reports unready. An
    // empty drive returns no-media at once. Any other status reads the profile and maps it to a
    // media type. Only BURN_DISC_BLANK counts as blank, so an appendable disc is reported as not
    // blank.
    for (int i = 0; i < 20; ++i) {
        const burn_disc_status s = burn_disc_get_status(d);
        if (s == BURN_DISC_EMPTY) return DISCWRITER_E_MEDIA_NO_MEDIA;
        if (s != BURN_DISC_UNREADY) {
            int profile = 0;
            char name[80] = {};
            burn_disc_get_profile(d, &profile, name);
            type = burnparts::mediaTypeOfProfile(profile);
            blank = s == BURN_DISC_BLANK;
            return DISCWRITER_S_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return DISCWRITER_E_MEDIA_BECOMING_READY;
}

// A grabbed drive as the write loop sees it.
class GrabbedDrive : public burnparts::WriteDrive {
public:
    explicit GrabbedDrive(burn_drive* d) : d_(d) {}
    // Builds the write options from the setup and sets the write speed, passing 0 for the read
    // speed. When startLba is wanted, it asks libburn for the next writable address of track 0 and
    // stores 0 if the query fails. The options are freed once burn_disc_write returns.
    void start(burn_disc* disc, const burnparts::WriteSetup& setup, int* startLba) override {
        burn_write_opts* opts = burn_write_opts_new(d_);
        burn_write_opts_set_write_type(opts, setup.type, setup.block);
        burn_write_opts_set_simulate(opts, setup.simulate ? 1 : 0);
        burn_write_opts_set_underrun_proof(opts, setup.underrunProof ? 1 : 0);
        burn_write_opts_set_multi(opts, setup.multiSession ? 1 : 0);
        burn_drive_set_speed(d_, 0, setup.speedKilobytes);
        if (startLba != nullptr) {
            int lba = 0;
            int nwa = 0;
            *startLba = burn_disc_track_lba_nwa(d_, opts, 0, &lba, &nwa) > 0 ? nwa : 0;
        }
        burn_disc_write(opts, disc);
        burn_write_opts_free(opts);
    }
    // The write loop polls this for progress, and cancel and wroteWell pass straight through to
    // libburn as well.
    burn_drive_status status(burn_progress& p) override { return burn_drive_get_status(d_, &p); }
    void cancel() override { burn_drive_cancel(d_); }
    bool wroteWell() override { return burn_drive_wrote_well(d_) != 0; }

private:
    burn_drive* d_;
};

// Wraps the grabbed drive so the shared loop can drive it. The setup comes from the libburn write
// type, the block type and the caller's options.
HResult runWrite(burn_drive* d, burn_disc* disc, burn_write_types type, int block, const WriteOptions& o,
                 WriteEvents& events, int tracks, int* startLba = nullptr) {
    GrabbedDrive drive(d);
    return burnparts::runWrite(drive, disc, burnparts::writeSetupOf(type, block, o), events, tracks, startLba);
}

// Free sectors of the medium in a grabbed drive, for the room check before a write.
std::int64_t freeSectorsOf(burn_drive* d) { return burn_disc_available_space(d, nullptr) / 2048; }

// Keeps only the drive's identity. Every method grabs the drive by id_.path and lets it go on
// return.
class LibburnRecorder : public Recorder {
public:
    explicit LibburnRecorder(DriveIdentity id) : id_(std::move(id)) {}

    DriveIdentity identity() const override { return id_; }

    // Returns E_FAIL if the grab fails, otherwise the result of discState. The blankness it
    // reports is discarded.
    HResult mediaType(int& type) override {
        Grab g(id_.path, true);
        bool blank = false;
        return g.drive() == nullptr ? DISCWRITER_E_FAIL : discState(g.drive(), type, blank);
    }
    // Returns false on any failure, including no medium or a disc still becoming ready.
    bool mediaBlank() override {
        Grab g(id_.path, true);
        int type = 0;
        bool blank = false;
        return g.drive() != nullptr && discState(g.drive(), type, blank) == DISCWRITER_S_OK && blank;
    }
    // The mode is ignored. The available bytes are divided by 2048 and truncated to int.
    HResult freeSectors(WriteMode, int& sectors) override {
        Grab g(id_.path, true);
        if (g.drive() == nullptr) return DISCWRITER_E_FAIL;
        sectors = static_cast<int>(burn_disc_available_space(g.drive(), nullptr) / 2048);
        return DISCWRITER_S_OK;
    }
    HResult existingTracks(int& count) override;
    // The options are unused. The grab ends on return, so the write that follows grabs the drive
    // again.
    HResult prepare(WriteMode mode, const WriteOptions&) override {
        Grab g(id_.path, true);
        int type = 0;
        bool blank = false;
        const HResult hr = g.drive() == nullptr ? DISCWRITER_E_FAIL : discState(g.drive(), type, blank);
        return hr != DISCWRITER_S_OK ? hr : mediumFits(mode, type, blank);
    }
    // libburn closes the session inside the write itself.
    HResult release(WriteMode, WriteEvents*) override { return DISCWRITER_S_OK; }
    std::vector<int> writeSpeeds(WriteMode) override;
    // libburn writes track-at-once audio without the copy permission and without pre-emphasis.
    HResult writeTrackAtOnce(const std::vector<AudioTrack>& tracks, const WriteOptions& o, WriteEvents& e) override {
        // All tracks are added before the drive is grabbed, so an unreadable file fails without
        // touching the drive.
        burnparts::BurnDisc disc;
        std::int64_t needed = 0;
        for (const AudioTrack& t : tracks) {
            if (!disc.addAudio(t, BURN_AUDIO, 0))
                return failWith(DISCWRITER_E_FAIL, "\"" + t.path.string() + "\" cannot be read");
            // Adds a gap before every track except the first. For example, tracks of 1000 and 2000
            // sectors need 1000 + 2000 + kGapSectors. sectors() is never zero, so needed > 0 holds
            // after the first track.
            needed += static_cast<std::int64_t>(t.sectors()) + (needed > 0 ? kGapSectors : 0);
        }
        Grab g(id_.path, true);
        if (g.drive() == nullptr) return noDrive();
        if (const HResult hr = checkRoom(needed, freeSectorsOf(g.drive())); hr != DISCWRITER_S_OK) return hr;
        // The track count lets the loop post begin and done events around each track.
        return runWrite(g.drive(), disc.disc(), BURN_WRITE_TAO, BURN_BLOCK_RAW0, o, e, static_cast<int>(tracks.size()));
    }
    HResult writeDiscAtOnce(const RawLayout& layout, const WriteOptions& o, WriteEvents& e) override {
        burnparts::BurnDisc disc;
        // The copy flag is set only when copying is allowed, and the pre-emphasis flag only when
        // the layout asks for it.
        const int mode = BURN_AUDIO | (layout.preemphasis ? BURN_PREEMPHASIS : 0) | (layout.copyProhibited ? 0 : BURN_COPY);
        for (std::size_t i = 0; i < layout.tracks.size(); ++i)
            if (!disc.addAudio(layout.tracks[i], mode, i > 0 && !layout.gapless ? kGapSectors : 0))
                return failWith(DISCWRITER_E_FAIL, "\"" + layout.tracks[i].path.string() + "\" cannot be read");
        Grab g(id_.path, true);
        if (g.drive() == nullptr) return noDrive();
        // The lead-out LBA is where the layout's data ends, so it serves as the number of sectors
        // needed.
        if (const HResult hr = checkRoom(layout.leadOutLba, freeSectorsOf(g.drive())); hr != DISCWRITER_S_OK) return hr;
        // Passes no track count, because the disc-at-once sink works out tracks from LBAs.
        return runWrite(g.drive(), disc.disc(), BURN_WRITE_SAO, BURN_BLOCK_SAO, o, e, 0);
    }
    HResult writeData(burn::burn_source* image, std::int64_t blocks, const WriteOptions& o, WriteEvents& e) override {
        burnparts::VerifyingSource check(image);  // takes its own reference: the caller keeps its own
        burnparts::BurnDisc disc;
        // The disc reads from the wrapper's source and not from image itself.
        if (!disc.add(check.source(), BURN_MODE1, 0, 0)) return failWith(DISCWRITER_E_FAIL, "the data image cannot be written");
        Grab g(id_.path, true);
        if (g.drive() == nullptr) return noDrive();
        if (const HResult hr = checkRoom(blocks, freeSectorsOf(g.drive())); hr != DISCWRITER_S_OK) return hr;
        int start = 0;
        // start receives the next writable address found before the write, which is where the
        // image begins on the medium.
        HResult hr = runWrite(g.drive(), disc.disc(), BURN_WRITE_TAO, BURN_BLOCK_MODE1, o, e, 0, &start);
        const Verification level = verificationOf(o.verification);
        // Skips verification when the write failed, was only simulated, or the level is None.
        if (hr != DISCWRITER_S_OK || o.simulate || level == Verification::None) return hr;
        // A sink that answers false cancels the write before any read-back.
        if (!e.progress(WriteProgress{WriteAction::Verifying, 0, 0, 0})) return DISCWRITER_E_CANCELLED;
        burn_drive* d = g.drive();
        // Makes libburn re-examine the medium so the newly written contents can be read.
        if (burn_drive_re_assess(d, 0) != 1) return failWith(DISCWRITER_E_FAIL, "the written disc cannot be read back");
        // The callback gets an LBA relative to the image. For example, with start 150 and lba 10
        // it reads from byte 160 * 2048 = 327680. A read counts only if exactly n * 2048 bytes
        // came back.
        return check.verify(level, blocks, [&](std::int64_t lba, int n, unsigned char* buffer) {
            off_t got = 0;
            const off_t bytes = static_cast<off_t>(n) * 2048;
            return burn_read_data(d, (static_cast<off_t>(start) + lba) * 2048, reinterpret_cast<char*>(buffer), bytes,
                                  &got, 2) == 1 &&
                   got == bytes;
        });
    }
    HResult erase(bool full, const std::function<void(int, int)>& progress, const std::atomic<bool>& stop) override;
    HResult eject() override {
        // Grabs without loading the tray. The eject happens in the Grab destructor after the
        // return value is computed. If the grab fails, nothing is ejected.
        Grab g(id_.path, false);
        g.ejectOnRelease();
        return g.drive() != nullptr ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
    }
    HResult closeTray() override {
        Grab g(id_.path, true);  // grabbing loads the tray
        return g.drive() != nullptr ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
    }
    // Every operation grabs the drive exclusively for its own length.
    HResult lock(const std::string&) override { return DISCWRITER_S_OK; }
    // Nothing to undo, matching lock.
    HResult unlock() override { return DISCWRITER_S_OK; }
    HResult command(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction, std::uint8_t* buffer,
                    std::size_t length, Sense& sense) override;

private:
    DriveIdentity id_;
};

// Sums the tracks of every session. count is 0 when libburn gives no disc object, and that disc
// object is freed after counting.
HResult LibburnRecorder::existingTracks(int& count) {
    Grab g(id_.path, true);
    if (g.drive() == nullptr) return DISCWRITER_E_FAIL;
    burn_disc* disc = burn_drive_get_disc(g.drive());
    count = 0;
    if (disc != nullptr) {
        int sessions = 0;
        burn_session** s = burn_disc_get_sessions(disc, &sessions);
        for (int i = 0; i < sessions; ++i) {
            int tracks = 0;
            burn_session_get_tracks(s[i], &tracks);
            count += tracks;
        }
        burn_disc_free(disc);
    }
    return DISCWRITER_S_OK;
}

// The mode is ignored. Returns an empty list if the grab or the speed query fails. Entries without
// a write speed are skipped, and the rest are converted from kilobytes to sectors in libburn's
// order, duplicates included.
std::vector<int> LibburnRecorder::writeSpeeds(WriteMode) {
    Grab g(id_.path, true);
    std::vector<int> speeds;
    burn_speed_descriptor* list = nullptr;
    if (g.drive() == nullptr || burn_drive_get_speedlist(g.drive(), &list) != 1) return speeds;
    for (burn_speed_descriptor* s = list; s != nullptr; s = s->next)
        if (s->write_speed > 0) speeds.push_back(burnparts::sectorsOfKilobytes(s->write_speed));
    burn_drive_free_speedlist(&list);
    return speeds;
}

// Refuses media that are not a rewritable type or that libburn does not consider erasable. full
// selects a full blank, otherwise a fast one.
HResult LibburnRecorder::erase(bool full, const std::function<void(int, int)>& progress,
                               const std::atomic<bool>& stop) {
    Grab g(id_.path, true);
    if (g.drive() == nullptr) return DISCWRITER_E_FAIL;
    int type = 0;
    bool blank = false;
    const HResult hr = discState(g.drive(), type, blank);
    if (hr != DISCWRITER_S_OK) return hr;
    if (!isRewritableMedium(type) || !burn_disc_erasable(g.drive())) return DISCWRITER_E_MEDIA_NOT_SUPPORTED;
    burn_disc_erase(g.drive(), full ? 0 : 1);
    const auto begin = std::chrono::steady_clock::now();
    burn_progress p{};
    bool cancelled = false;
    // Polls every 500 ms until the drive is idle. The expected time scales elapsed time by total
    // over done sectors, e.g. 30 s at sector 1000 of 4000 gives 120 s. It stays 0 until a sector
    // count appears.
    while (burn_drive_get_status(g.drive(), &p) != BURN_DRIVE_IDLE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count());
        progress(elapsed, p.sector > 0 ? static_cast<int>(std::int64_t(elapsed) * p.sectors / p.sector) : 0);
        // The cancel is sent only once, and the loop keeps waiting for the drive to go idle, so a
        // cancelled erase still returns only after the drive stops.
        if (stop.load() && !cancelled) {
            burn_drive_cancel(g.drive());
            cancelled = true;
        }
    }
    if (cancelled) return DISCWRITER_E_CANCELLED;
    return burn_drive_wrote_well(g.drive()) ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

// Goes through libcdio and not libburn. The device is opened for each call and closed at the end.
// A CDB longer than libcdio's field is rejected, and a shorter one is zero-padded. The timeout is
// 5000 ms. On success the sense stays zeroed. On failure it is filled only when libcdio holds
// sense data.
HResult LibburnRecorder::command(const std::uint8_t* cdb, std::size_t cdbLength, Direction direction,
                                 std::uint8_t* buffer, std::size_t length, Sense& sense) {
    sense = Sense{};
    if (cdbLength > sizeof(mmc_cdb_t{}.field)) return DISCWRITER_E_INVALIDARG;
    CdIo_t* cdio = cdio_open(id_.path.c_str(), DRIVER_DEVICE);
    if (cdio == nullptr) return DISCWRITER_E_FAIL;
    mmc_cdb_t c{};
    std::memcpy(c.field, cdb, cdbLength);
    const cdio_mmc_direction_t dir = direction == Direction::Read    ? SCSI_MMC_DATA_READ
                                     : direction == Direction::Write ? SCSI_MMC_DATA_WRITE
                                                                     : SCSI_MMC_DATA_NONE;
    const driver_return_code_t rc = mmc_run_cmd_len(cdio, 5000, &c, static_cast<unsigned>(cdbLength), dir,
                                                    static_cast<unsigned>(length), buffer);
    cdio_mmc_request_sense_t* s = nullptr;
    if (rc != DRIVER_OP_SUCCESS && mmc_last_cmd_sense(cdio, &s) > 0 && s != nullptr) {
        sense = Sense{s->sense_key, s->asc, s->ascq};
        cdio_free(s);
    }
    cdio_destroy(cdio);
    return rc == DRIVER_OP_SUCCESS ? DISCWRITER_S_OK : DISCWRITER_E_FAIL;
}

}  // namespace

// Each identity uses the libburn address as both its unique id and its path. canWriteTao follows
// RAW0 block support, the block type that writeTrackAtOnce uses.
std::vector<std::unique_ptr<Recorder>> scanLibburnRecorders() {
    std::vector<std::unique_ptr<Recorder>> found;
    if (!startLibburn()) return found;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    while (burn_drive_scan(&infos, &count) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // burn_drive_scan is repeated every 10 ms while it returns 0. Entries whose address cannot be
    // read are skipped.
    for (unsigned int i = 0; infos != nullptr && i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_get_adr(&infos[i], adr) <= 0) continue;
        DriveIdentity id;
        id.uniqueId = id.path = adr;
        id.vendor = infos[i].vendor;
        id.product = infos[i].product;
        id.revision = infos[i].revision;
        id.canWriteTao = (infos[i].tao_block_types & BURN_BLOCK_RAW0) != 0;
        found.push_back(std::make_unique<LibburnRecorder>(id));
    }
    if (infos != nullptr) burn_drive_info_free(infos);
    // A scan keeps every drive it found occupied; ending libburn lets them go,
    // and each operation grabs its drive by address afterwards.
    finishLibburn();
    // libburn is finished at this point, and the next Grab starts it again.
    return found;
}

// Does nothing if libburn was never started. It shares the mutex with startLibburn.
void finishLibburn() {
    std::lock_guard lock(g_libburnMutex);
    if (!g_started) return;
    burn_finish();
    g_started = false;
}

}  // namespace discwriter
