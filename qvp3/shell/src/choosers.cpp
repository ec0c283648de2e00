/*
 * Builds the non-native Qt file and folder dialogs from a request: its filter string, its save or
 * open mode and its purpose number. Purpose 40022 gets the project-opening controls and purpose
 * 40024 the project-data button, and every dialog gets a help button whose topic follows the
 * purpose. The project-opening controls show each highlighted file's project description and write
 * their two check boxes back to the app state on accept. A responder set with
 * setFileDialogResponder answers every request in place of a dialog.
 */
#include "qvp3_shell/choosers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "platform/ini_file.h"
#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/help.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {
// When set, appFileDialog and appBrowseForFolder return its answer and show no dialog; it stays
// empty until setFileDialogResponder is called.
FileDialogResponder g_responder;
}

void setFileDialogResponder(FileDialogResponder responder) { g_responder = std::move(responder); }

// The filter alternates names and patterns split by "|": "MIDI|*.mid;*.rmi|All|*.*" gives "MIDI
// (*.mid *.rmi)" and "All (*.*)". A pair with empty patterns is skipped, and an unpaired last name
// is dropped.
std::vector<std::string> appFilterList(std::string_view filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < filter.size()) {
        std::size_t bar = filter.find('|', start);
        // The last part runs to the end, and start then passes the size, which ends the loop.
        if (bar == std::string_view::npos) bar = filter.size();
        parts.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::string> filters;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i + 1].empty()) continue;
        std::string patterns = parts[i + 1];
        for (char& c : patterns) {
            if (c == ';') c = ' ';
        }
        filters.push_back(parts[i] + " (" + patterns + ")");
    }
    return filters;
}

// Each purpose number maps to its help topic; any other purpose gets the "hall" topic.
std::string_view appFileDialogHelpTopic(int purpose) {
    switch (purpose) {
    case 40022: return "projekt_laden";
    case 40009: return "Datei_hinzufügen";
    case 40024: return "projekt_speichern";
    case 1022: return "einst_allg";
    default: return "hall";
    }
}

// A file that does not load as an INI document, such as a folder or a non-project file, gives an
// empty description, so the description panel goes blank.
std::string appProjectDescription(const fs::path& projectFile) {
    platform::IniDocument document;
    if (document.load(projectFile) != platform::IniStatus::Ok) return {};
    return document.getString("zq1 Project File", "ProjectDescription", "");
}

namespace {

QString text(int id) { return QString::fromStdString(qvp3ui::uiString(id)); }

// The controls the project chooser adds under its own.
void addOpenProjectControls(QFileDialog& dialog, QGridLayout& grid) {
    // The controls start below the dialog's own rows, and the description spans every column from
    // 1 to the last.
    const int row = grid.rowCount();
    auto* label = new QLabel(text(kStrChooserDescription), &dialog);
    qvp3ui::setControlId(*label, 1001);
    auto* description = new QLabel(&dialog);
    qvp3ui::setControlId(*description, 1002);
    description->setFrameShape(QFrame::StyledPanel);
    description->setFrameShadow(QFrame::Sunken);
    description->setStyleSheet("background: white; color: black;");
    description->setMinimumHeight(18);
    auto* lastStep = new QCheckBox(text(kStrOpenInLastStep), &dialog);
    qvp3ui::setControlId(*lastStep, 1003);
    auto* checkSources = new QCheckBox(text(kStrCheckSources), &dialog);
    qvp3ui::setControlId(*checkSources, 1004);
    // The check boxes start from the app state and are written back only when the dialog is
    // accepted, so cancelling keeps the settings.
    if (g_appState) {
        lastStep->setChecked(g_appState->openInLastStep);
        checkSources->setChecked(g_appState->openChecksConverted);
    }
    auto* categories = new QPushButton(text(kStrCategoriesButton), &dialog);
    qvp3ui::setControlId(*categories, 1005);
    grid.addWidget(label, row, 0);
    grid.addWidget(description, row, 1, 1, grid.columnCount() - 1);
    grid.addWidget(lastStep, row + 1, 1);
    grid.addWidget(checkSources, row + 2, 1);
    grid.addWidget(categories, row + 1, grid.columnCount() - 1);
    // The project chosen by category stands in the file name, for the user to open.
    QObject::connect(categories, &QPushButton::clicked, &dialog, [&dialog] {
        if (!g_appState || !g_appState->project) return;
        if (const std::optional<fs::path> chosen = prjOpenCategoryDialog(&dialog, g_appState->project->shell()))
            dialog.selectFile(QString::fromStdString(chosen->string()));
    });
    // The description follows whichever file is highlighted in the dialog.
    QObject::connect(&dialog, &QFileDialog::currentChanged, description, [description](const QString& path) {
        description->setText(QString::fromStdString(appProjectDescription(path.toStdString())));
    });
    QObject::connect(&dialog, &QFileDialog::accepted, &dialog, [lastStep, checkSources] {
        if (!g_appState) return;
        g_appState->openInLastStep = lastStep->isChecked();
        g_appState->openChecksConverted = checkSources->isChecked();
    });
}

// The button runs command 40029 on the main window while the save dialog stays open.
void addSaveProjectControls(QFileDialog& dialog, QGridLayout& grid) {
    auto* data = new QPushButton(text(kStrProjectDataButton), &dialog);
    qvp3ui::setControlId(*data, 1001);
    data->setMinimumWidth(180);
    grid.addWidget(data, grid.rowCount(), 0);
    QObject::connect(data, &QPushButton::clicked, &dialog, [] {
        if (g_appState && g_appState->mainWindow) g_appState->mainWindow->runCommand(40029);
    });
}

// Without a button box the dialog gets no help button. The topic is copied into a string that the
// click handler owns.
void addHelpButton(QFileDialog& dialog, int purpose) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (!box) return;
    QPushButton* help = box->addButton(QDialogButtonBox::Help);
    qvp3ui::setControlId(*help, 1038);
    const std::string topic(appFileDialogHelpTopic(purpose));
    QObject::connect(help, &QPushButton::clicked, &dialog, [topic] { appShowHelp(topic); });
}

}  // namespace

// The dialog is non-native so that its grid layout can take the extra controls. Saving allows any
// file name; opening allows several existing files when multiSelect is set, otherwise one. The
// caller owns the dialog and runs it.
std::unique_ptr<QFileDialog> appMakeFileDialog(QWidget* owner, const FileDialogRequest& request) {
    auto dialog = std::make_unique<QFileDialog>(owner, QString::fromStdString(request.title),
                                                QString::fromStdString(request.initialFolder.string()));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.save ? QFileDialog::AnyFile
                                     : request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters;
    for (const std::string& f : appFilterList(request.filter)) filters << QString::fromStdString(f);
    // With no usable filter pairs, the dialog keeps its default filter.
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.proposedName.empty()) dialog->selectFile(QString::fromStdString(request.proposedName));
    // The extra controls are added only when the dialog's layout is a grid.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        if (request.purpose == 40022) addOpenProjectControls(*dialog, *grid);
        if (request.purpose == 40024) addSaveProjectControls(*dialog, *grid);
    }
    addHelpButton(*dialog, request.purpose);
    return dialog;
}

// Cancelling gives an empty list; otherwise each selected file is returned, in the dialog's order.
std::vector<fs::path> appFileDialog(QWidget* owner, const FileDialogRequest& request) {
    if (g_responder) return g_responder(request);
    std::unique_ptr<QFileDialog> dialog = appMakeFileDialog(owner, request);
    if (dialog->exec() != QDialog::Accepted) return {};
    std::vector<fs::path> chosen;
    for (const QString& file : dialog->selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

fs::path appBrowseForFolder(QWidget* owner, const fs::path& initialFolder) {
    if (g_responder) {
        FileDialogRequest request;
        request.initialFolder = initialFolder;
        // Purpose -1 and an empty filter mark the folder request. The responder's first path is
        // the folder, and an empty answer means cancelled.
        request.purpose = -1;
        std::vector<fs::path> chosen = g_responder(request);
        return chosen.empty() ? fs::path() : chosen.front();
    }
    const QString folder = QFileDialog::getExistingDirectory(owner, QString(), QString::fromStdString(initialFolder.string()),
                                                             QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, which becomes an empty path.
    return folder.toStdString();
}

}  // namespace qvp3
