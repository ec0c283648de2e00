/*
 * Shows the program's message boxes with QMessageBox, turning the Windows button flags into Qt
 * buttons and Qt's answer back into Windows answer values. File-level globals hold the language,
 * title, owner and test responder, which the setters fill at start-up, and the boxes opened for
 * another thread's question. Every box goes through showBox. It refuses off the user-interface
 * thread, lets a responder answer in place of a user, and otherwise runs the box modally while
 * FocusKeeper restores the focus afterwards. appMessageBoxCheck first consults the settings store,
 * and stores a ticked "do not ask again" there.
 */
#include "qvp3_ui/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cassert>
#include <cstdio>
#include <vector>

#include "platform/settings_store.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/language.h"

namespace qvp3ui {

namespace {

const LanguageModule* g_language = nullptr;
std::string g_programTitle;
QPointer<QWidget> g_owner;
BoxResponder g_responder;
// Boxes open for a question of another thread, and how deep such questions nest.
std::vector<QPointer<QMessageBox>> g_workerBoxes;
int g_workerQuestions = 0;

// Where the shell remembers switched-off questions.
constexpr std::string_view kDontAskKey = "DontShowMeThisDialogAgain";

QMessageBox::StandardButtons qtButtons(int buttons) {
    // The default-button flag is masked off first, so kMbYesNo | kMbDefButton2 still gives Yes and
    // No; any other value, kMbOk included, gives a single Ok.
    switch (buttons & ~qvp3::kMbDefButton2) {
    case qvp3::kMbYesNo: return QMessageBox::Yes | QMessageBox::No;
    case qvp3::kMbYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

int windowsAnswer(int qtAnswer) {
    switch (qtAnswer) {
    case QMessageBox::Yes: return qvp3::kIdYes;
    case QMessageBox::No: return qvp3::kIdNo;
    case QMessageBox::Cancel: return qvp3::kIdCancel;
    default: return qvp3::kIdOk;
    }
}

QWidget* boxOwner() {
    if (g_owner) return g_owner;
    return QApplication::activeWindow();
}

QMessageBox::Icon qtIcon(BoxKind kind) {
    switch (kind) {
    case BoxKind::Warning: return QMessageBox::Warning;
    case BoxKind::Question: return QMessageBox::Question;
    default: return QMessageBox::Information;
    }
}

// A closed box leaves the keyboard nowhere where no window manager hands it
// back, and the window's keys (Ctrl+S, Ctrl+Q) do nothing until a click: the
// window and the widget that had the focus before the box get it back.
class FocusKeeper {
public:
    explicit FocusKeeper(QWidget* owner)
        : window_(QApplication::activeWindow() ? QApplication::activeWindow() : owner ? owner->window() : nullptr),
          widget_(QApplication::focusWidget()) {}
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;
    ~FocusKeeper() {
        if (!window_ || !window_->isVisible()) return;
        window_->activateWindow();
        // The old focus widget gets the focus back only while it is still in that window, visible
        // and enabled; otherwise only the window is activated.
        if (widget_ && widget_->window() == window_ && widget_->isVisible() && widget_->isEnabled()) {
            widget_->setFocus(Qt::ActiveWindowFocusReason);
        }
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> widget_;
};

int showBox(const BoxRequest& request, bool* dontAskAgain) {
    if (!widgetAllowedHere("message box")) return qvp3::kIdCancel;
    if (g_responder) return g_responder(request);
    // Declared before the box, so its destructor runs after the box is destroyed and the focus
    // returns once the box is gone.
    const FocusKeeper focus(boxOwner());
    QMessageBox box(qtIcon(request.kind), QString::fromStdString(g_programTitle),
                    QString::fromStdString(request.text), qtButtons(request.buttons), boxOwner());
    if ((request.buttons & qvp3::kMbDefButton2) != 0) box.setDefaultButton(QMessageBox::No);
    // Registered only inside a WorkerQuestionScope, so that closeWorkerBoxes can end this box with
    // Cancel while exec is still running.
    if (g_workerQuestions > 0) g_workerBoxes.emplace_back(&box);
    QCheckBox* check = nullptr;
    if (dontAskAgain) {
        // The check box is a child of the box, so check stays valid after exec returns.
        check = new QCheckBox(QString::fromStdString(uiString(qvp3::kStrDontAskAgain)), &box);
        box.setCheckBox(check);
    }
    int answer = windowsAnswer(box.exec());
    if (dontAskAgain) *dontAskAgain = check->isChecked();
    // Removes this stack box and any entries already destroyed, so the list never keeps a box that
    // has ended.
    std::erase_if(g_workerBoxes, [&box](const QPointer<QMessageBox>& b) { return b.isNull() || b == &box; });
    return answer;
}

int show(BoxKind kind, int id, std::string_view text, int buttons) {
    // A text given stands as it is, formatted from the string id it keeps.
    BoxRequest request{kind, id, !text.empty() ? std::string(text) : uiString(id), buttons, {}};
    return showBox(request, nullptr);
}

}  // namespace

void setLanguage(const LanguageModule* language) { g_language = language; }
const LanguageModule* language() { return g_language; }
std::string uiString(int id) { return g_language ? g_language->string(id) : std::string(); }
void setProgramTitle(std::string title) { g_programTitle = std::move(title); }
const std::string& programTitle() { return g_programTitle; }
void setBoxOwner(QWidget* owner) { g_owner = owner; }
void setBoxResponder(BoxResponder responder) { g_responder = std::move(responder); }

int appWarningBox(int id, std::string_view text, int buttons) {
    return show(BoxKind::Warning, id, text, buttons);
}

void appInfoBox(int id, std::string_view text) { show(BoxKind::Information, id, text, qvp3::kMbOk); }

int appQuestionBox(int id, std::string_view text, int buttons) {
    return show(BoxKind::Question, id, text, buttons);
}

int appMessageBoxCheck(std::string_view text, int buttons, int defaultAnswer, std::string_view valueName) {
    platform::SettingsStore store;
    std::string keyPath = std::string(platform::kProgramSettingsKey) + "\\" + std::string(kDontAskKey);
    platform::SettingsKey key = store.openKey(platform::Hive::User, keyPath);
    // A stored 1 skips the box and returns defaultAnswer, even off the user-interface thread; a
    // missing key or value reads as 0.
    if (key && key.readDword(valueName).value_or(0) == 1) return defaultAnswer;
    if (!widgetAllowedHere("message box")) return qvp3::kIdCancel;
    BoxRequest request{BoxKind::Question, 0, std::string(text), buttons, std::string(valueName)};
    bool dontAskAgain = false;
    int answer = showBox(request, &dontAskAgain);
    if (dontAskAgain) {
        // createKey rather than openKey, because the key may not exist yet when the first question
        // is switched off.
        platform::SettingsKey created = store.createKey(platform::Hive::User, keyPath);
        if (created) created.writeDword(valueName, 1);
    }
    return answer;
}

bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool widgetAllowedHere(const char* what) {
    if (onUiThread()) return true;
    std::fprintf(stderr, "qvp3: a %s was asked for off the user-interface thread; it is not shown (answer: Cancel)\n",
                 what);
    // Without assertions the caller gets false and answers Cancel.
    assert(!"a widget off the user-interface thread");
    return false;
}

// Scopes nest: boxes are registered while the count is above 0, and it reaches 0 only when the
// outermost scope ends.
WorkerQuestionScope::WorkerQuestionScope() { ++g_workerQuestions; }
WorkerQuestionScope::~WorkerQuestionScope() { --g_workerQuestions; }

void closeWorkerBoxes() {
    for (const QPointer<QMessageBox>& box : g_workerBoxes) {
        // done(Cancel) ends the box's exec with Cancel, which windowsAnswer turns into kIdCancel.
        if (box) box->done(QMessageBox::Cancel);
    }
}

}  // namespace qvp3ui
