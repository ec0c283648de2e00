// The online update's exports: the check, its settings dialog and its values.
#include <QApplication>

#include "diag_log.h"
#include "export_text.h"
#include "exports_shared.h"
#include "qt_text.h"
#include "string_table.h"
#include "update_checker.h"
#include "update_dialogs.h"
#include "update_settings_dialog.h"

using namespace infokit;
using namespace infokit::exports;

namespace {

// Copies the host details the checker needs out of the shared state; the owner window handle
// travels as an integer.
UpdateHost updateHost() {
    const InfoKitState& st = state();
    UpdateHost host;
    host.displayName = std::string(st.product().displayName);
    host.versionText = std::string(st.product().versionText);
    host.productCode = std::string(st.product().code);
    host.productIndex = st.productIndex;
    host.language = st.language;
    host.hostPath = st.hostPath;
    host.hostProcessId = st.hostProcessId;
    host.programKey = st.programKey;
    host.window = reinterpret_cast<std::uintptr_t>(st.mainWindow);
    return host;
}

// The writer is borrowed: callers keep the unique_ptr from makeRegistryWriter alive for as long as
// the checker using this environment exists. The updater is the uplift program beside the library,
// and log lines go to the host log.
UpdateEnvironment updateEnvironment(RegistryWriter* writer) {
    UpdateEnvironment env;
    env.store = &settingsStore();
    env.registryWriter = writer;
    env.serverUrl = state().serverUrl;
    env.updater = libraryFolder() / "uplift";
    env.log = [](const std::string& line) { hostLog().print(line); };
    return env;
}

// An interface for the exports that may need to tell the user something; a
// host without a QApplication gets no windows and no answers (every question
// is answered No).
class NoWindowsUi : public UpdateUi {
public:
    // Every method either does nothing or declines, and runDownload returns false, so a check
    // without windows cannot start a download through this interface.
    Answer askWithDontAsk(const std::string&, const std::string&) override { return {}; }
    bool askYesNo(const std::string&, const std::string&) override { return false; }
    void message(const std::string& text, const std::string&, MessageIcon) override { hostLog().print(text); }
    void setSearching(bool, const std::string&) override {}
    void showNewVersion(const std::string&, const std::string&, const std::string&) override {}
    bool showOnlyFull(const std::string&, const std::string&, const std::string&) override { return false; }
    bool runDownload(const std::string&, const std::string&, DownloadJob) override { return false; }
};

// Decided by whether the process has a QApplication, so a host without Qt never gets widgets
// created.
std::unique_ptr<UpdateUi> makeUi(QWidget* owner) {
    if (QApplication::instance() == nullptr) return std::make_unique<NoWindowsUi>();
    return std::make_unique<QtUpdateUi>(state().language, hostLog(), owner);
}

// The owner window is stored as void* and is cast to a QWidget here.
QWidget* mainWindow() { return static_cast<QWidget*>(state().mainWindow); }

// The error_code overloads keep filesystem errors from throwing; a missing folder gives false.
bool backupAvailable(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

// OK of the settings dialog: store the choices, then look now or restore.
// True when an updater was started.
bool applySettings(const UpdateSettingsChoice& choice, int build, UpdateUi& ui) {
    // The checker is made before anything is stored but is used only after both settings are
    // stored.
    const auto writer = makeRegistryWriter();
    UpdateChecker checker(updateHost(), updateEnvironment(writer.get()), ui);
    // Either choice that cannot be stored is told the same way; the backup
    // folder the backup needs is the checker's to make.
    UpdateSettings settings(settingsStore(), state().programKey);
    // setFrequency runs first; if it succeeds and setBackup fails, the new frequency stays stored.
    if (!settings.setFrequency(choice.frequency) || !settings.setBackup(choice.backup)) {
        ui.message(text(state().language, txt::kNeedAdminRights), text(state().language, txt::kUpdateTitle),
                   MessageIcon::Warning);
        return false;
    }
    // The checker applies the backup choice itself; false here ends without a check or a restore.
    if (!checker.setBackup(choice.backup)) return false;
    // When both a check now and a restore are chosen, only the check runs.
    if (choice.checkNow) {
        checker.checkForced(build);
        return checker.updaterStarted();
    }
    // Stopped only when no check follows, before any restore; on the check-now path the writer
    // stays running.
    writer->stop();
    if (choice.restore) checker.restorePrevious(build);
    return checker.updaterStarted();
}

}  // namespace

extern "C" {

// variant is ignored. updaterStarted is reset first, so an early return never leaves an older true
// behind. The process the updater loaded never checks.
bool uplift_checkupdate_ex(int32_t build, int32_t variant) {
    (void)variant;  // only the ordinary check is known
    state().updaterStarted = false;
    if (state().isUpdater) return false;
    const auto writer = makeRegistryWriter();
    const auto ui = makeUi(mainWindow());
    UpdateChecker checker(updateHost(), updateEnvironment(writer.get()), *ui);
    const bool result = checker.checkFromExport(build);
    state().updaterStarted = checker.updaterStarted();
    return result;
}

bool uplift_checkupdate(int32_t build) { return uplift_checkupdate_ex(build, 0); }

bool uplift_updaterstarted(void) { return state().updaterStarted; }

// Returns 0 without a QApplication or when the dialog is cancelled, INFOKIT_UPDATER_STARTED when
// applying the choice started an updater, and 1 otherwise. The dialog is told whether the backup
// folder holds any files.
int32_t uplift_showdlg(int32_t build, ikWindow owner) {
    state().updaterStarted = false;
    if (QApplication::instance() == nullptr) return 0;
    UpdateSettings settings(settingsStore(), state().programKey);
    const UpdateSettingsChoice initial{static_cast<int>(settings.frequency()), false, settings.backup(), false};
    const auto folder = state().hostFolder / kBackupFolderName;
    UpdateSettingsDialog dialog(state().language, initial, backupAvailable(folder), static_cast<QWidget*>(owner));
    if (dialog.exec() != QDialog::Accepted) return 0;
    // The Qt interface is used directly, since reaching this line already required a QApplication.
    QtUpdateUi ui(state().language, hostLog(), static_cast<QWidget*>(owner));
    state().updaterStarted = applySettings(dialog.choice(), build, ui);
    return state().updaterStarted ? INFOKIT_UPDATER_STARTED : 1;
}

bool uplift_setFreq(int32_t frequency) {
    return UpdateSettings(settingsStore(), state().programKey).setFrequency(frequency);
}

// Unlike uplift_setFreq, this goes through the checker, which handles the backup folder together
// with the flag.
bool uplift_setBackup(bool on) {
    const auto writer = makeRegistryWriter();
    const auto ui = makeUi(mainWindow());
    return UpdateChecker(updateHost(), updateEnvironment(writer.get()), *ui).setBackup(on);
}

// Reads the setting for the key given here, not the stored programKey; a null or unconvertible key
// gives false.
bool uplift_getbackupW(const ikWChar* programKey) {
    const auto key = in(programKey);
    return key && UpdateSettings(settingsStore(), *key).backup();
}

bool uplift_getbackup(const char* programKey) {
    const auto key = in(programKey);
    return key && UpdateSettings(settingsStore(), *key).backup();
}

bool uplift_getbackupdirnameW(ikWChar* buffer) { return out(kBackupFolderName, buffer, INFOKIT_PATH_CHARS); }

bool uplift_getbackupdirname(char* buffer) { return out(kBackupFolderName, buffer, INFOKIT_PATH_CHARS); }

// The path lies under the host's folder; the copy fails if out cannot fit it into
// INFOKIT_PATH_CHARS.
bool uplift_getbackinipathW(ikWChar* buffer) {
    return out((state().hostFolder / kBackupFolderName / kBackupIniName).string(), buffer, INFOKIT_PATH_CHARS);
}

bool uplift_getbackinipath(char* buffer) {
    return out((state().hostFolder / kBackupFolderName / kBackupIniName).string(), buffer, INFOKIT_PATH_CHARS);
}

// Stores the current date as the last check for the given key.
bool setupliftdateW(const ikWChar* programKey) {
    const auto key = in(programKey);
    return key && UpdateSettings(settingsStore(), *key).setLastCheck(dateOf(std::chrono::system_clock::now()));
}

bool setupliftdate(const char* programKey) {
    const auto key = in(programKey);
    return key && UpdateSettings(settingsStore(), *key).setLastCheck(dateOf(std::chrono::system_clock::now()));
}

bool uplift_setserverurlW(const ikWChar* url) {
    const auto text = in(url);
    return text && uplift_setserverurl(text->c_str());
}

// Text longer than 2048 bytes is refused. Empty text is stored, which the state treats as meaning
// the address is computed.
bool uplift_setserverurl(const char* url) {
    const auto text = in(url);
    if (!text || text->size() > 2048) return false;
    state().serverUrl = *text;
    return true;
}

}  // extern "C"
