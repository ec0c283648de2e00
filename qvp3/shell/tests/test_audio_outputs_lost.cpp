// An audio output that goes away while it plays, in the program as it
// starts: the PCM device (a card pulled out), the low-latency server (its
// driver reports it gone) and the sample player's own PCM device (under an
// instrument of the second kind) tell the main window, which closes the
// output and says on its own thread which output stopped and why, in the
// user's language.
#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "asio_fake_driver.h"
#include "program_fixture.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_shell/shell_neighbour.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;

// A card that plays until the test pulls it out, then fails as an unplugged one does.
class UnpluggableCard : public PcmBackend {
public:
    std::atomic<bool> unplugged{false};

    int open(const std::string&, unsigned, unsigned, std::uint32_t, unsigned) override { return 0; }
    PcmWaitResult waitPeriod(TimePoint) override {
        std::this_thread::sleep_for(2ms);
        if (interrupted_.exchange(false)) return {PcmWait::Interrupted, 0};
        if (unplugged.load()) return {PcmWait::Failed, -ENODEV};
        return {PcmWait::Ready, 0};
    }
    void interrupt() override { interrupted_ = true; }
    long write(const std::int16_t*, std::uint32_t frames) override { return unplugged.load() ? -ENODEV : frames; }
    int recover(int error) override { return error; }
    int drop() override { return 0; }
    PcmState state() const override { return PcmState::Running; }
    void close() override {}

private:
    std::atomic<bool> interrupted_{false};
};

struct LanguageCase {
    const char* name;
    std::uint32_t language;
    std::string cardLost;    // the text for the card, without the system's text of the error
    std::string serverLost;  // the text for the server
};

class LostAudioOutput : public testing::ProgramFixture, public ::testing::WithParamInterface<LanguageCase> {
protected:
    void SetUp() override {
        // The devices are put in before the program's own wiring points them at the window.
        appAddWindowExtension([this](MainWindow& main) {
            COutputDeviceModel& devices = *main.app().outputDevices;
            CMyVSTHost& host = *devices.catalog->vstHost;
            auto card = std::make_unique<UnpluggableCard>();
            card_ = card.get();
            host.dsound = std::make_unique<CSpecDSoundOutDevice>(std::move(card));
            host.dsound->SetRenderWorker(&host.worker);
            driver_ = std::make_shared<testing::FakeDriverState>();
            driver_->inputs = 0;
            devices.asioHost = std::make_unique<CSpecAsioHost>(
                std::vector<AsioDriverSource>{testing::fakeDriverSource("Fake", driver_)});
            devices.asioHost->SetRenderWorker(&host.worker);
            host.asioHost = devices.asioHost.get();
            // The sample player as the program makes it, on a card of its own.
            auto samplerCard = std::make_unique<UnpluggableCard>();
            samplerCard_ = samplerCard.get();
            AppState& app = main.app();
            app.audioServices->setSamplePlayer(nullptr);
            app.samplePlayer =
                std::make_unique<CSamplePlayer>(*devices.catalog, app.mainTarget, app.shellServices.get(),
                                                std::make_unique<CSpecDSoundOutDevice>(std::move(samplerCard)));
            app.audioServices->setSamplePlayer(app.samplePlayer.get());
        });
        // Our tone instrument is among the program's instruments, switched on.
        ::setenv("LV2_PATH", QVP3_TEST_LV2_DIR, 1);
        ProgramFixture::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().language);
        store.createKey(platform::Hive::User, platform::kProgramSettingsKey).writeString("qvp3 tone", "1");
        // The box is asked for on the window's thread.
        qvp3ui::setBoxResponder([this](const qvp3ui::BoxRequest& r) {
            boxes.push_back(r);
            onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            return r.kind == qvp3ui::BoxKind::Question ? kIdYes : kIdOk;
        });
    }
    void TearDown() override {
        ProgramFixture::TearDown();
        ::unsetenv("LV2_PATH");
    }
    CMyVSTHost& host() { return *app().outputDevices->catalog->vstHost; }
    bool play(const std::string& output) {
        return app().outputDevices->catalog->audStartVstOutput(output, *app().shellServices) && host().outputRunning;
    }

    UnpluggableCard* card_ = nullptr;
    UnpluggableCard* samplerCard_ = nullptr;
    std::shared_ptr<testing::FakeDriverState> driver_;
    std::vector<bool> onUiThread;
};

TEST_P(LostAudioOutput, TheWindowTellsWhichOutputStoppedAndClosesIt) {
    start(0);
    ASSERT_TRUE(window);
    const std::string errorText = std::generic_category().message(ENODEV);
    const struct {
        const char* output;
        std::function<void()> goAway;
        std::string told;
        std::function<bool()> closed;
    } outputs[] = {
        {"unplugged card", [this] { card_->unplugged = true; }, GetParam().cardLost + " (" + errorText + ").",
         [this] { return !host().dsound->IsOpen(); }},
        {"ASIO: Fake", [this] { driver_->callbacks->outputLost("the fake device is unplugged"); },
         GetParam().serverLost, [this] { return !app().outputDevices->asioHost->IsOpen(); }},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.output);
        boxes.clear();
        onUiThread.clear();
        ASSERT_TRUE(play(o.output));
        o.goAway();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 10000)) << "nothing was told";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
        EXPECT_EQ(boxes[0].text, o.told);
        EXPECT_EQ(onUiThread, std::vector<bool>{true});
        EXPECT_FALSE(host().outputRunning);
        EXPECT_TRUE(o.closed());
    }

    // The card plays again once it is back; pulled out once more, the box as the user sees it.
    card_->unplugged = false;
    ASSERT_TRUE(play("unplugged card")) << "the next play opens the output anew";
    qvp3ui::setBoxResponder({});
    std::string shown;
    testing::whenModal([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            shown = box->text().toStdString();
            qvp3ui::testing::saveScreenshot(*box, std::string("audio_output_lost_") + GetParam().name);
        }
        dialog.accept();
    });
    card_->unplugged = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown, outputs[0].told);
}

TEST_P(LostAudioOutput, TheSamplePlayersOwnCardIsToldAndTheSoundPageStops) {
    start(0);
    ASSERT_TRUE(window);
    CSamplePlayer& player = *app().samplePlayer;
    SampleInstrumentRequest request;
    request.entry = app().outputDevices->catalog->FindInstrument("qvp3 tone");
    ASSERT_GE(request.entry, 0) << "the tone instrument is not among the program's";
    ASSERT_EQ(player.SelectInstrument(request, false), kSelectOk) << player.Message();
    player.SetOutputName("sampler card");
    player.SetMidiFile(fixtureFiles()[2]);
    ASSERT_EQ(player.Start(request), S_OK) << player.Message();
    ASSERT_TRUE(player.playing());

    samplerCard_->unplugged = true;
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 10000)) << "nothing was told";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, qvp3ui::BoxKind::Warning);
    const std::string errorText = std::generic_category().message(ENODEV);
    std::string told = GetParam().cardLost + " (" + errorText + ").";
    told.replace(told.find("unplugged card"), std::string("unplugged card").size(), "sampler card");
    EXPECT_EQ(boxes[0].text, told);
    EXPECT_EQ(onUiThread, std::vector<bool>{true});
    EXPECT_FALSE(player.playing()) << "the playing ended with the card";
    EXPECT_EQ(player.OutputLostError(), 0) << "its device is closed";
    // Told once.
    qvp3ui::testing::processEventsFor(100);
    EXPECT_EQ(boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LostAudioOutput,
    ::testing::Values(
        LanguageCase{"en", 6, "The audio output \"unplugged card\" stopped playing: the device reported an error",
                     "The audio output \"Fake\" stopped playing: its JACK server has stopped."},
        LanguageCase{"de", 1, "Die Audioausgabe „unplugged card“ hat aufgehört zu spielen: das Gerät meldete einen Fehler",
                     "Die Audioausgabe „Fake“ hat aufgehört zu spielen: ihr JACK-Server wurde beendet."}),
    [](const ::testing::TestParamInfo<LanguageCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvp3
