#include "qvp3_ui/dialog_placement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qvp3ui {

namespace {

bool isDialogWindow(const QWidget& widget) {
    if (!widget.isWindow()) return false;
    const Qt::WindowType type = widget.windowType();
    return qobject_cast<const QDialog*>(&widget) != nullptr || type == Qt::Dialog || type == Qt::Tool;
}

QWidget* dialogOwner(QWidget& dialog) {
    QWidget* owner = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : QApplication::activeWindow();
    return owner == &dialog ? nullptr : owner;
}

// The smaller of the two moves that bring [start, start + length) into
// [low, high); the start wins when the length does not fit.
int intoRange(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

// Moves the dialog, its frame at frame, into the available area of its
// screen; one larger than that keeps its top left corner on it.
void keepInside(QWidget& dialog, const QWidget* owner, const QRect& frame) {
    QScreen* screen = owner != nullptr ? owner->screen() : dialog.screen();
    if (QScreen* at = QGuiApplication::screenAt(frame.center())) screen = at;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QPoint topLeft(intoRange(frame.left(), frame.width(), area.left(), area.left() + area.width()),
                         intoRange(frame.top(), frame.height(), area.top(), area.top() + area.height()));
    if (topLeft != dialog.frameGeometry().topLeft()) dialog.move(topLeft);
}

class DialogPlacement : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!isDialogWindow(*widget)) return false;
        if (type == QEvent::Show) {
            appPlaceDialog(*widget);
        } else if (widget->isVisible()) {
            // A dialog's layout may still settle after it is shown, and some
            // grow on request: a new size must not push an edge off the
            // screen. The dialog stays where it is otherwise.
            keepInside(*widget, dialogOwner(*widget), widget->frameGeometry());
        }
        return false;
    }
};

}  // namespace

void appPlaceDialog(QWidget& dialog) {
    QWidget* owner = dialogOwner(dialog);
    QRect frame = dialog.frameGeometry();
    if (!dialog.testAttribute(Qt::WA_Moved) && owner != nullptr && owner->isVisible()) {
        frame.moveCenter(owner->frameGeometry().center());
    }
    keepInside(dialog, owner, frame);
}

void appKeepDialogsOnScreen() {
    static QPointer<DialogPlacement> placement;
    if (!placement.isNull() || QCoreApplication::instance() == nullptr) return;
    placement = new DialogPlacement(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(placement);
}

}  // namespace qvp3ui
