/*
 * Holds a project's entries and one step page per step, tracks which steps have unsaved work, and
 * sets the play features that the current step level turns on. The constructor fills each missing
 * neighbour service with a basic one that the project owns. Only then does it build the pages,
 * since building them goes through those services. prjRelease frees entry models and pages, and
 * the destructor runs it. prjMarkStepDirty sets the current step's bit, and prjAnyEarlierStepDirty
 * tests bits in step order. prjApplyStepLevel sets or clears each feature row's mask by level.
 */
#include "qvp3_project/project.h"

#include <algorithm>
#include <cmath>

#include "platform/text.h"

namespace qvp3 {

namespace {

// Indexed by step number; stpCategoryCode and stpCategoryFromCode map both ways and give an empty
// view or -1 for anything outside.
constexpr std::array<std::string_view, kStepCount> kCategoryCodes{
    "SLF", "SLS", "TRP", "CHP", "VOL", "PAN", "PRC", "TMP", "TPP",
    "DYN", "SHV", "MET", "EIN", "MDC", "PWC", "WVC", "BRN", "CLN",
};

// Masks in step order, with the MIDI-done bit after step 13 and the WAV-done
// bit after step 15: the work that must be finished before a later step.
constexpr std::array<ProjectDirty, 19> kEarlierStepMasks{
    0x1,    0x2,    0x4,    0x8,    0x10,   0x20,        0x40,   0x80,   0x100,       0x200,
    0x400,  0x800,  0x1000, 0x2000, kDirtyMidiDone, 0x4000, 0x8000, kDirtyWaveDone, 0x10000,
};

constexpr int kTransposeStep = 2;
constexpr int kTempoCurveStep = 8;

// Steps are 0..kStepCount-1; stpCategoryCode, prjAnyEarlierStepDirty and stpGetPage all refuse
// other numbers.
bool isValidStep(int step) { return step >= 0 && step < kStepCount; }

// Step 2: the score engine plays the current score transposed from that step on.
void applyTranspositionLevel(Project& project, int level) {
    ProjectEntry* entry = prjGetEntry(project, -1);
    if (entry == nullptr || !isScoreKind(entry->kind)) return;
    // Below step 2 the engine is set back to 0 semitones; from step 2 on it takes the first
    // voice's transposition.
    int semitones = 0;
    if (level >= kTransposeStep && !entry->voices.empty()) semitones = entry->voices.front().transposition;
    project.pipeline().engineSetTranspose(semitones);
}

// Step 8: a curve in recording mode copies its points at the step itself and
// hands the recorded tempos to the TPP page beyond it. The copy goes from the
// recorded list, which the project file keeps and a "Yes" to keeping a
// recording updates, into the list a "No" goes back to: the other way round
// it would empty a curve read from the project, or drop kept tempos.
void applyTempoCurveLevel(Project& project, int level) {
    ProjectEntry* entry = prjGetEntry(project, -1);
    if (entry == nullptr || !entry->tempoCurve.record) return;
    // The copy happens only at exactly step 8; levels past it leave the points and only touch the
    // TPP page, which is looked up as step 8's page.
    if (level == kTempoCurveStep) {
        project.stepPageServices().stpTempoCurveCopyPoints(entry->tempoCurve, TempoCurve::kFileList,
                                                           TempoCurve::kRecordedList, true);
    } else if (level > kTempoCurveStep) {
        if (StepPage* page = stpGetPage(project, kTempoCurveStep)) {
            project.stepPageServices().stpTppUseRecordedTempos(*page, false);
        }
    }
}

}  // namespace

std::string_view stpCategoryCode(int category) {
    return isValidStep(category) ? kCategoryCodes[static_cast<std::size_t>(category)] : std::string_view{};
}

int stpCategoryFromCode(std::string_view code) {
    const auto it = std::find(kCategoryCodes.begin(), kCategoryCodes.end(), code);
    return it == kCategoryCodes.end() ? -1 : static_cast<int>(it - kCategoryCodes.begin());
}

// Each service the caller leaves null is replaced by an owned basic one, so pipeline(), shell()
// and the others never see null afterwards.
Project::Project(const Neighbours& neighbours) : neighbours_(neighbours) {
    if (neighbours_.pipeline == nullptr) {
        ownPipeline_ = std::make_unique<BasicPipeline>();
        neighbours_.pipeline = ownPipeline_.get();
    }
    if (neighbours_.audio == nullptr) {
        ownAudio_ = std::make_unique<BasicAudioEngine>();
        neighbours_.audio = ownAudio_.get();
    }
    if (neighbours_.shell == nullptr) {
        ownShell_ = std::make_unique<BasicShell>();
        neighbours_.shell = ownShell_.get();
    }
    if (neighbours_.stepPages == nullptr) {
        ownStepPages_ = std::make_unique<BasicStepPages>();
        neighbours_.stepPages = ownStepPages_.get();
    }
    mp3Config[1] = 0x01;  // version field 256, little-endian
    pipeline().cnvDefaultMp3Config(mp3Config);
    for (int step = 0; step < kStepCount; ++step) {
        auto page = std::make_unique<StepPage>();
        stepPageServices().stpInitPage(*page, static_cast<StepCategory>(step));
        stepPages[static_cast<std::size_t>(step)] = std::move(page);
    }
}

Project::~Project() { prjRelease(*this); }

// Gives 0 when unset, else the UTF-16 length plus one for a terminator; "Ab" gives 3.
std::int32_t Project::catInstrumentSize() const {
    if (!CatInstrument) return 0;
    return static_cast<std::int32_t>(platform::utf8ToUtf16(*CatInstrument).size() + 1);
}

// Entries are emptied and pages reset to null, so a second call, such as the destructor's after an
// explicit one, frees nothing twice.
void prjRelease(Project& project) {
    for (ProjectEntry& entry : project.entries) project.pipeline().cnvEntryFreeModel(entry);
    project.entries.clear();
    project.entries.shrink_to_fit();
    for (auto& page : project.stepPages) {
        if (!page) continue;
        project.stepPageServices().stpFreePage(*page);
        page.reset();
    }
}

int prjFindBusyEntry(const Project& project) {
    for (std::size_t i = 0; i < project.entries.size(); ++i) {
        if (project.entries[i].isBusy()) return static_cast<int>(i);
    }
    return -1;
}

// Tests entryState directly, which is not the same test as isBusy in prjFindBusyEntry.
bool prjAllEntriesIdle(const Project& project) {
    return std::all_of(project.entries.begin(), project.entries.end(),
                       [](const ProjectEntry& entry) { return entry.entryState == 0; });
}

// -1 stands for currentEntry; any index outside 0..fileNum()-1 gives null.
ProjectEntry* prjGetEntry(Project& project, int index) {
    if (index == -1) index = project.currentEntry;
    if (index < 0 || index >= project.fileNum()) return nullptr;
    return &project.entries[static_cast<std::size_t>(index)];
}

ProjectEntry* prjGetEntryOrCurrent(Project& project, ProjectEntry* entry) {
    return entry != nullptr ? entry : prjGetEntry(project, -1);
}

void prjSetEntrySampler(ProjectEntry& entry, std::string_view name, int index) {
    entry.SamplePlayer = std::string(name);
    entry.samplerIndex = index;
}

int prjRelativeTempoPosition(double factor) {
    // Zero, negative and NaN factors all map to position 0.
    if (!(factor > 0.0)) return 0;
    // Position is 1000 plus a thousand times log10, rounded and clamped to 0..2000: factor 2 gives
    // round(301.03) + 1000 = 1301, and 0.1 gives 0.
    return std::clamp(static_cast<int>(std::floor(std::log10(factor) * 1000.0 + 0.5)) + 1000, 0, 2000);
}

double prjRelativeTempoFactor(std::int32_t position, double typed) {
    position = std::clamp(position, 0, 2000);
    // A typed factor in 0.1..10 that lands on this position is returned as typed, so 2.0 stays 2.0
    // instead of 10^0.301 ≈ 1.99986.
    if (typed >= 0.1 && typed <= 10.0 && prjRelativeTempoPosition(typed) == position) return typed;
    return std::pow(10.0, (position - 1000) / 1000.0);
}

void prjMarkStepDirty(Project& project) {
    if (project.suspendDirty) return;
    project.saved = 0;
    // Step s sets bit 1<<s, which matches its entry in kEarlierStepMasks (step 14 is 0x4000 at
    // index 15); steps above 16 set no bit.
    if (project.currentStep >= 0 && project.currentStep <= 16) project.dirty |= ProjectDirty{1} << project.currentStep;
}

bool prjAnyEarlierStepDirty(const Project& project, int step) {
    if (!isValidStep(step)) return false;
    int count = step;
    // The count covers the extra done bits: step 15 checks indices 0..15, MIDI-done included, and
    // step 16 checks 0..17, WAV-done included.
    if (step == 14 || step == 15) count = step + 1;
    if (step >= 16) count = step + 2;
    for (int i = 0; i < count; ++i) {
        const ProjectDirty mask = kEarlierStepMasks[static_cast<std::size_t>(i)];
        if ((project.dirty & mask) == mask) return true;
    }
    return false;
}

void prjApplyStepLevel(Project& project, int level) {
    // The tempo-curve row goes last, after every other feature is in place.
    auto applyRow = [&](const PlayFeatureRow& row) {
        if (level >= row.step) {
            prjSetFlag(row.mask, project.playFeatures);
        } else {
            prjClearFlag(row.mask, project.playFeatures);
        }
        if (row.step == kTransposeStep) applyTranspositionLevel(project, level);
        if (row.step == kTempoCurveStep) applyTempoCurveLevel(project, level);
    };
    for (const PlayFeatureRow& row : kPlayFeatureRows) {
        if (row.step != kTempoCurveStep) applyRow(row);
    }
    for (const PlayFeatureRow& row : kPlayFeatureRows) {
        if (row.step == kTempoCurveStep) applyRow(row);
    }
    // After the features change, a busy current entry has its engine tempo set again, passing
    // -1.0.
    if (ProjectEntry* entry = prjGetEntry(project, -1); entry != nullptr && entry->isBusy()) {
        project.pipeline().plySetEngineTempo(*entry, -1.0);
    }
}

void prjSetFlag(std::uint64_t mask, std::uint64_t& flags) { flags |= mask; }

void prjClearFlag(std::uint64_t mask, std::uint64_t& flags) { flags &= ~mask; }

StepPage* stpGetPage(Project& project, int step) {
    // -1 stands for the current step; the result is null for an invalid step or after prjRelease
    // has reset the pages.
    if (step == -1) step = project.currentStep;
    if (!isValidStep(step)) return nullptr;
    return project.stepPages[static_cast<std::size_t>(step)].get();
}

}  // namespace qvp3
