/*
 * Downloads one address into a file through libcurl's easy interface and writes through an
 * AtomicFileWriter that is committed only after the last response succeeds. downloadFile sets the
 * handle up once, then runs one request per address. Redirects come back as 3xx statuses because
 * automatic following is off, and redirectAllowed checks each Location before the same handle,
 * file and Transfer are reused for it. The two callbacks share the Transfer record: onData counts
 * and writes bytes and flags why it stopped, and onProgress polls the cancel flag and reports
 * progress. After each perform, downloadFile reads those flags to pick the error.
 */
#include "downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/atomic_file.h"

namespace infokit {
namespace {

// Shared by onData and onProgress as their user pointer, so it must outlive every
// curl_easy_perform on the handle. Both callbacks stop a transfer by returning a value libcurl
// only reports as a generic failure, so the two flags tell downloadFile which cause it was.
struct Transfer {
    platform::AtomicFileWriter* file;
    const DownloadOptions* options;
    CURL* curl;
    // Counts only bodies of non-redirect responses, so maxBytes bounds the saved file and not the
    // redirect pages.
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

// Every 3xx status, 304 included, is treated as a redirect; one without a Location makes
// downloadFile fail.
bool isRedirect(long status) { return status >= 300 && status <= 399; }

// libcurl write callback. Returning fewer bytes than given, here 0, makes curl_easy_perform fail
// with a write error, which downloadFile tells apart by the flags.
std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The page a redirect comes with is not the file.
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (isRedirect(status)) return bytes;
    // Example: with maxBytes 100, chunks of 60 and 60 reach 120 on the second call, and that chunk
    // is refused before it is written, so the file never holds more than maxBytes.
    transfer->received += bytes;
    if (transfer->received > transfer->options->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    if (!transfer->file->write(data, bytes)) {
        transfer->writeFailed = true;
        return 0;
    }
    return bytes;
}

// Transfer-info callback. libcurl calls it repeatedly even while no data flows, so a cancel set
// during a stall is still seen. A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<Transfer*>(user);
    const DownloadOptions& options = *transfer->options;
    if (options.cancel != nullptr && options.cancel->load()) return 1;
    if (options.progress) options.progress(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
    return 0;
}

// Deleters so unique_ptr releases the easy handle and the URL handle on every return path.
struct CurlCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the part libcurl allocated, frees it with curl_free and lower-cases the copy, which makes
// the comparisons in redirectAllowed case-insensitive.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* part = nullptr;
    if (curl_url_get(url, which, &part, flags) != CURLUE_OK || part == nullptr) return std::nullopt;
    std::string text = part;
    curl_free(part);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Where an absolute address leads: scheme and host in lower case, and the
// port, the scheme's own when the address names none.
struct Server {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Server> serverOf(const std::string& address) {
    std::unique_ptr<CURLU, UrlCloser> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    auto host = urlPart(url.get(), CURLUPART_HOST);
    auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) return std::nullopt;
    return Server{std::move(*scheme), std::move(*host), std::move(*port)};
}

// Applied once per download; the options stay on the handle through the redirect loop, so only
// CURLOPT_URL changes between requests. errorBuffer must stay alive while the handle is used.
void setOptions(CURL* curl, Transfer& transfer, char* errorBuffer) {
    const DownloadOptions& options = *transfer.options;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Without it an HTTP 404 page would be saved as the file asked for.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which matters when the download runs on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Restricts the first address as well as any later one to http and https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand, each checked by redirectAllowed.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Requests to these loopback names bypass any proxy set in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
    // Lets libcurl refuse early when the server announces a larger size; onData still counts,
    // because a size need not be announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Without this, the transfer-info callback is never called and cancel would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

}  // namespace

bool redirectAllowed(const std::string& from, const std::string& to) {
    const auto source = serverOf(from);
    const auto next = serverOf(to);
    if (!source || !next || source->host != next->host) return false;
    // Another port of the host is another server, perhaps not even the
    // maker's; only the plain move from http's port up to https's is one
    // server's.
    if (next->scheme == "https") {
        return next->port == source->port || (source->scheme == "http" && source->port == "80" && next->port == "443");
    }
    return next->scheme == "http" && source->scheme == "http" && next->port == source->port;
}

DownloadResult downloadFile(const std::string& url, const std::filesystem::path& target,
                            const DownloadOptions& options) {
    // curl_global_init must run before any handle exists and is not thread-safe, so call_once runs
    // it a single time per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl) return {false, false, "the download could not be set up"};
    // Opened before any request, so an unwritable target fails without network traffic; every
    // early return below leaves the file uncommitted.
    platform::AtomicFileWriter file(target);
    if (!file.open()) return {false, false, file.error()};
    Transfer transfer{&file, &options, curl.get()};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    setOptions(curl.get(), transfer, errorBuffer);
    std::string address = url;
    // With kMaxRedirects at 5, five redirects are followed and a sixth one fails.
    for (int redirects = 0;; ++redirects) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
        // Cleared so that a message left by an earlier request is not reported for this one.
        errorBuffer[0] = '\0';
        const CURLcode code = curl_easy_perform(curl.get());
        if (code == CURLE_ABORTED_BY_CALLBACK) return {false, true, "the download was cancelled"};
        // Checked before writeFailed and the generic error, because onData's refusal reaches here
        // as a write error code.
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return {false, false, url + ": the file is too large"};
        if (transfer.writeFailed) return {false, false, file.error()};
        if (code != CURLE_OK) {
            return {false, false, url + ": " + (errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code))};
        }
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        // With FAILONERROR set, a successful non-redirect response is the one whose body was
        // written.
        if (!isRedirect(status)) break;
        char* location = nullptr;
        // The address is resolved against the current one and points into the handle, so it is
        // copied into address before the next perform.
        curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) return {false, false, url + ": answer " + std::to_string(status) + " without an address"};
        if (redirects == kMaxRedirects) return {false, false, url + ": too many redirects"};
        // Checked against the current address, not the first one, so each hop must stay on the
        // previous hop's server.
        if (!redirectAllowed(address, location)) {
            return {false, false, url + ": redirected to " + location + ", another server or an unencrypted address"};
        }
        address = location;
    }
    // The file appears under its name only at this point.
    if (!file.commit()) return {false, false, file.error()};
    return {true, false, {}};
}

}  // namespace infokit
