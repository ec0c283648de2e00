// The updater's work: once the host has ended, the files of an unpacked
// update (or of the backup) replace those of the program folder. Each file is
// first copied beside its target and only renamed over it when every copy
// succeeded, so a failure leaves the installed program as it was.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace infokit {

using Say = std::function<void(const std::string&)>;

// Installs the files that "uplift.ini" in source lists (with the updater's
// own) into programFolder.
bool installUpdate(const std::filesystem::path& source, const std::filesystem::path& programFolder, int language,
                   const Say& say);
// Brings back the files of the backup folder, unless the backup is of a
// newer build than the installed one.
bool restoreBackup(const std::filesystem::path& backup, const std::filesystem::path& programFolder, int installedBuild,
                   int language, const Say& say);
// Copies the files (relative names) from source into target, all or none.
bool replaceFiles(const std::filesystem::path& source, const std::vector<std::string>& names,
                  const std::filesystem::path& target, int language, const Say& say);
// Waits until the process has ended; false when it still runs after the limit.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit);

// What the updater was started with: the folder it was started in (the
// unpacked update, or the backup), the host (its path and process id) and
// its language; with an installed build it restores that backup.
struct UpliftCall {
    std::filesystem::path folder;
    std::filesystem::path hostPath;
    pid_t hostProcessId = 0;
    int language = 0;
    std::optional<int> installedBuild;
};

// Whether an updater in ownFolder may install for the host: it is the one
// installed with it (in the host's folder) or the one of its backup.
bool updaterBelongsTo(const std::filesystem::path& ownFolder, const std::filesystem::path& hostPath);

// The updater's whole run: waits for the host to end, installs (or restores)
// and starts the host again. Every step is said; when the install cannot go
// on, `tell` gets what went wrong, for the user. The exit code: 0 done, 1 not.
int runUplift(const UpliftCall& call, std::chrono::milliseconds hostEndLimit, const Say& say, const Say& tell);

}  // namespace infokit
