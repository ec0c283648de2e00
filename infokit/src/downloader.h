// Downloading one file over HTTP(S) with libcurl: an HTTP error status is a
// failure, the size and the time are bounded, and the file appears under its
// name only when it arrived whole. Redirects are followed only on the same
// host and never from https down to http, so that the address the program
// was given is the one whose server (and certificate) the download comes from;
// the same host at another port is another server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace infokit {

struct DownloadResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // for the log and the settings dialog's message
};

struct DownloadOptions {
    std::uint64_t maxBytes = 256ull << 20;
    std::chrono::seconds timeout{600};
    std::chrono::seconds connectTimeout{15};
    // Called with the bytes received and expected (0 while unknown).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Set by another thread to stop the transfer.
    const std::atomic<bool>* cancel = nullptr;
};

// Redirects followed before the download fails.
inline constexpr int kMaxRedirects = 5;

// Whether a download from `from` may follow a redirect to `to`: an http or
// https address of the same host (names compared without case) and port (an
// address without one has its scheme's), and not http when `from` is https;
// http at port 80 may go up to https at port 443.
bool redirectAllowed(const std::string& from, const std::string& to);

DownloadResult downloadFile(const std::string& url, const std::filesystem::path& target,
                            const DownloadOptions& options);

}  // namespace infokit
