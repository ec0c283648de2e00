/*
 * Plays MIDI through an in-process FluidSynth synthesizer. createGmSynth builds the settings, the
 * synthesizer and the loaded SoundFont. startAudioDriver then starts a driver that renders that
 * synthesizer, and SynthMidiOut takes ownership of both and turns MIDI messages into FluidSynth
 * calls. FluidSynth's error log is captured in one process-wide string under a mutex, so a failed
 * call can append FluidSynth's reason to its own message. Both setup functions route the log and
 * clear the last error before their calls, so a reason from an earlier failure is not reported
 * again.
 */
#include "synth_midi_out.h"

#include "midi_backends.h"

#include <climits>
#include <mutex>
#include <system_error>
#include <utility>

namespace platform::midi {
namespace {

// Set on the settings before the synthesizer is made from them.
constexpr double kSampleRate = 44100.0;
// FluidSynth's default gain of 0.2 is faint with this SoundFont (a piano note
// peaks near -30 dBFS); 0.5 is louder and still leaves headroom for many
// voices at once.
constexpr double kGain = 0.5;
// The sixteen MIDI channels, all of which reset() walks.
constexpr int kChannels = 16;

// FluidSynth reports to a process-wide log; its last error is kept so that a
// failed call can say why, and nothing is printed. (Not a thread-local: the
// score engine, loaded and unloaded at run time, carries this code.)
std::mutex fluidErrorMutex;
// Holds only the latest panic or error message; each new one replaces the last.
std::string fluidErrorText;

// A null message is kept as an empty string, which withFluidReason treats as having no reason.
void keepFluidError(int, const char* message, void*) {
    std::lock_guard lock(fluidErrorMutex);
    fluidErrorText = message ? message : "";
}

// Called first by createGmSynth and startAudioDriver, so a reason left from an earlier failure is
// not attached to a later one.
void clearFluidError() {
    std::lock_guard lock(fluidErrorMutex);
    fluidErrorText.clear();
}
void dropFluidMessage(int, const char*, void*) {}

// Runs its body once per process, whichever setup function comes first; panics and errors are
// kept, and lower levels are dropped.
void routeFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, keepFluidError, nullptr);
        fluid_set_log_function(FLUID_ERR, keepFluidError, nullptr);
        fluid_set_log_function(FLUID_WARN, dropFluidMessage, nullptr);
        fluid_set_log_function(FLUID_INFO, dropFluidMessage, nullptr);
        fluid_set_log_function(FLUID_DBG, dropFluidMessage, nullptr);
    });
}

// With a stored reason, "cannot create the synthesizer" becomes "cannot create the synthesizer:
// <reason>"; with none, the text is returned unchanged.
std::string withFluidReason(std::string text) {
    std::lock_guard lock(fluidErrorMutex);
    if (!fluidErrorText.empty()) text += ": " + fluidErrorText;
    return text;
}

// error may be null, its default, and then the text is discarded.
void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

// Any failing step returns nothing, and the partly built GmSynth is freed by its deleters.
std::optional<GmSynth> createGmSynth(const SynthOptions& options, std::string* error) {
    routeFluidLog();
    clearFluidError();
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be inspected is reported as
    // missing, like an absent file.
    if (!std::filesystem::is_regular_file(options.soundFont, ec)) {
        setError(error, "the General MIDI SoundFont " + options.soundFont.string() + " is missing");
        return std::nullopt;
    }

    GmSynth result;
    result.settings.reset(new_fluid_settings());
    if (!result.settings) {
        setError(error, withFluidReason("cannot create the synthesizer's settings"));
        return std::nullopt;
    }
    fluid_settings_t* settings = result.settings.get();
    fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings, "synth.gain", kGain);
    fluid_settings_setstr(settings, "audio.driver", options.audioDriver.c_str());
    // The ALSA device name is set only when ALSA is the chosen driver.
    if (options.audioDriver == "alsa")
        fluid_settings_setstr(settings, "audio.alsa.device", options.audioDevice.c_str());

    // The synthesizer is made from settings held in the same GmSynth, which keeps those settings
    // alive as long as it lives.
    result.synth.reset(new_fluid_synth(settings));
    if (!result.synth) {
        setError(error, withFluidReason("cannot create the synthesizer"));
        return std::nullopt;
    }
    // The 1 asks FluidSynth to reassign the channels' presets from the newly loaded font.
    if (fluid_synth_sfload(result.synth.get(), options.soundFont.c_str(), 1) == FLUID_FAILED) {
        setError(error, withFluidReason("cannot load the SoundFont " + options.soundFont.string()));
        return std::nullopt;
    }
    return result;
}

FluidDriverPtr startAudioDriver(const GmSynth& synth, std::string* error) {
    routeFluidLog();
    clearFluidError();
    // When this succeeds, the driver is already rendering the synthesizer on its own thread.
    FluidDriverPtr driver(new_fluid_audio_driver(synth.settings.get(), synth.synth.get()));
    if (!driver) {
        char* name = nullptr;
        // The driver name is read back from the settings, so the message names the driver actually
        // tried; dupstr allocates the copy that fluid_free releases.
        fluid_settings_dupstr(synth.settings.get(), "audio.driver", &name);
        std::string text = "no audio output (FluidSynth's \"" + std::string(name ? name : "?") +
                           "\" driver found no device to open)";
        fluid_free(name);
        setError(error, withFluidReason(std::move(text)));
    }
    return driver;
}

SynthMidiOut::SynthMidiOut(GmSynth synth, FluidDriverPtr driver)
    : synth_(std::move(synth)), driver_(std::move(driver)) {}

SynthMidiOut::~SynthMidiOut() = default;

bool SynthMidiOut::shortMessage(std::uint32_t packed) {
    const ShortMessageBytes message = decodeShortMessage(packed);
    // A message that decodes to no bytes is refused without touching the synthesizer.
    if (message.size == 0) return false;
    fluid_synth_t* synth = synth_.synth.get();
    const int status = message.bytes[0];
    const int channel = status & 0x0F;
    const int data1 = message.bytes[1];
    const int data2 = message.bytes[2];
    // The high nibble of the status selects the message kind, and the low nibble is the channel, 0
    // to 15.
    switch (status & 0xF0) {
        case 0x80:
            // A note-off for a key that no longer sounds is no fault.
            fluid_synth_noteoff(synth, channel, data1);
            return true;
        case 0x90:
            // A note-on with velocity 0 is a note-off under the MIDI convention, and like 0x80 it
            // always succeeds.
            if (data2 == 0) {
                fluid_synth_noteoff(synth, channel, data1);
                return true;
            }
            return fluid_synth_noteon(synth, channel, data1, data2) == FLUID_OK;
        case 0xA0: return fluid_synth_key_pressure(synth, channel, data1, data2) == FLUID_OK;
        case 0xB0: return fluid_synth_cc(synth, channel, data1, data2) == FLUID_OK;
        case 0xC0: return fluid_synth_program_change(synth, channel, data1) == FLUID_OK;
        case 0xD0: return fluid_synth_channel_pressure(synth, channel, data1) == FLUID_OK;
        // Two 7-bit data bytes make the 14-bit bend: low 0x00 and high 0x40 give 0x2000, 8192, the
        // centre.
        case 0xE0: return fluid_synth_pitch_bend(synth, channel, data1 | data2 << 7) == FLUID_OK;
        // Only statuses 0xF0 and above reach this branch.
        default: return systemMessage(message);
    }
}

bool SynthMidiOut::systemMessage(const ShortMessageBytes& message) {
    // 0xFF is System Reset; every other system message is accepted without effect.
    if (message.bytes[0] == 0xFF) return fluid_synth_system_reset(synth_.synth.get()) == FLUID_OK;
    // Clock, song position and the like mean nothing to a synthesizer.
    return true;
}

bool SynthMidiOut::longMessage(std::span<const std::uint8_t> bytes) {
    // A sysex must be framed by 0xF0 and 0xF7, and its inner length must fit the int FluidSynth
    // takes.
    if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7 || bytes.size() - 2 > INT_MAX) return false;
    // FluidSynth takes the message without its framing bytes.
    const auto* data = reinterpret_cast<const char*>(bytes.data() + 1);
    // A 6-byte message passes 4 bytes, starting at the second. No reply buffer is requested, and
    // the final 0 applies the message rather than only checking it.
    return fluid_synth_sysex(synth_.synth.get(), data, static_cast<int>(bytes.size() - 2), nullptr, nullptr, nullptr,
                             0) == FLUID_OK;
}

bool SynthMidiOut::reset() {
    fluid_synth_t* synth = synth_.synth.get();
    bool ok = true;
    // The call stands before && ok, so every controller and notes-off call runs even after an
    // earlier one fails; ok reports whether all of them succeeded.
    for (int channel = 0; channel < kChannels; ++channel) {
        ok = fluid_synth_cc(synth, channel, 64, 0) == FLUID_OK && ok;   // sustain pedal up
        ok = fluid_synth_cc(synth, channel, 66, 0) == FLUID_OK && ok;   // sostenuto pedal up
        ok = fluid_synth_all_notes_off(synth, channel) == FLUID_OK && ok;
    }
    return ok;
}

std::vector<std::string> synthDeviceNames() {
    // Listed even without a sound card: opening says what is missing.
    return {std::string(kSynthDeviceName)};
}

// The device name is ignored, and the default options (the General MIDI SoundFont through ALSA's
// default device) are used.
MidiOutOpenResult openSynthDevice(std::string_view) {
    std::string error;
    std::optional<GmSynth> synth = createGmSynth(SynthOptions{}, &error);
    if (!synth) return {nullptr, "cannot open the built-in synthesizer: " + error};
    FluidDriverPtr driver = startAudioDriver(*synth, &error);
    // Only a failure to start the audio driver sets the result's third field to true.
    if (!driver) return {nullptr, "cannot open the built-in synthesizer: " + error, true};
    return {std::make_unique<SynthMidiOut>(std::move(*synth), std::move(driver)), {}};
}

}  // namespace platform::midi
