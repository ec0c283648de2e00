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
#include <functional>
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
            run();
            ::_exit(0);
        }
    }
    ~ForkedChild() { kill(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }
    // SIGKILL, then waits for its end.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace platform::testing
