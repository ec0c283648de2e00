// The plug-in catalogue's lists for the pages, and its effects' parameters and programs.
#include <algorithm>

#include "platform/text.h"
#include "qvp3_audio/plugin_catalog.h"

namespace qvp3 {
namespace {

// The pages' small image list.
constexpr int kImageDirectX = 1;
constexpr int kImageSampleLibrary = 7;
constexpr int kImageVst = 9;
constexpr int kImageProgram = 13;

// Sample-library entries get their own image whatever their kind; every other entry gets the VST
// or DirectX image.
int imageOf(const PlugInEntry& e) {
    if (e.name == kSampleLibraryShortName || e.name == kSampleLibraryName) return kImageSampleLibrary;
    return e.kind == kPlugInKindVst ? kImageVst : kImageDirectX;
}

// Exact, case-sensitive text match; the first matching item wins, and -1 means no match.
int selectedWhere(const CatalogList& list, const std::string& text) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (list.items[i].text == text) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Lists the switched-on or switched-off instruments, never user-added copies. Each item keeps its
// index into instruments. vstCount counts names that contain kVstMark, and the first item is
// selected, or none when the list is empty.
CatalogList CPlugInCatalog::FillInstrumentList(bool enabledOnes, int* vstCount) const {
    CatalogList list;
    int vst = 0;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        const PlugInEntry& e = instruments[i];
        if (e.userAdded || (e.enabled != 0) != enabledOnes) continue;
        list.items.push_back({e.name, imageOf(e), static_cast<int>(i)});
        if (e.name.find(kVstMark) != std::string::npos) ++vst;
    }
    if (vstCount) *vstCount = vst;
    list.selected = list.items.empty() ? -1 : 0;
    return list;
}

CatalogList CPlugInCatalog::FillInstrumentCombo(std::string& name) const {
    CatalogList list = FillInstrumentList(true);
    // A name that is not listed leaves nothing selected.
    list.selected = selectedWhere(list, name);
    if (list.items.empty()) {
        list.enabled = false;
        name.clear();
    }
    return list;
}

// Item 0 is noneText with index -1. When all is false it is the only item, so the combo is
// disabled and name is cleared. With effects A and B and the name "B", the items are none, A, B
// and item 2 is selected.
CatalogList CPlugInCatalog::FillEffectCombo(int index, std::string& name, bool all,
                                            const std::string& noneText) const {
    CatalogList list;
    list.items.push_back({noneText, -1, -1});
    if (all) {
        for (std::size_t i = 0; i < effects.size(); ++i) {
            const PlugInEntry& e = effects[i];
            list.items.push_back({e.name, e.kind == kPlugInKindVst ? kImageVst : kImageDirectX, static_cast<int>(i)});
        }
    }
    list.selected = 0;
    for (std::size_t i = 1; i < list.items.size(); ++i) {
        // No break, so if names repeat, the last match wins.
        if (list.items[i].text == name) list.selected = static_cast<int>(i);
    }
    // The combo can be used only for a real slot index.
    list.enabled = index >= 0;
    if (list.items.size() == 1) {
        list.enabled = false;
        name.clear();
    }
    return list;
}

CatalogList CPlugInCatalog::FillEffectProgramList(int index, int selected) {
    CatalogList list;
    CEffect* effect = EffectOf(index);
    const int programs = effect != nullptr ? effect->aeffect()->numPrograms : 0;
    // No loaded effect, or a program count of zero or less, gives an empty, disabled list.
    if (programs <= 0) {
        list.enabled = false;
        return list;
    }
    // The effect may be playing: its program stays as it is while the names are read.
    for (int p = 0; p < programs; ++p) {
        std::string name;
        // Switching programs to read a name is only the fallback.
        if (!effect->ProgramNameWithoutSwitching(p, name)) name = effect->ProgramNameBySwitching(p);
        list.items.push_back({name, kImageProgram, p});
    }
    // An out-of-range choice selects program 0; for example, 5 with three programs selects 0.
    list.selected = selected >= 0 && selected < programs ? selected : 0;
    return list;
}

// Tries the stored name first, then the same name with spaces turned to dashes ("Grand Piano"
// becomes "Grand-Piano"). It matches by substring against each enabled, non-user entry's name with
// a leading kVstMark removed, and the first hit wins.
bool CPlugInCatalog::MatchProjectInstrument(const std::string& stored, std::string& nameOut, int& indexOut) const {
    if (stored.empty()) return false;
    std::string dashed = stored;
    std::replace(dashed.begin(), dashed.end(), ' ', '-');
    for (const std::string& wanted : {stored, dashed}) {
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            const PlugInEntry& e = instruments[i];
            if (!e.enabled || e.userAdded) continue;
            std::string_view bare = e.name;
            if (bare.rfind(kVstMark, 0) == 0) bare.remove_prefix(kVstMark.size());
            if (bare.find(wanted) == std::string_view::npos) continue;
            nameOut = e.name;
            indexOut = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

EffectParams CPlugInCatalog::CaptureEffectParams(int index) {
    EffectParams params;
    CEffect* effect = EffectOf(index);
    if (effect == nullptr) return params;
    // A negative parameter count is treated as zero.
    const int count = std::max(effect->aeffect()->numParams, 0);
    params.values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) params.values.push_back(effect->GetParameter(i));
    return params;
}

void CPlugInCatalog::RestoreEffectParams(int index, const EffectParams& params) {
    CEffect* effect = EffectOf(index);
    // If the count differs from the effect's current parameter count, nothing is restored.
    if (effect == nullptr || params.values.size() != static_cast<std::size_t>(effect->aeffect()->numParams)) return;
    for (std::size_t i = 0; i < params.values.size(); ++i) {
        effect->SetParameter(static_cast<std::int32_t>(i), params.values[i]);
    }
}

bool CPlugInCatalog::SetEffectProgram(int index, EffectParams& snapshot, int program, bool choose) {
    CEffect* effect = EffectOf(index);
    // Returns false, and changes nothing, when there is no loaded effect or it is already on that
    // program.
    if (effect == nullptr || effect->EffGetProgram() == program) return false;
    if (choose) {
        effect->EffSetProgram(program);
        // Switches the program and replaces the snapshot with the new program's parameters.
        snapshot = CaptureEffectParams(index);
    } else {
        // Without choose, the program is not switched; the snapshot's values are written back
        // instead.
        RestoreEffectParams(index, snapshot);
    }
    // Runs after either branch, so that an open editor shows the changed values.
    effect->EffEditIdle();
    return true;
}

}  // namespace qvp3
