// Probing plug-ins in the helper process and scanning folders of them: sound
// plug-ins answer who they are; plug-ins that refuse, crash or hang are
// marked bad while this process goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "platform_testing/killed_work.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/plugin_catalog.h"
#include "qvp3_audio/plugin_probe.h"
#include "qvp3_audio/plugin_scan.h"

namespace qvp3 {
namespace {

using namespace std::chrono_literals;

// The helper program's path is set at build time. Each probe here runs the plug-in inside that
// helper, so a crash or hang ends the helper while the test process goes on.
const std::filesystem::path kHelper = QVP3_VST_PROBE;
// A system folder of outside plug-ins. The tests use it only where it exists, so a run without it
// still checks the test plug-ins alone.
const std::filesystem::path kLsp = "/usr/lib/vst/lsp-plugins";

// Turns a test plug-in's base name into its built library, so "gain" becomes gain.so in
// QVP3_TEST_PLUGIN_DIR.
std::filesystem::path plugin(const std::string& name) {
    return std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (name + ".so");
}

// The unique id a test plug-in reports is a four-character code made of 'q', 'v', 't' and that
// plug-in's own letter, for example 'G' for gain.
std::int32_t testId(char variant) { return vst::fourCharCode('q', 'v', 't', variant); }

// Every test plug-in, a text file named like a library, and a path that does not exist go through
// the helper one by one. Each sound one must report its identity, and every other one a non-Ok
// status with a reason.
TEST(PlugInProbe, EachTestPlugInIsKnownOrMarkedBad) {
    platform::testing::TempFolder folder;
    // This file has the library extension but holds text, so loading it fails and the probe must
    // call it Refused.
    std::ofstream(folder.path() / "text.so") << "not a library\n";
    // In each case, id is the letter passed to testId, or zero where no identity is expected, and
    // synth is what isSynth must report.
    const struct {
        std::filesystem::path path;
        PlugInProbeStatus status;
        char id;
        bool synth;
    } cases[] = {
        {plugin("gain"), PlugInProbeStatus::Ok, 'G', false},
        {plugin("synth"), PlugInProbeStatus::Ok, 'S', true},
        {plugin("mono"), PlugInProbeStatus::Ok, 'M', false},
        {plugin("main_only"), PlugInProbeStatus::Ok, 'O', false},
        {plugin("chatty"), PlugInProbeStatus::Ok, 'P', false},
        {plugin("bad_magic"), PlugInProbeStatus::Refused, 0, false},
        {plugin("throws"), PlugInProbeStatus::Refused, 0, false},
        {plugin("crashes"), PlugInProbeStatus::Crashed, 0, false},
        {plugin("hangs"), PlugInProbeStatus::Hung, 0, false},
        {folder.path() / "text.so", PlugInProbeStatus::Refused, 0, false},
        {folder.path() / "missing.so", PlugInProbeStatus::Refused, 0, false},
    };
    for (const auto& c : cases) {
        // Each probe gets 2000 ms, so the hangs plug-in comes back as Hung when that time runs out
        // instead of blocking the loop.
        const PlugInProbeResult r = audProbePlugIn(c.path, kHelper, 2000ms);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.detail;
        // bad() must be true for exactly the non-Ok statuses listed here: Refused, Crashed and
        // Hung.
        EXPECT_EQ(r.bad(), c.status != PlugInProbeStatus::Ok) << c.path;
        // A failed probe must still give its reason in detail. The identity checks below apply
        // only to Ok.
        if (c.status != PlugInProbeStatus::Ok) {
            EXPECT_FALSE(r.detail.empty()) << c.path;
            continue;
        }
        // Each test plug-in names itself "qvp3 " plus its file stem, so chatty.so reports "qvp3
        // chatty". This ties each answer to the file that was probed.
        EXPECT_EQ(r.identity.displayName, "qvp3 " + c.path.stem().string());
        EXPECT_EQ(r.identity.vendor, "qvp3 tests");
        EXPECT_EQ(r.identity.uniqueId, testId(c.id));
        EXPECT_EQ(r.identity.isSynth(), c.synth) << c.path;
        EXPECT_EQ(r.identity.numPrograms, 2);
        EXPECT_EQ(r.identity.vstVersion, 2400);
    }
    // A helper path that does not exist gives NoHelper, and bad() stays false for it, so a missing
    // helper never marks a plug-in bad.
    const PlugInProbeResult noHelper = audProbePlugIn(plugin("gain"), folder.path() / "no-helper", 2000ms);
    EXPECT_EQ(noHelper.status, PlugInProbeStatus::NoHelper);
    EXPECT_FALSE(noHelper.bad()) << "a missing helper says nothing of the plug-in";
}

// The spawns plug-in starts two processes that outlive the helper. The probe must still come back
// Ok, within the normal probe timeout.
TEST(PlugInProbe, ProcessesAPlugInLeavesRunningDoNotHoldUpTheAnswer) {
    platform::testing::TempFolder folder;
    const auto children = folder.path() / "children";
    // The variable is set before the probe so the helper and the plug-in inherit it. It is unset
    // straight after so later tests start no such children.
    ASSERT_EQ(setenv("QVP3_TEST_PLUGIN_CHILDREN", children.c_str(), 1), 0);
    const PlugInProbeResult r = audProbePlugIn(plugin("spawns"), kHelper, kVstProbeTimeout);
    unsetenv("QVP3_TEST_PLUGIN_CHILDREN");

    std::vector<pid_t> pids;
    std::ifstream list(children);
    // The file holds process ids separated by whitespace. Reading stops at the end of the file or
    // at the first token that is not a number.
    for (int pid = 0; list >> pid;) pids.push_back(pid);
    EXPECT_EQ(pids.size(), 2u) << "a program of its own and a plain copy of the helper";
    for (const pid_t pid : pids) {
        // Signal 0 only checks that the process exists. The SIGKILL after it removes the leftover
        // processes so they do not outlast the test.
        EXPECT_EQ(kill(pid, 0), 0) << pid << " outlived the helper, as the test means it to";
        kill(pid, SIGKILL);
    }
    EXPECT_EQ(r.status, PlugInProbeStatus::Ok) << r.detail;
    EXPECT_EQ(r.identity.displayName, "qvp3 spawns");
}

// A program killed while it probes a plug-in that hangs leaves no helper
// behind: the helper dies with the program that started it.
TEST(PlugInProbe, AHelperEndsWithTheProgramThatWaitsForIt) {
    // The forked program probes the hanging plug-in with a 600000 ms timeout. That keeps its
    // helper alive far longer than the 60 s waits below.
    platform::testing::ForkedChild program([] {
        const PlugInProbeResult r = audProbePlugIn(plugin("hangs"), kHelper, std::chrono::milliseconds(600000));
        // Reached only when the probe went wrong: the test's output says how.
        std::fprintf(stderr, "the probe ended: %s: %s\n", audProbeStatusName(r.status), r.detail.c_str());
        _exit(0);
    });
    ASSERT_GT(program.pid(), 0) << "the program could not be started";
    std::optional<platform::testing::ProcessInfo> helper;
    bool programEnded = false;
    // Polls for up to 60 s until a child of the program has the helper's file name on its command
    // line, or until the program itself has ended.
    platform::testing::waitUntil(60s, [&] {
        for (const auto& p : platform::testing::childrenOf(program.pid())) {
            if (p.commandLine.find(kHelper.filename().string()) != std::string::npos) helper = p;
        }
        // A program that has ended starts no helper any more.
        if (!helper) {
            const auto self = platform::testing::processInfo(program.pid(), false);
            // A program with no process info, or in state 'Z', has ended, so there is no point
            // waiting any longer for its helper.
            programEnded = !self || self->state == 'Z';
        }
        return helper.has_value() || programEnded;
    });
    // The failure message tells apart a program that ended early from one that never started its
    // helper, and it lists the program's children.
    ASSERT_TRUE(helper.has_value()) << (programEnded ? "the program ended" : "the probe never started its helper")
                                    << "; its children: " << platform::testing::describe(platform::testing::childrenOf(program.pid()));
    // Killing the program, not the helper, is what this test checks. The helper was found first,
    // so its pid is still known afterwards.
    program.kill();
    EXPECT_TRUE(platform::testing::waitUntil(60s, [&] { return !platform::testing::stillRuns(*helper); }))
        << "the helper of a killed program went on: " << platform::testing::describe(helper)
        << "\nnow: " << platform::testing::describe(platform::testing::processInfo(helper->pid));
    // If the helper survived, it is killed here so the hung probe does not outlive the test run.
    if (platform::testing::stillRuns(*helper)) kill(helper->pid, SIGKILL);
}

// Formats an answer and parses it back. Parsing gives a result only when the whole answer is there
// and well formed, from the header line to a final "end" line.
TEST(PlugInProbe, TheAnswerIsReadOnlyWhenWhole) {
    PlugInIdentity id;
    // The newline must come back as a space, because each field takes exactly one line of the
    // answer.
    id.displayName = "Two\nlines";
    // Answer lines are key=value pairs, as the future=7 case shows, yet an '=' inside a value must
    // come back unchanged.
    id.vendor = "V=endor";
    id.uniqueId = -5;
    // isSynth is worked out from these flags; the check below expects it to be true for this
    // value.
    id.flags = 0x131;
    const std::string answer = audFormatProbeAnswer(id);
    const auto back = audParseProbeAnswer(answer);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->displayName, "Two lines") << "an answer line stays one line";
    EXPECT_EQ(back->vendor, "V=endor");
    EXPECT_EQ(back->uniqueId, -5);
    EXPECT_TRUE(back->isSynth());

    EXPECT_TRUE(audParseProbeAnswer("qvp3-vstprobe 1\nfuture=7\nend\n").has_value()) << "unknown keys are passed over";
    // Each of these must be rejected: an empty string, an answer cut short by four characters, one
    // cut at 40, a version 2 header, an id that is not a whole number, a refusal line in place of
    // fields, and an "end" with no newline.
    for (const std::string& bad : {std::string(), answer.substr(0, answer.size() - 4), answer.substr(0, 40),
                                  std::string("qvp3-vstprobe 2\nend\n"), std::string("qvp3-vstprobe 1\nid=12x\nend\n"),
                                  std::string("qvp3-vstprobe 1\nrefused\n"), std::string("qvp3-vstprobe 1\nend")}) {
        EXPECT_FALSE(audParseProbeAnswer(bad).has_value()) << bad;
    }
}

TEST(PlugInProbe, TheCacheKeepsVerdictsUntilTheFileChanges) {
    platform::testing::TempFolder folder;
    platform::SettingsStore store(folder.path() / "config");
    // The cache keeps its verdicts in the settings store kept in the temporary folder.
    CPlugInProbeCache cache(store);
    const auto crashes = folder.path() / "crashes.so";
    const auto gain = folder.path() / "gain.so";
    std::filesystem::copy_file(plugin("crashes"), crashes);
    std::filesystem::copy_file(plugin("gain"), gain);

    // Nothing is cached before the first Check, so Lookup finds nothing.
    EXPECT_FALSE(cache.Lookup(gain).has_value());
    EXPECT_TRUE(cache.Check(gain, kHelper).ok());
    EXPECT_EQ(cache.Check(crashes, kHelper).status, PlugInProbeStatus::Crashed);
    // Known now: no helper is needed to answer again.
    const auto noHelper = folder.path() / "no-helper";
    // The helper path here does not exist, so these answers can only come from the cache,
    // including the crash detail.
    EXPECT_TRUE(cache.Check(gain, noHelper).ok());
    const PlugInProbeResult bad = cache.Check(crashes, noHelper);
    EXPECT_EQ(bad.status, PlugInProbeStatus::Crashed);
    EXPECT_FALSE(bad.detail.empty());

    // A changed file is unknown again (an update may have mended it).
    std::filesystem::last_write_time(crashes, std::filesystem::last_write_time(crashes) + 10s);
    EXPECT_FALSE(cache.Lookup(crashes).has_value());
    // With no helper the second probe gives NoHelper, and that result must not be stored in place
    // of the old entry.
    EXPECT_EQ(cache.Check(crashes, noHelper).status, PlugInProbeStatus::NoHelper);
    EXPECT_FALSE(cache.Lookup(crashes).has_value()) << "a probe that learnt nothing is not kept";
}

// A folder as a user's plug-in folder looks: our plug-ins, sound and broken,
// other files, a sub-folder, capitals, and the outside plug-ins as links.
struct ScanFolder {
    platform::testing::TempFolder folder;
    // Whether the outside plug-ins exist is decided by sampler-mono.so alone. Each outside check
    // later runs only when this is true.
    bool outside = std::filesystem::exists(kLsp / "sampler-mono.so");
    ScanFolder() {
        const auto& root = folder.path();
        std::filesystem::create_directories(root / "more" / "deeper");
        for (const char* name : {"gain", "synth", "bad_magic", "crashes", "hangs"}) {
            std::filesystem::copy_file(plugin(name), root / (std::string(name) + ".so"));
        }
        // The upper-case name checks that the extension test ignores case. The copy two folders
        // down checks that the scan goes into sub-folders and reports a copy as a find of its own.
        std::filesystem::copy_file(plugin("mono"), root / "more" / "MONO.SO");
        std::filesystem::copy_file(plugin("synth"), root / "more" / "deeper" / "synth-copy.so");
        std::ofstream(root / "readme.txt") << "not a plug-in\n";
        if (outside) {
            std::filesystem::create_directories(root / "lsp");
            // These are links, not copies, so the scan must follow symlinks. Any of these names
            // that the system folder lacks is simply skipped.
            for (const char* name : {"loud-comp-stereo.so", "sampler-mono.so", "lsp-plugins-vst2-1.2.5.so"}) {
                if (std::filesystem::exists(kLsp / name)) std::filesystem::create_symlink(kLsp / name, root / "lsp" / name);
            }
        }
    }
};

TEST(PlugInScan, FindsEffectsAndInstrumentsAndMarksTheBadOnes) {
    ScanFolder scan;
    if (!scan.outside) std::cout << "lsp-plugins-vst is not installed: the scan sees our plug-ins only\n";
    platform::SettingsStore store(scan.folder.path() / "config");
    CPlugInProbeCache cache(store);
    std::vector<PlugInScanItem> found;
    // stop stays false, so the scan covers the whole tree, and 0 is the success result.
    std::atomic<bool> stop{false};
    ASSERT_EQ(audScanPlugInFolder(scan.folder.path(), cache, stop, [&](const PlugInScanItem& i) { found.push_back(i); },
                                  kPlugInExtension, kHelper, 2000ms),
              0);

    std::map<std::string, PlugInProbeResult> byName;
    // Items must be numbered 0, 1, 2 and so on in the order they are reported. They are keyed by
    // their path relative to the folder so the expectations read as file names.
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].number, static_cast<int>(i));
        byName[found[i].path.lexically_relative(scan.folder.path()).string()] = found[i].probe;
    }
    const struct {
        const char* file;
        PlugInProbeStatus status;
        bool synth;
    } expected[] = {
        {"gain.so", PlugInProbeStatus::Ok, false},
        {"synth.so", PlugInProbeStatus::Ok, true},
        {"bad_magic.so", PlugInProbeStatus::Refused, false},
        {"crashes.so", PlugInProbeStatus::Crashed, false},
        {"hangs.so", PlugInProbeStatus::Hung, false},
        {"more/MONO.SO", PlugInProbeStatus::Ok, false},
        {"more/deeper/synth-copy.so", PlugInProbeStatus::Ok, true},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(byName.count(e.file)) << e.file;
        EXPECT_EQ(byName[e.file].status, e.status) << e.file << ": " << byName[e.file].detail;
        EXPECT_EQ(byName[e.file].identity.isSynth(), e.synth) << e.file;
        // The scan must have stored every verdict in the cache, good and bad alike, so Lookup
        // finds each one afterwards.
        EXPECT_EQ(cache.Lookup(scan.folder.path() / e.file)->bad(), e.status != PlugInProbeStatus::Ok)
            << e.file << ": the verdict is kept";
    }
    // A file without the plug-in extension is never reported.
    EXPECT_FALSE(byName.count("readme.txt"));
    if (scan.outside) {
        EXPECT_TRUE(byName["lsp/loud-comp-stereo.so"].ok());
        EXPECT_FALSE(byName["lsp/loud-comp-stereo.so"].identity.isSynth());
        EXPECT_FALSE(byName["lsp/loud-comp-stereo.so"].identity.displayName.empty());
        EXPECT_NE(byName["lsp/loud-comp-stereo.so"].identity.uniqueId, 0);
        EXPECT_TRUE(byName["lsp/sampler-mono.so"].identity.isSynth());
        // This library has the extension but is not a plug-in, so the helper refuses it.
        EXPECT_EQ(byName["lsp/lsp-plugins-vst2-1.2.5.so"].status, PlugInProbeStatus::Refused) << "a library, no plug-in";
    }

    // The names the plug-in page lists the instruments by: a copy of one shares its name.
    std::set<std::string> names;
    // Only sound instruments count. synth.so and its copy report the same vendor and name, so the
    // set holds a single entry for both.
    for (const auto& item : found) {
        if (item.probe.ok() && item.probe.identity.isSynth()) {
            names.insert(CPlugInCatalog::ScannedInstrumentName(item.probe.identity));
        }
    }
    std::set<std::string> want{"[VST]qvp3 tests: qvp3 synth"};
    // The outside instrument's entry is built from the name it reported, so this test does not
    // depend on that text.
    if (scan.outside) want.insert("[VST]LSP VST: " + byName["lsp/sampler-mono.so"].identity.displayName);
    EXPECT_EQ(names, want);
}

// The callback asks the scan to stop at the second item, and no third item may follow. A missing
// folder then gives kScanFolderMissing, with the default extension, helper and timeout.
TEST(PlugInScan, StopsWhenAskedAndRefusesAMissingFolder) {
    ScanFolder scan;
    platform::SettingsStore store(scan.folder.path() / "config");
    CPlugInProbeCache cache(store);
    std::atomic<bool> stop{false};
    int seen = 0;
    // "stop = ++seen == 2" sets stop to true only when seen reaches 2.
    audScanPlugInFolder(scan.folder.path(), cache, stop, [&](const PlugInScanItem&) { stop = ++seen == 2; },
                        kPlugInExtension, kHelper, 2000ms);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(audScanPlugInFolder(scan.folder.path() / "nowhere", cache, stop, [](const PlugInScanItem&) {}),
              kScanFolderMissing);
}

// A folder list is taken apart at each ";", one folder at a time.
TEST(PlugInScan, FoldersArePoppedOffTheListOneByOne) {
    struct Case {
        const char* list;
        std::vector<std::string> folders;
    };
    // In "/a;;/b;" an empty folder between two separators is popped as "", while a trailing
    // separator adds nothing. An empty list pops nothing at all.
    for (const Case& c : {Case{"/a/b;/c;/d e", {"/a/b", "/c", "/d e"}}, Case{"/only", {"/only"}},
                          Case{"/a;;/b;", {"/a", "", "/b"}}, Case{"", {}}}) {
        std::string list = c.list;
        // folder starts as "before", so the empty pop in the third case must overwrite it with "".
        std::string folder = "before";
        std::vector<std::string> popped;
        while (appPopFolder(list, folder)) popped.push_back(folder);
        EXPECT_EQ(popped, c.folders) << c.list;
        // Whatever the case, the list is used up after the last pop.
        EXPECT_TRUE(list.empty());
    }
}

// A list scans every folder in turn, numbering the finds on from one folder
// to the next and passing over one that is not there; a list of one missing
// folder is refused.
TEST(PlugInScan, AListOfFoldersIsScannedFolderByFolder) {
    platform::testing::TempFolder root;
    // Each of two folders holds one plug-in, and the list puts a missing folder between them.
    for (const auto& [folder, name] : {std::pair{"first", "synth"}, std::pair{"second", "gain"}}) {
        std::filesystem::create_directories(root.path() / folder);
        std::filesystem::copy_file(std::filesystem::path(QVP3_TEST_PLUGIN_DIR) / (std::string(name) + ".so"),
                                   root.path() / folder / (std::string(name) + ".so"));
    }
    platform::SettingsStore store(root.path() / "config");
    CPlugInProbeCache cache(store);
    std::atomic<bool> stop{false};
    std::vector<PlugInScanItem> found;
    const std::string list = (root.path() / "first").string() + ";" + (root.path() / "missing").string() + ";" +
                             (root.path() / "second").string();
    // The missing folder in the middle is passed over, and the whole list still returns 0.
    ASSERT_EQ(audScanPlugInFolders(list, cache, stop, [&](const PlugInScanItem& i) { found.push_back(i); },
                                   kPlugInExtension, kHelper, 2000ms),
              0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, root.path() / "first" / "synth.so");
    EXPECT_EQ(found[1].path, root.path() / "second" / "gain.so");
    // Numbering carries on across folders, so the second folder's only find is numbered 1, not 0.
    EXPECT_EQ(found[0].number, 0);
    EXPECT_EQ(found[1].number, 1);
    // A list that holds only a missing folder returns kScanFolderMissing, just as a single missing
    // folder does.
    EXPECT_EQ(audScanPlugInFolders((root.path() / "missing").string(), cache, stop, [](const PlugInScanItem&) {}),
              kScanFolderMissing);
}

TEST(PlugInScan, ScannedNamesFollowVendorAndName) {
    PlugInIdentity id;
    EXPECT_EQ(CPlugInCatalog::ScannedInstrumentName(id), "[VST]??: ??");
    id.vendor = "Maker";
    id.displayName = "Strings";
    EXPECT_EQ(CPlugInCatalog::ScannedInstrumentName(id), "[VST]Maker: Strings");
}

}  // namespace
}  // namespace qvp3
