// The export page in the program's own window, with the disc writer's
// simulated recorder holding a blank disc: its recorders and speeds, the MP3
// panel, the verification of a written CD, and its layout after an export.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "program_fixture.h"
#include "qvp3_project/mp3_config.h"
#include "qvp3_project/profile_context.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using testing::whenModal;

// The page's controls, by the ids the user's window gives them.
constexpr int kTargetCombo = 19007;
constexpr int kSpeed = 1352;
constexpr int kGroupBox = 19000;
constexpr int kStatusList = 19003;
constexpr int kToolbar = 19004;
constexpr int kSampleRate = 1321;
constexpr int kBitrate = 1323;
constexpr int kMode = 1325;
constexpr int kPreset = 1327;
constexpr int kPrivate = 1328;
constexpr int kCopyright = 1329;
constexpr int kCrc = 1330;
constexpr int kOriginal = 1331;
constexpr int kNoReservoir = 1332;
constexpr int kVbr = 1334;
constexpr int kVbrLowest = 1336;
constexpr int kVbrLowestNumber = 1337;
constexpr int kVbrHighest = 1339;
constexpr int kVbrHighestNumber = 1340;
constexpr int kEncoderNote = 1342;
constexpr int kVbrQuality = 61520;
constexpr int kMp3Folder = 61521;
constexpr int kChooseMp3Folder = 61522;
constexpr int kLicence = 61523;
constexpr int kMp3Panel = 0;  // the target list's item for MP3 files
constexpr int kVerify = 61820;

// What the encoder wrote into the info frame that opens an MP3 file: the
// VBR quality it encoded with and the preset it was given.
struct EncoderTag {
    int vbrQuality = -1;
    int preset = -1;
};

std::optional<EncoderTag> readEncoderTag(const fs::path& mp3) {
    std::ifstream in(mp3, std::ios::binary);
    std::vector<unsigned char> head(2048);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    for (const char* magic : {"Xing", "Info"}) {
        const auto at = std::search(head.begin(), head.end(), magic, magic + 4);
        const auto pos = static_cast<std::size_t>(at - head.begin());
        // Flags (frames, bytes, table of contents, quality), then the encoder's extension.
        if (at == head.end() || pos + 148 > head.size() || head[pos + 7] != 0x0F) continue;
        auto be = [&](std::size_t i, int n) {
            int v = 0;
            for (int k = 0; k < n; ++k) v = (v << 8) | head[i + k];
            return v;
        };
        // The quality word is 100 - 10 x VBR quality - the algorithm's quality (0..9).
        return EncoderTag{(100 - be(pos + 116, 4)) / 10, be(pos + 146, 2) & 0x7FF};
    }
    return std::nullopt;
}

// One audio frame of an MP3 file as its header and side information tell it.
struct Mp3Frame {
    int kbps = 0;
    int rate = 0;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool crc = false;
    bool privateBit = false;
    bool copyright = false;
    bool original = false;
    int mainDataBegin = 0;  // where the frame's data starts in earlier frames: 0 without a bit reservoir
};

// An MP3 file read frame by frame: its audio frames (the info frame that
// opens it left out), whether that frame is a VBR one, and the encoder's tag.
struct Mp3File {
    std::vector<Mp3Frame> frames;
    bool vbrTag = false;
    std::optional<EncoderTag> tag;
    bool complete = false;  // every byte belongs to a frame
};

Mp3File readMp3(const fs::path& mp3) {
    std::ifstream in(mp3, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // MPEG-1 layer III, which every rate the panel offers is.
    constexpr int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    constexpr int kRates[] = {44100, 48000, 32000};
    Mp3File file;
    file.tag = readEncoderTag(mp3);
    std::size_t at = 0;
    bool first = true;
    while (at + 6 <= b.size()) {
        const bool mpeg1Layer3 = b[at] == 0xFF && (b[at + 1] & 0xFE) == 0xFA;
        const int bitrateIndex = b[at + 2] >> 4;
        const int rateIndex = (b[at + 2] >> 2) & 3;
        if (!mpeg1Layer3 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return file;
        Mp3Frame f;
        f.kbps = kBitrates[bitrateIndex];
        f.rate = kRates[rateIndex];
        f.crc = (b[at + 1] & 1) == 0;
        f.privateBit = (b[at + 2] & 1) != 0;
        f.mode = b[at + 3] >> 6;
        f.copyright = (b[at + 3] & 0x08) != 0;
        f.original = (b[at + 3] & 0x04) != 0;
        const std::size_t side = at + 4 + (f.crc ? 2 : 0);
        f.mainDataBegin = side + 1 < b.size() ? (b[side] << 1) | (b[side + 1] >> 7) : 0;
        const std::size_t length = 144000u * static_cast<std::size_t>(f.kbps) / static_cast<std::size_t>(f.rate) +
                                   ((b[at + 2] >> 1) & 1);
        const std::string frame(b.begin() + static_cast<std::ptrdiff_t>(at),
                                b.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, b.size())));
        if (first && (frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos)) {
            file.vbrTag = frame.find("Xing") != std::string::npos;
        } else {
            file.frames.push_back(f);
        }
        first = false;
        at += length;
    }
    file.complete = at == b.size() && !file.frames.empty();
    return file;
}

bool everyFrame(const Mp3File& file, const std::function<bool(const Mp3Frame&)>& test) {
    return !file.frames.empty() && std::all_of(file.frames.begin(), file.frames.end(), test);
}

std::vector<fs::path> mp3FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".mp3") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ExportPageProgramTest : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform::testing::writeBytes(drive.path() / "medium.ini",
                                      "[Medium]\r\nType=cd-r\r\nCapacity=359847\r\nTray=closed\r\n");
        ::setenv("QVP3_SIMULATED_RECORDER", drive.path().c_str(), 1);
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        ::unsetenv("QVP3_SIMULATED_RECORDER");
    }
    // The sample project open, its MIDI and WAV files converted through the
    // window (the export waits for them), the export page shown.
    StepPage& showExportPage() {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        EXPECT_TRUE(app().projectOpen);
        window->show();
        for (int step = 0; step <= kStepBrn; ++step) {
            window->runCommand(cmd::kFirstStepTab + step);
            processEventsFor(5);
            if (step != kStepMdc && step != kStepWvc) continue;
            StepPage& page = *stpGetPage(project(), step);
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                return false;
            };
            for (int i = 0; i < 6000 && busy(); ++i) processEventsFor(10);
            EXPECT_FALSE(busy()) << "the job of step " << step << " ended";
        }
        EXPECT_EQ(project().currentStep, kStepBrn);
        StepPage& page = *stpGetPage(project(), kStepBrn);
        waitForRun(page);
        return page;
    }
    // The page works the times out when shown; its run waits for that.
    static void waitForRun(StepPage& page) {
        QAction* run = page.window != nullptr ? page.window->findChild<QAction*>(qvp3ui::controlName(kCmdRun)) : nullptr;
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([run] { return run->isEnabled(); }, 60000)) << "the export page's run is free";
    }
    // The step before, then the export page again with the project's recorder
    // and speed as a project file or profile left them.
    StepPage& showAgain(StepPage& page, int burnMethod, int speed) {
        window->runCommand(cmd::kFirstStepTab + kStepBrn - 1);
        processEventsFor(5);
        project().burnMethod = burnMethod;
        project().burningSpeed = speed;
        stpData<BrnData>(page)->probedDrive = -1;  // as a page that has not asked this recorder yet
        window->runCommand(cmd::kFirstStepTab + kStepBrn);
        processEventsFor(5);
        EXPECT_EQ(project().currentStep, kStepBrn);
        waitForRun(page);
        return page;
    }
    platform::testing::TempFolder drive;
};

TEST_F(ExportPageProgramTest, RecordersAreOfferedByTheirNames) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    ASSERT_GE(combo->count(), 2) << "MP3 and at least the simulated recorder";
    EXPECT_NE(combo->itemText(combo->count() - 1).indexOf("QVP3Simulated CD-RW"), -1)
        << combo->itemText(combo->count() - 1).toStdString();
    for (int i = 1; i < combo->count(); ++i) EXPECT_EQ(combo->itemText(i).indexOf('#'), -1) << i;
}

// The simulated recorder writes at 8x to 40x: a stored speed it can write
// at stays, none or one beyond it becomes its fastest, and the user's
// choice reaches the project and outlives another show of the page.
TEST_F(ExportPageProgramTest, TheWriteSpeedIsTheRecordersAndTheProjectKeepsItsOwn) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    const int recorder = combo->count() - 2;
    ASSERT_GE(recorder, 0);
    for (auto [stored, shown] : {std::pair{16, 16}, {40, 40}, {2, 2}, {0, 40}, {64, 40}}) {
        showAgain(page, recorder, stored);
        auto* speed = stpControl<QSpinBox>(page, kSpeed);
        ASSERT_NE(speed, nullptr);
        EXPECT_TRUE(speed->isEnabled()) << stored;
        EXPECT_EQ(speed->maximum(), 40) << stored;
        EXPECT_EQ(project().burningSpeed, shown) << stored;
        EXPECT_EQ(speed->value(), shown) << stored;
    }
    stpControl<QSpinBox>(page, kSpeed)->setValue(24);
    EXPECT_EQ(project().burningSpeed, 24);
    window->runCommand(cmd::kFirstStepTab + kStepBrn - 1);
    processEventsFor(5);
    window->runCommand(cmd::kFirstStepTab + kStepBrn);
    processEventsFor(5);
    EXPECT_EQ(project().burningSpeed, 24) << "another show keeps the choice";
    EXPECT_EQ(stpControl<QSpinBox>(page, kSpeed)->value(), 24);
}

// An export profile of the other target brings that target's panel: MP3
// files on a project set for a CD, and the reverse.
TEST_F(ExportPageProgramTest, AnExportProfileShowsThePanelOfItsTarget) {
    StepPage& page = showExportPage();
    const fs::path folder = app().profiles->profileFolder;
    fs::create_directories(folder);
    const auto panelShown = [&](const char* name) {
        auto* panel = page.window->findChild<QWidget*>(QString::fromLatin1(name));
        return panel != nullptr && panel->isVisible();
    };
    struct Case {
        const char* name;
        int projectMethod;
        int profileMethod;
    } cases[] = {{"MP3 profile on a CD project", 0, -1}, {"CD profile on an MP3 project", -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder / "Profile00001.qvpprof", std::ios::binary)
            << "[qvp Profile File]\r\nProfileType=BRN\r\nProfileDesc=Export\r\nProfileVersion=2\r\n"
               "ProfileDataNum=336\r\nProfileBurnType="
            << c.profileMethod << "\r\n";
        showAgain(page, c.projectMethod, 0);
        ASSERT_EQ(panelShown("BURNBURN"), c.projectMethod >= 0);
        ASSERT_EQ(window->profileList()->count(), 1);
        window->profileList()->setCurrentIndex(0);
        window->runCommand(cmd::kApplyProfile);
        EXPECT_EQ(project().burnMethod, c.profileMethod);
        EXPECT_EQ(panelShown("BURNBURN"), c.profileMethod >= 0);
        EXPECT_EQ(panelShown("BURNMP3"), c.profileMethod < 0);
    }
}

TEST_F(ExportPageProgramTest, WithoutTheRecorderAStoredSpeedIsKept) {
    ::unsetenv("QVP3_SIMULATED_RECORDER");
    StepPage& page = showExportPage();
    showAgain(page, 0, 16);
    auto* speed = stpControl<QSpinBox>(page, kSpeed);
    ASSERT_NE(speed, nullptr);
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_EQ(project().burningSpeed, 16) << "kept for the recorder it was chosen for";
}

// A project whose recorder is gone (another machine, a drive unplugged)
// shows MP3 files, and Run writes MP3 files as shown instead of trying the
// missing drive; the project keeps its recorder for when it is back.
TEST_F(ExportPageProgramTest, ARecorderThatIsGoneShowsAndExportsMp3Files) {
    StepPage& page = showExportPage();
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    const int gone = combo->count() - 1;  // one past the last recorder the disc writer lists
    project().mp3Folder = home / "MP3 files";
    fs::create_directories(project().mp3Folder);
    showAgain(page, gone, 0);
    EXPECT_EQ(combo->currentIndex(), kMp3Panel);
    EXPECT_TRUE(page.window->findChild<QWidget*>("BURNMP3")->isVisible());
    EXPECT_FALSE(page.window->findChild<QWidget*>("BURNBURN")->isVisible()) << "no CD panel for a drive that is not there";

    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    EXPECT_TRUE(QTest::qWaitFor([brn] { return !brn->job.busy(); }, 60000));
    EXPECT_EQ(brn->job.result, 0);
    EXPECT_EQ(mp3FilesIn(project().mp3Folder).size(), project().entries.size());
    EXPECT_EQ(project().burnMethod, gone) << "kept until the user chooses another target";
    for (const auto& box : boxes) EXPECT_NE(box.kind, qvp3ui::BoxKind::Warning) << box.text;
}

// The user's choices on the MP3 panel reach the encoder: the MP3 files of
// each export land in the folder chosen on the panel (not the project
// folder) and carry the preset or the VBR quality chosen there; the folder
// is saved with the project.
TEST_F(ExportPageProgramTest, Mp3FilesTakeThePanelsPresetQualityAndFolder) {
    StepPage& page = showExportPage();
    auto* target = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(target, nullptr);
    target->setCurrentIndex(kMp3Panel);
    emit target->activated(kMp3Panel);
    ASSERT_EQ(project().burnMethod, -1);

    const fs::path chosen = home / "MP3 files";
    fs::create_directories(chosen);
    chooserAnswer = {chosen};
    stpControl<QAbstractButton>(page, kChooseMp3Folder)->click();
    EXPECT_EQ(project().mp3Folder, chosen);
    EXPECT_EQ(stpControl<QLineEdit>(page, kMp3Folder)->text().toStdString(), chosen.string());

    struct Case {
        const char* what;
        std::int32_t preset;
        int vbrQuality;
        // The preset as the encoder notes it: an average bit rate in kbit/s,
        // or for VBR its level, 500 - 10 x the VBR quality.
        EncoderTag expected;
    };
    const Case cases[] = {
        {"VBR quality 2, no preset", LQP_NOPRESET, 2, {2, 480}},
        {"VBR quality 8, no preset", LQP_NOPRESET, 8, {8, 420}},
        {"the CD preset", LQP_CD, 5, {-1, 192}},
    };
    for (const Case& c : cases) {
        auto* preset = stpControl<QComboBox>(page, kPreset);
        ASSERT_NE(preset, nullptr);
        preset->setCurrentIndex(preset->findData(c.preset));
        emit preset->activated(preset->currentIndex());
        auto* vbr = stpControl<QAbstractButton>(page, kVbr);
        if (!vbr->isChecked()) vbr->click();
        auto* quality = stpControl<QSpinBox>(page, kVbrQuality);
        ASSERT_TRUE(quality->isEnabled()) << c.what;
        quality->setValue(c.vbrQuality);
        const BE_CONFIG config = beReadConfig(project().mp3Config);
        EXPECT_EQ(config.LHV1.nPreset, c.preset) << c.what;
        EXPECT_EQ(config.LHV1.nVBRQuality, c.vbrQuality) << c.what;

        window->runCommand(cmd::kRun);
        auto* brn = stpData<BrnData>(page);
        for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
        ASSERT_FALSE(brn->job.busy()) << c.what;
        EXPECT_EQ(brn->job.result, 0) << c.what;
        const std::vector<fs::path> files = mp3FilesIn(chosen);
        ASSERT_EQ(files.size(), project().entries.size()) << c.what;
        EXPECT_EQ(files.front().filename().string().rfind("01-Sample-", 0), 0u) << files.front();
        for (const fs::path& file : files) {
            const std::optional<EncoderTag> tag = readEncoderTag(file);
            ASSERT_TRUE(tag) << file;
            if (c.expected.vbrQuality >= 0) {
                EXPECT_EQ(tag->vbrQuality, c.expected.vbrQuality) << c.what << " " << file;
            }
            EXPECT_EQ(tag->preset, c.expected.preset) << c.what << " " << file;
        }
        EXPECT_TRUE(mp3FilesIn(project().data.ProjectFolder).empty()) << c.what;
    }

    window->runCommand(cmd::kSave);
    processEventsFor(5);
    platform::IniDocument file;
    ASSERT_EQ(file.load(project().filePath), platform::IniStatus::Ok);
    EXPECT_EQ(file.getString("zq1 Project File", "ProjectBurnMP3Folder"), platform::toStoredPath(chosen));
}

// Each control of the MP3 panel, set as a user sets it, reaches the MP3
// files: read back frame by frame, every case's file shows its control,
// which the file written before with the starting settings did not.
TEST_F(ExportPageProgramTest, EveryControlOfTheMp3PanelReachesTheMp3Files) {
    StepPage& page = showExportPage();
    const fs::path folder = home / "MP3 files";
    fs::create_directories(folder);
    project().mp3Folder = folder;
    // The starting settings: 128 kbit/s joint stereo at 44.1 kHz, every flag off.
    BE_CONFIG start;
    cnvDefaultMp3Config(start);
    BE_CONFIG_FORMAT_LHV1& c = start.LHV1;
    c.bEnableVBR = 0;
    c.nPreset = LQP_NOPRESET;
    c.bPrivate = c.bCopyright = c.bOriginal = c.bCRC = c.bNoRes = 0;
    auto exportWith = [&](const std::function<void()>& set, const std::string& what) -> Mp3File {
        project().mp3Config = beWriteConfig(start);
        showAgain(page, -1, 0);
        if (set) set();
        for (const fs::path& file : mp3FilesIn(folder)) fs::remove(file);
        window->runCommand(cmd::kRun);
        auto* brn = stpData<BrnData>(page);
        for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
        EXPECT_FALSE(brn->job.busy()) << what;
        EXPECT_EQ(brn->job.result, 0) << what;
        const std::vector<fs::path> files = mp3FilesIn(folder);
        EXPECT_EQ(files.size(), project().entries.size()) << what;
        if (files.empty()) return {};
        Mp3File file = readMp3(files.front());
        EXPECT_TRUE(file.complete) << what << ": " << files.front();
        return file;
    };
    auto choose = [&](int id, const QString& text) {
        auto* combo = stpControl<QComboBox>(page, id);
        ASSERT_NE(combo, nullptr) << id;
        const int at = combo->findText(text);
        ASSERT_GE(at, 0) << id << " offers " << text.toStdString();
        combo->setCurrentIndex(at);
        emit combo->activated(at);
    };
    auto choosePreset = [&](std::int32_t preset) {
        auto* combo = stpControl<QComboBox>(page, kPreset);
        ASSERT_NE(combo, nullptr);
        const int at = combo->findData(preset);
        ASSERT_GE(at, 0);
        combo->setCurrentIndex(at);
        emit combo->activated(at);
    };
    auto tick = [&](int id) {
        auto* box = stpControl<QAbstractButton>(page, id);
        ASSERT_NE(box, nullptr) << id;
        ASSERT_FALSE(box->isChecked()) << id;
        box->click();
    };
    // The handle moved to where its number shows the rate.
    auto slide = [&](int id, int value) {
        auto* slider = stpControl<QSlider>(page, id);
        auto* number = stpControl<QLabel>(page, id + 1);
        ASSERT_TRUE(slider && number) << id;
        ASSERT_TRUE(slider->isEnabled()) << id;
        for (int at = slider->minimum(); at <= slider->maximum() && number->text().toInt() != value; ++at) {
            slider->setValue(at);
        }
        ASSERT_EQ(number->text().toInt(), value) << id;
    };
    auto modeText = [&](int mode) { return QString::fromStdString(app().stringModule->string(1345 + mode)); };
    auto kbpsAtLeast = [](int kbps, double share) {
        return [=](const Mp3File& f) {
            const auto n = std::count_if(f.frames.begin(), f.frames.end(), [&](const Mp3Frame& x) { return x.kbps >= kbps; });
            return f.vbrTag && !f.frames.empty() && static_cast<double>(n) >= share * static_cast<double>(f.frames.size());
        };
    };
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<bool(const Mp3File&)> shows;
    };
    const Case cases[] = {
        {"sample rate 48000", [&] { choose(kSampleRate, "48000"); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.rate == 48000; }); }},
        {"sample rate 32000", [&] { choose(kSampleRate, "32000"); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.rate == 32000; }); }},
        {"bit rate 192", [&] { choose(kBitrate, "192"); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.kbps == 192; }); }},
        // 44.1 kHz frames have no 144: the next they have.
        {"bit rate 144", [&] { choose(kBitrate, "144"); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.kbps == 160; }); }},
        {"stereo", [&] { choose(kMode, modeText(0)); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.mode == 0; }); }},
        {"dual channel", [&] { choose(kMode, modeText(2)); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.mode == 2; }); }},
        {"mono", [&] { choose(kMode, modeText(3)); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.mode == 3; }); }},
        {"private", [&] { tick(kPrivate); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.privateBit; }); }},
        {"copyright", [&] { tick(kCopyright); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.copyright; }); }},
        {"CRC", [&] { tick(kCrc); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.crc; }); }},
        {"original", [&] { tick(kOriginal); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.original; }); }},
        {"no bit reservoir", [&] { tick(kNoReservoir); },
         [](const Mp3File& f) { return everyFrame(f, [](const Mp3Frame& x) { return x.mainDataBegin == 0; }); }},
        {"variable bit rate", [&] { tick(kVbr); },
         [](const Mp3File& f) {
             std::set<int> rates;
             for (const Mp3Frame& x : f.frames) rates.insert(x.kbps);
             return f.vbrTag && rates.size() > 1;
         }},
        {"VBR quality 1",
         [&] {
             tick(kVbr);
             stpControl<QSpinBox>(page, kVbrQuality)->setValue(1);
         },
         [](const Mp3File& f) { return f.vbrTag && f.tag && f.tag->vbrQuality == 1; }},
        {"lowest VBR bit rate 256",
         [&] {
             tick(kVbr);
             slide(kVbrLowest, 256);
         },
         kbpsAtLeast(256, 0.8)},
        {"highest VBR bit rate 64",
         [&] {
             tick(kVbr);
             slide(kVbrLowest, 32);
             slide(kVbrHighest, 64);
         },
         [](const Mp3File& f) { return f.vbrTag && everyFrame(f, [](const Mp3Frame& x) { return x.kbps <= 64; }); }},
        {"the CD preset", [&] { choosePreset(LQP_CD); },
         [](const Mp3File& f) { return f.tag && f.tag->preset == 192; }},
    };
    const Mp3File before = exportWith({}, "the starting settings");
    ASSERT_FALSE(before.frames.empty());
    for (const Case& k : cases) {
        EXPECT_FALSE(k.shows(before)) << k.what << ": the starting file shows it already";
        EXPECT_TRUE(k.shows(exportWith(k.set, k.what))) << k.what;
    }
}

// A bit-rate slider steps over the table of rates and keeps every move, by
// the keys or a click beside its handle as well as a drag, and the lowest
// rate never passes the highest: the export takes what the sliders show.
TEST_F(ExportPageProgramTest, TheBitRateSlidersKeepEveryMove) {
    constexpr int kTable[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
    auto inTable = [&](int kbps) { return std::find(std::begin(kTable), std::end(kTable), kbps) != std::end(kTable); };
    StepPage& page = showExportPage();
    showAgain(page, -1, 0);
    auto* vbr = stpControl<QAbstractButton>(page, kVbr);
    ASSERT_NE(vbr, nullptr);
    if (!vbr->isChecked()) vbr->click();
    auto* lowest = stpControl<QSlider>(page, kVbrLowest);
    auto* highest = stpControl<QSlider>(page, kVbrHighest);
    ASSERT_TRUE(lowest && highest);
    auto stored = [&] { return beReadConfig(project().mp3Config).LHV1; };
    auto shown = [&](int id) { return stpControl<QLabel>(page, id)->text().toInt(); };
    ASSERT_EQ(stored().dwBitrate, 128u);
    ASSERT_EQ(shown(kVbrLowestNumber), 128);
    QTest::keyClick(lowest, Qt::Key_Right);
    EXPECT_EQ(shown(kVbrLowestNumber), 144) << "the table's next rate";
    EXPECT_EQ(stored().dwBitrate, 144u) << "a key's move";
    lowest->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_GT(shown(kVbrLowestNumber), 144);
    EXPECT_TRUE(inTable(shown(kVbrLowestNumber))) << shown(kVbrLowestNumber);
    EXPECT_EQ(static_cast<int>(stored().dwBitrate), shown(kVbrLowestNumber)) << "a click beside the handle";
    // Every position of the handle is a rate of the table, in its order.
    std::vector<int> rates;
    for (int at = highest->minimum(); at <= highest->maximum(); ++at) {
        highest->setValue(at);
        rates.push_back(static_cast<int>(stored().dwMaxBitrate));
        EXPECT_EQ(shown(kVbrHighestNumber), rates.back());
    }
    EXPECT_EQ(rates, std::vector<int>(std::begin(kTable), std::end(kTable)));
    highest->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(stored().dwMaxBitrate, 32u);
    EXPECT_EQ(shown(kVbrHighestNumber), 32);
    EXPECT_EQ(lowest->value(), highest->value()) << "the lowest follows the highest down";
    EXPECT_EQ(stored().dwBitrate, 32u);
    EXPECT_EQ(shown(kVbrLowestNumber), 32);
    EXPECT_EQ(shown(kVbrHighestNumber), 32);

    const fs::path folder = home / "MP3 files";
    fs::create_directories(folder);
    project().mp3Folder = folder;
    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
    ASSERT_FALSE(brn->job.busy());
    EXPECT_EQ(brn->job.result, 0) << "the encoder takes the settings";
    const std::vector<fs::path> files = mp3FilesIn(folder);
    ASSERT_FALSE(files.empty());
    EXPECT_TRUE(everyFrame(readMp3(files.front()), [](const Mp3Frame& x) { return x.kbps == 32; }));
}

// A project may hold the encoder's plain record, which the panel does not
// edit as it is: it shows the record's own settings, and an edit turns it
// into the panel's form with them, so the file has the change and the rest.
TEST_F(ExportPageProgramTest, APlainEncoderRecordTakesThePanelsEdits) {
    StepPage& page = showExportPage();
    const fs::path folder = home / "MP3 files";
    fs::create_directories(folder);
    project().mp3Folder = folder;
    BE_CONFIG plain;
    plain.dwConfig = BE_CONFIG_MP3;
    plain.mp3 = {44100, static_cast<std::uint8_t>(BE_MP3_MODE_MONO), 192, 1, 1, 0, 1};
    project().mp3Config = beWriteConfig(plain);
    showAgain(page, -1, 0);
    EXPECT_EQ(stpControl<QComboBox>(page, kSampleRate)->currentText().toStdString(), "44100");
    EXPECT_EQ(stpControl<QComboBox>(page, kBitrate)->currentText().toStdString(), "192");
    EXPECT_EQ(stpControl<QComboBox>(page, kMode)->currentIndex(), BE_MP3_MODE_MONO);
    EXPECT_FALSE(stpControl<QAbstractButton>(page, kVbr)->isChecked());
    EXPECT_TRUE(stpControl<QAbstractButton>(page, kCrc)->isChecked());

    auto* rate = stpControl<QComboBox>(page, kSampleRate);
    const int at = rate->findText("48000");
    ASSERT_GE(at, 0);
    rate->setCurrentIndex(at);
    emit rate->activated(at);
    const BE_CONFIG stored = beReadConfig(project().mp3Config);
    EXPECT_EQ(stored.dwConfig, BE_CONFIG_LAME);
    EXPECT_EQ(stored.LHV1.dwSampleRate, 48000u);
    EXPECT_EQ(stpControl<QComboBox>(page, kBitrate)->currentText().toStdString(), "192");

    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
    ASSERT_FALSE(brn->job.busy());
    EXPECT_EQ(brn->job.result, 0);
    const std::vector<fs::path> files = mp3FilesIn(folder);
    ASSERT_FALSE(files.empty());
    const Mp3File file = readMp3(files.front());
    EXPECT_TRUE(file.complete) << files.front();
    EXPECT_TRUE(everyFrame(file, [](const Mp3Frame& x) {
        return x.rate == 48000 && x.kbps == 192 && x.mode == BE_MP3_MODE_MONO && x.crc && x.privateBit &&
               !x.copyright && x.original;
    })) << "the new rate with the plain record's other settings";
}

// Cancelling the folder chooser keeps the folder the project had.
TEST_F(ExportPageProgramTest, ACancelledFolderChoiceKeepsTheProjectsFolder) {
    StepPage& page = showExportPage();
    const fs::path before = project().mp3Folder;
    chooserAnswer = {};
    stpControl<QAbstractButton>(page, kChooseMp3Folder)->click();
    EXPECT_EQ(project().mp3Folder, before);
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class ExportPageLayoutTest : public ExportPageProgramTest, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ExportPageProgramTest::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
};

// The page's order: the header above, the log beside the settings, the
// settings of the shown target inside their box, the run button below them.
void expectPageOrder(StepPage& page, const std::string& where) {
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    auto* group = stpControl<QWidget>(page, kGroupBox);
    auto* log = stpControl<QWidget>(page, kStatusList);
    auto* toolbar = stpControl<QWidget>(page, kToolbar);
    ASSERT_TRUE(group && log && toolbar) << where;
    for (QWidget* w : {group, log, toolbar}) {
        EXPECT_GE(w->geometry().top(), content.top()) << where << " " << w->objectName().toStdString();
        EXPECT_LE(w->geometry().bottom(), page.window->height()) << where << " " << w->objectName().toStdString();
    }
    EXPECT_GT(toolbar->geometry().top(), log->geometry().bottom()) << where;
    EXPECT_GT(toolbar->geometry().top(), group->geometry().bottom()) << where;
    for (const char* name : {"BURNMP3", "BURNBURN"}) {
        auto* panel = page.window->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(panel, nullptr) << name;
        if (!panel->isVisible()) continue;
        EXPECT_TRUE(group->geometry().contains(panel->geometry())) << where << " " << name;
    }
}

// The sizes the program's window has: as it opens on the offscreen screen
// (the screen's work area, held at the window's smallest size), and
// maximised on the 1280 x 1024 screen of the program's road.
const QSize kWindowSizes[] = {QSize(0, 0), QSize(1280, 1024)};

std::string sizeName(QWidget& window) {
    return std::to_string(window.width()) + "x" + std::to_string(window.height());
}

// After a CD written at the program's sizes, the page keeps its order, and
// so does the MP3 panel shown after it; the screenshots show the log, the
// recorder's name and speed in both languages.
TEST_P(ExportPageLayoutTest, AfterAnExportThePageKeepsItsLayout) {
    StepPage& page = showExportPage();
    // As the program opens its window.
    window->setGeometry(window->screen()->availableGeometry());
    processEventsFor(20);
    auto* combo = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(combo, nullptr);
    showAgain(page, combo->count() - 2, 0);
    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
    ASSERT_FALSE(brn->job.busy());
    processEventsFor(50);
    EXPECT_GE(stpControl<QListWidget>(page, kStatusList)->count(), 5) << "the writing's log";
    for (QSize size : kWindowSizes) {
        if (!size.isEmpty()) window->resize(size);
        processEventsFor(50);
        const std::string where = sizeName(*window);
        qvp3ui::testing::saveScreenshot(*window, "program_export_written_" + where + "_" + GetParam().name);
        expectPageOrder(page, where + " CD");
    }
    window->setGeometry(window->screen()->availableGeometry());
    showAgain(page, -1, 0);
    processEventsFor(50);
    qvp3ui::testing::saveScreenshot(*window, "program_export_mp3_after_cd_" + sizeName(*window) + "_" + GetParam().name);
    expectPageOrder(page, sizeName(*window) + " MP3");
}

// The verification chosen on the CD panel: the written disc is read back in
// full, and the log says the CD is written and verified; the screenshots show
// the choice and the log in both languages.
TEST_P(ExportPageLayoutTest, AChosenVerificationReadsTheWrittenCdBack) {
    StepPage& page = showExportPage();
    window->setGeometry(window->screen()->availableGeometry());
    auto* target = stpControl<QComboBox>(page, kTargetCombo);
    ASSERT_NE(target, nullptr);
    showAgain(page, target->count() - 2, 0);
    auto* verify = stpControl<QComboBox>(page, kVerify);
    ASSERT_NE(verify, nullptr);
    ASSERT_EQ(verify->count(), 3);
    EXPECT_EQ(verify->itemText(0).toStdString(), app().stringModule->string(kStrBrnVerifyNone));
    const int full = verify->findText(QString::fromStdString(app().stringModule->string(kStrBrnVerifyFull)));
    ASSERT_GE(full, 0);
    verify->setCurrentIndex(full);
    emit verify->activated(full);
    EXPECT_EQ(project().burnVerification, 0) << "full: every sector";
    processEventsFor(20);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_export_verify_choice_") + GetParam().name);

    window->runCommand(cmd::kRun);
    auto* brn = stpData<BrnData>(page);
    for (int i = 0; i < 6000 && brn->job.busy(); ++i) processEventsFor(10);
    ASSERT_FALSE(brn->job.busy());
    processEventsFor(50);
    EXPECT_EQ(brn->job.result, 0);
    EXPECT_TRUE(fs::exists(drive.path() / "disc.cue")) << "the recorder holds the written disc";
    const QString verified = QString::fromStdString(app().stringModule->string(kStrCdWrittenVerified));
    EXPECT_EQ(stpControl<QListWidget>(page, kStatusList)->findItems(verified, Qt::MatchExactly).size(), 1)
        << verified.toStdString();
    qvp3ui::testing::saveScreenshot(*window, std::string("program_export_verified_") + GetParam().name);

    window->runCommand(cmd::kSave);
    processEventsFor(5);
    platform::IniDocument file;
    ASSERT_EQ(file.load(project().filePath), platform::IniStatus::Ok);
    EXPECT_EQ(file.getString("zq1 Project File", "ProjectBurnVerify"), "0") << "kept with the project";
}

// The MP3 panel and the encoder's licence dialog in the program's window:
// the encoder tells its version, the licence text is the one beside the
// program.
TEST_P(ExportPageLayoutTest, TheMp3PanelAndTheEncodersLicence) {
    StepPage& page = showExportPage();
    showAgain(page, -1, 0);
    processEventsFor(20);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_export_mp3_panel_") + GetParam().name);
    auto* note = stpControl<QLabel>(page, kEncoderNote);
    ASSERT_NE(note, nullptr) << "the note on the encoder's licence";
    EXPECT_EQ(note->text().toStdString(), app().stringModule->string(kEncoderNote));
    // Its last rows, the folder and the licence button, scrolled into view.
    auto* panel = page.window->findChild<QScrollArea*>(QStringLiteral("BURNMP3"));
    ASSERT_NE(panel, nullptr);
    panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
    processEventsFor(20);
    qvp3ui::testing::saveScreenshot(*window, std::string("program_export_mp3_panel_end_") + GetParam().name);
    std::string version, licence, title;
    whenModal([&](QDialog& dialog) {
        processEventsFor(20);
        qvp3ui::testing::saveScreenshot(dialog, std::string("program_export_mp3_licence_") + GetParam().name);
        title = dialog.windowTitle().toStdString();
        if (auto* label = dialog.findChild<QLabel*>(qvp3ui::controlName(61525))) version = label->text().toStdString();
        if (auto* text = dialog.findChild<QPlainTextEdit*>(qvp3ui::controlName(61526)))
            licence = text->toPlainText().toStdString();
        if (auto* close = dialog.findChild<QAbstractButton*>(qvp3ui::controlName(61527))) close->click();
    });
    stpControl<QAbstractButton>(page, kLicence)->click();
    processEventsFor(5);
    EXPECT_EQ(title, app().stringModule->string(kStrMp3LicenceTitle));
    EXPECT_NE(version.find("3.1"), std::string::npos) << version;  // the engine's version
    EXPECT_NE(version.find("http"), std::string::npos) << version;
    std::ifstream in(fs::path(QVP3_PROGRAM_DIR) / "copying.txt", std::ios::binary);
    const std::string shipped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(licence, shipped);
}

INSTANTIATE_TEST_SUITE_P(, ExportPageLayoutTest, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qvp3
