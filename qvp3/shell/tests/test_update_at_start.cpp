// The info kit as the program starts it: its language, the program's row and
// settings key, the update check at start-up against a web server of the
// test's own on 127.0.0.1, the hand-over to the updater, and the about box.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "infokit/infokit.h"
#include "local_http_server.h"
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

// Answers every question box of the info kit with Yes while the check runs,
// and writes down what they asked.
class YesToEveryBox {
public:
    YesToEveryBox() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == answered_) return;
            answered_ = box;
            texts.push_back(box->text().toStdString());
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->buttons().front())->click();
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
    QMessageBox* answered_ = nullptr;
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

// The info kit names the program and speaks the language the program shows:
// a language without a table of the program's shows German.
TEST_F(UpdateAtStart, InfoKitSpeaksTheProgramsLanguage) {
    struct Case {
        std::uint32_t language;
        const char* finish;
    };
    for (const Case& c : {Case{6, "Finish"}, Case{1, "Fertigstellen"}, Case{3, "Fertigstellen"}}) {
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
                                        "Tavrena Orvendo zu suchen."}}) {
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
