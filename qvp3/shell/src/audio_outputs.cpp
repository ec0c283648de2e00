/*
 * Connects the audio outputs' loss reports to the main window and disconnects them again. When a
 * loss is reported, it ends playback as if the music had finished, closes the lost device and
 * warns the user with the output's shown name and a reason. The render host is reached through the
 * output devices' catalog, and any link in that chain may be missing, so each function tests what
 * it uses. Release stops output before it closes the asio host and clears each target.
 */
#include "qvp3_shell/audio_outputs.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "qvp3_audio/output_device_model.h"
#include "qvp3_audio/sample_player.h"
#include "qvp3_audio/vst_render_host.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/main_window.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

// Follows outputDevices, its catalog and the catalog's vstHost, and returns null at the first
// missing link, so callers need to test only the result.
CMyVSTHost* renderHost(AppState& app) {
    CPlugInCatalog* catalog = app.outputDevices ? app.outputDevices->catalog.get() : nullptr;
    return catalog != nullptr ? catalog->vstHost.get() : nullptr;
}

// The table's "%s" filled in order; an argument's own "%" stays as it is.
std::string fill(std::string_view text, std::initializer_list<std::string_view> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A "%s" takes the next argument only while arguments remain: fill("%s: %s", {"A"}) gives
        // "A: %s", and a "%" at the very end of the text is copied as is.
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] == 's' && next != arguments.end()) {
            out += *next++;
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

// Errors arrive as negative errno values. -ETIMEDOUT gets the no-sound text; any other is negated
// for the system message, so -EIO fills the error text with the message for EIO.
std::string pcmReason(int error) {
    if (error == -ETIMEDOUT) return qvp3ui::uiString(kStrAudioOutputNoSound);
    return fill(qvp3ui::uiString(kStrAudioOutputError), {std::generic_category().message(-error)});
}

}  // namespace

// Each output that exists gets the window as its target: the render host's dsound device posts
// kWmPcmOutputLost, the sampler posts kWmSamplerOutputLost, and the asio host is given the window
// alone.
void appWireAudioOutputs(MainWindow& window) {
    AppState& app = window.app();
    if (CMyVSTHost* host = renderHost(app); host != nullptr && host->dsound)
        host->dsound->SetNotifyTarget(&window.target(), kWmPcmOutputLost);
    if (app.outputDevices && app.outputDevices->asioHost) app.outputDevices->asioHost->SetNotificationWindow(&window.target());
    if (app.samplePlayer) app.samplePlayer->SetOutputLostTarget(&window.target(), kWmSamplerOutputLost);
}

void appReleaseAudioOutputs(AppState& app) {
    CMyVSTHost* host = renderHost(app);
    // Output stops before any target is cleared, so the devices are quiet while they are detached.
    if (host != nullptr) host->StopOutput();
    // Closed first: the server's watcher, which reports, has ended then.
    if (app.outputDevices && app.outputDevices->asioHost) {
        app.outputDevices->asioHost->Close();
        app.outputDevices->asioHost->SetNotificationWindow(nullptr);
    }
    if (host != nullptr && host->dsound) host->dsound->SetNotifyTarget(nullptr, 0);
    if (app.samplePlayer) {
        // A playing sampler is stopped before its lost-output target is cleared.
        if (app.samplePlayer->playing()) app.samplePlayer->Stop();
        app.samplePlayer->SetOutputLostTarget(nullptr, 0);
    }
}

// pcm picks which device reported. The report is dropped once that device is no longer down: the
// dsound device plays again or has no error, or the asio host is open again.
void appAudioOutputLost(MainWindow& window, bool pcm) {
    AppState& app = window.app();
    CMyVSTHost* host = renderHost(app);
    if (host == nullptr) return;
    std::string reason;
    if (pcm) {
        CSpecDSoundOutDevice* device = host->dsound.get();
        if (device == nullptr || device->IsPlaying() || device->LastError() == 0) return;
        reason = pcmReason(device->LastError());
    } else {
        CSpecAsioHost* asio = app.outputDevices->asioHost.get();
        if (asio == nullptr || asio->IsOpen()) return;
        reason = qvp3ui::uiString(kStrAudioServerStopped);
    }
    // The music ends as at its end; the output closes, and the next play opens it anew.
    MainCommands(window).onPlaybackEnded();
    host->StopOutput();
    if (pcm) host->dsound->Close();
    else app.outputDevices->asioHost->Close();
    // The warning fills the output's shown name and the reason into the lost-output text, in that
    // order.
    qvp3ui::appWarningBox(
        0, fill(qvp3ui::uiString(kStrAudioOutputLost), {app.outputDevices->AudioOutShownName(host->outputName), reason}));
}

// A missing player or an OutputLostError of 0 means nothing is lost, and the report is ignored.
void appSamplerOutputLost(MainWindow& window) {
    CSamplePlayer* player = window.app().samplePlayer.get();
    const int error = player != nullptr ? player->OutputLostError() : 0;
    if (error == 0) return;
    const std::string name = window.app().outputDevices->AudioOutShownName(player->OutputName());
    // The music ends as at its end: the player stops and closes its device; the next play opens it anew.
    MainCommands(window).onPlaybackEnded();
    qvp3ui::appWarningBox(0, fill(qvp3ui::uiString(kStrAudioOutputLost), {name, pcmReason(error)}));
}

}  // namespace qvp3
