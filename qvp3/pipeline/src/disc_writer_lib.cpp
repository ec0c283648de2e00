// The disc-writer binding: loading, the function slots and their stubs.
#include "qvp3_pipeline/disc_writer_lib.h"

#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>

#include "platform/file_version.h"
#include "scorecore/score_log.h"

namespace qvp3 {
namespace {

// Only the function-pointer specialisation below is defined, so a slot of any other type fails to
// compile.
template <typename F>
struct Stub;

// Answers what a failing call of the library answers.
template <typename R, typename... A>
struct Stub<R (*)(A...)> {
    // Arguments are ignored: text slots return an empty string, and every other slot returns
    // DISCWRITER_E_FAIL converted to its return type.
    static R call(A...) {
        if constexpr (std::is_same_v<R, const char*>) {
            return "";
        } else {
            return DISCWRITER_E_FAIL;
        }
    }
};

}  // namespace

// One list of slots and exported names serves both fillStubs and Load, so the two always cover the
// same slots.
template <typename Visit>
void CDiscWriterLib::forEachSlot(Visit&& visit) {
    visit(cdSetup, "cdSetup");
    visit(cdClose, "cdClose");
    visit(cdGetDriveNumber, "cdGetDriveNumber");
    visit(cdGetDriveName, "cdGetDriveName");
    visit(cdOpenDrive, "cdOpenDrive");
    visit(cdCloseDrive, "cdCloseDrive");
    visit(cdEject, "cdEject");
    visit(cdCloseTray, "cdCloseTray");
    visit(cdLock, "cdLock");
    visit(cdUnlock, "cdUnlock");
    visit(cdCanBurnProof, "cdCanBurnProof");
    visit(cdGetMaxWriteSpeed, "cdGetMaxWriteSpeed");
    visit(cdGetSuppWriteSpeeds, "cdGetSuppWriteSpeeds");
    visit(cdSetBurnProof, "cdSetBurnProof");
    visit(cdSetWriteSpeed, "cdSetWriteSpeed");
    visit(cdSetCloseSession, "cdSetCloseSession");
    visit(cdSetCloseDisc, "cdSetCloseDisc");
    visit(cdSetSimulate, "cdSetSimulate");
    visit(cdSetVerificationLevel, "cdSetVerificationLevel");
    visit(cdSetCancel, "cdSetCancel");
    visit(cdSetEventWindow, "cdSetEventWindow");
    visit(cdInsertTrack, "cdInsertTrack");
    visit(cdRemoveTracks, "cdRemoveTracks");
    visit(cdIsMediaLoaded, "cdIsMediaLoaded");
    visit(cdPrepareMediaTAO, "cdPrepareMediaTAO");
    visit(cdGetFreeSpace, "cdGetFreeSpace");
    visit(cdWriteDisc, "cdWriteDisc");
    visit(cdGetLastErrorText, "cdGetLastErrorText");
}

// Every slot holds a stub from construction, so calls before Load fail instead of jumping through
// a null pointer.
CDiscWriterLib::CDiscWriterLib() { fillStubs(); }

CDiscWriterLib::~CDiscWriterLib() { Release(); }

void CDiscWriterLib::fillStubs() {
    forEachSlot([](auto& slot, const char*) { slot = &Stub<std::remove_reference_t<decltype(slot)>>::call; });
}

bool CDiscWriterLib::Load(const std::filesystem::path& folder) {
    // Loading again first closes the earlier library.
    Release();
    const std::filesystem::path file = folder / kDiscWriterLibraryName;
    // RTLD_NOW resolves everything at open, so a library with unresolved dependencies fails here
    // rather than at a later call.
    module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) return false;
    forEachSlot([this](auto& slot, const char* name) {
        using Slot = std::remove_reference_t<decltype(slot)>;
        // A name the library does not export keeps its stub; Load still returns true.
        if (void* symbol = dlsym(module_, name)) slot = reinterpret_cast<Slot>(symbol);
    });
    return true;
}

void CDiscWriterLib::Release() {
    // cdClose runs only after a successful cdSetup, and before the module is closed.
    if (setUp) cdClose();
    setUp = false;
    burnDriveOpen = -1;
    // Stubs first: nothing may reach the library once it is gone.
    fillStubs();
    if (module_ != nullptr) dlclose(module_);
    module_ = nullptr;
}

int cnvCdInit(CDiscWriterLib& lib, const std::filesystem::path& folder, dwScoreLog* log) {
    // On failure the slots still hold stubs, so the returned failure matches what any later call
    // answers.
    if (!lib.Load(folder)) return DISCWRITER_E_FAIL;
    // Which disc writer a log's lines come from.
    if (log != nullptr) {
        const std::optional<std::string> version = platform::fileVersionText(folder / kDiscWriterLibraryName);
        // The version text is "?" when the file's version cannot be read.
        log->writeLine(std::string("qvp3|cnvCdInit: ") + kDiscWriterLibraryName + "\tVersion " + version.value_or("?"));
    }
    const int result = lib.cdSetup(log);
    // Only success records setup, so Release calls cdClose only after it.
    lib.setUp = result == DISCWRITER_S_OK;
    return result;
}

}  // namespace qvp3
