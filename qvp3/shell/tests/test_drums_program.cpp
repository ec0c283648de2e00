// The percussion page of the program's window, read back from the converted
// MIDI files: its option box keeps only the drums of a score and of a MIDI
// file alike, and a MIDI file's drum keys are mapped, and kept in profiles,
// as a score's are.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../../../scoreconv/tests/mido_support.h"
#include "../../pipeline/tests/smf_bytes.h"
#include "../../steps/src/pages/prc_page.h"
#include "platform/midi_out.h"
#include "platform/settings_store.h"
#include "platform_testing/file_bytes.h"
#include "program_fixture.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_pipeline/entry_player.h"
#include "qvp3_pipeline/midi_smf.h"
#include "qvp3_pipeline/playback.h"
#include "qvp3_pipeline/sequencer.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

// The percussion page's controls.
constexpr int kStaveList = 7002;
constexpr int kInstrumentList = 7003;
constexpr int kKeyCombo = 7001;
constexpr int kOptionBox = 7004;

// The project's rows.
constexpr int kMidiRow = 0;
constexpr int kScoreRow = 1;

// A piano part of four quarters (60 62 64 65) over a drum part: bass drum,
// snare, bass drum, snare (keys 35 and 38).
constexpr const char* kBandScore = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list>
    <score-part id="P1"><part-name>Piano</part-name>
      <midi-instrument id="P1-I1"><midi-channel>1</midi-channel><midi-program>1</midi-program></midi-instrument>
    </score-part>
    <score-part id="P2"><part-name>Drums</part-name>
      <score-instrument id="P2-I36"><instrument-name>Bass Drum</instrument-name></score-instrument>
      <score-instrument id="P2-I39"><instrument-name>Snare</instrument-name></score-instrument>
      <midi-instrument id="P2-I36"><midi-channel>10</midi-channel><midi-unpitched>36</midi-unpitched></midi-instrument>
      <midi-instrument id="P2-I39"><midi-channel>10</midi-channel><midi-unpitched>39</midi-unpitched></midi-instrument>
    </score-part>
  </part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>G</sign><line>2</line></clef></attributes>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>F</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
    </measure>
  </part>
  <part id="P2">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>percussion</sign></clef></attributes>
      <note><unpitched><display-step>F</display-step><display-octave>4</display-octave></unpitched>
        <duration>1</duration><instrument id="P2-I36"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>C</display-step><display-octave>5</display-octave></unpitched>
        <duration>1</duration><instrument id="P2-I39"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>F</display-step><display-octave>4</display-octave></unpitched>
        <duration>1</duration><instrument id="P2-I36"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>C</display-step><display-octave>5</display-octave></unpitched>
        <duration>1</duration><instrument id="P2-I39"/><voice>1</voice><type>quarter</type></note>
    </measure>
  </part>
</score-partwise>
)";

// The same band as a MIDI file: a piano track on channel 1, a drum track
// (bass drum 36, snare 38) on channel 10.
std::string bandMidi() {
    using namespace qvp3::testing;
    std::string piano = name("Piano") + ev(0, {0xC0, 0});
    std::string drums = name("Drums");
    for (int i = 0; i < 4; ++i) {
        const int pitch = std::array{60, 62, 64, 65}[static_cast<std::size_t>(i)];
        const int drum = i % 2 == 0 ? 36 : 38;
        piano += ev(0, {0x90, pitch, 90}) + ev(480, {0x80, pitch, 0});
        drums += ev(0, {0x99, drum, 100}) + ev(480, {0x89, drum, 0});
    }
    return testing::smf(1, 480, {tempo(0, 500000) + endOfTrack(), piano + endOfTrack(), drums + endOfTrack()});
}

// (channel, key) of every note-on of a MIDI file, counted.
std::map<std::pair<int, int>, int> noteOnsOf(const fs::path& path) {
    std::map<std::pair<int, int>, int> notes;
    smf::SmfFile file;
    EXPECT_EQ(file.open(path), smf::kOk) << path;
    std::vector<std::uint8_t> body;
    while (file.readTrack(body) == smf::kOk) {
        smf::SmfTrackCursor cursor(body);
        smf::SmfEvent e;
        while (cursor.next(e) == 1) {
            if (e.isChannel() && e.isNoteOn()) ++notes[{e.channel(), e.data1}];
        }
    }
    return notes;
}

class DrumsInTheWindow : public testing::ProgramFixture {
protected:
    // A new project with the band as a MIDI file and as a score.
    void openBand(int language = 6) {
        // German is 1, English 6.
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", language);
        start(0);
        window->show();
        whenModal([this](QDialog& dialog) {
            qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Band");
            qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString((home / "band").string()));
            dialog.accept();
        });
        window->runCommand(cmd::kNewProject);
        ASSERT_TRUE(app().projectOpen);
        fs::create_directories(home / "sources");
        std::ofstream(home / "sources" / "band.xml") << kBandScore;
        platform::testing::writeBytes(home / "sources" / "band.mid", bandMidi());
        chooserAnswer = {home / "sources" / "band.xml", home / "sources" / "band.mid"};
        window->runCommand(cmd::kAddFiles);
        ASSERT_EQ(entryFiles(), (std::vector<std::string>{"band.mid", "band.xml"})) << "the list is sorted by name";
        ASSERT_EQ(project().entries[kMidiRow].kind, EntryKind::Midi);
        ASSERT_NE(project().entries[kScoreRow].kind, EntryKind::Midi);
    }
    StepPage& page(int step) { return *stpGetPage(project(), step); }
    template <class Control>
    Control& control(int id) {
        auto* c = stpControl<Control>(page(kStepPrc), id);
        EXPECT_NE(c, nullptr) << id;
        return *c;
    }
    void onDrums(int row) {
        makeCurrent(row);
        window->runCommand(cmd::kFirstStepTab + kStepPrc);
        settleStep(kStepPrc);
        ASSERT_EQ(project().currentStep, kStepPrc);
    }
    bool runMidiStep() {
        window->runCommand(cmd::kFirstStepTab + kStepMdc);
        if (project().currentStep != kStepMdc) return false;
        project().midiOverwrite = 1;
        window->runCommand(cmd::kRun);
        return QTest::qWaitFor([this] { return !stpData<MdcData>(page(kStepMdc))->job.busy(); }, 120000);
    }
    std::map<std::pair<int, int>, int> converted(int row) {
        return noteOnsOf(project().entries[static_cast<std::size_t>(row)].convertedMidiPath);
    }
    static std::string text(int id) { return qvp3ui::uiString(id); }
};

// The box keeps the drums alone in every file, a score's as a MIDI file's,
// live as in the converted file; the status line says what it did.
TEST_F(DrumsInTheWindow, ThePercussionOptionKeepsOnlyTheDrumsOfEveryFile) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kScoreRow));
    auto& box = control<QCheckBox>(kOptionBox);
    EXPECT_EQ(box.text().toStdString(), "Play only the percussion staves of every file");
    ASSERT_FALSE(box.isChecked());
    box.click();
    ASSERT_TRUE(box.isChecked());
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), text(kStrPercussionOnlyOn));
    EXPECT_NE(project().playFeatures & kPlayPercussionOnly, 0u);
    EXPECT_NE(plyEntryOptions(project().entries[kMidiRow]) & kSeqPercussionOnly, 0u)
        << "a MIDI file plays live as it is written";

    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    for (int row : {0, 1}) {
        SCOPED_TRACE(entryFiles()[static_cast<std::size_t>(row)]);
        const auto notes = converted(row);
        int drums = 0;
        for (const auto& [note, count] : notes) {
            EXPECT_EQ(note.first, 9) << "key " << note.second << " of a melodic stave";
            // The score's bass drum is 35, the MIDI file's 36; the metronome clicks on other keys.
            if (note.first == 9 && (note.second == 35 || note.second == 36 || note.second == 38)) drums += count;
        }
        EXPECT_EQ(drums, 4) << "the four drum notes";
    }

    // Cleared, every stave plays again.
    ASSERT_NO_FATAL_FAILURE(onDrums(kScoreRow));
    ASSERT_TRUE(control<QCheckBox>(kOptionBox).isChecked()) << "the page shows the project's option";
    control<QCheckBox>(kOptionBox).click();
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), text(kStrPercussionOnlyOff));
    ASSERT_TRUE(runMidiStep());
    for (int row : {0, 1}) {
        SCOPED_TRACE(entryFiles()[static_cast<std::size_t>(row)]);
        const auto notes = converted(row);
        const auto melodic = std::count_if(notes.begin(), notes.end(), [](const auto& n) { return n.first.first != 9; });
        EXPECT_EQ(melodic, 4) << "the piano's four keys";
    }
}

// A MIDI file's drum key is mapped on the page as a score's is, the
// converted file plays the new key and the project keeps it; the page says
// what it does for a MIDI file.
TEST_F(DrumsInTheWindow, AMidiFilesDrumKeyIsMappedIntoTheConvertedFile) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    EXPECT_EQ(stpShownDescription(page(kStepPrc), &project().entries[kMidiRow]), text(kStrPrcMidiDescription));
    auto& staves = control<QTableView>(kStaveList);
    auto& instruments = control<QTableView>(kInstrumentList);
    auto& key = control<QComboBox>(kKeyCombo);
    ASSERT_EQ(staves.model()->rowCount(), 1) << "the drum track";
    int snare = -1;
    for (int row = 0; row < instruments.model()->rowCount(); ++row) {
        if (instruments.model()->index(row, 1).data().toString() == "Acoustic Snare") snare = row;
    }
    ASSERT_GE(snare, 0);
    instruments.selectRow(snare);
    ASSERT_EQ(key.currentIndex(), 38);
    ASSERT_TRUE(key.isEnabled()) << "a MIDI file's keys can be mapped";
    key.setCurrentIndex(40);
    emit key.activated(40);
    EXPECT_EQ(instruments.model()->index(snare, 0).data().toString().toStdString(), text(kStrFirstPercussionName + 40));

    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    const auto notes = converted(kMidiRow);
    EXPECT_EQ(notes.count({9, 38}), 0u) << "the snare's old key";
    EXPECT_EQ(notes.count({9, 40}) ? notes.at({9, 40}) : 0, 2) << "the snare on its new key";
    EXPECT_EQ(notes.count({9, 36}) ? notes.at({9, 36}) : 0, 2) << "the bass drum as it was";

    // The project file keeps the mapped key.
    window->runCommand(cmd::kSave);
    ASSERT_TRUE(project().saved);
    const fs::path file = project().filePath;
    window->runCommand(cmd::kCloseProject);
    ASSERT_FALSE(app().projectOpen);
    appOpenStartProject(*window, {file});
    ASSERT_TRUE(app().projectOpen);
    ASSERT_EQ(entryFiles(), (std::vector<std::string>{"band.mid", "band.xml"}));
    const auto& drums = project().entries[kMidiRow].instruments.at(1);
    ASSERT_EQ(drums.size(), 2u);
    EXPECT_EQ(drums[0].PercNote, 36);
    EXPECT_EQ(drums[1].PercNote, 40);
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
}

// After a stop on the drums page the profile bar of a MIDI file is open
// again, as before the playing: its drums take profiles as a score's do.
TEST_F(DrumsInTheWindow, AStopOnTheDrumsPageOfAMidiFileOpensTheProfileBarAgain) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    platform::CaptureMidiOut capture;
    app().playback->outputForTests = &capture;
    window->runCommand(cmd::kPlay);
    ASSERT_TRUE(project().entries[kMidiRow].isBusy());
    EXPECT_FALSE(window->action(cmd::kSaveProfile)->isEnabled()) << "shut while the file plays";
    window->runCommand(cmd::kStop);
    ASSERT_FALSE(project().entries[kMidiRow].isBusy());
    EXPECT_TRUE(QTest::qWaitFor([this] { return app().profileBarMode == 2; }, 5000)) << app().profileBarMode;
    EXPECT_TRUE(window->profileList()->isEnabled());
    EXPECT_TRUE(window->action(cmd::kSaveProfile)->isEnabled());
    app().stopAllThreads();
    app().playback->outputForTests = nullptr;
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
}

// Shown for a MIDI file with drums, the page opens the profile bar as for
// the score; a file without drums keeps it shut.
TEST_F(DrumsInTheWindow, ShownForAMidiFileTheProfileBarOpens) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    EXPECT_EQ(app().profileBarMode, 2) << "no drums profile saved yet";
    EXPECT_TRUE(window->profileList()->isEnabled());
    EXPECT_TRUE(window->action(cmd::kSaveProfile)->isEnabled());
    makeCurrent(kScoreRow);
    EXPECT_EQ(app().profileBarMode, 2);
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
}

// A key preview that cannot play says why: with two instruments chosen it
// would not know which to play.
TEST_F(DrumsInTheWindow, AKeyPreviewOfTwoInstrumentsSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kScoreRow));
    auto& instruments = control<QTableView>(kInstrumentList);
    ASSERT_GE(instruments.model()->rowCount(), 2);
    instruments.selectionModel()->select(QItemSelection(instruments.model()->index(0, 0), instruments.model()->index(1, 0)),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(instruments.selectionModel()->selectedRows().size(), 2);
    boxes.clear();
    window->runCommand(cmd::kToggle);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
    EXPECT_EQ(boxes[0].text, text(kStrPreviewFailed) + "\n" + text(kStrPreviewNeedsOneInstrument));
}

// The page plays its keys on an output of its own, the one chosen in the
// window's output list: a new choice closes it and opens the chosen one at
// once, and an output that does not open is named when a key is played.
TEST_F(DrumsInTheWindow, ThePagesOwnOutputFollowsTheChosenMidiOutput) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kScoreRow));
    PrcOutput* output = PrcOutput::of(page(kStepPrc));
    ASSERT_NE(output, nullptr);
    ASSERT_NO_FATAL_FAILURE(chooseMidiOutput("capture"));  // the test backend
    auto* capture = dynamic_cast<platform::CaptureMidiOut*>(output->device());
    ASSERT_NE(capture, nullptr) << "the page's output is the chosen one, open at once";
    auto& instruments = control<QTableView>(kInstrumentList);
    ASSERT_EQ(instruments.selectionModel()->selectedRows().size(), 1);
    const int key = control<QComboBox>(kKeyCombo).currentIndex();
    boxes.clear();
    window->runCommand(cmd::kToggle);
    EXPECT_TRUE(boxes.empty());
    bool struck = false;
    for (const auto& m : capture->messages()) {
        struck |= m.kind == platform::CaptureMidiOut::Message::Kind::Short &&
                  m.packed == platform::packShortMessage(0x99, static_cast<std::uint8_t>(key), 127);
    }
    EXPECT_TRUE(struck) << "the chosen instrument's key on the drum channel";

    const std::string missing = "qvp3 drum output that is not there";
    ASSERT_NO_FATAL_FAILURE(chooseMidiOutput(missing));
    EXPECT_EQ(output->device(), nullptr) << "the old output let go";
    boxes.clear();
    window->runCommand(cmd::kToggle);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(missing), std::string::npos) << boxes[0].text;
}

// A refresh of the window lays the bar out by the rule a stop goes by: on
// the drums page of a MIDI file it stays open, whether the page was just
// shown or a stop opened it again.
TEST_F(DrumsInTheWindow, ARefreshOnTheDrumsPageOfAMidiFileLeavesTheProfileBarOpen) {
    ASSERT_NO_FATAL_FAILURE(openBand());
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    const auto open = [this](const char* when) {
        EXPECT_EQ(app().profileBarMode, 2) << when;
        EXPECT_TRUE(window->profileList()->isEnabled()) << when;
        EXPECT_TRUE(window->action(cmd::kSaveProfile)->isEnabled()) << when;
    };
    window->refreshAll();
    open("refreshed after the page was shown");

    platform::CaptureMidiOut capture;
    app().playback->outputForTests = &capture;
    window->runCommand(cmd::kPlay);
    ASSERT_TRUE(project().entries[kMidiRow].isBusy());
    window->runCommand(cmd::kStop);
    ASSERT_TRUE(QTest::qWaitFor([this] { return app().profileBarMode == 2; }, 5000)) << app().profileBarMode;
    window->refreshAll();
    open("refreshed after a stop");
    app().stopAllThreads();
    app().playback->outputForTests = nullptr;
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
}

// The page of a MIDI file, in English and in German: its own text, the key
// box open, the option's caption.
class DrumsPageLanguages
    : public DrumsInTheWindow,
      public ::testing::WithParamInterface<std::tuple<int, const char*, const char*, const char*>> {};

TEST_P(DrumsPageLanguages, TheMidiFilesPageSaysWhatItDoes) {
    const auto& [language, picture, caption, snare] = GetParam();
    ASSERT_NO_FATAL_FAILURE(openBand(language));
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    EXPECT_EQ(control<QCheckBox>(kOptionBox).text().toStdString(), caption);
    // The drum track's instruments by their names in the user's language.
    const auto& instruments = control<QTableView>(kInstrumentList);
    std::vector<std::string> names;
    for (int row = 0; row < instruments.model()->rowCount(); ++row) {
        names.push_back(instruments.model()->index(row, 1).data().toString().toStdString());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), snare), names.end()) << snare;
    EXPECT_TRUE(control<QComboBox>(kKeyCombo).isEnabled());
    EXPECT_EQ(stpShownDescription(page(kStepPrc), &project().entries[kMidiRow]), text(kStrPrcMidiDescription));
    EXPECT_NE(text(kStrPrcMidiDescription), text(122)) << "not the dynamics page's text";
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, picture).empty());
    // The converted file names the drum's track as the page does.
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    ASSERT_TRUE(runMidiStep());
    const fs::path converted = project().entries[kMidiRow].convertedMidiPath;
    const auto tracks = scoreconv::testing::readWithMido(converted, home).trackNames();
    EXPECT_NE(std::find(tracks.begin(), tracks.end(), snare), tracks.end()) << snare;
}

// A MIDI file's drum mapping saved as a Drums profile and applied again
// through the profile bar: the snare comes back on the key the profile
// gives it, found by its key wherever it stands, and the converted file
// plays it there; in English and German.
class DrumsProfileLanguages : public DrumsInTheWindow, public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(DrumsProfileLanguages, AMidiFilesDrumsProfileMapsItsKeysAgain) {
    const auto& [language, picture] = GetParam();
    ASSERT_NO_FATAL_FAILURE(openBand(language));
    ASSERT_NO_FATAL_FAILURE(onDrums(kMidiRow));
    auto& drums = project().entries[kMidiRow].instruments.at(1);
    ASSERT_EQ(drums.size(), 2u);
    ASSERT_EQ(drums[1].PercNote, 38) << "the snare";
    const std::string snareId = drums[1].InstrumentId;
    drums[1].PercNote = 40;
    window->profileList()->setEditText("Snare up");
    window->runCommand(cmd::kSaveProfile);
    ASSERT_EQ(window->profileList()->count(), 1);
    EXPECT_EQ(app().profileBarMode, 1);
    EXPECT_FALSE(qvp3ui::testing::saveScreenshot(*window, picture).empty());
    project().entries[kMidiRow].instruments.at(1)[1].PercNote = 38;

    boxes.clear();
    window->profileList()->setCurrentIndex(0);
    window->runCommand(cmd::kApplyProfile);
    for (const auto& b : boxes) {
        if (b.kind != qvp3ui::BoxKind::Question && b.kind != qvp3ui::BoxKind::Information) {
            ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
        }
    }
    const auto& applied = project().entries[kMidiRow].instruments.at(1);
    EXPECT_EQ(applied[0].PercNote, 36) << "the bass drum as it was";
    EXPECT_EQ(applied[1].PercNote, 40);
    EXPECT_EQ(applied[1].InstrumentId, snareId) << "the record keeps its key's name";

    // A file whose drum track has the snare alone: the profile's snare, not
    // its first instrument, is the one its key takes.
    namespace t = qvp3::testing;
    const std::string piano = t::name("Piano") + t::ev(0, {0xC0, 0}) + t::ev(0, {0x90, 60, 90}) + t::ev(1920, {0x80, 60, 0});
    std::string snares = t::name("Drums");
    for (int i = 0; i < 4; ++i) snares += t::ev(0, {0x99, 38, 100}) + t::ev(480, {0x89, 38, 0});
    platform::testing::writeBytes(
        home / "sources" / "snare.mid",
        t::smf(1, 480, {t::tempo(0, 500000) + t::endOfTrack(), piano + t::endOfTrack(), snares + t::endOfTrack()}));
    chooserAnswer = {home / "sources" / "snare.mid"};
    window->runCommand(cmd::kAddFiles);
    const std::vector<std::string> files = entryFiles();
    const int kSnareRow = static_cast<int>(std::find(files.begin(), files.end(), "snare.mid") - files.begin());
    ASSERT_LT(kSnareRow, 3);
    ASSERT_NO_FATAL_FAILURE(onDrums(kSnareRow));
    EXPECT_EQ(app().profileBarMode, 1);
    // The file list changed since the first file took the profile: its
    // choice is kept, and the new current file is taken as well.
    qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
        boxes.push_back(r);
        if (r.kind != qvp3ui::BoxKind::Question) return kIdOk;
        return r.stringId == kStrProfileEntriesChanged ? kIdNo : kIdYes;
    });
    boxes.clear();
    window->profileList()->setCurrentIndex(0);
    window->runCommand(cmd::kApplyProfile);
    for (const auto& b : boxes) {
        if (b.kind != qvp3ui::BoxKind::Question) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    }
    const auto& snareOnly = project().entries[kSnareRow].instruments.at(1);
    ASSERT_EQ(snareOnly.size(), 1u);
    EXPECT_EQ(snareOnly[0].InstrumentId, snareId);
    EXPECT_EQ(snareOnly[0].PercNote, 40);

    boxes.clear();
    ASSERT_TRUE(runMidiStep());
    for (const auto& b : boxes) ADD_FAILURE() << "box " << b.stringId << ": " << b.text;
    for (int row : {kMidiRow, kSnareRow}) {
        const auto notes = converted(row);
        EXPECT_EQ(notes.count({9, 38}), 0u) << row << ": the snare's own key";
        EXPECT_EQ(notes.count({9, 40}) ? notes.at({9, 40}) : 0, row == kMidiRow ? 2 : 4) << row << ": the profile's key";
    }
}

INSTANTIATE_TEST_SUITE_P(EnglishAndGerman, DrumsProfileLanguages,
                         ::testing::Values(std::tuple{6, "program_prc_midi_profile_en"},
                                           std::tuple{1, "program_prc_midi_profile_de"}));

INSTANTIATE_TEST_SUITE_P(
    EnglishAndGerman, DrumsPageLanguages,
    ::testing::Values(std::tuple{6, "program_prc_midi_en", "Play only the percussion staves of every file", "Acoustic Snare"},
                      std::tuple{1, "program_prc_midi_de", "Nur die Schlagzeugsysteme jeder Datei spielen",
                                 "Akustische Snare"}));

}  // namespace
}  // namespace qvp3
