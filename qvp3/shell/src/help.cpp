#include "qvp3_shell/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {
std::function<bool(const QUrl&)> g_opener;
}

void setHelpOpener(std::function<bool(const QUrl&)> opener) { g_opener = std::move(opener); }

std::string_view appHelpPage(int language) {
    switch (language) {
    case 7: return "handboek_qvp3.html";
    case 6: return "handbuch_qvp3_EN_UK.html";
    case 10: return "handbuch_qvp3_EN_UN.html";
    case 5: return "handbuch_qvp3_EN_US.html";
    default: return "handbuch_qvp3.html";
    }
}

QUrl appHelpUrl(const std::filesystem::path& programFolder, int language, std::string_view topic) {
    std::filesystem::path page = programFolder / "help" / appHelpPage(language);
    std::error_code ec;
    // The languages the program speaks German in (Dutch among them) read the
    // German manual where their own is not installed.
    const bool english = language == 5 || language == 6 || language == 10;
    if (!english && !std::filesystem::is_regular_file(page, ec)) page = programFolder / "help" / appHelpPage(1);
    if (!std::filesystem::is_regular_file(page, ec)) return {};
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    if (!topic.empty()) url.setFragment(QString::fromUtf8(topic.data(), static_cast<qsizetype>(topic.size())));
    return url;
}

namespace {

// Without a browser the user can still open the page by its name.
void tellNoBrowser(const QUrl& url) {
    const std::string page = url.toLocalFile().toStdString();
    const qvp3ui::LanguageModule* lang = qvp3ui::language();
    qvp3ui::appWarningBox(0, lang ? lang->format(kStrNoHelpBrowser, {page}) : page);
}

// The opener's own codes for "no program found to open it" and "the
// program could not be started".
constexpr int kOpenerNoHandler = 3;
constexpr int kOpenerFailed = 4;
// Beyond this the opener has handed the page over (where it waits for the
// browser, its end is the browser's end, not a failure to find one).
constexpr qint64 kOpenerHandOverMs = 10000;

// The desktop's opener starts the browser, and ends with an error of its own
// when it finds none; Qt's call sees only that the opener started. So the
// opener runs here, and its end is watched: a failure is told, once. It ends
// with the program, which then tells nothing.
bool openInBrowser(const QUrl& url, const std::function<void(const QUrl&)>& tellNoBrowser) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(url);
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({url.toString()});
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    auto started = std::make_shared<QElapsedTimer>();
    const auto forget = [process] {
        QObject::disconnect(process, nullptr, process, nullptr);
        process->deleteLater();
    };
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process, forget);
    QObject::connect(process, &QProcess::finished, process,
                     [url, started, forget, tellNoBrowser](int code, QProcess::ExitStatus status) {
                         const bool noBrowser = status == QProcess::NormalExit &&
                                                (code == kOpenerNoHandler || code == kOpenerFailed) &&
                                                started->isValid() && started->elapsed() < kOpenerHandOverMs;
                         forget();
                         if (noBrowser && !QCoreApplication::closingDown()) tellNoBrowser(url);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [url, forget, tellNoBrowser](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        forget();
        tellNoBrowser(url);
    });
    started->start();
    process->start();
    return true;
}

}  // namespace

bool appOpenWebPage(const QUrl& url) {
    const auto tell = [](const QUrl& page) {
        const std::string address = page.toString().toStdString();
        const qvp3ui::LanguageModule* lang = qvp3ui::language();
        qvp3ui::appWarningBox(0, lang ? lang->format(kStrNoWebBrowser, {address}) : address);
    };
    if (g_opener ? g_opener(url) : openInBrowser(url, tell)) return true;
    tell(url);
    return false;
}

bool appShowHelp(std::string_view topic) {
    if (!g_appState) return false;
    const QUrl url = appHelpUrl(g_appState->programFolder, g_appState->language, topic);
    if (url.isEmpty()) {
        const std::string page(appHelpPage(g_appState->language));
        const qvp3ui::LanguageModule* lang = qvp3ui::language();
        qvp3ui::appWarningBox(0, lang ? lang->format(qvp3::kStrHelpNotFound, {page}) : page);
        return false;
    }
    if (g_opener ? g_opener(url) : openInBrowser(url, tellNoBrowser)) return true;
    tellNoBrowser(url);
    return false;
}

}  // namespace qvp3
