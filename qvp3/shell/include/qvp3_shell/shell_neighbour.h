// What the project store and the transport ask of the shell, answered with
// the application record and the main window: language strings, message
// boxes, the status bar, the folders, the transport's displays. A call from
// another thread than the window's is sent to the main window as a message
// of its own (kWmShellCall), its arguments copied, and waited for; the
// player's position and stop reports are posted, never waited for.
#pragma once

#include <functional>

#include "qvp3_pipeline/playback.h"
#include "qvp3_project/neighbours.h"

namespace qvp3 {

class AppState;

class ShellNeighbour : public BasicShell, public PlaybackHost {
public:
    explicit ShellNeighbour(AppState& app) : app_(app) {}

    // --- ShellServices
    std::string languageString(int id) override;
    int appQuestionBox(int stringId, int buttons) override;
    void closeProject() override;
    void appSetStatusParts(int parts) override;
    void appCreateStatusProgress(int maximum) override;
    void appDestroyStatusProgress() override;
    int appSetStatusProgress(int position, int maximum) override;
    void setStatusText(int part, std::string_view text) override;
    bool templateKeysDown() override;
    bool appDeleteConvertedFiles(std::string_view extension, const std::filesystem::path& folder) override;
    std::filesystem::path projectsRoot() override;
    void setProjectFolder(const std::filesystem::path& folder) override;
    void setLastProject(const std::filesystem::path& projectFile) override;
    int appTextBox(std::string_view text, int kind, int buttons) override;
    void appUpdateStepMenuItems(int step) override;
    void appRefuseWorkerQuestions(bool refuse) override;
    void appRunWhileAnswering(const std::function<void()>& work) override;

    // --- PlaybackHost
    void updateTransportControls() override;
    void setPauseMenuText(int stringId) override;
    void layoutProfileBar(int mode) override;
    void showPlayPosition(std::int32_t ms, int mode) override;
    void setTempoTrackbar(int value) override;
    void postStop() override;

    // Runs work on the window's thread and gives its result; unanswered when
    // no window takes it (none, closed, or questions refused meanwhile).
    std::intptr_t onWindowThread(std::function<std::intptr_t()> work, std::intptr_t unanswered);

private:

    AppState& app_;
};

}  // namespace qvp3
