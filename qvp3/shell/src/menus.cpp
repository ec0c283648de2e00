/*
 * Keeps the Playback toggle item and the Project run item at the end of their submenus, and
 * provides small conversions the shell shows or reads. Menu items are found by the command number
 * stored as their object name. `putAtEnd` always removes the old item and the separator before it,
 * then re-adds both only when the step supplies a string. `appSelectStep` moves forward only
 * through steps that `available` accepts. The formatting and parsing helpers are pure and share no
 * state.
 */
#include "qvp3_shell/menus.h"

#include <QAction>
#include <QMenu>

#include <charconv>
#include <cstdio>

#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_shell/main_window.h"

namespace qvp3 {

namespace {

QAction* findItem(const QMenu& menu, int command) {
    const QString name = QString::number(command);
    for (QAction* a : menu.actions()) {
        if (a->objectName() == name) return a;
    }
    return nullptr;
}

// Removes command and the separator right before it.
void removeWithSeparator(QMenu& menu, int command) {
    QAction* item = findItem(menu, command);
    if (!item) return;
    const QList<QAction*> actions = menu.actions();
    const qsizetype at = actions.indexOf(item);
    menu.removeAction(item);
    // Only the separator is deleted; the command's item is just removed from the menu.
    if (at > 0 && actions[at - 1]->isSeparator()) {
        menu.removeAction(actions[at - 1]);
        delete actions[at - 1];
    }
}

void putAtEnd(MainWindow& window, Submenu which, int command, int stringId) {
    QMenu* menu = window.submenu(which);
    removeWithSeparator(*menu, command);
    // A string id of 0 means the step has no such item, so the menu is left without it.
    if (stringId == 0) return;
    menu->addSeparator();
    QAction* item = window.action(command);
    item->setText(QString::fromStdString(window.app().stringModule->string(stringId)));
    menu->addAction(item);
}

}  // namespace

void appUpdateToggleMenuItem(MainWindow& window, int step) {
    int text = 0;
    switch (step) {
    // Steps 6, 11 and 12 show the preview text, 7 and 8 tap tempo, and 13 start conversion; any
    // other step leaves `text` at 0 and the toggle item is dropped.
    case 6: case 11: case 12: text = kStrPreviewToggleMenu; break;
    case 7: case 8: text = kStrTapTempoToggleMenu; break;
    case 13: text = kStrStartConversionMenu; break;
    default: break;
    }
    putAtEnd(window, Submenu::Playback, cmd::kToggle, text);
}

void appUpdateRunMenuItem(MainWindow& window, int step) {
    putAtEnd(window, Submenu::Project, cmd::kRun, step == 13 ? kStrRunMenu : 0);
}

int appSelectStep(int from, int to, const std::function<bool(int)>& available, const std::function<void(int)>& select) {
    // An unchanged, negative or over-17 target is refused: the current step is returned and
    // `select` is not called.
    if (from == to || to > 17 || to < 0) return from;
    int target = to;
    // Only a forward move checks each step on the way; a backward move goes straight to `to`. For
    // example, from 3 to 6 with step 5 unavailable, the target is 4 and `select(4)` runs.
    if (to > from) {
        for (int step = from + 1; step <= to; ++step) {
            if (!available(step)) {
                target = step - 1;
                break;
            }
        }
    }
    if (target != from) select(target);
    return target;
}

std::string appFormatPlayTime(std::int64_t ms) {
    if (ms < 0) ms = 0;
    // Hours are dropped because minutes wrap at 60. For example, 3723456 ms gives minutes 62 % 60
    // = 2, seconds 3723 % 60 = 3 and millis 456, which format as "2:03:456".
    const auto minutes = static_cast<unsigned>((ms / 60000) % 60);
    const auto seconds = static_cast<unsigned>((ms / 1000) % 60);
    const auto millis = static_cast<unsigned>(ms % 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u:%03u", minutes, seconds, millis);
    return text;
}

std::string appFormatBarBeat(int bar, int beat) { return std::to_string(bar) + " : " + std::to_string(beat); }

int appNextPause(int pause, bool raise) {
    // Pause cycles through 0..10. Raising 10 gives 0 and lowering 0 gives 10; any value past
    // either end also wraps to the far end.
    if (raise) return pause >= 10 ? 0 : pause + 1;
    return pause <= 0 ? 10 : pause - 1;
}

// For example, 352800 bytes gives 2.0 seconds.
double appBytesToSeconds(std::uint64_t bytes) { return static_cast<double>(bytes) / 176400.0; }

namespace {

// The number a part begins with (after blanks, with its sign), as long as it
// is not 0; "0" itself is 0; anything else -1.
int intOfPart(std::string_view part) {
    // Checked first because a parsed 0 counts as failure below, so " 0" or "00" still give -1.
    if (part == "0") return 0;
    std::size_t at = 0;
    while (at < part.size() && (part[at] == ' ' || part[at] == '\t')) ++at;
    if (at < part.size() && part[at] == '+') ++at;
    int value = 0;
    const auto [end, error] = std::from_chars(part.data() + at, part.data() + part.size(), value);
    // Trailing text is ignored: " +12ab" gives 12, while "ab" or "+" give -1.
    return error == std::errc() && end != part.data() + at && value != 0 ? value : -1;
}

}  // namespace

void appParseIntPair(std::string_view text, int& first, int& second) {
    // The text splits at its first space, and the second part may start with more blanks. For
    // example, "3  7" gives 3 and 7, and "5" gives 5 and -1.
    const std::size_t space = text.find(' ');
    first = intOfPart(text.substr(0, space));
    second = space == std::string_view::npos ? -1 : intOfPart(text.substr(space + 1));
}

}  // namespace qvp3
