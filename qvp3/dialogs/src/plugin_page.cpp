/*
 * Builds the plug-in settings page: two lists show the catalogue's instruments as inactive and
 * active, a folder box drives a VST scan, and a slider and a combo box set the volume and the
 * block size. Edits stay on the page in removed_, pending_ and changed_ until applyInstruments
 * writes them into a CPlugInCatalog. applyValues then saves what that catalogue holds and reloads
 * the plug-ins when the enabled set changed. A scan runs on its own thread, which queues each
 * found item in found_ under foundLock_ and posts messages through target_; event() passes those
 * to onScanItems and onScanDone on the page's thread. Each row keeps its catalogue or pending
 * index in item roles, and applyInstruments maps these to final catalogue positions.
 */
#include "qvp3_dialogs/plugin_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_dialogs/settings_dialog.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRemoveQuestionKey = "{08C2DAF1-ADA5-4677-9612-3B21DFFF5537}";
constexpr int kImageScanned = 9;
// Top of the volume slider, which counts in hundredths: 1000 stands for a volume of 10.00.
constexpr int kVolumeTop = 1000;
constexpr int kEntryRole = Qt::UserRole + 1;    // catalogue index; -1 for a scanned one
constexpr int kPendingRole = Qt::UserRole + 3;  // index into the scanned ones; -1 for a catalogue entry
// Plug-in kind of the row, read by selectedKind and onRemove to allow removal only for VST rows.
constexpr int kKindRole = Qt::UserRole + 4;
constexpr int kImageRole = Qt::UserRole + 2;
// The folder history keeps the latest scans only; the stored "|" list
// would otherwise grow with every folder ever scanned.
constexpr int kMaxFolderHistory = 10;

// Makes a read-only row that carries its image, catalogue index, pending index and kind in the
// roles above; applyInstruments later reads the entry and pending roles to find the row's
// catalogue position. The icon is set only for an image of 0 or more.
QStandardItem* rowItem(const QString& text, int image, int entry, int pending, int kind) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(image, kImageRole);
    if (image >= 0) item->setIcon(qvp3ui::appSmallImage(image));
    item->setData(entry, kEntryRole);
    item->setData(pending, kPendingRole);
    item->setData(kind, kKindRole);
    return item;
}

// One list of the page: a view over its model with a one-column caption.
QListView* listView(QWidget* parent, int id, QStandardItemModel*& model) {
    // The model is parented to the given widget, so Qt frees it with that widget; the caller gets
    // it through the reference argument.
    auto* view = dlg::makeControl<QListView>(parent, id);
    model = new QStandardItemModel(parent);
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setMinimumSize(230, 150);
    return view;
}

// Does nothing on an empty list.
void selectFirst(QListView& view) {
    if (view.model()->rowCount() > 0) view.setCurrentIndex(view.model()->index(0, 0));
}

// Compares without regard to case, against both the short and the full name of the sample library.
bool isSampleLibrary(const std::string& name) {
    return platform::equalsNoCase(name, kSampleLibraryShortName) || platform::equalsNoCase(name, kSampleLibraryName);
}

}  // namespace

// Turns a slider value in hundredths into "X.YY" with the locale's decimal point: 75 pads to "075"
// and gives "0.75", 250 gives "2.50". Values of 1000 and more give "10.00", because three digits
// cannot hold them, and negative values count as 0, giving "0.00".
QString prjVolumeText(int value) {
    const QString point = QLocale().decimalPoint();
    if (value >= kVolumeTop) return QStringLiteral("10") + point + QStringLiteral("00");
    const QString digits = QStringLiteral("%1").arg(std::max(value, 0), 3, 10, QLatin1Char('0'));
    return digits.left(1) + point + digits.mid(1);
}

// The message target sends the scan thread's two posted messages to onScanItems and onScanDone.
// The form is built first because the fill steps need its widgets. The stored volume is scaled to
// hundredths and clamped to the slider: 0.8 becomes 80 and shows "0.80".
PlugInPage::PlugInPage(SettingsContext& context, QWidget* parent)
    : QWidget(parent), context_(context),
      target_(std::make_unique<qvp3ui::QtMessageTarget>(this, [this](platform::MessageId msg, platform::WParam, platform::LParam) {
          if (msg == platform::WM_PLUGIN_SCAN_ITEM) onScanItems();
          if (msg == platform::WM_PLUGIN_SCAN_DONE) onScanDone();
          return platform::LResult{0};
      })) {
    buildForm();
    fillLists();
    fillBlockSizes();
    fillFolders();
    const int value = static_cast<int>(std::lround(context_.outputs.catalog->vstVolume * 100.0f));
    volume_->setValue(std::clamp(value, 0, kVolumeTop));
    volumeText_->setText(prjVolumeText(volume_->value()));
    updateButtons();
}

// The target is closed first, and then stopScan sets stop_ and joins the thread. The thread has
// therefore ended before found_, foundLock_ and the target it uses are destroyed.
PlugInPage::~PlugInPage() {
    target_->close();
    stopScan();
}

// Grid: inactive list in column 0, move buttons in column 1, active list in column 2, the VST
// group across row 1, and the volume group in column 3 spanning both rows. The connections come
// last because remove_, addFolder_, scan_ and volume_ exist only after buildVstGroup and
// buildVolume.
void PlugInPage::buildForm() {
    using dlg::makeControl;
    using dlg::text;
    auto* layout = new QGridLayout(this);
    inactive_ = listView(this, 1026, inactiveModel_);
    active_ = listView(this, 1029, activeModel_);
    inactiveModel_->setHorizontalHeaderLabels({text(kStrInactiveColumn)});
    activeModel_->setHorizontalHeaderLabels({text(kStrActiveColumn)});
    auto* inactiveBox = new QVBoxLayout;
    inactiveBox->addWidget(new QLabel(text(kStrInactiveColumn), this));
    inactiveBox->addWidget(inactive_);
    auto* activeBox = new QVBoxLayout;
    activeBox->addWidget(new QLabel(text(kStrActiveColumn), this));
    activeBox->addWidget(active_);
    auto* moves = new QVBoxLayout;
    toActive_ = makeControl<QPushButton>(this, 1027, QStringLiteral(">>"));
    toInactive_ = makeControl<QPushButton>(this, 1028, QStringLiteral("<<"));
    moves->addStretch();
    moves->addWidget(toActive_);
    moves->addWidget(toInactive_);
    moves->addStretch();
    layout->addLayout(inactiveBox, 0, 0);
    layout->addLayout(moves, 0, 1);
    layout->addLayout(activeBox, 0, 2);

    layout->addWidget(buildVstGroup(), 1, 0, 1, 3);

    layout->addWidget(buildVolume(), 0, 3, 2, 1);

    connect(toActive_, &QPushButton::clicked, this, [this] { move(true); });
    connect(toInactive_, &QPushButton::clicked, this, [this] { move(false); });
    connect(inactive_, &QListView::doubleClicked, this, [this] { move(true); });
    connect(active_, &QListView::doubleClicked, this, [this] { move(false); });
    // Only the inactive list's current row matters here, because only it decides whether Remove is
    // enabled.
    connect(inactive_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateButtons(); });
    connect(remove_, &QPushButton::clicked, this, &PlugInPage::onRemove);
    connect(addFolder_, &QPushButton::clicked, this, &PlugInPage::onAddFolder);
    connect(scan_, &QPushButton::clicked, this, &PlugInPage::onScan);
    connect(volume_, &QSlider::valueChanged, this, [this](int value) { volumeText_->setText(prjVolumeText(value)); });
}

QWidget* PlugInPage::buildVstGroup() {
    using dlg::makeControl;
    using dlg::text;
    auto* vst = makeControl<QGroupBox>(this, 1030, text(kStrVstGroup));
    auto* vstLayout = new QGridLayout(vst);
    vstLayout->addWidget(makeControl<QLabel>(vst, 1031, text(kStrStartFolder)), 0, 0);
    folders_ = makeControl<QComboBox>(vst, 1032);
    folders_->setEditable(true);
    folders_->setMinimumWidth(260);
    vstLayout->addWidget(folders_, 0, 1);
    addFolder_ = makeControl<QPushButton>(vst, 1033, QStringLiteral("..."));
    vstLayout->addWidget(addFolder_, 0, 2);
    remove_ = makeControl<QPushButton>(vst, 1036, text(kStrRemove));
    scan_ = makeControl<QPushButton>(vst, 1034, text(kStrScan));
    vstLayout->addWidget(remove_, 1, 0);
    vstLayout->addWidget(scan_, 1, 2);
    vstLayout->addWidget(makeControl<QLabel>(vst, 1037, text(kStrScanLabel)), 2, 0);
    status_ = makeControl<QLabel>(vst, 1035, text(kStrScanIdle));
    dlg::setTextColour(*status_, 0, 0, 0, true);
    status_->setMinimumWidth(260);
    vstLayout->addWidget(status_, 2, 1, 1, 2);
    vstLayout->addWidget(makeControl<QLabel>(vst, 1038, text(kStrBlockSize)), 3, 0);
    blockSize_ = makeControl<QComboBox>(vst, 1039);
    vstLayout->addWidget(blockSize_, 3, 1);
    return vst;
}

QWidget* PlugInPage::buildVolume() {
    using dlg::makeControl;
    using dlg::text;
    auto* volume = makeControl<QGroupBox>(this, 1040, text(kStrVolume));
    auto* volumeLayout = new QVBoxLayout(volume);
    volume_ = makeControl<QSlider>(volume, 1041, Qt::Vertical);
    // The range covers 0.00 to 10.00, with a tick every 100, that is every whole unit.
    volume_->setRange(0, kVolumeTop);
    volume_->setTickInterval(100);
    volume_->setTickPosition(QSlider::TicksBothSides);
    volumeText_ = makeControl<QLabel>(volume, 1042);
    volumeLayout->addWidget(volume_, 1, Qt::AlignHCenter);
    volumeLayout->addWidget(volumeText_, 0, Qt::AlignHCenter);
    return volume;
}

// The first pass fills the inactive model and the second the active one. item.data is the
// catalogue index, used both to look up the kind and as the row's entry role, and catalogue rows
// get -1 as their pending index.
void PlugInPage::fillLists() {
    const CPlugInCatalog& catalog = *context_.outputs.catalog;
    for (const bool enabledOnes : {false, true}) {
        QStandardItemModel& model = enabledOnes ? *activeModel_ : *inactiveModel_;
        for (const CatalogListItem& item : catalog.FillInstrumentList(enabledOnes).items) {
            const int kind = catalog.instruments[static_cast<std::size_t>(item.data)].kind;
            model.appendRow(rowItem(QString::fromStdString(item.text), item.image, item.data, -1, kind));
        }
    }
    selectFirst(*inactive_);
    selectFirst(*active_);
}

// Each offered size is stored as item data. If the stored size is not offered, findData returns -1
// and no item is chosen; applyInstruments then picks the nearest offered size.
void PlugInPage::fillBlockSizes() {
    const std::uint32_t current = context_.outputs.catalog->blockSize;
    for (const std::uint32_t size : kOfferedBlockSizes) blockSize_->addItem(QString::number(size), size);
    blockSize_->setCurrentIndex(blockSize_->findData(current));
}

// The stored history is a "|"-separated list. Folders that are no longer directories are dropped,
// and the error_code form makes a failed check count as false instead of throwing.
void PlugInPage::fillFolders() {
    const QString stored = QString::fromStdString(context_.outputs.catalog->ReadVstFolder());
    for (const QString& folder : stored.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        std::error_code ec;
        if (fs::is_directory(folder.toStdString(), ec)) folders_->addItem(folder);
    }
    if (folders_->count() > 0) folders_->setCurrentIndex(0);
}

int PlugInPage::selectedKind() const {
    const QModelIndex index = inactive_->currentIndex();
    // Gives 0 when the inactive list has no current row.
    return index.isValid() ? index.data(kKindRole).toInt() : 0;
}

// The lists and the move and Remove buttons work only while no scan runs and no project is open.
// Scan stays enabled during a scan because it then serves as the stop button, and only a VST row
// can be removed.
void PlugInPage::updateButtons() {
    const bool idle = !scanning() && !context_.projectOpen;
    toActive_->setEnabled(idle && inactiveModel_->rowCount() > 0);
    toInactive_->setEnabled(idle && activeModel_->rowCount() > 0);
    remove_->setEnabled(idle && selectedKind() == kPlugInKindVst);
    scan_->setEnabled(!context_.projectOpen);
    inactive_->setEnabled(idle);
    active_->setEnabled(idle);
    addFolder_->setEnabled(!scanning());
}

void PlugInPage::move(bool toActive) {
    if (scanning() || context_.projectOpen) return;
    QListView& source = toActive ? *inactive_ : *active_;
    QStandardItemModel& from = toActive ? *inactiveModel_ : *activeModel_;
    QStandardItemModel& to = toActive ? *activeModel_ : *inactiveModel_;
    // With no current row, the first selected index is used; with neither, nothing moves.
    QModelIndex index = source.currentIndex();
    if (!index.isValid()) {
        const QModelIndexList selected = source.selectionModel()->selectedIndexes();
        if (selected.isEmpty()) return;
        index = selected.first();
    }
    // takeRow detaches the row's items with their roles, so the moved row keeps its catalogue or
    // pending index. changed_ then makes applyInstruments rewrite every enabled flag.
    to.appendRow(from.takeRow(index.row()));
    selectFirst(toActive ? *active_ : *inactive_);
    changed_ = true;
    updateButtons();
}

// Exact text match in either list; addScanned uses it to skip scanned instruments whose name is
// already shown.
bool PlugInPage::listed(const QString& text) const {
    for (const QStandardItemModel* model : {inactiveModel_, activeModel_}) {
        if (!model->findItems(text, Qt::MatchExactly).isEmpty()) return true;
    }
    return false;
}

void PlugInPage::onRemove() {
    const QModelIndex index = inactive_->currentIndex();
    if (!index.isValid() || index.data(kKindRole).toInt() != kPlugInKindVst) return;
    const std::string question = qvp3ui::uiString(kStrRemoveQuestion);
    // The check key lets the message box remember the user's answer to this question.
    if (qvp3ui::appMessageBoxCheck(question, kMbYesNo, kIdYes, kRemoveQuestionKey) != kIdYes) return;
    const std::string name = index.data().toString().toStdString();
    // Sample library entries are refused by name.
    if (index.data(kKindRole).toInt() == kPlugInKindDirectX || isSampleLibrary(name)) {
        qvp3ui::appInfoBox(kStrCannotRemove);
        return;
    }
    // A catalogue row is recorded by index and removed at apply time. A scanned row has no
    // catalogue entry, so its pending path is cleared and applyInstruments skips it. Its slot in
    // pending_ stays, so the pending indices held by other rows remain valid.
    const int entry = index.data(kEntryRole).toInt();
    if (entry >= 0) {
        removed_.push_back(entry);
    } else {
        pending_[static_cast<std::size_t>(index.data(kPendingRole).toInt())].path.clear();  // never added
    }
    inactiveModel_->removeRow(index.row());
    selectFirst(*inactive_);
    updateButtons();
}

void PlugInPage::onAddFolder() {
    const auto chosen = dlg::browseForFolder(this, dlg::text(kStrAddFolderTitle), folders_->currentText().toStdString());
    // No value means the browse was cancelled; an empty path means nothing usable was chosen.
    if (!chosen) return;
    if (chosen->empty()) {
        qvp3ui::appWarningBox(kStrNoFolderChosen);
        return;
    }
    folders_->addItem(QString::fromStdString(chosen->string()));
    folders_->setCurrentIndex(folders_->count() - 1);
}

// idle is true when a scan has finished: the button reads Scan again and the status returns to
// idle text. While scanning the button reads Stop, and the signal reports true.
void PlugInPage::enableForScan(bool idle) {
    scan_->setText(dlg::text(idle ? kStrScan : kStrStopScan));
    if (idle) status_->setText(dlg::text(kStrScanIdle));
    folders_->setEnabled(idle);
    updateButtons();
    emit scanStateChanged(!idle);
}

void PlugInPage::onScan() {
    // A second click during a scan only sets stop_; the thread sees the flag and ends, and its
    // done message then runs onScanDone.
    if (scanning()) {
        stop_ = true;
        return;
    }
    // The box takes one folder or several separated by ";".
    const QString text = folders_->currentText().trimmed();
    QStringList present;
    for (const QString& part : text.split(';', Qt::SkipEmptyParts)) {
        const QString folder = part.trimmed();
        std::error_code ec;
        // Each part must exist as a directory, and repeats are dropped: "C:\a; C:\a ;C:\b" gives
        // C:\a and C:\b when both exist.
        if (!folder.isEmpty() && fs::is_directory(folder.toStdString(), ec) && !present.contains(folder)) {
            present << folder;
        }
    }
    // No folder that is there is refused like an empty box, and nothing is listed.
    if (present.isEmpty()) {
        qvp3ui::appWarningBox(kStrNoScanFolder);
        folders_->setFocus();
        return;
    }
    // Each folder joins the history; the newest stands at the top, so the
    // oldest is the last one.
    for (const QString& folder : present) {
        if (folders_->findText(folder) >= 0) continue;
        // New folders go to index 0 and the list is cut from the end. With ten entries and one new
        // folder, the new one leads and the former tenth is removed.
        folders_->insertItem(0, folder);
        while (folders_->count() > kMaxFolderHistory) folders_->removeItem(folders_->count() - 1);
    }
    folders_->setCurrentIndex(folders_->findText(present.front()));
    stop_ = false;
    // The thread uses this only for stop_, found_ and foundLock_; the folder list goes to it
    // joined by ";" again. Each found item is queued under the lock before its message is posted,
    // and the done message follows once the scan returns.
    platform::MessageTarget* target = target_.get();
    // The thread takes copies of what it needs besides the page's own queue.
    scanThread_ = std::thread([this, target, list = present.join(';').toStdString(), &store = context_.store,
                               helper = context_.probeHelper, timeout = context_.probeTimeout] {
        CPlugInProbeCache cache(store);
        audScanPlugInFolders(list, cache, stop_, [&](const PlugInScanItem& item) {
            {
                std::lock_guard lock(foundLock_);
                found_.push_back(item);
            }
            target->post(platform::WM_PLUGIN_SCAN_ITEM, static_cast<platform::WParam>(item.number), 0);
        }, kPlugInExtension, helper, timeout);
        target->post(platform::WM_PLUGIN_SCAN_DONE, 0, 0);
    });
    enableForScan(false);
}

// The queue is swapped out under the lock so the lock is held only briefly. One message may find
// several items, or none when an earlier call already took them; the status ends on the last path.
void PlugInPage::onScanItems() {
    std::deque<PlugInScanItem> items;
    {
        std::lock_guard lock(foundLock_);
        items.swap(found_);
    }
    for (const PlugInScanItem& item : items) {
        status_->setText(QString::fromStdString(item.path.string()));
        addScanned(item);
    }
}

// The new row's pending index is the slot just pushed, size minus one, and its entry index is -1
// to mark it as not yet in the catalogue.
void PlugInPage::addScanned(const PlugInScanItem& item) {
    // Not loadable, or no instrument: skipped silently.
    if (!item.probe.ok() || !item.probe.identity.isSynth()) return;
    const std::string name = CPlugInCatalog::ScannedInstrumentName(item.probe.identity);
    if (listed(QString::fromStdString(name))) return;
    try {
        pending_.push_back({item.path, name});
    } catch (const std::bad_alloc&) {
        qvp3ui::appWarningBox(kStrCannotAdd);
        return;
    }
    inactiveModel_->appendRow(rowItem(QString::fromStdString(name), kImageScanned, -1,
                                      static_cast<int>(pending_.size()) - 1, kPlugInKindVst));
}

// Joining first ensures the thread has queued its last item; the following onScanItems then takes
// whatever no earlier message took.
void PlugInPage::onScanDone() {
    if (scanThread_.joinable()) scanThread_.join();
    onScanItems();
    enableForScan(true);
    selectFirst(*inactive_);
    updateButtons();
}

void PlugInPage::stopScan() {
    stop_ = true;
    if (scanThread_.joinable()) scanThread_.join();
}

// Posted scan messages are offered to the target before normal event handling.
bool PlugInPage::event(QEvent* event) {
    if (target_ && target_->dispatch(event)) return true;
    return QWidget::event(event);
}

bool PlugInPage::applyInstruments(CPlugInCatalog& catalog) {
    // Entries removed on the page go first; the others close up behind them.
    std::sort(removed_.begin(), removed_.end());
    // Removing from the highest index down keeps the lower indices valid: for removed {5, 2}, the
    // sort gives {2, 5}, and 5 goes before 2.
    for (auto it = removed_.rbegin(); it != removed_.rend(); ++it) catalog.RemoveInstrument(static_cast<std::size_t>(*it));
    std::vector<int> addedAt(pending_.size(), -1);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].path.empty()) continue;
        // Added instruments are appended, so each success is recorded at the catalogue's last
        // index; cleared or failed ones stay at -1.
        if (catalog.AddInstrument(pending_[i].path, false, pending_[i].name) != 0) {
            qvp3ui::appWarningBox(kStrCannotAdd);
            continue;
        }
        addedAt[i] = static_cast<int>(catalog.instruments.size()) - 1;
    }
    // A catalogue entry moves down by the number of removed indices below it: with {2, 5} removed,
    // entry 7 becomes 7 - 2 = 5. A scanned row maps through addedAt, and -1 is then skipped by the
    // range check below.
    const auto finalIndex = [&](const QStandardItem& item) {
        const int entry = item.data(kEntryRole).toInt();
        if (entry < 0) return addedAt[static_cast<std::size_t>(item.data(kPendingRole).toInt())];
        return entry - static_cast<int>(std::lower_bound(removed_.begin(), removed_.end(), entry) - removed_.begin());
    };
    // Only after a move are the enabled flags rebuilt: all are cleared, then each row of the
    // active list sets its entry again.
    if (changed_) {
        for (PlugInEntry& entry : catalog.instruments) entry.enabled = 0;
        for (int row = 0; row < activeModel_->rowCount(); ++row) {
            const int index = finalIndex(*activeModel_->item(row));
            if (index >= 0 && static_cast<std::size_t>(index) < catalog.instruments.size()) {
                catalog.instruments[static_cast<std::size_t>(index)].enabled = 1;
            }
        }
    }
    removed_.clear();
    pending_.clear();
    // No size chosen (a stored one that is not offered): the nearest offered one.
    std::uint32_t size = blockSize_->currentData().toUInt();
    if (blockSize_->currentIndex() < 0) {
        // Picks the offered size closest to the catalogue's current one; on a tie min_element
        // keeps the first.
        size = *std::min_element(kOfferedBlockSizes.begin(), kOfferedBlockSizes.end(), [&](auto a, auto b) {
            return std::abs(static_cast<long>(a) - static_cast<long>(catalog.blockSize)) <
                   std::abs(static_cast<long>(b) - static_cast<long>(catalog.blockSize));
        });
    }
    catalog.blockSize = size;
    // Block length in milliseconds at 44100 samples per second: 441 gives 10 ms, 2048 about 46.4
    // ms.
    catalog.blockMs = static_cast<float>(size) * 1000.0f / 44100.0f;
    // The size is saved before the volume, and both saves run even if one fails; the result is
    // true only when both return 0.
    const bool sizeSaved = catalog.SaveSampleBlockSize() == 0;
    catalog.vstVolume = static_cast<float>(volume_->value()) / 100.0f;
    return catalog.SaveVstVolume() == 0 && sizeSaved;
}

bool PlugInPage::applyValues(CPlugInCatalog& catalog) {
    // Each value is saved at once: the instruments are written before the
    // values of removed ones go, so a write that fails loses no instrument
    // the settings held.
    bool ok = true;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < catalog.instruments.size(); ++i) {
        const PlugInEntry& entry = catalog.instruments[i];
        // Writing "call == 0 && ok" keeps each write running after an earlier failure while still
        // remembering that failure. Only VST entries store a path.
        ok = catalog.WriteInstrumentValue(i, entry.enabled != 0,
                                          entry.kind == kPlugInKindVst ? entry.path.string() : std::string()) == 0 &&
             ok;
        kept.push_back(entry.name);
    }
    // Stored values for names not kept are deleted only when every instrument was written, so a
    // failed write never loses one the settings held.
    if (ok) catalog.DeleteVstValues(kept);
    ok = catalog.SaveSamplePlayerNumber() == 0 && ok;
    QStringList folders;
    for (int i = 0; i < folders_->count(); ++i) folders << folders_->itemText(i);
    // An empty folder list leaves the stored history as it was.
    if (!folders.isEmpty()) ok = catalog.SaveVstFolder(folders.join(QLatin1Char('|')).toStdString()) == 0 && ok;
    if (changed_) reloadPlugIns(catalog);
    return ok;
}

// Output and playback are stopped before unloading while the host is playing, and the sampler is
// released before the plug-ins go. changed_ is reset so that a later apply without new moves does
// not reload again.
void PlugInPage::reloadPlugIns(CPlugInCatalog& catalog) {
    if (catalog.vstHost->playing()) {
        catalog.vstHost->StopOutput();
        catalog.vstHost->StopPlayback();
    }
    if (context_.releaseSampler) context_.releaseSampler();
    catalog.UnloadPlugIns();
    catalog.LoadAllPlugIns(context_.reloadProgress);
    catalog.CreateEffects();
    if (context_.plugInsReloaded) context_.plugInsReloaded();
    changed_ = false;
}

}  // namespace qvp3
