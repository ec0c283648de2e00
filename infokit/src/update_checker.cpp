/*
 * Drives an update check from the decision to look up to the start of the updater. run chains the
 * steps: dueForCheck and askFirst (skipped when forced), then fetchDescription under a searching
 * notice, offer, the full-version branch, and downloadAndUnpack, whose job downloadJob runs inside
 * the UI's download dialog. An optional backUp through the registry writer and startUpdater finish
 * the chain. Each step ends the run by returning false, and reports to the user unless silenced_
 * is set by a stored answer. rememberCheck stores today's date whenever a check reached a result
 * that need not be repeated today.
 */
#include "update_checker.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "infokit_state.h"
#include "string_table.h"
#include "update_archive.h"

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace infokit {
namespace {

constexpr std::string_view kMakerAliasName = "Tavrena-software";
constexpr std::string_view kMakerWord = "Tavrena";

// Divides by 1048576 and keeps two decimals: 1572864 bytes give "1.50".
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / (1u << 20));
    return text;
}

// Ends the searching notice on every way out of the check.
class SearchingNotice {
public:
    SearchingNotice(UpdateUi& ui, const std::string& text) : ui_(ui) { ui_.setSearching(true, text); }
    // fail and fetchDescription may already have hidden the notice before showing a message; the
    // destructor hides it again harmlessly.
    ~SearchingNotice() { ui_.setSearching(false, {}); }
    SearchingNotice(const SearchingNotice&) = delete;
    SearchingNotice& operator=(const SearchingNotice&) = delete;

private:
    UpdateUi& ui_;
};

}  // namespace

bool startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& folder) {
    // argv points into the strings of `all`, so `all` must stay alive until posix_spawn has
    // returned. argv[0] is the program path itself.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    // An empty folder means the child starts in the current folder. The chdir action is a
    // non-portable extension of posix_spawn.
    bool ok = folder.empty() || ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
    pid_t pid = 0;
    // Returns once the child is spawned; it is neither waited for nor reaped here.
    ok = ok && ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    return ok;
}

// settings_ is built from env_.store after env_ has been moved in, which the member order host_,
// env_, ui_, settings_ guarantees; the store must not be null.
UpdateChecker::UpdateChecker(UpdateHost host, UpdateEnvironment env, UpdateUi& ui)
    : host_(std::move(host)), env_(std::move(env)), ui_(ui), settings_(*env_.store, host_.programKey) {}

std::string UpdateChecker::t(int number) const { return text(host_.language, number); }

void UpdateChecker::note(const std::string& line) const {
    if (env_.log) env_.log(line);
}

// Only the date is kept, so checkFromExport compares by day.
void UpdateChecker::rememberCheck() { settings_.setLastCheck(dateOf(env_.now())); }

// A host-set serverUrl replaces the whole address. Otherwise it is
// server/name/version-without-dots/URL code: "My App", version "4.12" and a language without a row
// give "S/My_App/412/". Spaces and '&' are replaced anywhere in the address, server part included.
std::string UpdateChecker::baseUrl() const {
    if (!env_.serverUrl.empty()) return env_.serverUrl;
    std::string version = host_.versionText;
    std::erase(version, '.');
    const std::string server = settings_.serverAddress().value_or(std::string(kDefaultUpdateServer));
    const std::string name = host_.displayName == kMakerAliasName ? std::string(kMakerWord) : host_.displayName;
    std::string url = server + "/" + name + "/" + version + "/" + std::string(languageInfo(host_.language).urlCode);
    for (char& c : url) {
        if (c == ' ' || c == '&') c = '_';
    }
    return url;
}

bool UpdateChecker::checkFromExport(int build) {
    std::error_code ec;
    // Errors are ignored, since the folder may not exist yet.
    std::filesystem::remove_all(env_.updateFolder, ec);
    // Unless checking at every start, a check already made today is not repeated, on top of the
    // frequency test done in run.
    if (settings_.frequency() != UpdateFrequency::EveryStart && settings_.lastCheck() == dateOf(env_.now())) {
        return false;
    }
    return run(build, false);
}

bool UpdateChecker::dueForCheck() const {
    const UpdateFrequency frequency = settings_.frequency();
    if (frequency == UpdateFrequency::Never) return false;
    const auto last = settings_.lastCheck();
    if (!last || frequency == UpdateFrequency::EveryStart) return true;
    const double days = daysSince(*last, env_.now());
    switch (frequency) {
        case UpdateFrequency::Monthly: return days > 30;
        case UpdateFrequency::Weekly: return days > 7;
        case UpdateFrequency::Daily: return days > 1;
        default: return true;
    }
}

bool UpdateChecker::askFirst() {
    // A stored answer is used without asking and silences every later report of this run. A fresh
    // answer is stored only when the user ticks the box, and that run still reports.
    if (const auto stored = settings_.storedAnswer(host_.productCode)) {
        silenced_ = true;
        return *stored;
    }
    const UpdateUi::Answer answer =
        ui_.askWithDontAsk(formatText(host_.language, txt::kAskCheckNow, {host_.displayName}), host_.displayName);
    if (answer.dontAskAgain) settings_.storeAnswer(host_.productCode, answer.yes);
    return answer.yes;
}

void UpdateChecker::fail(int number, const std::string& reason) {
    note("Update check: " + reason);
    // Whoever asked for the look (Yes at start-up, or the settings dialog)
    // hears how it ended; a Yes stored once for all keeps the start quiet.
    if (silenced_) return;
    ui_.setSearching(false, {});  // the notice and the wait cursor go first
    ui_.message(t(number) + "\n\n" + formatText(host_.language, txt::kReason, {reason}), host_.displayName,
                MessageIcon::Information);
}

bool UpdateChecker::run(int build, bool forced) {
    // Both flags are reset because one checker may run several times.
    silenced_ = false;
    updaterStarted_ = false;
    if (!forced && (!dueForCheck() || !askFirst())) return false;
    std::optional<UpdateDescription> description;
    {
        const SearchingNotice searching(ui_, t(txt::kSearching));
        description = fetchDescription();
    }
    if (!description) return false;
    if (!offer(*description, build)) return false;
    // True only when the user accepts the full-version offer; a refusal remembers the check, while
    // missing text or URL ends the run without remembering it.
    if (description->onlyFull) {
        if (description->onlyFullText.empty() || description->onlyFullUrl.empty()) return false;
        if (ui_.showOnlyFull(host_.displayName, description->onlyFullText, description->onlyFullUrl)) return true;
        rememberCheck();
        return false;
    }
    if (!downloadAndUnpack(*description)) return false;
    // Order matters: confirmation, then the backup when it is on (a failed backup stops
    // everything), then the registry writer is stopped before the updater starts.
    if (!ui_.askYesNo(t(txt::kReadyToInstall), host_.displayName)) return false;
    if (settings_.backup() && !backUp(build)) return false;
    if (env_.registryWriter != nullptr) env_.registryWriter->stop();
    return startUpdater(env_.updater, env_.updateFolder, {});
}

std::optional<UpdateDescription> UpdateChecker::fetchDescription() {
    std::string error;
    if (!ensurePrivateFolder(env_.updateFolder, &error)) {
        fail(txt::kNothingFound, error);
        return std::nullopt;
    }
    const std::filesystem::path iniPath = env_.updateFolder / kUpdateIniName;
    DownloadOptions options;
    options.maxBytes = kMaxUpdateIniSize;
    options.timeout = env_.iniTimeout;
    // The description download is capped at kMaxUpdateIniSize and uses the short timeout.
    const DownloadResult got = downloadFile(baseUrl() + "/" + std::string(kUpdateIniName), iniPath, options);
    if (!got.ok) {
        fail(txt::kNothingFound, got.error);
        return std::nullopt;
    }
    auto description = readUpdateDescription(iniPath, &error);
    if (!description) {
        fail(txt::kNothingFound, error);
        return std::nullopt;
    }
    // A description for another program is reported as an error with no reason line, instead of
    // going through fail.
    if (description->appName != host_.displayName) {
        note("Update check: \"uplift.ini\" names " + description->appName);
        if (!silenced_) {
            ui_.setSearching(false, {});
            ui_.message(t(txt::kWrongAppName), t(txt::kError), MessageIcon::Error);
        }
        return std::nullopt;
    }
    return description;
}

// True when the description offers a build newer than ours and the user wants it.
bool UpdateChecker::offer(const UpdateDescription& description, int build) {
    const auto offered = parseUpdateVersion(description.versionText);
    const auto installed = parseVersionText(host_.versionText);
    if (!offered || !installed) {
        // If the offered version parsed, the unreadable one must be the host's own.
        const std::string& unreadable = offered ? host_.versionText : description.versionText;
        note("Update check: unreadable version \"" + unreadable + "\"");
        // Nothing can be offered: told as nothing found is, with the reason.
        if (!silenced_) {
            ui_.message(t(txt::kNothingFound) + "\n\n" + formatText(host_.language, txt::kUnreadableVersion, {unreadable}),
                        host_.displayName, MessageIcon::Information);
        }
        return false;
    }
    // Updates never cross a major version: nothing is offered, nothing is said, and the check
    // counts as done.
    if (offered->major != installed->first) {
        rememberCheck();
        return false;
    }
    // With installed 4.12 build 300, offered 4.12 build 301 counts as newer, while 4.11 build 999
    // does not.
    const bool newer = installed->second < offered->minor || (installed->second == offered->minor && build < offered->build);
    if (!newer) {
        if (!silenced_ && !description.newVersionHint.empty()) {
            ui_.showNewVersion(host_.displayName, description.newVersionHint, description.newVersionLink);
        } else if (!silenced_) {
            ui_.message(t(txt::kNothingFound), host_.displayName, MessageIcon::Information);
        }
        rememberCheck();
        return false;
    }
    // A refusal does not remember the check, so the offer comes again at the next due check.
    return ui_.askYesNo(formatText(host_.language, txt::kAskDownload, {description.versionText}), host_.displayName);
}

bool UpdateChecker::downloadJob(const UpdateDescription& description, DownloadSink& sink, std::string& error) {
    const std::filesystem::path archive = env_.updateFolder / kUpdateArchiveName;
    // Without a check sum nothing tells a whole archive from a changed one.
    const auto expected = parseSha256(description.archiveSha256);
    if (!expected) {
        error = "\"uplift.ini\" names no valid \"ArchiveSHA256\"";
        return false;
    }
    // A list that cannot be unpacked makes the archive useless: it is not
    // fetched at all, so none of it is left in the update folder.
    if (description.files.empty()) {
        error = description.filesError;
        return false;
    }
    DownloadOptions options;
    options.timeout = env_.archiveTimeout;
    options.cancel = &sink.cancelRequested();
    // Progress is kept in thousandths; an unknown total of 0 leaves the dialog as it is. 3 MiB of
    // 12 MiB gives 250/1000 and 25 percent.
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (total == 0) return;
        const auto percent = static_cast<std::int64_t>(done * 100 / total);
        sink.setProgress(static_cast<int>(done * 1000 / total), 1000);
        sink.setText(formatText(host_.language, txt::kDownloadedOf, {megabytes(done), megabytes(total), percent}));
    };
    const DownloadResult got = downloadFile(baseUrl() + "/" + std::string(kUpdateArchiveName), archive, options);
    if (!got.ok) {
        error = got.error;
        return false;
    }
    std::error_code ec;
    if (fileSha256(archive) != *expected) {
        std::filesystem::remove(archive, ec);
        error = t(txt::kArchiveMismatch);
        return false;
    }
    sink.setText(t(txt::kUnpacking));
    const int range = static_cast<int>(description.files.size());
    const UnpackResult unpacked = unpackUpdateArchive(archive, description.files, env_.updateFolder,
                                                      [&](std::size_t i) { sink.setProgress(static_cast<int>(i) + 1, range); });
    // The archive is removed whether unpacking worked or not; only the unpacked files stay.
    std::filesystem::remove(archive, ec);
    error = unpacked.error;
    return unpacked.ok;
}

bool UpdateChecker::downloadAndUnpack(const UpdateDescription& description) {
    std::string error;
    bool cancelled = false;
    const bool ok = ui_.runDownload(t(txt::kDownloadTitle), t(txt::kDownloading), [&](DownloadSink& sink) {
        const bool done = downloadJob(description, sink, error);
        // The cancel flag is read after the job ends. A cancelled download is only logged, with no
        // failure message.
        cancelled = sink.cancelRequested().load();
        return done;
    });
    if (ok) return true;
    note("Update download: " + error);
    if (!cancelled) {
        ui_.message(t(txt::kDownloadFailed) + "\n\n" + formatText(host_.language, txt::kReason, {error}),
                    host_.displayName, MessageIcon::Information);
    }
    return false;
}

bool UpdateChecker::backUp(int build) {
    if (env_.registryWriter == nullptr) return false;
    reg::Request folder;
    folder.field2 = host_.hostPath.parent_path().string();
    reg::Request ini;
    ini.field2 = host_.versionText + "-" + std::to_string(build);
    ini.field3 = (backupFolder() / kBackupIniName).string();
    // Both requests must answer kReplyOk; thanks to && the backup file is written only after the
    // folder request succeeded.
    return env_.registryWriter->request(reg::kBackupFolder, folder) == reg::kReplyOk &&
           env_.registryWriter->request(reg::kWriteBackupIni, ini) == reg::kReplyOk;
}

bool UpdateChecker::startUpdater(const std::filesystem::path& program, const std::filesystem::path& folder,
                                 std::vector<std::string> extra) {
    // The updater's arguments come in this fixed order: window, host path, product index, process
    // id, program key, language, then any extra ones.
    std::vector<std::string> args{std::to_string(host_.window), host_.hostPath.string(),
                                  std::to_string(host_.productIndex), std::to_string(host_.hostProcessId),
                                  host_.programKey, std::to_string(host_.language)};
    args.insert(args.end(), extra.begin(), extra.end());
    updaterStarted_ = env_.start(program, args, folder);
    return updaterStarted_;
}

bool UpdateChecker::restorePrevious(int build) {
    updaterStarted_ = false;
    // The restore question keeps its own stored answer, apart from the check question. A stored No
    // ends quietly; a stored Yes skips the question.
    const std::string question = host_.productCode + "-restore";
    if (const auto stored = settings_.storedAnswer(question); stored && !*stored) return false;
    if (!settings_.storedAnswer(question)) {
        const UpdateUi::Answer answer = ui_.askWithDontAsk(t(txt::kAskRestore), host_.displayName);
        if (answer.dontAskAgain) settings_.storeAnswer(question, answer.yes);
        if (!answer.yes) return false;
    }
    // The backup folder's own updater runs in that folder, with the current build as its extra
    // argument.
    return startUpdater(backupFolder() / "uplift", backupFolder(), {std::to_string(build)});
}

bool UpdateChecker::setBackup(bool on) {
    if (!settings_.setBackup(on)) return false;
    std::error_code ec;
    // The setting is stored first. Switching off, or an existing folder, needs nothing more.
    if (!on || std::filesystem::is_directory(backupFolder(), ec)) return true;
    reg::Request request;
    request.field1 = "hidden|archive";
    request.field2 = backupFolder().string();
    // Without a registry writer the reply counts as kCannotStart, which leads to the error
    // message; an already existing folder counts as success.
    const int reply = env_.registryWriter != nullptr ? env_.registryWriter->request(reg::kCreateFolder, request)
                                                     : reg::kCannotStart;
    if (reply == reg::kReplyOk || reply == reg::kReplyExists) return true;
    ui_.message(t(txt::kBackupFolderFailed), t(txt::kUpliftCaption), MessageIcon::Error);
    return false;
}

}  // namespace infokit
