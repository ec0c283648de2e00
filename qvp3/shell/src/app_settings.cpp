// The program's settings in the settings store (the registry of the Windows
// system): read once at start, written once when the main window goes away.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_ui/language.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// The same key path serves both hives: the user's settings below, the machine-wide language in
// audRegGetLanguage.
constexpr std::string_view kKey = platform::kProgramSettingsKey;

// The editor record "kind|path".
void readMidiEditor(AppState& app, const platform::SettingsKey& key) {
    std::optional<std::string> value = key.readString("Midi Editor");
    // With no stored record, the newer sequencer (kind 2) is looked for first, then the older one
    // (kind 1); when neither is installed the record is left empty with kind 0.
    if (!value) {
        app.midiEditor.kind = 2;
        if (appFindRondaloInstall(app)) return;
        app.midiEditor.kind = 1;
        if (appFindRondaloInstall(app)) return;
        app.midiEditor = {};
        return;
    }
    int kind = 0;
    // from_chars reads only the leading digits, so "3|C:\edit.exe" gives 3; text without leading
    // digits leaves kind at 0.
    std::from_chars(value->data(), value->data() + value->size(), kind);
    app.midiEditor.kind = kind;
    // Only kind 3 takes its path from the record: the text after the first bar, so "3|" gives an
    // empty path and a record with no bar gives an empty one too.
    if (kind == 3) {
        const std::size_t bar = value->find('|');
        app.midiEditor.path = bar == std::string::npos ? std::string() : value->substr(bar + 1);
        return;
    }
    // Kinds 1 and 2 get their path and window class from the installation; a failed lookup clears
    // the record. Other kinds come back unchanged.
    appFindRondaloInstall(app);
}

// The fallback is used only when the value is missing; a stored empty string gives an empty path.
std::filesystem::path readPath(const platform::SettingsKey& key, std::string_view name, const fs::path& fallback) {
    std::optional<std::string> value = key.readString(name);
    return value ? fs::path(*value) : fallback;
}

// Only a stored 1 counts as true; any other stored number, 2 for instance, reads as false.
bool readFlag(const platform::SettingsKey& key, std::string_view name, bool fallback) {
    std::optional<std::uint32_t> value = key.readDword(name);
    return value ? *value == 1 : fallback;
}

}  // namespace

void appUseSelectedMidiOut(AppState& app) {
    const std::string name = app.outputDevices->GetMidiOutName();
    app.pipeline->midiOutputName = name;
    app.playback->midiOutputName = name;
    // The voices of the open project play through the newly chosen output.
    if (app.project) {
        // Every entry of the open project is switched to the new output name.
        for (ProjectEntry& entry : app.project->entries) cnvEntrySetAllVoiceDevices(entry, name);
    }
}

std::string appMidiOutShownName(const AppState& app, const std::string& kept) {
    // The kept name goes through the transport's shown form first, then the device model's when
    // one exists.
    const std::string listed = PlaybackControl::plyOutputShownName(kept);
    return app.outputDevices ? app.outputDevices->MidiOutShownName(listed) : listed;
}

int localeLanguage() {
    // Only a German locale gives German; every other locale gives English.
    return platform::localeLanguage() == "de" ? qvp3ui::kLanguageGerman : qvp3ui::kLanguageEnglish;
}

int audRegGetLanguage(platform::SettingsStore& store) {
    // Nothing is written here: a default stored once would outlive a change of the locale.
    platform::SettingsKey key = store.openKey(platform::Hive::Machine, kKey);
    // A missing key or a missing "Language" value falls back to the locale.
    if (key) {
        if (std::optional<std::uint32_t> value = key.readDword("Language")) return static_cast<int>(*value);
    }
    return localeLanguage();
}

bool appFindRondaloInstall(AppState& app) {
    const int kind = app.midiEditor.kind;
    // Only kinds 1 and 2 name an installation to look for; any other kind counts as found.
    if (kind != 1 && kind != 2) return true;
    const std::string_view path = kind == 1 ? "software\\qrx\\Rondalo\\3.0" : "software\\Tavrena-software\\Rondalo\\4.0";
    platform::SettingsKey key = app.settings().openKey(platform::Hive::Machine, path);
    std::optional<std::string> wndClass = key.readString("WndClass");
    std::optional<std::string> installDir = key.readString("InstallDir");
    // Both values are needed; when either is missing the whole record is cleared, kind included,
    // and false is given.
    if (!wndClass || !installDir) {
        app.midiEditor = {};
        return false;
    }
    app.midiEditor.wndClass = *wndClass;
    // The program file is the install folder joined with "rondal30" for kind 1 or "rondal4" for
    // kind 2.
    app.midiEditor.path = (fs::path(*installDir) / (kind == 1 ? "rondal30" : "rondal4")).string();
    return true;
}

int appCountProfileFiles(const fs::path& folder) {
    return static_cast<int>(platform::listFiles(folder, "*.qvpprof").size());
}

bool LoadRegistrySettings(AppState& app) {
    // createKey makes the key on a first start, so each read below finds no value and takes its
    // default.
    platform::SettingsKey key = app.settings().createKey(platform::Hive::User, kKey);
    app.waveConvPriority = static_cast<int>(key.readDword("WaveConvPrior(-1,0,1,2,15)").value_or(0));
    app.tavrenaFolder = readPath(key, "Tavrena folder", {});
    app.scoreFolder = readPath(key, "score folder", {});
    app.projectFolder = readPath(key, "project folder", {});
    // With no stored profile folder, it is the data folder plus the language's folder name, or
    // "Profiles" when no string module is loaded.
    app.profiles->profileFolder = readPath(key, "profile folder", app.dataFolder / (app.stringModule ? app.stringModule->string(kStrProfilesFolderName) : std::string("Profiles")));
    readMidiEditor(app, key);
    if (app.recentFiles) app.recentFiles->load(key);
    app.copySourceFiles = readFlag(key, "Copy File", true);
    app.overwriteSourceFiles = readFlag(key, "Overwrite File", true);
    app.howToStart = static_cast<int>(key.readDword("HowToStart").value_or(1));
    app.loadQvoInstruments = readFlag(key, "LoadQvoInstruments", false);
    if (app.samplePlayer) app.samplePlayer->loadSampleLibraryInstruments = app.loadQvoInstruments;
    // The count is taken from the profile folder read above, so it must follow that read.
    app.profiles->profileCount = appCountProfileFiles(app.profiles->profileFolder);
    app.outputDevices->selectedMidiOut = key.readDword("SelectedMidiOut").value_or(0);
    if (std::optional<std::string> last = key.readString("LastLoadedProject")) app.lastProject = *last;
    return true;
}

void SaveRegistrySettings(AppState& app) {
    // openKey does not create the key: when it is missing, nothing is written.
    platform::SettingsKey key = app.settings().openKey(platform::Hive::User, kKey);
    if (!key) return;
    key.writeDword("WaveConvPrior(-1,0,1,2,15)", static_cast<std::uint32_t>(app.waveConvPriority));
    key.writeString("Tavrena folder", app.tavrenaFolder.string());
    key.writeString("score folder", app.scoreFolder.string());
    key.writeString("project folder", app.projectFolder.string());
    key.writeString("profile folder", app.profiles->profileFolder.string());
    // Kinds 1 and 2 are written without a path, e.g. "2|", so the next start looks their
    // installation up again.
    const std::string editorPath = app.midiEditor.kind == 3 ? app.midiEditor.path : std::string();
    key.writeString("Midi Editor", std::to_string(app.midiEditor.kind) + "|" + editorPath);
    key.writeDword("Copy File", app.copySourceFiles ? 1 : 0);
    key.writeDword("Overwrite File", app.overwriteSourceFiles ? 1 : 0);
    key.writeDword("HowToStart", static_cast<std::uint32_t>(app.howToStart));
    key.writeDword("LoadQvoInstruments", app.loadQvoInstruments ? 1 : 0);
    key.writeDword("SelectedMidiOut", app.outputDevices->selectedMidiOut);
    key.writeString("LastLoadedProject", app.lastProject.string());
    if (app.recentFiles) app.recentFiles->save(key);
}

}  // namespace qvp3
