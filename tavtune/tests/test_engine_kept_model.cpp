// A score opened again: the model read the first time is taken again while
// the file is unchanged and only settings were changed on it, and then plays
// exactly as a model read afresh; a model that played, rendered or took tempo
// points into its rows, and a file changed since, are read again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixtures.h"
#include "scoreconv_testing/score_generator.h"

using namespace tavtune;
using namespace tavtune::testing;

namespace {

template <class T>
tvWord word(T* p) {
    return reinterpret_cast<tvWord>(p);
}

std::uint64_t reads() { return Engine::instance().scoreReads; }

void close() {
    call<101>(0, 0, 0x40000000);
    call<41>();
}

// Public: the cases of a table reach the fixture through a reference.
class KeptModel : public ::testing::Test {
public:
    void SetUp() override {
        close();
        Engine::instance().dropKept();
        write(8);
    }
    void TearDown() override {
        close();
        Engine::instance().dropKept();
    }
    // An orchestral score of that many measures (tempo changes, dynamics,
    // repeats, two voices on a staff) as ".tvrx".
    void write(int measures) {
        scoreconv::testing::writeOrchestralScore(
            xml_, {.measures = measures, .parts = 12, .scoring = scoreconv::testing::Scoring::Orchestral});
        ASSERT_EQ(convertToTvrx(xml_, tvrx_), 0);
    }
    int open(const tvVoiceRecord* voices = nullptr) {
        const std::string path = tvrx_.string();
        return static_cast<int>(call<176>(word(path.c_str()), 0, 0, 0, 100, word(voices)));
    }
    static double playTime() {
        tvRequest r{};
        EXPECT_EQ(call<55>(word(&r), TAVTUNE_REQUEST_PLAY_TIME), 0);
        return r.playTimeMs;
    }
    // The open score rendered: the file's bytes.
    std::string render(const char* name) {
        const std::string path = (dir_.path() / name).string();
        EXPECT_EQ(call<179>(word(path.c_str())), 0);
        return platform::testing::readBytes(path);
    }
    // What a host changes on an open score short of playing it: transposition,
    // voice masks, the tempo, a voice's and the tune-up voice's settings, the
    // play switches, the position; and the measuring that goes with them.
    static void changeSettings() {
        call<87>(3);
        const int staves = Engine::instance().score()->staveCount();
        std::vector<std::uint8_t> masks(static_cast<std::size_t>(staves), 1);
        masks[1] = 0;
        call<61>(word(masks.data()));
        double tempo = 84.0;
        double factor = 1.0;
        call<97>(word(&tempo), word(&factor));
        tvVoiceRecord voice;
        tvVoiceRecordInit(&voice, 0, 0);
        voice.sound = 40;
        voice.volume = 30;
        voice.panorama = 20;
        voice.channel = 5;
        call<125>(word(&voice), -1);
        tvVoiceRecord tuneUp;
        tvVoiceRecordInit(&tuneUp, 0, TAVTUNE_TUNE_UP_VOICE);
        tuneUp.sound = 12;
        tuneUp.volume = 40;
        call<125>(word(&tuneUp), -1);
        call<135>(4, 0);
        playTime();
        tvRequest at{};
        at.positionMs = 1500.0;
        call<93>(word(&at), TAVTUNE_REQUEST_POSITION);
    }
    // Settings handed over with an opening, as a host prepares a score to play.
    std::vector<tvVoiceRecord> chain() {
        std::vector<tvVoiceRecord> records(3);
        for (int i = 0; i < 3; ++i) tvVoiceRecordInit(&records[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i), 0);
        records[0].volume = 100;
        records[1].sound = 70;
        records[2].panorama = 30;
        for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
        return records;
    }

    platform::testing::TempFolder dir_;
    fs::path xml_ = dir_.path() / "score.xml";
    fs::path tvrx_ = dir_.path() / "score.tvrx";
};

TEST_F(KeptModel, AScoreOpenedAgainIsNotReadAgainAndPlaysAsOneReadAfresh) {
    const std::vector<tvVoiceRecord> settings = chain();
    // Read afresh with the settings: what the score must sound like.
    ASSERT_EQ(open(settings.data()), TAVTUNE_OPEN_OK);
    const double freshTime = playTime();
    const std::string fresh = render("fresh.mid");
    close();
    Engine::instance().dropKept();

    const std::uint64_t before = reads();
    ASSERT_EQ(open(), TAVTUNE_OPEN_OK);
    EXPECT_EQ(reads(), before + 1);
    changeSettings();
    close();
    // Twice: a model taken again and changed again is kept again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(open(settings.data()), TAVTUNE_OPEN_OK);
        EXPECT_EQ(reads(), before + 1) << "the file is not read again";
        EXPECT_EQ(playTime(), freshTime);
        if (round == 0) changeSettings();
        if (round == 0) close();
    }
    EXPECT_EQ(render("again.mid"), fresh);
}

TEST_F(KeptModel, AModelChangedBeyondItsSettingsOrAChangedFileIsReadAgain) {
    const struct {
        const char* what;
        void (*change)(KeptModel&);
    } cases[] = {
        {"it played", [](KeptModel&) {
             call<178>(word("MIDI: capture"));
             EXPECT_EQ(call<89>(100), 0);
             call<51>(TAVTUNE_PLAYER_STOP);
             call<178>(word("MIDI: Default"));
         }},
        {"it was rendered", [](KeptModel& t) { t.render("once.mid"); }},
        {"tempo points went into its rows", [](KeptModel&) { handOver({point(0, 100.0), point(1920, 60.0)}); }},
        {"the file was written anew", [](KeptModel& t) { t.write(4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(8);
        ASSERT_EQ(open(), TAVTUNE_OPEN_OK);
        const double time = playTime();
        c.change(*this);
        close();
        const std::uint64_t before = reads();
        ASSERT_EQ(open(), TAVTUNE_OPEN_OK);
        EXPECT_EQ(reads(), before + 1);
        if (std::string(c.what) == "the file was written anew") {
            EXPECT_LT(playTime(), time) << "the shorter score is the one that opened";
        } else {
            EXPECT_EQ(playTime(), time);
        }
        close();
    }
}

}  // namespace
