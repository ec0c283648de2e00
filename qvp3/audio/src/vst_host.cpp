// The VST 2 host: slots and the answers to the plug-ins' calls.
#include "qvp3_audio/vst_host.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace qvp3 {
namespace {

using namespace qvp3::vst;

// The instance whose entry point runs on this thread: a plug-in calls its
// host before it has handed back its AEffect.
thread_local CEffect* tlsLoading = nullptr;

constexpr const char* kVendorString = "Tavrena-software";
constexpr const char* kProductString = "Tavrena Orvendo";
// The sample-library plug-in asks audioMasterVendorSpecific with index "QVO\0" to recognise its host.
constexpr VstInt32 kQvoQuery = 'Q' | ('V' << 8) | ('O' << 16);

// Finds the CEffect behind a plug-in's call. An AEffect whose resvd1 is set carries the instance
// pointer there. A null AEffect, or one with resvd1 still 0, falls back to the instance loading on
// this thread, which is null outside a LoadingScope.
CEffect* instanceOf(AEffect* effect) {
    if (effect != nullptr && effect->resvd1 != 0) return reinterpret_cast<CEffect*>(effect->resvd1);
    return tlsLoading;
}

// Answers canDo by exact string comparison against the fixed list. A null string, or any name not
// in the list, is a no.
bool canDo(const char* what) {
    if (what == nullptr) return false;
    static const char* const known[] = {"sendVstEvents",       "sendVstMidiEvent", "receiveVstEvents",
                                        "receiveVstMidiEvent", "sendVstMidiEventFlagIsRealtime", "sizeWindow"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return std::strcmp(k, what) == 0; });
}

// Writes the text and its terminator into the plug-in's buffer. A null buffer is skipped, and
// AudioMaster still answers 1.
void copyText(void* ptr, const char* text) {
    if (ptr != nullptr) std::strcpy(static_cast<char*>(ptr), text);
}

}  // namespace

// Makes the instance visible to instanceOf and GetEffect on this thread while its entry point
// runs. The outer value is saved, so nested scopes restore it in reverse order.
CVSTHost::LoadingScope::LoadingScope(CEffect* effect) : previous_(tlsLoading) { tlsLoading = effect; }
CVSTHost::LoadingScope::~LoadingScope() { tlsLoading = previous_; }

// SetSampleRate later keeps timeInfo.sampleRate equal to sampleRate. Until then the time info
// reports these defaults.
CVSTHost::CVSTHost() {
    timeInfo.sampleRate = 44100.0;
    timeInfo.tempo = 120.0;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    timeInfo.smpteFrameRate = 1;  // 25 frames per second
}

CVSTHost::~CVSTHost() { RemoveAll(); }

// LoadPlugIn catches an allocation failure here and returns -1. CMyVSTHost defines its own
// CreateEffect that makes a CMyVSTEffect.
std::unique_ptr<CEffect> CVSTHost::CreateEffect() { return std::make_unique<CEffect>(this); }

// Returns the slot the new instance takes, or -1 when allocation, Load or growing the slot vector
// fails. Load runs before the slot lock is taken, so the lock is held only while the slot is
// chosen and filled.
int CVSTHost::LoadPlugIn(const std::filesystem::path& path, bool noOpen, std::int32_t shellId) {
    std::unique_ptr<CEffect> effect;
    try {
        effect = CreateEffect();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!effect) return -1;
    // This is set before Load because a plug-in can ask audioMasterCurrentId from its entry point,
    // and the answer is read from this field.
    effect->shellId = shellId;
    if (!effect->Load(path)) return -1;  // the instance and its library go
    int slot = -1;
    CEffect& e = *effect;
    {
        std::lock_guard lock(slotLock_);
        // The highest empty slot is reused. The vector grows only when no slot is empty.
        for (int s = effectCount() - 1; s >= 0; --s) {
            if (!effects_[static_cast<std::size_t>(s)]) {
                slot = s;
                break;
            }
        }
        try {
            if (slot < 0) {
                // Capacity grows five entries at a time. If reserve or push_back throws, the
                // instance is still in the local unique_ptr, which unloads and frees it as -1 is
                // returned.
                if (effects_.size() == effects_.capacity()) effects_.reserve(effects_.size() + 5);
                effects_.push_back(nullptr);
                slot = effectCount() - 1;
            }
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // The slot is stored in the instance before the instance goes into the vector. From then
        // on, AudioMasterCallback addresses this instance's calls by this slot rather than by
        // kVstInstrumentSlot.
        effect->slot = slot;
        effects_[static_cast<std::size_t>(slot)] = std::move(effect);
    }
    // The open sequence runs after the lock is released, through the reference e, since effect has
    // been moved into the vector. It opens at kVstOpeningBlockSize, asks about MIDI, switches
    // mains on and off, then sets the real blockSize and leaves mains on.
    if (!noOpen) {
        e.EffOpen();
        e.EffSetSampleRate(sampleRate);
        e.EffSetBlockSize(kVstOpeningBlockSize);
        if (e.EffCanDo("receiveVstMidiEvent") == 1) e.wantsMidi = true;
        e.EffMainsChanged(true);
        e.EffMainsChanged(false);
        e.EffSetBlockSize(blockSize);
        e.EffMainsChanged(true);
    }
    return slot;
}

// A slot out of range is ignored, and an empty slot unloads nothing. The entry stays in the
// vector, empty, for LoadPlugIn to reuse.
void CVSTHost::RemovePlugIn(int slot) {
    std::unique_ptr<CEffect> effect;
    {
        std::lock_guard lock(slotLock_);
        if (slot < 0 || slot >= effectCount()) return;
        effect = std::move(effects_[static_cast<std::size_t>(slot)]);
    }
    // Out of its slot no block reaches it any more.
    if (effect) effect->Unload();
}

// Each slot is emptied and unloaded from the top down. Only then is the vector cleared, under the
// lock.
void CVSTHost::RemoveAll() {
    for (int s = effectCount() - 1; s >= 0; --s) RemovePlugIn(s);
    std::lock_guard lock(slotLock_);
    effects_.clear();
}

// An unchanged rate returns at once. Otherwise every occupied slot is told the new rate.
void CVSTHost::SetSampleRate(float rate) {
    if (rate == sampleRate) return;
    sampleRate = rate;
    timeInfo.sampleRate = rate;
    for (auto& e : effects_) {
        if (e) e->EffSetSampleRate(rate);
    }
}

// Zero, negative and sizes above kVstMaxBlockFrames give false. An unchanged size gives true and
// sends nothing. A new size goes to each instance, followed by mains on.
bool CVSTHost::SetBlockSize(std::int32_t size) {
    if (size <= 0 || size > kVstMaxBlockFrames) return false;
    if (size == blockSize) return true;
    blockSize = size;
    for (auto& e : effects_) {
        if (!e) continue;
        e->EffSetBlockSize(size);
        e->EffMainsChanged(true);
    }
    return true;
}

// Every occupied slot processes the same buffers, in slot order.
void CVSTHost::Process(float** inputs, float** outputs, std::int32_t frames) {
    for (auto& e : effects_) {
        if (e) e->Process(inputs, outputs, frames);
    }
}

void CVSTHost::ProcessReplacing(float** inputs, float** outputs, std::int32_t frames) {
    for (auto& e : effects_) {
        if (e) e->ProcessReplacing(inputs, outputs, frames);
    }
}

void CVSTHost::ProcessDoubleReplacing(double** inputs, double** outputs, std::int32_t frames) {
    for (auto& e : effects_) {
        if (e) e->ProcessDoubleReplacing(inputs, outputs, frames);
    }
}

// kVstInstrumentSlot names the instance loading on this thread, and only if it belongs to this
// host. Any other value is a plain index, and an out-of-range or empty slot gives null.
CEffect* CVSTHost::GetEffect(int slot) const {
    if (slot == kVstInstrumentSlot) return tlsLoading != nullptr && tlsLoading->host() == this ? tlsLoading : nullptr;
    if (slot < 0 || slot >= effectCount()) return nullptr;
    return effects_[static_cast<std::size_t>(slot)].get();
}

std::string CVSTHost::GetEffectName(int slot) const {
    CEffect* e = GetEffect(slot);
    return e != nullptr ? e->EffGetEffectName() : std::string();
}

// When the plug-in reports no name, the file name without its extension is used, cut to 260
// characters.
std::string CVSTHost::GetPlugInDisplayName(int slot) const {
    CEffect* e = GetEffect(slot);
    if (e == nullptr) return {};
    std::string name = e->EffGetEffectName();
    if (name.empty()) name = e->path().stem().string().substr(0, 260);
    return name;
}

VstIntPtr CVSTHost::audPluginEditOpen(int slot, void* window) const {
    CEffect* e = GetEffect(slot);
    return e != nullptr ? e->EffEditOpen(window) : 0;
}

void CVSTHost::audPluginEditClose(int slot) const {
    if (CEffect* e = GetEffect(slot)) e->EffEditClose();
}

// The plug-in returns a pointer to its own rectangle through ptr. A null answer means no size, and
// the rectangle is copied, so the caller never keeps the plug-in's pointer.
bool CVSTHost::audPluginEditGetRect(int slot, ERect& rect) const {
    CEffect* e = GetEffect(slot);
    if (e == nullptr) return false;
    ERect* given = nullptr;
    e->EffDispatch(effEditGetRect, 0, 0, &given);
    if (given == nullptr) return false;
    rect = *given;
    return true;
}

// This is the static entry the plug-ins call. It finds the instance and, through it, the host. An
// instance not yet placed in a slot (slot below 0) is addressed as kVstInstrumentSlot, which
// GetEffect resolves through the thread's loading instance.
VstIntPtr CVSTHost::AudioMasterCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                        float opt) {
    CEffect* instance = instanceOf(effect);
    CVSTHost* host = instance != nullptr ? instance->host() : nullptr;
    if (host == nullptr) return 0;
    const int slot = instance->slot >= 0 ? instance->slot : kVstInstrumentSlot;
    return host->AudioMaster(slot, opcode, index, value, ptr, opt);
}

// The reply is chosen by opcode, and value and opt are not read. For kVstInstrumentSlot, caller is
// the instance that is still loading, or null.
VstIntPtr CVSTHost::AudioMaster(int slot, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float) {
    CEffect* caller = GetEffect(slot);
    switch (opcode) {
        case audioMasterVersion: return kVstVersion;
        case audioMasterCurrentId: return caller != nullptr ? caller->shellId : 0;
        // Idle goes to every instance with an open editor, not only to the caller.
        case audioMasterIdle:
            for (auto& e : effects_) {
                if (e && e->editorOpen()) e->EffEditIdle();
            }
            return 0;
        case audioMasterWantMidi:
            if (caller == nullptr) return 0;
            caller->wantsMidi = true;
            return 1;
        case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(&timeInfo);
        case audioMasterGetNumAutomatableParameters: return caller != nullptr ? caller->NumParams() : 0;
        case audioMasterGetParameterQuantization: return 1;
        case audioMasterNeedIdle:
            if (caller == nullptr) return 0;
            caller->needsIdle = true;
            return 1;
        case audioMasterSizeWindow: return caller != nullptr ? 1 : 0;
        case audioMasterGetSampleRate:
            // An instance already placed in a slot is also told the rate as it asks. An instance
            // still loading is not dispatched into.
            if (caller != nullptr && slot != kVstInstrumentSlot) caller->EffSetSampleRate(sampleRate);
            return static_cast<VstIntPtr>(sampleRate);
        case audioMasterGetBlockSize:
            if (caller != nullptr && slot != kVstInstrumentSlot) caller->EffSetBlockSize(blockSize);
            return blockSize;
        case audioMasterGetPreviousPlug:
            for (int s = 0; s < effectCount(); ++s) {
                if (effects_[static_cast<std::size_t>(s)]) return s;
            }
            return -1;
        // Starting from kVstInstrumentSlot, the loop begins past the end, so a loading instance
        // gets -1. Otherwise the answer is the first occupied slot above the caller.
        case audioMasterGetNextPlug:
            for (int s = (slot == kVstInstrumentSlot ? effectCount() : slot + 1); s < effectCount(); ++s) {
                if (s >= 0 && effects_[static_cast<std::size_t>(s)]) return s;
            }
            return -1;
        case audioMasterGetCurrentProcessLevel: return processLevel;
        case audioMasterSetOutputSampleRate: return 1;
        case audioMasterGetVendorString: copyText(ptr, kVendorString); return 1;
        case audioMasterGetProductString: copyText(ptr, kProductString); return 1;
        case audioMasterGetVendorVersion: return vendorVersion;
        // Only the index is compared. value and ptr are not read for this opcode.
        case audioMasterVendorSpecific: return index == kQvoQuery ? 1 : 0;
        case audioMasterCanDo: return canDo(static_cast<const char*>(ptr)) ? 1 : 0;
        case audioMasterGetLanguage: return language;
        case audioMasterGetDirectory: return caller != nullptr ? reinterpret_cast<VstIntPtr>(caller->directoryText()) : 0;
        default: return 0;  // everything else, and every opcode above 49
    }
}

}  // namespace qvp3
