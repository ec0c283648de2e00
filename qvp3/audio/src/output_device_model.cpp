// The output-device model.
#include "qvp3_audio/output_device_model.h"

#include <new>

#include "platform/midi_devices.h"
#include "platform/text.h"
#include "qvp3_audio/pcm_backend.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {
namespace {

// Marks names that come from the ASIO host; AudioOutShownName strips it.
constexpr std::string_view kAsioPrefix = "ASIO: ";
// ALSA's plug-in that plays nothing; its own description speaks of capture too.
constexpr std::string_view kSilentPcm = "null";

// Reports allocation failure as false rather than throwing, so enumeration stops there.
bool append(std::vector<OutputDeviceEntry>& list, OutputDeviceEntry entry) {
    try {
        list.push_back(std::move(entry));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// A null asio gets a default host. The host and the catalog's VST host are linked both ways: the
// ASIO host renders through the VST host's worker, and the VST host points back at it.
COutputDeviceModel::COutputDeviceModel(platform::SettingsStore& store, std::filesystem::path programFolder,
                                       std::unique_ptr<CSpecAsioHost> asio, std::filesystem::path probeHelper)
    : asioHost(asio ? std::move(asio) : std::make_unique<CSpecAsioHost>()),
      catalog(std::make_unique<CPlugInCatalog>(store, std::move(programFolder), std::move(probeHelper))) {
    asioHost->SetRenderWorker(&catalog->vstHost->worker);
    catalog->vstHost->asioHost = asioHost.get();
}

// Output stops and the back pointer is cleared before plug-ins are freed. The catalog goes before
// the ASIO host it pointed at.
COutputDeviceModel::~COutputDeviceModel() {
    if (catalog) {
        catalog->vstHost->StopOutput();
        catalog->vstHost->asioHost = nullptr;
        catalog->FreeInstruments();
        catalog->FreeEffects();
    }
    catalog.reset();
    asioHost.reset();
}

bool COutputDeviceModel::AddMidiOut(const std::string& name, std::uint32_t midiOutId, std::uint32_t ordinal) {
    OutputDeviceEntry e;
    e.name = name;
    e.id = midiOutId;
    e.ordinal = ordinal;
    return append(midiOuts, std::move(e));
}

bool COutputDeviceModel::AddAudioOut(const std::string& name, const std::string& description) {
    OutputDeviceEntry e;
    e.name = name;
    e.description = description;
    // The id is audioOutCount() taken before the push.
    e.id = audioOutCount();
    return append(audioOuts, std::move(e));
}

// Both id and ordinal are the device's place in the list. Returns false on allocation failure
// (entries added before it stay) or when no device is listed.
bool COutputDeviceModel::EnumMidiRenderers() {
    const auto devices = platform::listMidiOutDevices();
    std::uint32_t ordinal = 0;
    for (const auto& d : devices) {
        if (!AddMidiOut(d.name, ordinal, ordinal)) return false;
        ++ordinal;
    }
    return !devices.empty();
}

void COutputDeviceModel::EnumAudioOuts() {
    for (const PcmDeviceInfo& d : audEnumPcmDevices()) {
        if (!AddAudioOut(d.name, d.description)) return;
    }
}

// Entry 0 gets no flag. Flags go in order, audio outs from 1 and then ASIO drivers, each
// defaulting to enabled. They are read back by position, so both pairs of loops must stay in the
// same order.
void COutputDeviceModel::LoadOutputFlags() {
    std::vector<OutputFlag> flags;
    for (std::size_t i = 1; i < audioOuts.size(); ++i) flags.push_back({audioOuts[i].name, true});
    for (int i = 0; i < asioCount(); ++i) flags.push_back({asioHost->DisplayName(i), true});
    catalog->LoadOutputFlags(flags);
    std::size_t f = 0;
    for (std::size_t i = 1; i < audioOuts.size(); ++i) audioOuts[i].enabled = flags[f++].enabled;
    for (int i = 0; i < asioCount(); ++i) asioHost->SetDriverEnabled(i, flags[f++].enabled);
}

std::uint32_t COutputDeviceModel::SaveOutputFlags() {
    std::vector<OutputFlag> flags;
    for (std::size_t i = 1; i < audioOuts.size(); ++i) flags.push_back({audioOuts[i].name, audioOuts[i].enabled});
    for (int i = 0; i < asioCount(); ++i) flags.push_back({asioHost->DisplayName(i), asioHost->DriverEnabled(i)});
    // Same order as LoadOutputFlags; the result is whatever the catalog returns.
    return catalog->SaveOutputFlags(flags);
}

std::string COutputDeviceModel::GetMidiOutName() const {
    // The output's own name, which the players open it by; the engine's
    // table of it is "MIDI: " and this name.
    if (selectedMidiOut >= midiOuts.size()) return "Default";
    return midiOuts[selectedMidiOut].name;
}

void COutputDeviceModel::AppendAudioOuts(CatalogList& list, bool enabledOnes, bool includeAsio) const {
    for (std::size_t i = 1; i < audioOuts.size(); ++i) {
        // Each item's data is the combined index: audio outs from 1, and ASIO drivers from
        // audioOutCount() on.
        if (audioOuts[i].enabled == enabledOnes)
            list.items.push_back({AudioOutShownName(audioOuts[i].name), kImageDirectSound, static_cast<int>(i)});
    }
    for (int i = 0; includeAsio && i < asioCount(); ++i) {
        if (asioHost->DriverEnabled(i) == enabledOnes) {
            list.items.push_back(
                {AudioOutShownName(asioHost->DisplayName(i)), kImageAsio, static_cast<int>(audioOutCount()) + i});
        }
    }
}

std::string COutputDeviceModel::text(int id, const char* english) const {
    // With no languageText, or an empty result, the English text is used.
    std::string s = languageText ? languageText(id) : std::string();
    return s.empty() ? std::string(english) : s;
}

std::string COutputDeviceModel::AudioOutShownName(const std::string& name) const {
    if (name.starts_with(kAsioPrefix)) {
        // The drivers are the JACK servers, "JACK (<server>)".
        const std::string driver = name.substr(kAsioPrefix.size());
        const std::string_view jack = "JACK (";
        // "ASIO: JACK (default)" gives the JACK server text, "ASIO: JACK (studio)" formats
        // "studio" into it, and "ASIO: Other" gives "Other".
        if (!driver.starts_with(jack) || !driver.ends_with(')')) return driver;
        const std::string server = driver.substr(jack.size(), driver.size() - jack.size() - 1);
        if (server == "default") return text(kStrJackServer, "JACK audio server (low latency)");
        return prfFormatString(text(kStrJackServerNamed, "JACK audio server \"%s\" (low latency)"), server);
    }
    for (std::size_t i = 0; i < audioOuts.size(); ++i) {
        const OutputDeviceEntry& device = audioOuts[i];
        // Matched ignoring case. Entry 0 is the system output; "null" is the silent one; any other
        // shows its description, or its name when that is empty.
        if (!platform::equalsNoCase(device.name, name)) continue;
        if (i == 0) return text(kStrSystemSoundOutput, "System sound output");
        if (device.name == kSilentPcm) return text(kStrSilentOutput, "Silent output (plays nothing)");
        return device.description.empty() ? device.name : device.description;
    }
    // Names not in the list still get the system and silent texts.
    if (name == "default") return text(kStrSystemSoundOutput, "System sound output");
    if (name == kSilentPcm) return text(kStrSilentOutput, "Silent output (plays nothing)");
    return name;
}

std::string COutputDeviceModel::MidiOutShownName(const std::string& name) const {
    // An empty name, "Default" in any case, or the synth device's name all show as the built-in
    // synthesizer.
    if (name.empty() || platform::equalsNoCase(name, "Default") || name == platform::kSynthDeviceName)
        return text(kStrBuiltInSynthesizer, "Built-in General MIDI synthesizer");
    return name;
}

CatalogList COutputDeviceModel::FillAudioOutList(bool enabledOnes) const {
    CatalogList list;
    AppendAudioOuts(list, enabledOnes, true);
    list.selected = list.items.empty() ? -1 : 0;
    return list;
}

void COutputDeviceModel::ClearAudioOutFlags() {
    for (std::size_t i = 1; i < audioOuts.size(); ++i) audioOuts[i].enabled = false;
    for (int i = 0; i < asioCount(); ++i) asioHost->SetDriverEnabled(i, false);
}

CatalogList COutputDeviceModel::FillAudioOutCombo(bool includeAsio, std::string* name, bool playing) const {
    CatalogList list;
    // The combo is disabled while playing and when it is empty. *name is cleared when no output is
    // enabled, and set to the first item's name when it matches none.
    list.enabled = !playing;
    AppendAudioOuts(list, true, includeAsio);
    if (list.items.empty()) {
        list.enabled = false;
        if (name) name->clear();
        return list;
    }
    list.selected = 0;
    // The items show names; the choice goes by the names outputs are kept under.
    for (std::size_t i = 0; name != nullptr && i < list.items.size(); ++i) {
        // Compared by the kept name, not the shown one.
        if (platform::equalsNoCase(GetAudioOutName(list.items[i].data), *name)) {
            list.selected = static_cast<int>(i);
            return list;
        }
    }
    if (name) *name = GetAudioOutName(list.items[0].data);
    return list;
}

// Returns the combined index, never 0, or -1.
int COutputDeviceModel::FindAudioOut(const std::string& name) const {
    for (std::size_t i = 1; i < audioOuts.size(); ++i) {
        if (platform::equalsNoCase(audioOuts[i].name, name)) return static_cast<int>(i);
    }
    for (int i = 0; i < asioCount(); ++i) {
        if (platform::equalsNoCase(asioHost->DisplayName(i), name)) return static_cast<int>(audioOutCount()) + i;
    }
    return -1;
}

int COutputDeviceModel::AsioOf(int index) const {
    const int asio = index - static_cast<int>(audioOutCount());
    // With audioOutCount() 3, index 4 is ASIO driver 1; index 0 is never a driver.
    return index >= 1 && asio >= 0 && asio < asioCount() ? asio : -1;
}

bool COutputDeviceModel::IsAudioOutEnabled(int index) const {
    // Index 0 is not looked up here, so it only counts as enabled if AsioOf maps it to an enabled
    // driver.
    if (index >= 1 && static_cast<std::size_t>(index) < audioOuts.size()) return audioOuts[index].enabled;
    const int asio = AsioOf(index);
    return asio >= 0 && asioHost->DriverEnabled(asio);
}

void COutputDeviceModel::SetAudioOutEnabled(int index, bool enabled) {
    if (index >= 1 && static_cast<std::size_t>(index) < audioOuts.size()) {
        audioOuts[index].enabled = enabled;
    } else if (const int asio = AsioOf(index); asio >= 0) {
        asioHost->SetDriverEnabled(asio, enabled);
    }
}

std::string COutputDeviceModel::GetAudioOutName(int index) const {
    if (index >= 1 && static_cast<std::size_t>(index) < audioOuts.size()) return audioOuts[index].name;
    const int asio = AsioOf(index);
    // An index that is neither an audio out nor a driver gives an empty name.
    return asio >= 0 ? asioHost->DisplayName(asio) : std::string();
}

}  // namespace qvp3
