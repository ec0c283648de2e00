// For tests of what killed work leaves behind: a forked child that is
// killed and reaped however the test ends, file times set back as if the
// files had waited, and waiting for a condition with a generous limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

namespace platform::testing {

// Polls condition until it holds or limit has passed; never a fixed sleep.
inline bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sets the last-write time of the file (not of what a link points to) the
// given seconds back.
inline bool makeOlder(const std::filesystem::path& file, std::time_t seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    const timespec times[2] = {{then, 0}, {then, 0}};
    return ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every file of folder, as if it had waited that long untouched.
inline void makeAllOlder(const std::filesystem::path& folder, std::time_t seconds) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) makeOlder(entry.path(), seconds);
}

// A forked child of the test: run() runs in the child, which must never
// return into the test (it ends by _exit or by being killed). The child is
// killed and reaped when the object ends.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<void()>& run) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // An exception must not carry the copy back into the test framework,
            // where it would run the remaining tests a second time.
            try {
                run();
            } catch (...) {
                static constexpr char kThrew[] = "a forked child of the test ended by an exception\n";
                [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kThrew, sizeof kThrew - 1);
                ::_exit(70);
            }
            ::_exit(0);
        }
    }
    ~ForkedChild() { kill(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // -1 when the fork failed.
    pid_t pid() const { return pid_; }
    // SIGKILL, then waits for its end; how it ended (as waitpid tells), or -1.
    int kill() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGKILL);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return reaped > 0 ? status : -1;
    }

private:
    pid_t pid_ = -1;
};

// A process as /proc shows it; its start time tells it apart from a later
// process of the same number.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    unsigned long long start = 0;
    std::string commandLine;  // the arguments, each followed by a NUL
};

// All that is left to read of an open /proc file, or nothing when its process
// has gone meanwhile: the read then fails (ESRCH), which a std::ifstream would
// throw as an exception out of the test.
inline std::optional<std::string> readWhole(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

inline std::optional<std::string> readProcFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text = readWhole(fd);
    ::close(fd);
    return text;
}

// The command line is read only when asked for: reading it waits on the
// process's memory lock, which a busy process elsewhere may hold for long.
inline std::optional<ProcessInfo> processInfo(pid_t pid, bool withCommandLine = true) {
    const std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid);
    const std::optional<std::string> line = readProcFile(folder / "stat");
    if (!line) return std::nullopt;
    // The name in parentheses may hold blanks: the fields start after the last ')'.
    const std::size_t nameEnd = line->rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(line->substr(nameEnd + 1));
    ProcessInfo p;
    p.pid = pid;
    fields >> p.state >> p.parent;
    std::string skipped;
    for (int field = 5; field < 22; ++field) fields >> skipped;
    fields >> p.start;
    if (!fields) return std::nullopt;
    if (withCommandLine) {
        std::optional<std::string> arguments = readProcFile(folder / "cmdline");
        if (!arguments) return std::nullopt;
        p.commandLine = std::move(*arguments);
    }
    return p;
}

inline std::vector<ProcessInfo> childrenOf(pid_t parent) {
    std::vector<ProcessInfo> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (const auto p = processInfo(pid, false); !p || p->parent != parent) continue;
        if (auto p = processInfo(pid); p && p->parent == parent) children.push_back(*p);
    }
    return children;
}

// Whether the process still runs: there, no zombie, and not a later one of its number.
inline bool stillRuns(const ProcessInfo& p) {
    const std::optional<ProcessInfo> now = processInfo(p.pid, false);
    return now && now->start == p.start && now->state != 'Z' && now->state != 'X';
}

// One line on a process for a test's failure message.
inline std::string describe(const std::optional<ProcessInfo>& p) {
    if (!p) return "gone";
    std::string arguments = p->commandLine;
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    return std::to_string(p->pid) + " (state " + p->state + ", parent " + std::to_string(p->parent) + ", started " +
           std::to_string(p->start) + "): " + arguments;
}

inline std::string describe(const std::vector<ProcessInfo>& processes) {
    if (processes.empty()) return "none";
    std::string text;
    for (const ProcessInfo& p : processes) text += "\n  " + describe(p);
    return text;
}

}  // namespace platform::testing
