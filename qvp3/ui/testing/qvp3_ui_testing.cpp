/*
 * Supports the UI tests: the shared temporary home folder, screenshots, event pumping, the watcher
 * of wait-window texts, the UiTest fixture, and the test program's main. main points the
 * environment at the offscreen platform and a fresh temporary home before it creates the
 * QApplication, runs every test, then deletes the folder. For each test, the fixture installs a
 * language table and a message-box responder in SetUp and removes them in TearDown.
 */
#include "qvp3_ui_testing.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/wait_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QDeadlineTimer>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qvp3ui::testing {

namespace {
// main sets this once before any test runs; testHome returns it.
std::filesystem::path g_home;
}

std::filesystem::path testHome() { return g_home; }

std::filesystem::path saveScreenshot(QWidget& widget, std::string_view name) {
    if (!widget.isVisible()) widget.show();
    QApplication::processEvents();
    std::filesystem::path folder = QVP3_SCREENSHOT_DIR;
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made shows up as a failed save and an empty
    // path.
    std::filesystem::create_directories(folder, ec);
    std::filesystem::path file = folder / (std::string(name) + ".png");
    QImage image = widget.grab().toImage();
    if (image.isNull() || !image.save(QString::fromStdString(file.string()))) return {};
    return file;
}

void UiTest::SetUp() {
    useLanguage(6);
    setBoxResponder([this](const BoxRequest& request) {
        boxes.push_back(request);
        // Every box is recorded; question boxes answer nextAnswer and every other kind answers 1.
        return request.kind == BoxKind::Question ? nextAnswer : 1;
    });
}

void UiTest::TearDown() {
    setBoxResponder({});
    // The language is unset while the fixture's LanguageModule is still alive, so no pointer to it
    // outlives it.
    setLanguage(nullptr);
    QApplication::processEvents();
}

void UiTest::useLanguage(int code) {
    std::optional<LanguageModule> table =
        code < 0 ? LanguageModule::testTable() : LanguageModule::load(QVP3_UI_PROGRAM_DIR, code);
    // A table that fails to load falls back to a default-built LanguageModule.
    language_ = std::make_unique<LanguageModule>(table ? std::move(*table) : LanguageModule());
    setLanguage(language_.get());
    setProgramTitle(language_->string(qvp3::kStrProgramName));
}

// At least one pass: on a loaded machine the deadline may have passed
// before the first, and the events posted before the call must still run.
void processEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    do {
        // Each pass runs events for at most 10 ms, then sleeps 2 ms so that events posted from
        // other threads can arrive.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    } while (!deadline.hasExpired());
}

bool WaitWindowWatch::eventFilter(QObject* object, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(object);
    // Only paints of labels inside a WaitDialog window are recorded; returning false lets the
    // paint proceed.
    if (event->type() == QEvent::Paint && label != nullptr &&
        dynamic_cast<qvp3ui::WaitDialog*>(label->window()) != nullptr) {
        texts.push_back(label->text().toStdString());
    }
    return false;
}

}  // namespace qvp3ui::testing

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "qvp3-uitest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, the run ends with
    // 2 before any test.
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    qvp3ui::testing::g_home = pattern;
    std::filesystem::create_directories(qvp3ui::testing::g_home / "Documents");
    ::setenv("QVP3_CONFIG_HOME", (qvp3ui::testing::g_home / "config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (qvp3ui::testing::g_home / "Documents").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", qvp3ui::testing::g_home.c_str(), 1);
    // The desktop's trash and data folders of the test's own, and its own
    // configuration: Qt keeps its file dialog's history and view there.
    ::setenv("XDG_DATA_HOME", (qvp3ui::testing::g_home / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (qvp3ui::testing::g_home / "dotconfig").c_str(), 1);
    ::setenv("HOME", qvp3ui::testing::g_home.c_str(), 1);
    // The QApplication is created only after the environment is set, because Qt reads the platform
    // plugin and these folders from it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    // The folder is removed whatever the tests' outcome; removal errors are ignored and the tests'
    // result is returned.
    std::filesystem::remove_all(qvp3ui::testing::g_home, ec);
    return result;
}
