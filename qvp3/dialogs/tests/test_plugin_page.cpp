// The plug-in page: its volume and block-size controls, and scans of a
// folder of our test plug-ins through the probing helper, a crashing one
// among them.
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "qvp3_dialogs/plugin_page.h"
#include "settings_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Two decimals with the decimal point of the window's language.
TEST(PlugInVolume, TextShowsTwoDecimalsWithTheLanguagesPoint) {
    struct Case {
        int value;
        const char* german;
        const char* english;
    };
    // setDefault changes the locale for the whole process, so the one in force before is saved and
    // put back after the loop.
    const QLocale before;
    // Values are hundredths: 75 shows as 0.75 and 1000 as 10.00, with a comma under German and a
    // point under English.
    for (const Case c : {Case{1000, "10,00", "10.00"}, Case{0, "0,00", "0.00"}, Case{75, "0,75", "0.75"},
                         Case{350, "3,50", "3.50"}, Case{999, "9,99", "9.99"}}) {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(prjVolumeText(c.value), c.german) << c.value;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        EXPECT_EQ(prjVolumeText(c.value), c.english) << c.value;
    }
    QLocale::setDefault(before);
}

// Each test gets its own folder holding three test plug-ins: an instrument, an effect and one that
// crashes when probed.
class PlugInPageTest : public testing::SettingsTest {
protected:
    platform::testing::TempFolder plugins;
    void SetUp() override {
        SettingsTest::SetUp();
        for (const char* name : {"synth", "gain", "crashes"}) {
            // QVP3_TEST_PLUGIN_DIR comes from the build and names the folder of the built test
            // plug-ins.
            fs::copy_file(fs::path(QVP3_TEST_PLUGIN_DIR) / (std::string(name) + ".so"),
                          plugins.path() / (std::string(name) + ".so"));
        }
    }
    static QStringList rows(QWidget& page, int id) {
        QStringList texts;
        auto* model = control<QListView>(page, id)->model();
        for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
        return texts;
    }
    // Starts a scan of the plug-in folder and lets it run to its end.
    void scan(SettingsDialog& dialog) {
        auto* folders = control<QComboBox>(dialog, 1032);
        folders->setEditText(QString::fromStdString(plugins.path().string()));
        click(dialog, 1034);
        EXPECT_TRUE(dialog.findChild<PlugInPage*>()->scanning());
        EXPECT_EQ(control<QPushButton>(dialog, 1034)->text(), "S303");
        for (const int id : {1, 2, 1033, 1026, 1029}) EXPECT_FALSE(control(dialog, id)->isEnabled()) << id;
        // The scan runs off the GUI thread and reports back through events, so they are processed
        // in 20 ms steps for up to 60 s.
        for (int waited = 0; dialog.findChild<PlugInPage*>()->scanning() && waited < 60000; waited += 20) {
            qvp3ui::testing::processEventsFor(20);
        }
        ASSERT_FALSE(dialog.findChild<PlugInPage*>()->scanning()) << "the scan ended";
        // The button and the status label 1035 show their idle texts again once the scan has
        // ended.
        EXPECT_EQ(control<QPushButton>(dialog, 1034)->text(), "S88");
        EXPECT_EQ(control<QLabel>(dialog, 1035)->text(), "S93");
        EXPECT_TRUE(control(dialog, 1)->isEnabled());
    }
};

TEST_F(PlugInPageTest, AScanAddsTheInstrumentOnceMarksTheCrashingOneAndStoresOnlyOnOk) {
    // Snapshot taken so the test can show that Cancel stored nothing.
    const auto valuesBefore = testing::programValues(store);
    {
        SettingsDialog dialog(context());
        dialog.tabs()->setCurrentIndex(1);
        scan(dialog);
        const QStringList found = rows(dialog, 1026);
        // Only the instrument plug-in is listed; the effect is not an instrument and the crashing
        // one is only recorded.
        ASSERT_EQ(found.size(), 1) << "the effect and the crashing plug-in are no instruments: " << found.join(", ").toStdString();
        EXPECT_TRUE(found[0].startsWith("[VST]qvp3 tests: ")) << found[0].toStdString();
        scan(dialog);
        // The same folder scanned again must not list its instrument twice.
        EXPECT_EQ(rows(dialog, 1026).size(), 1) << "a second scan adds no duplicate";
        // The probe cache is read from the store while the dialog is still open and shows the
        // crashing plug-in's status as Crashed.
        CPlugInProbeCache cache(store);
        ASSERT_TRUE(cache.Lookup(plugins.path() / "crashes.so").has_value());
        EXPECT_EQ(cache.Lookup(plugins.path() / "crashes.so")->status, PlugInProbeStatus::Crashed);
        click(dialog, 2);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Cancel leaves both the catalogue and the stored values as they were before the first dialog.
    EXPECT_TRUE(catalog().instruments.empty()) << "Cancel adds nothing";
    EXPECT_EQ(testing::programValues(store), valuesBefore) << "nor stores the folder";

    SettingsDialog dialog(context());
    dialog.tabs()->setCurrentIndex(1);
    scan(dialog);
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), 1);
    ASSERT_EQ(catalog().instruments.size(), 1u);
    const PlugInEntry& entry = catalog().instruments[0];
    EXPECT_EQ(entry.path, plugins.path() / "synth.so");
    // Instruments found by a scan are added switched off.
    EXPECT_EQ(entry.enabled, 0u) << "found instruments start inactive";
    const auto values = testing::programValues(store);
    // The stored value is the enabled flag and the path joined by "|", here "0|" followed by the
    // synth's path.
    EXPECT_EQ(values.at(entry.name), "0|" + entry.path.string());
    EXPECT_EQ(values.at("SamplePlayerVSTFolder"), plugins.path().string());
}

// A scanned folder joins the history at its top; at the history's maximum
// the oldest one, at the bottom, goes, and the stored list stays as long.
TEST_F(PlugInPageTest, TheFolderHistoryDropsItsOldestFolderAtItsMaximum) {
    // Ten existing folders fill the history to the maximum this test expects.
    platform::testing::TempFolder older;
    QStringList stored;
    for (int i = 0; i < 10; ++i) {
        const fs::path folder = older.path() / ("folder" + std::to_string(i));
        fs::create_directories(folder);
        stored << QString::fromStdString(folder.string());
    }
    // The history is stored as one string with "|" between folders, newest first; 0 is the success
    // value the test expects.
    ASSERT_EQ(catalog().SaveVstFolder(stored.join('|').toStdString()), 0);
    SettingsDialog dialog(context());
    dialog.tabs()->setCurrentIndex(1);
    auto* folders = control<QComboBox>(dialog, 1032);
    ASSERT_EQ(folders->count(), 10);
    scan(dialog);
    ASSERT_EQ(folders->count(), 10) << "the history keeps its maximum";
    // The scanned folder is added at index 0 and made current.
    EXPECT_EQ(folders->itemText(0).toStdString(), plugins.path().string());
    EXPECT_EQ(folders->currentIndex(), 0);
    // The oldest, folder9 at the bottom, is dropped to stay at ten.
    EXPECT_EQ(folders->findText(stored.last()), -1) << "the oldest went";
    // Every other folder moved down one place, so the former index 8 now sits at index 9.
    EXPECT_EQ(folders->itemText(9), stored[8]);
    scan(dialog);
    // Scanning a folder already in the history only selects it.
    EXPECT_EQ(folders->count(), 10) << "a folder already listed is only selected";
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), 1);
    const QStringList saved =
        QString::fromStdString(testing::programValues(store).at("SamplePlayerVSTFolder")).split('|');
    // The saved string keeps the same ten entries as the combo.
    EXPECT_EQ(saved.size(), 10);
    EXPECT_FALSE(saved.contains(stored.last()));
}

// Folders typed into the box with ";" between them are scanned one after
// the other; each that is there joins the history, one that is not is passed over.
TEST_F(PlugInPageTest, AListOfFoldersIsScannedFolderByFolder) {
    platform::testing::TempFolder more;
    // The instrument is moved to the second folder under another name, so any listed instrument
    // must come from that folder.
    fs::copy_file(plugins.path() / "synth.so", more.path() / "other synth.so");
    fs::remove(plugins.path() / "synth.so");
    const QString first = QString::fromStdString(plugins.path().string());
    const QString second = QString::fromStdString(more.path().string());
    const QString missing = QString::fromStdString((more.path() / "nowhere").string());
    SettingsDialog dialog(context());
    dialog.tabs()->setCurrentIndex(1);
    auto* folders = control<QComboBox>(dialog, 1032);
    // Three entries separated by ";", the middle one missing.
    folders->setEditText(first + ";" + missing + ";" + second);
    click(dialog, 1034);
    ASSERT_TRUE(dialog.findChild<PlugInPage*>()->scanning());
    for (int waited = 0; dialog.findChild<PlugInPage*>()->scanning() && waited < 60000; waited += 20) {
        qvp3ui::testing::processEventsFor(20);
    }
    ASSERT_FALSE(dialog.findChild<PlugInPage*>()->scanning());
    // A missing folder inside a list is passed over without a box, unlike a single missing folder,
    // which shows box 302.
    EXPECT_TRUE(boxIds().empty());
    const QStringList found = rows(dialog, 1026);
    ASSERT_EQ(found.size(), 1) << "the instrument of the second folder: " << found.join(", ").toStdString();
    CPlugInProbeCache cache(store);
    // The crashing plug-in in the first folder has a cache entry, so scanning went on past the
    // missing entry.
    ASSERT_TRUE(cache.Lookup(plugins.path() / "crashes.so").has_value()) << "the first folder was scanned too";
    EXPECT_NE(folders->findText(first), -1);
    EXPECT_NE(folders->findText(second), -1);
    EXPECT_EQ(folders->findText(missing), -1);
    // The history was empty, so only the two existing folders are in it.
    EXPECT_EQ(folders->count(), 2);
}

TEST_F(PlugInPageTest, AnEmptyOrMissingFolderIsNotScanned) {
    SettingsDialog dialog(context());
    auto* folders = control<QComboBox>(dialog, 1032);
    // An empty path and a path that does not exist.
    for (const std::string& folder : {std::string(), (plugins.path() / "nowhere").string()}) {
        folders->setEditText(QString::fromStdString(folder));
        click(dialog, 1034);
        EXPECT_FALSE(dialog.findChild<PlugInPage*>()->scanning()) << folder;
    }
    // Box 302 once for each refused folder.
    EXPECT_EQ(boxIds(), (std::vector<int>{302, 302}));
    EXPECT_EQ(folders->count(), 0) << "a missing folder is not listed";
}

TEST_F(PlugInPageTest, ADialogGoingAwayDuringAScanWaitsForItsThread) {
    // Adds a plug-in whose probe does not return, so the scan is still running when the dialog
    // closes.
    fs::copy_file(fs::path(QVP3_TEST_PLUGIN_DIR) / "hangs.so", plugins.path() / "hangs.so");
    SettingsContext c = context();
    // The shortened probe timeout lets the hanging probe be abandoned well within the 10 s bound
    // below.
    c.probeTimeout = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    {
        SettingsDialog dialog(c);
        control<QComboBox>(dialog, 1032)->setEditText(QString::fromStdString(plugins.path().string()));
        click(dialog, 1034);
        ASSERT_TRUE(dialog.findChild<PlugInPage*>()->scanning());
        // Gives the scan time to reach the hanging plug-in.
        qvp3ui::testing::processEventsFor(100);
        click(dialog, 2);
        // Cancel does not end the dialog or the scan while the scan runs.
        EXPECT_TRUE(dialog.findChild<PlugInPage*>()->scanning()) << "Cancel is refused while the scan runs";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A scan cut short by the dialog going away adds nothing.
    EXPECT_TRUE(catalog().instruments.empty());
}

TEST_F(PlugInPageTest, RemovingWaitsForOkAndTheSampleLibraryStays) {
    // Three instruments, each added switched off; 0 is the return the test expects.
    ASSERT_EQ(catalog().AddInstrument(plugins.path() / "synth.so", false, "[VST]qvp3 tests: qvp3 synth"), 0u);
    ASSERT_EQ(catalog().AddInstrument(plugins.path() / "x.so", false, kSampleLibraryName), 0u);
    ASSERT_EQ(catalog().AddInstrument(plugins.path() / "y.so", false, "[VST]Maker: Old"), 0u);
    SettingsDialog dialog(context());
    auto* inactive = control<QListView>(dialog, 1026);
    // Makes the given row of the inactive list 1026 current.
    const auto choose = [&](int row) { inactive->setCurrentIndex(inactive->model()->index(row, 0)); };
    choose(1);
    click(dialog, 1036);
    // Removing asks first, in a box of id 0 carrying a check key, and then refuses with box 94 for
    // the sample library.
    EXPECT_EQ(boxIds(), (std::vector<int>{0, 94})) << "asked, then refused: the sample library is the program's";
    EXPECT_EQ(boxes[0].checkKey, "{08C2DAF1-ADA5-4677-9612-3B21DFFF5537}");
    choose(2);
    click(dialog, 1036);
    // The list drops the row at once, but the catalogue keeps it until OK.
    EXPECT_EQ(rows(dialog, 1026).size(), 2);
    EXPECT_EQ(catalog().instruments.size(), 3u) << "nothing removed before OK";
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), 1);
    ASSERT_EQ(catalog().instruments.size(), 2u);
    // After the removal the sample library moves up to index 1.
    EXPECT_EQ(catalog().instruments[1].name, kSampleLibraryName);
    // The removed instrument's stored value is deleted on OK.
    EXPECT_EQ(testing::programValues(store).count("[VST]Maker: Old"), 0u);
}

TEST_F(PlugInPageTest, BlockSizeVolumeAndAnOpenProject) {
    // Written directly, bypassing the combo, so the dialog meets a size it does not offer.
    catalog().blockSize = 3000;  // stored by hand: not one of the offered sizes
    catalog().vstVolume = 3.5f;
    {
        SettingsDialog dialog(context());
        EXPECT_EQ(control<QComboBox>(dialog, 1039)->count(), 9);
        // Nine sizes are offered and none is selected, since 3000 is not one of them.
        EXPECT_EQ(control<QComboBox>(dialog, 1039)->currentIndex(), -1);
        // The slider counts hundredths, so a volume of 3.5 shows as 350.
        EXPECT_EQ(control<QSlider>(dialog, 1041)->value(), 350);
        EXPECT_EQ(control<QLabel>(dialog, 1042)->text(), prjVolumeText(350));
        control<QSlider>(dialog, 1041)->setValue(1000);
        EXPECT_EQ(control<QLabel>(dialog, 1042)->text(), prjVolumeText(1000));
        click(dialog, 1);
    }
    // OK with no size selected stores the offered size nearest to 3000, which is 3072.
    EXPECT_EQ(catalog().blockSize, 3072u) << "the nearest offered size";
    // Slider value 1000 becomes a volume of 10.0.
    EXPECT_FLOAT_EQ(catalog().vstVolume, 10.0f);
    // With a project open, every plug-in and output control starts disabled.
    projectOpen = true;
    ASSERT_EQ(catalog().AddInstrument(plugins.path() / "synth.so", false, "[VST]qvp3 tests: qvp3 synth"), 0u);
    SettingsDialog dialog(context());
    for (const int id : {1026, 1029, 1027, 1028, 1034, 1036}) EXPECT_FALSE(control(dialog, id)->isEnabled()) << id;
    for (const int id : {1043, 1046, 1044, 1045, 1047}) EXPECT_FALSE(control(dialog, id)->isEnabled()) << id;
}

}  // namespace
}  // namespace qvp3
