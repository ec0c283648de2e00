/*
 * Lists an entry's voices as a three-column table: the voice's name and icon, its channel, and its
 * instrument. fill rebuilds the row store (rows_) from the entry's voice counts, and each row
 * carries its stave and voice packed into one integer. data unpacks that pair through voiceOf and
 * asks the entry for the channel and program on every call. Because nothing else is cached,
 * refresh only has to emit dataChanged after the entry's settings change. The entry pointer is
 * kept, not owned, and must stay valid until the next fill.
 */
#include "chp_voice_model.h"

#include "page_chp.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

ChpVoiceModel::ChpVoiceModel(QObject* parent) : QAbstractTableModel(parent) {}

void ChpVoiceModel::fill(const ProjectEntry* entry, int staves) {
    beginResetModel();
    entry_ = entry;
    rows_.clear();
    if (entry != nullptr) {
        // Also sets column 0's header item in rows_, which headerData reads back.
        cnvSetListColumnTitle(*entry, rows_);
        // The counts come from the project file: only voices the entry has are asked for.
        const int known = std::min(staves, static_cast<int>(entry->voiceCounts.size()));
        for (int s = 0; s < known; ++s) {
            for (int v = 0; v < entry->voiceCounts[static_cast<std::size_t>(s)]; ++v) {
                // Passing the current row count appends each voice in stave-then-voice order.
                cnvFillVoiceList(*entry, s, v, rows_, rows_.rowCount());
            }
        }
    }
    endResetModel();
}

void ChpVoiceModel::refresh() {
    // With no rows, nothing is emitted, since index(-1, ...) would be invalid.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

std::pair<int, int> ChpVoiceModel::voiceOf(int row) const {
    const QStandardItem* item = rows_.item(row);
    if (item == nullptr) return {-1, -1};
    // Low 16 bits hold the stave and high 16 bits the voice; the value is made unsigned so the
    // shift brings in no sign bits. For example, 0x00020001 gives stave 1, voice 2.
    const auto packed = static_cast<unsigned>(item->data(kVoiceRowDataRole).toInt());
    return {static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16)};
}

int ChpVoiceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.rowCount(); }

int ChpVoiceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant ChpVoiceModel::data(const QModelIndex& index, int role) const {
    // Before any fill, and for rows past the store, every role answers with an empty variant.
    if (entry_ == nullptr || !index.isValid() || index.row() >= rows_.rowCount()) return {};
    const auto [stave, voice] = voiceOf(index.row());
    if (index.column() == 0) {
        if (role == Qt::DisplayRole) return rows_.item(index.row())->text();
        if (role == Qt::DecorationRole) return rows_.item(index.row())->icon();
        return {};
    }
    if (index.column() == 1) {
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const int channel = stpChpVoiceChannel(*entry_, stave, voice);
        // A negative channel shows blank; channel 9 shows as "10".
        return channel < 0 ? QString() : QString::number(channel + 1);
    }
    if (role != Qt::DisplayRole) return {};
    // A percussion stave names no program.
    if (entry_->isPercussionStave(stave)) return QString::fromStdString(qvp3ui::uiString(kStrPercussion));
    const int program = stpChpVoiceProgram(*entry_, stave, voice);
    // Programs outside 0 to 127 show blank; program 0 maps to kStrFirstInstrument itself.
    if (program < 0 || program > 127) return QString();
    return QString::fromStdString(qvp3ui::uiString(kStrFirstInstrument + program));
}

QVariant ChpVoiceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: {
        const QStandardItem* title = rows_.horizontalHeaderItem(0);
        // Falls back to the stave column's string when fill set no title, as after a null entry.
        return title != nullptr ? title->text() : QString::fromStdString(qvp3ui::uiString(kStrStaveColumn));
    }
    case 1: return QString::fromStdString(qvp3ui::uiString(kStrChannelColumn));
    case 2: return QString::fromStdString(qvp3ui::uiString(kStrInstrumentColumn));
    default: return {};
    }
}

}  // namespace qvp3
