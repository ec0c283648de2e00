// The library's C exports: null handles, ending handles, the wide and bounded
// text copies, the callback target that carries progress to a C host, the
// per-handle log, and the play procedure driven from a host (play time,
// render, real-time play into a capture output, tune-up, tempo settings).
#include "scoreconv/scoreconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mido_support.h"
#include "musicxml/mxml_file.h"
#include "platform/message_target.h"
#include "platform/midi_out.h"
#include "platform/text.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "play_test_support.h"
#include "scorecore/midi_stream.h"
#include "scorecore/score_log.h"
#include "scorecore/vxml_file.h"

namespace {

using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;
using scoreconv::testing::captureNotes;
using scoreconv::testing::expectEveryNoteEnded;

// Joins a test data file name onto the folder named by the QVP3_TEST_DATA_DIR macro, so the
// fixtures are found whatever the working directory is.
std::string fixture(const char* name) { return (std::filesystem::path(QVP3_TEST_DATA_DIR) / name).string(); }

// A partwise score of `parts` one-staff parts with `measures` measures of one
// whole note each; part i is named names[i] when given.
std::string scoreXml(int parts, int measures, const std::vector<std::string>& names = {}) {
    // Divisions of 1 make a quarter one division, so each note's duration of 4 fills one 4/4
    // measure; at 120 beats a minute a measure lasts 2 s, which the play tests below build on.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
           "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
           "<score-partwise version=\"3.1\">\n"
           "<identification><creator type=\"composer\">Anonymus</creator></identification>\n<part-list>\n";
    // Part ids run P0, P1, ... in the part list and in the parts alike; when names is shorter than
    // parts, the rest are named "Part N", counting from 1.
    for (int p = 0; p < parts; ++p) {
        const std::string name = p < static_cast<int>(names.size()) ? names[p] : "Part " + std::to_string(p + 1);
        xml << "<score-part id=\"P" << p << "\"><part-name>" << name << "</part-name></score-part>\n";
    }
    xml << "</part-list>\n";
    for (int p = 0; p < parts; ++p) {
        xml << "<part id=\"P" << p << "\">\n";
        for (int m = 1; m <= measures; ++m) {
            xml << "<measure number=\"" << m << "\">";
            // Divisions, time and clef go into measure 1 only; the later measures inherit them, as
            // MusicXML allows.
            if (m == 1) {
                xml << "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
                       "<clef><sign>G</sign><line>2</line></clef></attributes>";
            }
            // Every note is the same pitch, C in octave 5, so the render test can count all
            // note-ons on one MIDI key.
            xml << "<note><pitch><step>C</step><octave>5</octave></pitch><duration>4</duration>"
                   "<voice>1</voice><type>whole</type></note></measure>\n";
        }
        xml << "</part>\n";
    }
    xml << "</score-partwise>\n";
    return xml.str();
}

// A handle that is freed at the end of the test.
struct MxmlHandle {
    // Real-time mode is the default; tests that convert to a file or render pass their own mode,
    // and a callback target and a log can be given for the progress and log tests.
    explicit MxmlHandle(int32_t mode = SCORECONV_MODE_REAL_TIME, scMessageTarget** window = nullptr,
                        scScoreLog* log = nullptr)
        : file(mxmlNewFile(window, mode, &signal, 480, "exports test", log)) {}
    // mxmlFreeFile takes the handle's address and sets it to null, so a test that has already
    // freed or ended the handle leaves nothing for the destructor to do twice.
    ~MxmlHandle() { mxmlFreeFile(&file); }
    // Copies are deleted because two copies would both free the same file.
    MxmlHandle(const MxmlHandle&) = delete;
    MxmlHandle& operator=(const MxmlHandle&) = delete;

    // Declared before file so that it is already 0 when mxmlNewFile receives its address; a test
    // stops a running play by writing SCORECONV_SIGNAL_STOP here.
    int signal = 0;
    // May be null if mxmlNewFile fails; the tests check it with ASSERT_NE before use where that
    // matters.
    scMxmlFile* file;
};

// Runs a conversion the way a host thread would, through a parameter block; vxml and target stay
// null for a plain load into the handle.
int convert(scMxmlFile* file, const std::string& source, scVxmlFile* vxml = nullptr, const char* target = nullptr) {
    CThreadProcParams params{};
    // Starts at 1, so a procedure that never writes its result does not pass as a success.
    int result = 1;
    params.file = file;
    params.vxml = vxml;
    params.sourcePath = source.c_str();
    params.targetPath = target;
    params.result = &result;
    // The procedure both returns its result and stores it through params.result, and the two must
    // agree; the stored value is the one handed back.
    const int returned = mxmlConvertProc(&params);
    EXPECT_EQ(returned, result);
    return result;
}

// --- null handles -----------------------------------------------------------------------

TEST(ExportsNullHandle, EveryExportGivesItsNeutralValue) {
    // Pre-filled with x's so that a copy export that clears the buffer can be told apart from one
    // that leaves it alone.
    char buffer[8] = "xxxxxxx";
    int64_t playTime = 7;
    int signal = 0;
    // A block with a source path and a result slot but no file, to prove that the procedures
    // refuse it without writing the result.
    CThreadProcParams noFile{};
    // 99 is only a sentinel; any row that sees it changed has written a result for a missing file.
    int result = 99;
    noFile.result = &result;
    noFile.sourcePath = "missing.xml";
    struct Row {
        const char* name;
        std::function<bool()> neutral;
    };
    // Each row calls one export with a null handle or a null block and reports whether it gave its
    // neutral answer: 0, null, false, S_OK, an empty buffer, an untouched out-parameter, or tempo
    // defaults of 1 and -1.
    const Row rows[] = {
        {"mxmlSetCallbackWindow", [] { mxmlSetCallbackWindow(nullptr, nullptr, 1); return true; }},
        {"mxmlSetSignal", [&] { return mxmlSetSignal(nullptr, &signal) == nullptr; }},
        {"mxmlCopyConvProps", [] { mxmlCopyConvProps(nullptr, 3); return true; }},
        {"mxmlConvertProc (no block)", [] { return mxmlConvertProc(nullptr) == 0; }},
        {"mxmlConvertProc (no file)", [&] { return mxmlConvertProc(&noFile) == 0 && result == 99; }},
        {"mxmlScanFile", [&] { return mxmlScanFile(nullptr, "missing.xml", &playTime) == 0 && playTime == 7; }},
        {"mxmlGetVersion", [] { return mxmlGetVersion(nullptr, "missing.xml") == 0; }},
        {"mxmlGetProps", [] { return mxmlGetProps(nullptr, "missing.xml") == 0; }},
        {"mxmlFnScannedIsEmpty", [] { return mxmlFnScannedIsEmpty(nullptr); }},
        {"mxmlGetStaveNum", [] { return mxmlGetStaveNum(nullptr) == 0; }},
        {"mxmlGetModDate", [] { return mxmlGetModDate(nullptr) == 0; }},
        {"mxmlGetStaffNameLength", [] { return mxmlGetStaffNameLength(nullptr, 0) == 0; }},
        {"mxmlGetStaffNameA", [] { return mxmlGetStaffNameA(nullptr, 0) == nullptr; }},
        {"mxmlGetStaffNameW", [] { return mxmlGetStaffNameW(nullptr, 0) == nullptr; }},
        {"mxmlGetDescA", [] { return mxmlGetDescA(nullptr) == nullptr; }},
        {"mxmlGetDescW", [] { return mxmlGetDescW(nullptr) == nullptr; }},
        {"mxmlCopyFnScanned",
         [&] { return mxmlCopyFnScanned(nullptr, buffer, sizeof buffer) == SCORECONV_S_OK && buffer[0] == '\0'; }},
        {"mxmlCopyToFnScanned", [] { return mxmlCopyToFnScanned(nullptr, "a.xml") == SCORECONV_S_OK; }},
        {"mxmlCopyToFnOriginal", [] { return mxmlCopyToFnOriginal(nullptr, "a.xml") == SCORECONV_S_OK; }},
        {"mxmlSetOriginalFilename", [] { return mxmlSetOriginalFilename(nullptr, "a.xml") == SCORECONV_S_OK; }},
        {"mxmlSetMidiInstrId", [] { return mxmlSetMidiInstrId(nullptr, 0, 0, "Flute") == SCORECONV_S_OK; }},
        {"vxmlCopyConvProps", [] { vxmlCopyConvProps(nullptr, 3); return true; }},
        {"vxmlSetCallbackWindow", [] { vxmlSetCallbackWindow(nullptr, nullptr); return true; }},
        {"vxmlSetSignal", [&] { return vxmlSetSignal(nullptr, &signal) == nullptr; }},
        {"vxmlGetVersion", [] { return vxmlGetVersion(nullptr, "missing.xml") == 0; }},
        {"vxmlGetProps", [] { return vxmlGetProps(nullptr, "missing.tvrx") == 0; }},
        {"vxmlGetDescAuthor", [&] { return vxmlGetDescAuthor(nullptr, buffer, 8) == 0 && buffer[0] == '\0'; }},
        {"vxmlGetDescKeywords", [&] { return vxmlGetDescKeywords(nullptr, buffer, 8) == 0 && buffer[0] == '\0'; }},
        {"vxmlGetDescComment", [&] { return vxmlGetDescComment(nullptr, buffer, 8) == 0 && buffer[0] == '\0'; }},
        {"vxmlGetDescFdate", [&] { return vxmlGetDescFdate(nullptr, buffer, 8) == 0 && buffer[0] == '\0'; }},
        {"scoreconvCreateCallbackTarget", [] { return scoreconvCreateCallbackTarget(nullptr, nullptr) == nullptr; }},
        {"scoreconvPumpCallbackTarget", [] { scoreconvPumpCallbackTarget(nullptr); return true; }},
        {"scoreconvDestroyCallbackTarget", [] { scoreconvDestroyCallbackTarget(nullptr); return true; }},
        {"scoreconvCreateLog", [] { return scoreconvCreateLog(nullptr) == nullptr; }},
        {"scoreconvDestroyLog", [] { scoreconvDestroyLog(nullptr); return true; }},
        {"mxmlPlayProc (no block)", [] { return mxmlPlayProc(nullptr) == 0; }},
        {"mxmlPlayProc (no file)", [&] { return mxmlPlayProc(&noFile) == 0 && result == 99; }},
        {"mxmlPlayFile", [&] { return mxmlPlayFile(nullptr, &noFile, nullptr) == 0 && result == 99; }},
        {"mxmlGetThread", [] { return mxmlGetThread(nullptr) == nullptr; }},
        {"mxmlGetPlaytime", [&] { return mxmlGetPlaytime(nullptr, &playTime) == 0 && playTime == 7; }},
        {"mxmlPlayEinstimmung", [] { return !mxmlPlayEinstimmung(nullptr); }},
        {"mxmlGetPlaymode", [] { return mxmlGetPlaymode(nullptr) == 0; }},
        {"mxmlSetPlaymode", [] { return mxmlSetPlaymode(nullptr, SCORECONV_MODE_RENDER) == nullptr; }},
        {"mxmlGetPlayPosition", [] { return mxmlGetPlayPosition(nullptr) == 0; }},
        {"mxmlSetPlayPosition", [] { return mxmlSetPlayPosition(nullptr, 5) == nullptr; }},
        {"mxmlGetTempoMode", [] { return mxmlGetTempoMode(nullptr) == 1; }},
        {"mxmlSetTempoMode", [] { return mxmlSetTempoMode(nullptr, 0) == nullptr; }},
        {"mxmlGetTempoAdd", [] { return mxmlGetTempoAdd(nullptr) == 0; }},
        {"mxmlSetTempoAdd", [] { return mxmlSetTempoAdd(nullptr, 10) == nullptr; }},
        {"mxmlGetTempoAbs", [] { return mxmlGetTempoAbs(nullptr) == -1; }},
        {"mxmlSetTempoAbs", [] { return mxmlSetTempoAbs(nullptr, 90) == nullptr; }},
        {"scoreconvCaptureCount", [] { return scoreconvCaptureCount(nullptr) == 0; }},
        {"scoreconvDestroyCaptureMidiOut", [] { scoreconvDestroyCaptureMidiOut(nullptr); return true; }},
    };
    // The rows share buffer, playTime and result, so each row sees what the earlier rows left.
    for (const Row& row : rows) {
        // Reset before each row so that a row expecting buffer[0] == '\0' proves its own call
        // cleared it.
        buffer[0] = 'x';
        EXPECT_TRUE(row.neutral()) << row.name;
    }
}

// Staff indexes outside the loaded score are answered, never followed.
TEST(ExportsNullHandle, UnknownStavesGiveTheNeutralValue) {
    // The stave count is one more than the number of named staves: walk_voices.xml reports 3 and
    // has names at 0 and 1.
    MxmlHandle h;
    ASSERT_NE(h.file, nullptr);
    ASSERT_EQ(mxmlGetProps(h.file, fixture("walk_voices.xml").c_str()), 0);
    // The first index past the last named staff; with a stave count of 3 this is 2, and the loop
    // then tries -1, 2 and 102.
    const int32_t staves = mxmlGetStaveNum(h.file) - 1;
    ASSERT_GT(staves, 0);
    for (const int32_t staff : {-1, staves, staves + 100}) {
        EXPECT_EQ(mxmlGetStaffNameA(h.file, staff), nullptr) << staff;
        EXPECT_EQ(mxmlGetStaffNameW(h.file, staff), nullptr) << staff;
        EXPECT_EQ(mxmlGetStaffNameLength(h.file, staff), 0) << staff;
        // Unlike the getters, which answer null or 0, the setter reports the bad index as an
        // invalid argument.
        EXPECT_EQ(mxmlSetMidiInstrId(h.file, staff, 0, "x"), SCORECONV_E_INVALIDARG) << staff;
    }
}

// --- ending handles ---------------------------------------------------------------------

TEST(ExportsLifecycle, EndingAHandleTwiceOrNoneIsHarmless) {
    // Each row names one way of ending a handle, for the mxml and the vxml kind; init has no vxml
    // counterpart, so its vxml entry is empty.
    struct Row {
        const char* name;
        std::function<void(scMxmlFile**)> mxml;
        std::function<void(scVxmlFile**)> vxml;
    };
    const Row rows[] = {
        {"free", mxmlFreeFile, vxmlFreeFile},
        {"destroy", mxmlDestroyFile, vxmlDestroyFile},
        {"init", [](scMxmlFile** h) { mxmlInitFile(h, 1); }, nullptr},
    };
    // Each row is tried on a null pointer-to-handle, on a pointer to a null handle, and on a live
    // loaded handle ended twice in a row.
    for (const Row& row : rows) {
        row.mxml(nullptr);
        scMxmlFile* none = nullptr;
        row.mxml(&none);
        EXPECT_EQ(none, nullptr) << row.name;

        scMxmlFile* file = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, nullptr, 480, "t", nullptr);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(mxmlGetProps(file, fixture("walk_piano.xml").c_str()), 0);
        // After free the handle is null, so the second call and the final mxmlFreeFile do nothing;
        // after destroy or init the handle stays and mxmlFreeFile ends it.
        row.mxml(&file);
        row.mxml(&file);
        mxmlFreeFile(&file);
        EXPECT_EQ(file, nullptr) << row.name;

        // An empty std::function converts to false, so the init row skips the vxml part.
        if (!row.vxml) continue;
        row.vxml(nullptr);
        scVxmlFile* noVxml = nullptr;
        row.vxml(&noVxml);
        scVxmlFile* vxml = vxmlNewFile(nullptr);
        ASSERT_NE(vxml, nullptr);
        row.vxml(&vxml);
        row.vxml(&vxml);
        vxmlFreeFile(&vxml);
        EXPECT_EQ(vxml, nullptr) << row.name;
    }
}

// The main program frees the handle of a loaded entry without destroying its
// contents first; the leak checker of the sanitizer build watches this one.
TEST(ExportsLifecycle, FreeingALoadedFileReleasesItsScore) {
    // Made without a MxmlHandle so that the test itself frees the loaded handle and nothing else
    // runs before the leak check.
    scMxmlFile* file = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, nullptr, 480, "t", nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(convert(file, fixture("walk_voices.xml")), 0);
    // These three checks make sure the scanned name, a staff name and the wide description exist,
    // so the free has something to release.
    ASSERT_FALSE(mxmlFnScannedIsEmpty(file));
    ASSERT_NE(mxmlGetStaffNameW(file, 0), nullptr);
    ASSERT_NE(mxmlGetDescW(file), nullptr);
    mxmlFreeFile(&file);
    EXPECT_EQ(file, nullptr);
}

TEST(ExportsLifecycle, DestroyEmptiesTheScoreAndInitAlsoRestoresTheSettings) {
    MxmlHandle h;
    ASSERT_EQ(convert(h.file, fixture("walk_voices.xml")), 0);
    // Conversion settings and NoteShortening are changed before the destroy to show that destroy
    // keeps them and only init puts back the defaults.
    mxmlCopyConvProps(h.file, 0x21);
    h.file->NoteShortening = 50;

    // Destroy empties the loaded score, the scanned name and the texts, but leaves the handle
    // itself in place.
    mxmlDestroyFile(&h.file);
    EXPECT_TRUE(mxmlFnScannedIsEmpty(h.file));
    EXPECT_EQ(mxmlGetStaveNum(h.file), 0);
    EXPECT_EQ(mxmlGetStaffNameW(h.file, 0), nullptr);
    EXPECT_STREQ(mxmlGetDescA(h.file), "");
    EXPECT_EQ(h.file->convProps, 0x21);
    EXPECT_EQ(h.file->NoteShortening, 50);

    // Init also clears the contents, and the settings go back to convProps -1 and NoteShortening
    // 95.
    mxmlInitFile(&h.file, 0);
    EXPECT_EQ(h.file->convProps, -1);
    EXPECT_EQ(h.file->NoteShortening, 95);
    // Loaded again after the reset, as the states promise.
    ASSERT_EQ(convert(h.file, fixture("walk_voices.xml")), 0);
    // walk_voices.xml reports 3 staves after a fresh load, as before the reset.
    EXPECT_EQ(mxmlGetStaveNum(h.file), 3);
}

TEST(ExportsLifecycle, FailedHeaderReadLeavesNothingLoaded) {
    MxmlHandle h;
    struct Row {
        const char* name;
        // An empty string stands for a null path here, since the row cannot hold a null
        // std::string.
        std::string path;  // empty: a null path
        int expected;
    };
    const Row rows[] = {
        {"null path", "", SCORECONV_ERR_CANNOT_OPEN},
        {"missing file", "/nonexistent/score.xml", SCORECONV_ERR_CANNOT_OPEN},
        {"not MusicXML", fixture("not_musicxml.xml"), SCORECONV_ERR_UNKNOWN_FORMAT},
        {"not well-formed", fixture("malformed.xml"), SCORECONV_ERR_CANNOT_OPEN},
    };
    // Every row first reloads a good score, so that the stave count of 0 and the empty description
    // afterwards prove the failing read cleared it.
    for (const Row& row : rows) {
        ASSERT_EQ(mxmlGetProps(h.file, fixture("walk_voices.xml").c_str()), 0);
        ASSERT_EQ(mxmlGetStaveNum(h.file), 3);
        const char* path = row.path.empty() ? nullptr : row.path.c_str();
        // A malformed file is reported as unopenable, while a well-formed file that is not
        // MusicXML is reported as an unknown format.
        EXPECT_EQ(mxmlGetVersion(h.file, path), row.expected) << row.name;
        EXPECT_EQ(mxmlGetProps(h.file, path), row.expected) << row.name;
        EXPECT_EQ(mxmlGetStaveNum(h.file), 0) << row.name;
        EXPECT_STREQ(mxmlGetDescA(h.file), "") << row.name;
    }
    // The handle stays usable after all four failures.
    EXPECT_EQ(mxmlGetVersion(h.file, fixture("walk_voices.xml").c_str()), 0);
}

// --- texts ------------------------------------------------------------------------------

TEST(ExportsTexts, WideCopiesAreMadeOnceAndGoWithTheContents) {
    TempFolder temp;
    const std::filesystem::path source = temp.path() / "names.xml";
    // The first two names contain non-ASCII bytes, so the wide copy has to convert them from UTF-8
    // rather than widen each byte.
    const std::vector<std::string> names = {"Fl\xC3\xB6te", "Violine \xF0\x9D\x84\x9E", "Oboe"};
    writeBytes(source, scoreXml(3, 1, names));
    MxmlHandle h;
    // Three parts give a stave count of 4, the usual one more than the number of named staves.
    ASSERT_EQ(mxmlGetProps(h.file, source.c_str()), 0);
    ASSERT_EQ(mxmlGetStaveNum(h.file), 4);

    for (int32_t s = 0; s < 3; ++s) {
        EXPECT_STREQ(mxmlGetStaffNameA(h.file, s), names[s].c_str());
        // The length is counted in bytes of the UTF-8 name, not in characters or in wide units.
        EXPECT_EQ(mxmlGetStaffNameLength(h.file, s), static_cast<int32_t>(names[s].size()));
        const scWChar* wide = mxmlGetStaffNameW(h.file, s);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::u16string(wide), platform::utf8ToUtf16(names[s])) << s;
        // A second call hands back the same pointer, so the wide copy is made once and kept with
        // the contents.
        EXPECT_EQ(mxmlGetStaffNameW(h.file, s), wide) << s;
    }
    const scWChar* desc = mxmlGetDescW(h.file);
    ASSERT_NE(desc, nullptr);
    // The description includes the composer that scoreXml writes into the identification.
    EXPECT_NE(std::string(mxmlGetDescA(h.file)).find("Anonymus"), std::string::npos);
    EXPECT_EQ(std::u16string(desc), platform::utf8ToUtf16(mxmlGetDescA(h.file)));
    EXPECT_EQ(mxmlGetDescW(h.file), desc);

    // Destroy drops the kept wide staff names together with the score.
    mxmlDestroyFile(&h.file);
    EXPECT_EQ(mxmlGetStaffNameW(h.file, 0), nullptr);
    // The wide description survives a destroy as an empty string, not as a null pointer.
    ASSERT_NE(mxmlGetDescW(h.file), nullptr);
    EXPECT_EQ(mxmlGetDescW(h.file)[0], u'\0');
}

TEST(ExportsTexts, BoundedCopiesTerminateAndReportCuts) {
    MxmlHandle h;
    ASSERT_EQ(mxmlGetProps(h.file, fixture("walk_piano.xml").c_str()), 0);
    scVxmlFile* vxml = vxmlNewFile(nullptr);
    ASSERT_NE(vxml, nullptr);
    // Set directly on the handle, so the author tests do not need a tvrx file to read.
    vxml->author = "Johann";

    // The scanned name field keeps 259 bytes and a terminator: 259 characters fit, and 260 are cut
    // to 259.
    const std::string name259(259, 'n');
    const std::string name260(260, 'n');
    // A two-byte character that would straddle the last byte of the field.
    const std::string straddling = std::string(258, 'n') + "\xC3\xA4";
    const std::string id40(40, 'i');
    struct Row {
        const char* name;
        std::function<int32_t()> call;
        std::function<std::string()> stored;
        int32_t result;
        std::string expected;
    };
    char buffer[32];
    const auto inBuffer = [&] { return std::string(buffer); };
    // These lambdas read the stored field straight from the handle, or the caller's buffer, so
    // each row checks what was really kept.
    const auto scanned = [&] { return h.file->fnScanned; };
    const auto original = [&] { return h.file->fnOriginal; };
    const auto instrumentId = [&] { return h.file->instruments.at(0, 0)->InstrumentId; };
    // The rows run in order and depend on each other: the null row expects the name the row before
    // it left, and the full-size buffer row copies the name the small-buffer row stored.
    const Row rows[] = {
        {"scanned name that fits", [&] { return mxmlCopyToFnScanned(h.file, name259.c_str()); }, scanned,
         SCORECONV_S_OK, name259},
        {"scanned name one too long", [&] { return mxmlCopyToFnScanned(h.file, name260.c_str()); }, scanned,
         SCORECONV_E_INSUFFICIENT_BUFFER, name259},
        {"original name cut before a character",
         [&] { return mxmlCopyToFnOriginal(h.file, straddling.c_str()); }, original,
         SCORECONV_E_INSUFFICIENT_BUFFER, std::string(258, 'n')},
        {"original name null", [&] { return mxmlSetOriginalFilename(h.file, nullptr); }, original,
         SCORECONV_E_INVALIDARG, std::string(258, 'n')},
        {"original name set", [&] { return mxmlSetOriginalFilename(h.file, "a.xml"); }, original, SCORECONV_S_OK,
         "a.xml"},
        {"scanned name into a small buffer",
         [&] {
             // "/music/score.xml" has 16 bytes, so a buffer of 7 keeps "/music" and its
             // terminator, and a buffer of 17 takes the whole name.
             mxmlCopyToFnScanned(h.file, "/music/score.xml");
             return mxmlCopyFnScanned(h.file, buffer, 7);
         },
         inBuffer, SCORECONV_E_INSUFFICIENT_BUFFER, "/music"},
        {"scanned name into a buffer of its size", [&] { return mxmlCopyFnScanned(h.file, buffer, 17); }, inBuffer,
         SCORECONV_S_OK, "/music/score.xml"},
        {"buffer of size 0 untouched", [&] { return mxmlCopyFnScanned(h.file, buffer, 0); }, inBuffer,
         SCORECONV_E_INVALIDARG, "untouched"},
        {"instrument id of 40 characters", [&] { return mxmlSetMidiInstrId(h.file, 0, 0, id40.c_str()); },
         instrumentId, SCORECONV_E_INSUFFICIENT_BUFFER, std::string(30, 'i')},
        {"instrument id of 30 characters",
         [&] { return mxmlSetMidiInstrId(h.file, 0, 0, std::string(30, 'j').c_str()); }, instrumentId,
         SCORECONV_S_OK, std::string(30, 'j')},
        {"author into a small buffer", [&] { return vxmlGetDescAuthor(vxml, buffer, 4); }, inBuffer,
         SCORECONV_E_INSUFFICIENT_BUFFER, "Joh"},
        {"author fits", [&] { return vxmlGetDescAuthor(vxml, buffer, sizeof buffer); }, inBuffer, SCORECONV_S_OK,
         "Johann"},
        {"empty comment", [&] { return vxmlGetDescComment(vxml, buffer, sizeof buffer); }, inBuffer,
         SCORECONV_S_OK, ""},
        {"keywords into size 0", [&] { return vxmlGetDescKeywords(vxml, buffer, 0); }, inBuffer,
         SCORECONV_E_INVALIDARG, "untouched"},
    };
    // The buffer is set to "untouched" before every row, so the size-0 rows prove that nothing was
    // written into it.
    for (const Row& row : rows) {
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(row.call(), row.result) << row.name;
        EXPECT_EQ(row.stored(), row.expected) << row.name;
    }
    vxmlFreeFile(&vxml);
}

// --- callback target --------------------------------------------------------------------

struct Received {
    // The message and its two parameters as the host's callback received them, plus the thread
    // that ran the callback.
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
};

// The user pointer is the test's vector of Received, so each call appends one entry, stamped with
// the current thread.
void record(void* user, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    static_cast<std::vector<Received>*>(user)->push_back({msg, wParam, lParam, std::this_thread::get_id()});
}

// The progress a load of 2 parts x 10 measures reports: the total once, then
// every measure done.
void expectLoadProgress(const std::vector<Received>& got) {
    // Only progress messages whose wParam is 3 or 4 are kept; the assertions then expect the first
    // to be the total kind and the rest the done kind.
    std::vector<Received> progress;
    for (const Received& r : got) {
        if (r.msg == SCORECONV_WM_MXML_PROGRESS && (r.wParam == 3 || r.wParam == 4)) progress.push_back(r);
    }
    // 2 parts of 10 measures give a total of 20, so one total report and 20 done reports make 21,
    // and the i-th done report carries i, from 1 to 20.
    ASSERT_EQ(progress.size(), 21u);
    EXPECT_EQ(progress[0].wParam, SCORECONV_PROGRESS_TOTAL);
    EXPECT_EQ(progress[0].lParam, 20);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].wParam, SCORECONV_PROGRESS_DONE) << i;
        EXPECT_EQ(progress[i].lParam, static_cast<intptr_t>(i)) << i;
    }
}

class ExportsCallbackTarget : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the source file and the callback target are made before each test; the target is
        // destroyed in TearDown even when a test fails.
        writeBytes(source, scoreXml(2, 10));
        window = scoreconvCreateCallbackTarget(record, &received);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { scoreconvDestroyCallbackTarget(window); }

    TempFolder temp;
    const std::filesystem::path source = temp.path() / "two_by_ten.xml";
    std::vector<Received> received;
    scMessageTarget* window = nullptr;
};

TEST_F(ExportsCallbackTarget, SentProgressReachesTheCallbackAtOnce) {
    // The target is given at creation and again through mxmlSetCallbackWindow, whose last argument
    // picks how messages are delivered.
    MxmlHandle h(SCORECONV_MODE_REAL_TIME, &window);
    // With 0 the reports are sent, so they are already in received when the conversion returns.
    mxmlSetCallbackWindow(h.file, &window, 0);
    ASSERT_EQ(convert(h.file, source.string()), 0);
    expectLoadProgress(received);
}

TEST_F(ExportsCallbackTarget, PostedProgressWaitsForThePump) {
    MxmlHandle h(SCORECONV_MODE_REAL_TIME, &window);
    // With 1 the reports are posted and queue in the target until the host pumps it.
    mxmlSetCallbackWindow(h.file, &window, 1);
    ASSERT_EQ(convert(h.file, source.string()), 0);
    // Nothing may reach the callback before the pump, not even from the host's own thread.
    EXPECT_TRUE(received.empty());
    scoreconvPumpCallbackTarget(window);
    expectLoadProgress(received);
}

// A scan runs the load on a worker; its reports reach the callback on the
// host's thread, which the scan keeps pumping.
TEST_F(ExportsCallbackTarget, ScanDeliversProgressOnTheHostThread) {
    MxmlHandle h(SCORECONV_MODE_REAL_TIME, &window);
    mxmlSetCallbackWindow(h.file, &window, 0);
    ASSERT_EQ(mxmlScanFile(h.file, source.c_str(), nullptr), 0);
    // One more pump takes any reports still queued when the scan returned.
    scoreconvPumpCallbackTarget(window);
    expectLoadProgress(received);
    // Although the load ran on a worker, every callback ran on the test's own thread.
    for (const Received& r : received) EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_FALSE(mxmlFnScannedIsEmpty(h.file));
}

// --- log --------------------------------------------------------------------------------

TEST(ExportsLog, EachHandleWritesToTheLogItWasGiven) {
    TempFolder temp;
    const std::filesystem::path pathA = temp.path() / "a.log";
    const std::filesystem::path pathB = temp.path() / "b.log";
    // Each log is made from a file path; the two handles of each pair are given the same log.
    scScoreLog* logA = scoreconvCreateLog(pathA.c_str());
    ASSERT_NE(logA, nullptr);
    scMxmlFile* mxmlA = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, nullptr, 480, "t", logA);
    scVxmlFile* vxmlA = vxmlNewFile(logA);
    // Handles made later with another log do not take the first ones' lines.
    scScoreLog* logB = scoreconvCreateLog(pathB.c_str());
    ASSERT_NE(logB, nullptr);
    scMxmlFile* mxmlB = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, nullptr, 480, "t", logB);
    scVxmlFile* vxmlB = vxmlNewFile(logB);

    // Both loads fail on missing files, which gives each handle of log A something to write.
    EXPECT_NE(convert(mxmlA, (temp.path() / "missing.xml").string()), 0);
    EXPECT_NE(vxmlGetProps(vxmlA, (temp.path() / "missing.tvrx").c_str()), 0);
    const std::string a = readBytes(pathA);
    ASSERT_GE(a.size(), 2u);
    EXPECT_NE(a.find("mxmlConvertProc"), std::string::npos) << a;
    EXPECT_NE(a.find("getProps"), std::string::npos) << a;
    // Every line, the last included, ends with a carriage return and a line feed.
    EXPECT_EQ(a.substr(a.size() - 2), "\r\n");
    // Log B was made after log A and used by handles that did nothing, so its file stays empty.
    EXPECT_EQ(readBytes(pathB), "");

    // All handles are freed before their logs are destroyed.
    mxmlFreeFile(&mxmlA);
    mxmlFreeFile(&mxmlB);
    vxmlFreeFile(&vxmlA);
    vxmlFreeFile(&vxmlB);
    scoreconvDestroyLog(logA);
    scoreconvDestroyLog(logB);
}

TEST(ExportsLog, ALogThatCannotBeOpenedIsRefused) {
    TempFolder temp;
    // A folder that does not exist and an empty path both make the creation fail and give null
    // instead of a log.
    EXPECT_EQ(scoreconvCreateLog((temp.path() / "no" / "such" / "folder.log").c_str()), nullptr);
    EXPECT_EQ(scoreconvCreateLog(""), nullptr);
}

// --- the conversion through the exports ----------------------------------------------

TEST(ExportsConvert, ModeFiveWritesATvrxmlFileThatOpensAgain) {
    TempFolder temp;
    const std::string target = (temp.path() / "score.tvrx").string();
    // This mode writes the converted score through the vxml handle to the target path given to the
    // conversion.
    MxmlHandle h(SCORECONV_MODE_TVRXML);
    scVxmlFile* vxml = vxmlNewFile(nullptr);
    ASSERT_NE(vxml, nullptr);
    // Conversion properties for the vxml handle are set before the conversion runs.
    vxmlCopyConvProps(vxml, SCORECONV_CONV_ALL);
    ASSERT_EQ(convert(h.file, fixture("walk_voices.xml"), vxml, target.c_str()), 0);

    scVxmlFile* reader = vxmlNewFile(nullptr);
    // A second, fresh handle reads the written file back, so nothing is carried over from the
    // writer in memory.
    EXPECT_EQ(vxmlGetProps(reader, target.c_str()), 0);
    char date[16];
    EXPECT_EQ(vxmlGetDescFdate(reader, date, sizeof date), SCORECONV_S_OK);
    // The date text is checked only for its length of 10, which it must reach inside the 16-byte
    // buffer.
    EXPECT_EQ(std::strlen(date), 10u) << date;
    EXPECT_NE(vxmlGetModDate(reader), 0u);
    // Destroyed, the handle tells nothing more of the file it read.
    vxmlDestroyFile(&reader);
    // After destroy the handle reports empty texts, a length of 0 and a modification date of 0.
    EXPECT_EQ(vxmlGetDescFdateLength(reader), 0);
    EXPECT_STREQ(vxmlGetDescEncengineP(reader), "");
    EXPECT_EQ(vxmlGetModDate(reader), 0u);
    vxmlFreeFile(&reader);
    // The writer handles are ended the same way, and the vxml handle is then freed.
    mxmlDestroyFile(&h.file);
    vxmlDestroyFile(&vxml);
    vxmlFreeFile(&vxml);
}

// --- playing through the exports -----------------------------------------------------

// A score of 2 parts x 4 whole notes (8 s at the default tempo), loaded as
// the main program loads it: mode 2 with a play-time slot.
class ExportsPlay : public ::testing::Test {
protected:
    // Loads the score the way a host would before playing it: through mxmlConvertProc with a
    // play-time slot, which the load fills.
    void SetUp() override {
        writeBytes(source_, scoreXml(2, 4, {"Flute", "Oboe"}));
        CThreadProcParams params{};
        int result = 1;
        params.file = h_.file;
        params.sourcePath = source_.c_str();
        params.playTime = &loadTime_;
        params.result = &result;
        ASSERT_EQ(mxmlConvertProc(&params), 0);
        ASSERT_EQ(result, 0);
    }

    // A block for a play of h_.file.
    CThreadProcParams block(const char* path = nullptr) {
        CThreadProcParams params{};
        params.file = h_.file;
        params.sourcePath = path;
        params.playTime = &playTime_;
        params.state = &state_;
        params.result = &result_;
        return params;
    }

    TempFolder temp_;
    const std::filesystem::path source_ = temp_.path() / "two_by_four.xml";
    MxmlHandle h_;
    // Filled by the load in SetUp, counted in units of 100 ns.
    int64_t loadTime_ = 0;
    int64_t playTime_ = -1;
    int state_ = -1;
    int result_ = -1;
};

TEST_F(ExportsPlay, TheLoadAndGetPlaytimeMeasureTheSameTimeAndKeepTheMode) {
    // 4 measures of 2 s make 8 s, and 8 s in 100-ns units is 8e7; 1e6 allows 0.1 s either way.
    EXPECT_NEAR(static_cast<double>(loadTime_), 8e7, 1e6);  // 100-ns units
    int64_t time = 0;
    EXPECT_EQ(mxmlGetPlaytime(h_.file, &time), 0);
    // mxmlGetPlaytime, run after the load, gives exactly the load's value.
    EXPECT_EQ(time, loadTime_);
    EXPECT_EQ(mxmlGetPlaymode(h_.file), SCORECONV_MODE_REAL_TIME);
}

TEST_F(ExportsPlay, RenderWritesAMidiFileThatAnIndependentReaderReads) {
    // Skipped rather than failed when the Python mido package cannot be imported.
    if (!scoreconv::testing::midoAvailable()) GTEST_SKIP() << "/usr/bin/python3 cannot import mido (python3-mido)";
    const std::filesystem::path midi = temp_.path() / "two_by_four.mid";
    // The setter returns the handle when it succeeds, which the tests check for each setter.
    EXPECT_EQ(mxmlSetPlaymode(h_.file, SCORECONV_MODE_RENDER), h_.file);
    CThreadProcParams params = block(midi.c_str());
    EXPECT_EQ(mxmlPlayProc(&params), 0);
    EXPECT_EQ(result_, 0);
    // A render ends with the state that says the file was written, and the mode stays set to
    // render afterwards.
    EXPECT_EQ(state_, SCORECONV_PLAY_STATE_FILE_WRITTEN);
    EXPECT_EQ(mxmlGetPlaymode(h_.file), SCORECONV_MODE_RENDER);
    // The position reached is the end of the score (within a play-time step).
    EXPECT_NEAR(static_cast<double>(mxmlGetPlayPosition(h_.file)), static_cast<double>(loadTime_), 2e5);

    // The MIDI file is read by mido, not by this library, so the test does not depend on the
    // library's own reader.
    const scoreconv::testing::MidoFile file = scoreconv::testing::readWithMido(midi, temp_.path());
    ASSERT_TRUE(file.read);
    EXPECT_EQ(file.type, 1);
    // Type 1 with three tracks: one named after the source file without its extension, then one
    // track per part, named after the part.
    EXPECT_EQ(file.tracks, 3);
    EXPECT_EQ(file.trackNames(), (std::vector<std::string>{"two_by_four", "Flute", "Oboe"}));
    // 2 parts of 4 notes, all C5, make 8 note-ons on key 72, the key for C in octave 5 where 60 is
    // middle C.
    EXPECT_EQ(file.noteOnsPerKey(), (std::map<int, int>{{72, 8}}));
    int offs = 0;
    for (const scoreconv::testing::MidoEvent& e : file.events) offs += e.noteOff() ? 1 : 0;
    // Each note-on has its note-off, 8 in all, whether the file writes it as a note-off or as a
    // note-on of velocity 0 as mido reports it.
    EXPECT_EQ(offs, 8);
}

TEST_F(ExportsPlay, ARealTimePlayStoppedMidWayLeavesEveryNoteOff) {
    // A capture output records what the play sends in place of a real device.
    scMidiOut* out = scoreconvCreateCaptureMidiOut();
    ASSERT_NE(out, nullptr);
    // The capture output made by the export is a platform::CaptureMidiOut, so the test reads the
    // notes from it directly.
    const auto& capture = dynamic_cast<const platform::CaptureMidiOut&>(*out);
    CThreadProcParams params = block();
    // Starts the play on its own thread and returns at once; mxmlGetThread then gives that thread
    // until the play ends.
    ASSERT_EQ(mxmlPlayFile(h_.file, &params, out), 0);
    ASSERT_NE(mxmlGetThread(h_.file), nullptr);
    // One procedure at a time.
    EXPECT_EQ(mxmlPlayFile(h_.file, &params, out), SCORECONV_ERR_STOPPED);
    int64_t time = 0;
    EXPECT_EQ(mxmlGetPlaytime(h_.file, &time), SCORECONV_ERR_STOPPED);
    EXPECT_FALSE(mxmlPlayEinstimmung(h_.file));
    int otherResult = 1;
    // A separate block, so the refused call cannot disturb the running play's result, state or
    // play time.
    CThreadProcParams other = block();
    other.result = &otherResult;
    other.state = nullptr;
    other.playTime = &time;
    EXPECT_EQ(mxmlPlayProc(&other), SCORECONV_ERR_STOPPED);
    // The refused procedure writes its error into its own result slot as well as returning it.
    EXPECT_EQ(otherResult, SCORECONV_ERR_STOPPED);

    // Stopped once the first notes sound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto sounding = [&] {
        const auto notes = captureNotes(capture);
        return std::any_of(notes.begin(), notes.end(), [](const auto& n) { return n.on(); });
    };
    while (!sounding() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Written to the signal field whose address the handle received when it was made; the running
    // play sees it and stops.
    h_.signal = SCORECONV_SIGNAL_STOP;
    // The thread handle goes back to null when the play has ended.
    while (mxmlGetThread(h_.file) != nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(mxmlGetThread(h_.file), nullptr);
    EXPECT_EQ(result_, SCORECONV_ERR_STOPPED);
    // When the play stops after its first notes, exactly the two first notes, one per part, have
    // sounded, and each of them was ended.
    EXPECT_EQ(expectEveryNoteEnded(captureNotes(capture)), 2);  // both parts' first note
    EXPECT_EQ(scoreconvCaptureCount(out), capture.count());
    EXPECT_GT(mxmlGetPlayPosition(h_.file), 0);
    // The position stops somewhere inside the score, past the start and before its end.
    EXPECT_LT(mxmlGetPlayPosition(h_.file), loadTime_);
    scoreconvDestroyCaptureMidiOut(out);
}

TEST_F(ExportsPlay, TempoSettingsChangeThePlayTime) {
    struct Row {
        const char* name;
        uint8_t mode;
        int32_t add;
        int32_t abs;
        double seconds;
    };
    // The unmarked score plays at 120: adding 120 gives 240 and halves 8 s to 4 s, subtracting 60
    // gives 60 and doubles it to 16 s, and an absolute 240 gives 4 s.
    const Row rows[] = {
        {"the score's tempo plus 120", 1, 120, -1, 4.0},
        {"the score's tempo minus 60", 1, -60, -1, 16.0},
        {"an absolute 240", 0, 0, 240, 4.0},
        {"absolute -1 is 120", 0, 0, -1, 8.0},
    };
    // The rows run with the tempo rule among the play conditions.
    h_.file->controls.addPlayConditions(scoreconv::kCondTempoRule);
    for (const Row& row : rows) {
        EXPECT_EQ(mxmlSetTempoMode(h_.file, row.mode), h_.file);
        EXPECT_EQ(mxmlSetTempoAdd(h_.file, row.add), h_.file);
        EXPECT_EQ(mxmlSetTempoAbs(h_.file, row.abs), h_.file);
        EXPECT_EQ(mxmlGetTempoMode(h_.file), row.mode) << row.name;
        EXPECT_EQ(mxmlGetTempoAdd(h_.file), row.add) << row.name;
        EXPECT_EQ(mxmlGetTempoAbs(h_.file), row.abs) << row.name;
        int64_t time = 0;
        ASSERT_EQ(mxmlGetPlaytime(h_.file, &time), 0) << row.name;
        // The play time comes back in 100-ns units, so dividing by 1e7 gives seconds, checked to
        // 0.1 s.
        EXPECT_NEAR(static_cast<double>(time) / 1e7, row.seconds, 0.1) << row.name;
    }
    // The position is kept as given and read back unchanged.
    EXPECT_EQ(mxmlSetPlayPosition(h_.file, 12345678), h_.file);
    EXPECT_EQ(mxmlGetPlayPosition(h_.file), 12345678);
}

TEST_F(ExportsPlay, TheTuneUpPlaysThroughTheFilesOutputAndEndsItsNotes) {
    platform::CaptureMidiOut out;
    // The tune-up plays through the handle's own output, which the test points at a capture object
    // on its stack.
    h_.file->midiOut = &out;
    // Switched off: nothing to do, and that is no failure.
    EXPECT_TRUE(mxmlPlayEinstimmung(h_.file));
    EXPECT_EQ(out.count(), 0u);
    h_.file->controls.addPlayConditions(scoreconv::kCondTuneUp);
    h_.file->einstimmung.Type = 2;  // a chord
    h_.file->einstimmung.Zerlegt = 0;
    // Type, Zerlegt and Duration are set directly in the handle's tune-up settings before it is
    // turned on.
    h_.file->einstimmung.Duration = 10;
    EXPECT_TRUE(mxmlPlayEinstimmung(h_.file));
    // Some notes were sent, and every one of them was ended.
    EXPECT_GT(expectEveryNoteEnded(captureNotes(out)), 0);
}

// --- one procedure at a time, and never over the source -------------------------------

// While one procedure holds a file, every other one is refused with its code
// and leaves the file as it is.
TEST_F(ExportsPlay, EveryProcedureIsRefusedWhileAnotherHoldsTheFile) {
    scVxmlFile* vxml = vxmlNewFile(nullptr);
    ASSERT_NE(vxml, nullptr);
    const std::string tvrx = (temp_.path() / "x.tvrx").string();
    const std::string other = (temp_.path() / "other.xml").string();
    writeBytes(other, scoreXml(1, 1));
    // Holds the file the way a running procedure does, so every export below meets a file that is
    // already taken.
    ASSERT_TRUE(h_.file->tryEnterBusy());
    CThreadProcParams params = block();
    int64_t time = 0;
    struct Row {
        const char* name;
        std::function<bool()> refused;
    };
    // Every row expects a refusal: SCORECONV_ERR_STOPPED for most, SCORECONV_ERR_NOT_PRESENT for a
    // scan, false for the tune-up, and for destroy and init simply no effect.
    const Row rows[] = {
        {"mxmlConvertProc", [&] { return convert(h_.file, other, vxml, tvrx.c_str()) == SCORECONV_ERR_STOPPED; }},
        {"mxmlScanFile", [&] { return mxmlScanFile(h_.file, other.c_str(), nullptr) == SCORECONV_ERR_NOT_PRESENT; }},
        {"mxmlGetProps", [&] { return mxmlGetProps(h_.file, other.c_str()) == SCORECONV_ERR_STOPPED; }},
        {"mxmlPlayProc", [&] { return mxmlPlayProc(&params) == SCORECONV_ERR_STOPPED; }},
        {"mxmlPlayFile", [&] { return mxmlPlayFile(h_.file, &params, nullptr) == SCORECONV_ERR_STOPPED; }},
        {"mxmlGetPlaytime", [&] { return mxmlGetPlaytime(h_.file, &time) == SCORECONV_ERR_STOPPED; }},
        {"mxmlPlayEinstimmung", [&] { return !mxmlPlayEinstimmung(h_.file); }},
        {"mxmlDestroyFile", [&] { mxmlDestroyFile(&h_.file); return true; }},
        {"mxmlInitFile", [&] { mxmlInitFile(&h_.file, 0); return true; }},
    };
    // After every row the loaded score of 2 parts, with its stave count of 3, must still be in
    // place.
    for (const Row& row : rows) {
        EXPECT_TRUE(row.refused()) << row.name;
        EXPECT_FALSE(mxmlFnScannedIsEmpty(h_.file)) << row.name;
        EXPECT_EQ(mxmlGetStaveNum(h_.file), 3) << row.name;
    }
    // The refused conversion did not create its tvrx target.
    EXPECT_FALSE(std::filesystem::exists(tvrx));
    // None of the refused calls started a thread.
    EXPECT_EQ(mxmlGetThread(h_.file), nullptr);
    // Once the file is let go, the same calls work again.
    h_.file->leaveBusy();
    EXPECT_EQ(mxmlGetPlaytime(h_.file, &time), 0);
    mxmlDestroyFile(&h_.file);
    EXPECT_TRUE(mxmlFnScannedIsEmpty(h_.file));
    vxmlFreeFile(&vxml);
}

// Two host threads run scans and conversions on one handle at once: each
// call either runs alone or is refused, and nothing is freed under a walk
// (the sanitizer build sees any use after free).
TEST(ExportsThreads, ConcurrentScansAndConversionsNeverShareTheFile) {
    TempFolder temp;
    const std::string a = (temp.path() / "a.xml").string();
    const std::string b = (temp.path() / "b.xml").string();
    // The two sources differ in both part count and length, so a load that mixed them up would
    // show in the stave count.
    writeBytes(a, scoreXml(6, 40));
    writeBytes(b, scoreXml(3, 60));
    MxmlHandle h(SCORECONV_MODE_REAL_TIME);
    ASSERT_NE(h.file, nullptr);
    std::atomic<int> unexpected{0};
    // Each caller runs 25 calls; 0 is success, and SCORECONV_ERR_STOPPED or
    // SCORECONV_ERR_NOT_PRESENT is a refusal because another call holds the file.
    const auto hammer = [&](bool scans) {
        for (int i = 0; i < 25; ++i) {
            // Alternating sources make every scan load anew.
            const std::string& path = i % 2 == 0 ? a : b;
            // Two scanners, one on the main thread and one on the first thread, and one converter
            // on the second thread all use the one handle.
            const int rc = scans ? mxmlScanFile(h.file, path.c_str(), nullptr) : convert(h.file, path);
            // Counted in an atomic, since all three callers may fail at the same moment.
            if (rc != 0 && rc != SCORECONV_ERR_STOPPED && rc != SCORECONV_ERR_NOT_PRESENT) ++unexpected;
        }
    };
    std::thread first(hammer, true);
    std::thread second(hammer, false);
    hammer(true);
    first.join();
    second.join();
    EXPECT_EQ(unexpected.load(), 0);
    // The handle is whole afterwards.
    EXPECT_EQ(convert(h.file, b), 0);
    EXPECT_EQ(mxmlGetStaveNum(h.file), 4);
}

// Freeing a handle while a scan loads on its worker stops the load, waits for
// it and only then frees.
TEST(ExportsThreads, FreeingDuringAScanWaitsForTheScan) {
    TempFolder temp;
    const std::string big = (temp.path() / "big.xml").string();
    // 24 parts of 300 measures make the load last long enough for the free to arrive while it is
    // still running.
    writeBytes(big, scoreXml(24, 300));
    for (int round = 0; round < 3; ++round) {
        scMxmlFile* file = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, nullptr, 480, "t", nullptr);
        ASSERT_NE(file, nullptr);
        std::atomic<bool> started{false};
        int result = 1;
        // The thread gets its own copy of the handle pointer, because mxmlFreeFile nulls file on
        // the main thread.
        std::thread scanner([&, target = file] {
            started = true;
            int64_t time = 0;
            result = mxmlScanFile(target, big.c_str(), &time);
        });
        while (!started) std::this_thread::yield();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (mxmlGetThread(file) == nullptr && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Waits 0, 5 and 10 ms in the three rounds, so the free lands at different points of the
        // load.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        mxmlFreeFile(&file);
        EXPECT_EQ(file, nullptr);
        scanner.join();
        // The scan either finished before the free or was stopped by it; no other result is
        // allowed.
        EXPECT_TRUE(result == 0 || result == SCORECONV_ERR_STOPPED) << result;
    }
}

// A conversion or a render whose target is the source file itself (by the
// same name, a symbolic link or a hard link) is refused before anything is
// written, and the user's score stays as it was.
TEST_F(ExportsPlay, ATargetThatIsTheSourceIsRefused) {
    const std::string original = readBytes(source_);
    const std::filesystem::path symlink = temp_.path() / "link.xml";
    const std::filesystem::path hardlink = temp_.path() / "hard.xml";
    std::filesystem::create_symlink(source_, symlink);
    std::filesystem::create_hard_link(source_, hardlink);
    const std::filesystem::path sameByDots = temp_.path() / "." / source_.filename();
    // The same file under four names: its own path, a symbolic link, a hard link, and a path with
    // "." in it.
    for (const std::filesystem::path& target : {source_, symlink, hardlink, sameByDots}) {
        // Rendering: the loaded score is source_.
        EXPECT_EQ(mxmlSetPlaymode(h_.file, SCORECONV_MODE_RENDER), h_.file);
        CThreadProcParams params = block(target.c_str());
        // The render is refused with SCORECONV_ERR_CREATE and the source's bytes stay the same.
        EXPECT_EQ(mxmlPlayProc(&params), SCORECONV_ERR_CREATE) << target;
        EXPECT_EQ(readBytes(source_), original) << target;

        // A fresh handle for each target, so a refused conversion cannot affect the next pass.
        MxmlHandle converter(SCORECONV_MODE_TVRXML);
        scVxmlFile* vxml = vxmlNewFile(nullptr);
        EXPECT_EQ(convert(converter.file, source_.string(), vxml, target.c_str()), -1407 /* not written */) << target;
        EXPECT_EQ(readBytes(source_), original) << target;
        vxmlFreeFile(&vxml);
    }
    // The link is still a link, so the refused write did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_symlink(symlink));
    // Another target is written as ever.
    const std::filesystem::path out = temp_.path() / "out.mid";
    // The render mode set in the loop is still on, so this block renders to a new MIDI file, which
    // is written.
    CThreadProcParams params = block(out.c_str());
    EXPECT_EQ(mxmlPlayProc(&params), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
