// The step pages of the program's window follow its file list: the file
// chosen by a click or by the arrow keys is the one the shown page shows at
// once and the one an edit on the page changes; a file moved, removed or
// added under a page leaves the page on the current file.
#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>

#include "program_fixture.h"
#include "qvp3_project/project.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "scorecore/staff_voice_states.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::findControl;
using qvp3ui::testing::processEventsFor;

// The ids the pages give the controls a user edits.
constexpr int kStavesTree = 2000;
constexpr int kTranspositionUpDown = 3002;
constexpr int kInstrumentList = 4003;
constexpr int kVolumeList = 5001;
constexpr int kVolumeSliderColumn = 2;

// One kind of page: a value of an entry that it shows and edits.
struct PageKind {
    const char* name;
    int step;
    // Gives the entry the n-th of three values that differ.
    std::function<void(Project&, ProjectEntry&, int n)> give;
    std::function<int(const ProjectEntry&)> value;
    std::function<int(QWidget& page)> shown;
    // The user's edit, and the value it makes of the shown one.
    std::function<void(QWidget& page)> edit;
    std::function<int(int)> edited;
};

int pick(std::array<int, 3> values, int n) { return values[static_cast<std::size_t>(n)]; }

// Staves 1 and 2 switched on, as bits 0 and 1.
int firstStaves(const ProjectEntry& e) { return (e.states.isStaffOn(0) ? 1 : 0) | (e.states.isStaffOn(1) ? 2 : 0); }

void setStave(Project& p, ProjectEntry& e, int stave, bool on) {
    const int state = on ? scorecore::kStateOn : scorecore::kStateOff;
    for (int v = 0; v < e.voiceCounts[static_cast<std::size_t>(stave)]; ++v) p.pipeline().cnvEntrySetVoiceOnOff(e, stave, v, state);
    e.states.setStaffOnOff(stave, state, true);
}

// The stave of an entry's first voice (a MIDI file's first track may hold none).
int firstVoiceStave(const ProjectEntry& e) {
    for (std::size_t s = 0; s < e.voiceCounts.size(); ++s)
        if (e.voiceCounts[s] > 0) return static_cast<int>(s);
    return -1;
}

const VoicePlayRecord& firstVoice(const ProjectEntry& e) { return *e.voiceRecord(firstVoiceStave(e), 0); }

QStandardItem* staveItem(QWidget& page, int stave) {
    auto* model = qobject_cast<QStandardItemModel*>(findControl<QTreeView>(page, kStavesTree)->model());
    return model->item(0)->child(stave);
}

QSlider* firstSlider(QWidget& page) {
    auto* list = findControl<QTableView>(page, kVolumeList);
    return qobject_cast<QSlider*>(list->indexWidget(list->model()->index(0, kVolumeSliderColumn)));
}

const PageKind kPages[] = {
    {"StavesTree", kStepSls,
     [](Project& p, ProjectEntry& e, int n) {
         const int pattern = pick({1, 3, 2}, n);
         setStave(p, e, 0, (pattern & 1) != 0);
         setStave(p, e, 1, (pattern & 2) != 0);
     },
     firstStaves,
     [](QWidget& page) {
         return (staveItem(page, 0)->checkState() == Qt::Checked ? 1 : 0) |
                (staveItem(page, 1)->checkState() == Qt::Checked ? 2 : 0);
     },
     [](QWidget& page) {
         // A click on the stave's box.
         auto* tree = findControl<QTreeView>(page, kStavesTree);
         QStyleOptionViewItem option;
         option.initFrom(tree);
         option.rect = tree->visualRect(staveItem(page, 1)->index());
         option.features |= QStyleOptionViewItem::HasCheckIndicator;
         const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
         QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
     },
     [](int v) { return v ^ 2; }},
    {"TranspositionUpDown", kStepTrp,
     [](Project& p, ProjectEntry& e, int n) { p.pipeline().cnvEntrySetTranspose(e, pick({3, 0, -2}, n)); },
     [](const ProjectEntry& e) { return static_cast<int>(e.voices.front().transposition); },
     [](QWidget& page) { return findControl<QSpinBox>(page, kTranspositionUpDown)->value(); },
     [](QWidget& page) { QTest::keyClick(findControl<QSpinBox>(page, kTranspositionUpDown), Qt::Key_Up); },
     [](int v) { return v + 1; }},
    {"ChannelsTable", kStepChp,
     [](Project& p, ProjectEntry& e, int n) {
         p.pipeline().cnvEntrySetVoiceSound(e, pick({40, 10, 20}, n), firstVoiceStave(e), 0);
     },
     [](const ProjectEntry& e) { return static_cast<int>(firstVoice(e).sound); },
     [](QWidget& page) { return findControl<QComboBox>(page, kInstrumentList)->currentIndex(); },
     [](QWidget& page) { QTest::keyClick(findControl<QComboBox>(page, kInstrumentList), Qt::Key_Down); },
     [](int v) { return v + 1; }},
    {"VolumeSliders", kStepVol,
     [](Project& p, ProjectEntry& e, int n) {
         p.pipeline().cnvEntrySetVoiceVolume(e, pick({60, 100, 30}, n), firstVoiceStave(e), 0);
     },
     [](const ProjectEntry& e) { return static_cast<int>(firstVoice(e).volume); },
     [](QWidget& page) { return firstSlider(page)->value(); },
     [](QWidget& page) { QTest::keyClick(firstSlider(page), Qt::Key_Right); },
     [](int v) { return v + 1; }},
};

class PagesAndTheFileList : public testing::ProgramFixture {
protected:
    // The sample project's three files, each with its own value of the page
    // kind, the third current, and the page's step shown.
    void openOnPage(const PageKind& kind) {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        ASSERT_EQ(project().fileNum(), 3);
        for (int n = 0; n < 3; ++n) kind.give(project(), project().entries[static_cast<std::size_t>(n)], n);
        makeCurrent(2);
        window->runCommand(cmd::kFirstStepTab + kind.step);
        processEventsFor(20);
        ASSERT_EQ(project().currentStep, kind.step);
    }
    QWidget& page() { return *window->stepTab()->currentWidget(); }
    int valueOf(const PageKind& kind, int entry) { return kind.value(project().entries[static_cast<std::size_t>(entry)]); }
    std::vector<int> values(const PageKind& kind) {
        std::vector<int> all;
        for (int i = 0; i < project().fileNum(); ++i) all.push_back(valueOf(kind, i));
        return all;
    }
    // The page shows the current file, and an edit on it changes that file alone.
    void expectPageOnCurrentFile(const PageKind& kind) {
        const int current = project().currentEntry;
        ASSERT_GE(current, 0);
        const std::vector<int> before = values(kind);
        EXPECT_EQ(kind.shown(page()), before[static_cast<std::size_t>(current)]) << "the page shows the current file";
        kind.edit(page());
        std::vector<int> expected = before;
        expected[static_cast<std::size_t>(current)] = kind.edited(before[static_cast<std::size_t>(current)]);
        // The click or key is handled once the measuring of a file at hand
        // has ended, which a loaded machine makes late.
        if (!QTest::qWaitFor([&] { return values(kind) == expected; }, 30000)) {
            EXPECT_EQ(values(kind), expected) << "the edit reached the current file " << current << " alone";
        }
    }
    void clickRow(int row) {
        QTreeView& files = *window->fileList();
        QTest::mouseClick(files.viewport(), Qt::LeftButton, {}, files.visualRect(list().index(row, 0)).center());
    }
};

enum class Choose { Click, ArrowKeys };

class StepPagesFollowTheChosenFile : public PagesAndTheFileList,
                                     public ::testing::WithParamInterface<std::tuple<int, Choose>> {};

TEST_P(StepPagesFollowTheChosenFile, ThePageShowsTheFileChosenInTheListAndEditsIt) {
    const PageKind& kind = kPages[std::get<0>(GetParam())];
    openOnPage(kind);
    // The first file, then the second, as a user chooses them.
    if (std::get<1>(GetParam()) == Choose::Click) {
        clickRow(0);
        clickRow(1);
    } else {
        QApplication::setActiveWindow(window.get());
        window->fileList()->setFocus();
        QTest::keyClick(window->fileList(), Qt::Key_Up);
        QTest::keyClick(window->fileList(), Qt::Key_Up);
        ASSERT_EQ(project().currentEntry, 0);
        QTest::keyClick(window->fileList(), Qt::Key_Down);
    }
    ASSERT_EQ(project().currentEntry, 1);
    expectPageOnCurrentFile(kind);
    qvp3ui::testing::saveScreenshot(*window, std::string("pages_follow_list_") + kind.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, StepPagesFollowTheChosenFile,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kPages))),
                                            ::testing::Values(Choose::Click, Choose::ArrowKeys)),
                         [](const auto& test) {
                             return std::string(kPages[std::get<0>(test.param)].name) +
                                    (std::get<1>(test.param) == Choose::Click ? "ByClick" : "ByArrowKeys");
                         });

class StepPagesStayOnTheCurrentFile : public PagesAndTheFileList,
                                      public ::testing::WithParamInterface<std::tuple<int, int>> {
public:
    MainWindow& mainWindow() { return *window; }
    void addFileByTheChooser() {
        const fs::path file = home / "sources" / "other_hands.mid";
        fs::create_directories(file.parent_path());
        fs::copy_file(fs::path(QVP3_PROGRAM_DIR) / "data" / "projects" / "Sample" / "two_hands.mid", file,
                      fs::copy_options::overwrite_existing);
        chooserAnswer = {file};
        window->runCommand(cmd::kAddFiles);
    }
};

// What happens to the file list under the page.
struct ListChange {
    const char* name;
    std::function<void(StepPagesStayOnTheCurrentFile& test)> run;
};

const ListChange kChanges[] = {
    {"MovedDown", [](StepPagesStayOnTheCurrentFile& t) { t.mainWindow().runCommand(cmd::kFileDown); }},
    {"MovedUp", [](StepPagesStayOnTheCurrentFile& t) { t.mainWindow().runCommand(cmd::kFileUp); }},
    {"Removed",
     [](StepPagesStayOnTheCurrentFile& t) {
         // The remove command works on the list that has the focus.
         QApplication::setActiveWindow(&t.mainWindow());
         t.mainWindow().fileList()->setFocus();
         t.mainWindow().runCommand(cmd::kRemoveFile);
     }},
    {"Added", [](StepPagesStayOnTheCurrentFile& t) { t.addFileByTheChooser(); }},
};

TEST_P(StepPagesStayOnTheCurrentFile, AFileMovedRemovedOrAddedUnderThePageLeavesItOnTheCurrentFile) {
    const PageKind& kind = kPages[std::get<0>(GetParam())];
    const ListChange& change = kChanges[std::get<1>(GetParam())];
    openOnPage(kind);
    makeCurrent(1);
    ASSERT_EQ(project().currentEntry, 1);
    const std::uint64_t chosen = project().entries[1].serial;
    change.run(*this);
    processEventsFor(20);
    // What the change started measuring ends before the page is looked at.
    ASSERT_TRUE(QTest::qWaitFor([this] { return project().timesPendingFrom < 0; }, 120000));
    ASSERT_EQ(project().currentStep, kind.step) << "the page stays";
    ASSERT_GE(project().currentEntry, 0);
    if (std::string(change.name).starts_with("Moved")) {
        EXPECT_EQ(project().entries[static_cast<std::size_t>(project().currentEntry)].serial, chosen)
            << "the moved file stays the current one";
    }
    expectPageOnCurrentFile(kind);
}

INSTANTIATE_TEST_SUITE_P(Pages, StepPagesStayOnTheCurrentFile,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kPages))),
                                            ::testing::Range(0, static_cast<int>(std::size(kChanges)))),
                         [](const auto& test) {
                             return std::string(kPages[std::get<0>(test.param)].name) +
                                    kChanges[std::get<1>(test.param)].name;
                         });

}  // namespace
}  // namespace qvp3
