// Questions of worker threads: a step's worker asks through the main window's
// message target and waits, the real box comes up on the window's thread, and
// whatever happens to the window meanwhile, the worker is answered.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_project/project.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/qt_message_target.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui/wait_dialog.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;
using namespace std::chrono_literals;

// What a user at the window does with each message box that comes up; the
// boxes are looked for by a timer of the window's thread, as a user sees them.
class BoxWatcher {
public:
    struct Seen {
        std::string text;
        bool question = false;
        bool onWindowThread = false;
    };
    using Act = std::function<void(QMessageBox&)>;

    explicit BoxWatcher(Act act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(10);
    }
    std::vector<Seen> seen;

private:
    void look() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Boxes live on the asker's stack: one address may serve several in turn.
            if (box == nullptr || !box->isVisible() || box->property("seenByUser").toBool()) continue;
            box->setProperty("seenByUser", true);
            seen.push_back({box->text().toStdString(), box->button(QMessageBox::Yes) != nullptr,
                            box->thread() == QApplication::instance()->thread()});
            act_(*box);
            return;
        }
    }

    Act act_;
    QTimer timer_;
};

void pressYes(QMessageBox& box) {
    QAbstractButton* button = box.button(QMessageBox::Yes);
    if (button == nullptr) button = box.button(QMessageBox::Ok);
    if (button != nullptr) button->click();
}

struct StepCase {
    const char* name;
    int step;
    int language;          // as stored: 1 German, 6 English
    const char* question;  // a piece of the overwrite question's text
};

// The sample project with the real boxes (no responder): the step's worker
// asks its questions from its own thread.
class WorkerQuestionThreads : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        qvp3ui::setBoxResponder({});
    }
    void openSample(int language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", static_cast<std::uint32_t>(language));
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        ASSERT_EQ(project().fileNum(), 3);
    }
    bool busy(int step) {
        StepPage* page = app().projectOpen ? stpGetPage(project(), step) : nullptr;
        if (page == nullptr) return false;
        if (auto* m = stpData<MdcData>(*page)) return m->job.busy();
        if (auto* w = stpData<WvcData>(*page)) return w->job.busy();
        return false;
    }
    // Runs the step from the window; true once its job has ended (within a minute).
    bool runStep(int step) {
        // The steps are gone through in turn, as the window allows.
        for (int s = std::max(project().currentStep, 0); s <= step; ++s) {
            window->runCommand(cmd::kFirstStepTab + s);
            processEventsFor(5);
        }
        if (project().currentStep != step) return false;
        window->runCommand(cmd::kRun);
        for (int i = 0; i < 6000 && busy(step); ++i) processEventsFor(10);
        return !busy(step);
    }
    int converted(int step) {
        return step == kStepMdc ? project().convertedMidiCount : project().convertedWaveCount;
    }
    std::vector<fs::path> convertedFiles(int step) {
        std::vector<fs::path> files;
        for (const ProjectEntry& e : project().entries) files.push_back(step == kStepMdc ? e.convertedMidiPath : e.convertedWavePath);
        return files;
    }
};

class OverwriteQuestionThreads : public WorkerQuestionThreads, public ::testing::WithParamInterface<StepCase> {};

TEST_P(OverwriteQuestionThreads, TheQuestionIsAskedOnTheWindowAndTheStepGoesOn) {
    const StepCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSample(c.language));
    int shown = 0;
    BoxWatcher watcher([&c, &shown](QMessageBox& box) {
        if (++shown == 1) qvp3ui::testing::saveScreenshot(box, std::string("worker_question_") + c.name);
        pressYes(box);
    });
    // A first run makes the files (the WAV step renders from the MIDI step's).
    ASSERT_TRUE(runStep(kStepMdc));
    if (c.step == kStepWvc) {
        ASSERT_TRUE(runStep(kStepWvc));
    }
    ASSERT_EQ(converted(c.step), 3) << (watcher.seen.empty() ? std::string() : watcher.seen.front().text);
    EXPECT_TRUE(watcher.seen.empty()) << watcher.seen.front().text;
    const std::vector<fs::path> files = convertedFiles(c.step);
    for (const fs::path& f : files) {
        ASSERT_TRUE(fs::exists(f)) << f;
        fs::last_write_time(f, fs::last_write_time(f) - 24h);
    }

    ASSERT_TRUE(runStep(c.step));
    // One question a file, on the window's thread, in the window's language,
    // each answered Yes: every file was written again.
    ASSERT_EQ(watcher.seen.size(), 3u);
    for (const BoxWatcher::Seen& s : watcher.seen) {
        EXPECT_TRUE(s.question) << s.text;
        EXPECT_TRUE(s.onWindowThread);
        EXPECT_NE(s.text.find(c.question), std::string::npos) << s.text;
    }
    EXPECT_EQ(converted(c.step), 3);
    for (const fs::path& f : files) {
        EXPECT_GT(fs::last_write_time(f), fs::file_time_type::clock::now() - 12h) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OverwriteQuestionThreads,
                         ::testing::Values(StepCase{"MidiEnglish", kStepMdc, 6, "exists already. Replace it?"},
                                           StepCase{"WaveEnglish", kStepWvc, 6, "exists already. Replace it?"},
                                           StepCase{"MidiGerman", kStepMdc, 1, "ist schon vorhanden"}),
                         [](const ::testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

TEST_F(WorkerQuestionThreads, ClosingTheProjectDuringTheQuestionEndsTheStep) {
    ASSERT_NO_FATAL_FAILURE(openSample(6));
    {
        BoxWatcher first(pressYes);
        ASSERT_TRUE(runStep(kStepMdc));
    }
    bool closed = false;
    BoxWatcher watcher([this, &closed](QMessageBox&) {
        // While the worker waits for this answer: the window's thread stops the step.
        window->runCommand(cmd::kCloseProject, cmd::kCodeNoQuestion);
        closed = true;
    });
    window->runCommand(cmd::kRun);
    for (int i = 0; i < 6000 && !closed; ++i) processEventsFor(10);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(app().projectOpen);
    // The question's box went with the step, answered Cancel; no other came.
    for (int i = 0; i < 500; ++i) {
        bool open = false;
        for (QWidget* w : QApplication::topLevelWidgets()) open |= qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
        if (!open) break;
        processEventsFor(10);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) << "a box is still open";
    }
    processEventsFor(50);
    EXPECT_EQ(watcher.seen.size(), 1u);
}

// A receiver on the window's thread that hands its events to the target, or
// refuses them.
struct Receiver : QObject {
    qvp3ui::QtMessageTarget* target = nullptr;
    bool refuses = false;
    bool event(QEvent* e) override {
        if (!refuses && target != nullptr && target->dispatch(e)) return true;
        return QObject::event(e);
    }
};

constexpr platform::MessageId kAsk = platform::WM_APP + 7;
constexpr platform::LResult kUnanswered = -1;

// The answer of a send from another thread, while this thread does
// `meanwhile` and then handles its events; nullopt when none came in 10 s.
std::optional<platform::LResult> answerOf(const std::function<platform::LResult()>& send,
                                          const std::function<void()>& meanwhile, bool pump) {
    auto answer = std::async(std::launch::async, send);
    meanwhile();
    for (int i = 0; i < 1000; ++i) {
        if (answer.wait_for(10ms) == std::future_status::ready) return answer.get();
        if (pump) QApplication::processEvents();
    }
    return std::nullopt;
}

TEST(MessageTargetThreads, AWaitingSenderIsAnsweredWhenTheReceiverRefusesOrCloses) {
    int calls = 0;
    auto receiver = std::make_unique<Receiver>();
    qvp3ui::QtMessageTarget target(receiver.get(), [](platform::MessageId, platform::WParam w, platform::LParam l) {
        // A call message carries its call; a plain one its parameters.
        return w == 0 && l != 0 ? (*reinterpret_cast<const qvp3ui::QtMessageTarget::Call*>(l))()
                                : static_cast<platform::LResult>(w + 1);
    });
    receiver->target = &target;
    const auto call = [&target, &calls] {
        return target.sendCall(kAsk, [&calls] { return static_cast<platform::LResult>(++calls); }, kUnanswered);
    };

    // Handled: the call runs on this thread and its result is the answer.
    EXPECT_EQ(answerOf(call, [] {}, true), 1);
    EXPECT_EQ(answerOf([&target] { return target.send(kAsk, 41, 0); }, [] {}, true), 42);

    // The receiver refuses the event: the sender is answered, the call never runs.
    receiver->refuses = true;
    EXPECT_EQ(answerOf(call, [] {}, true), kUnanswered);
    EXPECT_EQ(answerOf([&target] { return target.send(kAsk, 41, 0); }, [] {}, true), 0);
    receiver->refuses = false;

    // Refused by the owner, who does not handle events meanwhile (it waits
    // for the sender's thread): answered at once, waiting or new.
    target.refuse(kAsk, 9);
    EXPECT_EQ(answerOf(call, [] {}, false), 9);
    target.accept(kAsk);
    EXPECT_EQ(answerOf(call, [&target] { target.refuse(kAsk, 9); }, false), 9);
    target.accept(kAsk);
    QApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answerOf(call, [] {}, true), 2);  // the second call that ran

    // Closed while the sender waits and no event is handled.
    EXPECT_EQ(answerOf(call, [&target] { target.close(); }, false), kUnanswered);
    EXPECT_EQ(answerOf(call, [] {}, false), kUnanswered);
    EXPECT_EQ(calls, 2);

    // The receiver goes away with the sender's event in its queue.
    qvp3ui::QtMessageTarget second(receiver.get(), [](platform::MessageId, platform::WParam, platform::LParam) { return 5; });
    receiver->target = &second;
    EXPECT_EQ(answerOf([&second] { return second.sendCall(kAsk, [] { return 5; }, kUnanswered); },
                       [&receiver] {
                           // The event is queued once the sender is in; either way the answer is the same.
                           receiver.reset();
                       },
                       false),
              kUnanswered);
}

// No box and no wait window off the window's thread: a debug build stops at
// the assertion, a release build answers Cancel and says why on stderr.
TEST(WidgetsOffTheWindowThread, NoBoxAndNoWaitWindowIsBuilt) {
    qvp3ui::setBoxResponder({});
    const auto ask = [] {
        std::vector<int> answers;
        std::thread worker([&answers] {
            answers.push_back(qvp3ui::appQuestionBox(0, "Replace it?", kMbYesNoCancel));
            answers.push_back(qvp3ui::appWarningBox(0, "A warning", kMbOk));
            answers.push_back(qvp3ui::appMessageBoxCheck("Again?", kMbYesNo, kIdYes, "WorkerQuestionTest"));
            answers.push_back(qvp3ui::audShowWaitDialog(10) ? 1 : 0);
            qvp3ui::audSetWaitDialogText("text");
            qvp3ui::audCloseWaitDialog();
        });
        worker.join();
        return answers;
    };
#ifdef NDEBUG
    ::testing::internal::CaptureStderr();
    const std::vector<int> answers = ask();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answers, (std::vector<int>{kIdCancel, kIdCancel, kIdCancel, 0}));
    EXPECT_NE(said.find("message box was asked for off the user-interface thread"), std::string::npos) << said;
    EXPECT_NE(said.find("wait window was asked for off the user-interface thread"), std::string::npos) << said;
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
        EXPECT_EQ(dynamic_cast<qvp3ui::WaitDialog*>(w), nullptr);
    }
#else
    EXPECT_DEATH(ask(), "");
#endif
}

}  // namespace
}  // namespace qvp3
