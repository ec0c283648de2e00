// The real program under a virtual X display, driven by xdotool as a person
// drives it: it starts with a copy of the sample project, shows its main
// window and ends with exit code 0 when Exit is chosen in its File menu; and
// a longer road through the steps, after which the files it leaves are read.
// Skipped, with the reason, where xvfb-run or xdotool is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "local_http_server.h"
#include "platform/settings_store.h"

namespace {

namespace fs = std::filesystem;

bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
    return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A home of the test's own with a copy of the sample project, English, and
// nothing of the user's: settings, documents, runtime files and HOME itself.
class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool"}) {
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: the real program is not started";
        }
        home = fs::temp_directory_path() / ("qvp3-xvfb-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / "Documents");
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        platform::SettingsStore store(home / "config");
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", 6);
        fs::copy(fs::path(QVP3_PROGRAM_DIR) / "data" / "projects" / "Sample", home / "Sample");
        project = home / "Sample" / "Sample.c-1";
        fs::create_directories(shots());
    }
    void TearDown() override {
        if (!home.empty()) fs::remove_all(home);
    }
    static fs::path shots() { return QVP3_SCREENSHOT_DIR; }
    enum class Length { Full, Short };
    void road(const std::string& name, Length length = Length::Full, const std::string& more = "");
    // Runs `script` with its arguments inside xvfb-run, with the variables
    // of `more` ("NAME=value ..."); what it printed.
    std::string underXvfb(const char* script, const std::string& arguments, const std::string& more = "",
                          const fs::path& program = QVP3_PROGRAM) const {
        const std::string env = "env HOME=" + quoted(home) + " QVP3_CONFIG_HOME=" + quoted(home / "config") +
                                " XDG_DOCUMENTS_DIR=" + quoted(home / "Documents") +
                                " XDG_RUNTIME_DIR=" + quoted(home) + " XDG_CONFIG_HOME=" + quoted(home / ".config") +
                                " QT_QPA_PLATFORM=xcb " + more + " ";
        // Below CTest's limit, so that a road that hangs still tells where.
        return run(env + "timeout -k 10 270 xvfb-run -a -s '-screen 0 1280x1024x24' " + quoted(script) + " " + quoted(program) + " " +
                   quoted(project) + " " + QVP3_SCREEN_GRAB + " " + arguments + " 2>&1");
    }

    fs::path home;
    fs::path project;
};

TEST_F(RealProgram, StartsShowsItsWindowAndQuitsThroughTheMenu) {
    // Taken in the test's own home, so that runs side by side keep theirs.
    const fs::path shot = home / "real_program.png";
    const std::string out = underXvfb(QVP3_XVFB_SCRIPT, quoted(shot));
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    ASSERT_TRUE(fs::exists(shot)) << out;
    EXPECT_GT(fs::file_size(shot), 10000u);
    EXPECT_TRUE(fs::exists(project));
    fs::copy_file(shot, shots() / "real_program.png", fs::copy_options::overwrite_existing);
}

// --- an update from its check to the program started again ---

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole hand-over of an update, as a user meets it: a copy of the
// program folder (the updater installs into its own folder) starts with the
// check at every start against a server of the test's own on this machine;
// the check finds build 58, the user says Yes to downloading and installing
// it, the program ends, its updater installs the archive's files and starts
// the program again, which the user then quits.
TEST_F(RealProgram, AnUpdateEndsTheProgramIsInstalledAndStartsItAgain) {
    const fs::path program = home / "program";
    fs::copy(QVP3_PROGRAM_DIR, program, fs::copy_options::recursive);
    // The archive: the update's own files, the fixed ones as they are here.
    const fs::path www = home / "www";
    const fs::path offered = www / "Tavrena_Orvendo" / "30" / "GB";
    const fs::path parts = home / "parts";
    for (const char* fixed : {"uplift", "libinfokit.so", "infokitreg"}) {
        fs::create_directories(parts);
        fs::copy_file(program / fixed, parts / fixed);
    }
    writeText(parts / "notes.txt", "what build 58 brings");
    writeText(offered / "uplift.ini",
              "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\nFileNum=1\r\nFile01=notes.txt\r\n");
    const std::string zip =
        "python3 -c \"import hashlib, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name in sys.argv[3:]:\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        info.external_attr = (0o100644 if name == 'notes.txt' else 0o100755) << 16\n"
        "        z.writestr(info, open(sys.argv[2] + '/' + name, 'rb').read())\n"
        "open(sys.argv[1][:-3] + 'ini', 'a').write('ArchiveSHA256=' + hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest() + '\\r\\n')\n"
        "\" " + quoted(offered / "uplift.zip") + " " + quoted(parts) + " uplift libinfokit.so infokitreg notes.txt";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    infokit::testing::LocalHttpServer server(www);
    ASSERT_TRUE(server.running());
    // The check at every start, on this server; the user said Yes to it once for all.
    platform::SettingsStore store(home / "config");
    platform::SettingsKey uplift =
        store.createKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift");
    uplift.writeString("UpliftFreq", "4");
    uplift.writeString("UpliftServer", server.url());
    store.createKey(platform::Hive::User, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DontShowMeThisDialogAgain")
        .writeString("TOR300", "YES");

    const fs::path shot = home / "update_restarted.png";
    fs::create_directories(home / "tmp");
    // The copy runs on its own libraries, so that its info kit starts the updater beside them.
    const std::string out =
        underXvfb(QVP3_XVFB_UPDATE_CHAIN, quoted(shot) + " " + quoted(offered / "uplift.ini"),
                  "TMPDIR=" + quoted(home / "tmp") + " LD_LIBRARY_PATH=" + quoted(program), program / "qvp3");
    EXPECT_NE(out.find("first exit=0"), std::string::npos)
        << out << "\nthe program said:\n" << readText(home / "update_restarted.png.log") << "\nthe server was asked:\n"
        << readText(home / "requests.log");
    EXPECT_NE(out.find("restarted"), std::string::npos) << out;
    EXPECT_NE(out.find("second ended"), std::string::npos) << out << readText(home / "update_restarted.png.places-again");
    EXPECT_EQ(readText(program / "notes.txt"), "what build 58 brings") << "the update's file is installed";
    const std::vector<std::string> asked = server.requests();
    EXPECT_GE(std::count(asked.begin(), asked.end(), "/Tavrena_Orvendo/30/GB/uplift.zip"), 1) << out;
    if (fs::exists(shot)) fs::copy_file(shot, shots() / "update_restarted.png", fs::copy_options::overwrite_existing);
}

// --- what the road leaves behind ---

std::vector<std::uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t bigEndian(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | b.at(at + static_cast<std::size_t>(i));
    return value;
}

std::uint32_t littleEndian(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b.at(at + static_cast<std::size_t>(i));
    return value;
}

// The sounding notes of a standard MIDI file's tracks, counted by channel;
// tracks without notes left out, nothing when the file cannot be read.
using TrackNotes = std::map<int, int>;
std::vector<TrackNotes> notesByTrack(const fs::path& file) {
    const std::vector<std::uint8_t> b = readBytes(file);
    std::vector<TrackNotes> tracks;
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return {};
    std::size_t at = 8 + bigEndian(b, 4, 4);
    try {
        while (at + 8 <= b.size()) {
            const std::size_t end = at + 8 + bigEndian(b, at + 4, 4);
            at += 8;
            TrackNotes notes;
            std::uint8_t status = 0;
            while (at < end) {
                while (b.at(at++) & 0x80) {
                }  // the delta time
                if (b.at(at) & 0x80) status = b.at(at++);
                if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                    if (status == 0xFF) ++at;  // the meta event's type
                    std::uint32_t length = 0;
                    do length = length << 7 | (b.at(at) & 0x7F);
                    while (b.at(at++) & 0x80);
                    at += length;
                    status = 0;
                    continue;
                }
                const int kind = status >> 4;
                if (kind == 0x9 && b.at(at + 1) > 0) ++notes[status & 0x0F];
                at += (kind == 0xC || kind == 0xD) ? 1 : 2;
            }
            if (!notes.empty()) tracks.push_back(notes);
            at = end;
        }
    } catch (const std::out_of_range&) {
        return {};
    }
    return tracks;
}

std::vector<TrackNotes> without(std::vector<TrackNotes> tracks, std::size_t index) {
    if (index < tracks.size()) tracks.erase(tracks.begin() + static_cast<long>(index));
    return tracks;
}

struct Wave {
    std::uint32_t channels = 0, rate = 0, bits = 0;
    int peak = 0;  // of the 16-bit samples
    std::size_t frames = 0;
};

Wave readWave(const fs::path& file) {
    const std::vector<std::uint8_t> b = readBytes(file);
    Wave w;
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        const std::size_t size = littleEndian(b, at + 4, 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            w.channels = littleEndian(b, at + 10, 2);
            w.rate = littleEndian(b, at + 12, 4);
            w.bits = littleEndian(b, at + 22, 2);
        } else if (id == "data" && w.bits == 16 && w.channels > 0) {
            const std::size_t end = std::min(b.size(), at + 8 + size);
            w.frames = (end - at - 8) / (2 * w.channels);
            for (std::size_t i = at + 8; i + 1 < end; i += 2) {
                const auto sample = static_cast<std::int16_t>(littleEndian(b, i, 2));
                w.peak = std::max(w.peak, std::abs(static_cast<int>(sample)));
            }
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

using Section = std::map<std::string, std::string>;

// The project file's sections by name.
std::map<std::string, Section> readProject(const fs::path& file) {
    std::map<std::string, Section> sections;
    std::ifstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            sections[current][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return sections;
}

// The entry whose source is `name`, or nullptr.
const Section* entryOf(const std::map<std::string, Section>& project, const std::string& name) {
    for (const auto& [title, keys] : project) {
        if (title.rfind("Project File ", 0) != 0 || title.find('|') != std::string::npos) continue;
        const auto orig = keys.find("FilenameOrig");
        const auto file = keys.find("Filename");
        const std::string source = orig != keys.end() && !orig->second.empty() ? orig->second
                                   : file != keys.end()                        ? file->second
                                                                               : "";
        if (fs::path(source).filename() == name) return &keys;
    }
    return nullptr;
}

// The on/off marks of an entry's staves and voices that are switched off.
std::vector<std::string> switchedOff(const Section& entry) {
    std::vector<std::string> off;
    for (const auto& [key, value] : entry) {
        if (key.find("On/Off") != std::string::npos && value != "2") off.push_back(key + "=" + value);
    }
    return off;
}

// The road: the real program on the sample project adds a score and a MIDI
// file of the user's through its file chooser; on the staves page it
// switches the MIDI file's left hand off, then, with the score chosen in the
// list, the score's first staff (a page still showing the MIDI file would
// put its marks on the score). It writes the MIDI files twice, the second
// time answering each "replace it?" in the real box, writes the WAV files,
// closes the project, opens it again from the recent list and quits; the
// short road writes the MIDI files once and leaves out the WAV files. What
// it clicks it finds where the program reports it, never at fixed pixels.
// Every stop leaves a screenshot, build/screenshots/<name>-*.png; `more` are
// variables for the program ("NAME=value ...").
void RealProgram::road(const std::string& name, Length length, const std::string& more) {
    fs::create_directories(home / "mine");
    const fs::path sample = home / "Sample";
    fs::copy_file(sample / "piano.xml", home / "mine" / "etude.xml");
    fs::copy_file(sample / "two_hands.mid", home / "mine" / "duet.mid");
    // Only this road's own: "<name>-01-start.png" and the report a failed
    // road left, "<name>-places.txt".
    fs::remove(shots() / (name + "-places.txt"));
    for (const auto& old : fs::directory_iterator(shots())) {
        const std::string file = old.path().filename().string();
        const bool numbered = file.rfind(name + "-", 0) == 0 && file.size() > name.size() + 1 &&
                              std::isdigit(static_cast<unsigned char>(file[name.size() + 1]));
        if (numbered) fs::remove(old.path());
    }
    const std::string arguments =
        quoted(shots()) + " " + quoted(home / "mine") + " " + name + (length == Length::Short ? " short" : "");
    const std::string out = underXvfb(QVP3_XVFB_ROAD, arguments, more);
    std::printf("%s", out.c_str());
    EXPECT_NE(out.find("exit=0"), std::string::npos) << "the road did not end with the program's own exit";
    const auto reached = [&out](const char* stop) { return out.find(std::string("stop ") + stop + "\n") != std::string::npos; };

    // The project file: the score's first staff and the MIDI file's second
    // track are off, and nothing else.
    const auto saved = readProject(project);
    struct Case {
        const char* file;
        std::vector<std::string> off;
    };
    const Case cases[] = {{"etude.xml", {"Stave_01_Voice1_On/Off=1"}},
                          {"duet.mid", {"Stave_02_Voice1_On/Off=1"}},
                          {"canon.xml", {}},
                          {"piano.xml", {}},
                          {"two_hands.mid", {}}};
    for (const Case& c : cases) {
        const Section* entry = entryOf(saved, c.file);
        ASSERT_NE(entry, nullptr) << c.file << " is not in the project";
        EXPECT_EQ(switchedOff(*entry), c.off) << c.file;
    }

    // The MIDI files: each copy lacks exactly the track of the part switched
    // off, which the same piece of the sample still plays.
    if (!reached(length == Length::Full ? "midi-again" : "midi-written")) return;
    const auto piano = notesByTrack(sample / "piano.xml_qvpcnv.mid");
    const auto twoHands = notesByTrack(sample / "two_hands_qvpcnv.mid");
    ASSERT_GE(piano.size(), 2u);
    ASSERT_GE(twoHands.size(), 2u);
    EXPECT_EQ(notesByTrack(sample / "etude.xml_qvpcnv.mid"), without(piano, 0));
    EXPECT_EQ(notesByTrack(sample / "duet_qvpcnv.mid"), without(twoHands, 1));

    // The WAV files: CD audio, and something to hear.
    if (!reached("waves-written")) return;
    for (const char* file : {"canon.xml", "piano.xml", "two_hands", "etude.xml", "duet"}) {
        const Wave wave = readWave(sample / (std::string(file) + "_qvpcnv.wav"));
        EXPECT_EQ(wave.channels, 2u) << file;
        EXPECT_EQ(wave.rate, 44100u) << file;
        EXPECT_EQ(wave.bits, 16u) << file;
        EXPECT_GT(wave.frames, 44100u) << file;
        EXPECT_GT(wave.peak, 300) << file << " is silent";
    }
}

TEST_F(RealProgram, RoadThroughTheStepsLeavesTheFilesTheUserAskedFor) { road("road"); }

// The window as larger fonts lay it out (rows, controls and lists taller
// and moved, as other fonts on a user's desktop do): the road still clicks
// the right check boxes, rows and buttons. The short road makes every kind
// of click the whole road makes, in a fraction of its time.
TEST_F(RealProgram, ShortRoadFindsItsWayInLargerFonts) {
    road("road_largefonts", Length::Short, "QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=144");
}

}  // namespace
