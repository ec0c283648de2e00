#include "qvp3_shell/keyboard_filter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/qt_message_target.h"

namespace qvp3 {

namespace {
constexpr int kHelpButton = 9;
}

KeyboardFilter::KeyboardFilter(MainWindow& window) : QObject(&window), window_(window) {}

bool KeyboardFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // F1 belongs to an open modeless dialog: the program's own help key
        // must not take it first.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && window_.app().modelessDialog) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    // A key event that a widget leaves passes on to its parents, and this
    // filter sees it at each: it is handled once, where it was sent first.
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (watched != first) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool down = event->type() == QEvent::KeyPress;
    if (key->key() == Qt::Key_F1 && down) {
        QWidget* dialog = window_.app().modelessDialog;
        if (!dialog) return false;
        // The dialog's help command is its Help button (9), which knows the
        // dialog's topic. Pressed once this key has been handled: the help
        // may show a box, which must not run inside the key's delivery.
        auto* help = qvp3ui::findControl<QAbstractButton>(*dialog, kHelpButton);
        if (help && help->isEnabled()) {
            QMetaObject::invokeMethod(help, [button = QPointer<QAbstractButton>(help)] {
                if (button && button->isEnabled()) button->click();
            }, Qt::QueuedConnection);
        }
        return true;
    }
    if ((key->key() == Qt::Key_F5 || key->key() == Qt::Key_F7) && !key->isAutoRepeat()) {
        window_.target().send(down ? WM_KEYDOWN : WM_KEYUP, static_cast<platform::WParam>(key->key()), 1);
    }
    return false;
}

void installKeyboardFilter(MainWindow& window) { qApp->installEventFilter(new KeyboardFilter(window)); }

}  // namespace qvp3
