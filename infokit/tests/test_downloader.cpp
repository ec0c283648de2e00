// Downloads and their redirects, against a web server of the test's own on
// 127.0.0.1: a redirect is followed only on the same host and port and never
// from https down to http.
#include <gtest/gtest.h>

#include "downloader.h"
#include "local_http_server.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"

namespace infokit {
namespace {

using namespace std::chrono_literals;
using platform::testing::readBytes;
using platform::testing::writeBytes;

// redirectAllowed is checked on address pairs alone, with no server: host names compare without
// case, an omitted port equals the scheme's own (80 for http, 443 for https), and the scheme may
// stay the same or go from http up to https.
TEST(InfoKitDownloader, RedirectsOnlyOnTheSameHostAndPortAndNeverDownToHttp) {
    struct Row {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Row rows[] = {
        {"https://updates.example/a/uplift.zip", "https://updates.example/b/uplift.zip", true},
        {"https://updates.example/a", "https://UPDATES.example/b", true},      // names without case
        {"https://updates.example/a", "https://updates.example:443/b", true},  // the scheme's own port
        {"https://updates.example:8443/a", "https://updates.example:8443/b", true},
        {"https://updates.example/a", "https://updates.example:8443/b", false},  // another port
        {"https://updates.example:8443/a", "https://updates.example/b", false},
        {"http://updates.example/a", "https://updates.example/a", true},      // up to https
        {"http://updates.example:80/a", "https://updates.example:443/a", true},
        {"http://updates.example:8080/a", "https://updates.example/a", false},
        {"http://updates.example/a", "https://updates.example:8080/a", false},
        {"http://updates.example/a", "http://updates.example/b", true},
        {"http://updates.example:8080/a", "http://updates.example:8080/b", true},
        {"http://updates.example:8080/a", "http://updates.example:8081/b", false},
        {"http://updates.example/a", "http://updates.example:8080/b", false},
        {"https://updates.example/a", "http://updates.example/a", false},     // down to http
        {"https://updates.example/a", "HTTP://updates.example/a", false},
        {"https://updates.example/a", "https://mirror.example/a", false},     // another host
        {"https://updates.example/a", "https://updates.example.mirror.example/a", false},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
        {"https://updates.example/a", "ftp://updates.example/a", false},
        {"https://updates.example/a", "file:///etc/passwd", false},
        {"https://updates.example/a", "/b", false},                            // not an address
        {"https://updates.example/a", "", false},
    };
    // A failing pair is printed as from -> to.
    for (const Row& row : rows) {
        EXPECT_EQ(redirectAllowed(row.from, row.to), row.allowed) << row.from << " -> " << row.to;
    }
}

// Members are built in declaration order, which the fixture relies on: www_ needs temp_, server_
// needs www_, and server_ is destroyed before temp_. The server keeps its request log in temp_,
// beside www_, so the log itself is never served.
class InfoKitDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // running() is true only once the server has printed its port, so if the server could not
        // start, every test here stops at this assertion.
        ASSERT_TRUE(server_.running());
        writeBytes(www_ / "real" / "uplift.zip", "the archive");
    }
    // Makes path answer with a redirect to the address.
    void redirect(const std::string& path, const std::string& address) {
        // The server answers a request for path with a 302 to the address whenever this file
        // exists beside it, even when no file for path itself exists.
        writeBytes(www_ / (path + ".location"), address);
    }
    DownloadResult get(const std::string& path) {
        DownloadOptions options;
        options.timeout = 20s;
        // Every download goes to the same target file, with a timeout of 20 seconds.
        return downloadFile(server_.url() + path, target_, options);
    }

    platform::testing::TempFolder temp_;
    std::filesystem::path www_ = temp_.path() / "www";
    testing::LocalHttpServer server_{www_};
    std::filesystem::path target_ = temp_.path() / "got" / "uplift.zip";
};

TEST_F(InfoKitDownload, RedirectOnTheSameHostIsFollowedForTheFileItself) {
    // The target's folder exists beforehand, so a target that is missing afterwards comes only
    // from a refusal.
    std::filesystem::create_directories(target_.parent_path());
    redirect("moved/uplift.zip", server_.url() + "/real/uplift.zip");
    const DownloadResult got = get("/moved/uplift.zip");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(readBytes(target_), "the archive");  // not the redirect's own page
    // The log shows the redirect was followed once: the moved path first, then the real one.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/moved/uplift.zip", "/real/uplift.zip"}));
}

TEST_F(InfoKitDownload, RedirectToAnotherHostOrPortOrAnEndlessChainIsRefused) {
    std::filesystem::create_directories(target_.parent_path());
    // The same server under another name is another host.
    const std::string otherHost = "http://localhost:" + server_.url().substr(server_.url().rfind(':') + 1);
    redirect("away/uplift.zip", otherHost + "/real/uplift.zip");
    DownloadResult got = get("/away/uplift.zip");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error.find("redirected to " + otherHost), std::string::npos) << got.error;
    EXPECT_FALSE(std::filesystem::exists(target_));
    // Only the first path reached the server, so the refused redirect was never tried.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/away/uplift.zip"}));

    // Another server on the same host, at a port of its own, holding the file.
    const std::filesystem::path otherWww = temp_.path() / "other" / "www";
    writeBytes(otherWww / "real" / "uplift.zip", "another archive");
    // A second server with a folder of its own, so this redirect differs from ours in port only.
    testing::LocalHttpServer otherPort{otherWww};
    ASSERT_TRUE(otherPort.running());
    redirect("port/uplift.zip", otherPort.url() + "/real/uplift.zip");
    got = get("/port/uplift.zip");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error.find("redirected to " + otherPort.url()), std::string::npos) << got.error;
    EXPECT_FALSE(std::filesystem::exists(target_));
    // The other server's log stays empty, so nothing was fetched from it.
    EXPECT_TRUE(otherPort.requests().empty());

    // kMaxRedirects + 1 files form a chain from /loop/0 to /loop/1 and onward. With a limit of 2,
    // /loop/0, /loop/1 and /loop/2 would each redirect, so the third redirect goes past the limit.
    for (int i = 0; i <= kMaxRedirects; ++i) {
        redirect("loop/" + std::to_string(i), server_.url() + "/loop/" + std::to_string(i + 1));
    }
    got = get("/loop/0");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error.find("too many redirects"), std::string::npos) << got.error;
    // The target stays absent after the chain is refused.
    EXPECT_FALSE(std::filesystem::exists(target_));
}

}  // namespace
}  // namespace infokit
