/*
 * Builds the application record and ties the program's parts together: the constructor makes the
 * settings store, the output devices, the audio services, the engine library, the pipeline, the
 * shell services, the project and the transport in that order, because each later part takes
 * references to earlier ones. The destructor stops every thread first and then takes the parts
 * down in the reverse order of their dependencies. The free functions check project files before
 * opening them and lock them, with warning boxes for failures; they share absoluteForm, so that
 * locks and comparisons all see the same path.
 */
#include "qvp3_shell/app_state.h"

#include "infokit/infokit.h"
#include "platform/files.h"
#include "qvp3_project/project_file.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_audio/audio_services.h"
#include "qvp3_audio/output_device_model.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_shell/recent_files.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/step_tab_install.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

// Null while no application record is current.
AppState* g_appState = nullptr;

AppState::AppState(std::filesystem::path folder, int lang, platform::SettingsStore* store)
    : programFolder(std::move(folder)), language(lang) {
    backgroundImage.load(QString::fromStdString((programFolder / kBackgroundPictureName).string()));
    // With no store handed in, the record owns one; settings_ points to whichever is in use.
    if (!store) ownSettings_ = std::make_unique<platform::SettingsStore>();
    settings_ = store ? store : ownSettings_.get();
    outputDevices = std::make_unique<COutputDeviceModel>(*settings_, programFolder);
    audioServices = std::make_unique<CatalogAudioServices>(*outputDevices);
    libraryLog = std::make_unique<scorecore::CScoreLog>([](std::string_view line) {
        // The diagnostic log ends each entry itself.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        log_writeline(std::string(line).c_str());
    });
    discwriter = std::make_unique<CDiscWriterLib>();
    tavtune = std::make_unique<CTavtuneLib>();
    // Without the engine library every call fails cleanly; scores cannot open then.
    tavtune->Init(static_cast<tvWord>(language), programFolder);
    pipeline = std::make_unique<Pipeline>(*tavtune, &mainTarget);
    // The log is asked for on each use, so turning logging on or off takes effect without rewiring
    // the pipeline.
    pipeline->libraryLog = [this] { return libraryLogWhenOn(); };
    shellServices = std::make_unique<ShellNeighbour>(*this);
    // The outputs are shown in the program's language.
    outputDevices->languageText = [this](int id) { return shellServices->languageString(id); };
    profiles = std::make_unique<ProfileContext>();
    stepPageServices = appMakeStepPageServices();
    // The neighbours hold raw pointers to services this record owns; the project is reset in the
    // destructor before those members go.
    Neighbours neighbours;
    neighbours.pipeline = pipeline.get();
    neighbours.audio = audioServices.get();
    neighbours.shell = shellServices.get();
    neighbours.stepPages = stepPageServices.get();
    project = std::make_unique<Project>(neighbours);
    playback = std::make_unique<PlaybackControl>(*project, *tavtune, shellServices.get());
    // Scores are measured as they play: prepared by the transport.
    pipeline->playback = playback.get();
}

AppState::~AppState() {
    stopAllThreads();
    // The pipeline is unhooked before the transport is destroyed, so it cannot reach a freed
    // transport; the transport goes before the project it refers to.
    pipeline->playback = nullptr;
    playback.reset();
    prjRelease(*project);
    project.reset();
    profiles.reset();
    tavtune->Release();
}

// Null while the diagnostic log is off.
scorecore::CScoreLog* AppState::libraryLogWhenOn() const { return log_ison() ? libraryLog.get() : nullptr; }

void AppState::stopAllThreads() {
    if (project) {
        for (ProjectEntry& entry : project->entries) {
            if (playback) {
                playback->plyStopPositionThread(entry);
                // Only entries with a nonzero state are playing and are stopped; every entry's
                // position thread is stopped.
                if (entry.entryState != 0) playback->plyStop(entry);
            }
        }
    }
    if (playback) playback->waitForPlayer();
    // The step pages' workers (MIDI, WAV, export) are asked to stop and waited for.
    if (mainWindow) mainWindow->stepHost().stopAllWorkers();
    if (stopStepWorkers) stopStepWorkers();
}

namespace {

std::filesystem::path absoluteForm(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // On error the path is given back unchanged; otherwise "dir/../song.qvp" under /p becomes
    // /p/song.qvp.
    return ec ? file : absolute.lexically_normal();
}

std::string formatted(int id, std::initializer_list<qvp3ui::FormatArg> args) {
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    // Empty text when no language module is loaded.
    return language ? language->format(id, args) : std::string();
}

}  // namespace

bool appCheckProjectFile(const std::filesystem::path& file) {
    int why = 0;
    switch (prjCheckFile(file)) {
    case ProjectFileCheck::Ok: return true;
    case ProjectFileCheck::NotFound: why = kStrProjectFileMissing; break;
    case ProjectFileCheck::Unreadable: why = kStrProjectFileUnreadable; break;
    case ProjectFileCheck::NotAProject: why = kStrNotAProjectFile; break;
    }
    const std::string reason = qvp3ui::uiString(why);
    // Each failed check shows the absolute path with the reason and gives false.
    qvp3ui::appWarningBox(0, formatted(kStrCannotOpenProject, {absoluteForm(file).string(), reason}));
    return false;
}

bool appLockProjectFile(const std::filesystem::path& file, platform::FileLock& lock, AppState* tell) {
    const std::filesystem::path project = absoluteForm(file);
    const platform::LockResult result = lock.acquire(project);
    if (result == platform::LockResult::Unavailable) {
        // Opened all the same; the user learns once that nothing keeps a second window from it.
        if (tell != nullptr && tell->unlockedProjectsTold.insert(project).second) {
            qvp3ui::appWarningBox(0, formatted(kStrProjectNotLocked, {project.stem().string(),
                                                                      platform::FileLock::lockFileOf(project).string()}));
        }
        return true;
    }
    // Any result other than Unavailable and Held lets the project open without a box.
    if (result != platform::LockResult::Held) return true;
    const platform::LockHolder& holder = lock.holder();
    // An empty host name is shown as "?".
    qvp3ui::appWarningBox(0, formatted(kStrProjectInUse, {project.stem().string(), holder.host.empty() ? "?" : holder.host,
                                                          static_cast<std::int64_t>(holder.pid),
                                                          platform::FileLock::lockFileOf(project).string()}));
    return false;
}

bool appHoldsProjectLock(const AppState& app, const std::filesystem::path& file) {
    // True only when a lock is held and its file is this file's absolute form.
    return app.projectLock && app.projectLock->held() && app.projectLock->file() == absoluteForm(file);
}

}  // namespace qvp3
