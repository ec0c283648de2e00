// The update check against a web server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "local_http_server.h"
#include "platform/ini_file.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "scripted_update_ui.h"
#include "string_table.h"
#include "update_archive.h"
#include "update_checker.h"
#include "zip_fixture.h"

namespace infokit {
namespace {

using namespace std::chrono_literals;
using platform::testing::readBytes;
using platform::testing::writeBytes;
using testing::ZipEntry;

// This is the build passed as the installed one to every check. A published "3.0-58" is one build
// newer, and "3.0-57" is the same build.
constexpr int kInstalledBuild = 57;

// A process id that no longer runs: the host has ended.
unsigned endedProcess() {
    // A child is forked that exits at once and is reaped with waitpid. Its pid then names no
    // running process unless the system reuses it. An updater waiting for that "host" can go on at
    // once.
    const pid_t pid = ::fork();
    // _exit leaves the child without running the forked copy's exit handlers or test framework
    // teardown.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<unsigned>(pid);
}

// This builds an update description in section [Uplift] with CRLF line ends and two listed files,
// the second with a backslash path. extra is appended after the file list: ini("3.0-58") publishes
// build 58 of major 3.
std::string ini(const std::string& version, const std::string& extra = {}) {
    return "[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=" + version +
           "\r\nFileNum=2\r\nFile01=data.txt\r\nFile02=sub\\notes.txt\r\n" + extra;
}

// Each entry has a name, its bytes and optionally a mode. The two programs are stored with S_IFREG
// | 0755 so they unpack executable. "sub/notes.txt" is the entry that the description's File02
// names with a backslash.
std::vector<ZipEntry> archiveEntries() {
    return {{"uplift", "updater", S_IFREG | 0755}, {"libinfokit.so", "new library"}, {"infokitreg", "writer", S_IFREG | 0755},
            {"data.txt", "new data"}, {"sub/notes.txt", "new notes"}};
}

// Members are built in declaration order. www_, server_ and store_ all depend on temp_, and
// server_ on www_, so the order of the declarations below must stay.
class InfoKitUpdateCheck : public ::testing::Test {
protected:
    // SetUp points the UpliftServer setting at the local server, so the checker's requests reach
    // www_. It describes the installed program and sets the interval to every start, so each check
    // looks unless a test changes it.
    void SetUp() override {
        // The updaters these tests start find no screen to tell a user on.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(server_.running());
        store_.createKey(platform::Hive::User, std::string(platform::kProgramSettingsKey) + "\\Uplift")
            .writeString("UpliftServer", server_.url());
        host_.displayName = "Tavrena Orvendo";
        host_.versionText = "3.0";
        host_.productCode = "TOR300";
        host_.productIndex = 0;
        // Language 5 has the URL code "US", which is why published() ends in "US".
        host_.language = 5;
        host_.hostPath = temp_.path() / "program" / "qvp3";
        // This process id is only passed on by the recording start function. Tests that really
        // start the updater replace it with endedProcess().
        host_.hostProcessId = 4242;
        host_.programKey = std::string(platform::kProgramSettingsKey);
        // The window value 77 reappears as the updater's first argument.
        host_.window = 77;
        setFrequency(UpdateFrequency::EveryStart);
    }
    // The environment reads the clock from now_, so a test can move time forward. The start
    // function records the program, its arguments and the folder instead of running anything, and
    // reports success. iniTimeout bounds the wait for the description.
    UpdateEnvironment env() {
        UpdateEnvironment e;
        e.store = &store_;
        e.updateFolder = temp_.path() / "update";
        e.now = [this] { return now_; };
        e.start = [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder) {
            started_.push_back(program.string());
            for (const std::string& arg : args) started_.push_back(arg);
            startedIn_ = folder;
            return true;
        };
        e.updater = temp_.path() / "program" / "uplift";
        e.iniTimeout = 2s;
        e.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        return e;
    }
    // The description path is made of the display name with spaces turned into underscores, "30"
    // for version "3.0" and the URL code of language 5, as the requests checked below show.
    std::filesystem::path published() { return www_ / "Tavrena_Orvendo" / "30" / "US"; }
    // The description names the archive's SHA-256 unless it names one itself.
    void publish(const std::string& description, const std::vector<ZipEntry>& entries = archiveEntries()) {
        // The archive is written before the description because the appended digest is read from
        // the zip on disk.
        std::filesystem::create_directories(published());
        ASSERT_TRUE(testing::writeZip(published() / "uplift.zip", entries));
        const bool named = description.find("ArchiveSHA256=") != std::string::npos;
        // Unless the caller wrote its own ArchiveSHA256 line, the archive's real digest is
        // appended, so most tests publish a matching pair.
        writeBytes(published() / "uplift.ini",
                   named ? description : description + "ArchiveSHA256=" + fileSha256(published() / "uplift.zip") + "\r\n");
    }
    void setFrequency(UpdateFrequency f) { UpdateSettings(store_, host_.programKey).setFrequency(static_cast<int>(f)); }
    std::optional<UpdateDate> lastCheck() { return UpdateSettings(store_, host_.programKey).lastCheck(); }
    // Each call builds a fresh UpdateChecker. Only the settings store, the UI record, started_ and
    // the server's request log carry over between checks. checkFromExport is the start-up check
    // and checkForced the one asked for.
    bool checkAtStart() { return UpdateChecker(host_, env(), ui_).checkFromExport(kInstalledBuild); }
    bool checkAsked() { return UpdateChecker(host_, env(), ui_).checkForced(kInstalledBuild); }

    platform::testing::TempFolder temp_;
    std::filesystem::path www_ = temp_.path() / "www";
    testing::LocalHttpServer server_{www_};
    platform::SettingsStore store_{temp_.path() / "config"};
    UpdateHost host_;
    testing::ScriptedUpdateUi ui_;
    std::vector<std::string> started_;
    std::filesystem::path startedIn_;
    // now_ lies 10 hours into a fixed day, which lets the interval rows subtract hours and whole
    // days from it.
    std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::March / 15 / 2026} + 10h;
};

// The default script answers Yes throughout. The check asks whether to look, whether to download
// 3.0-58, and whether to install, in that order, and the searching window is gone at the end.
TEST_F(InfoKitUpdateCheck, NewerBuildIsAskedForDownloadedUnpackedAndHandedToTheUpdater) {
    publish(ini("3.0-58"));
    UpdateChecker checker(host_, env(), ui_);
    ASSERT_TRUE(checker.checkFromExport(kInstalledBuild));
    EXPECT_TRUE(checker.updaterStarted());
    ASSERT_EQ(ui_.questions.size(), 3u);
    EXPECT_EQ(ui_.questions[0], formatText(5, txt::kAskCheckNow, {"Tavrena Orvendo"}));
    EXPECT_EQ(ui_.questions[1], formatText(5, txt::kAskDownload, {"3.0-58"}));
    EXPECT_EQ(ui_.questions[2], text(5, txt::kReadyToInstall));
    EXPECT_EQ(ui_.shown, (std::vector<std::string>{"searching", "download"}));
    EXPECT_FALSE(ui_.searchingNow);
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_NE(std::find(ui_.progressTexts.begin(), ui_.progressTexts.end(), text(5, txt::kUnpacking)),
              ui_.progressTexts.end());
    // The first progress line reports zero of zero megabytes. By the end, position and range
    // agree, so the bar was filled.
    EXPECT_TRUE(ui_.progressTexts.front().starts_with("Downloaded 0.00 MB of 0.00 MB ("));
    EXPECT_EQ(ui_.lastPosition, ui_.lastRange);

    const auto folder = temp_.path() / "update";
    EXPECT_EQ(readBytes(folder / "sub" / "notes.txt"), "new notes");
    EXPECT_EQ(readBytes(folder / "libinfokit.so"), "new library");
    // The archive is deleted once unpacked; only its files remain in the update folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "uplift.zip"));
    // The program's own updater, not the archive's, works in the update folder.
    EXPECT_EQ(started_, (std::vector<std::string>{(temp_.path() / "program" / "uplift").string(), "77",
                                                  host_.hostPath.string(), "0", "4242", host_.programKey, "5"}));
    EXPECT_EQ(startedIn_, folder);
    // The archive's own updater was unpacked into the update folder but is not the one started.
    EXPECT_EQ(readBytes(folder / "uplift"), "updater");
    // Exactly two requests go out, the description first and then the archive.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/Tavrena_Orvendo/30/US/uplift.ini",
                                                           "/Tavrena_Orvendo/30/US/uplift.zip"}));
}

// Only a build above 57 within major 3, or a higher minor, is offered. The same or an older build
// is answered with a message that nothing was found. Another major version ends the check without
// a word.
TEST_F(InfoKitUpdateCheck, OnlyNewerBuildsOfTheSameMajorAreOffered) {
    struct Row {
        const char* version;
        bool offered;
        bool toldNothingFound;
    };
    const Row rows[] = {
        {"3.0-57", false, true},  // the installed build
        {"3.0-12", false, true},
        {"3.1-1", true, false},   // a newer minor version
        {"4.0-99", false, false},  // another major version: ignored silently
        {"2.9-99", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        // Each row republishes over the previous one in the same folder.
        publish(ini(row.version));
        ui_ = {};
        ui_.yesNo = {false};  // no download
        started_.clear();
        // Deleting the stored date lets the lastCheck() test below see only what this row stored.
        store_.createKey(platform::Hive::User, host_.programKey + "\\Uplift").deleteValue("UpliftDate");
        EXPECT_FALSE(checkAtStart());
        // An offer adds the download question after the question whether to look.
        EXPECT_EQ(ui_.questions.size(), row.offered ? 2u : 1u);
        EXPECT_EQ(ui_.messages.size(), row.toldNothingFound ? 1u : 0u);
        // A date is stored when nothing was offered. A declined offer leaves none.
        EXPECT_EQ(lastCheck().has_value(), !row.offered);
        EXPECT_TRUE(started_.empty());
    }
}

// The hint is shown even though build 50 is older than the installed 57, and it needs no message.
TEST_F(InfoKitUpdateCheck, HintOfANewerVersionAndTheFullVersionOffer) {
    publish(ini("3.0-50", "NewVersionHint=Version 4 is out\r\nNewVersionLink=https://x.example/4\r\n"));
    EXPECT_FALSE(checkAtStart());
    EXPECT_EQ(ui_.shown.back(), "new version: Version 4 is out");
    EXPECT_TRUE(ui_.messages.empty());

    publish(ini("3.0-60", "OnlyFull=1\r\nOnlyFullText=Buy it\r\nOnlyFullURL=https://x.example/buy\r\n"));
    UpdateChecker checker(host_, env(), ui_);
    // With the only-full window confirmed the check reports true, but no updater starts, so the
    // host is not told to end.
    EXPECT_TRUE(checker.checkFromExport(kInstalledBuild));  // confirmed, but nothing to install
    EXPECT_FALSE(checker.updaterStarted()) << "the host must not end for it";
    EXPECT_EQ(ui_.shown.back(), "only full");
    ui_.onlyFullOk = false;
    // When the only-full window is not confirmed the check reports false, and no download window
    // ever opens.
    EXPECT_FALSE(checkAtStart());
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(std::count(ui_.shown.begin(), ui_.shown.end(), "download"), 0);
}

// Every row publishes the installed build, so no check returns true. The rows differ only in
// whether the server is asked at all.
TEST_F(InfoKitUpdateCheck, CheckIntervalIsHonoured) {
    publish(ini("3.0-57"));
    struct Row {
        UpdateFrequency frequency;
        std::chrono::hours sinceLastCheck;  // from the start of the day of the last check
        bool looks;
    };
    const Row rows[] = {
        {UpdateFrequency::Daily, 10h, false},  // same day
        {UpdateFrequency::Daily, 34h, true},
        {UpdateFrequency::Weekly, 3 * 24h, false},
        {UpdateFrequency::Weekly, 8 * 24h, true},
        {UpdateFrequency::Monthly, 29 * 24h, false},
        {UpdateFrequency::Monthly, 31 * 24h, true},
        {UpdateFrequency::Never, 100 * 24h, false},
        {UpdateFrequency::EveryStart, 10h, true},  // even twice a day
    };
    for (const Row& row : rows) {
        // The trace value is the frequency times 1000 plus the hours, so each row prints a
        // distinct number.
        SCOPED_TRACE(static_cast<int>(row.frequency) * 1000 + row.sinceLastCheck.count());
        setFrequency(row.frequency);
        // For 34 hours, now_ minus 34 hours plus 10 hours is 10:00 on the day before. Flooring
        // gives that day, so Daily looks. For 10 hours it floors to the same day, and Daily stays
        // quiet.
        const auto lastDay = std::chrono::floor<std::chrono::days>(now_ - row.sinceLastCheck + 10h);
        UpdateSettings(store_, host_.programKey).setLastCheck(dateOf(lastDay));
        const auto before = server_.requests().size();
        ui_ = {};
        EXPECT_FALSE(checkAtStart());
        // A look is exactly one request, for the description, since no newer build is offered.
        EXPECT_EQ(server_.requests().size() - before, row.looks ? 1u : 0u);
        EXPECT_EQ(ui_.questions.size(), row.looks ? 1u : 0u);
    }
}

TEST_F(InfoKitUpdateCheck, DailyLooksOnceADay) {
    publish(ini("3.0-57"));
    setFrequency(UpdateFrequency::Daily);
    // The first look stores the day of now_ as day, month and year.
    EXPECT_FALSE(checkAtStart());
    EXPECT_EQ(lastCheck(), (UpdateDate{15, 3, 2026}));
    // The second check on the same day asks nothing and sends no request.
    EXPECT_FALSE(checkAtStart());
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(ui_.questions.size(), 1u);
    // A day later the interval has passed, and the server is asked again.
    now_ += 24h;
    EXPECT_FALSE(checkAtStart());
    EXPECT_EQ(server_.requests().size(), 2u);
}

// Whoever asked for the look hears how it failed: the user who said Yes at
// start-up as the one who asked in the settings dialog, with the searching
// notice gone first. Only a Yes stored once for all keeps the start quiet.
TEST_F(InfoKitUpdateCheck, FailuresAreToldUnlessTheAnswerWasStored) {
    // Two descriptions are published under prefixes of their own: one that is not a description,
    // and a valid one under "slow". Each row points the server setting at a prefix or address.
    writeBytes(www_ / "broken" / "Tavrena_Orvendo" / "30" / "US" / "uplift.ini", "<html>not found</html>");
    writeBytes(www_ / "slow" / "Tavrena_Orvendo" / "30" / "US" / "uplift.ini", ini("3.0-58"));
    struct Row {
        const char* what;
        std::string server;
        const char* reason;
    };
    const Row rows[] = {
        {"404", server_.url() + "/missing", "404"},
        {"unreachable", "http://127.0.0.1:1", "127.0.0.1"},
        {"malformed", server_.url() + "/broken", "[Uplift]"},
        {"time-out", server_.url() + "/slow", "timed out"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        store_.createKey(platform::Hive::User, host_.programKey + "\\Uplift").writeString("UpliftServer", row.server);
        ui_ = {};
        // Both the start-up check and the asked check must report false and show one message each,
        // beginning with the nothing-found text and naming the row's reason.
        EXPECT_FALSE(checkAtStart());
        EXPECT_FALSE(checkAsked());
        ASSERT_EQ(ui_.messages.size(), 2u);
        for (const std::string& message : ui_.messages) {
            EXPECT_TRUE(message.starts_with(text(5, txt::kNothingFound))) << message;
            EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        }
        EXPECT_EQ(ui_.messagesWhileSearching, 0);
        EXPECT_FALSE(ui_.searchingNow);
        EXPECT_TRUE(started_.empty());
    }
    // A stored Yes for the product code silences the start-up check against the last row's failing
    // server. The asked check still shows its one message.
    UpdateSettings(store_, host_.programKey).storeAnswer("TOR300", true);
    ui_ = {};
    EXPECT_FALSE(checkAtStart());
    EXPECT_TRUE(ui_.questions.empty());
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_FALSE(checkAsked());
    EXPECT_EQ(ui_.messages.size(), 1u);
}

TEST_F(InfoKitUpdateCheck, HostileOrCancelledDownloadsInstallNothing) {
    // The added entry climbs out of the update folder with "../..". Its presence makes the whole
    // download fail.
    auto hostile = archiveEntries();
    hostile.push_back({"../../escaped", "x"});
    publish(ini("3.0-58"), hostile);
    EXPECT_FALSE(checkAtStart());
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages[0].starts_with(text(5, txt::kDownloadFailed)));
    // Not even the entries that would have been fine are unpacked, and nothing lands outside the
    // update folder.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "update" / "uplift"));
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "escaped"));

    publish(ini("3.0-58"));
    ui_ = {};
    // The script cancels in the progress window. The check then shows no further message and
    // starts nothing.
    ui_.cancelDownload = true;
    EXPECT_FALSE(checkAtStart());
    EXPECT_TRUE(ui_.messages.empty());  // the progress window said so
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "update" / "uplift"));
    EXPECT_TRUE(started_.empty());
}

// The archive is unpacked only when it matches the SHA-256 its description
// names (in either case); otherwise the user is told in their language, and
// nothing of it stays or is started. A description that names none is not
// downloaded from at all.
TEST_F(InfoKitUpdateCheck, ArchiveMustMatchTheCheckSumOfItsDescription) {
    // A zip with other content gives a well-formed digest that does not belong to the published
    // archive.
    ASSERT_TRUE(testing::writeZip(temp_.path() / "other.zip", {{"uplift", "another updater"}}));
    const std::string otherSum = fileSha256(temp_.path() / "other.zip");
    struct Row {
        const char* what;
        std::string sumLine;  // empty: the archive's own
        int language;
        bool fetched;  // the archive was downloaded
        bool installs;
    };
    const Row rows[] = {
        {"another archive's sum", "ArchiveSHA256=" + otherSum + "\r\n", 5, true, false},
        {"told in German", "ArchiveSHA256=" + otherSum + "\r\n", 1, true, false},
        {"no sum", "ArchiveSHA256=\r\n", 5, false, false},
        {"not a sum", "ArchiveSHA256=" + otherSum.substr(1) + "\r\n", 5, false, false},
        {"the archive's own", "", 5, true, true},
        {"the archive's own in capitals", "upper", 5, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host_.language = row.language;
        // Language 1 reads its description under "DE", the others under "US".
        const std::filesystem::path published = www_ / "Tavrena_Orvendo" / "30" / (row.language == 1 ? "DE" : "US");
        std::filesystem::create_directories(published);
        ASSERT_TRUE(testing::writeZip(published / "uplift.zip", archiveEntries()));
        std::string sumLine = row.sumLine;
        // The two rows that want the archive's own digest fill it in here, once in capitals,
        // showing that the comparison ignores case.
        if (sumLine.empty() || sumLine == "upper") {
            std::string sum = fileSha256(published / "uplift.zip");
            if (sumLine == "upper") std::transform(sum.begin(), sum.end(), sum.begin(), ::toupper);
            sumLine = "ArchiveSHA256=" + sum + "\r\n";
        }
        writeBytes(published / "uplift.ini", ini("3.0-58", sumLine));
        ui_ = {};
        started_.clear();
        const auto before = server_.requests().size();
        EXPECT_EQ(checkAtStart(), row.installs);
        const auto folder = temp_.path() / "update";
        // Whether it matched or not, the zip does not stay in the update folder.
        EXPECT_FALSE(std::filesystem::exists(folder / "uplift.zip"));
        EXPECT_EQ(std::filesystem::exists(folder / "data.txt"), row.installs);
        EXPECT_EQ(started_.empty(), !row.installs);
        // A fetched archive means two requests. Otherwise only the description is requested.
        EXPECT_EQ(server_.requests().size() - before, row.fetched ? 2u : 1u);
        if (row.installs) {
            EXPECT_TRUE(ui_.messages.empty());
            continue;
        }
        ASSERT_EQ(ui_.messages.size(), 1u);
        EXPECT_TRUE(ui_.messages[0].starts_with(text(row.language, txt::kDownloadFailed))) << ui_.messages[0];
        if (row.fetched) {
            // A mismatch reads: the failed-download text, a blank line, then the reason text
            // filled with the mismatch text, all in the row's language.
            EXPECT_EQ(ui_.messages[0], text(row.language, txt::kDownloadFailed) + "\n\n" +
                                           formatText(row.language, txt::kReason,
                                                      {text(row.language, txt::kArchiveMismatch)}));
        }
    }
    // The German and English mismatch texts differ, so the German row proves the message follows
    // the host's language.
    EXPECT_NE(text(1, txt::kArchiveMismatch), text(5, txt::kArchiveMismatch));
}

// A list of files that cannot be unpacked makes the archive useless: it is
// not fetched, so nothing of it is left in the update folder, and the user
// is told why.
TEST_F(InfoKitUpdateCheck, AnUnusableFileListFetchesNoArchive) {
    // Each row is a file list that cannot be unpacked, paired with the reason the message must
    // quote: a missing or zero count, a listed number without its name, and a name climbing out
    // with "..".
    const struct {
        const char* list;
        const char* reason;
    } rows[] = {
        {"FileNum=0\r\n", "\"FileNum\" is missing or 0"},
        {"", "\"FileNum\" is missing or 0"},
        {"FileNum=2\r\nFile01=data.txt\r\n", "\"File02\" is missing"},
        {"FileNum=1\r\nFile01=..\\escaped.txt\r\n", "unsafe file name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        // publish still writes the archive and appends its digest, so only the bad list can stop
        // the fetch.
        publish(std::string("[Uplift]\r\nAppName=Tavrena Orvendo\r\nVersion=3.0-58\r\n") + row.list);
        ui_ = {};
        const auto before = server_.requests();
        EXPECT_FALSE(checkAtStart());
        const auto after = server_.requests();
        // Only the requests of this row are compared, by skipping as many as were logged before
        // it: the description alone.
        EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
                  std::vector<std::string>{"/Tavrena_Orvendo/30/US/uplift.ini"});
        EXPECT_FALSE(std::filesystem::exists(temp_.path() / "update" / "uplift.zip"));
        ASSERT_EQ(ui_.messages.size(), 1u);
        EXPECT_TRUE(ui_.messages[0].starts_with(text(5, txt::kDownloadFailed))) << ui_.messages[0];
        EXPECT_NE(ui_.messages[0].find(row.reason), std::string::npos) << ui_.messages[0];
        EXPECT_TRUE(started_.empty());
    }
}

// A version that cannot be read offers nothing: the check says so in the
// user's language, with the version, at start-up as when asked for.
TEST_F(InfoKitUpdateCheck, AnUnreadableVersionIsToldWithTheVersion) {
    // The rows are: a version without a build, no number at all, an empty build, an empty version,
    // an extra part, and trailing letters in German.
    const struct {
        const char* version;
        int language;
    } rows[] = {
        {"3.0", 5}, {"three", 5}, {"3.0-", 5}, {"", 5}, {"3.0-58-2", 5}, {"3.0-58x", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        host_.language = row.language;
        const std::filesystem::path published = www_ / "Tavrena_Orvendo" / "30" / (row.language == 1 ? "DE" : "US");
        writeBytes(published / "uplift.ini", ini(row.version));
        ui_ = {};
        EXPECT_FALSE(checkAtStart());
        EXPECT_FALSE(checkAsked());
        // The message is the nothing-found text, a blank line, then the unreadable-version text
        // filled with the version exactly as published.
        const std::string told = text(row.language, txt::kNothingFound) + "\n\n" +
                                 formatText(row.language, txt::kUnreadableVersion, {row.version});
        // The start-up and the asked check tell the same message. Only the start-up check asks
        // first.
        EXPECT_EQ(ui_.messages, (std::vector<std::string>{told, told}));
        EXPECT_EQ(ui_.questions.size(), 1u) << "only the question at start";
        EXPECT_FALSE(ui_.searchingNow);
        EXPECT_TRUE(started_.empty());
    }
    EXPECT_NE(text(1, txt::kUnreadableVersion), text(5, txt::kUnreadableVersion));
}

// A digest of the standard's own examples, and of a file that is not there.
TEST_F(InfoKitUpdateCheck, Sha256OfAFile) {
    // The million-byte input spans many 64-byte blocks of the digest, not just the final padded
    // one.
    const struct {
        std::string bytes;
        const char* sum;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& row : rows) {
        writeBytes(temp_.path() / "file", row.bytes);
        EXPECT_EQ(fileSha256(temp_.path() / "file"), row.sum) << row.bytes.size();
    }
    // A file that cannot be read gives an empty string, not a digest.
    EXPECT_EQ(fileSha256(temp_.path() / "missing"), "");
}

TEST_F(InfoKitUpdateCheck, StoredAnswersAndTheWrongProgram) {
    publish(ini("3.0-58"));
    // A stored No ends the start-up check before anything is asked or requested.
    UpdateSettings(store_, host_.programKey).storeAnswer("TOR300", false);
    EXPECT_FALSE(checkAtStart());
    EXPECT_TRUE(ui_.questions.empty());
    EXPECT_TRUE(server_.requests().empty());

    UpdateSettings(store_, host_.programKey).storeAnswer("TOR300", true);
    // This description names another program and uses bare LF line ends, unlike ini().
    publish("[Uplift]\nAppName=Another Program\nVersion=3.0-58\n");
    EXPECT_FALSE(checkAtStart());
    EXPECT_TRUE(ui_.questions.empty());
    EXPECT_TRUE(ui_.messages.empty());  // the stored answer silences what follows
    ui_.firstAnswer = {true, true};
    UpdateSettings(store_, host_.programKey).storeAnswer("TOR300", true);
    // The asked check shows the wrong-program text as its only message, even with the stored Yes.
    EXPECT_FALSE(checkAsked());
    EXPECT_EQ(ui_.messages, (std::vector<std::string>{text(5, txt::kWrongAppName)}));
}

TEST_F(InfoKitUpdateCheck, AddressOfTheUpdate) {
    host_.displayName = "Tavrena & Co Player";
    host_.language = 1;
    UpdateChecker checker(host_, env(), ui_);
    // The base URL is the server setting, then the display name with its space, '&' and space
    // turned into three underscores, then "30", then the URL code.
    EXPECT_EQ(checker.baseUrl(), server_.url() + "/Tavrena___Co_Player/30/DE");
    // Without the server setting, kDefaultUpdateServer takes its place.
    store_.createKey(platform::Hive::User, host_.programKey + "\\Uplift").deleteValue("UpliftServer");
    host_.language = 10;
    EXPECT_EQ(UpdateChecker(host_, env(), ui_).baseUrl(), std::string(kDefaultUpdateServer) + "/Tavrena___Co_Player/30/UN");
    // Each language asks under its own code; English of no particular country under none.
    for (const auto& [language, code] : {std::pair<int, std::string>{0, ""}, {1, "DE"}, {3, "FN"}, {4, "SE"}, {5, "US"},
                                         {6, "GB"}, {7, "NL"}, {8, "CZ"}, {9, "PL"}, {10, "UN"}, {11, "FR"}, {12, "NO"}}) {
        host_.language = language;
        // Language 0 has an empty code, so its URL ends in "/30/".
        EXPECT_TRUE(UpdateChecker(host_, env(), ui_).baseUrl().ends_with("/Tavrena___Co_Player/30/" + code)) << language;
    }
    UpdateEnvironment e = env();
    e.serverUrl = "http://127.0.0.1:9/whole";
    // A serverUrl in the environment is taken as the whole base URL; no name, version or code is
    // added.
    EXPECT_EQ(UpdateChecker(host_, e, ui_).baseUrl(), "http://127.0.0.1:9/whole");
}

// The whole way: the program's updater (our own, built beside the test, in a
// copy of the program folder) waits for the host to end, installs the files
// of the update folder (the archive's updater among them, never run) and
// starts the program again.
TEST_F(InfoKitUpdateCheck, UpliftInstallsIntoACopyOfTheProgramFolder) {
    // The host is a shell script that writes "restarted" beside itself when run, so the test can
    // see it started again. The real updater binary is copied in next to it.
    const auto program = temp_.path() / "program";
    writeBytes(program / "qvp3", "#!/bin/sh\necho again > \"$(dirname \"$0\")/restarted\"\n");
    std::filesystem::permissions(program / "qvp3", std::filesystem::perms::owner_all);
    writeBytes(program / "uplift", readBytes(INFOKIT_UPLIFT));
    std::filesystem::permissions(program / "uplift", std::filesystem::perms::owner_all);
    writeBytes(program / "libinfokit.so", "old library");
    writeBytes(program / "data.txt", "old data");
    writeBytes(program / "kept.txt", "kept");
    const auto entries = archiveEntries();
    publish(ini("3.0-58"), entries);
    // The updater waits for the host to end; a pid already reaped lets it go on at once.
    host_.hostProcessId = endedProcess();
    UpdateEnvironment e = env();
    // startProgram really runs the updater instead of recording it.
    e.start = startProgram;
    ASSERT_TRUE(UpdateChecker(host_, e, ui_).checkFromExport(kInstalledBuild));
    EXPECT_TRUE(ui_.messages.empty());

    // The test polls up to 300 times at 50 ms, about 15 seconds, for the restart marker.
    for (int i = 0; i < 300 && !std::filesystem::exists(program / "restarted"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(program / "restarted")) << "the program was not started again";
    EXPECT_EQ(readBytes(program / "libinfokit.so"), "new library");
    EXPECT_EQ(readBytes(program / "data.txt"), "new data");
    EXPECT_EQ(readBytes(program / "sub" / "notes.txt"), "new notes");
    // A file the archive does not carry is left as it was.
    EXPECT_EQ(readBytes(program / "kept.txt"), "kept");
    // The archive's updater replaces the one in the program folder as a plain file and is never
    // run.
    EXPECT_EQ(readBytes(program / "uplift"), entries[0].bytes);
    // No temporary ".uplift-" file may remain in the program folder after the install.
    for (const auto& file : std::filesystem::directory_iterator(program)) {
        EXPECT_EQ(file.path().string().find(".uplift-"), std::string::npos) << "left behind: " << file.path();
    }
}

}  // namespace
}  // namespace infokit

namespace infokit {
namespace {

// With the backup switched on the program folder is saved before the update;
// the backup's updater brings it back, unless the backup is the newer build.
TEST_F(InfoKitUpdateCheck, BackupBeforeTheUpdateAndItsRestore) {
    // The previous QVP3_CONFIG_HOME is saved and restored at the end, since the variable is
    // pointed at the test's own config folder meanwhile.
    const std::optional<std::string> oldHome =
        std::getenv("QVP3_CONFIG_HOME") ? std::optional<std::string>(std::getenv("QVP3_CONFIG_HOME")) : std::nullopt;
    ::setenv("QVP3_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
    const auto program = temp_.path() / "program";
    writeBytes(program / "qvp3", "#!/bin/sh\necho again > \"$(dirname \"$0\")/restarted\"\n");
    std::filesystem::permissions(program / "qvp3", std::filesystem::perms::owner_all);
    writeBytes(program / "data.txt", "old data");
    writeBytes(program / "uplift", readBytes(INFOKIT_UPLIFT));
    std::filesystem::permissions(program / "uplift", std::filesystem::perms::owner_all);
    // A writer process from the built helper is handed to the environment. Making the backup
    // folder depends on it, as the last part shows.
    RegistryWriterProcess writer(INFOKIT_INFOKITREG, 0);
    UpdateEnvironment e = env();
    e.registryWriter = &writer;
    publish(ini("3.0-58"));

    UpdateChecker checker(host_, e, ui_);
    // Switching the backup on makes the "-Backup-" folder in the program folder right away.
    ASSERT_TRUE(checker.setBackup(true));
    EXPECT_TRUE(std::filesystem::is_directory(program / "-Backup-"));
    ASSERT_TRUE(checker.checkFromExport(kInstalledBuild));
    EXPECT_EQ(readBytes(program / "-Backup-" / "data.txt"), "old data");
    // The backup records the installed version as the version text, a dash and the build: "3.0"
    // and 57 give "3.0-57".
    EXPECT_EQ(platform::iniGetString(program / "-Backup-" / "Tavrena-software-Backup.ini", "Backup", "Version", ""),
              "3.0-57");
    EXPECT_FALSE(writer.running());  // stopped before the updater starts

    // The update went in (by hand here); the restore brings the old files back.
    writeBytes(program / "data.txt", "new data");
    // Each restore starts the real updater, which again needs a host that has already ended.
    host_.hostProcessId = endedProcess();
    e.start = startProgram;
    // The backup is of a newer build than the installed one: its updater restores nothing.
    EXPECT_TRUE(UpdateChecker(host_, e, ui_).restorePrevious(56));
    for (int i = 0; i < 300 && !std::filesystem::exists(program / "restarted"); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(program / "restarted"));
    EXPECT_EQ(readBytes(program / "data.txt"), "new data");
    // The marker is removed so the next poll waits for a new restart.
    std::filesystem::remove(program / "restarted");
    host_.hostProcessId = endedProcess();

    // With 58 installed, the backup of 57 is older, so the user is asked and the old data comes
    // back.
    ASSERT_TRUE(UpdateChecker(host_, e, ui_).restorePrevious(58));
    EXPECT_EQ(ui_.questions.back(), text(5, txt::kAskRestore));
    for (int i = 0; i < 300 && !std::filesystem::exists(program / "restarted"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(program / "restarted"));
    EXPECT_EQ(readBytes(program / "data.txt"), "old data");

    // Without a writer the backup folder cannot be made, and the user is told.
    std::filesystem::remove_all(program / "-Backup-");
    // This environment has no registry writer, so setBackup fails and shows the backup-folder
    // text.
    UpdateEnvironment none = env();
    EXPECT_FALSE(UpdateChecker(host_, none, ui_).setBackup(true));
    EXPECT_EQ(ui_.messages.back(), text(5, txt::kBackupFolderFailed));
    if (oldHome) {
        ::setenv("QVP3_CONFIG_HOME", oldHome->c_str(), 1);
    } else {
        ::unsetenv("QVP3_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace infokit
