// Ornaments as the engine plays them into a written file: with the trill
// option on, a trill alternates its main and upper note at the trill speed
// and a mordent or turn plays its notes, the key in force giving the
// neighbours; off, the written note sounds alone. The notes the engine
// answers stay the written ones either way.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../scoreconv/tests/fake_clock.h"
#include "../../scoreconv/tests/mido_support.h"
#include "engine/player.h"
#include "engine_fixtures.h"
#include "platform/ini_file.h"
#include "platform/midi_out.h"

using namespace tavtune;
using namespace tavtune::testing;

namespace {

tvWord text(const std::string& s) { return reinterpret_cast<tvWord>(s.c_str()); }

// One measure of 4/4 in the key of `fifths`: a half note carrying
// `ornament` (a MusicXML ornament element, empty: none), then a plain half note.
std::string oneMeasure(int fifths, const std::string& step, int alter, int octave, const std::string& ornament) {
    const std::string notations = ornament.empty() ? "" : "<notations><ornaments><" + ornament + "/></ornaments></notations>";
    const std::string alterText = alter != 0 ? "<alter>" + std::to_string(alter) + "</alter>" : "";
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1"><part-list><score-part id="P1"><part-name>Flute</part-name></score-part></part-list>
<part id="P1"><measure number="1"><attributes><divisions>1</divisions><key><fifths>)" +
           std::to_string(fifths) + R"(</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time>
<clef><sign>G</sign><line>2</line></clef></attributes>
<note><pitch><step>)" + step + "</step>" + alterText + "<octave>" + std::to_string(octave) +
           R"(</octave></pitch><duration>2</duration><type>half</type>)" + notations + R"(</note>
<note><pitch><step>C</step><octave>5</octave></pitch><duration>2</duration><type>half</type></note>
</measure></part></score-partwise>
)";
}

struct Played {
    std::vector<int> keys;
    std::vector<std::int64_t> ticks;
    int division = 0;
};

// The engine's trill speed, as the host hands it over: through an INI section.
void setTrillSpeed(const fs::path& dir, int speed) {
    const fs::path ini = dir / "trills.ini";
    platform::IniDocument doc;
    doc.writeSection("ctTrills", {{"Speed", std::to_string(speed)}});
    ASSERT_EQ(doc.save(ini), platform::IniStatus::Ok);
    const std::string iniPath = ini.string();
    EXPECT_EQ(call<168>(5, text(iniPath), text("ctTrills")), 0);
}

Played render(const fs::path& dir, const std::string& xml, bool trills, int speed) {
    const fs::path source = dir / "ornament.xml";
    std::ofstream(source) << xml;
    const fs::path tvrx = dir / "ornament.tvrx";
    EXPECT_EQ(convertToTvrx(source, tvrx), 0);
    const fs::path midi = dir / "ornament.mid";
    {
        EngineScore score(tvrx);
        EXPECT_EQ(score.result(), TAVTUNE_OPEN_OK);
        setTrillSpeed(dir, speed);
        call<92>(TAVTUNE_OPTION_TRILLS, trills ? TAVTUNE_OPTION_TRILLS : TAVTUNE_OPTION_OFF);
        EXPECT_EQ(call<179>(text(midi.string())), 0);
        // The notes the engine answers are the score's, not the played ones.
        const auto* notes = reinterpret_cast<const tvNoteList*>(call<146>(0, 0));
        EXPECT_EQ(notes->count, 2);
    }
    call<92>(TAVTUNE_OPTION_TRILLS, TAVTUNE_OPTION_OFF);
    const auto file = scoreconv::testing::readWithMido(midi, dir);
    EXPECT_TRUE(file.read);
    Played out;
    out.division = file.division;
    for (const auto& on : file.notesOn()) {
        out.keys.push_back(on.number("note"));
        out.ticks.push_back(on.tick);
    }
    return out;
}

TEST(EngineOrnaments, ATrillAlternatesItsMainAndUpperNoteAtTheSetSpeed) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    platform::testing::TempFolder dir;
    const std::string xml = oneMeasure(0, "A", 0, 4, "trill-mark");
    {
        // Four notes per quarter: a half note is eight, A and B in turn.
        const Played on = render(dir.path(), xml, true, 4);
        const std::vector<int> expected{69, 71, 69, 71, 69, 71, 69, 71, 72};
        EXPECT_EQ(on.keys, expected);
        ASSERT_EQ(on.ticks.size(), expected.size());
        const std::int64_t sixteenth = on.division / 4;
        for (std::size_t i = 1; i + 1 < on.ticks.size(); ++i) {
            EXPECT_EQ(on.ticks[i] - on.ticks[i - 1], sixteenth) << "note " << i;
        }
        EXPECT_EQ(on.ticks.back() - on.ticks.front(), 2 * on.division) << "the next note keeps its place";
    }
    {
        // Twice as fast: twice the notes.
        const Played fast = render(dir.path(), xml, true, 8);
        EXPECT_EQ(fast.keys.size(), 17u);
    }
    {
        const Played off = render(dir.path(), xml, false, 4);
        EXPECT_EQ(off.keys, (std::vector<int>{69, 72})) << "off, the trill plays as its main note";
    }
}

// Played live, the trill sounds as it is written into a file.
TEST(EngineOrnaments, ATrillPlaysLiveAsItIsWritten) {
    platform::testing::TempFolder dir;
    const fs::path source = dir.path() / "ornament.xml";
    std::ofstream(source) << oneMeasure(0, "A", 0, 4, "trill-mark");
    const fs::path tvrx = dir.path() / "ornament.tvrx";
    ASSERT_EQ(convertToTvrx(source, tvrx), 0);
    scoreconv::testing::FakeClock clock;
    EnginePlayer::setClockForTests(&clock);
    call<178>(reinterpret_cast<tvWord>("MIDI: capture"));
    std::vector<int> keys;
    {
        EngineScore score(tvrx);
        ASSERT_EQ(score.result(), TAVTUNE_OPEN_OK);
        setTrillSpeed(dir.path(), 8);
        call<92>(TAVTUNE_OPTION_TRILLS, TAVTUNE_OPTION_TRILLS);
        ASSERT_EQ(call<89>(100), 0);
        ASSERT_TRUE(waitFor([] { return call<51>(TAVTUNE_PLAYER_QUERY) == TAVTUNE_PLAYER_IDLE; }));
        const auto* capture =
            dynamic_cast<const platform::CaptureMidiOut*>(playerOf(*Engine::instance().score()).output());
        ASSERT_NE(capture, nullptr);
        for (const auto& m : capture->messages()) {
            const bool on = m.kind == platform::CaptureMidiOut::Message::Kind::Short && (m.packed & 0xF0) == 0x90 &&
                            ((m.packed >> 16) & 0x7F) != 0;
            if (on) keys.push_back(static_cast<int>((m.packed >> 8) & 0x7F));
        }
    }
    call<92>(TAVTUNE_OPTION_TRILLS, TAVTUNE_OPTION_OFF);
    call<178>(reinterpret_cast<tvWord>("MIDI: Default"));
    EnginePlayer::setClockForTests(nullptr);
    // Eight notes per quarter: sixteen over the half note.
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(i % 2 == 0 ? 69 : 71);
    expected.push_back(72);
    EXPECT_EQ(keys, expected);
}

// The neighbours come from the key: in D major the note above E is F sharp,
// in B flat major the note below B flat is A, above it C.
TEST(EngineOrnaments, MordentsAndTurnsPlayTheirNotesInTheKey) {
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "python3-mido is not installed";
    const struct {
        const char* name;
        std::string xml;
        std::vector<int> keys;
    } cases[] = {
        {"turn in D major", oneMeasure(2, "E", 0, 5, "turn"), {78, 76, 74, 76, 72}},
        {"mordent in B flat", oneMeasure(-2, "B", -1, 4, "mordent"), {70, 69, 70, 72}},
        {"inverted mordent in B flat", oneMeasure(-2, "B", -1, 4, "inverted-mordent"), {70, 72, 70, 72}},
    };
    for (const auto& c : cases) {
        platform::testing::TempFolder dir;
        EXPECT_EQ(render(dir.path(), c.xml, true, 8).keys, c.keys) << c.name;
    }
}

}  // namespace
