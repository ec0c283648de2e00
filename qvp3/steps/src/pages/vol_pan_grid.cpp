/*
 * Backs the volume and panorama lists with a table model, a delegate that puts a slider in each
 * row's slider column, and a header that marks the slider column with L, | and R. fill resets the
 * model and rebuilds its rows from an entry through the voice list routines. value and setValue
 * translate between the stored byte and the shown number, and setValue writes through the
 * project's pipeline before signalling the value and slider cells. Each slider is tagged with its
 * row and reports moves through the callback given to the delegate, so the page, not the model,
 * decides which rows a move changes.
 */
#include "vol_pan_grid.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QSlider>
#include <QStandardItemModel>

#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/number_edit_rows.h"

namespace qvp3 {

namespace {

// The scroll codes a slider reports: thumb tracking, and the end of it.
constexpr int kScrollTrack = 5;
constexpr int kScrollEnd = 8;

}  // namespace

// The name column's title starts as the stave column string; fill replaces it with the voice
// list's own first header title.
VolPanModel::VolPanModel(bool panorama, QObject* parent)
    : QAbstractTableModel(parent),
      panorama_(panorama),
      nameTitle_(QString::fromStdString(qvp3ui::uiString(kStrStaveColumn))) {}

void VolPanModel::fill(ProjectEntry* entry) {
    // The reset brackets the whole rebuild, so views drop every index and persistent editor of the
    // old rows; the sliders have to be reopened after each fill.
    beginResetModel();
    rows_.clear();
    entry_ = entry;
    if (entry != nullptr) {
        // The voice list's own rules decide which voices are listed and how
        // they are named; its rows carry the stave and voice.
        QStandardItemModel list;
        // The scratch model only lends the column title and each voice's text and icon; it goes
        // away at the end of this block.
        cnvSetListColumnTitle(*entry, list);
        nameTitle_ = list.horizontalHeaderItem(0)->text();
        const int staves = static_cast<int>(entry->voiceCounts.size());
        for (int s = 0; s < staves; ++s) {
            for (int v = 0; v < entry->voiceCounts[static_cast<std::size_t>(s)]; ++v) {
                // Each voice is offered at the current row count; when cnvFillVoiceList returns
                // false the voice gets no row, so row numbers stay dense and need not match voice
                // numbers. When it accepts, the new last item gives the row's name and icon.
                if (!cnvFillVoiceList(*entry, s, v, list, list.rowCount())) continue;
                const QStandardItem* item = list.item(list.rowCount() - 1);
                rows_.push_back(Row{s, v, item->text(), item->icon()});
            }
        }
    }
    endResetModel();
}

const VoicePlayRecord* VolPanModel::record(int row) const {
    // Looked up afresh on each call, so values follow the entry's current record; null for no
    // entry or an out-of-range row, otherwise whatever the entry returns for the row's stave and
    // voice.
    if (entry_ == nullptr || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return entry_->voiceRecord(r.stave, r.voice);
}

int VolPanModel::value(int row) const {
    const VoicePlayRecord* voice = record(row);
    if (voice == nullptr) return 0;
    // The byte is read unsigned, and panorama is centred by subtracting 64: stored 0 shows -64, 64
    // shows 0, 127 shows 63. Volume shows as stored; a row with no record shows 0.
    return panorama_ ? static_cast<std::uint8_t>(voice->panorama) - 64 : static_cast<std::uint8_t>(voice->volume);
}

bool VolPanModel::setValue(int row, int shown) {
    // The range is checked against minimum and maximum, so on the panorama page 64 is refused and
    // -64 accepted.
    if (record(row) == nullptr || shown < minimum() || shown > maximum()) return false;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    PipelineServices& pipeline = entry_->project->pipeline();
    if (panorama_) {
        // Adds back the 64 that value takes away: shown -64..63 stores 0..127, e.g. shown 10
        // stores 74.
        pipeline.cnvEntrySetVoicePanorama(*entry_, shown + 64, r.stave, r.voice);
    } else {
        pipeline.cnvEntrySetVoiceVolume(*entry_, shown, r.stave, r.voice);
    }
    // Value and slider are neighbouring columns, so this one range covers both cells; the name is
    // unchanged.
    emit dataChanged(index(row, kValueColumn), index(row, kSliderColumn));
    return true;
}

int VolPanModel::controlId(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return 0;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    // Example: stave 2, voice 1 gives (1 << 16) | 2 = 65538.
    return static_cast<int>((static_cast<unsigned>(r.voice) << 16) | (static_cast<unsigned>(r.stave) & 0xFFFF));
}

int VolPanModel::stave(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].stave : -1;
}

int VolPanModel::voice(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].voice : -1;
}

int VolPanModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int VolPanModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant VolPanModel::data(const QModelIndex& index, int role) const {
    // The slider column answers only EditRole, which setEditorData reads; it has no display text,
    // the slider alone shows the value.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const int row = index.row();
    if (index.column() == kNameColumn && role == Qt::DisplayRole) return rows_[static_cast<std::size_t>(row)].name;
    if (index.column() == kNameColumn && role == Qt::DecorationRole) return rows_[static_cast<std::size_t>(row)].icon;
    if (index.column() == kValueColumn && role == Qt::DisplayRole) return QString::number(value(row));
    if (index.column() == kValueColumn && role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (index.column() == kSliderColumn && role == Qt::EditRole) return value(row);
    return {};
}

QVariant VolPanModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Rows have no header titles.
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        if (section == kNameColumn) return nameTitle_;
        if (section == kValueColumn) return valueTitle_;
        // The slider column has no title text; on the panorama page PanHeader draws its marks over
        // the painted section.
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(section == kValueColumn ? Qt::AlignRight | Qt::AlignVCenter
                                                           : Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

VolPanSliderDelegate::VolPanSliderDelegate(MovedFn onMoved, QObject* parent)
    : QStyledItemDelegate(parent), onMoved_(std::move(onMoved)) {}

QWidget* VolPanSliderDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    // The static cast relies on the delegate being installed only on views whose model is a
    // VolPanModel.
    const auto* model = static_cast<const VolPanModel*>(index.model());
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::number(model->controlId(index.row())));
    // Taking the focus, the slider selects its row in the list (as its number edit did).
    if (auto* list = parent != nullptr ? qobject_cast<QAbstractItemView*>(parent->parentWidget()) : nullptr) {
        constexpr const char* kRowsName = "qvp3NumberEditRows";
        auto* rows = static_cast<qvp3ui::NumberEditRows*>(list->findChild<QObject*>(kRowsName, Qt::FindDirectChildrenOnly));
        if (rows == nullptr) {
            rows = new qvp3ui::NumberEditRows(
                *list,
                [] {
                    StepPageHost* host = stpPageHost();
                    return host != nullptr && host->project().fileNum() > 0;
                },
                list);
            rows->setObjectName(kRowsName);
        }
        rows->attach(*slider, index.row());
    } else {
        // Without a list view the row is stored directly in the property that the page's scroll
        // handler reads to find the row.
        slider->setProperty(qvp3ui::kNumberRowProperty, index.row());
    }
    // The range matches the model's, so the later setEditorData can hold any shown value, -64..63
    // or 0..127.
    slider->setRange(model->minimum(), model->maximum());
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setAutoFillBackground(true);
    QPalette palette = slider->palette();
    palette.setColor(QPalette::Window, kPageBackground);
    slider->setPalette(palette);
    QSlider* self = slider;
    // Every value change, from drag, keys or wheel, is reported with the tracking code;
    // setEditorData and the page's own syncing block signals, so their sets are not reported.
    connect(slider, &QSlider::valueChanged, slider, [this, self](int position) {
        if (onMoved_) onMoved_(self, kScrollTrack, position);
    });
    // Releasing the thumb reports the end code with the final value, after the tracking calls.
    connect(slider, &QSlider::sliderReleased, slider, [this, self] {
        if (onMoved_) onMoved_(self, kScrollEnd, self->value());
    });
    return slider;
}

void VolPanSliderDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* slider = qobject_cast<QSlider*>(editor);
    if (slider == nullptr) return;
    // Blocked so loading the model's value does not run the move handler and write that value back
    // to the voice.
    const QSignalBlocker quiet(slider);
    slider->setValue(index.data(Qt::EditRole).toInt());
}

void PanHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The base paints the section and any title first; the marks go on top only in the slider
    // column.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (logicalIndex != VolPanModel::kSliderColumn) return;
    // A 5-pixel inset keeps L and R off the section edges; the three texts share one rectangle and
    // differ only in horizontal alignment.
    const QRect inner = rect.adjusted(5, 0, -5, 0);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    // save and restore keep the pen, font and clip from leaking into the painting of other
    // sections.
    painter->save();
    painter->setClipRect(rect);
    painter->setPen(QPen(palette().color(QPalette::ButtonText)));
    painter->setFont(font());
    painter->drawText(inner, flags | Qt::AlignLeft, QStringLiteral("L"));
    painter->drawText(inner, flags | Qt::AlignHCenter, QStringLiteral("|"));
    painter->drawText(inner, flags | Qt::AlignRight, QStringLiteral("R"));
    painter->restore();
}

}  // namespace qvp3
