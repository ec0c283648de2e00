// The plug-in catalogue: its settings, lookups and list maintenance.
#include "qvp3_audio/plugin_catalog.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/text.h"

namespace qvp3 {
namespace {

// Any status other than Ok becomes kCatalogRegError, so every save method below reports 0 for
// success and that one code for any store failure.
std::uint32_t written(platform::SettingsStatus status) {
    return status == platform::SettingsStatus::Ok ? 0 : kCatalogRegError;
}

// Runs the change and turns a std::bad_alloc thrown inside it into kCatalogOutOfMemory; other
// exceptions pass through to the caller.
template <typename Change>
std::uint32_t guarded(Change change) {
    try {
        change();
        return 0;
    } catch (const std::bad_alloc&) {
        return kCatalogOutOfMemory;
    }
}

// Returns the index of the first entry whose name matches case-insensitively, or -1 when none
// does; duplicates after the first are never returned.
int findIn(const std::vector<PlugInEntry>& entries, std::string_view name) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (platform::equalsNoCase(entries[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Reads a DWORD value, or returns fallback. The error code is written only when error is non-null:
// 0 when the value is read, and otherwise a code telling a value that exists under that name apart
// from one that is missing.
std::uint32_t audRegReadDword(const platform::SettingsKey& key, std::string_view name, std::uint32_t fallback,
                              int* error) {
    if (const auto value = key.readDword(name)) {
        if (error) *error = 0;
        return *value;
    }
    // The name is compared case-insensitively against every value in the key, so a value of
    // another type under the same name counts as present.
    bool present = false;
    for (const auto& v : key.values()) present = present || platform::equalsNoCase(v.name, name);
    if (error) *error = present ? 13 : 2;  // ERROR_INVALID_DATA, ERROR_FILE_NOT_FOUND
    return fallback;
}

// The volume is stored as a whole percentage, and kDefaultVstVolumePercent is used when it cannot
// be read.
std::uint32_t audRegReadVolume(const platform::SettingsKey& key, int* error) {
    return audRegReadDword(key, "VSTVolume", kDefaultVstVolumePercent, error);
}

CPlugInCatalog::CPlugInCatalog(platform::SettingsStore& store, std::filesystem::path programFolder,
                               std::filesystem::path probeHelper)
    : store_(store), programFolder_(std::move(programFolder)), probeHelper_(std::move(probeHelper)) {
    const platform::SettingsKey k = key();
    // A stored size that is not one of kSampleBlockSizes falls back to the default, so blockSize
    // is always a listed size.
    blockSize = audRegReadDword(k, "SampleBlockSize", kDefaultSampleBlockSize);
    if (std::find(kSampleBlockSizes.begin(), kSampleBlockSizes.end(), blockSize) == kSampleBlockSizes.end()) {
        blockSize = kDefaultSampleBlockSize;
    }
    // Block length in milliseconds at 44.1 kHz; a block of 512 frames would give 512 * 1000 /
    // 44100 ≈ 11.61 ms.
    blockMs = static_cast<float>(blockSize) * 1000.0f / 44100.0f;
    vstHost = std::make_unique<CMyVSTHost>();
    // The percentage becomes a gain, for example 80 becomes 0.8.
    vstVolume = static_cast<float>(audRegReadVolume(k)) / 100.0f;
    // This must come after vstHost is created, because it copies blockSize and vstVolume into the
    // host.
    SyncRenderHost();
}

void CPlugInCatalog::SyncRenderHost() {
    vstHost->renderBlockSize = blockSize;
    vstHost->masterVolume = vstVolume;
}

// Both lists are emptied after their host slots are released through UnloadPlugIns.
CPlugInCatalog::~CPlugInCatalog() {
    FreeInstruments();
    FreeEffects();
}

// --- the settings store ------------------------------------------------------

platform::SettingsKey CPlugInCatalog::key() {
    // Between OpenAppRegKey and CloseRegKey every caller shares the open key; outside that span,
    // each call creates the program key anew.
    if (regKey_ && regKey_->isOpen()) return *regKey_;
    return store_.createKey(platform::Hive::User, platform::kProgramSettingsKey);
}

// Keeps the key open until CloseRegKey, so that a run of reads and writes reuses one handle.
std::uint32_t CPlugInCatalog::OpenAppRegKey() {
    regKey_ = store_.createKey(platform::Hive::User, platform::kProgramSettingsKey);
    return regKey_->isOpen() ? 0 : kCatalogRegError;
}

void CPlugInCatalog::CloseRegKey() { regKey_.reset(); }

std::uint32_t CPlugInCatalog::WriteInstrumentValue(std::size_t index, bool on, const std::string& path) {
    if (index >= instruments.size()) return kCatalogRegError;
    const PlugInEntry& e = instruments[index];
    // Entries made by DuplicateInstrument are never written to the store, and they report success.
    if (e.userAdded) return 0;
    std::string text = on ? "1" : "0";
    // The stored text is "1" or "0", followed by "|" and the path when one is given; loading reads
    // this same layout back.
    if (!path.empty()) text += "|" + path;
    return written(key().writeString(e.name, text));
}

std::uint32_t CPlugInCatalog::WriteEffectValue(std::size_t index, const std::string& text) {
    if (index >= effects.size()) return kCatalogRegError;
    // The effect's value name is kEffectPrefix followed by its name, which is the same name that
    // RemoveEffect deletes.
    return written(key().writeString(std::string(kEffectPrefix) + effects[index].name, text));
}

std::uint32_t CPlugInCatalog::SaveSamplePlayerNumber() {
    return written(key().writeString("SamplePlayerNumber", std::to_string(instruments.size())));
}

std::uint32_t CPlugInCatalog::SaveEffectsNumber() {
    return written(key().writeString("EffectsNumber", std::to_string(effects.size())));
}

// Pushes blockSize and vstVolume to the host before writing, so the host plays the new size even
// if the write fails.
std::uint32_t CPlugInCatalog::SaveSampleBlockSize() {
    SyncRenderHost();
    return written(key().writeDword("SampleBlockSize", blockSize));
}

std::uint32_t CPlugInCatalog::SaveVstVolume() {
    SyncRenderHost();
    // lround keeps the percentage from being truncated: a gain of 0.7999999 is stored as 80, not
    // 79.
    return written(key().writeDword("VSTVolume", static_cast<std::uint32_t>(std::lround(vstVolume * 100.0f))));
}

std::uint32_t CPlugInCatalog::SaveVstFolder(const std::string& text) {
    return written(key().writeString("SamplePlayerVSTFolder", text));
}

std::uint32_t CPlugInCatalog::SaveOutputFlags(const std::vector<OutputFlag>& outputs) {
    platform::SettingsKey k = key();
    for (const OutputFlag& o : outputs) {
        // Stops at the first failed write, and the flags already written stay written.
        if (written(k.writeDword(o.name, o.enabled ? 1 : 0)) != 0) return kCatalogRegError;
    }
    return 0;
}

void CPlugInCatalog::LoadOutputFlags(std::vector<OutputFlag>& outputs) {
    const platform::SettingsKey k = key();
    for (OutputFlag& o : outputs) {
        const auto value = k.readDword(o.name);
        // A missing value counts as enabled, and any stored number other than 1 disables the
        // output.
        o.enabled = !value || *value == 1;
    }
}

void CPlugInCatalog::DeleteVstValues(const std::vector<std::string>& kept) {
    platform::SettingsKey k = key();
    for (const auto& v : k.values()) {
        // Only values whose names contain kVstMark are candidates. The kept names are compared
        // case-sensitively, unlike the catalogue's lookups.
        if (v.name.find(kVstMark) == std::string::npos) continue;
        if (std::find(kept.begin(), kept.end(), v.name) != kept.end()) continue;
        k.deleteValue(v.name);
    }
}

std::string CPlugInCatalog::ReadVstFolder() {
    return key().readString("SamplePlayerVSTFolder").value_or(std::string());
}

// --- lookups ---------------------------------------------------------------------

int CPlugInCatalog::FindInstrument(std::string_view name) const { return findIn(instruments, name); }
int CPlugInCatalog::FindEffect(std::string_view name) const { return findIn(effects, name); }

// Like FindInstrument, but entries that are switched off are passed over.
int CPlugInCatalog::FindPresentInstrument(std::string_view name) const {
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        if (instruments[i].enabled && platform::equalsNoCase(instruments[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// An index out of range yields an empty string instead of failing.
std::string CPlugInCatalog::GetInstrumentName(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < instruments.size() ? instruments[index].name : "";
}

std::string CPlugInCatalog::GetEffectName(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < effects.size() ? effects[index].name : "";
}

int CPlugInCatalog::CountPresentInstruments() const {
    int n = 0;
    for (const PlugInEntry& e : instruments) n += e.enabled ? 1 : 0;
    return n;
}

// Yields a pointer to the effect only for a VST entry that holds a host slot whose plug-in is
// loaded; every other case yields nullptr.
CEffect* CPlugInCatalog::EffectOf(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= effects.size()) return nullptr;
    const PlugInEntry& e = effects[static_cast<std::size_t>(index)];
    if (e.kind != kPlugInKindVst || e.hostSlot < 0) return nullptr;
    CEffect* effect = vstHost->GetEffect(e.hostSlot);
    return effect != nullptr && effect->loaded() ? effect : nullptr;
}

bool CPlugInCatalog::EffectHasEditor(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= effects.size()) return false;
    // DirectX entries count as having an editor without asking the plug-in.
    if (effects[static_cast<std::size_t>(index)].kind == kPlugInKindDirectX) return true;
    const CEffect* effect = EffectOf(index);
    return effect != nullptr && (effect->aeffect()->flags & vst::effFlagsHasEditor) != 0;
}

// Looks for an enabled entry with this name that has no loadMark. code 0 means one was found, 2
// means only marked entries matched, and 3 means no enabled entry matched. Duplicates share a
// name, so this can pick a second copy when the first one is already marked.
int CPlugInCatalog::FindInstrumentEx(std::string_view name, int& code) const {
    bool named = false;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        const PlugInEntry& e = instruments[i];
        if (!e.enabled || !platform::equalsNoCase(e.name, name)) continue;
        named = true;
        if (!e.loadMark) {
            code = 0;
            return static_cast<int>(i);
        }
    }
    code = named ? 2 : 3;
    return -1;
}

// --- list maintenance ----------------------------------------------------------

std::uint32_t CPlugInCatalog::AddInstrument(const std::filesystem::path& path, bool enabled, const std::string& name) {
    // enabled is stored as 1 or 0. If push_back fails for lack of memory, the list is left
    // unchanged and kCatalogOutOfMemory is returned.
    return guarded([&] {
        PlugInEntry e;
        e.kind = kPlugInKindVst;
        e.path = path;
        e.enabled = enabled ? 1 : 0;
        e.name = name;
        instruments.push_back(std::move(e));
    });
}

std::uint32_t CPlugInCatalog::DuplicateInstrument(std::size_t index, int& newIndex) {
    if (index >= instruments.size()) return kCatalogRegError;
    return guarded([&] {
        // from is read in full before push_back, which may reallocate the vector and invalidate
        // this reference.
        const PlugInEntry& from = instruments[index];
        PlugInEntry e;
        e.name = from.name;
        e.kind = from.kind;
        e.enabled = from.enabled;
        // A VST copy is located by its path; any other kind is located by its clsid and uri. Host
        // slot, filter and marks are left as a new entry has them.
        if (from.kind == kPlugInKindVst) {
            e.path = from.path;
        } else {
            e.clsid = from.clsid;
            e.uri = from.uri;
        }
        // Marks the copy so that WriteInstrumentValue, FillInstrumentList and
        // MatchProjectInstrument pass it over.
        e.userAdded = 1;
        instruments.push_back(std::move(e));
        // newIndex is set only when the push succeeds.
        newIndex = static_cast<int>(instruments.size()) - 1;
    });
}

std::uint32_t CPlugInCatalog::AddEffect(const std::filesystem::path& path, const std::string& name) {
    return guarded([&] {
        PlugInEntry e;
        e.kind = kPlugInKindVst;
        e.path = path;
        e.name = name;
        e.enabled = 1;
        effects.push_back(std::move(e));
    });
}

std::uint32_t CPlugInCatalog::RemoveEffect(std::size_t index) {
    if (index >= effects.size()) return kCatalogRegError;
    // Deletes the stored value before the entry goes, because the value name is built from the
    // entry's name. The result of the delete is not checked.
    key().deleteValue(std::string(kEffectPrefix) + effects[index].name);
    // Entries after index shift down by one.
    if (effects[index].hostSlot >= 0) vstHost->RemovePlugIn(effects[index].hostSlot);
    effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
}

std::uint32_t CPlugInCatalog::RemoveInstrument(std::size_t index) {
    if (index >= instruments.size()) return kCatalogRegError;
    // Only VST entries hold host slots to release; the stored value stays in the store.
    if (instruments[index].kind == kPlugInKindVst && instruments[index].hostSlot >= 0) {
        vstHost->RemovePlugIn(instruments[index].hostSlot);
    }
    instruments.erase(instruments.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
}

// Clears the marks that FindInstrumentEx checks.
void CPlugInCatalog::ClearLoadMarks() {
    for (PlugInEntry& e : instruments) e.loadMark = 0;
}

void CPlugInCatalog::ClearUseMarks() {
    for (PlugInEntry& e : instruments) e.useMark = 0;
}

void CPlugInCatalog::UnloadPlugIns() {
    for (PlugInEntry& e : instruments) {
        e.filter.reset();
        e.hostSlot = -1;
    }
    ClearLoadMarks();
    // The master effect is found again by its entry once the effects are
    // created anew (CreateEffects): its slot number will name another plug-in.
    masterEffectEntry_ = -1;
    for (std::size_t i = 0; i < effects.size(); ++i) {
        if (effects[i].hostSlot >= 0 && effects[i].hostSlot == vstHost->masterEffectSlot) {
            masterEffectEntry_ = static_cast<int>(i);
        }
        effects[i].hostSlot = -1;
    }
    // No track, instrument or effect keeps a slot number: the next load
    // hands the same numbers to other plug-ins, and a track releasing its
    // old number would unload one of them.
    vstHost->ReleaseTrackPlugIns();
    {
        // currentSlot and masterEffectSlot are changed under the host's slot lock, the same lock
        // CreateEffects holds when it sets the master slot again.
        std::lock_guard slots(vstHost->slotLock());
        vstHost->currentSlot = -1;
        vstHost->masterEffectSlot = -1;
    }
    vstHost->RemoveAll();
}

void CPlugInCatalog::FreeInstruments() {
    UnloadPlugIns();
    instruments.clear();
}

// The effects are unloaded together with the instruments, because UnloadPlugIns releases every
// host slot.
void CPlugInCatalog::FreeEffects() {
    UnloadPlugIns();
    effects.clear();
}

}  // namespace qvp3
