// The welcome dialog, the profile-entries dialog, the overwrite question,
// the progress and wait windows and the splash window.
#include <QCheckBox>
#include <QLabel>
#include <QTreeView>
#include <QPointer>
#include <QProgressBar>
#include <QStandardItemModel>

#include <set>

#include "dialog_fixture.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "qvp3_dialogs/welcome_dialog.h"
#include "qvp3_project/project_entry.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Each test gets its own settings store under a temporary folder; the tests check that OK changes
// the fixture's howToStart.
class WelcomeTest : public testing::DialogTest {
protected:
    platform::testing::TempFolder dir;
    platform::SettingsStore store{dir.path()};
    int howToStart = kStartWelcome;
    std::vector<int> posted;
    int openedLast = 0;

    WelcomeContext context() {
        // The first callback records every posted command, the second counts how often the last
        // project is opened.
        return {howToStart, store, [this](int command) { posted.push_back(command); }, [this] { ++openedLast; }};
    }
    std::optional<std::uint32_t> stored() const {
        // Read back as an optional DWORD, so the tests can compare it with the expected start
        // value directly.
        return store.openKey(platform::Hive::User, platform::kProgramSettingsKey).readDword("HowToStart");
    }
};

TEST_F(WelcomeTest, OkWritesTheStartBehaviourTheBoxesStandFor) {
    struct Case {
        bool openLast;
        bool alwaysShow;
        int value;
    };
    // Opening the last project alone gives kStartLastProject and one open; always-show alone gives
    // kStartWelcome; neither gives kStartEmpty.
    for (const Case c : {Case{false, true, kStartWelcome}, Case{true, false, kStartLastProject},
                         Case{false, false, kStartEmpty}}) {
        openedLast = 0;
        WelcomeDialog dialog(context());
        EXPECT_TRUE(control<QCheckBox>(dialog, 407)->isChecked());
        control<QCheckBox>(dialog, 1001)->setChecked(c.openLast);
        // With the last project chosen the test leaves 407 alone although it started checked, so
        // the next check needs the dialog to clear it.
        if (!c.openLast) control<QCheckBox>(dialog, 407)->setChecked(c.alwaysShow);
        EXPECT_FALSE(control<QCheckBox>(dialog, 1001)->isChecked() && control<QCheckBox>(dialog, 407)->isChecked());
        click(dialog, 1);
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_EQ(howToStart, c.value);
        EXPECT_EQ(stored(), static_cast<std::uint32_t>(c.value));
        EXPECT_EQ(openedLast, c.value == kStartLastProject ? 1 : 0);
    }
    // OK posts no command in any case.
    EXPECT_TRUE(posted.empty());
}

TEST_F(WelcomeTest, ToolbarButtonsPostTheirCommandAndEscapeChangesNothing) {
    {
        WelcomeDialog dialog(context());
        control<QCheckBox>(dialog, 407)->setChecked(false);
        // 407 is unchecked first, yet after both dialogs the stored start value is still
        // kStartWelcome.
        click(dialog, 411);
        EXPECT_EQ(dialog.result(), 1);
    }
    {
        WelcomeDialog dialog(context());
        click(dialog, 410);
    }
    EXPECT_EQ(posted, (std::vector<int>{kCmdNewProject, kCmdOpenProject}));
    EXPECT_EQ(stored(), static_cast<std::uint32_t>(kStartWelcome));
    // A stored 2, then Escape: neither the variable nor the store changes.
    store.createKey(platform::Hive::User, platform::kProgramSettingsKey).writeDword("HowToStart", 2);
    howToStart = 2;
    WelcomeDialog dialog(context());
    dialog.reject();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(howToStart, 2);
    EXPECT_EQ(stored(), 2u);
}

TEST_F(WelcomeTest, AnActiveDialogIsMadeKnownToTheShell) {
    // Kept as the shell keeps it: a guarded pointer to the dialog it heard of.
    QPointer<QWidget> active;
    std::vector<QWidget*> heard;
    // Records each dialog the handler hears of and keeps the last in a QPointer, which clears
    // itself when its widget is destroyed.
    dlg::setActivationHandler([&](QWidget* dialog) {
        heard.push_back(dialog);
        active = dialog;
    });
    {
        WelcomeDialog dialog(context());
        dialog.show();
        dialog.activateWindow();
        // Activation arrives through the event loop, so events are processed in 10 ms slices for
        // at most 2000 ms until the handler has heard of this dialog.
        for (int waited = 0; active != &dialog && waited < 2000; waited += 10) {
            qvp3ui::testing::processEventsFor(10);
        }
        EXPECT_EQ(active, &dialog);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), &dialog);
    }
    EXPECT_EQ(active, nullptr) << "a closed dialog is no longer active";
    // The handler is reset so later tests do not call into this test's destroyed locals.
    dlg::setActivationHandler({});
}

class ProfileEntriesTest : public testing::DialogTest {
protected:
    Project project;
    ProfileContext profiles;
    // Three entries with the second current, and step 4.
    ProfileEntriesTest() {
        for (const char* name : {"/music/a.mid", "/music/b.xml.tvrx", "/music/c.mid"}) {
            project.entries.emplace_back();
            project.entries.back().Filename = name;
        }
        project.currentEntry = 1;
        project.currentStep = 4;
    }
    static std::vector<bool> checks(ProfileEntriesDialog& dialog) {
        // The tree's model is a QStandardItemModel; its rows are read in order as checked or not.
        auto* model = static_cast<QStandardItemModel*>(control<QTreeView>(dialog, 226)->model());
        std::vector<bool> result;
        for (int row = 0; row < model->rowCount(); ++row) result.push_back(model->item(row)->checkState() == Qt::Checked);
        return result;
    }
};

TEST_F(ProfileEntriesTest, TheCurrentFileIsCheckedUntilFlagsAreSetAndOkSetsExactlyTheChecked) {
    {
        ProfileEntriesDialog dialog(project, profiles);
        // Before any flags are set, only the current entry is checked; rows show the file name
        // without its folder.
        EXPECT_EQ(checks(dialog), (std::vector<bool>{false, true, false}));
        EXPECT_EQ(control<QTreeView>(dialog, 226)->model()->index(0, 0).data().toString(), "a.mid");
        click(dialog, 227);
        EXPECT_EQ(checks(dialog), (std::vector<bool>{true, true, true}));
        click(dialog, 228);
        click(dialog, 229);
        EXPECT_EQ(checks(dialog), (std::vector<bool>{false, true, false}));
        static_cast<QStandardItemModel*>(control<QTreeView>(dialog, 226)->model())->item(2)->setCheckState(Qt::Checked);
        // Set before OK so the test can see that OK clears it.
        profiles.entriesChanged = true;
        click(dialog, 1);
        EXPECT_EQ(dialog.result(), 1);
    }
    // OK turns the checks into flags: 0, 1, 1.
    EXPECT_EQ(profiles.applyFlags[0], 0);
    EXPECT_EQ(profiles.applyFlags[1], 1);
    EXPECT_EQ(profiles.applyFlags[2], 1);
    EXPECT_FALSE(profiles.entriesChanged);
    ProfileEntriesDialog again(project, profiles);
    // Once flags exist they decide the checks, not the current entry.
    EXPECT_EQ(checks(again), (std::vector<bool>{false, true, true})) << "the flags decide now";
    click(again, 228);
    click(again, 2);
    EXPECT_EQ(profiles.applyFlags[2], 1) << "Cancel keeps the flags";
}

TEST_F(ProfileEntriesTest, InTheExportStepOnlyCancelAndHelpWork) {
    // In step 16 the list holds one row with a fixed text, and only Cancel and Help are enabled.
    project.currentStep = 16;
    ProfileEntriesDialog dialog(project, profiles);
    EXPECT_EQ(control<QTreeView>(dialog, 226)->model()->rowCount(), 1);
    EXPECT_EQ(control<QTreeView>(dialog, 226)->model()->index(0, 0).data().toString(), "S451");
    for (const int id : {226, 227, 228, 229, 1}) EXPECT_FALSE(control(dialog, id)->isEnabled()) << id;
    for (const int id : {2, 9}) EXPECT_TRUE(control(dialog, id)->isEnabled()) << id;
    click(dialog, 9);
    EXPECT_EQ(helpTopics, std::vector<std::string>{"profile"});
}

TEST_F(ProfileEntriesTest, OverwriteQuestionAnswersWithTheButtonAndTheBox) {
    struct Case {
        int button;
        bool dontAsk;
        int result;
    };
    // Each button with its box state gives its own result: Yes 6, No 17, Cancel 12.
    for (const Case c : {Case{kIdYes, false, 6}, Case{kIdNo, true, 17}, Case{kIdCancel, true, 12}}) {
        OverwriteDialog dialog("song.mid exists");
        EXPECT_EQ(control<QLabel>(dialog, 1056)->text(), "song.mid exists");
        control<QCheckBox>(dialog, 1057)->setChecked(c.dontAsk);
        click(dialog, c.button);
        EXPECT_EQ(dialog.result(), c.result);
    }
}

TEST_F(ProfileEntriesTest, ProgressAndWaitWindowsKeepTheUserInterfaceRunning) {
    FileTimeProgressWindow progress;
    // Driven through the PlayTimeProgressView base: open(3) sets the bar's maximum to 3 and
    // setPosition(2) its value; the window stays non-modal.
    PlayTimeProgressView& view = progress;
    view.open(3);
    view.setText("Measuring a.mid");
    view.setPosition(2);
    EXPECT_EQ(control<QLabel>(progress, 1201)->text(), "Measuring a.mid");
    EXPECT_TRUE(progress.isVisible());
    EXPECT_FALSE(progress.isModal());
    EXPECT_EQ(control<QProgressBar>(progress, 1200)->maximum(), 3);
    EXPECT_EQ(control<QProgressBar>(progress, 1200)->value(), 2);
    view.close();
    EXPECT_FALSE(progress.isVisible());

    WaitDialog copying;
    // The wait window's label starts with a fixed text and hidden.
    EXPECT_EQ(control<QLabel>(copying, 284)->text(), "S141");
    EXPECT_TRUE(control<QLabel>(copying, 284)->isHidden());
}

// The colours a window shows, counted.
std::set<QRgb> coloursOf(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y) | 0xFF000000u);
    return colours;
}

TEST_F(ProfileEntriesTest, SplashShowsItsPictureWithTheStepWrittenAcrossTheMiddle) {
    platform::testing::TempFolder empty;
    struct Case {
        fs::path folder;
        bool picture;
    };
    // A folder holding the picture, and an empty one without it.
    for (const Case& c : {Case{QVP3_PROGRAM_DIR, true}, Case{empty.path(), false}}) {
        SCOPED_TRACE(c.folder.string());
        std::string step;
        SplashWindow splash(c.folder, &step);
        // Grabbed before the step text is set, as the baseline for the comparison below.
        const QImage bare = splash.grab().toImage();
        if (c.picture) {
            // The shipped picture, in its own size, drawn whole.
            const QImage picture(QString::fromStdString((c.folder / "qvp3.jpg").string()));
            ASSERT_FALSE(picture.isNull()) << "the build draws the picture into the program folder";
            EXPECT_EQ(splash.size(), picture.size());
            // Both converted to RGB32, so pixels are compared whatever format each image had.
            EXPECT_EQ(bare.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
            EXPECT_GT(coloursOf(bare).size(), 100u) << "a picture, not a plain box";
        } else {
            // No picture, no failure: a plain box of the template's size.
            EXPECT_EQ(splash.size(), QSize(400, 120));
            // One colour: a plain box with nothing drawn on it.
            EXPECT_EQ(coloursOf(bare).size(), 1u);
        }

        // The step, once set and repainted, is written in one line from the
        // left edge across the middle; nothing else changes.
        step = "Loading the instruments ...";
        splash.update();
        // grab renders the widget again, so the new step text is included.
        const QImage written = splash.grab().toImage();
        int changed = 0;
        int left = splash.width();
        for (int y = 0; y < bare.height(); ++y) {
            for (int x = 0; x < bare.width(); ++x) {
                if (bare.pixel(x, y) == written.pixel(x, y)) continue;
                ++changed;
                left = std::min(left, x);
                // Each changed pixel must lie within 12 rows of the middle; in a 120-high box that
                // is rows 48 to 72.
                EXPECT_LE(std::abs(y - splash.height() / 2), 12) << x << "," << y;
            }
        }
        EXPECT_GT(changed, 100);
        // The text's leftmost changed column lies between 10 and 14.
        EXPECT_GE(left, 10);
        EXPECT_LE(left, 14);
    }
}

}  // namespace
}  // namespace qvp3
