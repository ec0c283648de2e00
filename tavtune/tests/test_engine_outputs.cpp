// The output a score plays on: the one the instrument table names, or none
// when that one does not open; never another one in its place.
#include <gtest/gtest.h>

#include "engine/player.h"
#include "engine_fixtures.h"
#include "platform/message_target.h"

using namespace tavtune;
using namespace tavtune::testing;

namespace {

class EngineOutputs : public ::testing::Test {
protected:
    void SetUp() override { writeFile(file_, twoStaveBinaryScore()); }
    void TearDown() override {
        call<51>(TAVTUNE_PLAYER_STOP);
        call<101>(0, 0, 0x40000000);
        call<178>(reinterpret_cast<tvWord>("MIDI: Default"));
    }
    int open() {
        const std::string path = file_.string();
        return static_cast<int>(call<176>(reinterpret_cast<tvWord>(path.c_str()), 0,
                                          reinterpret_cast<tvWord>(&window_), 1124, 100, 0));
    }
    const platform::MidiOutDevice* output() { return playerOf(*Engine::instance().score()).output(); }

    platform::testing::TempFolder dir_;
    fs::path file_ = dir_.path() / "two.tvr";
    platform::RecordingMessageTarget window_;
};

TEST_F(EngineOutputs, AnOutputThatDoesNotOpenIsToldAndNoOtherPlaysInItsPlace) {
    call<178>(reinterpret_cast<tvWord>("MIDI: qvp3 output that is not there"));
    ASSERT_EQ(open(), TAVTUNE_OPEN_OK);
    EXPECT_EQ(call<89>(100), TAVTUNE_NO_OUTPUT);
    EXPECT_EQ(output(), nullptr);
    EXPECT_EQ(call<51>(TAVTUNE_PLAYER_QUERY), TAVTUNE_PLAYER_IDLE);

    // The same score on an output that opens plays there.
    call<178>(reinterpret_cast<tvWord>("MIDI: capture"));
    EXPECT_EQ(call<89>(100), 0);
    EXPECT_NE(dynamic_cast<const platform::CaptureMidiOut*>(output()), nullptr);
}

}  // namespace
