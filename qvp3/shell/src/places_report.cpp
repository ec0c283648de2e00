#include "qvp3_shell/places_report.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace qvp3 {

namespace {

// A toolbar makes its buttons itself: they go by their action's name.
QString nameOf(const QWidget& control) {
    if (!control.objectName().isEmpty()) return control.objectName();
    const auto* button = qobject_cast<const QToolButton*>(&control);
    return button != nullptr && button->defaultAction() != nullptr ? button->defaultAction()->objectName() : QString();
}

QString textOf(const QWidget& control) {
    if (control.isWindow()) return control.windowTitle();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(&control)) return combo->currentText();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&control)) return spin->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(&control)) return group->title();
    return {};
}

// The view's and the delegate's own look of an item, which they keep to
// themselves, reached as their subclasses reach it.
struct ViewOptions : QAbstractItemView {
    using QAbstractItemView::initViewItemOption;
};
struct DelegateOptions : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};

// The place of a row's check box in the view's viewport, where the delegate
// takes a click on it (empty for a row without one): the space key is the
// program's play key, so a check box is switched by a click.
QRect checkBoxOf(const QAbstractItemView& view, const QModelIndex& index, const QRect& place) {
    const auto* delegate = qobject_cast<const QStyledItemDelegate*>(view.itemDelegateForIndex(index));
    if (delegate == nullptr) return {};
    QStyleOptionViewItem option;
    (view.*&ViewOptions::initViewItemOption)(&option);
    option.rect = place;
    (delegate->*&DelegateOptions::initStyleOption)(&option, index);
    if (!(option.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
    const QWidget* widget = option.widget != nullptr ? option.widget : &view;
    return widget->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
}

class Report {
public:
    explicit Report(QWidget& window)
        : window_(window), id_(QString::number(window.winId())), scale_(window.devicePixelRatioF()) {}

    // A place within the window, in logical pixels.
    void add(const QString& name, const QRect& place, const QString& marks, const QString& text) {
        // The window's own pixels: a scaled screen has more of them.
        const QRect pixels =
            QRectF(QPointF(place.topLeft()) * scale_, QSizeF(place.size()) * scale_).toAlignedRect();
        QString shown = text;
        shown.replace('\n', ' ').replace('\r', ' ');
        QString named = name;
        named.replace(' ', '_');  // the name stays one field
        text_ += id_ + ' ' + named + ' ' + QString::number(pixels.x()) + ' ' + QString::number(pixels.y()) + ' ' +
                 QString::number(pixels.width()) + ' ' + QString::number(pixels.height()) + ' ' +
                 (marks.isEmpty() ? QStringLiteral("-") : marks) + ' ' + shown + '\n';
    }

    void addControl(QWidget& control, const QString& name) {
        QString marks;
        if (control.isEnabled()) marks += 'e';
        if (control.hasFocus()) marks += 'f';
        const auto* button = qobject_cast<const QAbstractButton*>(&control);
        if (button != nullptr && button->isCheckable() && button->isChecked()) marks += 'c';
        add(name, QRect(control.mapTo(&window_, QPoint(0, 0)), control.size()), marks, textOf(control));
    }

    // The rows under parent that lie in the view, and below them the rows
    // of the expanded ones.
    void addRows(QAbstractItemView& view, const QModelIndex& parent, const QString& prefix) {
        const QAbstractItemModel* model = view.model();
        const auto* tree = qobject_cast<const QTreeView*>(&view);
        const QRect inView = view.viewport()->rect();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QString name = prefix + QString::number(row);
            const QRect place = view.visualRect(index);
            if (place.intersects(inView)) {
                QString marks;
                if (model->flags(index) & Qt::ItemIsEnabled) marks += 'e';
                if (view.currentIndex().isValid() && view.currentIndex().siblingAtColumn(0) == index) marks += 'f';
                if (view.selectionModel() != nullptr && view.selectionModel()->isSelected(index)) marks += 's';
                if (index.data(Qt::CheckStateRole) == Qt::Checked) marks += 'c';
                const QString text = index.data(Qt::DisplayRole).toString();
                add(name, QRect(view.viewport()->mapTo(&window_, place.topLeft()), place.size()), marks, text);
                const QRect box = checkBoxOf(view, index, place);
                if (!box.isEmpty()) {
                    const QRect inWindow(view.viewport()->mapTo(&window_, box.topLeft()), box.size());
                    add(name + QStringLiteral("/check"), inWindow, marks, text);
                }
            }
            if (tree != nullptr && tree->isExpanded(index)) addRows(view, index, name + '.');
        }
    }

    QString text() const { return text_; }

private:
    QWidget& window_;
    QString id_;
    qreal scale_;
    QString text_;
};

}  // namespace

QString appPlacesReport(QWidget& window) {
    Report report(window);
    report.addControl(window, window.objectName().isEmpty() ? QStringLiteral("window") : window.objectName());
    for (QWidget* control : window.findChildren<QWidget*>()) {
        // A dialog is a window of its own, with a report of its own.
        if (control->window() != &window || !control->isVisible()) continue;
        const QString name = nameOf(*control);
        if (name.isEmpty() || name.startsWith(QStringLiteral("qt_"))) continue;  // Qt's own parts of a control
        report.addControl(*control, name);
        auto* view = qobject_cast<QAbstractItemView*>(control);
        if (view != nullptr && view->model() != nullptr) report.addRows(*view, view->rootIndex(), name + ':');
    }
    return report.text();
}

void appStartPlacesReport() {
    const QString file = qEnvironmentVariable(kPlacesVariable);
    if (file.isEmpty()) return;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [file] {
        QString text;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) text += appPlacesReport(*window);
        }
        // Written whole and renamed into place: a reader never sees half a
        // report. Rewritten on every tick, so that a report newer than a
        // moment shows the window after it.
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(text.toUtf8());
            out.commit();
        }
    });
    timer->start(100);
}

namespace {

// The ticks of the stall report; null without it.
struct Stalls {
    QString file;
    QElapsedTimer clock;
    qint64 loopStart = -1;  // when the ticks began counting
    qint64 last = -1;
    qint64 longest = 0;
};
Stalls* g_stalls = nullptr;

void writeStalls(const Stalls& stalls) {
    QSaveFile out(stalls.file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QStringLiteral("loop_ms %1\nstart_ms %2\n").arg(stalls.longest).arg(stalls.loopStart).toUtf8());
        out.commit();
    }
}

}  // namespace

void appStartStallReport() {
    const QString file = qEnvironmentVariable(kStallsVariable);
    if (file.isEmpty() || g_stalls != nullptr) return;
    g_stalls = new Stalls{file, {}, -1, -1, 0};
    g_stalls->clock.start();
    auto* timer = new QTimer(qApp);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, qApp, [] {
        Stalls& stalls = *g_stalls;
        // Ticks of the start-up before the window is up do not count.
        if (stalls.loopStart < 0) return;
        const qint64 now = stalls.clock.elapsed();
        const qint64 gap = now - std::max(stalls.last, stalls.loopStart);
        stalls.last = now;
        if (gap <= stalls.longest) return;
        stalls.longest = gap;
        writeStalls(stalls);
    });
    timer->start(10);
}

void appStallReportOpeningStarts() {
    if (g_stalls == nullptr) return;
    g_stalls->loopStart = g_stalls->clock.elapsed();
    writeStalls(*g_stalls);
}

}  // namespace qvp3
