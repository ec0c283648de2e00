// The program's language: the stored one, else the locale's; Qt's own texts
// in the same language.
#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Sets the locale's variables for one test and gives the machine's back.
class LocaleVariables {
public:
    LocaleVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~LocaleVariables() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
    }
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;

    void set(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    void setAll(const char* all, const char* messages, const char* lang) {
        set("LC_ALL", all ? std::optional<std::string>(all) : std::nullopt);
        set("LC_MESSAGES", messages ? std::optional<std::string>(messages) : std::nullopt);
        set("LANG", lang ? std::optional<std::string>(lang) : std::nullopt);
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

constexpr int kGerman = qvp3ui::kLanguageGerman;
constexpr int kEnglish = qvp3ui::kLanguageEnglish;

TEST(LanguageSetting, WithoutAStoredLanguageTheLocaleChoosesAndNothingIsStored) {
    LocaleVariables locale;
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        int language;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", kGerman},
        {nullptr, nullptr, "en_GB.UTF-8", kEnglish},
        {nullptr, nullptr, "de_AT", kGerman},
        {nullptr, nullptr, "de", kGerman},
        {nullptr, nullptr, "de.UTF-8", kGerman},
        {nullptr, nullptr, "de_CH@euro", kGerman},
        {nullptr, nullptr, "fr_FR.UTF-8", kEnglish},
        {nullptr, nullptr, "C", kEnglish},
        {nullptr, nullptr, "POSIX", kEnglish},
        {nullptr, nullptr, "C.UTF-8", kEnglish},
        {nullptr, nullptr, nullptr, kEnglish},
        {nullptr, nullptr, "", kEnglish},
        // Lower Sorbian is spoken in Germany but is not German.
        {nullptr, nullptr, "dsb_DE.UTF-8", kEnglish},
        // LC_MESSAGES before LANG, LC_ALL before both; an empty one does not count.
        {nullptr, "de_DE.UTF-8", "en_US.UTF-8", kGerman},
        {nullptr, "C", "de_DE.UTF-8", kEnglish},
        {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", kEnglish},
        {"de_DE.UTF-8", "en_US.UTF-8", "C", kGerman},
        {"", "", "de_DE.UTF-8", kGerman},
        {"", "en_GB", "de_DE.UTF-8", kEnglish},
    };
    static int n = 0;
    for (const auto& c : cases) {
        const fs::path root = qvp3ui::testing::testHome() / ("language" + std::to_string(++n));
        platform::SettingsStore store(root);
        // Once with no key at all, once with the key but no value in it.
        for (bool withKey : {false, true}) {
            if (withKey) store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey);
            locale.setAll(c.all, c.messages, c.lang);
            SCOPED_TRACE(std::string("LC_ALL=") + (c.all ? c.all : "(unset)") + " LC_MESSAGES=" +
                         (c.messages ? c.messages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)") +
                         (withKey ? " with the key" : " without the key"));
            EXPECT_EQ(audRegGetLanguage(store), c.language);
            EXPECT_EQ(audRegGetLanguage(store), c.language);  // the second start as the first
            platform::SettingsKey key = store.openKey(platform::Hive::Machine, platform::kProgramSettingsKey);
            EXPECT_EQ(static_cast<bool>(key), withKey);
            if (key) {
                EXPECT_FALSE(key.readDword("Language").has_value()) << "reading stored a language";
            }
        }
    }
}

TEST(LanguageSetting, AStoredLanguageWinsOverTheLocale) {
    LocaleVariables locale;
    const fs::path root = qvp3ui::testing::testHome() / "language-stored";
    platform::SettingsStore store(root);
    platform::SettingsKey key = store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey);
    key.writeDword("Language", kEnglish);
    locale.setAll(nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ(audRegGetLanguage(store), kEnglish);
    key.writeDword("Language", kGerman);
    locale.setAll("C", nullptr, "en_GB.UTF-8");
    EXPECT_EQ(audRegGetLanguage(store), kGerman);
    EXPECT_EQ(key.readDword("Language"), static_cast<std::uint32_t>(kGerman));
}

struct StartCase {
    const char* name;
    std::optional<int> stored;  // the machine's "Language", none when empty
    const char* lang;
    int language;
    std::vector<std::string> buttons;  // Yes, No, Cancel as the question box shows them
};

class ProgramLanguage : public testing::ProgramFixture, public ::testing::WithParamInterface<StartCase> {};

// The real start-up chooses the language and the whole window speaks it:
// the program's texts from its table, the question box's buttons from Qt's.
TEST_P(ProgramLanguage, TheLocaleChoosesTheLanguageAndQtsButtonsSpeakIt) {
    const StartCase& c = GetParam();
    LocaleVariables locale;
    locale.setAll(nullptr, nullptr, c.lang);
    {
        platform::SettingsStore store;
        platform::SettingsKey key = store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey);
        if (c.stored) key.writeDword("Language", static_cast<std::uint32_t>(*c.stored));
        else key.deleteValue("Language");
    }
    start(0);
    ASSERT_EQ(app().language, c.language);
    EXPECT_EQ(app().stringModule->file().filename().string(), qvp3ui::languageFileName(c.language));

    // A new project with a file in it, then "close": the real question, answered Cancel.
    const fs::path folder = home / "work" / "Lang";
    testing::whenModal([&folder](QDialog& dialog) {
        qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Lang");
        qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    ASSERT_TRUE(app().projectOpen);
    chooserAnswer = {fixtureFiles().front()};
    window->runCommand(cmd::kAddFiles);
    ASSERT_FALSE(project().saved);

    qvp3ui::setBoxResponder({});
    std::vector<std::string> buttons;
    std::string text;
    testing::whenModal([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (!box) {
            dialog.reject();
            return;
        }
        text = box->text().toStdString();
        for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            buttons.push_back(box->button(button) ? box->button(button)->text().remove('&').toStdString() : "");
        qvp3ui::testing::saveScreenshot(*box, std::string("language_question_") + c.name);
        box->button(QMessageBox::Cancel)->click();
    });
    window->runCommand(cmd::kCloseProject);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(text, app().stringModule->string(128));
    EXPECT_TRUE(app().projectOpen) << "Cancel keeps the project";
    project().saved = true;  // nothing to ask when the fixture closes the window

    // Starting stored nothing: the locale decides again next time.
    platform::SettingsStore store;
    const std::optional<std::uint32_t> stored =
        store.openKey(platform::Hive::Machine, platform::kProgramSettingsKey).readDword("Language");
    EXPECT_EQ(stored.has_value(), c.stored.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramLanguage,
    ::testing::Values(StartCase{"German", std::nullopt, "de_DE.UTF-8", kGerman, {"Ja", "Nein", "Abbrechen"}},
                      StartCase{"English", std::nullopt, "en_GB.UTF-8", kEnglish, {"Yes", "No", "Cancel"}},
                      StartCase{"C", std::nullopt, "C", kEnglish, {"Yes", "No", "Cancel"}},
                      StartCase{"StoredEnglish", kEnglish, "de_DE.UTF-8", kEnglish, {"Yes", "No", "Cancel"}},
                      StartCase{"StoredGerman", kGerman, "en_GB.UTF-8", kGerman, {"Ja", "Nein", "Abbrechen"}}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

struct NumbersCase {
    const char* name;
    int language;
    const char* duration;
};

class WindowNumbers : public testing::ProgramFixture, public ::testing::WithParamInterface<NumbersCase> {};

// Numbers speak the window's language, whatever the machine's locale: an
// English window on a German machine writes "1.0" seconds, a German one "1,0".
TEST_P(WindowNumbers, NumbersFollowTheWindowsLanguageNotTheMachines) {
    const NumbersCase& c = GetParam();
    LocaleVariables locale;
    locale.setAll("de_DE.UTF-8", nullptr, "de_DE.UTF-8");
    // What Qt takes from a German machine's locale before the program starts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey)
        .writeDword("Language", static_cast<std::uint32_t>(c.language));
    ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
    makeCurrent(0);
    window->runCommand(cmd::kFirstStepTab + kStepEin);
    ASSERT_EQ(project().currentStep, kStepEin);
    settleStep(kStepEin);
    auto* upDown = qvp3ui::findControl<QSpinBox>(*stpGetPage(project(), kStepEin)->window, kEinDurationUpDown);
    ASSERT_NE(upDown, nullptr);
    upDown->setValue(10);  // tenths of a second
    ASSERT_NE(upDown->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(upDown->findChild<QLineEdit*>()->text().toStdString(), c.duration);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, std::string("numbers_tune_up_") + c.name).empty());
    project().saved = 1;  // nothing to ask when the fixture closes the window
}

INSTANTIATE_TEST_SUITE_P(OnAGermanMachine, WindowNumbers,
                         ::testing::Values(NumbersCase{"en", kEnglish, "1.0"}, NumbersCase{"de", kGerman, "1,0"}),
                         [](const ::testing::TestParamInfo<NumbersCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qvp3
