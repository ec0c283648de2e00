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

class DialogPlacement : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (isDialogWindow(*widget)) appPlaceDialog(*widget);
        }
        return false;
    }
};

// The smaller of the two moves that bring [start, start + length) into
// [low, high); the start wins when the length does not fit.
int intoRange(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

void appPlaceDialog(QWidget& dialog) {
    QWidget* owner = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : QApplication::activeWindow();
    if (owner == &dialog) owner = nullptr;
    QRect frame = dialog.frameGeometry();
    if (!dialog.testAttribute(Qt::WA_Moved) && owner != nullptr && owner->isVisible()) {
        frame.moveCenter(owner->frameGeometry().center());
    }
    QScreen* screen = owner != nullptr ? owner->screen() : dialog.screen();
    if (QScreen* at = QGuiApplication::screenAt(frame.center())) screen = at;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QPoint topLeft(intoRange(frame.left(), frame.width(), area.left(), area.left() + area.width()),
                         intoRange(frame.top(), frame.height(), area.top(), area.top() + area.height()));
    if (topLeft != dialog.frameGeometry().topLeft()) dialog.move(topLeft);
}

void appKeepDialogsOnScreen() {
    static QPointer<DialogPlacement> placement;
    if (!placement.isNull() || QCoreApplication::instance() == nullptr) return;
    placement = new DialogPlacement(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(placement);
}

}  // namespace qvp3ui
