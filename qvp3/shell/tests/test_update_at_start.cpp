// The info kit as the program starts it: its language, the program's row and
// settings key, the update check at start-up against a web server of the
// test's own on 127.0.0.1, the hand-over to the updater, and the about box.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "infokit/infokit.h"
#include "local_http_server.h"
#include "platform/files.h"
#include "program_fixture.h"
#include "qvp3_shell/commands.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFixture;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Answers the info kit's windows while the check runs, as a user would: Yes
// to every question box (or No, when told so), OK to every other box and
// window but the download's progress window, which closes by itself; the
// update settings dialog is filled in by `settings` first. Writes down what
// the boxes said and which other windows came.
class YesToEveryBox {
public:
    explicit YesToEveryBox(std::function<void(QDialog&)> settings = {}) : settings_(std::move(settings)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    std::vector<std::string> texts;
    std::vector<std::string> windows;
    bool yes = true;
    // Called with every box before it is answered.
    std::function<void(QMessageBox&)> onBox;

private:
    void answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == answered_ || dialog->objectName() == "25") return;
        answered_ = dialog;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            texts.push_back(box->text().toStdString());
            if (onBox) onBox(*box);
            QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
            (button ? button : box->buttons().front())->click();
            return;
        }
        windows.push_back(dialog->objectName().toStdString());
        if (dialog->objectName() == "24" && settings_) settings_(*dialog);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    std::function<void(QDialog&)> settings_;
    QTimer timer_;
    // Guarded: a later box may be made where an answered one was.
    QPointer<QDialog> answered_;
};

class UpdateAtStart : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // The update folder lies in the temporary folder: one of this test's own.
        const char* tmp = std::getenv("TMPDIR");
        oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        fs::create_directories(home / "tmp");
        ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        oldTmp ? ::setenv("TMPDIR", oldTmp->c_str(), 1) : ::unsetenv("TMPDIR");
    }
    void setLanguage(std::uint32_t language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
    }
    // The check at every start, asking the test's server.
    void useServer(const std::string& url) {
        platform::SettingsStore store;
        platform::SettingsKey key =
            store.createKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift");
        key.writeString("UpliftFreq", "4");
        key.writeString("UpliftServer", url);
    }
    // A newer build, whose updater would write down what it was started with
    // (the program runs its own instead); its description names the
    // archive's SHA-256, or `sum` when one is given.
    void publish(const fs::path& folder, const std::string& sum = {}) {
        writeFile(folder / "uplift.ini",
                  "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=notes.txt\r\n");
        const fs::path parts = home / "parts";
        writeFile(parts / "uplift", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (home / "updater-args").string() + "\"\n");
        writeFile(parts / "libinfokit.so", "new library");
        writeFile(parts / "infokitreg", "writer");
        writeFile(parts / "notes.txt", "notes");
        const std::string script =
            "import hashlib, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for name in sys.argv[4:]:\n"
            "        info = zipfile.ZipInfo(name)\n"
            "        info.external_attr = (0o100755 if name == 'uplift' else 0o100644) << 16\n"
            "        z.writestr(info, open(sys.argv[2] + '/' + name, 'rb').read())\n"
            "sum = sys.argv[3] if sys.argv[3] != '-' else hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest()\n"
            "open(sys.argv[1][:-3] + 'ini', 'a').write('ArchiveSHA256=' + sum + '\\r\\n')\n";
        const std::string command = "python3 -c \"" + script + "\" '" + (folder / "uplift.zip").string() + "' '" +
                                    parts.string() + "' '" + (sum.empty() ? "-" : sum) +
                                    "' uplift libinfokit.so infokitreg notes.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    fs::path updateFolder() const { return home / "tmp" / ("Tavrena-uplift-" + std::to_string(::getuid())); }

    std::optional<std::string> oldTmp;
};

// The info kit names the program and speaks the language the user chose
// where it has texts in it, also where the program has no table of its own
// for it and shows German (Finnish, Dutch); a language it knows without texts
// of its own (Norwegian, none) takes its English ones; a code it does not know
// gets the program's German.
TEST_F(UpdateAtStart, InfoKitSpeaksTheChosenLanguageWhereItHasIt) {
    struct Case {
        std::uint32_t language;
        const char* finish;
    };
    for (const Case& c : {Case{6, "Finish"}, Case{1, "Fertigstellen"}, Case{3, "Valmis"}, Case{7, "Voltooien"},
                          Case{12, "Finish"}, Case{0, "Finish"}, Case{2, "Fertigstellen"}}) {
        SCOPED_TRACE(c.language);
        setLanguage(c.language);
        setprogindex(51);
        start(2);
        if (HasFatalFailure()) return;
        char text[INFOKIT_STRING_CHARS] = "";
        ASSERT_TRUE(getprogramname(text));
        EXPECT_STREQ(text, "Tavrena Orvendo");
        ASSERT_TRUE(getdllstring(501, text));
        EXPECT_STREQ(text, c.finish);
        // The program itself has English and German tables only.
        EXPECT_EQ(app().stringModule->file().filename(), c.language == 6 ? "str_gb.lang" : "str_de.lang");
        appShutDown(std::move(window));
    }
}

// The check reaches the program's own update address in its language, and a
// newer build is handed to the updater, after which the program ends.
TEST_F(UpdateAtStart, NewerBuildIsHandedToTheUpdaterAndTheProgramEnds) {
    struct Case {
        std::uint32_t language;
        std::string urlCode;
        std::string question;  // the first words of the first question
    };
    for (const Case& c : {Case{6, "GB", "Now would be a good time to look for a free online update of Tavrena Orvendo."},
                          Case{1, "DE", "Jetzt wäre ein guter Zeitpunkt, nach einem kostenlosen Online-Update für "
                                        "Tavrena Orvendo zu suchen."},
                          Case{12, "NO", "Now would be a good time to look for a free online update of Tavrena Orvendo."}}) {
        SCOPED_TRACE(c.urlCode);
        setLanguage(c.language);
        fs::create_directories(home / "www");
        infokit::testing::LocalHttpServer server(home / "www");
        ASSERT_TRUE(server.running());
        publish(home / "www" / "Tavrena_Orvendo" / "30" / c.urlCode);
        useServer(server.url());
        start(2);
        if (HasFatalFailure()) return;
        bool goesOn = true;
        {
            YesToEveryBox user;
            goesOn = appOpenStartProject(*window, {});
            ASSERT_EQ(user.texts.size(), 3u);
            EXPECT_TRUE(user.texts[0].starts_with(c.question)) << user.texts[0];
        }
        EXPECT_EQ(server.requests(),
                  (std::vector<std::string>{"/Tavrena_Orvendo/30/" + c.urlCode + "/uplift.ini",
                                            "/Tavrena_Orvendo/30/" + c.urlCode + "/uplift.zip"}));
        // The archive matched its check sum and was unpacked; the updater
        // started is the one beside the info kit (which installs only into
        // its own folder, so not into this test's), never the archive's.
        EXPECT_EQ(readFile(updateFolder() / "notes.txt"), "notes");
        EXPECT_TRUE(readFile(updateFolder() / "uplift").starts_with("#!/bin/sh")) << "the archive's updater is installed";
        EXPECT_FALSE(fs::exists(home / "updater-args"));
        // The program ends so that the updater can replace its files.
        EXPECT_FALSE(goesOn);
        EXPECT_FALSE(window->isVisible());
        appShutDown(std::move(window));
        fs::remove_all(home / "www");
        fs::remove(home / "requests.log");
    }
}

// An archive that does not match the check sum its description names is
// refused, and the user is told so in the program's language; the program
// goes on.
TEST_F(UpdateAtStart, ArchiveNotMatchingItsCheckSumIsRefusedAndTold) {
    setLanguage(1);
    fs::create_directories(home / "www");
    infokit::testing::LocalHttpServer server(home / "www");
    ASSERT_TRUE(server.running());
    publish(home / "www" / "Tavrena_Orvendo" / "30" / "DE", std::string(64, 'a'));
    useServer(server.url());
    start(2);
    if (HasFatalFailure()) return;
    bool goesOn = false;
    {
        YesToEveryBox user;
        goesOn = appOpenStartProject(*window, {});
        ASSERT_EQ(user.texts.size(), 3u);
        EXPECT_NE(user.texts[2].find("Das heruntergeladene Update stimmt nicht mit der Prüfsumme aus seiner "
                                     "Beschreibung überein"),
                  std::string::npos)
            << user.texts[2];
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(updateFolder() / "uplift.zip"));
    EXPECT_FALSE(fs::exists(updateFolder() / "notes.txt"));
    EXPECT_TRUE(goesOn);
    appShutDown(std::move(window));
}

// Nothing newer on the server: the program goes on, and the check is not
// made twice on the same day.
TEST_F(UpdateAtStart, NothingNewerKeepsTheProgramRunning) {
    fs::create_directories(home / "www");
    infokit::testing::LocalHttpServer server(home / "www");
    ASSERT_TRUE(server.running());
    writeFile(home / "www" / "Tavrena_Orvendo" / "30" / "GB" / "uplift.ini",
              "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-57\r\nFileNum=0\r\n");
    useServer(server.url());
    platform::SettingsStore store;
    store.createKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift")
        .writeString("UpliftFreq", "3");
    start(2);
    YesToEveryBox user;
    EXPECT_TRUE(appOpenStartProject(*window, {}));
    ASSERT_EQ(user.texts.size(), 2u);
    EXPECT_EQ(user.texts[1], "Could not find a new free online update.");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(appOpenStartProject(*window, {}));
    EXPECT_EQ(server.requests().size(), 1u);
}

// Only a full version can be had: confirming the notice starts no updater,
// so the program goes on.
TEST_F(UpdateAtStart, ConfirmedFullVersionNoticeKeepsTheProgramRunning) {
    fs::create_directories(home / "www");
    infokit::testing::LocalHttpServer server(home / "www");
    ASSERT_TRUE(server.running());
    writeFile(home / "www" / "Tavrena_Orvendo" / "30" / "GB" / "uplift.ini",
              "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nOnlyFull=1\r\n"
              "OnlyFullText=This update needs the full version.\r\nOnlyFullURL=https://www.tavrena-software.example/buy\r\n");
    useServer(server.url());
    start(2);
    if (HasFatalFailure()) return;
    YesToEveryBox user;
    EXPECT_TRUE(appOpenStartProject(*window, {}));
    EXPECT_EQ(user.windows, std::vector<std::string>{"NOUPLIFT"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(uplift_updaterstarted());
}

// A look at start-up the user said Yes to and that fails is told, in the
// program's language, and the program goes on.
TEST_F(UpdateAtStart, AFailedLookAtStartIsTold) {
    struct Case {
        std::uint32_t language;
        const char* told;
        const char* screenshot;
    };
    for (const Case& c : {Case{6, "Could not find a new free online update.", "update_failed_at_start_en"},
                          Case{1, "Es wurde kein neues kostenloses Online-Update gefunden.", "update_failed_at_start_de"}}) {
        SCOPED_TRACE(c.screenshot);
        setLanguage(c.language);
        fs::create_directories(home / "www");
        infokit::testing::LocalHttpServer server(home / "www");  // it has nothing to give
        ASSERT_TRUE(server.running());
        useServer(server.url());
        start(2);
        if (HasFatalFailure()) return;
        bool goesOn = false;
        {
            YesToEveryBox user;
            user.onBox = [&](QMessageBox& box) {
                if (box.text().startsWith(QString::fromUtf8(c.told))) qvp3ui::testing::saveScreenshot(box, c.screenshot);
            };
            goesOn = appOpenStartProject(*window, {});
            ASSERT_EQ(user.texts.size(), 2u);
            EXPECT_TRUE(user.texts[1].starts_with(c.told)) << user.texts[1];
            EXPECT_NE(user.texts[1].find("404"), std::string::npos) << user.texts[1];
        }
        EXPECT_TRUE(goesOn);
        EXPECT_TRUE(window->isVisible());
        appShutDown(std::move(window));
    }
}

// The update settings dialog from the Help menu of the program's window:
// the program ends when, and only when, the dialog started an updater (an
// immediate update, or the previous version's reactivation), so that the
// updater can replace its files.
TEST_F(UpdateAtStart, SettingsDialogEndsTheProgramWhenItStartedTheUpdater) {
    // The backup lies beside the program, here the test program: its updater
    // writes down what it was started with.
    const fs::path backup = platform::programFolder() / "-Backup-";
    struct RemoveBackup {
        fs::path folder;
        ~RemoveBackup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removeBackup{backup};
    fs::remove_all(backup);
    writeFile(backup / "uplift", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (home / "restore-args").string() + "\"\n");
    fs::permissions(backup / "uplift", fs::perms::owner_all);
    fs::create_directories(home / "www");
    infokit::testing::LocalHttpServer server(home / "www");
    ASSERT_TRUE(server.running());
    useServer(server.url());
    struct Case {
        const char* what;
        const char* control;  // ticked in the dialog
        const char* version;  // on the server
        bool yes;             // the answer to every question
        bool ends;
    };
    for (const Case& c : {Case{"update immediately", "46", "3.0-58", true, true},
                          Case{"update immediately, nothing newer", "46", "3.0-57", true, false},
                          Case{"update immediately, declined", "46", "3.0-58", false, false},
                          Case{"reactivate the previous version", "100", "3.0-57", true, true},
                          Case{"reactivation declined", "100", "3.0-57", false, false}}) {
        SCOPED_TRACE(c.what);
        publish(home / "www" / "Tavrena_Orvendo" / "30" / "GB");
        writeFile(home / "www" / "Tavrena_Orvendo" / "30" / "GB" / "uplift.ini",
                  std::regex_replace(readFile(home / "www" / "Tavrena_Orvendo" / "30" / "GB" / "uplift.ini"),
                                     std::regex("3\\.0-58"), c.version));
        fs::remove(home / "restore-args");
        start(2);
        if (HasFatalFailure()) return;
        {
            YesToEveryBox user([&c](QDialog& dialog) {
                auto* box = dialog.findChild<QCheckBox*>(c.control);
                ASSERT_TRUE(box && box->isEnabled()) << c.control;
                box->setChecked(true);
            });
            user.yes = c.yes;
            window->action(cmd::kUpdateSettings)->trigger();
            ASSERT_FALSE(user.windows.empty());
            EXPECT_EQ(user.windows.front(), "24");
        }
        EXPECT_EQ(window->isVisible(), !c.ends);
        EXPECT_EQ(uplift_updaterstarted(), c.ends);
        if (c.ends && std::string_view(c.control) == "100") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(home / "restore-args"); }, 20000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(home / "restore-args").ends_with("\n57\n"); }, 20000));
            std::istringstream args(readFile(home / "restore-args"));
            std::vector<std::string> lines;
            for (std::string line; std::getline(args, line);) lines.push_back(line);
            ASSERT_EQ(lines.size(), 7u);
            EXPECT_EQ(lines[1], (platform::programFolder() / "qvp3_shell_tests").string());
            EXPECT_EQ(lines[3], std::to_string(::getpid()));
            EXPECT_EQ(lines[5], "6");
        } else {
            EXPECT_FALSE(fs::exists(home / "restore-args"));
        }
        appShutDown(std::move(window));
    }
}

// The about box from the Help menu: the program's credit text and its update page.
TEST_F(UpdateAtStart, AboutBoxShowsTheProgramsCreditAndUpdatePage) {
    for (std::uint32_t language : {6u, 1u}) {
        setLanguage(language);
        start(2);
        if (HasFatalFailure()) return;
        std::string credits;
        std::string updatePage;
        testing::whenModal([&](QDialog& box) {
            if (auto* text = box.findChild<QTextBrowser*>("credits")) credits = text->toPlainText().toStdString();
            if (auto* link = box.findChild<QLabel*>("urlUplift")) updatePage = link->text().toStdString();
            qvp3ui::testing::saveScreenshot(box, language == 1 ? "about_box_program_de" : "about_box_program_en");
            box.reject();
        });
        window->action(cmd::kAbout)->trigger();
        EXPECT_TRUE(credits.starts_with(qvp3ui::uiString(kStrAboutVstCredit))) << credits;
        EXPECT_NE(updatePage.find("https://www.tavrena-software.example/update"), std::string::npos) << updatePage;
        EXPECT_NE(updatePage.find(language == 1 ? "Update-Seite" : "Update page"), std::string::npos) << updatePage;
        appShutDown(std::move(window));
    }
}

}  // namespace
}  // namespace qvp3
