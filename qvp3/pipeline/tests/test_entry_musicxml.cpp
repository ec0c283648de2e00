// MusicXML entries through the score library: read with their play model,
// and converted into a ".tvrx" beside the source that only a complete file
// ever replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_target.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "platform/files.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/entry_sources.h"
#include "qvp3_pipeline/pipeline.h"
#include "scoreconv/scoreconv.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;

// Shared scores whose stave counts are checked below: the piano staff has 2 staves and the pitches
// score 1.
const fs::path kPianoStaff = fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml" / "43a-PianoStaff.xml";
const fs::path kPitches = fs::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml" / "01a-Pitches-Pitches.xml";
// A file of this suite's own data that the library cannot read; the tests expect kCnvCannotOpen
// for it.
const fs::path kTruncated = fs::path(QVP3_TEST_DATA_DIR) / "entry_truncated.xml";

// Only the folder's own entries are listed, not those of subfolders, so the tests can check that
// no stray file is left beside the expected ones.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

// A TvrXML file the library reads back.
bool isTvrxml(const fs::path& path) {
    // The file object is freed whatever vxmlGetProps returns; only a return of 0 counts as a
    // readable TvrXML file.
    scVxmlFile* file = vxmlNewFile(nullptr);
    const int rc = vxmlGetProps(file, path.string().c_str());
    vxmlFreeFile(&file);
    return rc == 0;
}

class EntryMusicXml : public ::testing::Test {
protected:
    // The library reaches the recording target through host_.window, then window_, then target_,
    // so its messages can be counted. Through host_.stopWord it reads stop_, which the tests set
    // to stop a conversion. The project folder exists from the start but should stay empty.
    void SetUp() override {
        fs::create_directories(projectFolder());
        project_.data.ProjectFolder = projectFolder();
        entry_.project = &project_;
        window_ = &target_;
        host_.window = &window_;
        host_.stopWord = &stop_;
    }
    fs::path projectFolder() const { return temp_.path() / "project"; }
    fs::path sourcesFolder() const { return temp_.path() / "music"; }
    // The source placed as sourcesFolder()/name and set as the entry's file.
    fs::path useSource(const fs::path& from, const std::string& name = "song.xml") {
        // The source is a fresh copy each time, so a test may remove or overwrite it without
        // touching the shared data.
        const fs::path path = sourcesFolder() / name;
        writeBytes(path, readBytes(from));
        entry_.Filename = path;
        // Tests that check detection of the kind reset it to Unset after this.
        entry_.kind = EntryKind::MusicXml;
        return path;
    }

    TempFolder temp_;
    Project project_;
    ProjectEntry entry_;
    platform::RecordingMessageTarget target_;
    platform::MessageTarget* window_ = nullptr;
    // Non-zero asks the library to stop.
    int stop_ = 0;
    // Holds pointers to window_ and stop_, which are declared before it.
    ScoreLibraryHost host_;
    CTavtuneLib engine_;
};

TEST_F(EntryMusicXml, OpensWithItsStaveCount) {
    const struct {
        fs::path file;
        int staves;
    } cases[] = {{kPianoStaff, 2}, {kPitches, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        useSource(c.file);
        // Starting from Unset shows that a successful open itself sets the kind to MusicXml.
        entry_.kind = EntryKind::Unset;
        int staves = -1;
        ASSERT_EQ(cnvOpenMusicXml(entry_, host_, staves), kCnvOk);
        EXPECT_EQ(staves, c.staves);
        EXPECT_EQ(entry_.kind, EntryKind::MusicXml);
    }
    // The library reported its progress to the host's window, on this thread.
    ASSERT_GT(target_.count(), 0u);
    // The first message the library sent is its progress report, and it was sent on the test's own
    // thread.
    EXPECT_EQ(target_.messages().front().msg, platform::WM_MXML_PROGRESS);
    EXPECT_EQ(target_.messages().front().thread, std::this_thread::get_id());
}

// A score read as MusicXML keeps, until it is converted, what the library
// read of it: its staves' names, its description and the source's date,
// which the project stores for it.
TEST_F(EntryMusicXml, KeepsTheNamesDescriptionAndDateTheLibraryRead) {
    std::string parts;
    std::string music;
    for (const char* name : {"Violin", "Violoncello"}) {
        const std::string id = std::string("P") + name[5];
        parts += std::string("<score-part id=\"") + id + "\"><part-name>" + name + "</part-name></score-part>";
        music += "<part id=\"" + id +
                 "\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes><note><pitch><step>C</step>"
                 "<octave>4</octave></pitch><duration>4</duration><type>whole</type></note></measure></part>";
    }
    // The title holds a non-ASCII letter, to check that UTF-8 text reaches the info text
    // unchanged.
    const fs::path source = sourcesFolder() / "evening.xml";
    writeBytes(source, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"3.1\"><work><work-title>"
                       "Abendlied für zwei</work-title></work><part-list>" +
                           parts + "</part-list>" + music + "</score-partwise>");
    // Moving the file's date 30 hours back means a date taken when the file is opened would not
    // match the file's own date.
    const auto written = fs::last_write_time(source) - std::chrono::hours(30);
    fs::last_write_time(source, written);
    entry_.Filename = source;
    int staves = -1;
    // Built only to ask it for the date the project keeps for the entry.
    Pipeline pipeline(engine_, &window_);
    ASSERT_EQ(cnvOpenMusicXml(entry_, host_, staves), kCnvOk);
    ASSERT_EQ(staves, 2);
    const PipelineEntryModel& model = cnvEntryModel(entry_);
    EXPECT_EQ(model.staveNames, (std::vector<std::string>{"Violin", "Violoncello"}));
    EXPECT_NE(model.infoText.find("Abendlied für zwei"), std::string::npos) << model.infoText;
    // A missing date becomes 0, so the next check fails instead of comparing nothing.
    const std::uint64_t date = platform::fileTimeOf(source).value_or(0);
    EXPECT_NE(date, 0u);
    EXPECT_EQ(entry_.modDate, date);
    EXPECT_EQ(pipeline.mxmlGetModDate(entry_), date) << "the date the project file keeps for the entry";
}

TEST_F(EntryMusicXml, BrokenOrMissingFileIsNotOpened) {
    // Two cases: a truncated copy in the sources folder, and a path that was never created.
    for (const fs::path& path : {useSource(kTruncated), sourcesFolder() / "missing.xml"}) {
        SCOPED_TRACE(path.string());
        entry_.Filename = path;
        entry_.kind = EntryKind::Unset;
        int staves = -1;
        EXPECT_EQ(cnvOpenMusicXml(entry_, host_, staves), kCnvCannotOpen);
        // On failure the stave count stays untouched and the kind stays Unset.
        EXPECT_EQ(staves, -1);
        EXPECT_EQ(entry_.kind, EntryKind::Unset);
    }
}

TEST_F(EntryMusicXml, ConvertsBesideTheSourceAndKeepsTheUsersOwnTvrx) {
    const fs::path source = useSource(kPianoStaff);
    // It has the same stem as the source but is not the conversion's target, so it must survive
    // untouched.
    writeBytes(sourcesFolder() / "song.tvrx", "the user's own score");
    // The conversion's target is the source's full name plus ".tvrx"; this older copy is meant to
    // be replaced.
    writeBytes(sourcesFolder() / "song.xml.tvrx", "an older conversion");

    ASSERT_EQ(cnvMusicXmlToTvrx(entry_, host_), kCnvOk);
    const fs::path converted = sourcesFolder() / "song.xml.tvrx";
    EXPECT_EQ(entry_.Filename, converted);
    EXPECT_EQ(entry_.FilenameOrig, source);
    EXPECT_EQ(entry_.kind, EntryKind::TvrXml);
    EXPECT_EQ(cnvConvertedScorePath(source), converted);
    EXPECT_TRUE(isTvrxml(converted));
    EXPECT_EQ(readBytes(sourcesFolder() / "song.tvrx"), "the user's own score");
    // Exactly three names means no temporary file was left in the sources folder.
    EXPECT_EQ(namesIn(sourcesFolder()), (std::set<std::string>{"song.xml", "song.tvrx", "song.xml.tvrx"}));
    EXPECT_TRUE(namesIn(projectFolder()).empty());

    // Converted already: nothing is read or written, even with the source gone.
    const std::string first = readBytes(converted);
    fs::remove(source);
    // With the kind set back to MusicXml but the file name already pointing at the conversion, the
    // call only switches the kind back to TvrXml.
    entry_.kind = EntryKind::MusicXml;
    ASSERT_EQ(cnvMusicXmlToTvrx(entry_, host_), kCnvOk);
    EXPECT_EQ(entry_.kind, EntryKind::TvrXml);
    EXPECT_EQ(entry_.Filename, converted);
    EXPECT_EQ(readBytes(converted), first);
}

// Every way a conversion can fail leaves the folders and the entry as they were.
TEST_F(EntryMusicXml, FailureLeavesNothingBehindAndKeepsTheOlderTvrx) {
    enum class Fault { Malformed, StopBefore, StopWhileReading };
    for (const Fault fault : {Fault::Malformed, Fault::StopBefore, Fault::StopWhileReading}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const fs::path source = useSource(fault == Fault::Malformed ? kTruncated : kPianoStaff);
        writeBytes(sourcesFolder() / "song.xml.tvrx", "an older conversion");
        // StopBefore asks to stop before the conversion starts.
        stop_ = fault == Fault::StopBefore ? 1 : 0;
        // StopWhileReading asks to stop from inside the first message the library sends, so the
        // stop happens mid-conversion.
        target_.setSendHandler([this, fault](platform::MessageId, platform::WParam, platform::LParam) {
            if (fault == Fault::StopWhileReading) stop_ = 1;
            return platform::LResult{0};
        });

        EXPECT_EQ(cnvMusicXmlToTvrx(entry_, host_), fault == Fault::Malformed ? kCnvCannotOpen : kCnvStopped);
        EXPECT_EQ(entry_.Filename, source);
        EXPECT_TRUE(entry_.FilenameOrig.empty());
        EXPECT_EQ(entry_.kind, EntryKind::MusicXml);
        // The older conversion keeps its bytes, so a failed conversion never replaces it with a
        // partial file.
        EXPECT_EQ(readBytes(sourcesFolder() / "song.xml.tvrx"), "an older conversion");
        EXPECT_EQ(namesIn(sourcesFolder()), (std::set<std::string>{"song.xml", "song.xml.tvrx"}));
        EXPECT_TRUE(namesIn(projectFolder()).empty());
    }
}

// A folder on a file system other than the test's temporary one, removed
// afterwards; empty when the machine has none to write to.
class FolderElsewhere {
public:
    explicit FolderElsewhere(const fs::path& near) {
        // A folder that is often a memory file system; when it is on the same device as the test's
        // temporary folder, it gives no second file system.
        const fs::path root = "/dev/shm";
        struct stat here {}, there {};
        // If either stat fails, both lie on one device, or the folder is not writable, path_ stays
        // empty and the test case is skipped.
        if (::stat(root.c_str(), &there) != 0 || ::stat(near.c_str(), &here) != 0 || here.st_dev == there.st_dev ||
            ::access(root.c_str(), W_OK) != 0) {
            return;
        }
        // Naming the folder after the temporary folder keeps it apart from those of other test
        // runs.
        path_ = root / near.filename();
        fs::create_directories(path_);
    }
    ~FolderElsewhere() {
        // The error_code form keeps the destructor from throwing when removal fails.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Long paths, no project folder (the system's temporary folder), and a
// project folder on another file system than the source.
TEST_F(EntryMusicXml, ConvertsWhereverTheFilesLie) {
    const FolderElsewhere elsewhere(temp_.path());
    // A umask can only be read by setting it, so it is set and then restored at once.
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    // Components of 120 and 100 characters, and a 150-character file name that becomes 159
    // characters with ".xml" and ".tvrx". Each one fits within a usual 255-byte name limit, while
    // the whole path is long.
    const fs::path deep = fs::path(std::string(120, 'd')) / std::string(100, 'e');
    const struct {
        const char* name;
        fs::path sourceName;
        std::optional<fs::path> projectFolder;
    } cases[] = {
        {"long path", deep / (std::string(150, 's') + ".xml"), projectFolder()},
        {"no project folder", "plain.xml", std::nullopt},
        {"project folder elsewhere", "elsewhere.xml", elsewhere.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped when FolderElsewhere found no other file system.
        if (c.projectFolder && c.projectFolder->empty()) continue;  // no other file system here
        if (c.projectFolder) project_.data.ProjectFolder = *c.projectFolder;
        // A null project leaves the conversion no project folder.
        entry_.project = c.projectFolder ? &project_ : nullptr;
        // Cleared because the previous case's conversion set it.
        entry_.FilenameOrig.clear();
        const fs::path source = useSource(kPitches, c.sourceName.string());
        ASSERT_EQ(cnvMusicXmlToTvrx(entry_, host_), kCnvOk);
        EXPECT_EQ(entry_.Filename, cnvConvertedScorePath(source));
        EXPECT_TRUE(isTvrxml(entry_.Filename));
        // The user's umask decides its mode, as for every file the program writes.
        EXPECT_EQ(static_cast<unsigned>(fs::status(entry_.Filename).permissions()), 0666u & ~umaskNow);
        if (c.projectFolder) {
            // The project folder, wherever it lies, gets no temporary file left in it.
            EXPECT_TRUE(namesIn(*c.projectFolder).empty());
        }
    }
}

TEST_F(EntryMusicXml, RefusesATargetThatIsTheSourceItself) {
    const fs::path source = useSource(kPitches);
    // The target name resolves to the source itself, so writing the conversion there would
    // overwrite the MusicXML file.
    fs::create_symlink(source, sourcesFolder() / "song.xml.tvrx");
    EXPECT_EQ(cnvMusicXmlToTvrx(entry_, host_), kCnvCannotCreateFile);
    // The source's bytes are unchanged, and the link is still in place afterwards.
    EXPECT_EQ(readBytes(source), readBytes(kPitches));
    EXPECT_TRUE(fs::is_symlink(sourcesFolder() / "song.xml.tvrx"));
    EXPECT_TRUE(entry_.FilenameOrig.empty());
    EXPECT_TRUE(namesIn(projectFolder()).empty());
}

}  // namespace
}  // namespace qvp3
