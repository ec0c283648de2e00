// The "first notes" tune-up of a score takes each chosen staff's own first
// note: a score's event lists are numbered by staff, a MIDI file's by track.
#include <gtest/gtest.h>

#include <vector>

#include "engine_test_support.h"
#include "platform/midi_out.h"
#include "platform_testing/fake_clock.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/intro_player.h"
#include "qvp3_pipeline/midi_write.h"
#include "scorecore/tune_up.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// The keys of the note-ons the tune-up sent.
std::vector<int> tuneUpKeys(ProjectEntry& entry, int staff) {
    platform::testing::FakeClock clock;
    platform::CaptureMidiOut out([&clock] { return clock.now(); });
    entry.tuneUp.Type = 1;
    scorecore::einClearVoices(entry.tuneUp);
    scorecore::einAddVoice(entry.tuneUp, staff);  // voice 0 of the staff
    EntryPlayer& p = plyEntryPlayer(entry);
    p.mode = kPlayerPlay;
    p.clock = &clock;
    plyPlayIntro(nullptr, entry, &out);
    std::vector<int> keys;
    for (const auto& m : out.messages()) {
        const std::uint32_t status = m.packed & 0xF0;
        if (m.kind == platform::CaptureMidiOut::Message::Kind::Short && status == 0x90 && (m.packed >> 16 & 0x7F) > 0) {
            keys.push_back(static_cast<int>(m.packed >> 8 & 0x7F));
        }
    }
    return keys;
}

// A piano score: F4 (65) in the right hand, B2 (47) in the left.
TEST(TuneUpStaves, EachStaffOfAScorePlaysItsOwnFirstNote) {
    testing::EngineProject f;
    const fs::path tvrx = f.dir.path() / "piano.tvrx";
    ASSERT_EQ(testing::convertToTvrx(fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml" / "43a-PianoStaff.xml", tvrx), 0);
    ASSERT_EQ(f.open(tvrx), 0);
    ProjectEntry& piano = f.project.entries.at(0);
    ASSERT_EQ(piano.staveCount, 2);
    f.project.playFeatures = kPlayTuneUp;
    piano.project = &f.project;
    piano.states.setAll(true);
    EXPECT_EQ(tuneUpKeys(piano, 0), std::vector<int>{65}) << "the right hand";
    EXPECT_EQ(tuneUpKeys(piano, 1), std::vector<int>{47}) << "the left hand, the last staff";
}

}  // namespace
}  // namespace qvp3
