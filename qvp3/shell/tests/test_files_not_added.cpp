// Adding files that cannot be read, through the program's own add command:
// one box counts the files not added and names each with its reason, in the
// language of the program.
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "program_fixture.h"
#include "qvp3_shell/commands.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::whenModal;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A MIDI file: header (format, track count, division) and one track chunk of the given data.
std::string midiFile(int format, int division, const std::string& track, int trackLength = -1) {
    const int length = trackLength < 0 ? static_cast<int>(track.size()) : trackLength;
    return "MThd" + bytes({0, 0, 0, 6, 0, format, 0, 1, (division >> 8) & 0xFF, division & 0xFF}) + "MTrk" +
           bytes({(length >> 24) & 0xFF, (length >> 16) & 0xFF, (length >> 8) & 0xFF, length & 0xFF}) + track;
}

const std::string kEndOfTrack = bytes({0, 0xFF, 0x2F, 0});

struct RefusedFile {
    const char* name;
    std::string contents;
    const char* english;
    const char* german;
};

std::vector<RefusedFile> refusedFiles() {
    std::string noise;
    unsigned seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>((seed >> 16) & 0xFF);
    }
    noise[0] = '\x01';  // neither a header nor the "<" of XML
    return {
        {"cut.mid", midiFile(0, 96, bytes({0, 0x90, 60, 100}), 400), "a damaged MIDI file: it ends inside its data",
         "eine beschädigte MIDI-Datei: sie endet mitten in ihren Daten"},
        {"no status.mid", midiFile(0, 96, bytes({0, 60, 100}) + kEndOfTrack),
         "a damaged MIDI file: a data byte stands where an event must begin",
         "eine beschädigte MIDI-Datei: ein Datenbyte steht, wo ein Ereignis beginnen muss"},
        {"past chunk.mid", midiFile(0, 96, bytes({0, 0xFF, 0x03, 20, 'P', 'i', 'a', 'n', 'o'})),
         "a damaged MIDI file: an event runs past the end of its track",
         "eine beschädigte MIDI-Datei: ein Ereignis reicht über das Ende seiner Spur hinaus"},
        {"format two.mid", midiFile(2, 96, bytes({0, 0x90, 60, 100, 96, 0x80, 60, 0}) + kEndOfTrack),
         "a MIDI file of format 2 (independent sequences), which cannot be played as one piece",
         "eine MIDI-Datei im Format 2 (unabhängige Sequenzen), die sich nicht als ein Stück spielen lässt"},
        {"frames.mid", midiFile(0, 0xE728, bytes({0, 0x90, 60, 100, 40, 0x80, 60, 0}) + kEndOfTrack),
         "a MIDI file timed in video frames (SMPTE) rather than in beats",
         "eine MIDI-Datei, deren Zeiten in Videobildern (SMPTE) statt in Schlägen stehen"},
        {"notes.tvr", "These are the notes for the rehearsal.\nBring the second part.\n", "a text file, not music",
         "eine Textdatei, keine Musik"},
        {"noise.mid", noise, "neither a score nor a MIDI or MusicXML file",
         "weder eine Partitur noch eine MIDI- oder MusicXML-Datei"},
        {"broken.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n  <part-list>\n    <score-part "
         "id=\"P1\"><part-name>Flute",
         "a MusicXML file that cannot be read: its XML is broken or it holds no score",
         "eine MusicXML-Datei, die sich nicht lesen lässt: Ihr XML ist fehlerhaft, oder sie enthält keine Partitur"},
        {"picture.png", "\x89PNG\r\n", "files of this kind cannot be added",
         "Dateien dieser Art lassen sich nicht hinzufügen"},
        {"sixteen days.mid", midiFile(0, 96, bytes({0, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}) + kEndOfTrack),
         "it plays longer than 24 hours", "sie spielt länger als 24 Stunden"},
    };
}

struct Language {
    const char* name;
    int code;
};

class ProgramMessages : public testing::ProgramFixture, public ::testing::WithParamInterface<Language> {};

TEST_P(ProgramMessages, EachFileThatCannotBeAddedIsNamedWithItsReason) {
    const bool german = GetParam().code == 1;
    platform::SettingsStore store;
    store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    start(0);
    window->show();
    const fs::path folder = home / "work" / "Refusals";
    whenModal([&folder](QDialog& dialog) {
        qvp3ui::findControl<QLineEdit>(dialog, 1155)->setText("Refusals");
        qvp3ui::findControl<QLineEdit>(dialog, 1157)->setText(QString::fromStdString(folder.string()));
        dialog.accept();
    });
    window->runCommand(cmd::kNewProject);
    ASSERT_TRUE(app().projectOpen);

    // One good file among the refused ones: it is added, and only the others are named.
    chooserAnswer = {fixtureFiles().back()};
    const auto files = refusedFiles();
    for (const RefusedFile& file : files) {
        std::ofstream(home / "sources" / file.name, std::ios::binary) << file.contents;
        chooserAnswer.push_back(home / "sources" / file.name);
    }
    boxes.clear();
    window->runCommand(cmd::kAddFiles);

    EXPECT_EQ(entryFiles(), std::vector<std::string>{"two_hands.mid"});
    ASSERT_EQ(boxes.size(), 1u) << "one box for all the files not added";
    const qvp3ui::BoxRequest& box = boxes.front();
    EXPECT_EQ(box.kind, qvp3ui::BoxKind::Information);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end = 0; at <= box.text.size(); at = end + 1) {
        end = box.text.find('\n', at);
        if (end == std::string::npos) end = box.text.size();
        lines.push_back(box.text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), files.size() + 2) << box.text;
    EXPECT_EQ(lines[0], german ? "10 Datei(en) konnten nicht hinzugefügt werden." : "10 file(s) could not be added.");
    EXPECT_EQ(lines[1], "");
    std::vector<std::string> expected;
    for (const RefusedFile& file : files)
        expected.push_back("- " + std::string(file.name) + ": " + (german ? file.german : file.english));
    std::vector<std::string> named(lines.begin() + 2, lines.end());
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);

    // The box as the user sees it.
    qvp3ui::setBoxResponder({});
    QString shown;
    whenModal([&](QDialog& dialog) {
        if (auto* message = qobject_cast<QMessageBox*>(&dialog)) shown = message->text();
        qvp3ui::testing::saveScreenshot(dialog, std::string("files_not_added_") + GetParam().name);
        dialog.accept();
    });
    qvp3ui::appInfoBox(0, box.text);
    EXPECT_EQ(shown.toStdString(), box.text);
}

INSTANTIATE_TEST_SUITE_P(, ProgramMessages, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& language) { return std::string(language.param.name); });

}  // namespace
}  // namespace qvp3
