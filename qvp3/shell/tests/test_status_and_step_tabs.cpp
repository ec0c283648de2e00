// The main window's status bar as the program shows it, in English and
// German: the status bar's parts each keep their own text.
#include <QLabel>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <string>

#include "platform/settings_store.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui_testing.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

struct Language {
    std::uint32_t code;
    const char* name;
};
void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class WindowStates : public testing::ProgramFixture, public ::testing::WithParamInterface<Language> {
protected:
    void openSample() {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
        settleStep(project().currentStep);
    }
    QLabel* statusPart(int part) {
        return window->statusBar()->findChild<QLabel*>(QStringLiteral("%1%2").arg(kStatusPartPrefix).arg(part));
    }
    std::string shot(const std::string& what) { return what + "_" + GetParam().name; }
};

// Adding files and reading a project say what they do in part 0 while the
// score's reader says in part 1 that it works out the playing time: neither
// overwrites the other, and one part again hides the second.
TEST_P(WindowStates, TheStatusBarsPartsKeepTheirOwnTexts) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ShellServices& shell = project().shell();
    ASSERT_NE(statusPart(1), nullptr);
    EXPECT_FALSE(statusPart(1)->isVisible());

    shell.appSetStatusParts(3);
    shell.setStatusText(0, "Adding 1 of 3");
    window->onMessage(platform::WM_MXML_PROGRESS, 5, -1);
    const QString playTime = QString::fromStdString(qvp3ui::uiString(kStrStatusPlayTimePass));
    ASSERT_FALSE(playTime.isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Adding 1 of 3");
    EXPECT_TRUE(statusPart(1)->isVisible());
    EXPECT_EQ(statusPart(1)->text(), playTime);
    EXPECT_TRUE(statusPart(2)->isVisible());
    qvp3ui::testing::processEventsFor(20);
    // The parts share the bar: the message keeps its share on the left, the others follow it.
    const int third = window->statusBar()->width() / 3;
    EXPECT_GE(statusPart(1)->x(), third / 2);
    EXPECT_LE(statusPart(1)->width(), third);
    EXPECT_GT(statusPart(2)->x(), statusPart(1)->x());
    qvp3ui::testing::saveScreenshot(*window, shot("main_window_status_parts"));

    shell.setStatusText(1, {});
    EXPECT_EQ(window->statusBar()->currentMessage(), "Adding 1 of 3");
    shell.setStatusText(0, {});
    shell.appSetStatusParts(1);
    EXPECT_FALSE(statusPart(1)->isVisible());
    EXPECT_FALSE(statusPart(2)->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowStates,
                         ::testing::Values(Language{qvp3ui::kLanguageEnglish, "English"},
                                           Language{qvp3ui::kLanguageGerman, "German"}),
                         [](const ::testing::TestParamInfo<Language>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qvp3
