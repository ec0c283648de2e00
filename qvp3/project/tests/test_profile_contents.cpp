/*
 * Round-trips every step's profile: a writer studio moves an entry's settings away from their
 * defaults and saves a profile, and a second studio on the same folder applies it and must show
 * the same settings. Further cases feed in profiles as the Windows program writes them
 * (Windows-1252 with CRLF, or UTF-16 with a byte-order mark), damaged or out-of-range keys, and
 * keys for more staves, voices, tracks or instruments than the entry has. ProfileShell records
 * each question asked and answers with textAnswer, so the tests check both when a question comes
 * and what a No leaves untouched. Studios share nothing but the folder, so each apply reads the
 * file on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "platform/ini_file.h"
#include "platform/text.h"
#include "platform_testing/file_bytes.h"
#include "profile_support.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::FakePipeline;
using testing::ProfileStudio;
using testing::voiceKey;
using Shape = FakePipeline::Shape;
using C = StepCategory;

// Three staves of 2, 1 and 3 voices; the second is a percussion staff.
const Shape kScore{EntryKind::TvrXml, {2, 1, 3}, {1}, 1000};
// A MIDI file of three tracks after the conductor track.
const Shape kMidi{EntryKind::Midi, {1, 1, 2}, {}, 1000};

// Renders a section as key=value; pairs in stored order, e.g. {{"pp", "20"}, {"ff", "110"}} gives
// "pp=20;ff=110;", so two sections compare as strings.
std::string lines(const IniSectionLines& section) {
    std::string out;
    for (const auto& [key, value] : section) out += key + "=" + value + ";";
    return out;
}

// Per step: sets every setting of the step away from its default, and shows
// the settings of the step as text.
struct StepCase {
    // The step the profile is saved and applied for; its page supplies the reader and writer.
    StepCategory step;
    // Points at kScore or kMidi, which live for the whole run; both studios of a case build their
    // entries from it.
    const Shape* shape;
    // Moves every setting of the step off its default; a case whose change leaves show's text
    // equal to a fresh entry's fails the guard in the round-trip test.
    std::function<void(Project&, ProjectEntry&)> set;
    // Renders only the step's settings, so it can run on the writer's entry and the reader's entry
    // alike.
    std::function<std::string(const Project&, const ProjectEntry&)> show;
};

// Walks staves and voices in order and writes "s/v:" then the callback's text; for kScore that is
// 0/0 0/1 1/0 2/0 2/1 2/2, six voices.
std::string showVoices(const ProjectEntry& e, const std::function<void(std::ostream&, int, int)>& voice) {
    std::ostringstream out;
    for (int s = 0; s < static_cast<int>(e.voiceCounts.size()); ++s) {
        for (int v = 0; v < e.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
            out << s << "/" << v << ":";
            voice(out, s, v);
            out << " ";
        }
    }
    return out.str();
}

// Built once on first call and shared by the round-trip test and the damaged-profile test, which
// picks a case by its step.
const std::vector<StepCase>& stepCases() {
    static const std::vector<StepCase> cases = {
        {C::Sls, &kScore,
         [](Project&, ProjectEntry& e) {
             // Both the voice state and its record's mute change, so the profile has to carry both
             // for them to come back.
             e.states.setVoiceOnOff(0, 1, scorecore::kStateOff);
             e.voiceRecord(0, 1)->setMuted(true);
             // Staff 2 is hidden and all three of its voices muted.
             e.states.setStaffOnOff(2, scorecore::kStateHidden, true);
             for (int v = 0; v < 3; ++v) e.voiceRecord(2, v)->setMuted(true);
         },
         [](const Project&, const ProjectEntry& e) {
             std::string staves;
             for (int s = 0; s < 3; ++s) staves += std::to_string(e.states.getStaffOnOff(s));
             return staves + " " + showVoices(e, [&](std::ostream& out, int s, int v) {
                        out << e.states.getVoiceOnOff(s, v) << e.voiceRecord(s, v)->muted();
                    });
         }},
        {C::Trp, &kScore,
         [](Project&, ProjectEntry& e) {
             // Every voice record gets -3, percussion voices included.
             for (VoicePlayRecord& r : e.voices) r.transposition = -3;
             e.TransposePercussion = 1;
         },
         [](const Project&, const ProjectEntry& e) {
             return std::to_string(e.TransposePercussion) + " " + showVoices(e, [&](std::ostream& out, int s, int v) {
                        out << int(e.voiceRecord(s, v)->transposition);
                    });
         }},
        {C::Chp, &kScore,
         [](Project&, ProjectEntry& e) {
             for (int s = 0; s < 3; ++s) {
                 for (int v = 0; v < e.voiceCounts[static_cast<std::size_t>(s)]; ++v) {
                     // Channel 3 + staff and program 40 + voice, e.g. staff 2, voice 1 gets
                     // channel 5 and program 41; the record's channel is set to match the
                     // instrument's.
                     e.voiceInstrument(s, v)->Channel = static_cast<std::uint8_t>(3 + s);
                     e.voiceInstrument(s, v)->UserProgram = static_cast<std::uint8_t>(40 + v);
                     e.voiceRecord(s, v)->setChannel(3 + s);
                 }
             }
         },
         [](const Project&, const ProjectEntry& e) {
             return showVoices(e, [&](std::ostream& out, int s, int v) {
                 out << int(e.voiceInstrument(s, v)->Channel) << "," << int(e.voiceInstrument(s, v)->UserProgram) << ","
                     << e.voiceRecord(s, v)->channel();
             });
         }},
        {C::Vol, &kScore,
         [](Project&, ProjectEntry& e) {
             // Volumes 60 upward by record index, 60 to 65 for kScore's six voices, so each voice
             // has a value of its own.
             for (std::size_t i = 0; i < e.voices.size(); ++i) e.voices[i].volume = static_cast<std::int8_t>(60 + i);
         },
         [](const Project&, const ProjectEntry& e) {
             return showVoices(e, [&](std::ostream& out, int s, int v) { out << int(e.voiceRecord(s, v)->volume); });
         }},
        {C::Pan, &kScore,
         [](Project&, ProjectEntry& e) {
             // Panorama 20 + 9 × index: 20, 29, and so on up to 65.
             for (std::size_t i = 0; i < e.voices.size(); ++i) e.voices[i].panorama = static_cast<std::int8_t>(20 + 9 * i);
         },
         [](const Project&, const ProjectEntry& e) {
             return showVoices(e, [&](std::ostream& out, int s, int v) { out << int(e.voiceRecord(s, v)->panorama); });
         }},
        {C::Prc, &kScore,
         [](Project&, ProjectEntry& e) {
             // Staff 1 is kScore's percussion staff, whose first instrument gets a new id and
             // note.
             e.instruments[1][0].InstrumentId = "Snare";
             e.instruments[1][0].PercNote = 38;
         },
         [](const Project&, const ProjectEntry& e) {
             return e.instruments[1][0].InstrumentId + "," + std::to_string(e.instruments[1][0].PercNote);
         }},
        {C::Tmp, &kScore,
         [](Project&, ProjectEntry& e) {
             e.TempoIsRelative = 0;
             e.TempoRelative = 900;
             e.TempoAbsolute = 132;
         },
         [](const Project&, const ProjectEntry& e) {
             return std::to_string(e.TempoIsRelative) + "," + std::to_string(e.TempoRelative) + "," +
                    std::to_string(e.TempoAbsolute);
         }},
        {C::Tpp, &kScore,
         [](Project& p, ProjectEntry& e) {
             e.tempoCurve.minimum = 40;
             e.tempoCurve.maximum = 200;
             // An ASSERT inside this lambda only returns from the lambda: a failed speed change is
             // reported, but the case goes on.
             ASSERT_TRUE(p.stepPageServices().stpTempoCurveSetSpeed(e.tempoCurve, 3000));
             e.tempoCurve.showTempos = true;
             e.tempoCurve.fileTempos = false;
             e.tempoCurve.record = true;
         },
         [](const Project&, const ProjectEntry& e) {
             const TempoCurve& c = e.tempoCurve;
             std::ostringstream out;
             out << c.minimum << "," << c.maximum << "," << c.speed << "/" << c.speedDivisor << "/" << c.speedSteps
                 << "," << c.showTempos << c.fileTempos << c.record;
             return out.str();
         }},
        {C::Dyn, &kScore,
         [](Project&, ProjectEntry& e) {
             e.tuneSections.UseDynamic = 1;
             e.tuneSections.UseSwing = 0;
             e.tuneSections.UseTrills = 1;
             e.tuneSections.dynamic = {{"pp", "20"}, {"ff", "110"}};
             e.tuneSections.artic = {{"staccato", "50"}};
             e.tuneSections.trills = {{"speed", "8"}};
         },
         [](const Project&, const ProjectEntry& e) {
             const TuneSectionSet& t = e.tuneSections;
             return std::to_string(t.UseDynamic) + std::to_string(t.UseSwing) + std::to_string(t.UseTrills) + " " +
                    lines(t.dynamic) + " " + lines(t.artic) + " " + lines(t.trills);
         }},
        {C::Shv, &kMidi,
         [](Project&, ProjectEntry& e) {
             // kMidi has three tracks, so three velocities; only the second is relative.
             e.staffVelocity = {-5, 12, 0};
             e.staffVelocityRelative = {0, 1, 0};
         },
         [](const Project&, const ProjectEntry& e) {
             std::string out;
             for (std::size_t s = 0; s < 3; ++s) {
                 out += std::to_string(e.staffVelocity[s]) + "/" + std::to_string(e.staffVelocityRelative[s]) + " ";
             }
             return out;
         }},
        {C::Met, &kScore,
         [](Project&, ProjectEntry& e) {
             scorecore::CMetronom& m = e.metronome;
             m.CountIn = 3;
             m.Use = 0;
             m.Instrument = 37;
             m.Velocity = 70;
             m.FirstBeat = 0;
             m.Frequency = 2;
             m.Volume = 90;
             m.LastBeat = 0;
         },
         [](const Project&, const ProjectEntry& e) {
             const scorecore::CMetronom& m = e.metronome;
             std::ostringstream out;
             out << m.CountIn << int(m.Use) << "," << int(m.Instrument) << "," << int(m.Velocity) << int(m.FirstBeat)
                 << m.Frequency << "," << int(m.Volume) << m.LastBeat;
             return out.str();
         }},
        {C::Ein, &kScore,
         [](Project&, ProjectEntry& e) {
             scorecore::CEinstimmung& t = e.tuneUp;
             t.Type = 1;
             t.Duration = 2500;
             t.Zerlegt = 0;
             t.Tempo = 3;
             t.Sounding = 0;
             t.Volume = 80;
             t.Instrument = 19;
             t.ChordGrundton = 7;
             t.ChordDurMoll = 0;
             t.ChordOctave = 4;
             t.FirstNotesFromTop = 1;
             // voiceKey puts the voice in the high 16 bits: voiceKey(0, 1) is 65536 and
             // voiceKey(2, 2) is 2 + 2 × 65536 = 131074.
             t.addSelectedVoice(voiceKey(0, 1));
             t.addSelectedVoice(voiceKey(2, 2));
         },
         [](const Project&, const ProjectEntry& e) {
             const scorecore::CEinstimmung& t = e.tuneUp;
             std::ostringstream out;
             out << t.Type << "," << t.Duration << "," << int(t.Zerlegt) << t.Tempo << int(t.Sounding) << ","
                 << int(t.Volume) << "," << t.Instrument << "," << t.ChordGrundton << t.ChordDurMoll << t.ChordOctave
                 << int(t.FirstNotesFromTop) << " voices " << t.FirstNotesVoiceNum << ":";
             for (const std::int32_t key : t.voices) out << " " << key;
             return out.str();
         }},
        {C::Pwc, &kScore,
         [](Project&, ProjectEntry& e) {
             e.Reverb = "Großer Saal";
             e.ReverbType = 2;
             e.MWConversionMethod = 0;
             e.SamplePlayer = "Strings";
             e.OutDevSampler = "ALSA default";
             e.samplerSetupName = "Setup A";
             e.samplerSetupType = 0;
             // A 40-byte setup of 1 to 40; show prints its size and last byte, 40/40.
             for (std::uint8_t b = 1; b <= 40; ++b) e.samplerSetup.push_back(b);
         },
         [](const Project&, const ProjectEntry& e) {
             std::ostringstream out;
             out << e.Reverb << "/" << e.ReverbType << "," << e.MWConversionMethod << "," << e.SamplePlayer << "/"
                 << e.samplerIndex << "," << e.OutDevSampler << "," << e.samplerSetupName << "/"
                 << int(e.samplerSetupType) << "/" << e.samplerSetup.size() << "/"
                 << (e.samplerSetup.empty() ? 0 : int(e.samplerSetup.back()));
             return out.str();
         }},
        {C::Brn, &kScore,
         [](Project& p, ProjectEntry&) {
             // The export settings belong to the project, so the entry argument goes unused here.
             p.burnMethod = 2;
             p.burningSpeed = 16;
             p.cdCopies = 3;
             p.openTray = 0;
             p.burnProof = 1;
             p.burnVerification = 0;
             // Each byte is i × 3 cut to 8 bits: byte 7 is 21, byte 330 is 990 − 3 × 256 = 222;
             // show reads those two.
             for (std::size_t i = 0; i < p.mp3Config.size(); ++i) p.mp3Config[i] = static_cast<std::uint8_t>(i * 3);
         },
         [](const Project& p, const ProjectEntry&) {
             std::ostringstream out;
             out << p.burnMethod << "," << p.burningSpeed << "," << p.cdCopies << "," << int(p.openTray)
                 << int(p.burnProof) << "," << p.burnVerification << "," << int(p.mp3Config[7]) << "," << int(p.mp3Config[330]);
             return out.str();
         }},
    };
    return cases;
}

TEST(ProfileContents, EveryStepTypeComesBackFromItsProfile) {
    // One case per step category; a category added without a case fails here.
    ASSERT_EQ(stepCases().size(), 14u);
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(std::string(stpCategoryCode(static_cast<int>(c.step))));
        platform::testing::TempFolder dir;
        // Writer and reader are separate studios on the same folder, so the reader sees only what
        // the file holds.
        ProfileStudio writer(dir.path());
        ProjectEntry& full = writer.addEntry(*c.shape);
        c.set(writer.project, full);
        const fs::path path = writer.save(c.step, &full);

        ProfileStudio reader(dir.path());
        ProjectEntry& fresh = reader.addEntry(*c.shape);
        const std::string before = c.show(reader.project, fresh);
        // Guards the case itself: if set changed nothing, the comparison below would pass without
        // proving anything.
        ASSERT_NE(before, c.show(writer.project, full)) << "the case sets nothing away from the defaults";
        // No entry is passed; the settings must still land on fresh, the reader's current entry,
        // as the next check demands.
        EXPECT_TRUE(reader.apply(c.step, path, nullptr));
        EXPECT_EQ(c.show(reader.project, fresh), c.show(writer.project, full));
        // Both sides have the same shape, so no mismatch question may come.
        EXPECT_TRUE(reader.shell.asked.empty());
    }
}

TEST(ProfileContents, AProfileOfAnotherStepIsRefusedWithoutATouch) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    entry.voices[0].volume = 33;
    // The profile holds volume 33; the entry then goes back to 100, so a profile that is taken
    // shows.
    const fs::path volume = studio.save(C::Vol, &entry);
    entry.voices[0].volume = 100;
    // VOL and PAN share their functions; the step decides.
    testing::ListDouble list;
    // The list double holds the saved path at index 0, selected, which is where prfApplyProfile
    // takes the file from.
    studio.context.profileList = &list;
    list.addItem("test", volume);
    studio.context.selectedIndex = 0;
    EXPECT_FALSE(prfApplyProfile(studio.context, studio.page(C::Pan), &entry));
    // Naming VOL as the category does not help: with the PAN page the file is still refused.
    EXPECT_FALSE(stpLoadProfile(studio.context, studio.page(C::Pan), volume, 127, static_cast<int>(C::Vol), &entry));
    EXPECT_EQ(entry.voices[0].volume, 100);
    EXPECT_TRUE(prfApplyProfile(studio.context, studio.page(C::Vol), &entry));
    EXPECT_EQ(entry.voices[0].volume, 33);
    // Cleared because list is destroyed before studio, whose context would otherwise be left
    // pointing at it.
    studio.context.profileList = nullptr;
}

// Writes a profile file as the Windows program does: Windows-1252, CRLF.
void writeWindowsProfile(const fs::path& path, const std::string& utf8Body) {
    // Converted to Windows-1252 first, so ä and ü become single bytes; then each '\n' gets a '\r'
    // before it, "a\nb" becoming "a\r\nb".
    std::string text = platform::utf8ToCp1252(utf8Body);
    std::string crlf;
    for (const char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    platform::testing::writeBytes(path, crlf);
}

TEST(ProfileContents, ProfilesWrittenOnWindowsApplyWithTheirValues) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    // A name with an umlaut, for Windows-1252 profiles to be applied to.
    ProjectEntry& entry = studio.addEntry(kScore, "Präludium.tvrx");
    const std::string header = "[qvp Profile File]\n=====================================================\n"
                               "Stop!!=Bitte nicht von Hand ändern!\n";
    // Four profiles of different steps, each with the type code and data number the loop below
    // expects.
    writeWindowsProfile(dir.path() / "Profile00001.qvpprof",
                        header + "ProfileType=TMP\nProfileDesc=Langsamer üben\nProfileVersion=2\nProfileDataNum=3\n"
                                 "ProfileTempoRelative=1\nProfileRelativeVal=900\nProfileAbsoluteVal=-1\n");
    writeWindowsProfile(dir.path() / "Profile00002.qvpprof",
                        header + "ProfileType=MET\nProfileDesc=Klick leise\nProfileVersion=2\nProfileDataNum=8\n"
                                 "ProfileMetrCountIn=1\nProfileMetrFirstBeat=0\nProfileMetrFreq=2\n"
                                 "ProfileMetrInstr=76\nProfileMetrLastBeat=1\nProfileMetrUseIt=1\n"
                                 "ProfileMetrVelocity=40\nProfileMetrVolume=60\n");
    writeWindowsProfile(dir.path() / "Profile00003.qvpprof",
                        header + "ProfileType=PWC\nProfileDesc=Saal\nProfileVersion=2\nProfileDataNum=4\n"
                                 "ProfileConfHall=Großer Saal\nProfileConfHallTyp=1\nProfileConfType=0\n"
                                 "ProfileConfSampler=\nProfileConfSamplerOut=\nsmpAssignmentName=\n"
                                 "smpAssignmentType=1\n");
    writeWindowsProfile(dir.path() / "Profile00004.qvpprof",
                        header + "ProfileType=VOL\nProfileDesc=Sopran vorn\nProfileVersion=2\nProfileDataNum=127\n"
                                 "ProfileStaffNum=3\nProfileStaff001Voice001Vol=110\nProfileStaff001Voice002Vol=60\n"
                                 "ProfileStaff003Voice003Vol=0\n");

    struct Case {
        const char* file;
        StepCategory step;
        int dataNum;
    } cases[] = {{"Profile00001.qvpprof", C::Tmp, 3},
                 {"Profile00002.qvpprof", C::Met, 8},
                 {"Profile00003.qvpprof", C::Pwc, 4},
                 {"Profile00004.qvpprof", C::Vol, 127}};
    for (const Case& c : cases) {
        // The type read from the file is the step's category as an int.
        EXPECT_EQ(prfReadProfileType(dir.path() / c.file), static_cast<int>(c.step)) << c.file;
        EXPECT_TRUE(studio.apply(c.step, dir.path() / c.file, &entry)) << c.file;
    }
    EXPECT_EQ(entry.TempoRelative, 900);
    EXPECT_EQ(entry.TempoIsRelative, 1);
    EXPECT_EQ(entry.TempoAbsolute, -1);
    const scorecore::CMetronom& m = entry.metronome;
    EXPECT_EQ(m.CountIn, 1);
    EXPECT_EQ(m.FirstBeat, 0);
    EXPECT_EQ(m.Frequency, 2);
    EXPECT_EQ(m.Instrument, 76);
    EXPECT_EQ(m.Velocity, 40);
    EXPECT_EQ(m.Volume, 60);
    EXPECT_EQ(entry.Reverb, "Großer Saal");
    EXPECT_EQ(entry.ReverbType, 1);
    // Keys count staves and voices from 1: Staff001Voice001 is record (0, 0), Staff003Voice003 is
    // (2, 2).
    EXPECT_EQ(entry.voiceRecord(0, 0)->volume, 110);
    EXPECT_EQ(entry.voiceRecord(0, 1)->volume, 60);
    EXPECT_EQ(entry.voiceRecord(1, 0)->volume, 100);  // no key: kept
    EXPECT_EQ(entry.voiceRecord(2, 2)->volume, 0);

    const fs::path first = dir.path() / "Profile00001.qvpprof";
    // The Windows-1252 description comes back as UTF-8.
    EXPECT_EQ(prfGetProfileDesc(studio.context, &first, 0), "Langsamer üben");
}

TEST(ProfileContents, AUtf16ProfileFromWindowsAppliesToo) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    const std::string text = "[qvp Profile File]\r\nProfileType=TRP\r\nProfileDesc=Quarte tiefer – Ξ\r\n"
                             "ProfileVersion=2\r\nProfileDataNum=2\r\nProfileTransposeValue=-5\r\n"
                             "ProfileTransposePercussion=1\r\n";
    // FF FE is the UTF-16 little-endian byte-order mark, with the text stored as UTF-16LE behind
    // it; the description holds a Greek letter Windows-1252 cannot hold.
    platform::testing::writeBytes(dir.path() / "Profile00001.qvpprof",
                                  "\xff\xfe" + platform::utf16ToLeBytes(platform::utf8ToUtf16(text)));
    EXPECT_TRUE(studio.apply(C::Trp, dir.path() / "Profile00001.qvpprof", &entry));
    // One transposition value reaches every voice.
    for (const VoicePlayRecord& r : entry.voices) EXPECT_EQ(r.transposition, -5);
    EXPECT_EQ(entry.TransposePercussion, 1);
    const fs::path path = dir.path() / "Profile00001.qvpprof";
    EXPECT_EQ(prfGetProfileDesc(studio.context, &path, 0), "Quarte tiefer – Ξ");
}

TEST(ProfileContents, TheSoundConfigurationTakesTheSamplersCurrentSetup) {
    struct Case {
        int method;
        int qvoIndex;
        bool setupKeys;
        std::size_t blockSize;
    } cases[] = {
        {1, -1, true, 3},   // the sample player's setup is taken first
        {0, -1, true, 40},  // the entry's own
        {1, 0, false, 0},   // the sample library keeps its own setup
    };
    for (const Case& c : cases) {
        platform::testing::TempFolder dir;
        ProfileStudio studio(dir.path());
        ProjectEntry& entry = studio.addEntry(kScore);
        // The method and the audio double's qvoIndex pick which setup the writer stores: the
        // sample player's 3 bytes, the entry's 40, or none.
        entry.MWConversionMethod = c.method;
        entry.samplerIndex = 0;
        entry.samplerSetup.assign(40, 9);
        // The audio double's current setup is three bytes, so its size tells it apart from the
        // entry's forty.
        studio.audio.samplerSetup = {1, 2, 3};
        studio.audio.qvoIndex = c.qvoIndex;
        const fs::path path = studio.save(C::Pwc, &entry);
        platform::IniDocument doc;
        ASSERT_EQ(doc.load(path), platform::IniStatus::Ok);
        EXPECT_EQ(doc.hasKey(kProfileSection, "smpAssignmentName"), c.setupKeys) << c.method << c.qvoIndex;
        // A missing size key reads as 0, the value expected when no setup is stored.
        EXPECT_EQ(doc.getInt(kProfileSection, "smpAssignment-ByteSize", 0), static_cast<int>(c.blockSize));
    }
}

TEST(ProfileContents, AMissingDamagedOrOutOfRangeKeyLeavesTheEntryAsItWas) {
    struct Case {
        const char* why;
        const char* key;
        const char* value;  // null: the key is removed
    } cases[] = {
        {"missing", "ProfileMetrVelocity", nullptr},
        {"not a number", "ProfileMetrVelocity", "loud"},
        {"trailing junk", "ProfileMetrVelocity", "70x"},
        {"out of range", "ProfileMetrVelocity", "300"},
        {"negative", "ProfileMetrVelocity", "-1"},
        {"beyond int", "ProfileMetrVelocity", "99999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        platform::testing::TempFolder dir;
        ProfileStudio studio(dir.path());
        ProjectEntry& entry = studio.addEntry(kScore);
        // Saved as 4, 70 and 90; then one key of the file is damaged or removed.
        entry.metronome.CountIn = 4;
        entry.metronome.Velocity = 70;
        entry.metronome.Volume = 90;
        const fs::path path = studio.save(C::Met, &entry);
        if (c.value) {
            // A null case value is passed as nullopt, which removes the key.
            platform::iniWriteString(path, kProfileSection, c.key, std::string_view(c.value));
        } else {
            platform::iniWriteString(path, kProfileSection, c.key, std::nullopt);
        }
        // Every field differs from the saved one, so a partial apply before or after the bad key
        // would show.
        ProjectEntry& other = studio.addEntry(kScore);
        other.metronome.CountIn = 1;
        other.metronome.Velocity = 12;
        other.metronome.Volume = 13;
        // Each kind of damage makes the whole apply fail.
        EXPECT_FALSE(studio.apply(C::Met, path, &other));
        EXPECT_EQ(other.metronome.CountIn, 1);  // before the bad key
        EXPECT_EQ(other.metronome.Velocity, 12);
        EXPECT_EQ(other.metronome.Volume, 13);  // after it
    }
}

// A profile with one key missing or damaged is not applied, and then none of
// its keys is: the entry that is reported as not taking it keeps every
// setting. The key damaged is a late one, so that keys before it would have
// been taken.
TEST(ProfileContents, ADamagedProfileOfEachKindChangesNothing) {
    struct Case {
        StepCategory step;
        const char* key;
        const char* value;  // null: the key is removed
    } cases[] = {
        {C::Trp, "ProfileTransposePercussion", nullptr},
        {C::Tmp, "ProfileAbsoluteVal", "fast"},
        {C::Tpp, "ProfileTPPRecord", nullptr},
        {C::Tpp, "ProfileTPPSpeed", "0"},
        {C::Met, "ProfileMetrVolume", "300"},
        {C::Ein, "ProfileEinAkkordOktav", nullptr},
        {C::Ein, "ProfileEinFirstNotesVoices", ""},
        {C::Pwc, "ProfileConfType", "x"},
        {C::Pwc, "ProfileConfHallTyp", nullptr},  // a named reverb needs its type
        {C::Shv, "ProfileStaff003VelocAdd", nullptr},
        {C::Shv, "ProfileStaff002VelocRel", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stpCategoryCode(static_cast<int>(c.step))) + " " + c.key);
        // Uses the round-trip case of the same step to fill every key, so keys before the damaged
        // one hold values a partial apply would take.
        const auto found = std::find_if(stepCases().begin(), stepCases().end(),
                                        [&](const StepCase& sc) { return sc.step == c.step; });
        ASSERT_NE(found, stepCases().end());
        platform::testing::TempFolder dir;
        ProfileStudio writer(dir.path());
        ProjectEntry& full = writer.addEntry(*found->shape);
        found->set(writer.project, full);
        const fs::path path = writer.save(c.step, &full);
        // "-" stands for absent, so this proves the key existed before it is changed or removed.
        ASSERT_NE(platform::iniGetString(path, kProfileSection, c.key, "-"), "-") << "the profile holds the key";
        platform::iniWriteString(path, kProfileSection, c.key,
                                 c.value ? std::optional<std::string_view>(c.value) : std::nullopt);

        ProfileStudio reader(dir.path());
        ProjectEntry& fresh = reader.addEntry(*found->shape);
        const std::string before = found->show(reader.project, fresh);
        // No entry is passed, so fresh, the reader's current entry, is the one that must stay as
        // it was.
        EXPECT_FALSE(reader.apply(c.step, path, nullptr));
        EXPECT_EQ(found->show(reader.project, fresh), before);
    }
}

// Tempo values are taken exactly where the pages can hold them, so that
// every value a page saves comes back (a tenth of the file's tempo is 0) and
// none comes in that the page could not show.
TEST(ProfileContents, TempoValuesAreTakenWhereThePagesHoldThem) {
    using Get = int (*)(const ProjectEntry&);
    // Captureless lambdas convert to the plain function pointer type Get.
    const Get relative = [](const ProjectEntry& e) { return e.TempoRelative; };
    const Get absolute = [](const ProjectEntry& e) { return e.TempoAbsolute; };
    const Get lowest = [](const ProjectEntry& e) { return e.tempoCurve.minimum; };
    const Get highest = [](const ProjectEntry& e) { return e.tempoCurve.maximum; };
    struct Case {
        StepCategory step;
        const char* key;
        Get get;
        int value;
        bool taken;
    } cases[] = {
        {C::Tmp, "ProfileRelativeVal", relative, 0, true},      {C::Tmp, "ProfileRelativeVal", relative, 2000, true},
        {C::Tmp, "ProfileRelativeVal", relative, -1, false},    {C::Tmp, "ProfileRelativeVal", relative, 2001, false},
        {C::Tmp, "ProfileAbsoluteVal", absolute, -1, true},     {C::Tmp, "ProfileAbsoluteVal", absolute, 10, true},
        {C::Tmp, "ProfileAbsoluteVal", absolute, 720, true},    {C::Tmp, "ProfileAbsoluteVal", absolute, 0, false},
        {C::Tmp, "ProfileAbsoluteVal", absolute, 9, false},     {C::Tmp, "ProfileAbsoluteVal", absolute, 721, false},
        {C::Tpp, "ProfileTPPMinVal", lowest, 10, true},         {C::Tpp, "ProfileTPPMinVal", lowest, 120, true},
        {C::Tpp, "ProfileTPPMinVal", lowest, 9, false},         {C::Tpp, "ProfileTPPMinVal", lowest, 121, false},
        {C::Tpp, "ProfileTPPMaxVal", highest, 120, true},       {C::Tpp, "ProfileTPPMaxVal", highest, 720, true},
        {C::Tpp, "ProfileTPPMaxVal", highest, 119, false},      {C::Tpp, "ProfileTPPMaxVal", highest, 721, false},
    };
    // The ranges the cases pin: relative 0 to 2000, absolute -1 or 10 to 720, curve minimum 10 to
    // 120 and maximum 120 to 720; one past each end is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
        platform::testing::TempFolder dir;
        ProfileStudio studio(dir.path());
        ProjectEntry& source = studio.addEntry(kScore);
        // Saved from a fresh entry, then one key is overwritten with the case's value.
        const fs::path path = studio.save(c.step, &source);
        platform::iniWriteString(path, kProfileSection, c.key, std::to_string(c.value));
        ProjectEntry& target = studio.addEntry(kScore);
        // The target's values lie inside every range and on none of the tested values, so both a
        // taken and a refused value show.
        target.TempoRelative = 500;
        target.TempoAbsolute = 100;
        target.tempoCurve.minimum = 50;
        target.tempoCurve.maximum = 300;
        const int before = c.get(target);
        EXPECT_EQ(studio.apply(c.step, path, &target), c.taken);
        // Taken values arrive exactly; refused ones leave the field as before.
        EXPECT_EQ(c.get(target), c.taken ? c.value : before);
    }

    // Saved at the slowest factor, read back.
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& slowest = studio.addEntry(kScore);
    slowest.TempoIsRelative = 1;
    // Relative 0 sits on the lower edge of the range, and it must survive a save and an apply.
    slowest.TempoRelative = 0;
    const fs::path path = studio.save(C::Tmp, &slowest);
    ProjectEntry& other = studio.addEntry(kScore);
    EXPECT_TRUE(studio.apply(C::Tmp, path, &other));
    EXPECT_EQ(other.TempoRelative, 0);
}

TEST(ProfileContents, NoKeyReachesBeyondTheEntrysStavesVoicesOrInstruments) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    // The profile claims 60 staves against kScore's three; Yes answers the mismatch question.
    studio.shell.textAnswer = kIdYes;
    // A profile that claims far more than the entry has, keys included.
    std::string body = "[qvp Profile File]\nProfileType=VOL\nProfileDesc=big\nProfileVersion=2\nProfileDataNum=127\n"
                       "ProfileStaffNum=60\n";
    // 60 staves of 9 voices, 540 volume keys, each set to 5.
    for (int s = 1; s <= 60; ++s) {
        for (int v = 1; v <= 9; ++v) {
            body += testing::staffVoiceKey(s, v, "Vol") + "=5\n";
        }
    }
    platform::testing::writeBytes(dir.path() / "big.qvpprof", body);
    ProjectEntry& entry = studio.addEntry(kScore);
    EXPECT_TRUE(studio.apply(C::Vol, dir.path() / "big.qvpprof", &entry));
    // kScore's six voices take 5; keys beyond them are ignored.
    for (const VoicePlayRecord& r : entry.voices) EXPECT_EQ(r.volume, 5);
    // One question for the whole profile, not one per extra staff.
    EXPECT_EQ(studio.shell.asked.size(), 1u);

    // Percussion: more instruments claimed than the staff has.
    platform::testing::writeBytes(dir.path() / "perc.qvpprof",
                                  "[qvp Profile File]\nProfileType=PRC\nProfileDesc=p\nProfileVersion=2\n"
                                  "ProfileDataNum=127\nProfilePercStaveNum=1\nProfileStaff002MidiInstrNum=40\n"
                                  "ProfileStaff002MidiInstr001Id=Kick\nProfileStaff002MidiInstr001Note=36\n"
                                  "ProfileStaff002MidiInstr002Id=Snare\nProfileStaff002MidiInstr002Note=38\n");
    // 40 instruments are claimed and two given, but the staff has one: only the first is taken,
    // and the staff keeps its size.
    EXPECT_TRUE(studio.apply(C::Prc, dir.path() / "perc.qvpprof", &entry));
    ASSERT_EQ(entry.instruments[1].size(), 1u);
    EXPECT_EQ(entry.instruments[1][0].InstrumentId, "Kick");
    EXPECT_EQ(entry.instruments[1][0].PercNote, 36);

    // Velocities of a MIDI file: more tracks claimed than it has.
    ProjectEntry& midi = studio.addEntry(kMidi, "Song.mid");
    std::string shv = "[qvp Profile File]\nProfileType=SHV\nProfileDesc=v\nProfileVersion=2\nProfileDataNum=127\n"
                      "ProfileOnlyForMidi=1\nProfileStaffNum=30\n";
    for (int s = 1; s <= 30; ++s) {
        // Pads to three digits for staves under 100: 7 gives "007", 12 gives "012".
        shv += "ProfileStaff" + std::string(s < 10 ? "00" : "0") + std::to_string(s) + "VelocRel=1\n";
        shv += "ProfileStaff" + std::string(s < 10 ? "00" : "0") + std::to_string(s) + "VelocAdd=-7\n";
    }
    platform::testing::writeBytes(dir.path() / "shv.qvpprof", shv);
    EXPECT_TRUE(studio.apply(C::Shv, dir.path() / "shv.qvpprof", &midi));
    // 30 tracks are claimed; the MIDI entry's three get -7 and no velocity is added.
    EXPECT_EQ(midi.staffVelocity, (std::vector<std::int8_t>{-7, -7, -7}));

    // Tune-up voices of staves and voices the entry does not have are dropped.
    ProjectEntry& score = studio.project.entries[0];
    score.tuneUp.Type = 1;
    const fs::path ein = studio.save(C::Ein, &score);
    // Three voices are claimed, but staff 7 does not exist and staff 1 has one voice, so
    // voiceKey(1, 4) is out of range too.
    platform::iniWriteString(ein, kProfileSection, "ProfileEinFirstNotesVoiceNum", std::string_view("3"));
    platform::iniWriteString(ein, kProfileSection, "ProfileEinFirstNotesVoices",
                             std::to_string(voiceKey(0, 1)) + " " + std::to_string(voiceKey(7, 0)) + " " +
                                 std::to_string(voiceKey(1, 4)));
    EXPECT_TRUE(studio.apply(C::Ein, ein, &score));
    // Only the valid key remains, and the count follows it down to 1.
    EXPECT_EQ(score.tuneUp.voices, (std::vector<std::int32_t>{voiceKey(0, 1)}));
    EXPECT_EQ(score.tuneUp.FirstNotesVoiceNum, 1);
}

// A voice whose program the user never chose is saved as 255; applied as a
// sound, that would turn its staff into drums.
TEST(ProfileContents, AnUnchosenProgramLeavesTheVoicesSound) {
    platform::testing::TempFolder dir;
    ProfileStudio writer(dir.path());
    ProjectEntry& untouched = writer.addEntry(kScore);
    const fs::path path = writer.save(C::Chp, &untouched);
    ASSERT_EQ(platform::iniGetString(path, kProfileSection, testing::staffVoiceKey(1, 1, "Instr"), ""), "255");

    struct Case {
        const char* stored;
        int soundAfter;  // of staff 1, voice 1, whose sound is 0 before
    } cases[] = {
        {"255", 0},  // not chosen: kept
        {"40", 40},
        {"256", 0},  // damaged: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The same key of the same file is rewritten for each case, so each case sees only its own
        // value.
        platform::iniWriteString(path, kProfileSection, testing::staffVoiceKey(1, 1, "Instr"),
                                 std::string_view(c.stored));
        ProfileStudio reader(dir.path());
        ProjectEntry& score = reader.addEntry(kScore);
        // The apply succeeds even with the out-of-range 256; only that voice's sound is left
        // alone.
        EXPECT_TRUE(reader.apply(C::Chp, path, &score));
        // 40 is taken; 255 and 256 leave sound 0.
        EXPECT_EQ(score.voiceRecord(0, 0)->sound, c.soundAfter);
        EXPECT_EQ(score.voiceRecord(0, 1)->sound, 1);  // its own 255 too
        // No case turns a staff into a percussion staff or back.
        EXPECT_FALSE(score.isPercussionStave(0));
        EXPECT_FALSE(score.isPercussionStave(2));
        EXPECT_TRUE(score.isPercussionStave(1));
    }
}

// Drum ids come back whole, so that a remapped instrument keeps its key; a
// file written when ids were cut to 14 characters still finds its instrument
// where only one fits.
TEST(ProfileContents, DrumIdsComeBackWholeAndOldCutIdsFindTheirInstrument) {
    // The last two ids share their first 14 characters, "Low-Mid Tom Le".
    const std::vector<std::string> kit = {"Acoustic Bass Drum", "Acoustic Snare", "Low-Mid Tom Left Hand",
                                          "Low-Mid Tom Left Foot"};
    const auto drumEntry = [&](ProfileStudio& studio) -> ProjectEntry& {
        ProjectEntry& e = studio.addEntry(kScore);
        e.instruments[1].resize(kit.size());
        for (std::size_t i = 0; i < kit.size(); ++i) {
            e.instruments[1][i].InstrumentId = kit[i];
            e.instruments[1][i].PercNote = static_cast<std::uint8_t>(35 + i);
        }
        return e;
    };
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& source = drumEntry(studio);
    // A note of its own on the first instrument, so the check after each apply shows that the
    // profile, not the target's 35, set it.
    source.instruments[1][0].PercNote = 81;
    const fs::path path = studio.save(C::Prc, &source);
    // The whole 18-character id is written.
    EXPECT_EQ(platform::iniGetString(path, kProfileSection, "ProfileStaff002MidiInstr001Id", ""), kit[0]);

    struct Case {
        const char* name;
        std::vector<std::string> storedIds;  // empty: as written now
        std::vector<std::string> idsAfter;
    } cases[] = {
        {"whole ids", {}, kit},
        {"an old file's cut ids", {"Acoustic Bass ", "Acoustic Snare", "Low-Mid Tom Le", "Low-Mid Tom Le"}, kit},
        // The cut fits two of the staff's ids and neither at its own position.
        {"a cut that fits two", {"Low-Mid Tom Le", "Acoustic Snare", "Acoustic Bass", "Low-Mid Tom Left Foot"},
         {"Low-Mid Tom Le", kit[1], kit[0], kit[3]}},
    };
    // Cases run in order on one file: the first uses it as written, and the later ones overwrite
    // ids.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.storedIds.size(); ++i) {
            // "00" + index builds keys 001 to 004; this form holds for up to nine ids.
            platform::iniWriteString(path, kProfileSection, "ProfileStaff002MidiInstr00" + std::to_string(i + 1) + "Id",
                                     c.storedIds[i]);
        }
        ProfileStudio target(dir.path());
        ProjectEntry& entry = drumEntry(target);
        ASSERT_TRUE(target.apply(C::Prc, path, &entry));
        std::vector<std::string> ids;
        for (const auto& record : entry.instruments[1]) ids.push_back(record.InstrumentId);
        // The cases show the rule: a cut id that fits the id at its own position takes that id,
        // one that fits a single id elsewhere takes that one, and one that fits two ids, at
        // neither's position, is kept as stored.
        EXPECT_EQ(ids, c.idsAfter);
        EXPECT_EQ(entry.instruments[1][0].PercNote, 81);
    }
}

// A drums profile reaches the sounding percussion staves wherever they lie,
// and the question before applying names the same staves: for piano and
// drums, the drums, the second staff, though the profile counts one staff.
TEST(ProfileContents, TheDrumsQuestionNamesTheStavesTheReaderReaches) {
    // Staff 0 is the piano with two voices, staff 1 the drums.
    const Shape pianoAndDrums{EntryKind::TvrXml, {2, 1}, {1}, 1000};
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& source = studio.addEntry(pianoAndDrums);
    source.instruments[1][0].InstrumentId = "Closed Hi-Hat";
    source.instruments[1][0].PercNote = 42;
    const fs::path path = studio.save(C::Prc, &source);
    // The profile counts one percussion staff, stored under the drum staff's own index.
    ASSERT_EQ(platform::iniGetString(path, kProfileSection, "ProfilePercStaveNum", ""), "1");
    platform::IniDocument profile;
    ASSERT_EQ(profile.load(path), platform::IniStatus::Ok);

    ProjectEntry& target = studio.addEntry(pianoAndDrums);
    // The staves named in the question come from the same matches the reader uses.
    const std::vector<ProfileStaffMatch> matches = prfStaffMatches(studio.project, profile, C::Prc, target);
    ASSERT_EQ(matches.size(), 1u);
    // Entry staff 1 pairs with profile staff 1, not with a staff 0.
    EXPECT_EQ(matches[0].entryStaff, 1);
    EXPECT_EQ(matches[0].profileStaff, 1);
    EXPECT_TRUE(studio.apply(C::Prc, path, &target));
    EXPECT_EQ(target.instruments[1][0].InstrumentId, "Closed Hi-Hat");
    EXPECT_EQ(target.instruments[1][0].PercNote, 42);
    // The drum staff matches, so nothing is asked.
    EXPECT_TRUE(studio.shell.asked.empty());

    // Switched off, the drums take nothing, and none is named.
    ProjectEntry& silent = studio.addEntry(pianoAndDrums);
    // A staff switched off matches nothing.
    silent.states.setStaffOnOff(1, scorecore::kStateOff, true);
    EXPECT_TRUE(prfStaffMatches(studio.project, profile, C::Prc, silent).empty());
}

// A velocity profile reaches the sounding tracks whose velocities the entry
// keeps, and the question before applying names exactly those: a track past
// the entry's velocities is never changed, so it is never named either.
TEST(ProfileContents, TheVelocityQuestionNamesTheTracksTheReaderChanges) {
    struct Case {
        const char* name;
        std::size_t kept;  // tracks whose velocities the entry keeps
        int silentTrack;   // -1: all sound
        std::vector<int> reached;
    } cases[] = {
        {"every track kept", 3, -1, {0, 1, 2}},
        {"fewer kept than tracks", 2, -1, {0, 1}},
        {"fewer kept, the first silent", 2, 0, {1}},
    };
    platform::testing::TempFolder dir;
    ProfileStudio writer(dir.path());
    ProjectEntry& source = writer.addEntry(kMidi, "Song.mid");
    // All three velocities are non-zero and relative, so any track the apply reaches reads as
    // changed against the target's zeros.
    source.staffVelocity = {-5, 12, 30};
    source.staffVelocityRelative = {1, 1, 1};
    const fs::path path = writer.save(C::Shv, &source);
    platform::IniDocument profile;
    ASSERT_EQ(profile.load(path), platform::IniStatus::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileStudio studio(dir.path());
        studio.shell.textAnswer = kIdYes;
        ProjectEntry& target = studio.addEntry(kMidi, "Other.mid");
        // The target keeps c.kept velocities, fewer than its three tracks in the later cases.
        target.staffVelocity.assign(c.kept, 0);
        target.staffVelocityRelative.assign(c.kept, 0);
        // A silent track is dropped from the matches and left unchanged.
        if (c.silentTrack >= 0) target.states.setStaffOnOff(c.silentTrack, scorecore::kStateOff, true);
        std::vector<int> named;
        for (const ProfileStaffMatch& m : prfStaffMatches(studio.project, profile, C::Shv, target)) {
            // Tracks pair by index.
            EXPECT_EQ(m.profileStaff, m.entryStaff);
            named.push_back(m.entryStaff);
        }
        ASSERT_TRUE(studio.apply(C::Shv, path, &target));
        std::vector<int> changed;
        for (std::size_t s = 0; s < target.staffVelocity.size(); ++s) {
            if (target.staffVelocity[s] != 0 || target.staffVelocityRelative[s] != 0) changed.push_back(static_cast<int>(s));
        }
        EXPECT_EQ(named, c.reached);
        EXPECT_EQ(changed, c.reached);
        EXPECT_EQ(target.staffVelocity.size(), c.kept) << "no velocity is added for a track";
    }
}

TEST(ProfileContents, AProfileForMoreStavesAsksOnceAndNoChangesNothing) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& four = studio.addEntry(Shape{EntryKind::TvrXml, {1, 1, 1, 1}, {}, 1000}, "Quartett.tvrx");
    // All four staves are off, with volumes 10 to 13, when SLS is saved; they are turned on again
    // before VOL is saved.
    for (int s = 0; s < 4; ++s) {
        four.states.setStaffOnOff(s, scorecore::kStateOff, true);
        four.voices[static_cast<std::size_t>(s)].volume = static_cast<std::int8_t>(10 + s);
    }
    const fs::path sls = studio.save(C::Sls, &four);
    for (int s = 0; s < 4; ++s) four.states.setStaffOnOff(s, scorecore::kStateOn, true);
    const fs::path vol = studio.save(C::Vol, &four);

    for (const int answer : {kIdNo, kIdYes}) {
        SCOPED_TRACE(answer == kIdYes ? "Yes" : "No");
        ProfileStudio target(dir.path());
        target.shell.textAnswer = answer;
        // %s is replaced by the entry's file name in the question.
        target.shell.strings[kStrProfileMismatch] = "Apply to %s?";
        // A MusicXML file, read from its converted copy: the question names the user's file.
        target.addEntry(Shape{EntryKind::TvrXml, {1, 2}, {}, 1000}, "Duo.xml.tvrx").FilenameOrig = "/music/Duo.xml";
        target.addEntry(Shape{EntryKind::TvrXml, {1, 2}, {}, 1000}, "Duo2.tvrx");
        ProjectEntry& two = target.project.entries[0];
        EXPECT_TRUE(target.apply(C::Sls, sls, &two));
        ASSERT_EQ(target.shell.asked.size(), 1u);
        EXPECT_EQ(target.shell.asked[0], "Apply to Duo.xml?");
        // Yes takes the profile's off states; No leaves the default on states.
        const int expected = answer == kIdYes ? scorecore::kStateOff : scorecore::kStateOn;
        EXPECT_EQ(two.states.getStaffOnOff(0), expected);
        EXPECT_EQ(two.states.getStaffOnOff(1), expected);
        EXPECT_EQ(two.states.getVoiceOnOff(1, 1), expected);
        // Muting follows the voice state that was taken.
        EXPECT_EQ(two.voiceRecord(1, 1)->muted(), answer == kIdYes);

        ProjectEntry& other = target.project.entries[1];
        EXPECT_TRUE(target.apply(C::Vol, vol, &other));
        // The VOL profile of four staves asks its own question, the second in all.
        EXPECT_EQ(target.shell.asked.size(), 2u);
        // Yes gives staves 0 and 1 their saved volumes 10 and 11; No leaves 100.
        EXPECT_EQ(other.voiceRecord(0, 0)->volume, answer == kIdYes ? 10 : 100);
        EXPECT_EQ(other.voiceRecord(1, 0)->volume, answer == kIdYes ? 11 : 100);
        EXPECT_EQ(other.voiceRecord(1, 1)->volume, 100);  // the profile has no second voice there
    }
}

TEST(ProfileContents, TheTuneUpAsksOnlyForFirstNotesOfMoreVoicesThanSound) {
    struct Case {
        int type;
        int storedVoices;
        int answer;
        bool asks;
        bool taken;
    } cases[] = {
        {0, 3, kIdNo, false, true},  // a chord does not care about voices
        {1, 3, kIdNo, true, false},  // No: nothing taken, Type included
        {1, 3, kIdYes, true, true},
        {1, 2, kIdNo, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.storedVoices));
        platform::testing::TempFolder dir;
        ProfileStudio studio(dir.path());
        studio.shell.textAnswer = c.answer;
        ProjectEntry& entry = studio.addEntry(Shape{EntryKind::TvrXml, {2, 1}, {}, 1000});
        // Staff 0's two voices sound and staff 1 is off.
        entry.states.setStaffOnOff(1, scorecore::kStateOff, true);  // two voices sound
        entry.tuneUp.Type = c.type;
        entry.tuneUp.Duration = 700;
        const fs::path path = studio.save(C::Ein, &entry);
        // The stored count of voices, 3 or 2, is set against the two that sound.
        platform::iniWriteString(path, kProfileSection, "ProfileEinFirstNotesVoiceNum",
                                 std::to_string(c.storedVoices));
        // Type and duration change after saving, so a taken profile shows as its type and 700.
        entry.tuneUp.Type = 2;
        entry.tuneUp.Duration = 1000;
        EXPECT_TRUE(studio.apply(C::Ein, path, &entry));
        // Only type 1 with more stored voices than sound asks; type 0 never does.
        EXPECT_EQ(studio.shell.asked.size(), c.asks ? 1u : 0u);
        EXPECT_EQ(entry.tuneUp.Type, c.taken ? c.type : 2);
        EXPECT_EQ(entry.tuneUp.Duration, c.taken ? 700 : 1000);
    }
}

TEST(ProfileContents, AnEmptyTuneUpSelectionStaysEmpty) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    entry.tuneUp.Type = 2;
    const fs::path path = studio.save(C::Ein, &entry);
    // An empty selection is written as "0".
    EXPECT_EQ(platform::iniGetString(path, kProfileSection, "ProfileEinFirstNotesVoices", ""), "0");
    // A voice added after saving, which applying the empty selection must remove.
    entry.tuneUp.addSelectedVoice(voiceKey(2, 1));
    EXPECT_TRUE(studio.apply(C::Ein, path, &entry));
    EXPECT_TRUE(entry.tuneUp.voices.empty());
}

TEST(ProfileContents, VelocityProfilesBelongToMidiFiles) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& score = studio.addEntry(kScore);
    const fs::path fromScore = studio.save(C::Shv, &score);
    // A score's velocity profile is marked as not only for MIDI.
    EXPECT_EQ(platform::iniGetString(fromScore, kProfileSection, "ProfileOnlyForMidi", ""), "0");
    ProjectEntry& midi = studio.addEntry(kMidi, "Song.mid");
    midi.staffVelocity = {4, 4, 4};
    const fs::path fromMidi = studio.save(C::Shv, &midi);

    ProjectEntry& otherMidi = studio.addEntry(kMidi, "Other.mid");
    ProjectEntry& scoreAgain = studio.project.entries[0];
    // A MIDI-only profile is refused for a score.
    EXPECT_FALSE(studio.apply(C::Shv, fromMidi, &scoreAgain));
    EXPECT_TRUE(studio.apply(C::Shv, fromScore, &scoreAgain));
    // A score's profile is refused for a MIDI file, whose velocities stay at zero.
    EXPECT_FALSE(studio.apply(C::Shv, fromScore, &otherMidi));
    EXPECT_EQ(otherMidi.staffVelocity, (std::vector<std::int8_t>{0, 0, 0}));
}

TEST(ProfileContents, DynamicsTablesComeBackEvenWithoutTheThreeKeys) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    ProjectEntry& entry = studio.addEntry(kScore);
    entry.tuneSections.dynamic = {{"mf", "80"}};
    entry.tuneSections.UseDynamic = 1;
    const fs::path path = studio.save(C::Dyn, &entry);
    for (const char* key : {"ProfileDYNDynamic", "ProfileDYNRhythms", "ProfileDYNTrills"}) {
        // The three use keys are removed; the tables themselves stay in the file.
        platform::iniWriteString(path, kProfileSection, key, std::nullopt);
    }
    ProjectEntry& other = studio.addEntry(kScore);
    // Trills are on before, so the effect of the missing key shows.
    other.tuneSections.UseTrills = 1;
    EXPECT_TRUE(studio.apply(C::Dyn, path, &other));
    EXPECT_EQ(lines(other.tuneSections.dynamic), "mf=80;");
    EXPECT_EQ(other.tuneSections.UseTrills, 0);  // missing counts as off
    // The last call the pipeline double records is "get sections".
    EXPECT_EQ(studio.pipeline.calls.back(), "get sections");
}

TEST(ProfileContents, ExportProfilesKeepTheEncoderSettingsUnlessTheyFit) {
    platform::testing::TempFolder dir;
    ProfileStudio studio(dir.path());
    // Saved with no entry: these settings are the project's.
    const fs::path path = studio.save(C::Brn, nullptr);
    platform::IniDocument doc;
    ASSERT_EQ(doc.load(path), platform::IniStatus::Ok);
    // The copies key is removed, and the encoder block is replaced by 100 bytes with a size key to
    // match, shorter than the record.
    doc.deleteKey(kProfileSection, "ProfileBurnCopies");
    const std::vector<std::uint8_t> shorter(100, 0xAB);
    doc.setStruct(kProfileSection, "ProfileBurnMP3", shorter);
    doc.setInt(kProfileSection, "ProfileBurnMP3-ByteSize", 100);
    ASSERT_EQ(doc.save(path), platform::IniStatus::Ok);

    ProfileStudio other(dir.path());
    other.project.cdCopies = 5;
    const Mp3Config before = other.project.mp3Config;
    EXPECT_TRUE(other.apply(C::Brn, path, nullptr));
    // A missing copies key gives -1 rather than failing the apply.
    EXPECT_EQ(other.project.cdCopies, -1);
    // A block of the wrong length leaves the project's encoder settings as they were.
    EXPECT_EQ(other.project.mp3Config, before);
}

}  // namespace
}  // namespace qvp3
