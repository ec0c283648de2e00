/*
 * Two Qt table models feed the percussion page's two lists. PrcStaveModel::fill takes a snapshot
 * of the entry's percussion staves as pairs of stave index and label; stave() turns a row back
 * into that index, which PrcInstrumentModel::fill then takes along with the entry. The instrument
 * model keeps only the entry pointer and stave index and reads the records from the entry on every
 * call, so the entry must stay alive until the model is filled again. setKey writes into those
 * records directly and tells views through dataChanged.
 */
#include "prc_lists.h"

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

// Keys 35 to 81 with a non-empty language string show that name; any other key, such as 20, shows
// "20".
QString stpPrcKeyText(int key) {
    if (key >= 35 && key <= 81) {
        const std::string name = qvp3ui::uiString(kStrFirstPercussionName + key);
        if (!name.empty()) return QString::fromStdString(name);
    }
    return QString::number(key);
}

void PrcStaveModel::fill(ProjectEntry* entry) {
    beginResetModel();
    rows_.clear();
    if (entry != nullptr && entry->project != nullptr) {
        PipelineServices& pipeline = entry->project->pipeline();
        // Capping at the instruments vector's size keeps every listed stave index valid for
        // PrcInstrumentModel::records.
        const int staves = std::min(pipeline.cnvEntryStaveCount(*entry), static_cast<int>(entry->instruments.size()));
        for (int s = 0; s < staves; ++s) {
            if (!pipeline.cnvEntryIsPercussionStave(*entry, s)) continue;
            // Labels count from 1: stave index 2 shows as "3: " followed by its name.
            rows_.emplace_back(s, QStringLiteral("%1: %2").arg(s + 1).arg(QString::fromStdString(cnvEntryStaveName(*entry, s))));
        }
    }
    endResetModel();
}

// An out-of-range row gives -1, which PrcInstrumentModel::fill treats as no stave.
int PrcStaveModel::stave(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].first : -1;
}

int PrcStaveModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PrcStaveModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant PrcStaveModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || stave(index.row()) < 0) return {};
    return rows_[static_cast<std::size_t>(index.row())].second;
}

QVariant PrcStaveModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole ? QVariant(title_) : QVariant();
}

void PrcInstrumentModel::fill(ProjectEntry* entry, int stave) {
    beginResetModel();
    entry_ = entry;
    stave_ = stave;
    endResetModel();
}

// Null when no entry is set or the stave index is outside the entry's instruments.
std::vector<scorecore::CMidiInstr>* PrcInstrumentModel::records() const {
    if (entry_ == nullptr || stave_ < 0 || stave_ >= static_cast<int>(entry_->instruments.size())) return nullptr;
    return &entry_->instruments[static_cast<std::size_t>(stave_)];
}

int PrcInstrumentModel::key(int row) const {
    const auto* list = records();
    if (list == nullptr || row < 0 || row >= static_cast<int>(list->size())) return -1;
    const auto& record = (*list)[static_cast<std::size_t>(row)];
    // A record without a percussion note gives -1, and the key column stays blank.
    return record.hasPercNote() ? record.PercNote : -1;
}

bool PrcInstrumentModel::setKey(int row, int key) {
    auto* list = records();
    // Keys are limited to 0 to 127, so the narrowing to uint8_t below loses nothing.
    if (list == nullptr || row < 0 || row >= static_cast<int>(list->size()) || key < 0 || key > 127) return false;
    (*list)[static_cast<std::size_t>(row)].PercNote = static_cast<std::uint8_t>(key);
    emit dataChanged(index(row, 0), index(row, 0));
    return true;
}

void PrcInstrumentModel::setTitles(QString key, QString name) {
    titles_[0] = std::move(key);
    titles_[1] = std::move(name);
}

int PrcInstrumentModel::rowCount(const QModelIndex& parent) const {
    const auto* list = records();
    return parent.isValid() || list == nullptr ? 0 : static_cast<int>(list->size());
}

int PrcInstrumentModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PrcInstrumentModel::data(const QModelIndex& index, int role) const {
    // The row check against rowCount also guarantees that records() is non-null for the name
    // column below.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
    if (index.column() == 0) {
        const int mapped = key(index.row());
        return mapped < 0 ? QString() : stpPrcKeyText(mapped);
    }
    return QString::fromStdString(cnvPercussionRecordShownName((*records())[static_cast<std::size_t>(index.row())], qvp3ui::uiString));
}

QVariant PrcInstrumentModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only columns 0 and 1 have titles, so indexing titles_ stays in range.
    if (orientation != Qt::Horizontal || section < 0 || section > 1 || role != Qt::DisplayRole) return {};
    return titles_[section];
}

}  // namespace qvp3
