// The plug-in scan of a folder.
#include "qvp3_audio/plugin_scan.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace qvp3 {

// Walks the folder tree depth first using a stack rather than recursion, and reports each matching
// file to onItem. A file matches when it is a regular file whose extension equals the extension
// argument without regard to case. Each match is probed through the cache first. Files are
// numbered from 0 in the order reached. The result is kScanFolderMissing only when the top folder
// is not a directory; otherwise it is 0, even when stop cut the scan short.
int audScanPlugInFolder(const std::filesystem::path& folder, CPlugInProbeCache& cache, const std::atomic<bool>& stop,
                        const std::function<void(const PlugInScanItem&)>& onItem, std::string_view extension,
                        const std::filesystem::path& helper, std::chrono::milliseconds timeout) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return kScanFolderMissing;
    int number = 0;
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty() && !stop.load()) {
        const std::filesystem::path dir = std::move(pending.back());
        pending.pop_back();
        std::vector<std::filesystem::directory_entry> entries;
        // A folder that cannot be opened, or fails partway, gives only the entries read so far;
        // the next folder's constructor clears ec again.
        for (std::filesystem::directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                    ec), end;
             !ec && it != end; it.increment(ec)) {
            entries.push_back(*it);
        }
        // Sorting by file name keeps the numbering and the order of onItem calls the same whatever
        // order the file system lists entries in.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::vector<std::filesystem::path> subfolders;
        for (const auto& entry : entries) {
            // A stop seen in the middle of a folder ends the scan at once with 0, the same result
            // as a finished scan.
            if (stop.load()) return 0;
            std::error_code kindError;
            // Symbolic links to folders are not followed, so a link that loops back cannot make
            // the walk repeat; a link to a plug-in file still counts as a regular file.
            if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
                subfolders.push_back(entry.path());
                continue;
            }
            if (!entry.is_regular_file(kindError) ||
                !platform::equalsNoCase(entry.path().extension().string(), extension)) {
                continue;
            }
            PlugInScanItem item;
            item.number = number++;
            item.path = entry.path();
            item.probe = cache.Probe(item.path, helper, timeout);
            onItem(item);
        }
        // Depth first, the first sub-folder next.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    return 0;
}

// Moves the first ';'-separated field of list into folder and drops it, with its separator, from
// list. It returns false only when list is already empty. For "a;;b" the fields come out as "a",
// "", "b"; for "a;" only "a" comes out.
bool appPopFolder(std::string& list, std::string& folder) {
    if (list.empty()) return false;
    const std::size_t end = list.find(';');
    folder = list.substr(0, end);
    list = end == std::string::npos ? std::string() : list.substr(end + 1);
    return true;
}

int audScanPlugInFolders(std::string_view folders, CPlugInProbeCache& cache, const std::atomic<bool>& stop,
                         const std::function<void(const PlugInScanItem&)>& onItem, std::string_view extension,
                         const std::filesystem::path& helper, std::chrono::milliseconds timeout) {
    std::string list(folders);
    // A lone folder returns that folder's own result, so a missing folder reports
    // kScanFolderMissing; in a list, missing folders are passed over and the result is 0.
    const bool single = list.find(';') == std::string::npos;
    int number = 0;
    // Each folder scan restarts its numbering at 0, so the items are renumbered here to run on
    // across all folders.
    const auto numbered = [&number, &onItem](const PlugInScanItem& found) {
        PlugInScanItem item = found;
        item.number = number++;
        onItem(item);
    };
    std::string folder;
    while (!stop.load() && appPopFolder(list, folder)) {
        if (folder.empty()) continue;
        const int result = audScanPlugInFolder(folder, cache, stop, numbered, extension, helper, timeout);
        if (single) return result;
    }
    return 0;
}

}  // namespace qvp3
