// The info kit's dialogs in Qt's offscreen platform. Each test leaves a
// screenshot of its dialog in the build's screenshots folder for review.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "about_box.h"
#include "diag_log.h"
#include "../local_http_server.h"
#include "../zip_fixture.h"
#include "infokit/infokit.h"
#include "logging_dialog.h"
#include "platform/settings_store.h"
#include "platform_testing/temp_folder.h"
#include "string_table.h"
#include "update_archive.h"
#include "update_dialogs.h"
#include "update_settings_dialog.h"

namespace infokit {
namespace {

// Prepares the whole test binary once: Qt's offscreen platform, a private settings folder and
// temporary folder, and the single QApplication that every test shares.
class QtEnvironment : public ::testing::Environment {
public:
    // These variables are set before QApplication is constructed, so Qt reads the offscreen
    // platform, and before any test calls into the library.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The library's settings go to a folder of the test's own, and so
        // does its update folder (in the temporary folder).
        ::setenv("QVP3_CONFIG_HOME", config_.path().c_str(), 1);
        // The folder must exist before TMPDIR names it.
        std::filesystem::create_directories(config_.path() / "tmp");
        ::setenv("TMPDIR", (config_.path() / "tmp").c_str(), 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive SetUp.
        static int argc = 1;
        static char name[] = "infokit_dialog_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    // The application is deleted here, before config_ removes its folder along with the
    // environment.
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
    platform::testing::TempFolder config_;
};

// Registered during static initialisation; gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Shows and sizes the widget and lets pending events run so it is laid out, then saves a grab as
// "<name>.png". On failure ASSERT_TRUE returns only from this helper, not from the calling test.
void screenshot(QWidget& widget, const char* name) {
    widget.show();
    widget.adjustSize();
    QApplication::processEvents();
    QDir().mkpath(INFOKIT_SCREENSHOT_DIR);
    const QString path = QString(INFOKIT_SCREENSHOT_DIR) + "/" + name + ".png";
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Finds a child by object name. A missing child is recorded as a failure and nullptr is returned
// to the caller.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Log settings whose log and marker folders lie inside temp, so DiagLog writes only into the
// test's folder.
LogConfig logConfig(const platform::testing::TempFolder& temp) {
    LogConfig c;
    c.programName = "qvp3";
    c.logFolder = temp.path() / "Documents";
    c.markerFolder = temp.path() / "run";
    c.versionText = [] { return std::string("qvp3  3.0.0.0"); };
    return c;
}

// Through the library's exports, as the program calls them.
TEST(InfoKitDialogs, AboutBoxShowsTheTextsTheHostSet) {
    // In this file, language 5 yields the English texts that are checked and language 1 the German
    // ones.
    setlanguage(5);
    ASSERT_TRUE(setprogindex(0));
    info_setcopyrighttextW(u"© 2026 Tavrena-software");
    info_setcompany("Tavrena-software GmbH");
    info_setstreet("Am Notenpult 3");
    info_setcity("12345 Klangstadt");
    info_setphone("+49 123 456789");
    info_seturlTavrena("www.tavrena-software.example");
    info_seturlsupport("support@tavrena-software.example");
    info_seturluplift("https://www.tavrena-software.example/update");
    info_setcopyrightex1(
        "VST is a trademark of its owner. The plug-in interface is used under its licence.\n"
        "Sound fonts and instrument tables are part of the sample library.");
    info_setfileversionstext("Programmdateien:\r\nqvp3\tVersion 3.0.0.57\r\nlibinfokit.so\tVersion 3.0.0.57\r\n");
    int checked = 0;
    // showinfoboxW runs the box modally, so the checks are queued with a zero timer and run inside
    // the box's event loop; accept ends that loop and lets showinfoboxW return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "About Tavrena Orvendo 3.0-57");
        EXPECT_EQ(child<QLabel>(*box, "programName")->text(), "Tavrena Orvendo 3.0-57");
        EXPECT_EQ(child<QLabel>(*box, "authors")->text(), "Authors: Katrin Vogel, Jonas Ried");
        EXPECT_EQ(child<QLabel>(*box, "copyright")->text(), QString::fromUtf8("© 2026 Tavrena-software"));
        EXPECT_EQ(child<QLabel>(*box, "city")->text(), "12345 Klangstadt");
        EXPECT_TRUE(child<QLabel>(*box, "urlSupport")->text().contains("mailto:support@tavrena-software.example"));
        // isVisibleTo(box) looks at the label's own visibility relative to the box, whether or not
        // the box is on screen yet.
        EXPECT_FALSE(child<QLabel>(*box, "urlInfo")->isVisibleTo(box));  // not set: not shown
        EXPECT_NE(box->findChild<QAction*>("fileVersionsAction"), nullptr);
        screenshot(*box, "about_box");
        // The button switches the box to its credits, whose text comes from info_setcopyrightex1
        // above; the button then reads "&Less".
        child<QPushButton>(*box, "moreButton")->click();
        EXPECT_TRUE(child<QTextBrowser>(*box, "credits")->toPlainText().startsWith("VST is a trademark"));
        EXPECT_EQ(child<QPushButton>(*box, "moreButton")->text(), "&Less");
        screenshot(*box, "about_box_credits");
        ++checked;
        box->accept();
    });
    // checked proves the timer callback actually ran before the box closed; otherwise the
    // expectations inside it could be skipped unnoticed.
    EXPECT_EQ(showinfoboxW(u"Tavrena Orvendo 3.0-57", u"Katrin Vogel, Jonas Ried", nullptr), 1);
    EXPECT_EQ(checked, 1);
}

// Language 1 gives the German title, while the host's text is shown unchanged.
TEST(InfoKitDialogs, FileVersionsListTheHostsText) {
    std::unique_ptr<QDialog> dialog(makeFileVersionsDialog(
        "Programmdateien:\nqvp3\tVersion 3.0.0.57\nlibscoreconv.so\tVersion 3.0.0.57\nlibinfokit.so\tVersion 3.0.0.57\n"
        "infokitreg\tVersion 3.0.0.57",
        1, nullptr));
    EXPECT_TRUE(child<QPlainTextEdit>(*dialog, "fileVersions")->toPlainText().contains("libinfokit.so\tVersion"));
    EXPECT_EQ(dialog->windowTitle(), "Dateiversionen");
    screenshot(*dialog, "file_versions");
}

TEST(InfoKitDialogs, LoggingDialogSwitchesTheLogOnlyWithOk) {
    platform::testing::TempFolder temp;
    DiagLog log(logConfig(temp));
    {
        // The first dialog is rejected inside its own scope, showing that ticking the box alone
        // does not switch logging on.
        LoggingDialog dialog(log, 5, nullptr);
        child<QCheckBox>(dialog, "loggingCheck")->setChecked(true);
        EXPECT_TRUE(child<QLabel>(dialog, "logPath")->text().endsWith("qvp3.log"));
        screenshot(dialog, "logging");
        dialog.reject();
    }
    EXPECT_FALSE(log.isOn());
    LoggingDialog dialog(log, 5, nullptr);
    child<QCheckBox>(dialog, "loggingCheck")->setChecked(true);
    // Only OK applies the choice, and switching on creates the log file.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(log.isOn());
    EXPECT_TRUE(std::filesystem::exists(log.logFile()));
    // A new dialog reads the current state, so its box starts ticked, and unticking it plus OK
    // switches logging off.
    LoggingDialog off(log, 5, nullptr);
    EXPECT_TRUE(child<QCheckBox>(off, "loggingCheck")->isChecked());
    child<QCheckBox>(off, "loggingCheck")->setChecked(false);
    off.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(log.isOn());
}

// The update windows are only built, not run, so each can be checked and photographed. With true,
// the question carries the checkbox checked below.
TEST(InfoKitDialogs, UpdateQuestionsAndNotices) {
    auto question = makeQuestionBox(formatText(5, txt::kAskCheckNow, {"Tavrena Orvendo"}), "Tavrena Orvendo", 5, true,
                                    nullptr);
    ASSERT_NE(question->checkBox(), nullptr);
    EXPECT_EQ(question->checkBox()->text(), "Don't ask me again");
    screenshot(*question, "update_question");
    auto download = makeQuestionBox(formatText(1, txt::kAskDownload, {"3.0-58"}), "Tavrena Orvendo", 1, false, nullptr);
    EXPECT_EQ(download->button(QMessageBox::Yes)->text(), "Ja");
    screenshot(*download, "update_download_question");
    auto searching = makeSearchingDialog(text(5, txt::kSearching), nullptr);
    screenshot(*searching, "update_searching");
    // One builder serves both offers; the title key, hint, link and the flag before the language
    // differ.
    auto hint = makeOfferDialog("Tavrena Orvendo", txt::kNewerVersionTitle,
                                "Tavrena Orvendo 4 brings a new score engine and a practice timer.",
                                "https://www.tavrena-software.example/orvendo4", false, 5, nullptr);
    EXPECT_TRUE(child<QLabel>(*hint, "hint")->text().contains("practice timer"));
    screenshot(*hint, "update_new_version");
    auto full = makeOfferDialog("Tavrena Orvendo", txt::kFullVersionTitle,
                                "This update needs the full version of Tavrena Orvendo.",
                                "https://www.tavrena-software.example/buy", true, 5, nullptr);
    screenshot(*full, "update_only_full");
}

// The job runs on the dialog's worker thread. The condition variable keeps the test waiting until
// the job has reported once before it looks at the window.
TEST(InfoKitDialogs, DownloadProgressFollowsTheJobAndCancels) {
    DownloadProgressDialog dialog(text(5, txt::kDownloadTitle), text(5, txt::kDownloading), 5, nullptr);
    std::mutex mutex;
    std::condition_variable reported;
    bool reportedOnce = false;
    // After reporting, the job spins until Cancel sets the sink's flag, then returns false.
    dialog.start([&](DownloadSink& sink) {
        sink.setProgress(420, 1000);
        sink.setText(formatText(5, txt::kDownloadedOf, {"4.20", "10.00", std::int64_t{42}}));
        {
            std::lock_guard lock(mutex);
            reportedOnce = true;
        }
        reported.notify_all();
        while (!sink.cancelRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    });
    {
        // The predicate covers a notify that came before this wait started.
        std::unique_lock lock(mutex);
        reported.wait(lock, [&] { return reportedOnce; });
    }
    dialog.show();
    // Progress reaches the widgets through the event loop, so events are processed for up to 30
    // rounds of 20 ms until the bar shows 420 of 1000.
    for (int i = 0; i < 30 && child<QProgressBar>(dialog, "47")->value() != 420; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(child<QProgressBar>(dialog, "47")->value(), 420);
    EXPECT_EQ(child<QLabel>(dialog, "48")->text(), "Downloaded 4.20 MB of 10.00 MB (42%).");
    screenshot(dialog, "download_progress");
    // The first click on the button named "2" cancels: the job sees cancelRequested and ends, and
    // the button turns into "OK" beside the cancelled text. The second click closes the window.
    child<QPushButton>(dialog, "2")->click();
    EXPECT_EQ(child<QPushButton>(dialog, "2")->text(), "OK");
    EXPECT_EQ(child<QLabel>(dialog, "48")->text(), QString::fromStdString(text(5, txt::kDownloadCancelled)));
    screenshot(dialog, "download_cancelled");
    child<QPushButton>(dialog, "2")->click();
    EXPECT_FALSE(dialog.isVisible());
    // finish gives the job's result, which is false because the job returns false after the
    // cancel.
    EXPECT_FALSE(dialog.finish());
}

// runDownload returns the job's result; a job that finishes closes its window by itself, so
// nothing needs clicking.
TEST(InfoKitDialogs, FinishedDownloadClosesItsWindow) {
    platform::testing::TempFolder temp;
    DiagLog log(logConfig(temp));
    QtUpdateUi ui(5, log, nullptr);
    EXPECT_TRUE(ui.runDownload("t", "x", [](DownloadSink& sink) {
        sink.setProgress(1, 1);
        return true;
    }));
    EXPECT_FALSE(ui.runDownload("t", "x", [](DownloadSink&) { return false; }));
}

// The braced values are the dialog's presets. With false after them, the box "100" is disabled;
// with true, it can be ticked.
TEST(InfoKitDialogs, UpdateSettingsDialogPresetsAndRestoreLocksTheRest) {
    UpdateSettingsDialog locked(5, {3, false, true, false}, false, nullptr);
    EXPECT_TRUE(child<QRadioButton>(locked, "41")->isChecked());  // daily
    EXPECT_TRUE(child<QCheckBox>(locked, "341")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(locked, "100")->isEnabled());  // no backup to bring back

    UpdateSettingsDialog dialog(5, {4, true, false, false}, true, nullptr);
    EXPECT_TRUE(child<QRadioButton>(dialog, "40")->isChecked());
    screenshot(dialog, "update_settings");
    // Choosing another radio button changes choice().frequency, while checkNow stays as preset.
    child<QRadioButton>(dialog, "43")->setChecked(true);
    EXPECT_EQ(dialog.choice().frequency, 1);
    EXPECT_TRUE(dialog.choice().checkNow);
    // Ticking "100" disables "44" and "46" and clears checkNow, so a restore and a check are never
    // asked for together.
    child<QCheckBox>(dialog, "100")->setChecked(true);
    EXPECT_FALSE(child<QRadioButton>(dialog, "44")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "46")->isEnabled());
    EXPECT_FALSE(dialog.choice().checkNow);
    EXPECT_TRUE(dialog.choice().restore);
    // A preset of 0 ticks "44", and language 1 gives the German title.
    UpdateSettingsDialog german(1, {0, false, false, false}, true, nullptr);
    EXPECT_EQ(german.windowTitle(), "Kostenloses Online-Update");
    EXPECT_TRUE(child<QRadioButton>(german, "44")->isChecked());
}

// Runs the settings dialog through the export with "weekly" and "update
// immediately" ticked and OK pressed, and answers the message box the check
// ends with; its text, with a screenshot of it.
QString checkFromTheSettingsDialog(const char* screenshotName) {
    QString told;
    // Looks for the message that follows the check, once the dialog is answered.
    QTimer poll;
    // Two timers act while uplift_showdlg runs modally: the zero timer fills in the settings
    // dialog, and poll, started just before OK, catches the message box that follows.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        poll.stop();
        told = box->text();
        screenshot(*box, screenshotName);
        box->accept();
    });
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "24");
        child<QRadioButton>(*dialog, "42")->setChecked(true);
        child<QCheckBox>(*dialog, "46")->setChecked(true);
        // poll is started before the click, because the click may open the message box in a nested
        // modal loop where only timers can still act.
        poll.start(20);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Should a window not come, the test fails instead of waiting for ever.
    QTimer guard;
    // guard closes whatever modal window is still open after 10 s, so a window that never comes
    // ends in failed expectations instead of a hang.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* stuck = QApplication::activeModalWidget()) stuck->close();
    });
    guard.start(10000);
    // A return of 1 means OK was taken; told stays empty if no message box was seen.
    EXPECT_EQ(uplift_showdlg(57, nullptr), 1);
    return told;
}

// The settings dialog through the export: OK stores the choices, and the
// check it asks for tells why it found nothing.
TEST(InfoKitDialogs, SettingsDialogStoresAndChecksAtOnce) {
    setlanguage(5);
    ASSERT_TRUE(setprogindex(0));
    // Port 1 on the loopback address is expected to refuse the connection, so the check finds
    // nothing and its message names the address.
    ASSERT_TRUE(uplift_setserverurl("http://127.0.0.1:1/nothing"));
    const QString told = checkFromTheSettingsDialog("update_nothing_found");
    const platform::SettingsStore store;
    // The frequency stored by OK is "2", read back from the same key the library writes.
    const auto key = store.openKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift");
    EXPECT_EQ(key.readString("UpliftFreq"), "2");
    EXPECT_TRUE(told.startsWith("Could not find a new free online update.")) << told.toStdString();
    EXPECT_TRUE(told.contains("127.0.0.1")) << told.toStdString();
}

// A backup choice the settings store cannot keep is told, and nothing is
// looked for; the frequency, already stored as chosen, needs no writing.
TEST(InfoKitDialogs, ABackupChoiceThatCannotBeStoredIsTold) {
    setlanguage(5);
    ASSERT_TRUE(setprogindex(0));
    ASSERT_TRUE(uplift_setserverurl("http://127.0.0.1:1/nothing"));
    platform::SettingsStore store;
    auto key = store.createKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift");
    ASSERT_EQ(key.writeString("UpliftFreq", "2"), platform::SettingsStatus::Ok);  // weekly, as the dialog chooses
    // A folder where the store's lock file belongs: it reads, but cannot write.
    const std::filesystem::path lock = std::filesystem::path(store.hiveFile(platform::Hive::User)) += ".lock";
    // A folder in the lock file's place lets the store read the hive but not create its lock, so
    // writing fails.
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    const struct {
        int language;
        const char* screenshot;
        const char* told;
    } rows[] = {
        {5, "update_settings_not_stored", "This operation failed. You must have administrator rights."},
        {1, "update_settings_not_stored_de", "Dieser Vorgang ist fehlgeschlagen. Sie benötigen Administratorrechte."},
    };
    // The full message is compared exactly, once per language.
    for (const auto& row : rows) {
        setlanguage(row.language);
        EXPECT_EQ(checkFromTheSettingsDialog(row.screenshot), QString::fromUtf8(row.told));
    }
    // The lock folder and the language are reset so that later tests store settings normally.
    std::filesystem::remove(lock);
    setlanguage(5);
}

// A description from the server whose version cannot be read: the check the
// user asked for says so, in the user's language.
TEST(InfoKitDialogs, SettingsDialogCheckTellsOfAnUnreadableVersion) {
    platform::testing::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "www");
    // A Version without a "-" and build, which parseUpdateVersion refuses. The message quotes it
    // with the language's own quotation marks.
    std::ofstream(temp.path() / "www" / "uplift.ini") << "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0\r\n";
    testing::LocalHttpServer server(temp.path() / "www");
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(setprogindex(0));
    ASSERT_TRUE(uplift_setserverurl(server.url().c_str()));
    const struct {
        int language;
        const char* screenshot;
        const char* begins;
        const char* names;
    } rows[] = {
        {5, "update_unreadable_version", "Could not find a new free online update.", "\"3.0\""},
        {1, "update_unreadable_version_de", "Es wurde kein neues kostenloses Online-Update gefunden.", "„3.0“"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.screenshot);
        setlanguage(row.language);
        const QString told = checkFromTheSettingsDialog(row.screenshot);
        EXPECT_TRUE(told.startsWith(QString::fromUtf8(row.begins))) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromUtf8(row.names))) << told.toStdString();
    }
    setlanguage(5);
}

// Answers the update's windows as a user would: Yes to every question, OK to
// every other box and window (the download's progress window closes by
// itself); the settings dialog is filled in by `settings` before its OK.
class UpdateUser {
public:
    // The timer fires every 20 ms while the object lives and runs in whichever modal loop is
    // active, so it answers windows opened from inside the calls under test.
    explicit UpdateUser(std::function<void(QDialog&)> settings = {}) : settings_(std::move(settings)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(20);
    }
    std::vector<std::string> windows;  // object names of the windows answered, boxes as "box"

private:
    void answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // answered_ remembers the last dialog handled, so it is not clicked again while it closes;
        // QPointer turns null once that dialog is destroyed. A dialog named "25" is never
        // answered.
        if (dialog == nullptr || dialog == answered_ || dialog->objectName() == "25") return;
        answered_ = dialog;
        // Message boxes are recorded as "box" and answered with Yes when they have one, otherwise
        // with their first button.
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            windows.push_back("box");
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes != nullptr ? yes : box->buttons().front())->click();
            return;
        }
        windows.push_back(dialog->objectName().toStdString());
        // The hook sees only the dialog named "24" and runs before its OK is clicked.
        if (dialog->objectName() == "24" && settings_) settings_(*dialog);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    std::function<void(QDialog&)> settings_;
    QPointer<QDialog> answered_;
    QTimer timer_;
};

// The hand-over through the exports as the program calls them, against a
// server of the test's own: only a started updater asks the host to end (it
// installs once the host is gone); a confirmed offer of a full version, or
// nothing newer, leaves the host running. At start-up as from the settings
// dialog with "Update immediately" ticked.
TEST(InfoKitDialogs, OnlyAStartedUpdaterAsksTheHostToEnd) {
    // A local HTTP server serves www, and each row rewrites uplift.ini there.
    platform::testing::TempFolder temp;
    const std::filesystem::path www = temp.path() / "www";
    std::filesystem::create_directories(www);
    testing::LocalHttpServer server(www);
    ASSERT_TRUE(server.running());
    setlanguage(5);
    ASSERT_TRUE(setprogindex(0));
    ASSERT_TRUE(uplift_setserverurl(server.url().c_str()));
    ASSERT_TRUE(uplift_setFreq(4));
    // The archive holds the three updater files, with the executable ones at mode 0755, plus the
    // one file that the newer build lists.
    ASSERT_TRUE(testing::writeZip(www / "uplift.zip", {{"uplift", "updater", S_IFREG | 0755},
                                                        {"libinfokit.so", "library"},
                                                        {"infokitreg", "writer", S_IFREG | 0755},
                                                        {"notes.txt", "notes"}}));
    // The digest of the archive as written, so the newer build's description matches it.
    const std::string sum = "ArchiveSHA256=" + fileSha256(www / "uplift.zip") + "\r\n";
    // Only the newer build, with its listed file and digest, starts the updater, and
    // uplift_showdlg then returns INFOKIT_UPDATER_STARTED instead of 1. The full-version offer and
    // the unchanged build start nothing.
    const struct {
        const char* what;
        std::string description;
        bool checkResult;
        int32_t dialogAnswer;
        bool started;
    } rows[] = {
        {"only a full version",
         "Version=3.0-58\r\nOnlyFull=1\r\nOnlyFullText=Buy it\r\nOnlyFullURL=https://x.example/buy\r\n", true, 1,
         false},
        {"nothing newer", "Version=3.0-57\r\n", false, 1, false},
        {"newer build", "Version=3.0-58\r\nFileNum=1\r\nFile01=notes.txt\r\n" + sum, true,
         INFOKIT_UPDATER_STARTED, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Truncated and written in binary, so the CRLF endings reach the server unchanged.
        std::ofstream(www / "uplift.ini", std::ios::binary | std::ios::trunc)
            << "[Uplift]\r\nAppName=Tavrena Orvendo\r\n" << row.description;
        {
            // The check at start-up comes first. Its user object is destroyed before the dialog
            // run, which stops its timer.
            UpdateUser user;
            EXPECT_EQ(uplift_checkupdate_ex(57, 0), row.checkResult);
            EXPECT_EQ(uplift_updaterstarted(), row.started);
            // A window named "NOUPLIFT" is expected exactly once in the full-version row and never
            // otherwise.
            EXPECT_EQ(std::count(user.windows.begin(), user.windows.end(), "NOUPLIFT"),
                      row.description.find("OnlyFull") != std::string::npos ? 1 : 0);
        }
        // The same check again, this time through the settings dialog with "46" ticked; the first
        // window answered must be that dialog.
        UpdateUser user([](QDialog& dialog) { child<QCheckBox>(dialog, "46")->setChecked(true); });
        EXPECT_EQ(uplift_showdlg(57, nullptr), row.dialogAnswer);
        EXPECT_EQ(uplift_updaterstarted(), row.started);
        ASSERT_FALSE(user.windows.empty());
        EXPECT_EQ(user.windows.front(), "24");
    }
    // Cancel in the settings dialog starts nothing, and says so after a check that did.
    QTimer::singleShot(0, [] {
        // A lone zero timer rejects whichever dialog is modal when it fires.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    // Cancel returns 0, and uplift_updaterstarted reports false even though the previous row
    // started the updater.
    EXPECT_EQ(uplift_showdlg(57, nullptr), 0);
    EXPECT_FALSE(uplift_updaterstarted());
}

}  // namespace
}  // namespace infokit
