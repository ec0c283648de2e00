// uplift: installs an online update. The info kit unpacks the update into its
// private folder and starts this program (the one installed with the host) in
// that folder, with the owner window, the host's path, its product row, its
// process id, its settings key and its language; with an installed build
// added it is started in the backup folder instead and brings the previous
// version back. It waits for the host to end, replaces the program folder's
// files with those of the folder it was started in and starts the host again.
// When the install cannot go on it tells the user in a message box.
#include <QApplication>
#include <QMessageBox>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "string_table.h"
#include "uplift_install.h"

namespace {

using namespace infokit;

constexpr auto kHostEndLimit = std::chrono::seconds(60);

std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// A screen a user looks at: a display, and not one of Qt's platforms that
// draw nowhere (the host's tests run so).
bool userScreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view chosen = platform != nullptr ? platform : "";
    if (chosen.starts_with("offscreen") || chosen.starts_with("minimal") || chosen.starts_with("vnc")) return false;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

std::filesystem::path ownFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "uplift is started by the program's online update.\n");
        return 2;
    }
    const std::filesystem::path hostPath = argv[2];
    const auto pid = number(argv[4]);
    const auto language = number(argv[6]);
    const auto build = argc == 8 ? number(argv[7]) : std::optional<long long>(0);
    if (!hostPath.is_absolute() || !pid || !language || !build || *language > 100 || *build > 1'000'000'000) {
        std::fprintf(stderr, "uplift: bad arguments\n");
        return 2;
    }
    // Only the updater installed with the program replaces its files.
    if (!updaterBelongsTo(ownFolder(), hostPath)) {
        std::fprintf(stderr, "uplift: %s is not the folder of this updater\n", hostPath.parent_path().c_str());
        return 2;
    }
    UpliftCall call;
    std::error_code ec;
    call.folder = std::filesystem::current_path(ec);
    if (ec) {
        std::fprintf(stderr, "uplift: no working folder\n");
        return 2;
    }
    call.hostPath = hostPath;
    call.hostProcessId = static_cast<pid_t>(*pid);
    call.language = static_cast<int>(*language);
    if (argc == 8) call.installedBuild = static_cast<int>(*build);
    const Say say = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const Say tell = [&](const std::string& message) {
        if (!userScreen()) return;
        static int qtArgc = 1;
        static QApplication* application = new QApplication(qtArgc, argv);
        (void)application;
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(text(call.language, txt::kUpliftCaption)),
                        QString::fromStdString(message), QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    };
    return runUplift(call, kHostEndLimit, say, tell);
}
