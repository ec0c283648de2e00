/*
 * Fills and lays out the window's left list area: controls are found by their ids, shown or hidden
 * with the project, and the count and disc bars take their values from the project.
 * appLimitSplitter keeps the first splitter handle between kSplitterMinimum and half the window
 * width, remembering the last accepted position in a property on the splitter and restoring it
 * after a move outside that range.
 */
#include "qvp3_shell/list_area.h"

#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

#include "qvp3_shell/file_list_edit.h"
#include "qvp3_shell/file_list_view.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {
namespace {

// A window without that label leaves the text unset.
void setText(QWidget& window, int id, const std::string& text) {
    if (auto* label = qvp3ui::findControl<QLabel>(window, id)) label->setText(QString::fromStdString(text));
}

QProgressBar* bar(QWidget& window, int id) { return qvp3ui::findControl<QProgressBar>(window, id); }

}  // namespace

void appLayoutLeftPanel(QWidget& window, bool projectOpen) {
    for (int id : {kIdListCaption, kIdFileList, kIdAddPathCheck, kIdFileCountText, kIdFileCountBar, kIdDiscText,
                   kIdDiscBar}) {
        if (QWidget* control = qvp3ui::findControl(window, id)) control->setVisible(projectOpen);
    }
    if (auto* list = qvp3ui::findControl<QTreeView>(window, kIdFileList); list != nullptr && projectOpen) {
        appSetFileListColumns(*list);
    }
}

void appShowFileCount(QWidget& window, const Project& project, ShellServices& shell) {
    setText(window, kIdFileCountText, appFileCountText(project, shell));
    if (QProgressBar* count = bar(window, kIdFileCountBar)) {
        // The count is clamped to the bar's range: 120 files on a bar whose maximum is 99 shows a
        // full bar.
        count->setValue(std::min(project.fileNum(), count->maximum()));
    }
}

void appShowDiscUsage(QWidget& window, const Project& project, ShellServices& shell) {
    const DiscUsage usage = appDiscUsage(project, shell);
    setText(window, kIdDiscText, usage.text);
    QProgressBar* disc = bar(window, kIdDiscBar);
    if (disc == nullptr) return;
    disc->setRange(0, usage.capacity);
    // The clamp keeps an overfull disc at a full bar, and the colour below tells it apart.
    disc->setValue(std::min(usage.seconds, usage.capacity));
    // The list area's bar colours; the bar turns red once the files no longer fit.
    disc->setStyleSheet(QString("QProgressBar { background: rgb(134,177,216); border: 1px solid rgb(56,98,135); }"
                                "QProgressBar::chunk { background: %1; }")
                            .arg(usage.overfull ? "rgb(255,0,0)" : "rgb(56,98,135)"));
}

void appSetWindowTitle(QWidget& window, std::string_view programName, bool projectOpen, std::string_view title) {
    window.setWindowTitle(QString::fromStdString(appWindowTitle(programName, projectOpen, title)));
}

// Both ends count: in a 1000-pixel window any x from kSplitterMinimum to 500 is accepted.
bool appSplitterAccepts(int x, int windowWidth) { return x >= kSplitterMinimum && x <= windowWidth / 2; }

void appLimitSplitter(QSplitter& splitter) {
    constexpr const char* kAccepted = "qvp3AcceptedSplit";
    // Until a move is accepted, the first pane's size at setup is the one restored.
    splitter.setProperty(kAccepted, splitter.sizes().value(0));
    QObject::connect(&splitter, &QSplitter::splitterMoved, &splitter, [&splitter](int position, int index) {
        if (index != 1) return;
        QWidget* window = splitter.window();
        // The splitter reports the handle within itself, so its offset in the window is added
        // before the check.
        const int x = position + splitter.mapTo(window, QPoint(0, 0)).x();
        if (appSplitterAccepts(x, window->width())) {
            splitter.setProperty(kAccepted, position);
            return;
        }
        QList<int> sizes = splitter.sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // The clamp keeps both panes within their old total: with 900 pixels and a stored 950, the
        // first pane gets 900 and the second 0.
        const int kept = std::clamp(splitter.property(kAccepted).toInt(), 0, total);
        sizes[0] = kept;
        sizes[1] = total - kept;
        splitter.setSizes(sizes);
    });
}

}  // namespace qvp3
