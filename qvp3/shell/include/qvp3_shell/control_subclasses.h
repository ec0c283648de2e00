// Transport buttons that act as a held key: each asks `active` (the project
// has files) before it does anything of its own; without it they are plain
// buttons.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>

#include "platform/message_target.h"

class QAbstractButton;

namespace qvp3 {

using ActiveTest = std::function<bool()>;

// Key down and up of a held key, as the main window hears them (wParam: the Qt key, lParam 1).
inline constexpr platform::MessageId WM_KEYDOWN = 0x0100;
inline constexpr platform::MessageId WM_KEYUP = 0x0101;

// Pressing an attached button (the left mouse button or the space key), after
// the button's own handling, tells the target window that the button's key
// went down; releasing it that the key went up. Holding the button is holding the key.
class TransportKeyButtons : public QObject {
    Q_OBJECT
public:
    TransportKeyButtons(platform::MessageTarget& target, ActiveTest active, QObject* parent = nullptr);
    void attach(QAbstractButton& button, Qt::Key key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::MessageTarget& target_;
    ActiveTest active_;
};

}  // namespace qvp3
