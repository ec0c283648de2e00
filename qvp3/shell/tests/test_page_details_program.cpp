// Details of the step pages in the program's own window: previews that
// hold the transport, the start page's pointer, the staves page's names and
// pictures, the profile bar of pages without profiles, the MIDI page's run
// by the main list's selection, the export page's look and the Sound page's
// credits.
#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../steps/src/pages/page_chp.h"
#include "../../steps/src/pages/page_conversion.h"
#include "../../steps/src/pages/page_slf.h"
#include "../../steps/src/pages/page_sls.h"
#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/preview_threads.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {
namespace {

using qvp3ui::testing::processEventsFor;

constexpr int kSampleMidiRow = 2;   // two_hands.mid
constexpr int kSampleScoreRow = 0;  // canon.xml, a MusicXML file
constexpr int kTuneUpBox = 15000;
constexpr int kTuneUpTabs = 15016;
constexpr int kChannelList = 4005;
constexpr int kExportStatusList = 19003;
constexpr int kExportBars[] = {19001, 19002};

struct Language {
    const char* name;
    std::uint32_t code;
};

class PageDetails : public testing::ProgramFixture {
protected:
    void openSample(std::uint32_t language = 6) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
    }
    StepPage& page(int step) { return *stpGetPage(project(), step); }
    void goTo(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
    }
    bool previewRuns(int step) {
        const auto* data = stpData<PreviewData>(page(step));
        return data != nullptr && data->preview != nullptr;
    }
    // Goes to a later step one step at a time, as the next-step key goes;
    // the MIDI and WAV steps on the way run their jobs first.
    void goOnTo(int step) {
        for (int i = 0; i < kStepCount && project().currentStep < step; ++i) {
            const int here = project().currentStep;
            if (here == kStepMdc || here == kStepWvc) {
                window->runCommand(cmd::kRun);
                auto* job = here == kStepMdc ? static_cast<ConversionStepPage*>(&stpData<MdcData>(page(here))->job)
                                             : static_cast<ConversionStepPage*>(&stpData<WvcData>(page(here))->job);
                ASSERT_TRUE(QTest::qWaitFor([job] { return !job->busy(); }, 180000)) << "the job of step " << here;
            }
            window->runCommand(cmd::kNextStep);
            ASSERT_NE(project().currentStep, here) << "stuck on step " << here;
        }
        ASSERT_EQ(project().currentStep, step);
        settleStep(step);
    }
    bool playEnabled() { return window->action(cmd::kPlay)->isEnabled(); }
    std::vector<qvp3ui::BoxRequest> warnings() const {
        std::vector<qvp3ui::BoxRequest> out;
        for (const auto& b : boxes) {
            if (b.kind == qvp3ui::BoxKind::Warning) out.push_back(b);
        }
        return out;
    }
};

// While the metronome clicks or the tune-up sounds, no file can be started
// under it: Play is off until the preview ends, by its toggle or by leaving
// the page; and the toggle stops the preview at any time.
TEST_F(PageDetails, APreviewHoldsTheTransportUntilItEnds) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    app().playback->previewOutputName = "capture";
    for (int step : {kStepMet, kStepEin}) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(goTo(step));
        if (step == kStepEin) {
            // A chord that sounds long enough to be stopped by hand; first
            // notes with no voice chosen would end at once.
            auto* tabs = stpControl<QTabWidget>(page(kStepEin), kTuneUpTabs);
            auto* box = stpControl<QAbstractButton>(page(kStepEin), kTuneUpBox);
            ASSERT_NE(tabs, nullptr);
            ASSERT_NE(box, nullptr);
            tabs->setCurrentIndex(1);
            if (!box->isChecked()) box->click();
            ProjectEntry& entry = *prjGetEntry(project(), -1);
            ASSERT_EQ(entry.tuneUp.Type, 2) << "a chord";
            entry.tuneUp.Duration = 60000;
        }
        ASSERT_TRUE(playEnabled());
        window->runCommand(cmd::kToggle);
        ASSERT_TRUE(previewRuns(step));
        EXPECT_FALSE(playEnabled()) << "no file starts under the preview";
        EXPECT_FALSE(window->fileList()->isEnabled());
        if (step == kStepEin) {
            // The tune-up's entry previews while it sounds: the toggle still stops it.
            ASSERT_TRUE(QTest::qWaitFor([this] { return prjGetEntry(project(), -1)->entryState == kEntryPreviewing; },
                                        10000));
        }
        window->runCommand(cmd::kToggle);
        EXPECT_FALSE(previewRuns(step)) << "the toggle stops it";
        EXPECT_TRUE(playEnabled());

        window->runCommand(cmd::kToggle);
        ASSERT_TRUE(previewRuns(step));
        window->runCommand(cmd::kFirstStepTab + kStepVol);
        EXPECT_FALSE(previewRuns(step)) << "leaving the page ends the preview";
        EXPECT_TRUE(playEnabled()) << "and gives the transport back";
        EXPECT_TRUE(window->fileList()->isEnabled());
    }
    app().stopAllThreads();
    EXPECT_TRUE(warnings().empty());
}

// A metronome or tune-up preview that cannot start says why instead of
// doing nothing: without a file, or while a file plays.
TEST_F(PageDetails, APreviewThatCannotStartSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    app().playback->previewOutputName = "capture";
    for (const int step : {kStepMet, kStepEin}) {
        for (const int reason : {kStrPreviewNeedsFile, kStrPreviewWhilePlaying}) {
            SCOPED_TRACE(std::to_string(step) + ", reason " + std::to_string(reason));
            ASSERT_NO_FATAL_FAILURE(goTo(step));
            const std::size_t before = warnings().size();
            ProjectEntry& entry = project().entries[0];
            const int state = entry.entryState;
            if (reason == kStrPreviewNeedsFile) {
                project().currentEntry = -1;  // as after the last file was removed
            } else {
                project().currentEntry = 0;
                entry.entryState = kEntryPlaying;
            }
            StepPage& shown = page(step);
            shown.onToggle(shown);
            entry.entryState = state;
            project().currentEntry = 0;
            EXPECT_FALSE(previewRuns(step));
            const auto told = warnings();
            ASSERT_EQ(told.size(), before + 1);
            EXPECT_EQ(told.back().text, qvp3ui::uiString(kStrPreviewFailed) + "\n" + qvp3ui::uiString(reason));
        }
    }
}

// The start page's items let go of their underline and hand when the
// pointer leaves the page from them; while a file plays the page shows the
// arrow over its items.
TEST_F(PageDetails, TheStartPagesItemsLetGoWhenThePointerLeaves) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(goTo(kStepSlf));
    StepPage& slf = page(kStepSlf);
    QWidget& dialog = *slf.window;
    dialog.grab();  // places the items
    auto* data = stpData<SlfData>(slf);
    ASSERT_NE(data, nullptr);
    const QPoint item = data->item1Rect.center();
    ASSERT_FALSE(data->item1Rect.isEmpty());
    QCursor::setPos(dialog.mapToGlobal(item));
    QTest::mouseMove(&dialog, item);
    ASSERT_EQ(data->hover, kSlfHoverFirst);
    ASSERT_EQ(dialog.cursor().shape(), Qt::PointingHandCursor);

    QCursor::setPos(dialog.mapToGlobal(QPoint(-50, -50)));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&dialog, &leave);
    EXPECT_EQ(data->hover, kSlfHoverNone) << "the item is no longer underlined";
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);

    QCursor::setPos(dialog.mapToGlobal(item));
    QTest::mouseMove(&dialog, item);
    ASSERT_EQ(dialog.cursor().shape(), Qt::PointingHandCursor);
    project().entries[0].entryState = kEntryPlaying;
    stpShowPage(slf, true);
    QTest::mouseMove(&dialog, item + QPoint(3, 0));
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor) << "a file plays: the items are not links now";
    EXPECT_EQ(data->hover, kSlfHoverNone);
    project().entries[0].entryState = 0;
}

// The staves page names a MusicXML file as the file list does, and the
// status of a file with every stave off does too.
TEST_F(PageDetails, TheStavesPageNamesTheFileAsTheListDoes) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(kSampleScoreRow);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepSls));
    const ProjectEntry& entry = project().entries[kSampleScoreRow];
    ASSERT_EQ(entry.Filename.extension(), ".tvrx") << "the converted copy";
    const std::string shown = list().index(kSampleScoreRow, 0).data().toString().toStdString();
    EXPECT_EQ(stpSlsHeaderText(&entry), qvp3ui::language()->format(kStrScoreFile, {std::string_view(shown)}));

    auto* tree = stpControl<QTreeView>(page(kStepSls), kSlsTree);
    ASSERT_NE(tree, nullptr);
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    model->item(0)->setCheckState(Qt::Unchecked);  // every stave off
    StepStatus status;
    page(kStepSls).getStatus(page(kStepSls), project(), status);
    EXPECT_EQ(status.state, -1);
    EXPECT_NE(status.text.find(shown), std::string::npos) << status.text;
    EXPECT_EQ(status.text.find(".tvrx"), std::string::npos) << status.text;
}

// An instrument chosen on the channels page for a score's voice drops the
// name the score gave its old sound: the voice goes to the engine under the
// name the page shows for the new one.
TEST_F(PageDetails, AScoreVoiceGivenAnotherInstrumentGoesUnderThePagesNameForIt) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(kSampleScoreRow);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepChp));
    ProjectEntry& entry = project().entries[kSampleScoreRow];
    ASSERT_FALSE(entry.isPercussionStave(0));
    const VoicePlayRecord* record = entry.voiceRecord(0, 0);
    ASSERT_NE(record, nullptr);
    auto* combo = stpControl<QComboBox>(page(kStepChp), kChpInstrumentCombo);
    ASSERT_NE(combo, nullptr);
    const int program = (record->sound + 5) % 128;
    combo->setCurrentIndex(program);
    emit combo->activated(program);
    ASSERT_EQ(record->sound, program) << "the first row, staff 1 voice 1, is chosen";
    EXPECT_EQ(record->soundName, "");
    const std::string shown = combo->currentText().toStdString();  // "number: name"
    ASSERT_NE(shown.find(": "), std::string::npos) << shown;
    EXPECT_EQ(plyVoiceSoundName(entry, 0, 0, program, qvp3ui::uiString), shown.substr(shown.find(": ") + 2));
}

// A track renamed with spaces around its name keeps the name without them,
// and the next click on its box switches the track as any click does.
TEST_F(PageDetails, ARenamedTrackTakesTheNextClickOnItsBox) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    makeCurrent(kSampleMidiRow);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepSls));
    auto* tree = stpControl<QTreeView>(page(kStepSls), kSlsTree);
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    QStandardItem& track = *model->item(0)->child(0);
    ProjectEntry& entry = project().entries[kSampleMidiRow];
    ASSERT_TRUE(entry.states.isStaffOn(0));
    track.setText(" Right hand, louder  ");
    EXPECT_EQ(entry.trackNames[1], "Right hand, louder");
    EXPECT_EQ(track.text().toStdString(), "Right hand, louder");
    track.setCheckState(Qt::Unchecked);
    EXPECT_FALSE(entry.states.isStaffOn(0)) << "the click switched the track off";
}

// The staves tree and the voice lists show their pictures: the file's, a
// stave's or track's and a voice's; the tempo curve's toolbar shows its
// buttons' pictures. The screenshots show the pages.
class PagePictures : public PageDetails, public ::testing::WithParamInterface<Language> {};

TEST_P(PagePictures, ListsAndTheTempoCurvesToolbarShowTheirPictures) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    makeCurrent(kSampleScoreRow);
    ASSERT_NO_FATAL_FAILURE(goTo(kStepSls));
    auto* tree = stpControl<QTreeView>(page(kStepSls), kSlsTree);
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    QStandardItem* root = model->item(0);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->icon().isNull()) << "the file";
    for (int s = 0; s < root->rowCount(); ++s) {
        EXPECT_FALSE(root->child(s)->icon().isNull()) << "stave " << s;
        for (int v = 0; v < root->child(s)->rowCount(); ++v) EXPECT_FALSE(root->child(s)->child(v)->icon().isNull());
    }
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_staves_page_" + language);

    for (auto [step, listId] : {std::pair{kStepChp, kChannelList}, {kStepVol, 5001}, {kStepPan, 6001}}) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(goTo(step));
        auto* view = stpControl<QAbstractItemView>(page(step), listId);
        ASSERT_NE(view, nullptr);
        ASSERT_GT(view->model()->rowCount(), 0);
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            EXPECT_FALSE(view->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;
        }
    }
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_channels_page_" + language);

    ASSERT_NO_FATAL_FAILURE(goTo(kStepTpp));
    auto* toolbar = stpControl<QToolBar>(page(kStepTpp), 9013);
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(toolbar->actions().size(), 2);
    for (QAction* action : toolbar->actions()) EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_tempo_curve_page_" + language);
}

// The export page's bars are drawn in the pages' blue on their pale ground,
// and its status list has the title of its column above it.
TEST_P(PagePictures, TheExportPageShowsItsBarsColoursAndItsListsTitle) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ASSERT_NO_FATAL_FAILURE(goOnTo(kStepBrn));
    for (int id : kExportBars) {
        auto* bar = stpControl<QProgressBar>(page(kStepBrn), id);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->palette().color(QPalette::Highlight), QColor(0x38, 0x62, 0x87)) << id;
        EXPECT_EQ(bar->palette().color(QPalette::Base), QColor(0xE5, 0xFB, 0xFF)) << id;
    }
    auto* header = page(kStepBrn).window->findChild<QHeaderView*>("brnStatusHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              qvp3ui::uiString(kStrBrnStatusColumn));
    auto* status = stpControl<QListWidget>(page(kStepBrn), kExportStatusList);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(header->geometry().bottom() + 1, status->geometry().top()) << "the title sits on the list";
    EXPECT_EQ(header->width(), status->width());
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_export_page_look_" + language);
}

// The Sound page's box for the software synthesizer: its icon and title,
// the two credit lines and the picture in their frame, and its text.
TEST_P(PagePictures, TheSoundPagesCreditsBoxShowsItsParts) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ASSERT_NO_FATAL_FAILURE(goOnTo(kStepPwc));
    ASSERT_EQ(project().entries[static_cast<std::size_t>(project().currentEntry)].MWConversionMethod, 0)
        << "the sample's files play through the software synthesizer";
    QWidget* credits = page(kStepPwc).window->findChild<QWidget*>("TIMIDITY");
    ASSERT_NE(credits, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([credits] { return credits->isVisible(); }, 5000));
    for (int id : {111, 112}) {
        auto* picture = qvp3ui::findControl<QLabel>(*credits, id);
        ASSERT_NE(picture, nullptr) << id;
        EXPECT_FALSE(picture->pixmap().isNull()) << id;
        EXPECT_TRUE(picture->isVisible()) << id;
    }
    for (auto [id, text] : {std::pair{106, kStrCreditsSynthesizer}, {107, kStrCreditsSounds}, {110, kStrCredits}}) {
        auto* line = qvp3ui::findControl<QLabel>(*credits, id);
        ASSERT_NE(line, nullptr) << id;
        EXPECT_EQ(line->text().toStdString(), qvp3ui::uiString(text)) << id;
        EXPECT_TRUE(line->isVisible()) << id;
        EXPECT_TRUE(credits->rect().contains(line->geometry())) << id << ": the box has room for it";
    }
    auto* frame = credits->findChild<QFrame*>("creditsFrame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_sound_page_credits_" + language);
}

// The box of a preview that cannot start, as the user sees it.
TEST_P(PagePictures, ARefusedPreviewsBoxAsTheUserSeesIt) {
    const std::string language = GetParam().name;
    ASSERT_NO_FATAL_FAILURE(openSample(GetParam().code));
    ASSERT_NO_FATAL_FAILURE(goTo(kStepMet));
    project().currentEntry = -1;
    qvp3ui::setBoxResponder({});
    std::string shown;
    testing::whenModal([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            shown = box->text().toStdString();
            qvp3ui::testing::saveScreenshot(*box, "preview_refused_" + language);
        }
        dialog.accept();
    });
    StepPage& met = page(kStepMet);
    met.onToggle(met);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown, qvp3ui::uiString(kStrPreviewFailed) + "\n" + qvp3ui::uiString(kStrPreviewNeedsFile));
}

INSTANTIATE_TEST_SUITE_P(, PagePictures, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A name typed into the profile box stays no longer than the page that
// takes profiles: a page without profiles empties the box.
TEST_F(PageDetails, APageWithoutProfilesEmptiesTheProfileBox) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(goTo(kStepTrp));
    QComboBox* profiles = window->profileList();
    ASSERT_EQ(profiles->count(), 0) << "no transposition profile yet";
    ASSERT_TRUE(profiles->isEditable());
    profiles->setEditText("Up a third");
    ASSERT_NO_FATAL_FAILURE(goTo(kStepMdc));
    EXPECT_EQ(profiles->currentText().toStdString(), "");
}

// The MIDI step converts the main list's selection: with the current file
// not selected there, Run has nothing to convert and is off.
TEST_F(PageDetails, TheMidiPagesRunFollowsTheMainListsSelection) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    ASSERT_NO_FATAL_FAILURE(goTo(kStepMdc));
    QAction* run = page(kStepMdc).window->findChild<QAction*>(qvp3ui::controlName(cmd::kRun));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());
    window->fileList()->selectionModel()->clearSelection();
    ASSERT_NE(prjGetEntry(project(), -1), nullptr) << "the current file stays";
    stpRefreshConversionPage(page(kStepMdc));
    EXPECT_FALSE(run->isEnabled());
    makeCurrent(kSampleMidiRow);
    stpRefreshConversionPage(page(kStepMdc));
    EXPECT_TRUE(run->isEnabled());
}

}  // namespace
}  // namespace qvp3
