/*
 * Presents the project's file list as a Qt table of a name column, a time column and an optional
 * pause column. The project store writes rows through the nested Rows adapter while fill() runs
 * prjFillFileList, and Rows wraps each write in the notifications Qt views expect. Edits from
 * views (ticks, renames, pause steps, row drags and dropped files) are checked against the entry
 * behind the row. They are then written to that entry or handed on as signals (rowMoveRequested,
 * filesDropped, refillRequested, editRefused) for the owner to act on. Only in sources mode do
 * rows have entries, so rows in other modes are read-only.
 */
#include "qvp3_shell/file_list_model.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "platform/files.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/menus.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

namespace fs = std::filesystem;

// What the project store fills: the model's rows, with the notifications
// the views need.
class FileListModel::Rows : public FileListView {
public:
    // Rows reaches straight into the model's private rows_ and flags, so each change it makes must
    // bracket itself with the model's begin and end calls.
    explicit Rows(FileListModel& model) : model_(model) {}

    int rowCount() const override { return static_cast<int>(model_.rows_.size()); }

    void clear() override {
        // An empty list returns early, so no removal of the invalid range 0 to -1 is announced.
        if (model_.rows_.empty()) return;
        model_.beginRemoveRows({}, 0, rowCount() - 1);
        model_.rows_.clear();
        model_.endRemoveRows();
    }

    // The column count changes, so the whole model is reset and its rows dropped; the store must
    // append them again. Returns true only when the setting actually changed.
    bool showPauseColumn(bool show) override {
        if (model_.pauseColumn_ == show) return false;
        model_.beginResetModel();
        model_.pauseColumn_ = show;
        model_.rows_.clear();
        model_.endResetModel();
        return true;
    }

    // Column 0's header text is replaced while boxes are shown; fill() turns them off again
    // outside the MIDI step.
    void setCheckBoxes(std::string_view firstHeader) override {
        model_.checkBoxes_ = true;
        model_.checkHeader_ = std::string(firstHeader);
        emit model_.headerDataChanged(Qt::Horizontal, 0, 0);
    }

    void appendRow(const FileListRow& row) override {
        const int at = rowCount();
        model_.beginInsertRows({}, at, at);
        // Each row starts unticked; the store sets ticks afterwards through setChecked.
        model_.rows_.push_back({row, false});
        model_.endInsertRows();
    }

    bool isChecked(int row) const override {
        // A row out of range reads as unticked instead of failing.
        return row >= 0 && row < rowCount() && model_.rows_[static_cast<std::size_t>(row)].checked;
    }

    void setChecked(int row, bool checked) override {
        if (row < 0 || row >= rowCount()) return;
        model_.rows_[static_cast<std::size_t>(row)].checked = checked;
        const QModelIndex cell = model_.index(row, ColumnName);
        emit model_.dataChanged(cell, cell, {Qt::CheckStateRole});
    }

    // The model keeps no selection; the request goes out as a signal for a view to carry out.
    void selectRow(int row) override { emit model_.rowSelectionRequested(row); }

private:
    FileListModel& model_;
};

// Only local-file URLs are kept, so a drop of nothing but web links gives an empty vector.
std::vector<fs::path> appLocalFiles(const QMimeData& data) {
    std::vector<fs::path> files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

// The tooltip text is empty for MIDI entries and for entries with no pipeline model.
FileListModel::FileListModel(Project& project, int mode, QObject* parent)
    : QAbstractTableModel(parent), project_(project), mode_(mode), view_(std::make_unique<Rows>(*this)),
      images_(qvp3ui::appSmallImage), descriptions_([](const ProjectEntry& entry) -> std::string {
          if (entry.kind == EntryKind::Midi) return {};
          const PipelineEntryModel* model = cnvEntryModelIf(entry);
          return model != nullptr ? model->infoText : std::string();
      }) {}

FileListModel::~FileListModel() = default;

FileListView& FileListModel::rows() { return *view_; }

void FileListModel::fill(bool rebuild) {
    // The check boxes belong to the MIDI step only; the store sets them again there.
    if (checkBoxes_ && project_.currentStep != kStepMdc) {
        checkBoxes_ = false;
        rebuild = true;
        emit headerDataChanged(Qt::Horizontal, 0, 0);
    }
    // filling_ is true only while the store is writing rows.
    filling_ = true;
    prjFillFileList(project_, *view_, rebuild, mode_);
    filling_ = false;
}

ProjectEntry* FileListModel::entryAt(int row) const {
    // Rows match entries one to one only in sources mode; elsewhere no row has an entry, which
    // turns off ticking, renaming, dragging, pauses and tooltips for it.
    if (mode_ != kFileListSources || row < 0 || row >= project_.fileNum()) return nullptr;
    return &project_.entries[static_cast<std::size_t>(row)];
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return pauseColumn_ ? 3 : 2;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty value, not an out-of-range read.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        if (column == ColumnName) return QString::fromStdString(r.row.name);
        if (column == ColumnTime) return QString::fromStdString(r.row.time);
        if (column == ColumnPause && r.row.pause) return QString::fromStdString(*r.row.pause);
        return {};
    }
    // Time and pause cells are right-aligned and have no other roles.
    if (column != ColumnName) {
        return role == Qt::TextAlignmentRole ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    switch (role) {
    case Qt::DecorationRole: return images_ ? images_(r.row.image) : QIcon();
    case Qt::CheckStateRole:
        if (!checkBoxes_) return {};
        return r.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::EditRole:
        if (const ProjectEntry* entry = entryAt(index.row())) {
            // The edit text is the stem of the original file name when one is recorded, otherwise
            // of the current file name.
            const fs::path& source = entry->FilenameOrig.empty() ? entry->Filename : entry->FilenameOrig;
            return QString::fromStdString(
                std::string(platform::removeStoredExtension(source.filename().string())));
        }
        return {};
    case Qt::ToolTipRole:
        if (const ProjectEntry* entry = entryAt(index.row()); entry != nullptr && descriptions_) {
            const std::string text = descriptions_(*entry);
            if (!text.empty()) return QString::fromStdString(text);
        }
        return {};
    default: return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != ColumnName || index.row() >= rowCount()) return false;
    // A tick counts only while boxes are shown; Qt::Checked means true and anything else, partial
    // included, means false.
    if (role == Qt::CheckStateRole && checkBoxes_) {
        return setChecked(index.row(), value.toInt() == Qt::Checked);
    }
    if (role == Qt::EditRole) return renameRow(index.row(), value.toString());
    return false;
}

bool FileListModel::setChecked(int row, bool checked) {
    ProjectEntry* entry = entryAt(row);
    if (entry == nullptr) return false;
    // The row's tick is set before the entry is checked for a change. Returns true even when the
    // flag already matched, but marks the step dirty only on a real change.
    view_->setChecked(row, checked);
    const std::uint8_t flag = checked ? 1 : 0;
    if (entry->ConvertForQvo == flag) return true;
    entry->ConvertForQvo = flag;
    prjMarkStepDirty(project_);
    emit projectChanged();
    return true;
}

bool FileListModel::renameRow(int row, const QString& stem) {
    // Rows of converted files name no entry's source.
    if (entryAt(row) == nullptr) return false;
    // Compared with the current stem so that confirming an unchanged name sends nothing to the
    // project.
    const QString before = data(index(row, ColumnName), Qt::EditRole).toString();
    if (stem == before) return false;
    const std::string name = stem.toStdString();
    // A refusal leaves both the entry and the row untouched; the message text comes from the same
    // helper the host uses.
    const int result = appRenameEntry(project_, row, name);
    if (result != kListEditOk) {
        emit editRefused(QString::fromStdString(appListEditMessage(project_.shell(), result, name)));
        return false;
    }
    // The row's text is the store's to make; the list is filled again once the edit has closed.
    emit refillRequested();
    emit projectChanged();
    return true;
}

bool FileListModel::stepPause(int row, int delta) {
    ProjectEntry* entry = entryAt(row);
    if (entry == nullptr || !pauseColumn_) return false;
    // Only the sign of delta matters; the value appNextPause returns must still pass setPause's
    // range check.
    return setPause(row, appNextPause(entry->Pause, delta > 0));
}

bool FileListModel::setPause(int row, int seconds) {
    ProjectEntry* entry = entryAt(row);
    // Pauses are whole seconds from 0 to 10; for example, -1 or 11 is refused and nothing changes.
    if (entry == nullptr || !pauseColumn_ || seconds < 0 || seconds > 10) return false;
    entry->Pause = seconds;
    // The pause cell's text is updated in place, so only this cell is redrawn rather than the
    // whole list refilled.
    rows_[static_cast<std::size_t>(row)].row.pause = std::to_string(seconds);
    const QModelIndex cell = index(row, ColumnPause);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    prjMarkStepDirty(project_);
    emit projectChanged();
    return true;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The check boxes' column says what a tick does: the header alone means
    // nothing to a musician who has no sample library.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == ColumnName && checkBoxes_) {
        return QString::fromStdString(project_.shell().languageString(kStrConvertHeaderTip));
    }
    // Only horizontal display text is given; row headers and other roles are empty.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    ShellServices& shell = project_.shell();
    switch (section) {
    case ColumnName:
        return QString::fromStdString(checkBoxes_ ? checkHeader_ : shell.languageString(kStrFileListName));
    case ColumnTime: return QString::fromStdString(shell.languageString(kStrFileListTime));
    case ColumnPause: return QString::fromStdString(shell.languageString(kStrPauseColumn));
    default: return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the list's empty area, which takes drops in sources mode so
    // files can land below the last row.
    if (!index.isValid()) return mode_ == kFileListSources ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ProjectEntry* entry = entryAt(index.row());
    if (entry == nullptr) return f;
    // Any row with an entry can be dragged from any column.
    f |= Qt::ItemIsDragEnabled;
    if (index.column() != ColumnName) return f;
    // Only scores are converted for the sample library; the store shows MIDI files unchecked.
    if (checkBoxes_ && isScoreKind(entry->kind)) f |= Qt::ItemIsUserCheckable;
    if (appCanRenameEntry(project_, index.row())) f |= Qt::ItemIsEditable;
    return f;
}

Qt::DropActions FileListModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

QStringList FileListModel::mimeTypes() const { return {QString::fromLatin1(kRowMimeType), "text/uri-list"}; }

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // Only the first index's row travels, as decimal text, so a drag of several rows moves one.
    data->setData(kRowMimeType, QByteArray::number(indexes.first().row()));
    return data;
}

bool FileListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    // Both an internal row drag and a drop of file URLs are accepted, but only in sources mode.
    return mode_ == kFileListSources && data != nullptr && (data->hasFormat(kRowMimeType) || data->hasUrls());
}

bool FileListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    if (data->hasFormat(kRowMimeType)) {
        bool ok = false;
        const int from = data->data(kRowMimeType).toInt(&ok);
        const int count = rowCount();
        if (!ok || from < 0 || from >= count) return false;
        // Dropped on a row: that row's place; between rows: before `row`.
        int to = parent.isValid() ? parent.row() : (row < 0 ? count - 1 : (row > from ? row - 1 : row));
        // A gap past the end, for example row 7, would give 6 and is clamped back to 4.
        to = std::clamp(to, 0, count - 1);
        if (to != from) emit rowMoveRequested(from, to);
        // The move is done by the project; nothing of the source row is removed here.
        return false;
    }
    const std::vector<fs::path> files = appLocalFiles(*data);
    if (files.empty()) return false;
    // The files are passed on unfiltered; the receiver decides what may be added.
    emit filesDropped(files);
    return true;
}

}  // namespace qvp3
