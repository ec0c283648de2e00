// What the host steers a render with besides the score's settings: the key
// maps of percussion staves handed over with the score, and the stop word
// that ends a render between two steps of the music.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../../scoreconv/tests/mido_support.h"
#include "engine_fixtures.h"
#include "platform/message_target.h"

using namespace tavtune;
using namespace tavtune::testing;

namespace {

tvWord text(const std::string& s) { return reinterpret_cast<tvWord>(s.c_str()); }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The keys of every note-on of a rendered file.
std::multiset<int> keysPlayed(const fs::path& midi) {
    const auto file = scoreconv::testing::readWithMido(midi, midi.parent_path());
    EXPECT_TRUE(file.read) << midi;
    std::multiset<int> keys;
    for (const auto& on : file.notesOn()) keys.insert(on.number("note"));
    return keys;
}

// Voice settings of a score whose first stave is percussion: every voice
// carries the key map, as the host hands it over.
std::vector<tvVoiceRecord> drumVoices(const std::array<std::uint8_t, 128>& map) {
    std::vector<tvVoiceRecord> records(2);
    tvVoiceRecordInit(&records[0], 0, 0);
    records[0].keyMap = map.data();
    tvVoiceRecordInit(&records[1], 1, 0);
    records[0].next = &records[1];
    return records;
}

std::array<std::uint8_t, 128> identityMap() {
    std::array<std::uint8_t, 128> map{};
    for (int k = 0; k < 128; ++k) map[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
    return map;
}

// A percussion stave's key map decides the keys it plays; the notes the
// engine answers stay the keys the score names, and a score opened again
// without a map plays its own keys.
TEST(EngineRenderControl, APercussionKeyMapDecidesTheKeysTheStavePlays) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    platform::testing::TempFolder dir;
    const fs::path tvrx = dir.path() / "drums.tvrx";
    ASSERT_EQ(convertToTvrx(scoreconvData("walk_percussion.xml"), tvrx), 0);
    std::array<std::uint8_t, 128> map = identityMap();
    map[35] = 81;  // the bass drum plays as a triangle
    map[50] = 60;  // a key the score does not play changes nothing
    const std::vector<tvVoiceRecord> voices = drumVoices(map);
    {
        EngineScore score(tvrx, voices.data());
        ASSERT_EQ(score.result(), TAVTUNE_OPEN_OK);
        const auto* notes = reinterpret_cast<const tvNoteList*>(call<146>(0, 0));
        std::multiset<int> named;
        for (int i = 0; i < notes->count; ++i) named.insert(notes->notes[i].key);
        EXPECT_EQ(named, (std::multiset<int>{35, 35, 38, 64})) << "the score's own keys";
        ASSERT_EQ(call<179>(text((dir.path() / "mapped.mid").string())), 0);
    }
    EXPECT_EQ(keysPlayed(dir.path() / "mapped.mid"), (std::multiset<int>{81, 81, 38, 64, 40}));
    {
        EngineScore score(tvrx);
        ASSERT_EQ(score.result(), TAVTUNE_OPEN_OK);
        ASSERT_EQ(call<179>(text((dir.path() / "own.mid").string())), 0);
    }
    EXPECT_EQ(keysPlayed(dir.path() / "own.mid"), (std::multiset<int>{35, 35, 38, 64, 40}));
}

// Takes the render's progress and writes the stop word once it has begun.
class StopAtProgress : public platform::MessageTarget {
public:
    explicit StopAtProgress(std::int32_t* word, int atPercent) : word_(word), atPercent_(atPercent) {}
    bool post(platform::MessageId, platform::WParam wParam, platform::LParam) override {
        percents.push_back(static_cast<int>(wParam));
        if (atPercent_ >= 0 && static_cast<int>(wParam) >= atPercent_) {
            std::atomic_ref<std::int32_t>(*word_).store(TAVTUNE_RENDER_STOP);
        }
        return true;
    }
    platform::LResult send(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override {
        return post(msg, wParam, lParam) ? 1 : 0;
    }
    std::vector<int> percents;

private:
    std::int32_t* word_;
    int atPercent_;
};

// A long render ends at the host's stop word, in the middle of the music:
// nothing is left at the path nor beside it, and the answer says it was
// stopped. A word set before the render stops it at once; a word of 0 lets
// it run to its end.
TEST(EngineRenderControl, TheHostsStopWordEndsALongRender) {
    platform::testing::TempFolder dir;
    // Four hundred quarters at 120: two hundred seconds of music.
    bintest::Bytes voice = bintest::tagC(400);
    for (int i = 0; i < 400; ++i) voice.add(binNote(i % 7));
    writeFile(dir.path() / "long.tvr", binScore(120, {binStave(0, {voice})}));
    EngineScore score(dir.path() / "long.tvr");
    ASSERT_EQ(score.result(), TAVTUNE_OPEN_OK);
    const fs::path out = dir.path() / "long.mid";
    const std::vector<std::string> before = namesIn(dir.path());

    const struct {
        const char* what;
        int stopAt;      // percent at which the host stops it; -1 never
        bool setBefore;  // the word holds the stop before the render begins
        tvWord answer;
    } cases[] = {
        {"stopped at 5 %", 5, false, TAVTUNE_RENDER_STOPPED},
        {"stopped before it began", -1, true, TAVTUNE_RENDER_STOPPED},
        {"never stopped", -1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alignas(4) std::int32_t word = c.setBefore ? TAVTUNE_RENDER_STOP : 0;
        StopAtProgress progress(&word, c.stopAt);
        ASSERT_EQ(call<136>(reinterpret_cast<tvWord>(&progress), platform::WM_ENGINE_PROGRESS, 0), 0);
        const tvWord answer = call<179>(text(out.string()), reinterpret_cast<tvWord>(&word));
        call<136>(0, 0, 0);
        EXPECT_EQ(answer, c.answer);
        ASSERT_FALSE(progress.percents.empty());
        const int furthest = *std::max_element(progress.percents.begin(), progress.percents.end());
        if (c.answer == 0) {
            EXPECT_EQ(furthest, 100);
            EXPECT_TRUE(fs::exists(out));
            fs::remove(out);
        } else {
            EXPECT_LT(furthest, 50) << "the render ended long before the music did";
            EXPECT_FALSE(fs::exists(out));
        }
        EXPECT_EQ(namesIn(dir.path()), before) << "no scratch file is left";
    }
}

}  // namespace
