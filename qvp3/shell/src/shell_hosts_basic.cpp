/*
 * Connects the main window to the project for its list and step controls. It opens a project file
 * and adds source files, copying them into the project folder when the settings ask for it. It
 * refills the file list model and restores the current entry's selection without emitting
 * selection signals. It also removes and swaps entries and switches steps, refusing changes the
 * project does not allow and refreshing the step's menu items. A text dialog sets the project
 * title and, for a new project, creates its folder under the projects root.
 */
#include "qvp3_shell/shell_hosts_basic.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include "qvp3_project/project_file.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

namespace fs = std::filesystem;

bool BasicProjectListHost::openProject(const fs::path& file, bool remember, int step, bool show, bool) {
    AppState& app = window_.app();
    Project& project = *app.project;
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;
    const bool read = prjReadFile(project, file, true, codes, names);
    // Every reader code with a string id is shown as a warning, including when the read itself
    // failed.
    for (std::int32_t code : codes) {
        if (int id = prjReadCodeStringId(code)) qvp3ui::appWarningBox(id);
    }
    if (!read) return false;
    app.projectOpen = true;
    app.projectFolder = project.data.ProjectFolder;
    if (remember) app.lastProject = file;
    // A project that has files but no current entry starts at the first one.
    if (project.currentEntry < 0 && project.fileNum() > 0) project.currentEntry = 0;
    // A step of -2 keeps the step stored in the file; a negative result becomes step 0 on the next
    // line.
    if (step != -2) project.currentStep = step;
    if (project.currentStep < 0) project.currentStep = 0;
    if (show) window_.refreshAll();
    return true;
}

void BasicProjectListHost::addFiles(const std::vector<fs::path>& files) {
    AppState& app = window_.app();
    Project& project = *app.project;
    for (const fs::path& source : files) {
        fs::path file = source;
        // The project keeps its sources in its folder when so set.
        if (app.copySourceFiles && !project.data.ProjectFolder.empty() &&
            source.parent_path() != project.data.ProjectFolder) {
            file = project.data.ProjectFolder / source.filename();
            std::error_code ec;
            const auto option = app.overwriteSourceFiles ? fs::copy_options::overwrite_existing
                                                         : fs::copy_options::skip_existing;
            // With `skip_existing`, a same-named file already in the folder is kept and used
            // without an error; on a copy error the entry falls back to the source path.
            fs::copy_file(source, file, option, ec);
            if (ec) file = source;
        }
        ProjectEntry entry;
        entry.Filename = file;
        app.pipeline->cnvEntryInit(entry, project);
        // Only a result of 0 makes the newest entry current and marks the step dirty; other
        // results leave the current entry unchanged.
        if (app.pipeline->openEntry(entry, project, true, false) == 0) {
            project.currentEntry = project.fileNum() - 1;
            prjMarkStepDirty(project);
        }
    }
    window_.refreshAll();
}

namespace {

QString kindText(const ProjectEntry& entry) {
    int id = qvp3::kStrKindScore;
    if (entry.kind == EntryKind::Midi) id = qvp3::kStrKindMidi;
    // A non-empty `FilenameOrig` makes the kind MusicXml, even for a Midi entry.
    if (entry.kind == EntryKind::MusicXml || !entry.FilenameOrig.empty()) id = qvp3::kStrKindMusicXml;
    return QString::fromStdString(qvp3ui::uiString(id));
}

}  // namespace

void BasicProjectListHost::refreshFileList() {
    const Project& project = *window_.app().project;
    // Refilling is no choice of the user: the current entry stays.
    QItemSelectionModel* selection = window_.fileList()->selectionModel();
    // The blocker keeps the row removal and the `setCurrentIndex` below from reaching selection
    // handlers as if the user had chosen an entry.
    const QSignalBlocker quiet(selection);
    model_.removeRows(0, model_.rowCount());
    for (const ProjectEntry& entry : project.entries) {
        QList<QStandardItem*> row{new QStandardItem(QString::fromStdString(entry.Filename.filename().string())),
                                  new QStandardItem(kindText(entry)),
                                  new QStandardItem(QString::number(entry.Pause))};
        for (QStandardItem* item : row) item->setEditable(false);
        model_.appendRow(row);
    }
    // A current entry outside the model's rows leaves nothing selected.
    if (project.currentEntry >= 0 && project.currentEntry < model_.rowCount()) {
        selection->setCurrentIndex(model_.index(project.currentEntry, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void BasicProjectListHost::updateWindowTitle() {
    const AppState& app = window_.app();
    QString title = QString::fromStdString(app.programTitle);
    // For example, the program title plus a project named "Song" gives "<program> - [Song]".
    if (app.projectOpen) title = QStringLiteral("%1 - [%2]").arg(title, QString::fromStdString(app.project->data.ProjectTitle));
    window_.setWindowTitle(title);
}

bool BasicProjectListHost::removeEntry(int index) {
    return prjRemoveEntryAndPurge(*window_.app().project, index, true);
}

bool BasicProjectListHost::swapEntries(int a, int b) {
    Project& project = *window_.app().project;
    // After the swap the pipeline relinks the entries in their new order; the method always
    // reports true.
    std::swap(project.entries[static_cast<std::size_t>(a)], project.entries[static_cast<std::size_t>(b)]);
    project.pipeline().cnvRelinkEntryPlayers(project);
    return true;
}

void BasicStepHost::selectStep(int step) {
    AppState& app = window_.app();
    Project& project = *app.project;
    // Out-of-range steps and the step already current are ignored.
    if (step < 0 || step >= kStepCount || step == project.currentStep) return;
    if (!prjCanChangeStep(step, project)) {
        // A refused change moves the tab back to the current step (tab 0 when the current step is
        // negative), so the tab never shows a step that is not current.
        window_.stepTab()->setCurrentIndex(std::max(project.currentStep, 0));
        return;
    }
    // `previousStep` is recorded before `currentStep` is overwritten.
    project.previousStep = project.currentStep;
    project.currentStep = step;
    window_.stepTab()->setCurrentIndex(step);
    updateStepMenuItems(step);
    window_.updateCommands();
}

void BasicStepHost::forwardCommand(int, int) {}

void BasicStepHost::updateStepMenuItems(int step) {
    appUpdateToggleMenuItem(window_, step);
    appUpdateRunMenuItem(window_, step);
}

// The int argument is unused; a new project goes through `projectData` in its new mode.
bool ShellDialogs::newProjectData(ProjectData& data, int&) { return projectData(data, ProjectData::kModeNew); }

bool BasicShellDialogs::projectData(ProjectData& data, int mode) {
    bool ok = false;
    const QString title = QInputDialog::getText(&window_, QString::fromStdString(window_.app().programTitle),
                                                QString::fromStdString(qvp3ui::uiString(kStrProjectDataTitle)), QLineEdit::Normal,
                                                QString::fromStdString(data.ProjectTitle), &ok);
    if (!ok) return false;
    std::optional<std::string> clean = prjCleanTitle(title.toStdString());
    // A title that cleans to nothing or fails to clean is shown back as a warning and the data is
    // not accepted.
    if (!clean || clean->empty()) {
        qvp3ui::appWarningBox(0, title.toStdString());
        return false;
    }
    data.ProjectTitle = *clean;
    if (mode == ProjectData::kModeNew) {
        // An existing folder is reused without error. If creation fails, false is returned, but
        // `data` already holds the new title and folder.
        data.ProjectFolder = window_.app().projectsRoot / *clean;
        std::error_code ec;
        fs::create_directories(data.ProjectFolder, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace qvp3
