/*
 * Offers helpers for the shell: file-name comparison, recognising controls, and removing generated
 * output files confined to a folder. It also opens folders and external programs, and finds the
 * notation program through the settings store. It shows the about and update dialogs and warns
 * once when the files exceed the disc. After a step worker finishes, it refreshes the window. The
 * last part is the editor watch. While the watch is active, AppState holds the file times, a copy
 * of the project and a flag. appCheckEditorChanges compares the file times, offers to copy a
 * changed file over its same-named copies, reloads the project from its copy and ends the watch,
 * deleting that copy.
 */
#include "qvp3_shell/shell_utils.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

#include "infokit/infokit.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "platform/text.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

namespace fs = std::filesystem;

// Only the last path components are compared, case-insensitively. The result is negative, zero or
// positive in the manner of QString::compare.
int appCompareFileNames(const fs::path& a, const fs::path& b) {
    const QString x = QString::fromStdString(a.filename().string());
    const QString y = QString::fromStdString(b.filename().string());
    return x.compare(y, Qt::CaseInsensitive);
}

bool appIsTransportControl(const QWidget& widget) {
    switch (qvp3ui::controlId(widget)) {
    case cmd::kPlay: case cmd::kStop: case cmd::kToStart: case cmd::kBack: case cmd::kForward:
    case ctl::kPositionSlider: case ctl::kMidiOutList:
        return true;
    default:
        return false;
    }
}

bool appIsProfileBarControl(const QWidget& widget) {
    // Walks from the widget up through its parents, so a child inside the profile list or toolbar
    // counts too.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const int id = qvp3ui::controlId(*w);
        if (id == ctl::kProfileList || id == ctl::kProfileToolbar) return true;
    }
    return false;
}

// Both paths are resolved first, so ".." parts or links cannot lead outside the folder. Example:
// folder /a/b with path /a/b/c gives true; the folder itself gives false, because nothing follows
// the root's components.
bool appPathInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec || root.empty()) return false;
    auto [rootEnd, at] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return rootEnd == root.end() && at != real.end();
}

bool appDeleteConvertedFiles(std::string_view extension, const fs::path& folder, std::string_view title) {
    // An empty folder or extension deletes nothing and counts as success.
    if (folder.empty() || extension.empty()) return true;
    bool ok = true;
    for (const fs::path& file : platform::listFiles(folder, "*." + std::string(extension))) {
        const std::string name = file.filename().string();
        const bool ours = prjIsConvertedFileName(name, extension, title);
        // Only files that match the project's converted-name rule and resolve inside the folder
        // are removed.
        if (!ours || !appPathInside(file, folder)) continue;
        std::error_code ec;
        // One failed removal makes the result false, but the loop still tries the remaining files.
        if (!fs::remove(file, ec)) ok = false;
    }
    return ok;
}

bool appDeleteProjectOutput(const fs::path& folder, std::string_view title) {
    bool ok = appDeleteConvertedFiles("mid", folder, title);
    // Each call comes before `&& ok`, so a failure in an earlier kind of file never skips the
    // deletion of later kinds.
    ok = appDeleteConvertedFiles("wav", folder, title) && ok;
    ok = appDeleteConvertedFiles("mp3", folder, title) && ok;
    // Scores converted from MusicXML sit beside their source as "<source>.xml.tvrx".
    for (const char* pattern : {"*.xml.tvrx", "*.musicxml.tvrx"}) {
        for (const fs::path& file : platform::listFiles(folder, pattern)) {
            std::error_code ec;
            // replace_extension drops only ".tvrx". For "song.xml.tvrx" it checks that "song.xml"
            // exists, so a converted score is removed only while its source is still there.
            if (appPathInside(file, folder) && fs::exists(fs::path(file).replace_extension(), ec) &&
                !fs::remove(file, ec))
                ok = false;
        }
    }
    return ok;
}

bool appClearReadOnlyTree(const fs::path& folder) {
    std::error_code ec;
    bool ok = true;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Links are skipped, so their targets outside the tree keep their permissions.
        if (it->is_symlink(ec)) continue;
        // Owner read and write are added to the existing bits, without removing any. A failure on
        // one entry marks the result false, and the error is cleared so the walk continues.
        fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        if (ec) ok = false;
        ec.clear();
    }
    // An error that stopped the walk itself also makes the result false.
    return ok && !ec;
}

bool appOpenFolder(const fs::path& folder) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Without xdg-open, Qt's own call decides the result right away.
        if (QDesktopServices::openUrl(url)) return true;
        qvp3ui::appInfoBox(kStrNoFileWindow);
        return false;
    }
    // The desktop's opener ends with an error of its own when no file manager
    // takes the folder, which Qt's call would not see: its end is watched,
    // and a failure told once.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({url.toString()});
    QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) qvp3ui::appInfoBox(kStrNoFileWindow);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        qvp3ui::appInfoBox(kStrNoFileWindow);
        process->deleteLater();
    });
    process->start();
    // True means only that the start was attempted; a failure is reported later, in a box, by the
    // handlers.
    return true;
}

bool appStartProgram(const fs::path& program, const std::vector<std::string>& arguments, std::string_view displayName) {
    const QFileInfo info(QString::fromStdString(program.string()));
    // The program must be an existing executable file. The warning names it, through the language
    // table's format if a table is loaded, or by its bare display name otherwise.
    if (program.empty() || !info.isFile() || !info.isExecutable()) {
        qvp3ui::appWarningBox(0, qvp3ui::language()
                                     ? qvp3ui::language()->format(qvp3::kStrNotInstalled, {displayName})
                                     : std::string(displayName));
        return false;
    }
    QStringList args;
    for (const std::string& a : arguments) args << QString::fromStdString(a);
    return QProcess::startDetached(info.absoluteFilePath(), args);
}

// missingString is set to the first value when neither hive has the key, and to the second
// otherwise. It is left at the second value even when a path is found, so it is meaningful only
// when the result is nullopt.
std::optional<fs::path> appNotationProgram(platform::SettingsStore& store, int& missingString) {
    constexpr std::string_view kNotationKey = "software\\Tavrena-software\\Tavrena";
    platform::SettingsKey user = store.openKey(platform::Hive::User, kNotationKey);
    platform::SettingsKey machine = store.openKey(platform::Hive::Machine, kNotationKey);
    if (!user && !machine) {
        missingString = 190;
        return std::nullopt;
    }
    // The user's hive wins over the machine's for the version, and again for ExePath under that
    // version's subkey.
    std::optional<std::string> version = user ? user.readString("CurrentVersion") : std::nullopt;
    if (!version && machine) version = machine.readString("CurrentVersion");
    missingString = 225;
    if (!version) return std::nullopt;
    const std::string sub = std::string(kNotationKey) + "\\" + *version;
    for (platform::Hive hive : {platform::Hive::User, platform::Hive::Machine}) {
        platform::SettingsKey key = store.openKey(hive, sub);
        if (std::optional<std::string> exe = key ? key.readString("ExePath") : std::nullopt) return fs::path(*exe);
    }
    return std::nullopt;
}

bool appOpenInNotationProgram(platform::SettingsStore& store, const fs::path& file) {
    int missing = 0;
    const std::optional<fs::path> program = appNotationProgram(store, missing);
    const QFileInfo info(QString::fromStdString(program.value_or(fs::path()).string()));
    // A missing program, a file that is not executable and a failed start all lead to the same
    // warning.
    if (!program || !info.isExecutable() ||
        !QProcess::startDetached(info.absoluteFilePath(), {QString::fromStdString(file.string())})) {
        qvp3ui::appWarningBox(kStrProgramNotStarted);
        return false;
    }
    return true;
}

std::optional<std::string> appModuleFileVersion(const fs::path& programFolder, std::string_view fileName) {
    return platform::fileVersionText(programFolder / fileName);
}

void appShowAboutBox(MainWindow& window) {
    const AppState& app = window.app();
    info_setcopyrighttext("(c) Tavrena-software");
    info_setcopyrightex1(qvp3ui::uiString(kStrAboutVstCredit).c_str());
    info_seturluplift("https://www.tavrena-software.example/update");
    std::string versions = "Programmdateien:\r\n";
    // A module whose version cannot be read is listed with "?". The lines end in CR LF.
    for (const char* file : {"qvp3", "libscoreconv.so", "libdiscwriter.so", "libtavtune.so", "libinfokit.so", "infokitreg"}) {
        versions += std::string(file) + "\tVersion " + appModuleFileVersion(app.programFolder, file).value_or("?") + "\r\n";
    }
    info_setfileversionstext(versions.c_str());
    const std::string name = "Tavrena Orvendo " + app.versionId;
    showinfobox(name.c_str(), "Tavrena-software", &window);
}

void appShowUpdateSettings(MainWindow& window) {
    // An immediate update or a reactivation started the updater, which
    // installs once the program has ended.
    if (uplift_showdlg(kInstalledBuild, &window) == INFOKIT_UPDATER_STARTED) window.close();
}

void appTellFilesExceedDisc(AppState& app, bool fits) {
    // The warning is remembered by project file and disc space. Example: after one warning for
    // project P at space S, later calls with P and S stay silent. Changing either value, or one
    // call that fits, arms the warning again.
    AppState::DiscOverrun& told = app.discOverrunTold;
    if (fits) {
        told = {};
        return;
    }
    const Project& project = *app.project;
    if (told.told && told.project == project.filePath && told.cdSeconds == project.data.CDSpace) return;
    told = {project.filePath, project.data.CDSpace, true};
    qvp3ui::appWarningBox(kStrFilesExceedDisc);
}

bool appStepWorkerDone(MainWindow& window, StepPage& page, PlayTimeProgressView* progress) {
    QAction* toggle = window.action(cmd::kToggle);
    // The toggle action stays disabled until a later command update decides its state.
    toggle->setEnabled(false);
    const bool ok = prjComputePlayTimes(*window.app().project, progress);
    // The page stays pending when computing the play times failed.
    page.pending = !ok;
    appTellFilesExceedDisc(window.app(), ok);
    // The tempo pages draw the times they were given.
    const int category = static_cast<int>(page.category);
    if ((category == kStepTmp || category == kStepTpp) && page.window != nullptr) page.window->update();
    window.listHost().refreshFileList();
    window.listHost().refreshListArea();
    // Command states are updated last, after the file list and list area are refreshed.
    window.updateCommands();
    return ok;
}

namespace {

// Ends the watch: the project copy goes.
void endEditorWatch(AppState& app) {
    app.editorWatchActive = false;
    app.editorThreadId = 0;
    app.editorFileTimes.clear();
    std::error_code ec;
    // Errors in removing the copy are ignored; the path is cleared either way.
    if (!app.editorProjectCopy.empty()) fs::remove(app.editorProjectCopy, ec);
    app.editorProjectCopy.clear();
}

// Both markers are negative, so they cannot clash with a list index.
constexpr int kNoFileChanged = -1;
constexpr int kFileUnreadable = -2;

// The first file the editor changed, kNoFileChanged, or kFileUnreadable
// when a file (in the order of the list) cannot be read: a file that is
// gone has not changed, and the user is not asked to take it over.
int firstChangedFile(const AppState& app) {
    for (std::size_t i = 0; i < app.editorFileTimes.size(); ++i) {
        const auto& [file, time] = app.editorFileTimes[i];
        const std::optional<platform::FileTime> now = platform::fileTimeOf(file);
        if (!now) return kFileUnreadable;
        // Returns the index of the first file whose time differs. An unreadable file earlier in
        // the list stops the scan, even if a later file changed.
        if (*now != time) return static_cast<int>(i);
    }
    return kNoFileChanged;
}

// Takes the project back from its copy, which holds it as it was when the
// editor started; the project keeps its own file path.
bool reloadFromEditorCopy(MainWindow& window) {
    AppState& app = window.app();
    const fs::path ownFile = app.project->filePath;
    // After opening the copy, the project's own path and folder are put back. Without this, saving
    // would write to the copy, and the project folder would point at the copy's folder.
    if (!window.listHost().openProject(app.editorProjectCopy, false, app.project->currentStep, true)) return false;
    app.project->filePath = ownFile;
    app.project->data.ProjectFolder = ownFile.parent_path();
    return true;
}

// The changed file over the files of the project folder that bear its name
// and extension (the copies the project holds of it), the wait window saying
// that files are copied (string 141) and naming each; warning 131 for one
// that cannot be replaced.
void copyOverSameNamed(const fs::path& changed, const fs::path& folder) {
    const auto lower = [](const fs::path& part) { return platform::toLowerAscii(part.string()); };
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const fs::directory_entry& file : fs::directory_iterator(folder, ec)) {
        if (!file.is_regular_file(ec)) continue;
        const fs::path& path = file.path();
        // Stem and extension are both compared in ASCII lower case.
        if (lower(path.stem()) != lower(changed.stem()) || lower(path.extension()) != lower(changed.extension())) continue;
        // The changed file itself is left out, so it is never copied over itself.
        if (fs::equivalent(path, changed, ec)) continue;
        copies.push_back(path);
    }
    if (copies.empty()) return;
    qvp3ui::audShowWaitDialog(static_cast<int>(copies.size()));
    int done = 0;
    for (const fs::path& copy : copies) {
        qvp3ui::audSetWaitDialogText(qvp3ui::uiString(kStrCopyWait) + "\n\"" + copy.filename().string() + "\"");
        // One failed copy warns but does not stop the others. The wait window still advances.
        if (!platform::copyFile(changed, copy, true)) qvp3ui::appWarningBox(kStrEditorCopyFailed);
        qvp3ui::audSetWaitDialogPosition(++done);
    }
    qvp3ui::audCloseWaitDialog();
}

}  // namespace

void appCheckEditorChanges(MainWindow& window) {
    AppState& app = window.app();
    // An inactive watch, or a project with no files, just ends the watch.
    if (!app.editorWatchActive || app.project->fileNum() == 0) {
        endEditorWatch(app);
        return;
    }
    if (!fs::exists(app.editorProjectCopy)) {
        qvp3ui::appInfoBox(kStrEditorCopyUnreadable);
        // Here the watch is kept, so a later check can try again.
        return;  // the watch stays
    }
    const int changed = firstChangedFile(app);
    if (changed == kFileUnreadable) {
        qvp3ui::appInfoBox(kStrEditorCopyUnreadable);
        return;  // the watch stays
    }
    if (changed >= 0) {
        const bool takeOver = qvp3ui::appQuestionBox(kStrEditorFileChanged, {}, kMbYesNo) == kIdYes;
        // Only the first changed file is offered for copying, whatever the answer.
        if (takeOver) copyOverSameNamed(app.editorFileTimes[static_cast<std::size_t>(changed)].first, app.project->data.ProjectFolder);
        // The counts are reset whether or not the file was taken over, because the reloaded
        // project's conversions are treated as outdated.
        app.project->convertedMidiCount = 0;
        app.project->convertedWaveCount = 0;
        if (!reloadFromEditorCopy(window)) {
            qvp3ui::appWarningBox(kStrEditorCopyUnreadable);
        } else if (qvp3ui::appQuestionBox(kStrSaveProjectNow, {}, kMbYesNo) == kIdYes) {
            if (app.project->filePath.empty())
                app.project->filePath = app.projectFolder / (app.project->data.ProjectTitle + ".c-1");
            app.project->saved = 0;  // it changed outside the program
            window.runCommand(cmd::kSave);
        } else {
            // Either way the project is marked unsaved.
            app.project->saved = 0;
        }
        window.refreshAll();
    }
    // Every path that reaches here deletes the copy and clears the watch, even if the reload
    // failed.
    endEditorWatch(app);
}

}  // namespace qvp3
