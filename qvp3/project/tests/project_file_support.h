// Helpers of the project file tests: a project with test neighbours, the
// fixtures, and a text form of everything a project file carries, so that two
// projects compare as one string (and a difference shows as a diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "neighbour_doubles.h"
#include "platform/files.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_project/project_file.h"
#include "platform_testing/file_bytes.h"

namespace qvp3::testing {

using platform::testing::readBytes;
using platform::testing::writeBytes;

namespace fs = std::filesystem;

// Folder of the fixture files, set by the build through QVP3_TEST_DATA_DIR; placeFixture reads
// fixtures from here and writes its copies elsewhere.
inline const fs::path kProjectData = QVP3_TEST_DATA_DIR;

// A loader that also records the source's last-write time, as the real one does.
class DatedPipeline : public FakePipeline {
public:
    // The source path is copied before the base loader runs, and the date goes onto the project's
    // last entry rather than onto entry, so the result holds whether or not the base call moved
    // entry into the list. A source whose time cannot be read gets 0, and a nonzero result sets no
    // date.
    int cnvOpenEntry(ProjectEntry& entry, int fileNumber, Project& project) override {
        const fs::path file = entry.Filename;
        const int result = FakePipeline::cnvOpenEntry(entry, fileNumber, project);
        if (result == 0) project.entries.back().modDate = platform::fileTimeOf(file).value_or(0);
        return result;
    }
};

// A project with its neighbours (which outlive it).
struct Studio {
    // The neighbours are declared before project, so they are built before it and destroyed after
    // it, as the pointers in Neighbours require.
    DatedPipeline pipeline;
    FakeAudioEngine audio;
    FakeShell shell;
    FakeStepPages pages;
    Project project{Neighbours{&pipeline, &audio, &shell, &pages}};
    // Receive what prjReadFile reports through its last two arguments; kept on the studio so a
    // test can inspect them after read.
    std::vector<std::int32_t> codes;
    std::vector<std::string> names;

    bool read(const fs::path& path, bool checkDates = false) {
        return prjReadFile(project, path, checkDates, codes, names);
    }
};

// The shapes the loader gives the sources of the Windows-made fixtures.
inline void shapeFixtureSources(Studio& studio) {
    using Shape = FakePipeline::Shape;
    // Shapes are keyed by the source's file name; the brace lists give the voices per staff and
    // the indexes of percussion staves, so Rhythmus.tvrx is one staff of one voice and a
    // percussion staff of two.
    studio.pipeline.shapes["Menuett.mid"] = Shape{EntryKind::Midi, {1, 1}, {}, 61000};
    studio.pipeline.shapes["Präludium.tvr"] = Shape{EntryKind::BinaryScore, {2, 1}, {}, 93000};
    studio.pipeline.shapes["Sonate.tvrx"] = Shape{EntryKind::TvrXml, {2}, {}, 244000};
    studio.pipeline.shapes["Rhythmus.tvrx"] = Shape{EntryKind::TvrXml, {1, 2}, {1}, 30000};
    studio.pipeline.shapes["Messe.tvrx"] = Shape{EntryKind::TvrXml, {2}, {}, 300000};
    // The effect names and instrument count the audio double reports while the fixtures load.
    studio.audio.effects = {"Kleiner Raum", "Großer Saal"};
    studio.audio.presentInstruments = 2;
}

// Copies a fixture into folder under name, with its sources beside it.
inline fs::path placeFixture(const fs::path& folder, const std::string& fixture, const std::string& name,
                             std::initializer_list<const char*> sources) {
    const fs::path file = folder / name;
    writeBytes(file, readBytes(kProjectData / fixture));
    // Each source gets the text "source <name>" as its content; u8path builds the name from UTF-8,
    // so Präludium.tvr keeps its umlaut.
    for (const char* source : sources) writeBytes(folder / fs::u8path(source), std::string("source ") + source);
    return file;
}

// The sources placed beside the Windows-made fixtures; Messe.tvrx has a shape above but is not
// among them.
inline const std::initializer_list<const char*> kWindowsSources = {"Menuett.mid", "Präludium.tvr", "Sonate.tvrx",
                                                                   "Rhythmus.tvrx"};

// Length, a '#', then a 64-bit hash that xors in each byte and multiplies, so that both size and
// contents show in a diff; an empty span gives "0#" followed by the starting value.
inline std::string digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return std::to_string(bytes.size()) + "#" + std::to_string(hash);
}

// One line per section, pairs in their stored order, so a reordered section also compares unequal.
inline void describeLines(std::ostream& out, const char* name, const IniSectionLines& lines) {
    out << "  " << name << ":";
    for (const auto& [key, value] : lines) out << " " << key << "=" << value;
    out << "\n";
}

// Byte-sized fields are cast to int throughout, so they print as numbers and not as characters.
inline void describeEntry(std::ostream& out, const ProjectEntry& e) {
    out << "entry " << e.Filename.string() << " orig=" << e.FilenameOrig.string()
        << " kind=" << static_cast<int>(e.kind) << " mod=" << e.modDate << "\n";
    out << "  pause=" << e.Pause << " qvo=" << int(e.ConvertForQvo) << " method=" << e.MWConversionMethod
        << " sampler=" << e.SamplePlayer << "/" << e.samplerIndex << " out=" << e.OutDevSampler
        << " reverb=" << e.Reverb << "/" << e.ReverbType << "/" << digest(e.reverbData) << "\n";
    out << "  tempo=" << e.TempoAbsolute << "/" << e.TempoRelative << "/" << int(e.TempoIsRelative) << " typed="
        << e.TempoTyped
        << " transposePerc=" << int(e.TransposePercussion) << " staves=" << e.staveCount << " tracks=" << e.trackCount
        << "\n";
    // Staves are walked by voiceCounts; velocities and instruments are printed only where their
    // vectors reach that staff, since they may be shorter.
    for (std::size_t s = 0; s < e.voiceCounts.size(); ++s) {
        const int staff = static_cast<int>(s);
        out << "  staff " << s << " state=" << e.states.getStaffOnOff(staff);
        if (s < e.staffVelocity.size()) {
            out << " velocity=" << int(e.staffVelocity[s]) << "/" << int(e.staffVelocityRelative[s]);
        }
        out << "\n";
        for (int v = 0; v < e.voiceCounts[s]; ++v) {
            // A voice without a record prints only its state.
            const VoicePlayRecord* r = e.voiceRecord(staff, v);
            out << "    voice " << v << " state=" << e.states.getVoiceOnOff(staff, v);
            if (r) {
                out << " vol=" << int(r->volume) << " pan=" << int(r->panorama) << " sound=" << int(r->sound)
                    << " transpose=" << int(r->transposition) << " flags=" << int(r->flags);
            }
            out << "\n";
        }
        if (s < e.instruments.size()) {
            for (const scorecore::CMidiInstr& i : e.instruments[s]) {
                out << "    instrument '" << i.InstrumentId << "' note=" << int(i.PercNote)
                    << " program=" << int(i.UserProgram) << " channel=" << int(i.Channel) << "\n";
            }
        }
    }
    out << "  tracks:";
    for (const std::string& name : e.trackNames) out << " '" << name << "'";
    out << "\n";
    describeLines(out, "dynamic", e.tuneSections.dynamic);
    describeLines(out, "artic", e.tuneSections.artic);
    describeLines(out, "trills", e.tuneSections.trills);
    out << "  use=" << int(e.tuneSections.UseDynamic) << int(e.tuneSections.UseSwing) << int(e.tuneSections.UseTrills)
        << "\n";
    const scorecore::CMetronom& m = e.metronome;
    out << "  metronome " << m.CountIn << " " << int(m.Use) << " " << int(m.Instrument) << " " << int(m.Velocity) << " "
        << int(m.FirstBeat) << " " << int(m.Volume) << " " << m.Frequency << " " << m.LastBeat << "\n";
    const scorecore::CEinstimmung& t = e.tuneUp;
    out << "  tuneup " << t.ChordGrundton << " " << t.ChordDurMoll << " " << t.ChordOctave << " "
        << int(t.FirstNotesFromTop) << " " << t.Type << " " << t.Duration << " " << int(t.Zerlegt) << " " << t.Tempo
        << " " << int(t.Sounding) << " " << int(t.Volume) << " " << t.Instrument << " voices:";
    for (const std::int32_t key : t.voices) out << " " << key;
    out << "\n  qvo=" << digest(e.qvoAssignment) << " setup=" << e.samplerSetupName << "/" << int(e.samplerSetupType)
        << "/" << digest(e.samplerSetup) << "\n";
    const TempoCurve& c = e.tempoCurve;
    out << "  curve " << c.minimum << ".." << c.maximum << " speed=" << c.speed << "/" << c.speedDivisor << "/"
        << c.speedSteps << " flags=" << c.fileTempos << c.showTempos << c.record << " tempo=" << c.recordTempo
        << " points:";
    // Only the recorded list of the tempo curve is printed; other lists of points are not
    // compared.
    for (const TempoPoint& p : c.points[TempoCurve::kRecordedList]) {
        out << " " << p.position << "@" << p.tempo << "/" << p.time << "/" << p.extra << "/" << p.kind << "/" << p.tag;
    }
    out << "\n";
}

// Everything the project file carries, as text.
inline std::string describe(const Project& p) {
    // CatInstrument prints quoted when present and as none when absent, so an empty name and no
    // name differ.
    std::ostringstream out;
    out << "title=" << p.data.ProjectTitle << "\ndescription=" << p.data.ProjectDescription
        << "\nfolder=" << p.data.ProjectFolder.string() << " cd=" << p.data.CDSpace
        << "\ncat=" << (p.CatInstrument ? "'" + *p.CatInstrument + "'" : std::string("none"))
        << " ensemble=" << p.CatEnsemble << "\ndirty=" << p.dirty << " step=" << p.currentStep
        << " addPath=" << int(p.addPath) << "\nmidi=" << int(p.midiOverwrite) << int(p.midiConvertAll)
        << int(p.removeMidis) << " wave=" << int(p.waveOverwrite) << int(p.waveConvertAll) << int(p.removeWaves)
        << " normalize=" << p.normalize << "\nburn=" << p.burnMethod << "/" << p.burningSpeed << "/" << p.cdCopies
        << "/" << int(p.openTray) << int(p.burnProof) << int(p.burnSimulate) << "/" << p.burnVerification << " mp3=" << digest(p.mp3Config) << " in "
        << p.mp3Folder.string() << "\n";
    for (const ProjectEntry& entry : p.entries) describeEntry(out, entry);
    return out.str();
}

}  // namespace qvp3::testing
