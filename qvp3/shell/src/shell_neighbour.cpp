/*
 * Forwards the shell's requests to the main window's user-interface thread, so that worker threads
 * can show boxes, drive the status bar and change the shared application state. Each method wraps
 * its work in onWindowThread. That helper runs the work at once on the user-interface thread; from
 * any other thread it blocks on a call sent to the window's message target and returns the work's
 * result. When there is no main window, it returns the given fallback instead. Play position,
 * tempo and stop only post a message, so the caller never waits for the window.
 * appRefuseWorkerQuestions switches the window's target between refusing and accepting these sent
 * calls.
 */
#include "qvp3_shell/shell_neighbour.h"

#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <memory>

#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/menus.h"
#include "qvp3_shell/shell_utils.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/qt_message_target.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

// The result is an intptr_t, so one path serves both value-returning and void work; void callers
// return 0 from their lambda and discard it.
std::intptr_t ShellNeighbour::onWindowThread(std::function<std::intptr_t()> work, std::intptr_t unanswered) {
    if (qvp3ui::onUiThread()) return work();
    MainWindow* window = app_.mainWindow;
    // Without a window nothing could run the work, so the caller gets `unanswered`; for question
    // boxes that is kIdCancel.
    if (window == nullptr) return unanswered;
    return window->messageTarget().sendCall(
        kWmShellCall,
        [work = std::move(work)] {
            // Marks everything the work does as asked on behalf of a worker for its whole run,
            // boxes included.
            const qvp3ui::WorkerQuestionScope scope;
            return work();
        },
        unanswered);
}

std::string ShellNeighbour::languageString(int id) { return qvp3ui::uiString(id); }

int ShellNeighbour::appQuestionBox(int stringId, int buttons) {
    // With no window the caller reads kIdCancel, as if the user had declined.
    return static_cast<int>(
        onWindowThread([stringId, buttons] { return qvp3ui::appQuestionBox(stringId, {}, buttons); }, kIdCancel));
}

void ShellNeighbour::closeProject() {
    onWindowThread(
        [this] {
            // The no-question code closes without asking the user anything further.
            if (app_.mainWindow) app_.mainWindow->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
            return 0;
        },
        0);
}

void ShellNeighbour::appSetStatusParts(int parts) {
    onWindowThread(
        [this, parts] {
            if (app_.mainWindow) app_.mainWindow->setStatusParts(parts);
            return 0;
        },
        0);
}

void ShellNeighbour::appCreateStatusProgress(int maximum) {
    onWindowThread(
        [this, maximum] {
            if (!app_.mainWindow) return 0;
            QProgressBar* bar = app_.mainWindow->statusProgress();
            bar->setRange(0, maximum);
            bar->setValue(0);
            bar->setVisible(true);
            return 0;
        },
        0);
}

void ShellNeighbour::appDestroyStatusProgress() {
    onWindowThread(
        [this] {
            if (app_.mainWindow) app_.mainWindow->statusProgress()->setVisible(false);
            return 0;
        },
        0);
}

int ShellNeighbour::appSetStatusProgress(int position, int maximum) {
    // Returns the bar's previous maximum. A negative maximum is treated as 0. Example: position
    // 150 with maximum 100 sets the range to 0..100 and the value to 100; if the old range was
    // 0..40, the call returns 40.
    return static_cast<int>(onWindowThread(
        [this, position, maximum]() -> std::intptr_t {
            if (!app_.mainWindow) return 0;
            QProgressBar* bar = app_.mainWindow->statusProgress();
            const int before = bar->maximum();
            bar->setRange(0, std::max(maximum, 0));
            // Held in the range, as the bar would ignore a position outside it.
            bar->setValue(std::clamp(position, 0, std::max(maximum, 0)));
            return before;
        },
        0));
}

void ShellNeighbour::setStatusText(int part, std::string_view text) {
    onWindowThread(
        [this, part, shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
            if (app_.mainWindow) app_.mainWindow->setStatusText(part, shown);
            return 0;
        },
        0);
}

bool ShellNeighbour::templateKeysDown() {
    return onWindowThread(
               [] {
                   const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
                   // True only while both Ctrl and Shift are held; either key alone gives false.
                   return static_cast<std::intptr_t>((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier));
               },
               0) != 0;
}

bool ShellNeighbour::appDeleteConvertedFiles(std::string_view extension, const std::filesystem::path& folder) {
    // The project's title is read on the window's thread; the files go on the caller's.
    auto title = std::make_shared<std::string>();
    // If there is no window or no project, the title stays empty and the deletion goes on with
    // that empty title.
    onWindowThread(
        [this, title] {
            if (app_.project) *title = app_.project->data.ProjectTitle;
            return 0;
        },
        0);
    return qvp3::appDeleteConvertedFiles(extension, folder, *title);
}

// Read directly on the caller's thread, unlike the setters below, which write on the window's
// thread.
std::filesystem::path ShellNeighbour::projectsRoot() { return app_.projectsRoot; }

void ShellNeighbour::setProjectFolder(const std::filesystem::path& folder) {
    onWindowThread(
        [this, folder] {
            app_.projectFolder = folder;
            return 0;
        },
        0);
}

void ShellNeighbour::setLastProject(const std::filesystem::path& file) {
    onWindowThread(
        [this, file] {
            app_.lastProject = file;
            return 0;
        },
        0);
}

int ShellNeighbour::appTextBox(std::string_view text, int kind, int buttons) {
    return static_cast<int>(onWindowThread(
        [text = std::string(text), kind, buttons]() -> std::intptr_t {
            if (kind == kBoxQuestion) return qvp3ui::appQuestionBox(0, text, buttons);
            if (kind == kBoxWarning) return qvp3ui::appWarningBox(0, text, buttons);
            qvp3ui::appInfoBox(0, text);
            return kIdOk;
        },
        kIdCancel));
}

void ShellNeighbour::appUpdateStepMenuItems(int step) {
    onWindowThread(
        [this, step] {
            if (app_.mainWindow) app_.mainWindow->stepHost().updateStepMenuItems(step);
            return 0;
        },
        0);
}

// Acts directly on the message target, with no hop to the window thread.
void ShellNeighbour::appRefuseWorkerQuestions(bool refuse) {
    MainWindow* window = app_.mainWindow;
    if (window == nullptr) return;
    if (refuse) {
        // While refusing, shell calls sent to the window are answered with kIdCancel, and any
        // boxes workers already have open are closed.
        window->messageTarget().refuse(kWmShellCall, kIdCancel);
        qvp3ui::closeWorkerBoxes();
    } else {
        window->messageTarget().accept(kWmShellCall);
    }
}

void ShellNeighbour::appRunWhileAnswering(const std::function<void()>& work) {
    // Without a window, or off the user-interface thread, the work simply runs inline.
    if (app_.mainWindow == nullptr || !qvp3ui::onUiThread()) {
        work();
        return;
    }
    // The measuring of the playing times takes the score engine too.
    const PlayTimesPause measuring(*app_.project);
    qvp3ui::runWhileAnswering(work);
}

void ShellNeighbour::updateTransportControls() {
    onWindowThread(
        [this] {
            if (app_.mainWindow) app_.mainWindow->updateTransport();
            return 0;
        },
        0);
}

void ShellNeighbour::setPauseMenuText(int stringId) {
    onWindowThread(
        [this, stringId] {
            if (app_.mainWindow)
                app_.mainWindow->action(cmd::kPlay)->setText(QString::fromStdString(qvp3ui::uiString(stringId)));
            return 0;
        },
        0);
}

void ShellNeighbour::layoutProfileBar(int mode) {
    onWindowThread(
        [this, mode] {
            if (app_.mainWindow) app_.mainWindow->layoutProfileBar(mode);
            return 0;
        },
        0);
}

// The second argument is ignored. Posting does not wait, so the player thread is never held up by
// the window.
void ShellNeighbour::showPlayPosition(std::int32_t ms, int) {
    // May come from the player thread: the window hears it by a posted message.
    if (app_.mainTarget) app_.mainTarget->post(kWmShowPosition, static_cast<platform::WParam>(ms), 0);
}

void ShellNeighbour::setTempoTrackbar(int value) {
    if (app_.mainTarget) app_.mainTarget->post(kWmShowPosition, static_cast<platform::WParam>(value), 0);
}

void ShellNeighbour::postStop() {
    // The program's own stop goes through even when the file has gone idle meanwhile.
    if (app_.mainTarget)
        app_.mainTarget->post(platform::WM_COMMAND, qvp3ui::makeCommandWParam(cmd::kStop, cmd::kCodeNoQuestion), 0);
}

}  // namespace qvp3
