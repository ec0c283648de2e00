/*
 * Selects a list row whenever one of its attached number edits gains keyboard focus. attach stores
 * the edit's row number in a property and installs this object as the edit's event filter, and
 * eventFilter turns each FocusIn into a change of the list's current row. The active callback,
 * when given, can switch this off. The filter never consumes the event, so the edit still gets its
 * focus.
 */
#include "qvp3_ui/number_edit_rows.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QWidget>

namespace qvp3ui {

NumberEditRows::NumberEditRows(QAbstractItemView& list, std::function<bool()> active, QObject* parent)
    : QObject(parent), list_(&list), active_(std::move(active)) {}

void NumberEditRows::attach(QWidget& edit, int row) {
    edit.setProperty(kNumberRowProperty, row);
    edit.installEventFilter(this);
}

bool NumberEditRows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn || !list_ || (active_ && !active_())) return false;
    QAbstractItemModel* model = list_->model();
    const int row = watched->property(kNumberRowProperty).toInt();
    if (model == nullptr || row < 0 || row >= model->rowCount()) return false;
    QItemSelectionModel* selection = list_->selectionModel();
    const Qt::KeyboardModifiers held = QApplication::keyboardModifiers();
    auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    // Without Shift or Ctrl held, the old selection is cleared, so only this row stays selected;
    // with either held, the row is added to the selection.
    if (!(held & (Qt::ShiftModifier | Qt::ControlModifier))) flags |= QItemSelectionModel::Clear;
    selection->setCurrentIndex(model->index(row, 0), flags);
    return false;
}

}  // namespace qvp3ui
