/*
 * Implements the diagnostic log: the switch is a marker file looked at no more than once a second,
 * each entry is laid out in fixed columns, and entries are appended as UTF-16LE under an exclusive
 * flock on the log file. An entry written with `wait` that cannot get the lock at once is kept in
 * pending_ and written, marked with "M", ahead of the next entry that gets the lock. The first
 * entry after logging turns on is preceded by a version entry and an operating-system entry.
 * mutex_ guards the shared state within one process, and flock orders writers across processes.
 */
#include "diag_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "infokit_state.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/text.h"

namespace infokit {
namespace {

// The marker's file name is this prefix followed by the program name, so each host program has its
// own switch.
constexpr std::string_view kMarkerPrefix = "Tavrena_log_active_";
// Printed in the header line that switchOn writes into a fresh log.
constexpr int kLogModuleVersion[3] = {1, 1, 2};
constexpr auto kSwitchCacheTime = std::chrono::milliseconds(1000);
// print passes on at most this many characters, so one call cannot make an entry of unbounded
// size.
constexpr std::size_t kMaxPrintCharacters = 16000;

// The head of an entry is 40 characters, the source column 18 and the line column 8, so 40 + 18 +
// 8 = 66. The blank column for an entry without a source is 16 + 1 + 7 + 2 = 26 = 18 + 8.
// Continuation lines start with the filler so they line up under the text.
static_assert(DiagLog::kFiller.size() == 66, "the filler lines up with the entry's text column");

// An open file descriptor, closed on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Retries only when a signal interrupts the call. With LOCK_NB set, a lock that another process
// holds returns false at once instead of waiting.
bool lockFile(int fd, bool wait) {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Loops until every byte is written, because write may take only part of the bytes. It retries on
// EINTR and gives up when write returns 0 or an error.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string utf16Bytes(std::string_view utf8) {
    return platform::utf16ToLeBytes(platform::utf8ToUtf16(utf8));
}

std::string operatingSystem() {
    struct utsname names {};
    if (::uname(&names) != 0) return "<unknown>";
    return std::string(names.sysname) + " " + names.release + " " + names.version + " (" + names.machine + ")";
}

// The user id in the name keeps users apart when they share a temporary folder. If no temporary
// folder can be found, /tmp is used.
std::filesystem::path privateTempFolder(std::string_view name) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    return folder / (std::string(name) + "-" + std::to_string(::getuid()));
}

}  // namespace

LogConfig defaultLogConfig(const std::filesystem::path& hostPath) {
    LogConfig config;
    // The stem drops the extension, so a host at /opt/x/editor.bin logs to "editor.log". An empty
    // path uses a fixed name.
    config.programName = hostPath.empty() ? "Tavrena_program" : hostPath.stem().string();
    config.logFolder = platform::documentsFolder();
    if (config.logFolder.empty()) config.logFolder = privateTempFolder("qvp3-documents");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when the variable holds an absolute path. Otherwise the
    // marker goes to a per-user folder in the temporary folder.
    config.markerFolder = runtime != nullptr && *runtime == '/' ? std::filesystem::path(runtime)
                                                                 : privateTempFolder("qvp3-runtime");
    // The version the host file carries, which the about box lists too.
    config.versionText = [hostPath] {
        const std::optional<std::string> version =
            hostPath.empty() ? std::nullopt : platform::fileVersionText(hostPath);
        return version ? hostPath.filename().string() + "  " + *version : std::string("<unknown>");
    };
    return config;
}

DiagLog::DiagLog(LogConfig config) : config_(std::move(config)) {
    // A config without a tick reads steady_clock. Tests can pass their own tick to step across the
    // one-second cache.
    if (!config_.tick) config_.tick = [] { return std::chrono::steady_clock::now(); };
}

std::filesystem::path DiagLog::logFile() const {
    return config_.logFolder / (config_.programName + ".log");
}

std::filesystem::path DiagLog::markerFile() const {
    return config_.markerFolder / (std::string(kMarkerPrefix) + config_.programName);
}

bool DiagLog::markerExists() const {
    std::error_code ec;
    return std::filesystem::exists(markerFile(), ec);
}

bool DiagLog::isOn() {
    std::lock_guard lock(mutex_);
    const auto now = config_.tick();
    // The first call always looks at the marker. Later calls reuse on_ until a full second has
    // passed since the last look.
    if (!lastLook_ || now - *lastLook_ >= kSwitchCacheTime) {
        const bool exists = markerExists();
        // Only a change from off to on sets firstEntry_, so the next entry that is appended is
        // preceded by the version and operating-system entries.
        if (exists && !on_) firstEntry_ = true;
        on_ = exists;
        lastLook_ = now;
    }
    return on_;
}

std::string DiagLog::sourceColumn(std::string_view source) {
    // Without a source, this blank fills both the name column and the line column, 26 characters
    // in all.
    if (source.empty()) return std::string(16, ' ') + "|" + std::string(7, ' ') + "| ";
    std::string name(platform::storedFileName(source));
    const std::string_view ext = platform::storedExtension(name);
    // Drops an extension whose character after the first is c or C (".cpp", ".c", ".cc"). Any
    // other extension stays in the name.
    if (ext.size() > 1 && (ext[1] == 'c' || ext[1] == 'C')) name.resize(name.size() - ext.size());
    // Keeps the last 15 characters, so an 18-character name loses its first 3. snprintf then
    // right-aligns the name in 15 columns.
    if (name.size() > 15) name.erase(0, name.size() - 15);
    char column[32];
    std::snprintf(column, sizeof column, "%15s | ", name.c_str());
    return column;
}

std::string DiagLog::formatEntry(const Pending& entry, bool givenTime) const {
    char head[96];
    // givenTime puts "M" before the day; it marks an entry whose time is when it was queued, not
    // when it reached the file.
    std::snprintf(head, sizeof head, "%3s | %08X | %02i |%s%2i %02i:%02i:%02i.%03i | ", entry.tag.c_str(),
                  static_cast<unsigned>(entry.threadId), entry.level, givenTime ? "M" : " ", entry.time.tm_mday,
                  entry.time.tm_hour, entry.time.tm_min, entry.time.tm_sec, entry.millis);
    std::string out = head;
    if (entry.source.empty()) {
        out += sourceColumn({});
    } else {
        char line[16];
        std::snprintf(line, sizeof line, "%5i | ", entry.line);
        out += sourceColumn(entry.source) + line;
    }
    std::string_view text = entry.text;
    // Splits the text at each '\n' and drops a '\r' before it, then ends every line with "\r\n". A
    // text ending in a line break therefore gets a last, empty line that carries only the filler.
    for (bool first = true;; first = false) {
        const std::size_t end = text.find('\n');
        std::string_view part = text.substr(0, end);
        if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
        if (!first) out += kFiller;
        out += part;
        out += "\r\n";
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

namespace {
void stampNow(std::tm& time, int& millis) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    ::localtime_r(&seconds, &time);
    // Takes the milliseconds from the same instant as the seconds, so the two parts of the time
    // always agree.
    millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}
}  // namespace

std::u16string DiagLog::firstEntries() const {
    std::string out;
    for (const std::string& text : {"Version: " + config_.versionText(), "Operating System: " + operatingSystem()}) {
        // A three-space tag, level 1, no source and no line fill the same columns as a host entry.
        Pending entry{"   ", 1, static_cast<long>(::syscall(SYS_gettid)), {}, 0, {}, 0, text};
        stampNow(entry.time, entry.millis);
        out += formatEntry(entry, false);
    }
    return platform::utf8ToUtf16(out);
}

void DiagLog::write(std::string_view tag, int level, std::string_view source, int line, std::string_view text,
                    bool wait) {
    // Returns before any clock or file work while logging is off.
    if (!isOn()) return;
    Pending entry{std::string(tag), level, static_cast<long>(::syscall(SYS_gettid)), {}, 0,
                  std::string(source), line, std::string(text)};
    stampNow(entry.time, entry.millis);
    // The file is opened for each entry, and O_APPEND makes every write land at the current end
    // even with several processes writing.
    const Fd fd(::open(logFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return;
    // With `wait` set, the lock is only tried: if another writer holds it, the entry is queued.
    // Without `wait`, the call blocks, and an entry whose lock fails for another reason is
    // dropped.
    if (!lockFile(fd.get(), !wait)) {
        std::lock_guard lock(mutex_);
        if (wait) pending_.push_back(std::move(entry));
        return;
    }
    // The lock is released before Fd closes the descriptor.
    appendLocked(fd.get(), entry);
    ::flock(fd.get(), LOCK_UN);
}

void DiagLog::print(std::string_view text) {
    write("DVD", 1, {}, 0, platform::firstCharacters(text, kMaxPrintCharacters));
}

bool DiagLog::appendLocked(int fd, const Pending& entry) {
    std::u16string out;
    {
        std::lock_guard lock(mutex_);
        // Everything that depends on shared state is taken under mutex_: the first entries, and
        // pending_ emptied in the order its entries came. Only the current entry is formatted
        // outside it.
        if (firstEntry_) {
            out += firstEntries();
            firstEntry_ = false;
        }
        for (const Pending& held : pending_) out += platform::utf8ToUtf16(formatEntry(held, true));
        pending_.clear();
    }
    out += platform::utf8ToUtf16(formatEntry(entry, false));
    std::string bytes = platform::utf16ToLeBytes(out);
    struct stat st {};
    // The size is checked while the flock is held, so only the writer that finds the file empty
    // puts the byte-order mark in front.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) bytes.insert(0, "\xFF\xFE", 2);
    return writeAll(fd, bytes);
}

bool DiagLog::switchOn() {
    std::error_code ec;
    // The switch's folder is the user's own (the runtime folder, or one made
    // for it in the temporary folder): nobody else may switch our log.
    std::filesystem::create_directories(config_.markerFolder.parent_path(), ec);
    ::mkdir(config_.markerFolder.c_str(), 0700);
    // O_EXCL lets only the call that creates the marker succeed, so `added` is false when logging
    // was already on.
    const Fd marker(::open(markerFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    const bool added = static_cast<bool>(marker);
    if (added) {
        std::filesystem::create_directories(config_.logFolder, ec);
        // The file is opened without O_APPEND and truncated under the lock, so the new log holds
        // only the byte-order mark and this header.
        const Fd fd(::open(logFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (fd && lockFile(fd.get(), true)) {
            std::tm today{};
            int millis = 0;
            stampNow(today, millis);
            char header[256];
            std::snprintf(header, sizeof header, "### %s start Log %02i.%02i.%04i (LogModule version %i.%i.%i)###\r\n",
                          config_.programName.c_str(), today.tm_mday, today.tm_mon + 1, today.tm_year + 1900,
                          kLogModuleVersion[0], kLogModuleVersion[1], kLogModuleVersion[2]);
            if (::ftruncate(fd.get(), 0) == 0) writeAll(fd.get(), "\xFF\xFE" + utf16Bytes(header));
            ::flock(fd.get(), LOCK_UN);
        }
    }
    std::lock_guard lock(mutex_);
    if (added) firstEntry_ = true;
    // on_ follows the marker as it now is, so it is true even when the marker already existed and
    // `added` is false. Setting lastLook_ keeps isOn from looking again for a second.
    on_ = markerExists();
    lastLook_ = config_.tick();
    return added;
}

bool DiagLog::switchOff(bool quiet) {
    const bool was = markerExists();
    // The deactivation entry is written before the marker is removed, while logging still counts
    // as on.
    if (was && !quiet) write("LOG", 1, {}, 0, "Logging deactivated");
    std::error_code ec;
    if (was) std::filesystem::remove(markerFile(), ec);
    // This file in the log folder is removed on every call, whether or not a marker was found.
    std::filesystem::remove(config_.logFolder / (config_.programName + ".on"), ec);
    std::lock_guard lock(mutex_);
    on_ = false;
    firstEntry_ = false;
    // Setting on_ to false with a fresh lastLook_ makes isOn report off for the next second
    // without looking at the marker.
    lastLook_ = config_.tick();
    return was;
}

DiagLog& hostLog() {
    // Built once, on the first call, from the host path recorded in the library state at that
    // moment.
    static DiagLog log(defaultLogConfig(state().hostPath));
    return log;
}

}  // namespace infokit
