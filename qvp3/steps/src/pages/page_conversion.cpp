#include "page_conversion.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "page_toolbar.h"
#include "voice_pages_common.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/step_changes.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

constexpr int kBoxHeight = 24;
constexpr int kBarHeight = 14;
constexpr int kBarMaxWidth = 400;
constexpr int kToolbarHeight = 40;
constexpr int kButtonHeight = 26;
const QColor kBarColour{0x38, 0x62, 0x87};
const QColor kBarBackground{0xE5, 0xFB, 0xFF};

QAction* toolbarAction(StepPage& page, int command) {
    return page.window != nullptr ? page.window->findChild<QAction*>(qvp3ui::controlName(command)) : nullptr;
}

ConversionPageKind kindOf(const StepPage& page) {
    return static_cast<int>(page.category) == kStepWvc ? ConversionPageKind::Wave : ConversionPageKind::Midi;
}

int previewString(ConversionPageKind kind) {
    return kind == ConversionPageKind::Midi ? kStrMdcPreviewButton : kStrWvcPreviewButton;
}

int overwriteBoxId(ConversionPageKind kind) { return kind == ConversionPageKind::Midi ? kMdcOverwriteBox : kWvcOverwriteBox; }
int convertAllBoxId(ConversionPageKind kind) {
    return kind == ConversionPageKind::Midi ? kMdcConvertAllBox : kWvcConvertAllBox;
}

ConversionStepPage* jobOf(StepPage& page) {
    if (auto* mdc = stpData<MdcData>(page)) return &mdc->job;
    if (auto* wvc = stpData<WvcData>(page)) return &wvc->job;
    return nullptr;
}

int* previewTargetOf(StepPage& page) {
    if (auto* mdc = stpData<MdcData>(page)) return &mdc->previewTarget;
    if (auto* wvc = stpData<WvcData>(page)) return &wvc->previewTarget;
    return nullptr;
}

ConversionPreview* previewOf(StepPage& page) {
    if (auto* mdc = stpData<MdcData>(page)) return &mdc->preview;
    if (auto* wvc = stpData<WvcData>(page)) return &wvc->preview;
    return nullptr;
}

bool previewPlays(StepPage& page) {
    const ConversionPreview* preview = previewOf(page);
    return preview != nullptr && preview->previewState != nullptr && *preview->previewState == kEntryPreviewing;
}

// An entry the transport holds (playing or paused): its player would run on
// under a preview or beside a run.
bool entryHeld(const ProjectEntry& entry) {
    const std::int32_t state = plyEntryState(entry);
    return state == kEntryPlaying || state == kEntryPlayingAlt || state == kEntryPaused;
}

bool anyEntryHeld(const Project& project) {
    return std::any_of(project.entries.begin(), project.entries.end(), entryHeld);
}

QStandardItemModel* modelOf(StepPage& page, int listId) {
    auto* list = stpControl<QTreeView>(page, listId);
    return list != nullptr ? qobject_cast<QStandardItemModel*>(list->model()) : nullptr;
}

int selectedRows(StepPage& page, int listId) {
    auto* list = stpControl<QTreeView>(page, listId);
    return list != nullptr && list->selectionModel() != nullptr
               ? static_cast<int>(list->selectionModel()->selectedRows().size())
               : 0;
}

// A page list as the project store fills it.
class ModelFileList : public FileListView {
public:
    explicit ModelFileList(QTreeView& view) : view_(view), model_(*qobject_cast<QStandardItemModel*>(view.model())) {}
    int rowCount() const override { return model_.rowCount(); }
    void clear() override { model_.removeRows(0, model_.rowCount()); }
    bool showPauseColumn(bool) override { return false; }
    void setCheckBoxes(std::string_view) override {}
    void appendRow(const FileListRow& row) override { model_.appendRow(new QStandardItem(QString::fromStdString(row.name))); }
    bool isChecked(int) const override { return false; }
    void setChecked(int, bool) override {}
    void selectRow(int row) override {
        const QModelIndex index = model_.index(row, 0);
        view_.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view_.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }

private:
    QTreeView& view_;
    QStandardItemModel& model_;
};

// Set while one of the WAV page's two choices (its list, the main list)
// is made to match the other: the change that follows is no choice.
bool g_matchingChoice = false;
// The first file chosen by the page itself, standing in for a choice: it drops no WAV file chosen.
bool g_firstRowStandIn = false;

class MatchingChoice {
public:
    MatchingChoice() : was_(g_matchingChoice) { g_matchingChoice = true; }
    ~MatchingChoice() { g_matchingChoice = was_; }
    MatchingChoice(const MatchingChoice&) = delete;
    MatchingChoice& operator=(const MatchingChoice&) = delete;

private:
    bool was_;
};

void fillList(StepPage& page, int listId, int mode) {
    StepPageHost* host = stpPageHost();
    auto* list = stpControl<QTreeView>(page, listId);
    if (host == nullptr || list == nullptr) return;
    // The first row a refill selects is not the user's choice.
    const MatchingChoice refill;
    ModelFileList rows(*list);
    prjFillFileList(host->project(), rows, true, mode);
}

std::vector<int> selectedRowNumbers(StepPage& page, int listId) {
    std::vector<int> rows;
    auto* list = stpControl<QTreeView>(page, listId);
    if (list == nullptr || list->selectionModel() == nullptr) return rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A refill selects the first row; after a run the user's choice is what the
// next run converts, so it comes back where its rows are still there.
void reselectRows(StepPage& page, int listId, const std::vector<int>& rows) {
    auto* list = stpControl<QTreeView>(page, listId);
    QStandardItemModel* model = modelOf(page, listId);
    if (list == nullptr || model == nullptr || list->selectionModel() == nullptr) return;
    QItemSelection selection;
    for (int row : rows) {
        if (row < model->rowCount()) selection.select(model->index(row, 0), model->index(row, 0));
    }
    if (selection.isEmpty()) return;
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->selectionModel()->setCurrentIndex(selection.indexes().front(), QItemSelectionModel::NoUpdate);
}

// The job reports from its worker thread: each report is posted to the
// page's window and shown there.
class PageConversionView : public ConversionStepView {
public:
    PageConversionView(StepPage& page, QWidget& window) : page_(&page), poster_(window) {}

    void enableMainWindow(bool enabled) override {
        post([enabled] {
            if (StepPageHost* host = stpPageHost()) {
                host->enableFileLists(enabled);
                host->enableEntryCommands(enabled);
                host->enableProjectCommands(enabled);
                host->enableTransport(enabled);
            }
        });
    }
    void showCheckBoxes(const ConversionStepCheckBox& all, const ConversionStepCheckBox& overwrite) override {
        post([p = page_, all, overwrite] {
            const ConversionPageKind kind = kindOf(*p);
            showBox(stpControl<QCheckBox>(*p, convertAllBoxId(kind)), all);
            showBox(stpControl<QCheckBox>(*p, overwriteBoxId(kind)), overwrite);
        });
    }
    void enablePageList(bool enabled) override {
        post([p = page_, enabled] {
            for (int id : {kConvFileList, kConvWaveList}) {
                if (auto* list = stpControl<QTreeView>(*p, id)) list->setEnabled(enabled);
            }
        });
    }
    void showRunButton(int stringId, int image, int menuStringId, bool toggleEnabled) override {
        post([p = page_, stringId, image, menuStringId, toggleEnabled] {
            stpShowPageButton(*p, kCmdRun, stringId, stpConversionButtonImage(image));
            if (StepPageHost* host = stpPageHost(); host != nullptr && menuStringId != 0) {
                host->setMenuItemText(kCmdRun, menuStringId);
            }
            if (QAction* toggle = toolbarAction(*p, kCmdToggle)) toggle->setEnabled(toggleEnabled);
        });
    }
    void showProgress(const ConversionStepBar& total, const ConversionStepBar& file) override {
        post([p = page_, total, file] {
            showBar(stpControl<QProgressBar>(*p, kConvTotalBar), total);
            showBar(stpControl<QProgressBar>(*p, kConvFileBar), file);
        });
    }
    void showRows(const std::vector<ConversionStepRow>& rows) override {
        post([p = page_, rows] {
            const int listId = kindOf(*p) == ConversionPageKind::Wave ? kConvWaveList : kConvFileList;
            auto* list = stpControl<QTreeView>(*p, listId);
            QStandardItemModel* model = modelOf(*p, listId);
            if (list == nullptr || model == nullptr) return;
            model->removeRows(0, model->rowCount());
            for (const ConversionStepRow& row : rows) {
                model->appendRow(new QStandardItem(QString::fromStdString(row.text)));
                if (row.selected) list->scrollTo(model->index(model->rowCount() - 1, 0));
            }
        });
    }
    // The run button is enabled only when something can be converted; a
    // refresh shows the page as it is.
    void reportNothingToConvert() override {
        post([p = page_] { stpRefreshConversionPage(*p); });
    }
    // The lists show the project's converted files again.
    void stepEnded() override {
        post([p = page_] {
            const std::vector<int> chosen = selectedRowNumbers(*p, kConvFileList);
            fillList(*p, kConvFileList, kFileListMidi);
            reselectRows(*p, kConvFileList, chosen);
            if (kindOf(*p) == ConversionPageKind::Wave) fillList(*p, kConvWaveList, kFileListWaves);
            stpRefreshConversionPage(*p);
            if (StepPageHost* host = stpPageHost()) host->refreshCommands();
        });
    }

private:
    static void showBox(QCheckBox* box, const ConversionStepCheckBox& state) {
        if (box == nullptr) return;
        box->setChecked(state.checked);
        box->setEnabled(state.enabled);
    }
    static void showBar(QProgressBar* bar, const ConversionStepBar& state) {
        if (bar == nullptr) return;
        bar->setRange(0, std::max(state.maximum, 0));
        bar->setValue(std::clamp(state.position, 0, std::max(state.maximum, 0)));
    }
    template <class F>
    void post(F f) {
        poster_.post(std::move(f));
    }

    StepPage* page_;
    PagePoster poster_;
};

QTreeView* makeList(QWidget& dialog, int id, int columnString) {
    auto* list = new QTreeView(&dialog);
    qvp3ui::setControlId(*list, id);
    auto* model = new QStandardItemModel(0, 1, list);
    model->setHorizontalHeaderItem(0, new QStandardItem(stpText(columnString)));
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setStretchLastSection(true);
    return list;
}

QProgressBar* makeBar(QWidget& dialog, int id) {
    auto* bar = new QProgressBar(&dialog);
    qvp3ui::setControlId(*bar, id);
    bar->setTextVisible(false);
    stpColourProgressBar(*bar);
    bar->setRange(0, 0);
    bar->setValue(0);
    bar->setRange(0, 1);
    return bar;
}

void connectList(StepPage& page, QTreeView& list, int id) {
    StepPage* p = &page;
    QObject::connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, &list, [p, id, &list] {
        PageNotify notify{id, kListItemChanged, &list, list.selectionModel()->hasSelection() ? 1 : 0};
        if (p->onNotify) p->onNotify(*p, notify);
        // A choice among the WAV page's MIDI files is the main list's choice too.
        StepPageHost* host = stpPageHost();
        if (g_matchingChoice || host == nullptr || id != kConvFileList || kindOf(*p) != ConversionPageKind::Wave) return;
        const std::vector<int> rows = selectedRowNumbers(*p, kConvFileList);
        if (!rows.empty() && !g_firstRowStandIn) {
            if (auto* waves = stpControl<QTreeView>(*p, kConvWaveList); waves != nullptr && waves->selectionModel()) {
                waves->selectionModel()->clearSelection();
            }
        }
        if (rows == host->selectedFileRows()) return;
        // A page left without a choice shows the main list's again.
        if (rows.empty()) {
            stpConversionFollowFileList(*p);
            return;
        }
        const MatchingChoice matching;
        host->selectFileRows(rows);
    });
}

StepPage::Result initDialog(StepPage& page, QWidget* dialog) {
    if (dialog == nullptr) return 0;
    const ConversionPageKind kind = kindOf(page);
    StepPage* p = &page;
    for (auto [id, stringId] : {std::pair{overwriteBoxId(kind), kStrOverwriteBox}, {convertAllBoxId(kind), kStrConvertAllBox}}) {
        auto* box = new QCheckBox(stpText(stringId), dialog);
        qvp3ui::setControlId(*box, id);
        QObject::connect(box, &QCheckBox::clicked, box, [p, id, box] {
            if (p->onCommand) p->onCommand(*p, id, box, 0);
        });
    }
    makeBar(*dialog, kConvFileBar);
    makeBar(*dialog, kConvTotalBar);
    connectList(page, *makeList(*dialog, kConvFileList, kStrMidiListColumn), kConvFileList);
    if (kind == ConversionPageKind::Wave) {
        connectList(page, *makeList(*dialog, kConvWaveList, kStrWaveListColumn), kConvWaveList);
    }
    auto* toolbar = new QToolBar(dialog);
    qvp3ui::setControlId(*toolbar, kPageToolbar);
    stpStylePageToolbar(*toolbar);
    stpAddPageButton(*toolbar, page, kCmdRun, kStrRunButton, PageButtonImage::Run);
    stpAddPageButton(*toolbar, page, kCmdToggle, previewString(kind), PageButtonImage::Play);
    auto view = std::make_unique<PageConversionView>(page, *dialog);
    if (auto* mdc = stpData<MdcData>(page)) {
        mdc->job.view = view.get();
        mdc->pageView = std::move(view);
    } else if (auto* wvc = stpData<WvcData>(page)) {
        wvc->job.view = view.get();
        wvc->pageView = std::move(view);
    }
    return 1;
}

void layout(StepPage& page) {
    if (page.window == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const int left = content.left();
    const int width = page.window->width() - left - 10;
    int y = content.top() + 20;
    const ConversionPageKind kind = kindOf(page);
    for (int id : {overwriteBoxId(kind), convertAllBoxId(kind)}) {
        if (auto* box = stpControl<QCheckBox>(page, id)) box->setGeometry(left, y, width, kBoxHeight);
        y += kBoxHeight;
    }
    const int barWidth = std::min(kBarMaxWidth, width);
    for (int id : {kConvFileBar, kConvTotalBar}) {
        y += 4;
        if (auto* bar = stpControl<QProgressBar>(page, id)) bar->setGeometry(left, y, barWidth, kBarHeight);
        y += kBarHeight;
    }
    y += 10;
    const int toolbarTop = page.window->height() - kToolbarHeight - 4;
    const int listBottom = toolbarTop - 14;
    auto* second = stpControl<QTreeView>(page, kConvWaveList);
    const int listWidth = second != nullptr ? (width - 10) / 2 : width;
    if (auto* list = stpControl<QTreeView>(page, kConvFileList)) list->setGeometry(left, y, listWidth, listBottom - y);
    if (second != nullptr) second->setGeometry(left + listWidth + 10, y, listWidth, listBottom - y);
    if (auto* toolbar = stpControl<QToolBar>(page, kPageToolbar)) {
        toolbar->setGeometry(left, toolbarTop, width, kToolbarHeight);
        for (QAction* action : toolbar->actions()) {
            if (QWidget* button = toolbar->widgetForAction(action)) button->setMinimumSize(width / 2 - 8, kButtonHeight);
        }
    }
}

// Ticking ConvertAll or choosing files may enable run, but never beside a
// preview or a held entry, whose players would run beside the render.
bool runMayStart(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || previewPlays(page)) return false;
    const ProjectEntry* entry = prjGetEntry(host->project(), -1);
    return entry == nullptr || !entryHeld(*entry);
}

// Check boxes: their state into the project's flag; the run and preview
// buttons and the main window's commands follow.
StepPage::Result onCommand(StepPage& page, int id, QWidget* widget, int code) {
    StepPageHost* host = stpPageHost();
    if (id == kCmdToggle) {
        // A playing preview is stopped: the toggle sees the stop request.
        if (previewPlays(page)) *previewOf(page)->previewState = kEntryStopRequested;
        if (page.onToggle) page.onToggle(page);
        return 1;
    }
    if (id == kCmdRun) {
        // The run comes first: the show's measuring of the times stops (the
        // run works them out again at its end).
        stpStopNotifier(page);
        if (page.onRun) page.onRun(page);
        return 1;
    }
    const ConversionPageKind kind = kindOf(page);
    auto* box = qobject_cast<QCheckBox*>(widget);
    if (host == nullptr || code != 0 || box == nullptr) return 0;
    Project& project = host->project();
    const bool midi = kind == ConversionPageKind::Midi;
    if (id == overwriteBoxId(kind)) {
        (midi ? project.midiOverwrite : project.waveOverwrite) = box->isChecked() ? 1 : 0;
    } else if (id == convertAllBoxId(kind)) {
        (midi ? project.midiConvertAll : project.waveConvertAll) = box->isChecked() ? 1 : 0;
        if (!midi && box->isChecked() && runMayStart(page)) stpEnableToolbarButton(page, kCmdRun, true);
    } else {
        return 0;
    }
    prjMarkStepDirty(project);
    host->refreshCommands();
    return 1;
}

StepPage::Result onCtlColor(StepPage& page, QPalette& palette, QWidget* widget) {
    const ConversionPageKind kind = kindOf(page);
    const int id = widget != nullptr ? qvp3ui::controlId(*widget) : -1;
    if (id != overwriteBoxId(kind) && id != convertAllBoxId(kind)) return 0;
    // A box the page disables says so in its caption too.
    stpColourControl(palette, PageColour::Label);
    return 1;
}

void enableControls(StepPage& page, bool enable) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || prjGetEntry(host->project(), -1) == nullptr) return;
    stpEnableToolbarButton(page, kCmdToggle, enable);
    stpEnableToolbarButton(page, kCmdRun, enable);
}

void getStatus(StepPage& page, Project& project, StepStatus& status) {
    // The page's work goes by the selection: no single file is the current one.
    if (StepPageHost* host = stpPageHost(); host != nullptr && host->selectedFileCount() > 1) project.currentEntry = 0;
    const bool midi = kindOf(page) == ConversionPageKind::Midi;
    const ConversionStepPage* job = jobOf(page);
    const int converted = midi ? project.convertedMidiCount : project.convertedWaveCount;
    if ((job != nullptr && job->busy()) || previewPlays(page)) {
        status.state = -1;
        status.stringId = kStrStepBusy;
        status.show = 3;
    } else if (converted < project.fileNum()) {
        status.state = -1;
        status.stringId = midi ? kStrMdcNotConverted : kStrWvcNotConverted;
        status.show = 1;
    } else if (!prjAnyEarlierStepDirty(project, static_cast<int>(page.category))) {
        status.state = 0;
        status.show = 0;
    } else {
        status.state = -2;
        status.stringId = kStrEarlierStepChanged;
        status.show = 1;
    }
    if (status.stringId != 0) status.text = project.shell().languageString(status.stringId);
}

StepPage::Result onNotify(StepPage& page, PageNotify& notify) {
    int* target = previewTargetOf(page);
    if (target == nullptr || notify.code != kListItemChanged) return 0;
    if (kindOf(page) == ConversionPageKind::Midi) {
        if (notify.controlId == kConvFileList) *target = notify.value != 0 ? kPreviewMidiList : -1;
        return 0;
    }
    StepPageHost* host = stpPageHost();
    const bool first = selectedRows(page, kConvFileList) > 0;
    const bool second = selectedRows(page, kConvWaveList) > 0;
    if (host != nullptr && (host->project().waveConvertAll != 0 || first) && runMayStart(page)) {
        stpEnableToolbarButton(page, kCmdRun, true);
    }
    // A WAV file chosen is the one previewed: the file list keeps the main
    // list's choice, so it cannot be emptied to reach the WAV files; a file
    // chosen in it drops the WAV list's choice.
    *target = second ? kPreviewWaveList : first ? kPreviewMidiList : -1;
    stpEnableToolbarButton(page, kCmdToggle, first || second);
    return 0;
}

void enableMainControls(StepPageHost& host, bool enable) {
    host.enableFileLists(enable);
    host.enableEntryCommands(enable);
    host.enableProjectCommands(enable);
}

void endPreview(StepPage& page, ConversionPreview& preview) {
    // The output stays open for the next preview, as the other pages' previews keep theirs.
    preview.previewGraph.reset();
    preview.previewState = nullptr;
    if (StepPageHost* host = stpPageHost()) {
        enableMainControls(*host, true);
        stpRefreshConversionPage(page);
        host->refreshCommands();
    }
    stpShowPageButton(page, kCmdToggle, previewString(kindOf(page)), PageButtonImage::Play);
    if (StepPageHost* host = stpPageHost()) host->setMenuItemText(kCmdToggle, kStrStartConversionMenu);
}

// The next selected row after the one played last; without a selection
// every row in turn.
int nextPreviewRow(StepPage& page, const ConversionPreview& preview) {
    auto* list = stpControl<QTreeView>(page, preview.previewList);
    QStandardItemModel* model = modelOf(page, preview.previewList);
    if (list == nullptr || model == nullptr) return -1;
    std::vector<int> rows;
    if (list->selectionModel() != nullptr) {
        for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
    }
    if (rows.empty()) {
        const int next = preview.previewIndex + 1;
        return next < model->rowCount() ? next : -1;
    }
    std::sort(rows.begin(), rows.end());
    const auto next = std::upper_bound(rows.begin(), rows.end(), preview.previewIndex);
    return next != rows.end() ? *next : -1;
}

// Starts the file of a row; its end comes back as the page's next toggle.
// When the output is what failed, failedOutput names it.
bool startPreviewRow(StepPage& page, ConversionPreview& preview, int row, std::string& failedOutput) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || page.window == nullptr || row < 0) return false;
    Project& project = host->project();
    if (row >= static_cast<int>(project.entries.size())) return false;
    ProjectEntry& entry = project.entries[static_cast<std::size_t>(row)];
    auto graph = std::make_unique<CMediaPreview>();
    const PagePoster poster(*page.window);
    StepPage* target = &page;
    auto onEnd = [poster, target](int) {
        poster.post([target] {
            if (previewPlays(*target) && target->onToggle) target->onToggle(*target);
        });
    };
    bool started = false;
    if (preview.previewList == kConvWaveList) {
        std::string deviceName;
        std::unique_ptr<PcmBackend> device = host->openPreviewAudio(deviceName);
        started = graph->PlayWave(entry.convertedWavePath, std::move(device), deviceName, std::move(onEnd));
        // Told by the name the output lists show ("default" is the system's sound output).
        if (!started && graph->OutputFailed()) {
            const COutputDeviceModel* devices = host->outputDevices();
            failedOutput = devices != nullptr ? devices->AudioOutShownName(deviceName) : deviceName;
        }
    } else {
        // The output kept from an earlier preview serves only while it is still the chosen one.
        const std::string chosen = host->chosenMidiOutputName();
        if (preview.previewOut != nullptr && preview.previewOutName != chosen) preview.previewOut.reset();
        if (preview.previewOut == nullptr) {
            preview.previewOut = host->openChosenMidiOutput();
            preview.previewOutName = chosen;
        }
        if (preview.previewOut == nullptr) {
            failedOutput = host->chosenMidiOutputFailure();
            return false;
        }
        started = graph->PlayMidi(entry.convertedMidiPath, *preview.previewOut, std::move(onEnd));
    }
    if (!started) return false;
    // The status line names the file as the lists do.
    const std::filesystem::path& played =
        preview.previewList == kConvWaveList ? entry.convertedWavePath : entry.convertedMidiPath;
    host->project().shell().setStatusText(0, cnvConvertedMidiDisplayName(played));
    preview.previewGraph = std::move(graph);
    preview.previewIndex = row;
    preview.previewState = &entry.entryState;
    entry.entryState = kEntryPreviewing;
    return true;
}

// The preview button: starts playing the list's converted files one after
// another, goes on to the next file when one has ended, and stops when the
// user stopped it (state 7) or every file has played.
void onToggle(StepPage& page) {
    ConversionPreview* preview = previewOf(page);
    const int* target = previewTargetOf(page);
    if (preview == nullptr || target == nullptr) return;
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return;
    const bool running = preview->previewState != nullptr &&
                         (*preview->previewState == kEntryPreviewing || *preview->previewState == kEntryStopRequested);
    if (running) {
        const bool stopped = *preview->previewState == kEntryStopRequested;
        const int event = preview->previewGraph != nullptr ? preview->previewGraph->PendingEvent() : kPreviewError;
        if (!stopped && event == kPreviewNoEvent) return;
        preview->previewGraph.reset();
        *preview->previewState = 0;
        preview->previewState = nullptr;
        ++preview->previewDone;
        if (stopped || preview->previewDone >= preview->previewCount) {
            endPreview(page, *preview);
            return;
        }
    } else {
        // A held entry's player would play on under the preview and outlive it.
        if (anyEntryHeld(host->project())) return;
        preview->previewList = *target == kPreviewWaveList && kindOf(page) == ConversionPageKind::Wave ? kConvWaveList
                                                                                                      : kConvFileList;
        QStandardItemModel* model = modelOf(page, preview->previewList);
        if (model == nullptr || model->rowCount() == 0) return;
        preview->previewIndex = -1;
        preview->previewDone = 0;
        preview->previewCount = selectedRows(page, preview->previewList);
        if (preview->previewCount == 0) preview->previewCount = model->rowCount();
    }
    const bool first = preview->previewDone == 0;
    std::string failedOutput;
    if (!startPreviewRow(page, *preview, nextPreviewRow(page, *preview), failedOutput)) {
        const bool wasRunning = !first;
        preview->previewState = nullptr;
        if (wasRunning) endPreview(page, *preview);
        ShellServices& shell = host->project().shell();
        if (!failedOutput.empty()) prjTellOutputNotOpened(shell, failedOutput);
        else shell.appTextBox(shell.languageString(kStrConvertedPlayFailed), kBoxWarning, kMbOk);
        return;
    }
    if (first) {
        enableMainControls(*host, false);
        stpRefreshConversionPage(page);
        host->refreshCommands();
        stpShowPageButton(page, kCmdToggle, kStrConversionStop, PageButtonImage::Stop);
        host->setMenuItemText(kCmdToggle, kStrConversionStopMenu);
    }
}

// The WAV step renders the selection of the page's own list when not all.
void runWaveStep(StepPage& page) {
    StepPageHost* host = stpPageHost();
    auto* wvc = stpData<WvcData>(page);
    if (host == nullptr || wvc == nullptr) return;
    std::optional<WaveStepSetup> setup = host->waveStepSetup();
    if (setup) {
        setup->selected = selectedRowNumbers(page, kConvFileList);
        // The end of the run works the playing times out again, as every step's run does.
        if (!setup->workerDone) {
            StepPage* p = &page;
            setup->workerDone = [host, p](WaveStepPage&) { return host->stepWorkerDone(*p); };
        }
    }
    cnvWaveStepRun(wvc->job, setup ? std::move(*setup) : WaveStepSetup{});
}

// WVC: the hint under the description that the common header leaves room
// for, with the note icon at the body's left.
void paintWaveHint(StepPage& page, QPainter& painter, const QRect&) {
    StepPageHost* host = stpPageHost();
    if (page.window == nullptr || host == nullptr) return;
    const PageHeader header = stpMeasureHeader(page, page.window->rect(), prjGetEntry(host->project(), -1));
    if (header.note.isEmpty()) return;
    const QPixmap icon = voicepages::noteIcon();
    painter.save();
    painter.drawPixmap(header.note.left() - icon.width() - 10, header.note.top(), icon);
    painter.setPen(kPageNoteText);
    // The light weight reads too faint on the page's blue; the band below
    // the note leaves room for the little the normal weight may wrap wider.
    QFont font = stpNoteFont();
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.drawText(header.note.adjusted(0, 0, 0, 16), Qt::TextWordWrap | Qt::TextExpandTabs, header.noteText);
    painter.restore();
}

StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    if (kindOf(page) == ConversionPageKind::Wave) stpConversionFollowFileList(page);
    const bool shown = stpRefreshConversionPage(page);
    if (StepPageHost* host = stpPageHost()) {
        int mode = kProfileBarDisabled;
        if (shown) mode = stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty;
        host->layoutProfileBar(page, mode);
    }
    return 1;
}

StepPage::Result onShow(StepPage& page, bool shown) {
    StepPageHost* host = stpPageHost();
    if (shown && host != nullptr) {
        fillList(page, kConvFileList, kFileListMidi);
        if (kindOf(page) == ConversionPageKind::Wave) fillList(page, kConvWaveList, kFileListWaves);
        host->refreshFileList();
        // The file chosen in the main list is the one the WAV step renders.
        if (kindOf(page) == ConversionPageKind::Wave) stpConversionFollowFileList(page);
        stpRefreshConversionPage(page);
    }
    // The profile bar (these steps have no profiles); a running job stays.
    const StepPage::Result result = stpFrameworkOnShow(page, shown);
    if (!shown || host == nullptr) return result;
    // The times as this step counts them, worked out off the window's
    // thread as the other pages do: until then the total and the rows are
    // the last step's. A running job works them out at its own end.
    const ProjectEntry* entry = prjGetEntry(host->project(), -1);
    const ConversionStepPage* job = jobOf(page);
    if ((entry == nullptr || !entry->isBusy()) && (job == nullptr || !job->busy())) {
        stpStartNotifierThread(page);
        host->refreshFileList();
    }
    return result;
}

}  // namespace

ConversionPageLook stpConversionLook(Project& project, ConversionPageKind kind, int items, bool previewPlaying) {
    ConversionPageLook look;
    const int files = project.fileNum();
    const ProjectEntry* entry = prjGetEntry(project, -1);
    const bool entryPlaying = entry != nullptr && entryHeld(*entry);
    look.hasEntry = entry != nullptr;
    if (kind == ConversionPageKind::Midi) {
        if (project.convertedMidiCount < files) project.midiConvertAll = 1;
        look.convertAllChecked = project.midiConvertAll != 0;
        look.convertAllEnabled = items > 0 && files > 0 && project.convertedMidiCount == files;
        look.overwriteChecked = project.midiOverwrite != 0;
        look.overwriteEnabled = items > 0;
        look.barsEnabled = items > 0;
        look.runEnabled = items > 0 && !entryPlaying && !previewPlaying;
        look.previewEnabled = project.convertedMidiCount > 0 && !entryPlaying;
    } else {
        if (project.convertedWaveCount < project.convertedMidiCount) project.waveConvertAll = 1;
        look.convertAllChecked = project.waveConvertAll != 0;
        look.convertAllEnabled = project.convertedWaveCount == files;
        look.overwriteChecked = project.waveOverwrite != 0;
        look.overwriteEnabled = files > 0;
        look.barsEnabled = items > 0;
        look.runEnabled = (items > 0 || project.waveConvertAll != 0) && !entryPlaying && !previewPlaying;
        look.previewEnabled = (project.convertedWaveCount > 0 || project.convertedMidiCount > 0) && !entryPlaying;
    }
    look.listEnabled = !previewPlaying;
    return look;
}

void stpColourProgressBar(QWidget& bar) {
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Highlight, kBarColour);
    palette.setColor(QPalette::Base, kBarBackground);
    bar.setPalette(palette);
}

void stpShowRenderProgress(StepPage& page, int percent) {
    auto* mdc = stpData<MdcData>(page);
    if (mdc == nullptr || !mdc->job.busy()) return;
    ConversionStepBar file;
    {
        std::lock_guard lock(mdc->job.mutex);
        ConversionStepBar& bar = mdc->job.state.file;
        if (bar.maximum <= 0) return;
        bar.position = std::clamp(percent, 0, 100) * bar.maximum / 100;
        file = bar;
    }
    if (auto* shown = stpControl<QProgressBar>(page, kConvFileBar)) {
        shown->setRange(0, file.maximum);
        shown->setValue(file.position);
    }
}

bool stpRefreshConversionPage(StepPage& page) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr || page.window == nullptr) return false;
    Project& project = host->project();
    const ConversionPageKind kind = kindOf(page);
    // What the MIDI step converts is the main list's selection: with none
    // chosen there (a current entry alone) there is nothing to run.
    int items = host->selectedFileCount();
    if (kind == ConversionPageKind::Wave) {
        items = selectedRows(page, kConvFileList);
        QStandardItemModel* model = modelOf(page, kConvFileList);
        // The first file stands in for a choice only where the main list has none.
        if (items == 0 && project.convertedMidiCount > 0 && model != nullptr && model->rowCount() > 0 &&
            host->selectedFileRows().empty()) {
            g_firstRowStandIn = true;
            ModelFileList(*stpControl<QTreeView>(page, kConvFileList)).selectRow(0);
            g_firstRowStandIn = false;
            items = 1;
        }
    }
    const ConversionPageLook look = stpConversionLook(project, kind, items, previewPlays(page));
    if (auto* all = stpControl<QCheckBox>(page, convertAllBoxId(kind))) {
        all->setChecked(look.convertAllChecked);
        all->setEnabled(look.convertAllEnabled);
    }
    if (auto* overwrite = stpControl<QCheckBox>(page, overwriteBoxId(kind))) {
        overwrite->setChecked(look.overwriteChecked);
        overwrite->setEnabled(look.overwriteEnabled);
    }
    ConversionStepPage* job = jobOf(page);
    // While the job runs its worker owns the controls (run is its cancel).
    if (look.hasEntry && (job == nullptr || !job->busy())) {
        for (int id : {kConvFileBar, kConvTotalBar}) {
            if (auto* bar = stpControl<QProgressBar>(page, id)) bar->setEnabled(look.barsEnabled);
        }
        stpEnableToolbarButton(page, kCmdRun, look.runEnabled);
        stpEnableToolbarButton(page, kCmdToggle, look.previewEnabled);
        for (int id : {kConvFileList, kConvWaveList}) {
            if (auto* list = stpControl<QTreeView>(page, id)) list->setEnabled(look.listEnabled);
        }
        stpShowPageButton(page, kCmdRun, kStrRunButton, PageButtonImage::Run);
    }
    return kind == ConversionPageKind::Midi && !look.hasEntry;
}

void stpFillConversionSlots(StepPage& page, ConversionPageKind kind) {
    page.getStatus = getStatus;
    page.onCommand = onCommand;
    page.onCtlColor = onCtlColor;
    page.enableControls = enableControls;
    page.onPartChanged = onPartChanged;
    page.onToggle = onToggle;
    page.onInitDialog = [](StepPage& p, QWidget* dialog, StepPage*) { return initDialog(p, dialog); };
    page.onNotify = onNotify;
    page.onShow = onShow;
    page.onSize = layout;
    if (kind == ConversionPageKind::Wave) {
        page.onRun = runWaveStep;
        page.onPaint = paintWaveHint;
    }
}

void stpConversionFollowFileList(StepPage& page) {
    StepPageHost* host = stpPageHost();
    QStandardItemModel* model = modelOf(page, kConvFileList);
    if (g_matchingChoice || host == nullptr || model == nullptr || stpData<WvcData>(page) == nullptr) return;
    std::vector<int> rows;
    for (int row : host->selectedFileRows()) {
        if (row < model->rowCount()) rows.push_back(row);
    }
    if (rows == selectedRowNumbers(page, kConvFileList)) return;
    const MatchingChoice matching;
    // Files chosen that are not converted yet have no row here: the page
    // then renders nothing rather than a file the user did not choose.
    if (rows.empty()) {
        if (auto* list = stpControl<QTreeView>(page, kConvFileList); list != nullptr && list->selectionModel() != nullptr)
            list->selectionModel()->clearSelection();
        return;
    }
    reselectRows(page, kConvFileList, rows);
}

std::unique_ptr<FileListView> stpConversionFileList(StepPage& page) {
    if (stpData<MdcData>(page) == nullptr && stpData<WvcData>(page) == nullptr) return nullptr;
    auto* list = stpControl<QTreeView>(page, kConvFileList);
    if (list == nullptr || qobject_cast<QStandardItemModel*>(list->model()) == nullptr) return nullptr;
    return std::make_unique<ModelFileList>(*list);
}

}  // namespace qvp3
