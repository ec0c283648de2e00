// The play model of a loaded entry: voice indexes, stave switches and the
// voices' muted bits, event lists, instrument records, and a score's voices
// as the engine answers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvp3_pipeline/entry_model.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_project/project.h"

namespace qvp3 {
namespace {

// Staves of 2, 0 and 3 voices, every voice on.
ProjectEntry threeStaves(EntryKind kind = EntryKind::TvrXml) {
    ProjectEntry e;
    e.kind = kind;
    e.voiceCounts = {2, 0, 3};
    e.staveCount = 3;
    e.voices.resize(5);
    e.instruments.resize(3);
    e.states.create(3, e.voiceCounts);
    e.states.setAll(true);
    return e;
}

scorecore::CScoreEvent eventAt(std::int32_t start, std::uint32_t kind = scorecore::kKindNote, int tag = 0) {
    scorecore::CScoreEvent e;
    e.start = start;
    e.kind = kind;
    e.duration = tag;  // tells events of one time apart
    return e;
}

TEST(EntryModel, VoiceIndexesRunOverAllStaves) {
    const ProjectEntry e = threeStaves();
    const struct {
        int stave, voice, index;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {2, 0, 2}, {2, 2, 4}, {0, 2, -1}, {1, 0, -1}, {2, 3, -1}, {3, 0, -1}, {-1, 0, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(e.voiceIndex(c.stave, c.voice), c.index) << c.stave << "/" << c.voice;
    }
    EXPECT_EQ(cnvEntryVoiceCount(e), 5);
    EXPECT_EQ(prfCountVoicesOn(e), 5);
}

TEST(EntryModel, SwitchingAStaveSetsItsVoicesMutedBits) {
    Project project;
    ProjectEntry e = threeStaves();
    e.project = &project;
    project.currentStep = 1;
    cnvEntrySetStave(e, false, 2);
    for (int v = 0; v < 3; ++v) EXPECT_TRUE(e.voiceRecord(2, v)->muted()) << v;
    EXPECT_FALSE(e.voiceRecord(0, 0)->muted());
    EXPECT_EQ(prfCountVoicesOn(e), 2);
    EXPECT_NE(project.dirty & (1u << 1), 0u) << "the step is marked changed";
    cnvEntrySetAllStaves(e, true);
    for (int v = 0; v < 3; ++v) EXPECT_FALSE(e.voiceRecord(2, v)->muted()) << v;
    EXPECT_TRUE(cnvEntryAnyStaveOn(e));
    cnvEntrySetAllStaves(e, false);
    EXPECT_FALSE(cnvEntryAnyStaveOn(e));
    EXPECT_EQ(prfCountVoicesOn(e), 0);
}

TEST(EntryModel, EventsOfAKindAreFoundAfterAPosition) {
    ProjectEntry e = threeStaves(EntryKind::Midi);
    ASSERT_EQ(cnvEntryAppendEvent(e, 0, 0, eventAt(0, 2, 1)), 0);
    ASSERT_EQ(cnvEntryAppendEvent(e, 0, 0, eventAt(480, 2, 2)), 0);
    ASSERT_EQ(cnvEntryAppendEvent(e, 0, 0, eventAt(480, scorecore::kKindNote, 1)), 0);
    ASSERT_EQ(cnvEntryAppendEvent(e, 0, 0, eventAt(960, 2, 1)), 0);
    ASSERT_EQ(cnvEntryAppendEvent(e, 0, 0, eventAt(2000, scorecore::kKindNote, 3)), 0);
    ASSERT_EQ(cnvEntryModelIf(e)->list(0, 0)->size(), 5u);
    EXPECT_EQ(cnvEntryNextEventOfKind(e, 0, 0, 0, 2), 1);
    EXPECT_EQ(cnvEntryNextEventOfKind(e, 0, 0, 1, 2), 3);
    EXPECT_EQ(cnvEntryNextEventOfKind(e, 0, 0, 3, 2), -1);
    EXPECT_EQ(cnvEntryNextEventOfKind(e, 5, 0, 0, 2), -1);
    EXPECT_EQ(cnvEntryAppendEvent(e, -1, 0, eventAt(0)), -2);
}

// Events inserted out of order come out in time order; one at the time of
// others goes before them; an empty list takes the first.
TEST(EntryModel, EventsAreInsertedInTimeOrder) {
    ProjectEntry e = threeStaves(EntryKind::Midi);
    ASSERT_EQ(cnvEntryInsertEvent(e, 1, 0, eventAt(960, 2, 1)), 0);
    ASSERT_EQ(cnvEntryInsertEvent(e, 1, 0, eventAt(0, 2, 2)), 0);
    ASSERT_EQ(cnvEntryInsertEvent(e, 1, 0, eventAt(2000, 2, 3)), 0);
    ASSERT_EQ(cnvEntryInsertEvent(e, 1, 0, eventAt(960, 2, 4)), 0);
    ASSERT_EQ(cnvEntryInsertEvent(e, 1, 0, eventAt(480, 2, 5)), 0);
    const auto* list = cnvEntryModelIf(e)->list(1, 0);
    ASSERT_EQ(list->size(), 5u);
    std::vector<std::pair<std::int32_t, std::int32_t>> got;  // start, tag
    for (const scorecore::CScoreEvent& ev : *list) got.emplace_back(ev.start, static_cast<std::int32_t>(ev.duration));
    const std::vector<std::pair<std::int32_t, std::int32_t>> want = {{0, 2}, {480, 5}, {960, 4}, {960, 1}, {2000, 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(cnvEntryInsertEvent(e, -1, 0, eventAt(0)), -2);
}

TEST(EntryModel, AVoiceHasTheChannelOfItsStavesRecord) {
    ProjectEntry e = threeStaves();
    e.instruments[2].resize(2);
    EXPECT_EQ(cnvEntryVoiceChannel(e, 0, 2), scorecore::CMidiInstr::kUnset);
    EXPECT_EQ(cnvEntryVoiceChannel(e, 0, 1), -1);
}

TEST(EntryModel, PercussionKeyNames) {
    EXPECT_EQ(cnvPercussionKeyName(34), "[34]");
    EXPECT_EQ(cnvPercussionKeyName(35), "Acoustic Bass Drum");
    EXPECT_EQ(cnvPercussionKeyName(38), "Acoustic Snare");
    EXPECT_EQ(cnvPercussionKeyName(81), "Open Triangle");
    EXPECT_EQ(cnvPercussionKeyName(82), "[82]");
}

// What the user reads comes from the language tables (string 32125 + key);
// a table without the string, and a key outside 35..81, keep the record's
// own name, and a drum record named by the user keeps that name.
TEST(EntryModel, PercussionNamesAsTheUserReadsThem) {
    const auto german = [](int id) { return id == 32125 + 38 ? std::string("Akustische Snare") : std::string(); };
    EXPECT_EQ(cnvPercussionKeyShownName(38, german), "Akustische Snare");
    EXPECT_EQ(cnvPercussionKeyShownName(42, german), "Closed Hi-Hat") << "no string in the table";
    EXPECT_EQ(cnvPercussionKeyShownName(82, german), "[82]");
    scorecore::CMidiInstr record;
    record.InstrumentId = cnvPercussionKeyName(38);
    EXPECT_EQ(cnvPercussionRecordShownName(record, german), "Akustische Snare");
    record.InstrumentId = "38 Snare links";
    EXPECT_EQ(cnvPercussionRecordShownName(record, german), "38 Snare links");
}

// A sound's key: a MIDI entry's sound is its key; a score's program is its
// own key where a voice of the stave plays it (the user's choice counts),
// a drum sound the key of the stave's record of that sound.
TEST(EntryModel, ASoundGivesTheKeyItPlays) {
    ProjectEntry e = threeStaves();
    e.instruments[0].resize(2);
    e.instruments[0][0].SrcProgPercId = 40;
    e.instruments[0][1].SrcProgPercId = 0;
    e.instruments[0][1].UserProgram = 73;
    for (const auto& [sound, key] : {std::pair{128, 36}, {129, 38}}) {
        scorecore::CMidiInstr drum;
        drum.SrcProgPercId = static_cast<std::uint8_t>(sound);
        drum.PercNote = static_cast<std::uint8_t>(key);
        e.instruments[2].push_back(drum);
    }
    const struct {
        int stave, sound, key;
    } cases[] = {{0, 40, 40}, {0, 73, 73}, {0, 0, -1}, {0, 41, -1}, {0, 128, -1}, {2, 128, 36},
                 {2, 129, 38}, {2, 130, -1}, {2, 36, -1}, {1, 40, -1}, {3, 40, -1}, {-1, 40, -1}};
    for (const auto& c : cases) EXPECT_EQ(cnvEntrySoundToKey(e, c.stave, c.sound), c.key) << c.stave << "/" << c.sound;
    e.kind = EntryKind::Midi;
    EXPECT_EQ(cnvEntrySoundToKey(e, 0, 41), 41);
}

// Every voice record takes the device's name, cut to 120 characters.
TEST(EntryModel, AllVoicesTakeTheOutputDevice) {
    ProjectEntry e = threeStaves();
    cnvEntrySetAllVoiceDevices(e, "Synth");
    for (const VoicePlayRecord& record : e.voices) EXPECT_EQ(record.outputDevice, "Synth");
    cnvEntrySetAllVoiceDevices(e, std::string(130, 'x'));
    for (const VoicePlayRecord& record : e.voices) EXPECT_EQ(record.outputDevice, std::string(120, 'x'));
}

}  // namespace
}  // namespace qvp3
