/*
 * Replaces the files of the host's program folder with those of an unpacked update or of a backup,
 * working as the separate updater process. runUplift waits for the host process to end and then
 * calls installUpdate or restoreBackup. Both collect file names and hand them to replaceFiles.
 * replaceFiles first stages every file as a temporary copy beside its target and only then renames
 * each copy over its target. Every step is reported through a Say callback. runUplift keeps those
 * lines so that a failure can be told from the last two.
 */
#include "uplift_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "string_table.h"
#include "update_checker.h"
#include "update_files.h"

namespace infokit {
namespace {

// Copies source to a new temporary file beside target; its path, or empty.
std::string stageCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
    struct stat st {};
    // O_NOFOLLOW makes open fail when the source is a symlink, and fstat then requires a regular
    // file, so nothing is copied through a link or from a device.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) ::close(in);
        return {};
    }
    // The temporary name lies in the target's own folder, so the later rename stays on one file
    // system. mkstemp replaces the six X's and creates the file exclusively.
    std::string temp = target.string() + ".uplift-XXXXXX";
    const int out = ::mkstemp(temp.data());
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // A read interrupted by a signal is retried. A result of 0 ends the loop as success; a
        // negative result ends it as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A short write counts as failure.
        ok = ::write(out, buffer, static_cast<std::size_t>(n)) == n;
    }
    // Any execute bit on the source gives 0755, otherwise 0644. fsync makes the contents durable
    // before the rename exposes them. If mkstemp failed, ok is already false and neither call is
    // made.
    ok = ok && ::fchmod(out, (st.st_mode & 0111) != 0 ? 0755 : 0644) == 0 && ::fsync(out) == 0;
    ::close(in);
    if (out >= 0) ::close(out);
    // A failed copy removes its partly written temporary file.
    if (!ok && out >= 0) ::unlink(temp.c_str());
    return ok ? temp : std::string();
}

}  // namespace

bool replaceFiles(const std::filesystem::path& source, const std::vector<std::string>& names,
                  const std::filesystem::path& target, int language, const Say& say) {
    std::vector<std::pair<std::string, std::filesystem::path>> staged;
    // Removes only the temporary copies; targets are never touched here.
    auto dropStaged = [&] {
        for (const auto& [temp, final] : staged) ::unlink(temp.c_str());
    };
    for (const std::string& name : names) {
        say(formatText(language, txt::kProcessing, {name}));
        // Each name is checked again here, whichever caller it came from. An unsafe name yields an
        // empty path and fails below.
        const auto safe = safeRelativeName(name);
        const std::filesystem::path final = target / (safe ? *safe : std::string());
        std::error_code ec;
        // Folders for nested names are made first. An error is ignored, because stageCopy then
        // cannot create its temporary file and reports the failure.
        if (safe) std::filesystem::create_directories(final.parent_path(), ec);
        // A copy is staged only when the target's folder lies inside target; otherwise temp stays
        // empty and the whole call fails.
        const std::string temp = safe && platform::isPathInside(final.parent_path(), target)
                                     ? stageCopy(source / *safe, final)
                                     : std::string();
        if (temp.empty()) {
            say(formatText(language, txt::kCouldNotCopy, {name}));
            dropStaged();
            return false;
        }
        staged.emplace_back(temp, final);
    }
    // Second phase. staged keeps the order of names, so names[i] reports the file being renamed.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (::rename(staged[i].first.c_str(), staged[i].second.c_str()) != 0) {
            say(formatText(language, txt::kCouldNotCopy, {names[i]}));
            // Entries before i are already in place and have no temporary file left, so only the
            // copies from i on are unlinked. Files renamed before the failure stay replaced.
            staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(i));
            dropStaged();
            return false;
        }
        say(formatText(language, txt::kInstalledFile, {names[i]}));
    }
    return true;
}

bool installUpdate(const std::filesystem::path& source, const std::filesystem::path& programFolder, int language,
                   const Say& say) {
    say(text(language, txt::kInstallStart));
    std::string error;
    const auto description = readUpdateDescription(source / kUpdateIniName, &error);
    // Says filesError when the description was read but its list was rejected, otherwise the read
    // error.
    if (!description || description->files.empty() || !std::filesystem::is_directory(programFolder)) {
        say(description ? description->filesError : error);
        say(text(language, txt::kInstallIncomplete));
        return false;
    }
    if (!replaceFiles(source, description->files, programFolder, language, say)) {
        say(text(language, txt::kInstallIncomplete));
        return false;
    }
    say(text(language, txt::kInstallComplete));
    return true;
}

bool restoreBackup(const std::filesystem::path& backup, const std::filesystem::path& programFolder, int installedBuild,
                   int language, const Say& say) {
    const std::string version = platform::iniGetString(backup / kBackupIniName, "Backup", "Version", "");
    const std::size_t dash = version.rfind('-');
    // The build is the number after the last "-" of the backup's Version; for example, "3.0-57"
    // gives 57. With no "-" it is -1 and the restore is refused, as it is for any build above
    // installedBuild.
    const int backupBuild = dash == std::string::npos ? -1 : std::atoi(version.c_str() + dash + 1);
    if (backupBuild < 0 || backupBuild > installedBuild) {
        say(text(language, txt::kBackupNewer));
        return false;
    }
    std::vector<std::string> names;
    // Every file of the backup folder except its own ini is restored, with names compared by
    // platform::fileNamesEqual. An empty folder counts as a failure.
    for (const auto& file : platform::listFiles(backup, "*")) {
        if (!platform::fileNamesEqual(file.filename().string(), kBackupIniName)) names.push_back(file.filename().string());
    }
    if (names.empty() || !replaceFiles(backup, names, programFolder, language, say)) {
        say(text(language, txt::kReactivateFailed));
        return false;
    }
    say(text(language, txt::kReactivated));
    return true;
}

bool updaterBelongsTo(const std::filesystem::path& ownFolder, const std::filesystem::path& hostPath) {
    std::error_code ec;
    const std::filesystem::path hostFolder = hostPath.parent_path();
    // equivalent sets ec and yields false when a path does not exist. The second test accepts an
    // updater that runs from the host's backup subfolder.
    return std::filesystem::equivalent(ownFolder, hostFolder, ec) ||
           std::filesystem::equivalent(ownFolder, hostFolder / kBackupFolderName, ec);
}

int runUplift(const UpliftCall& call, std::chrono::milliseconds hostEndLimit, const Say& say, const Say& tell) {
    std::vector<std::string> said;
    // Every line is kept so that a failure can be told from the latest ones.
    const Say sayAndKeep = [&](const std::string& line) {
        said.push_back(line);
        say(line);
    };
    // The cause and the outcome are the last two lines said.
    auto tellFailure = [&] {
        // For example, after five lines the ones at index 3 and 4 are joined with a newline; after
        // a single line only that one is told.
        const std::size_t from = said.size() > 2 ? said.size() - 2 : 0;
        std::string message;
        for (std::size_t i = from; i < said.size(); ++i) message += (message.empty() ? "" : "\n") + said[i];
        tell(message);
    };
    const int lang = call.language;
    const std::string name = call.hostPath.stem().string();
    // Restore mode is chosen only by whether installedBuild is present.
    const bool restore = call.installedBuild.has_value();
    sayAndKeep(formatText(lang, restore ? txt::kReactivating : txt::kInstallRunning, {name}));
    // While the host still runs, nothing is replaced and the host is not started again.
    if (!waitForProcessEnd(call.hostProcessId, hostEndLimit)) {
        // The program still runs: its files cannot be replaced.
        sayAndKeep(formatText(lang, txt::kFileInUse, {call.hostPath.filename().string()}));
        sayAndKeep(text(lang, restore ? txt::kReactivateFailed : txt::kInstallIncomplete));
        tellFailure();
        return 1;
    }
    const bool done = restore ? restoreBackup(call.folder, call.hostPath.parent_path(), *call.installedBuild, lang,
                                              sayAndKeep)
                              : installUpdate(call.folder, call.hostPath.parent_path(), lang, sayAndKeep);
    if (!done) tellFailure();
    // The host is started again whether or not the install succeeded. A start failure is told on
    // its own as the last line and does not change the exit code.
    if (!startProgram(call.hostPath, {}, call.hostPath.parent_path())) {
        sayAndKeep(formatText(lang, txt::kCouldNotStart, {name}));
        tell(said.back());
    }
    return done ? 0 : 1;
}

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Signal 0 only probes. Success or EPERM (the process exists but belongs to someone else)
    // means it is alive; any other error, such as ESRCH, ends the wait. A pid of 0 or less is not
    // probed and counts as ended, since kill would address a process group.
    while (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) {
        // The deadline is checked after each probe, so a limit of 0 returns false at once for a
        // live process.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace infokit
