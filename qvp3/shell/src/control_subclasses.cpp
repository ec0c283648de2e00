/*
 * Turns left mouse presses and releases, and non-repeating space presses and releases, on attached
 * buttons into WM_KEYDOWN and WM_KEYUP messages. Each message carries the key stored on the button
 * and is posted to one message target. Nothing is posted while the active test is missing or
 * false, and the events always reach the buttons too.
 */
#include "qvp3_shell/control_subclasses.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>

namespace qvp3 {
namespace {

// Each attached button keeps its key under this property name.
constexpr const char* kKeyProperty = "qvp3TransportKey";

}  // namespace

TransportKeyButtons::TransportKeyButtons(platform::MessageTarget& target, ActiveTest active, QObject* parent)
    : QObject(parent), target_(target), active_(std::move(active)) {}

// Several buttons can share one filter, each carrying its own key.
void TransportKeyButtons::attach(QAbstractButton& button, Qt::Key key) {
    button.setProperty(kKeyProperty, static_cast<int>(key));
    button.installEventFilter(this);
}

bool TransportKeyButtons::eventFilter(QObject* watched, QEvent* event) {
    if (!active_ || !active_()) return false;
    std::optional<bool> down;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            down = event->type() == QEvent::MouseButtonPress;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is ignored, so holding space gives one key-down and one key-up.
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) down = event->type() == QEvent::KeyPress;
        break;
    }
    default: break;
    }
    if (down) {
        // Posted, so the button has handled its own event first.
        const auto key = static_cast<platform::WParam>(watched->property(kKeyProperty).toInt());
        target_.post(*down ? WM_KEYDOWN : WM_KEYUP, key, 1);
    }
    // Returning false lets the button handle every event as usual.
    return false;
}

}  // namespace qvp3
