// The audio-output page: PCM devices and JACK servers moved between the
// lists, stored only on OK, and the JACK server's settings opened in its
// control program (a stand-in of ours on the PATH) while a dummy server runs.
#include <QListView>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "dummy_jack_server.h"
#include "qvp3_dialogs/output_page.h"
#include "qvp3_dialogs/jack_control.h"
#include "settings_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for a test's lifetime.
class EnvGuard {
public:
    // Saves any previous value so the destructor can restore it; the last argument 1 makes setenv
    // overwrite an existing value.
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before the guard is removed again rather than left set to an empty
    // value.
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

class OutputPageTest : public testing::SettingsTest {
protected:
    // The display texts of list view id, in row order.
    static QStringList rows(QWidget& root, int id) {
        QStringList texts;
        auto* model = control<QListView>(root, id)->model();
        for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
        return texts;
    }
    // Makes the row with exactly this text current. A miss fails the ASSERT, which returns from
    // this helper only.
    static void choose(QWidget& root, int id, const QString& text) {
        auto* view = control<QListView>(root, id);
        const auto found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        view->setCurrentIndex(found.first());
    }
};

TEST_F(OutputPageTest, EveryOutputOffLeavesTheServerButtonOffAndIsStoredOnOk) {
    SettingsDialog dialog(context());
    // Tab 2 holds the output page.
    dialog.tabs()->setCurrentIndex(2);
    // List 1046 holds the enabled outputs and list 1043 the rest; the system default device
    // appears in neither.
    EXPECT_EQ(rows(dialog, 1046), QStringList{"hw:CARD=One"}) << "the system's default device is never listed";
    EXPECT_EQ(rows(dialog, 1043), QStringList{"hw:CARD=Two"});
    EXPECT_FALSE(control(dialog, 1047)->isEnabled()) << "a PCM device has no server settings";
    // With its only entry moved out of 1046, button 1045 has nothing left to act on and disables
    // itself.
    click(dialog, 1045);
    EXPECT_TRUE(rows(dialog, 1046).isEmpty());
    EXPECT_FALSE(control(dialog, 1045)->isEnabled());
    EXPECT_FALSE(control(dialog, 1047)->isEnabled());
    click(dialog, 1);
    // Result 1 is the accepted result.
    ASSERT_EQ(dialog.result(), 1);
    EXPECT_FALSE(outputs->IsAudioOutEnabled(1));
    EXPECT_FALSE(outputs->IsAudioOutEnabled(2));
    // Each device is stored under its name, with "0" meaning the output is switched off.
    const auto values = testing::programValues(store);
    EXPECT_EQ(values.at("hw:CARD=One"), "0");
    EXPECT_EQ(values.at("hw:CARD=Two"), "0");
}

TEST_F(OutputPageTest, TheDummyServerIsListedAndItsSettingsOpenInTheControlProgram) {
    // The server name becomes part of a driver name, and longer names are cut, so it is kept
    // short.
    qvp3::testing::DummyJackServer server("dlg-out");  // short: longer driver names are cut
    // start returns an empty string on success and the reason otherwise; without a server the test
    // is skipped rather than failed.
    if (const std::string why = server.start(); !why.empty()) GTEST_SKIP() << "no dummy JACK server: " << why;
    // The control program, and anything else reading this variable, is pointed at the dummy
    // server.
    EnvGuard named("JACK_DEFAULT_SERVER", server.name());
    makeOutputs(std::make_unique<CSpecAsioHost>());
    platform::testing::TempFolder bin;
    const fs::path marker = bin.path() / "opened";
    const fs::path program = bin.path() / kJackControlProgramName;
    // A shell script under the control program's name writes the server name it was given through
    // JACK_DEFAULT_SERVER into the marker file, so the test can tell which server it was started
    // for.
    std::ofstream(program) << "#!/bin/sh\necho \"$JACK_DEFAULT_SERVER\" > '" << marker.string() << "'\n";
    // owner_all includes execute permission, which the script needs to run.
    fs::permissions(program, fs::perms::owner_all);
    // The temporary folder comes first on PATH so the script is found before any installed
    // program. The guards are declared before the dialog, so the dialog is destroyed first and
    // never sees the old environment.
    EnvGuard path("PATH", bin.path().string() + ":/usr/bin:/bin");

    SettingsDialog dialog(context());
    dialog.tabs()->setCurrentIndex(2);
    // Listed as the JACK server it is, not as the driver name the settings keep.
    const QString dummy = QString::fromStdString("JACK audio server \"" + server.name() + "\" (low latency)");
    ASSERT_TRUE(rows(dialog, 1046).contains(dummy)) << rows(dialog, 1046).join(", ").toStdString();
    choose(dialog, 1046, "hw:CARD=One");
    EXPECT_FALSE(control(dialog, 1047)->isEnabled());
    // Only a JACK row enables the settings button 1047.
    choose(dialog, 1046, dummy);
    EXPECT_TRUE(control(dialog, 1047)->isEnabled());
    click(dialog, 1047);
    // The program starts asynchronously, so the marker is polled every 20 ms for up to 5 s. If it
    // never appears, getline reads nothing and the EXPECT below fails.
    for (int waited = 0; !fs::exists(marker) && waited < 5000; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string opened;
    std::getline(std::ifstream(marker), opened);
    EXPECT_EQ(opened, server.name()) << "the control program was started for the dummy server";
    // Opening the settings released the host again, and no box was shown.
    EXPECT_FALSE(outputs->asioHost->IsOpen()) << "the server was let go again";
    EXPECT_TRUE(boxes.empty());

    // Without a control program the page says so.
    fs::remove(program);
    // With the script removed from PATH, the click reports the missing program in a single box.
    click(dialog, 1047);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "S61001");
    click(dialog, 2);
}

}  // namespace
}  // namespace qvp3
