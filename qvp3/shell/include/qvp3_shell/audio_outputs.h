// The render host's audio outputs and the main window. An output that goes
// away while it plays (the PCM device, or the JACK server under the
// low-latency host) reports from a thread of its own to the window; the
// window, on its own thread, ends the playing, closes the output and tells
// the user which output stopped and why.
#pragma once

#include "platform/message_target.h"

namespace qvp3 {

class AppState;
class MainWindow;

// The window's message for a PCM device that went away: wParam
// kPcmOutputLost, lParam the negative errno.
inline constexpr platform::MessageId kWmPcmOutputLost = platform::WM_APP + 202;
// The same for the sample player's own PCM device (its second kind of instrument).
inline constexpr platform::MessageId kWmSamplerOutputLost = platform::WM_APP + 203;

// Points the render host's PCM device, the low-latency host and the sample
// player's PCM device at the window, while no output runs.
void appWireAudioOutputs(MainWindow& window);
// Stops the outputs and points them at nothing: before the window goes.
void appReleaseAudioOutputs(AppState& app);
// The report of a lost output: the PCM device (pcm) or the low-latency
// server. A report that no longer holds (the output opened again since) is
// dropped.
void appAudioOutputLost(MainWindow& window, bool pcm);
// The report of the sample player's PCM device: the playing ends, the device
// closes and the user is told, unless the report no longer holds.
void appSamplerOutputLost(MainWindow& window);

}  // namespace qvp3
