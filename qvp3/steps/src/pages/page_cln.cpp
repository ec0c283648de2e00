// The clean-up page's own handlers: the choice of what the run deletes, and
// the deletion of whole projects from the project list.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPalette>
#include <QStandardItemModel>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "page_conversion.h"
#include "page_cln.h"
#include "page_toolbar.h"
#include "platform/files.h"
#include "qvp3_project/catalogue.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "scorecore/sc_util.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

// Role under which a row's first cell keeps its folder name; a row with no valid name index gets
// no data and reads back as an empty string, which stpClnIsProjectFolderName rejects.
constexpr int kFolderRole = Qt::UserRole;
constexpr int kToolbarHeight = 40;
// Text and background colours for the group box, plus the note's text colour, applied in
// onCtlColor.
const QColor kGroupText{0xE5, 0xFB, 0xFF};
const QColor kGroupBackground{0x86, 0xB1, 0xD8};
const QColor kNoteText{0x00, 0x80, 0x52};

// Yields null when the list is missing or its model is not a QStandardItemModel.
QStandardItemModel* projectModel(StepPage& page) {
    auto* list = stpControl<QTreeView>(page, kClnProjectList);
    return list != nullptr ? qobject_cast<QStandardItemModel*>(list->model()) : nullptr;
}

// The rows of the project list, each carrying its folder's name.
class ProjectRows : public ProjectListView {
public:
    // Holds references only: the rows are appended while prjProjectListFill fills list_, so
    // nameIndex is looked up in list_.names at that moment.
    ProjectRows(QStandardItemModel& model, const ProjectList& list) : model_(model), list_(list) {}
    void appendRow(std::string_view title, int, int nameIndex, const std::optional<std::string>& description) override {
        auto* first = new QStandardItem(QString::fromStdString(std::string(title)));
        if (nameIndex >= 0 && nameIndex < static_cast<int>(list_.names.size())) {
            first->setData(QString::fromStdString(list_.names[static_cast<std::size_t>(nameIndex)]), kFolderRole);
        }
        // Two cells per row: the title, and the description, which is empty when there is none.
        model_.appendRow({first, new QStandardItem(QString::fromStdString(description.value_or(std::string{})))});
    }

private:
    QStandardItemModel& model_;
    const ProjectList& list_;
};

// The model is emptied first so a refill never duplicates rows; the list is freed after the fill,
// since the rows already hold their own QString copies.
void fillProjectList(StepPage& page) {
    QStandardItemModel* model = projectModel(page);
    StepPageHost* host = stpPageHost();
    if (model == nullptr || host == nullptr) return;
    model->removeRows(0, model->rowCount());
    ProjectList list;
    ProjectRows rows(*model, list);
    prjProjectListFill(host->project().shell(), list, rows, true);
    prjProjectListFree(list);
}

// Replaces the first "%i", or failing that the first "%d", with the number. For example, "%i
// removed" with 3 becomes "3 removed". Text without either mark comes back unchanged.
std::string withNumber(std::string text, int number) {
    for (const char* mark : {"%i", "%d"}) {
        if (const auto at = text.find(mark); at != std::string::npos) return text.replace(at, 2, std::to_string(number));
    }
    return text;
}

// A project folder holds the user's own files (sources, notes): it goes to
// the trash whole, never deleted, so that it can be put back in one piece.
// True when it is gone; on a volume without a usable trash it stays (and is
// not counted).
bool removeProjectFolder(const fs::path& folder) { return scorecore::scDeleteToRecycleBin(folder); }

// Sorted by row so the names follow the list's order, whatever order the rows were picked in.
std::vector<std::string> selectedFolders(StepPage& page) {
    std::vector<std::string> names;
    auto* list = stpControl<QTreeView>(page, kClnProjectList);
    if (list == nullptr || list->selectionModel() == nullptr) return names;
    QModelIndexList rows = list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) names.push_back(row.data(kFolderRole).toString().toStdString());
    return names;
}

// The open project's folder is asked for once more and goes last: the
// project is closed before its folder is removed.
int removeOpenProject(StepPageHost& host, const fs::path& folder, const std::string& name) {
    ShellServices& shell = host.project().shell();
    const std::string question = prfFormatString(shell.languageString(kStrClnDeleteOpenProject), name);
    // Any answer but Yes leaves the project and its folder alone and counts 0.
    if (shell.appTextBox(question, kBoxQuestion, kMbYesNo) != kIdYes) return 0;
    host.sendCommand(kCmdCloseFiles);
    // Cancel to saving, or a save that failed, leaves the project open: its
    // folder stays, and so does the current folder.
    if (!host.project().data.ProjectFolder.empty()) return 0;
    // The project folder and the process's current directory are moved off the folder, so the
    // folder is no longer in use when it goes to the trash; a failure to change directory is
    // ignored through ec.
    shell.setProjectFolder(shell.projectsRoot());
    std::error_code ec;
    fs::current_path(platform::programFolder(), ec);
    return removeProjectFolder(folder) ? 1 : 0;
}

}  // namespace

bool stpClnIsProjectFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Tells the user when nothing is selected. Otherwise it asks once, trashes each valid folder other
// than the open one, handles the open one last, refills the list and reports how many folders
// went.
void stpClnDeleteProjects(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    ShellServices& shell = host->project().shell();
    const std::vector<std::string> names = selectedFolders(page);
    if (names.empty()) {
        shell.appTextBox(shell.languageString(kStrClnNothingSelected), kBoxInformation, kMbOk);
        return;
    }
    if (shell.appQuestionBox(kStrClnDeleteProjects, kMbYesNo) != kIdYes) return;
    const fs::path root = shell.projectsRoot();
    // isSameFile compares the folders themselves, so two different spellings of the same path
    // still match the open project.
    const fs::path openFolder = host->project().data.ProjectFolder;
    int removed = 0;
    std::string openName;
    for (const std::string& name : names) {
        // Only a folder directly below the projects root: never the root
        // itself or anything outside it.
        if (root.empty() || !stpClnIsProjectFolderName(name)) continue;
        const fs::path folder = root / name;
        if (!openFolder.empty() && platform::isSameFile(folder, openFolder)) {
            openName = name;
            continue;
        }
        // Only folders that reached the trash are counted.
        if (removeProjectFolder(folder)) ++removed;
    }
    if (!openName.empty()) removed += removeOpenProject(*host, root / openName, openName);
    fillProjectList(page);
    // The reported count excludes folders that stayed and the open project if it was kept.
    shell.appTextBox(withNumber(shell.languageString(kStrClnFoldersRemoved), removed), kBoxInformation, kMbOk);
}

namespace {

// kCmdToggle is the delete button and kCmdRun is the run. Any other id handled here must be a
// click on one of the three file-type boxes (code 0).
StepPage::Result onCommand(StepPage& page, int id, QWidget*, int code) {
    if (id == kCmdToggle) {
        stpClnDeleteProjects(page);
        return 1;
    }
    if (id == kCmdRun) {
        if (page.onRun) page.onRun(page);
        return 1;
    }
    if (code != 0 || (id != kClnMidiBox && id != kClnWaveBox && id != kClnMp3Box)) return 0;
    const bool any = stpPageBoxChecked(page, kClnMidiBox) || stpPageBoxChecked(page, kClnWaveBox) ||
                     stpPageBoxChecked(page, kClnMp3Box);
    // Run is enabled while at least one file type is ticked.
    stpEnableToolbarButton(page, kCmdRun, any);
    return 1;
}

// Returns 0, leaving the default colours, for every control other than the group box, the three
// boxes and the note.
StepPage::Result onCtlColor(StepPage&, QPalette& palette, QWidget* widget) {
    const int id = widget != nullptr ? qvp3ui::controlId(*widget) : -1;
    if (id == kClnGroupBox) {
        palette.setColor(QPalette::WindowText, kGroupText);
        palette.setColor(QPalette::Window, kGroupBackground);
    } else if (id == kClnMidiBox || id == kClnWaveBox || id == kClnMp3Box) {
        palette.setColor(QPalette::WindowText, kPageLabelText);
        palette.setColor(QPalette::ButtonText, kPageLabelText);
    } else if (id == kClnNote) {
        palette.setColor(QPalette::WindowText, kNoteText);
    } else {
        return 0;
    }
    return 1;
}

StepPage::Result initDialog(StepPage& page, QWidget* dialog) {
    if (dialog == nullptr) return 0;
    auto* group = new QGroupBox(stpText(kStrClnGroup), dialog);
    qvp3ui::setControlId(*group, kClnGroupBox);
    auto* note = new QLabel(stpText(kStrClnNote), dialog);
    qvp3ui::setControlId(*note, kClnNote);
    note->setWordWrap(true);
    StepPage* p = &page;
    for (auto [id, stringId] : {std::pair{kClnMidiBox, kStrClnMidiFiles}, {kClnWaveBox, kStrClnWaveFiles},
                                {kClnMp3Box, kStrClnMp3Files}}) {
        auto* box = new QCheckBox(stpText(stringId), dialog);
        qvp3ui::setControlId(*box, id);
        // Only the WAV box starts ticked.
        box->setChecked(id == kClnWaveBox);
        // A click goes through onCommand with code 0, which updates the run button's state.
        QObject::connect(box, &QCheckBox::clicked, box, [p, id, box] {
            if (p->onCommand) p->onCommand(*p, id, box, 0);
        });
    }
    auto* list = new QTreeView(dialog);
    qvp3ui::setControlId(*list, kClnProjectList);
    // Two columns: the project title and its description.
    auto* model = new QStandardItemModel(0, 2, list);
    model->setHorizontalHeaderLabels({stpText(kStrClnProjectColumn), stpText(kStrClnDescriptionColumn)});
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* toolbar = new QToolBar(dialog);
    qvp3ui::setControlId(*toolbar, kPageToolbar);
    stpStylePageToolbar(*toolbar);
    stpAddPageButton(*toolbar, page, kCmdRun, kStrClnRunButton, PageButtonImage::Delete);
    stpAddPageButton(*toolbar, page, kCmdToggle, kStrClnDeleteButton, PageButtonImage::DeleteProjects);
    return 1;
}

// The group is 250x300 at content.top + 30. For example, with a group top of 100 the boxes land at
// y 160, 220 and 280, and the note's top is at 349.
void layout(StepPage& page) {
    if (page.window == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const QRect group(content.left(), content.top() + 30, 250, 300);
    if (auto* box = stpControl<QGroupBox>(page, kClnGroupBox)) box->setGeometry(group);
    int y = group.top() + 60;
    for (int id : {kClnMidiBox, kClnWaveBox, kClnMp3Box}) {
        if (auto* box = stpControl<QCheckBox>(page, id)) box->setGeometry(group.left() + 40, y, group.width() - 50, 20);
        y += 60;
    }
    if (auto* note = stpControl<QLabel>(page, kClnNote)) {
        note->setGeometry(group.left() + 10, group.bottom() - 50, group.width() - 20, 40);
    }
    const int listLeft = group.left() + 260;
    if (auto* list = stpControl<QTreeView>(page, kClnProjectList)) {
        // The list starts 10 pixels right of the group, is never narrower than 100, and splits its
        // width evenly between the two columns.
        list->setGeometry(listLeft, group.top(), std::max(100, page.window->width() - listLeft - 10), 300);
        list->header()->resizeSection(0, list->width() / 2);
    }
    if (auto* toolbar = stpControl<QToolBar>(page, kPageToolbar)) {
        const int width = page.window->width() - content.left() - 10;
        toolbar->setGeometry(content.left(), page.window->height() - kToolbarHeight - 4, width, kToolbarHeight);
        for (QAction* action : toolbar->actions()) {
            // Each of the toolbar's buttons takes at least half the toolbar's width, minus 8.
            if (QWidget* button = toolbar->widgetForAction(action)) button->setMinimumSize(width / 2 - 8, 26);
        }
    }
}

// On show it refills the project list and refreshes the main file list, unless the current entry
// is busy. On hide it empties the project list and always refreshes the file list.
StepPage::Result onShow(StepPage& page, bool shown) {
    StepPageHost* host = stpPageHost();
    if (shown) {
        fillProjectList(page);
        const ProjectEntry* entry = host != nullptr ? prjGetEntry(host->project(), -1) : nullptr;
        if (host != nullptr && (entry == nullptr || !entry->isBusy())) host->refreshFileList();
    } else {
        if (QStandardItemModel* model = projectModel(page)) model->removeRows(0, model->rowCount());
        if (host != nullptr) host->refreshFileList();
    }
    return stpFrameworkOnShow(page, shown);
}

}  // namespace

void stpFillClnSlots(StepPage& page) {
    page.onCommand = onCommand;
    page.onCtlColor = onCtlColor;
    // The toggle slot and the kCmdToggle command both lead to the same project deletion.
    page.onToggle = stpClnDeleteProjects;
    page.onInitDialog = [](StepPage& p, QWidget* dialog, StepPage*) { return initDialog(p, dialog); };
    page.onShow = onShow;
    page.onSize = layout;
}

}  // namespace qvp3
