// The sample player: choosing the instrument, its setup, and the VST kind's playing.
#include "qvp3_audio/sample_player.h"

#include <new>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "qvp3_audio/mfx_loader.h"
#include "qvp3_project/profile_file.h"

namespace qvp3 {

// With no device given, a default CSpecDSoundOutDevice is made. The device gets a pointer to the
// player's own worker, which the destructor stops only after the device is closed.
CSamplePlayer::CSamplePlayer(CPlugInCatalog& catalog, platform::MessageTarget* mainWindow, ShellServices* shell,
                             std::unique_ptr<CSpecDSoundOutDevice> pcmDevice)
    : catalog_(catalog),
      mainWindow_(mainWindow),
      shell_(shell),
      pcm_(pcmDevice ? std::move(pcmDevice) : std::make_unique<CSpecDSoundOutDevice>()) {
    pcm_->SetRenderWorker(&worker_);
}

// Playback is stopped and the instrument released before the device and worker shut down.
CSamplePlayer::~CSamplePlayer() {
    Stop();
    ReleaseInstrument();
    // The device thread asks the worker for blocks: it goes first.
    pcm_->Close();
    worker_.Stop();
}

// A negative or out-of-range index, including the -1 of no entry, is neither VST nor DirectX. This
// lets the release and stop paths run while entry_ is -1.
bool CSamplePlayer::IsVst(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < catalog_.instruments.size() &&
           catalog_.instruments[static_cast<std::size_t>(index)].kind == kPlugInKindVst;
}

bool CSamplePlayer::IsDx(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < catalog_.instruments.size() &&
           catalog_.instruments[static_cast<std::size_t>(index)].kind == kPlugInKindDirectX;
}

// entry_ is stored for any index. perTrackMode is always rewritten under the slot lock, while
// currentSlot changes only for a VST entry.
void CSamplePlayer::SelectEntry(int index) {
    entry_ = index;
    CMyVSTHost& host = *catalog_.vstHost;
    // Between two blocks: a block plays all its tracks one way.
    std::lock_guard slots(host.slotLock());
    // The sample library plays each track through the track's own instance.
    host.perTrackMode = catalog_.IsSampleLibrary(index);
    if (IsVst(index)) host.currentSlot = catalog_.instruments[static_cast<std::size_t>(index)].hostSlot;
}

// An out-of-range index clears both the player's effect and the host's master effect. A DirectX
// effect is kept in effect_ but leaves the host's master slot as it was.
void CSamplePlayer::SetEffect(int index) {
    effect_ = index;
    CMyVSTHost& host = *catalog_.vstHost;
    if (index < 0 || static_cast<std::size_t>(index) >= catalog_.effects.size()) {
        effect_ = -1;
        host.masterEffectSlot = -1;
    } else if (catalog_.effects[static_cast<std::size_t>(index)].kind == kPlugInKindVst) {
        host.masterEffectSlot = catalog_.effects[static_cast<std::size_t>(index)].hostSlot;
    }
}

// Only a different, non-empty name marks the setup as not loaded; an empty name is stored without
// touching setupLoaded_.
void CSamplePlayer::SetSetupFile(const std::filesystem::path& name) {
    if (!name.empty() && name != setupFile_) setupLoaded_ = false;
    setupFile_ = name;
}

// --- selecting an instrument -------------------------------------------------------

int CSamplePlayer::SelectFailed(int code, std::string why) {
    // Every failed select goes through here. The entry is released, so no instrument is left half
    // chosen, and the reason is kept in message_ for the caller.
    ReleaseInstrument();
    message_ = std::move(why);
    return code;
}

// The steps run in this order. Stop and release the old instrument. Quiesce the output so the
// render reads no slots while they change. Then create, select, set effect, mask and setup, and
// open the window. Last, load the sample library's tracks. ready_ is set only when every step
// succeeds.
int CSamplePlayer::SelectInstrument(const SampleInstrumentRequest& request, bool showWindow) {
    if (window_ != nullptr) window_->Close();
    // A negative entry only closes the window and reports success; whatever was selected stays.
    if (request.entry < 0) return kSelectOk;
    if (playing_.load() || catalog_.vstHost->playing()) Stop();
    ReleaseInstrument();
    // The slots below are read by the host's render.
    QuiesceHost();
    message_.clear();
    told_ = false;
    if (const int created = CreateInstrument(request); created != kSelectOk) return created;
    SelectEntry(request.entry);
    SetEffect(request.effect.empty() ? -1 : catalog_.FindEffect(request.effect));
    ApplyChannelMask(request.channelMask);
    // Only kSelectSetupFailed aborts. An empty setup returns 0, and a setup stored for another
    // instrument returns kSetupOtherInstrument and is passed over.
    if (LoadSamplerSetup(request.setup, request.entry) == kSelectSetupFailed) {
        return SelectFailed(kSelectSetupFailed, "the instrument refuses its stored setup");
    }
    if (showWindow && window_ != nullptr) {
        const PlugInEntry& e = catalog_.instruments[static_cast<std::size_t>(request.entry)];
        const bool open = IsVst(request.entry) ? window_->OpenEditor(*catalog_.vstHost, e.hostSlot)
                                               : window_->OpenPages(*instrument_);
        if (!open) return SelectFailed(kSelectWindowFailed, "the instrument's window cannot be opened");
    }
    // Per-track instances are loaded only for the sample library and only when
    // loadSampleLibraryInstruments is set. A partial load warns the user and fails the whole
    // select.
    if (catalog_.GetInstrumentName(request.entry) == kSampleLibraryName && loadSampleLibraryInstruments &&
        catalog_.LoadInstrument(request.entry, instrumentWait) == kLoadNotAllTracks) {
        Tell(kStrSampleLibraryNotLoaded);
        return SelectFailed(kSelectCreateFailed, "the sample library's instruments did not all load");
    }
    ready_ = true;
    return kSelectOk;
}

int CSamplePlayer::CreateInstrument(const SampleInstrumentRequest& request) {
    // A negative entry cast to size_t is huge, so it also fails this check.
    if (static_cast<std::size_t>(request.entry) >= catalog_.instruments.size()) {
        return SelectFailed(kSelectCreateFailed, "there is no instrument of that number");
    }
    PlugInEntry& e = catalog_.instruments[static_cast<std::size_t>(request.entry)];
    // A DirectX instrument is created on each select; a VST instrument must already be loaded into
    // its host slot.
    if (e.kind == kPlugInKindDirectX) return CreateDxInstrument(e);
    // The catalogue loads its VST instruments at start; one it could not load says why.
    if (catalog_.vstHost->GetEffect(e.hostSlot) == nullptr) {
        return SelectFailed(kSelectCreateFailed,
                            e.name + ": " + (e.problem.empty() ? std::string("the plug-in is not loaded") : e.problem));
    }
    return kSelectOk;
}

int CSamplePlayer::OpenSetup(platform::MessageTarget* owner, CSamplePlayerWindow* window,
                             const std::filesystem::path& setupFile, const SampleInstrumentRequest& request) {
    // The owner receives the page-dirty posts, and the window opens only when one is given.
    owner_ = owner;
    window_ = window;
    SetSetupFile(setupFile);
    return SelectInstrument(request, window != nullptr);
}

void CSamplePlayer::ForgetWindow() {
    if (window_ != nullptr) window_->Close();
    window_ = nullptr;
    owner_ = nullptr;
}

// Only bit 0 of the status flags is acted on, and only while an owner is set.
void CSamplePlayer::OnStatusChange(std::uint32_t flags) {
    if ((flags & 1) != 0 && owner_ != nullptr) owner_->post(WM_SP_PAGE_DIRTY, 0, 0);
}

// The mask is stored for any entry. It reaches the plug-in only for a VST entry whose effect is a
// CMyVSTEffect.
void CSamplePlayer::ApplyChannelMask(std::uint16_t mask) {
    channelMask_ = mask;
    if (!IsVst(entry_)) return;
    CEffect* effect = catalog_.vstHost->GetEffect(catalog_.instruments[static_cast<std::size_t>(entry_)].hostSlot);
    if (auto* vst = dynamic_cast<CMyVSTEffect*>(effect)) vst->channelMask = mask;
}

// Can be called with nothing selected: the VST branch needs a VST entry_, and the rest only resets
// state.
void CSamplePlayer::ReleaseInstrument() {
    if (window_ != nullptr) window_->Close();
    StopDx();
    CMyVSTHost& host = *catalog_.vstHost;
    if (IsVst(entry_)) {
        // The catalogue owns its loaded plug-ins: the player only stops using this one.
        host.StopPlayback();
        QuiesceHost();
        std::lock_guard slots(host.slotLock());
        // Both values change under the slot lock, so a block never sees one without the other.
        host.currentSlot = -1;
        host.perTrackMode = false;
    }
    graph_.reset();
    instrument_.reset();
    entry_ = -1;
    ready_ = false;
    setupLoaded_ = false;
}

// Returns false until an instrument is ready. A DirectX instrument always has pages and the sample
// library never offers an editor. Any other VST needs effFlagsHasEditor.
bool CSamplePlayer::HasEditor(int entry) const {
    if (!ready_ || entry < 0 || static_cast<std::size_t>(entry) >= catalog_.instruments.size()) return false;
    if (IsDx(entry)) return true;
    if (catalog_.GetInstrumentName(entry) == kSampleLibraryName) return false;
    const CEffect* effect = catalog_.vstHost->GetEffect(catalog_.instruments[static_cast<std::size_t>(entry)].hostSlot);
    const auto* vst = dynamic_cast<const CMyVSTEffect*>(effect);
    return vst != nullptr && vst->aeffect() != nullptr && (vst->aeffect()->flags & vst::effFlagsHasEditor) != 0;
}

// Stopping the output first means no new block is accepted, and the loop then waits out a block
// already being rendered. Called from inside the render itself, the loop would never end.
void CSamplePlayer::QuiesceHost() {
    CMyVSTHost& host = *catalog_.vstHost;
    host.StopOutput();
    // The device asks for no more blocks; the one the worker may still render ends soon.
    while (host.worker.busy()) std::this_thread::yield();
}

// When the language string is missing, English text is used instead: one text for
// kStrSampleLibraryNotLoaded, the other for every other id.
void CSamplePlayer::Tell(int stringId) {
    if (shell_ == nullptr) return;
    std::string text = shell_->languageString(stringId);
    if (text.empty()) {
        text = stringId == kStrSampleLibraryNotLoaded ? "The instruments of the sample library could not all be loaded."
                                                      : "The sample library could not be started.";
    }
    message_ = text;
    told_ = true;
    shell_->appTextBox(text, kBoxWarning, kMbOk);
}

// --- the setup -------------------------------------------------------------------------

std::string CSamplePlayer::VstSetupName(int slot) const { return catalog_.vstHost->GetPlugInDisplayName(slot); }

// A VST setup is the plug-in's chunk, named after its display name. A DirectX setup is the saved
// stream wrapped as setup-file bytes, and only for the entry currently created. An empty result
// leaves setupLoaded_ unchanged.
SamplerSetup CSamplePlayer::SaveSamplerSetup(int entry) {
    SamplerSetup block;
    if (IsVst(entry)) {
        const int slot = catalog_.instruments[static_cast<std::size_t>(entry)].hostSlot;
        CEffect* effect = catalog_.vstHost->GetEffect(slot);
        if (effect == nullptr) return block;
        block.data = effect->GetChunk(false);
        if (block.data.empty()) return block;
        // The name is cut to kSamplerNameChars - 1 UTF-16 units. Loading compares it with the full
        // display name, so a longer display name will not match later.
        block.name = platform::utf8ToUtf16(VstSetupName(slot)).substr(0, kSamplerNameChars - 1);
        block.isVstChunk = 1;
    } else if (IsDx(entry) && instrument_ != nullptr && entry == entry_) {
        // The bytes of a setup file holding the instrument's stream, as one
        // written to disk would hold them; no file is needed for that.
        std::lock_guard lock(lock_);
        block.data = spSetupFileBytes(instrument_->SaveState());
        block.name = platform::utf8ToUtf16(catalog_.GetInstrumentName(entry)).substr(0, kSamplerNameChars - 1);
        block.isVstChunk = 0;
    } else {
        return block;
    }
    setupLoaded_ = true;
    return block;
}

// Returns 0 for an empty block or a setup that loaded. Returns kSetupOtherInstrument when the kind
// flag or the name (compared without case) does not fit the entry. Returns kSelectSetupFailed when
// there is no instrument or it rejects the data.
int CSamplePlayer::LoadSamplerSetup(const SamplerSetup& block, int entry) {
    if (block.data.empty()) return 0;
    const std::string name = platform::utf16ToUtf8(block.name);
    if (IsVst(entry)) {
        const int slot = catalog_.instruments[static_cast<std::size_t>(entry)].hostSlot;
        CEffect* effect = catalog_.vstHost->GetEffect(slot);
        if (effect == nullptr) return kSelectSetupFailed;
        if (block.isVstChunk != 1 || !platform::equalsNoCase(name, VstSetupName(slot))) return kSetupOtherInstrument;
        effect->SetChunk(block.data, false);
    } else if (IsDx(entry) && instrument_ != nullptr) {
        if (block.isVstChunk != 0 || !platform::equalsNoCase(name, catalog_.GetInstrumentName(entry))) {
            return kSetupOtherInstrument;
        }
        std::vector<std::uint8_t> stream;
        // A parse failure is described in message_.
        if (spSetupStreamFromBytes(block.data, stream, &message_) != kSetupOk) return kSelectSetupFailed;
        std::lock_guard lock(lock_);
        if (!instrument_->LoadState(stream)) return kSelectSetupFailed;
    } else {
        return kSelectSetupFailed;
    }
    setupLoaded_ = true;
    return 0;
}

// --- playing -----------------------------------------------------------------------

int CSamplePlayer::LoadEntryMidi(const std::filesystem::path& path) {
    // The DirectX path loads into sequence_ under lock_, the same lock the setup calls take around
    // instrument_.
    if (IsDx(entry_)) {
        std::lock_guard lock(lock_);
        CMfxLoader loader(sequence_);
        return loader.LoadFile(path);
    }
    // The converted file's percussion tracks are told by their channel: no staff describes them.
    return catalog_.vstHost->LoadMidi(path, midiUnmarkedTracks(), tracker_);
}

// The file is always 44.1 kHz, stereo, 16-bit. The previous writer is closed first, so a failed
// open leaves no writer and renderingToFile_ false.
HRESULT CSamplePlayer::OpenWaveOut(const std::filesystem::path& path) {
    CloseWaveOut();
    auto wave = std::unique_ptr<CWaveFile>(new (std::nothrow) CWaveFile);
    if (wave == nullptr) return E_OUTOFMEMORY;
    WaveFormatEx format = WaveFormatEx::pcm(44100, 2, 16);
    if (wave->Open(path, &format, CWaveFile::kModeWrite) != S_OK) return E_FAIL;
    waveOut_ = std::move(wave);
    waveFolder_ = path.parent_path();
    renderingToFile_ = true;
    return S_OK;
}

HRESULT CSamplePlayer::CloseWaveOut(bool keep) {
    // A writer dropped unclosed leaves its target as it was.
    const HRESULT hr = keep && waveOut_ != nullptr ? waveOut_->Close() : S_OK;
    waveOut_.reset();
    renderingToFile_ = false;
    return hr;
}

// An entry that differs or is not ready is selected again without a window; a failed select
// returns E_UNEXPECTED.
HRESULT CSamplePlayer::Start(const SampleInstrumentRequest& request) {
    outputFailed_ = false;
    told_ = false;
    if (!ready_ || request.entry != entry_) {
        if (SelectInstrument(request, false) != kSelectOk) return E_UNEXPECTED;
    }
    return IsVst(entry_) ? StartVst() : StartDx();
}

// Output that was running before is restarted on every exit, failures included, so a failed start
// does not leave the device stopped.
HRESULT CSamplePlayer::StartVst() {
    CMyVSTHost& host = *catalog_.vstHost;
    const bool outputWasRunning = host.outputRunning;
    if (!midiFile_.empty()) {
        // The render must not read the host's tracks while they are replaced.
        QuiesceHost();
        if (LoadEntryMidi(midiFile_) != 0) {
            if (outputWasRunning) host.StartOutput();
            message_ = "the MIDI file cannot be read";
            return E_FAIL;
        }
    }
    // The tracks' instances are loaded before the output plays again.
    if (host.state() != kRenderStateOffline && catalog_.GetInstrumentName(entry_) == kSampleLibraryName &&
        catalog_.LoadInstrument(entry_, instrumentWait) == kLoadNotAllTracks) {
        if (outputWasRunning) host.StartOutput();
        Tell(kStrSampleLibraryNotStarted);
        return E_FAIL;
    }
    if (outputWasRunning) host.StartOutput();
    // Playback is marked as rendering to a file when a WAV writer is open or the host is rendering
    // offline. playing_ is set only when playback starts.
    if (!host.StartPlayback(mainWindow_, renderingToFile_ || host.state() == kRenderStateOffline)) return E_FAIL;
    playing_ = true;
    return S_OK;
}

// A VST entry always reports success. Otherwise Stop fails when there is no DirectX graph or
// StopDx fails.
HRESULT CSamplePlayer::Stop() {
    if (IsVst(entry_)) {
        catalog_.vstHost->StopPlayback();
        playing_ = false;
        return S_OK;
    }
    if (graph_ == nullptr) return E_FAIL;
    return StopDx() ? S_OK : E_FAIL;
}

}  // namespace qvp3
