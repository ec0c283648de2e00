/*
 * Builds, resets and frees the loaded-file object and grows its per-staff tables. The constructor
 * copies the host's settings from a CMxmlInit, keeping a positive tick count and limiting the
 * program name and line end, then sets defaults. newFile wraps construction and returns null when
 * allocation fails. destroy releases the tables and the document, reset adds the defaults back,
 * and freeFile closes the file, waits, deletes it and nulls the handle.
 */
#include "musicxml/mxml_file.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "musicxml/xml_values.h"
#include "platform/text.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

namespace {

// A tick count of 0 or below falls back to 480 ticks a quarter.
int32_t validTicksPerQuarter(int32_t ticksPerQuarter) { return ticksPerQuarter > 0 ? ticksPerQuarter : 480; }

template <class T>
void release(std::vector<T>& v) {
    // Swapping with an empty vector gives the storage back, which clear alone does not.
    std::vector<T>().swap(v);
}

}  // namespace

std::string_view defaultModifiedLabel() {
    // Used when the init gives no label: the German label for a German locale, the English one
    // otherwise.
    return platform::localeLanguage() == "de" ? kModifiedLabelGerman : kModifiedLabelEnglish;
}

// --- lifecycle --------------------------------------------------------------------------

CMxmlFile::CMxmlFile(const CMxmlInit& init) : PlayScore(validTicksPerQuarter(init.ticksPerQuarter)) {
    log = init.log;
    signal = init.signal;
    controls.setPlayMode(init.mode);
    modifiedLabel = std::string(init.modifiedLabel.value_or(defaultModifiedLabel()));
    lineLabel = std::string(init.lineLabel.value_or(kDefaultLineLabel));
    programName = mx::cutUtf8(init.programName, kMaxProgramNameChars);
    progressWindow = init.progressWindow;
    lineEnd = mx::cutUtf8(init.lineEnd, kMaxLineEndChars);
    setDefaults();
}

// A worker still running may read the document: it ends before anything of
// this object goes.
CMxmlFile::~CMxmlFile() { worker.stop(platform::kInfiniteWait); }

std::unique_ptr<CMxmlFile> CMxmlFile::newFile(platform::MessageTarget** window, int32_t mode, int* signalWord,
                                              int32_t ticks, std::string_view program,
                                              scorecore::CScoreLog* hostLog) {
    CMxmlInit init;
    init.programName = program;
    init.progressWindow = window;
    init.mode = mode;
    init.signal = signalWord;
    init.ticksPerQuarter = ticks;
    init.log = hostLog;
    try {
        auto file = std::make_unique<CMxmlFile>(init);
        // These three flags start at 0 for a file made here, after the defaults the constructor
        // set.
        file->articulation.flag = 0;
        file->dynamik.flag = 0;
        file->playLength.flag = 0;
        return file;
    } catch (const std::bad_alloc&) {
        // A failed allocation is reported as null rather than thrown to the host.
        return nullptr;
    }
}

void CMxmlFile::freeFile(CMxmlFile** handle) noexcept {
    // A null handle or an already freed file does nothing, and the handle is nulled so that a
    // second call is a no-op.
    if (handle == nullptr || *handle == nullptr) return;
    (*handle)->closeAndWait();
    delete *handle;
    *handle = nullptr;
}

void CMxmlFile::setDefaults() {
    setPlayDefaults();
    currentPart = 0;
    currentMeasure = 0;
    modTime = 0;
    rowCount = 0;
    convProps = -1;
    midiInstrumentListCount = 0;
}

void CMxmlFile::destroy() {
    clearScore();
    release(parts);
    staffTables.free();
    release(clefs);
    scorecore::scFreePartGroupList(partGroups);
    description.clear();
    description.shrink_to_fit();
    descriptionW.clear();
    descriptionW.shrink_to_fit();
    voiceTables.clear();
    writer.clear();
    document.reset();
    modTime = 0;
    // No count outlives its table.
    rowCount = 0;
    midiInstrumentListCount = 0;
}

void CMxmlFile::reset() {
    destroy();
    setDefaults();
}

// --- small operations -------------------------------------------------------------------

bool CMxmlFile::isThisFileRendered(std::string_view name) const {
    // A file counts as rendered under its original name, or under its scanned name when it has no
    // original name.
    return name == (fnOriginal.empty() ? fnScanned : fnOriginal);
}

void CMxmlFile::setWriterCursor(int32_t part, int32_t measure, int32_t voice) {
    writerPart = part;
    writerMeasure = measure;
    writerVoice = voice;
}

bool CMxmlFile::appendPart() {
    try {
        parts.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CMxmlFile::growStaffTables(int32_t n) {
    if (n < 0) return false;
    const std::size_t size = staffNames.size() + static_cast<std::size_t>(n);
    try {
        // Room first, so that a failure leaves every table as it was.
        staffNames.reserve(size);
        clefs.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // By this point names and clefs have room, so their resize below needs no new storage.
    if (!staffTables.grow(n)) return false;
    // When the instruments cannot take the staves, staffTables is cut back to the old staff count,
    // which staffNames still holds.
    if (!instruments.addStaves(n)) {
        // Shrinking gives no memory back and cannot fail.
        for (std::vector<int32_t>& table : staffTables.tables) table.resize(staffNames.size());
        return false;
    }
    staffNames.resize(size);
    clefs.resize(size);
    return true;
}

}  // namespace scoreconv
