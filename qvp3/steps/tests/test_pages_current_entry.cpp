// A page edits the entry it shows and no other: an input on a page that still
// shows another entry, or one that was removed, reaches no file, and the page
// then shows the current entry again.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include "../src/pages/page_chp.h"
#include "../src/pages/page_ein_controls.h"
#include "../src/pages/page_sls.h"
#include "../src/pages/page_trp.h"
#include "../src/pages/prc_lists.h"
#include "../src/pages/vol_pan_grid.h"
#include "qvp3_project/project_folder.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "pwc_fixture.h"
#include "voice_page_support.h"

namespace qvp3 {
namespace {

using qvp3ui::findControl;

// One kind of page: the user's edit on it, and what that edit changes in an entry.
struct PageKind {
    const char* name;
    int step;
    std::function<void(QWidget& page)> edit;
    std::function<std::vector<int>(const ProjectEntry& entry)> values;
};

std::vector<int> staffStates(const ProjectEntry& e) {
    std::vector<int> states;
    for (int s = 0; s < static_cast<int>(e.voiceCounts.size()); ++s) states.push_back(e.states.getStaffOnOff(s));
    return states;
}

std::vector<int> sounds(const ProjectEntry& e) {
    std::vector<int> values;
    for (const VoicePlayRecord& v : e.voices) values.push_back(v.sound);
    return values;
}

std::vector<int> volumes(const ProjectEntry& e) {
    std::vector<int> values;
    for (const VoicePlayRecord& v : e.voices) values.push_back(v.volume);
    return values;
}

// A slider moved to a value it does not have.
void moveSlider(QSlider& slider) { slider.setValue(slider.value() > 60 ? 20 : 100); }

std::vector<int> transpositions(const ProjectEntry& e) {
    std::vector<int> values;
    for (const VoicePlayRecord& v : e.voices) values.push_back(v.transposition);
    return values;
}

// The tempo page's slider, the tempo curve's lowest tempo and the metronome page's volume bar.
constexpr int kTmpTempoSlider = 8002;
constexpr int kTppMinimumUpDown = 9005;
constexpr int kMetVolumeBar = 14016;

const PageKind kPages[] = {
    {"staves tree", kStepSls,
     [](QWidget& page) {
         auto* model = qobject_cast<QStandardItemModel*>(findControl<QTreeView>(page, kSlsTree)->model());
         QStandardItem* stave = model->item(0)->child(1);
         stave->setCheckState(stave->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
     },
     staffStates},
    {"transposition", kStepTrp,
     [](QWidget& page) { findControl<QSpinBox>(page, kTrpUpDown)->stepUp(); }, transpositions},
    {"channels table", kStepChp,
     [](QWidget& page) {
         findControl<QTableView>(page, kChpVoiceList)->selectRow(0);
         auto* combo = findControl<QComboBox>(page, kChpInstrumentCombo);
         const int index = (std::max(combo->currentIndex(), 0) + 1) % 100;
         combo->setCurrentIndex(index);
         emit combo->activated(index);
     },
     sounds},
    {"volume sliders", kStepVol,
     [](QWidget& page) {
         auto* list = findControl<QTableView>(page, kVolList);
         moveSlider(*qobject_cast<QSlider*>(list->indexWidget(list->model()->index(0, VolPanModel::kSliderColumn))));
     },
     volumes},
    {"tempo curve", kStepTpp,
     [](QWidget& page) {
         auto* minimum = findControl<QSpinBox>(page, kTppMinimumUpDown);
         minimum->setValue(minimum->value() == 40 ? 50 : 40);
     },
     [](const ProjectEntry& e) { return std::vector<int>{e.tempoCurve.minimum, e.tempoCurve.maximum}; }},
    {"percussion keys", kStepPrc,
     [](QWidget& page) {
         auto* combo = findControl<QComboBox>(page, kPrcKeyCombo);
         const int key = combo->currentIndex() == 40 ? 41 : 40;
         combo->setCurrentIndex(key);
         emit combo->activated(key);
     },
     [](const ProjectEntry& e) {
         std::vector<int> keys;
         for (const auto& stave : e.instruments)
             for (const scorecore::CMidiInstr& instrument : stave) keys.push_back(instrument.PercNote);
         return keys;
     }},
    {"metronome", kStepMet, [](QWidget& page) { moveSlider(*findControl<QSlider>(page, kMetVolumeBar)); },
     [](const ProjectEntry& e) { return std::vector<int>{e.metronome.Volume}; }},
    {"tempo", kStepTmp,
     [](QWidget& page) {
         auto* slider = findControl<QSlider>(page, kTmpTempoSlider);
         slider->triggerAction(slider->value() < slider->maximum() ? QAbstractSlider::SliderPageStepAdd
                                                                   : QAbstractSlider::SliderPageStepSub);
     },
     [](const ProjectEntry& e) { return std::vector<int>{e.TempoRelative, e.TempoAbsolute}; }},
    {"tune-up", kStepEin, [](QWidget& page) { moveSlider(*findControl<QSlider>(page, ein::kVolumeBar)); },
     [](const ProjectEntry& e) { return std::vector<int>{e.tuneUp.Volume}; }},
};

struct ThreeScores {
    ThreeScores() {
        for (const char* name : {"first.tvrx", "second.tvrx", "third.tvrx"}) f.add(name, testing::quartetScore());
    }
    std::vector<std::vector<int>> everyEntry(const PageKind& kind) {
        std::vector<std::vector<int>> all;
        for (const ProjectEntry& e : f.project.entries) all.push_back(kind.values(e));
        return all;
    }
    testing::VoicePageFixture f;
};

TEST(PagesAndTheCurrentEntry, AnInputOnAPageThatShowsAnotherEntryReachesNoFile) {
    enum class Stale { AnotherEntryCurrent, ShownEntryRemoved };
    for (const PageKind& kind : kPages) {
        for (Stale stale : {Stale::AnotherEntryCurrent, Stale::ShownEntryRemoved}) {
            SCOPED_TRACE(std::string(kind.name) + (stale == Stale::AnotherEntryCurrent ? ", another entry current"
                                                                                         : ", shown entry removed"));
            ThreeScores t;
            testing::PageWindow frame(t.f.page(kind.step), QSize(900, 620));
            frame.show();
            // The page shows the second file; then, unheard by the page, the
            // first becomes current, or the second goes and the third takes its row.
            t.f.show(kind.step, 1);
            if (stale == Stale::AnotherEntryCurrent) {
                t.f.project.currentEntry = 0;
            } else {
                ASSERT_TRUE(prjRemoveEntry(t.f.project, 1, false));
                t.f.project.currentEntry = 1;
            }
            const auto before = t.everyEntry(kind);
            t.f.project.dirty = 0;
            kind.edit(frame);
            EXPECT_EQ(t.everyEntry(kind), before) << "no file changed";
            EXPECT_EQ(t.f.project.dirty, 0u);

            // Once the control is done, the page shows the current entry and edits it.
            qvp3ui::testing::processEventsFor(20);
            kind.edit(frame);
            const auto after = t.everyEntry(kind);
            const auto current = static_cast<std::size_t>(t.f.project.currentEntry);
            for (std::size_t i = 0; i < after.size(); ++i) {
                if (i == current) {
                    EXPECT_NE(after[i], before[i]) << "the current entry took the edit";
                } else {
                    EXPECT_EQ(after[i], before[i]) << "entry " << i;
                }
            }
        }
    }
}

// The sound configuration page: the method tab chosen on a page that still
// shows the first file reaches neither file.
TEST(PagesAndTheCurrentEntry, TheSoundPagesMethodGoesToTheFileItShows) {
    testing::PwcFixture f;
    f.addEntry();
    f.addEntry();
    f.open();
    f.project.currentEntry = 1;  // unheard by the page
    f.tabs()->setCurrentIndex(1);
    EXPECT_EQ(f.project.entries[0].MWConversionMethod, 0);
    EXPECT_EQ(f.project.entries[1].MWConversionMethod, 0);

    qvp3ui::testing::processEventsFor(20);
    EXPECT_EQ(f.tabs()->currentIndex(), 0) << "the page shows the second file's method";
    f.tabs()->setCurrentIndex(1);
    EXPECT_EQ(f.project.entries[0].MWConversionMethod, 0);
    EXPECT_EQ(f.project.entries[1].MWConversionMethod, 1);
}

}  // namespace
}  // namespace qvp3
