// Small VST 2 plug-ins of our own for the host's tests, one source built in
// several variants:
//   TEST_PLUGIN_GAIN       an effect, 2 in / 2 out, halves its input, 3 parameters, 2 programs
//   TEST_PLUGIN_SYNTH      an instrument, 0 in / 2 out: while a note sounds, every sample is
//                          key / 128 on the left and velocity / 128 on the right, from the
//                          frame its event names; a channel's controller 10 pans that channel's
//                          notes from its frame on, as the host's mix pans (cos and sin of the
//                          angle; full level on both sides before any); it counts the
//                          system-exclusive bytes it got, the notes it was given and the
//                          controller 10 events, and keeps the last value of controller 17;
//                          told to hold (vendor-specific 'hold'), it ignores note-offs and the
//                          all-off controllers, and only a suspend (effMainsChanged 0) silences it
// Every variant plays its second program at half the level of its first, and
// counts how often its program was set.
//   TEST_PLUGIN_MONO       an effect with one output
//   TEST_PLUGIN_CHUNKS     an effect that keeps its state as a chunk
//   TEST_PLUGIN_EDITOR     an effect with an editor of its own (150 x 400): it notes the
//                          window it was opened in, asks for idle calls and counts them
//   TEST_PLUGIN_MAIN_ONLY  exports only the old entry name "main"
//   TEST_PLUGIN_BAD_MAGIC  answers an AEffect without the magic
//   TEST_PLUGIN_THROWS     its entry point throws
//   TEST_PLUGIN_CRASHES    its entry point dies of a bad memory access
//   TEST_PLUGIN_HANGS      its entry point never returns
//   TEST_PLUGIN_CHATTY     prints a line on standard output and one on standard error while it loads
//   TEST_PLUGIN_SPAWNS     starts two processes that outlive its loading, as a plug-in's own
//                          server would: a program in a session of its own and a plain copy of
//                          the loading process; their ids go, one a line, to the file named by
//                          the environment variable QVP3_TEST_PLUGIN_CHILDREN, for the test to end them
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <thread>
#include <stdexcept>
#include <vector>

#include "qvp3_audio/vst_abi.h"

using namespace qvp3::vst;

namespace {

struct Plugin {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float params[3] = {0.25f, 0.5f, 0.75f};
    int program = 0;
    char programNames[2][32] = {"First", "Second"};
    int key = -1;
    int velocity = 0;
    int channel = 0;  // of the sounding note
    int channelPans[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    struct Pending {
        int frame, key, velocity;  // velocity 0: a note-off
        int channel = 0;
        int pan = -1;  // a controller 10 of the channel, not a note
    };
    std::vector<Pending> pending;
    int sysexBytes = 0;
    int notesOn = 0;
    int pans = 0;  // controller 10 events received
    int allOff = 0;  // all-sound-off (120) and all-notes-off (123) events received
    int switch17 = -1;  // the last controller 17's value
    bool hold = false;
    int suspends = 0;
    int canDoBeforeOpen = 0;
    int programSets = 0;
    int sampleRateCalls = 0;
    std::vector<std::uint8_t> chunk{1, 2, 3, 4, 5};
    bool open = false;
    void* editorWindow = nullptr;
    int editIdles = 0;
    int idles = 0;
};

Plugin* self(AEffect* e) { return static_cast<Plugin*>(e->object); }

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float) {
    Plugin* p = self(e);
    switch (opcode) {
        case effOpen: p->open = true; return 0;
        case effClose:
            delete p;
            return 0;
        case effSetProgram:
            p->program = static_cast<int>(value) & 1;
            ++p->programSets;
            return 0;
        case effGetProgram: return p->program;
        case effSetProgramName: std::strncpy(p->programNames[p->program], static_cast<const char*>(ptr), 24); return 0;
        case effGetProgramName: std::strcpy(static_cast<char*>(ptr), p->programNames[p->program]); return 0;
        case effGetProgramNameIndexed:
            if (index < 0 || index > 1) return 0;
            std::strcpy(static_cast<char*>(ptr), p->programNames[index]);
            return 1;
        case effGetParamName: std::strcpy(static_cast<char*>(ptr), index == 0 ? "Gain" : "Other"); return 0;
        // The gain in percent; the other parameters show their value without a unit.
        case effGetParamLabel: std::strcpy(static_cast<char*>(ptr), index == 0 ? "%" : ""); return 0;
        case effGetParamDisplay:
            if (index < 0 || index > 2) return 0;
            std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen, "%d",
                          static_cast<int>(p->params[index] * 100.0f + 0.5f));
            return 0;
        case effGetEffectName: std::strcpy(static_cast<char*>(ptr), TEST_PLUGIN_NAME); return 1;
        case effGetVendorString: std::strcpy(static_cast<char*>(ptr), "qvp3 tests"); return 1;
        case effGetProductString: std::strcpy(static_cast<char*>(ptr), TEST_PLUGIN_NAME); return 1;
        case effGetVendorVersion: return 1000;
        case effSetSampleRate: ++p->sampleRateCalls; return 0;
        case effMainsChanged:
            if (value == 0) {
                ++p->suspends;
                p->key = -1;
                p->pending.clear();
            }
            return 0;
        // Tests ask how often the sample rate was set.
        case effVendorSpecific:
            if (index == fourCharCode('r', 'a', 't', 'e')) return p->sampleRateCalls;
            if (index == fourCharCode('s', 'y', 's', 'x')) return p->sysexBytes;
            if (index == fourCharCode('n', 'o', 't', 'e')) return p->notesOn;
            if (index == fourCharCode('p', 'a', 'n', 's')) return p->pans;
            if (index == fourCharCode('o', 'f', 'f', 's')) return p->allOff;
            if (index == fourCharCode('c', 'c', '1', '7')) return p->switch17;
            if (index == fourCharCode('h', 'o', 'l', 'd')) {
                p->hold = value != 0;
                return 1;
            }
            if (index == fourCharCode('s', 'u', 's', 'p')) return p->suspends;
            if (index == fourCharCode('c', 'a', 'n', 'd')) return p->canDoBeforeOpen;
            // The key the synth sounds, -1 while it is silent.
            if (index == fourCharCode('k', 'e', 'y', 's')) return p->key;
            if (index == fourCharCode('p', 'r', 'g', 's')) return p->programSets;
            if (index == fourCharCode('e', 'd', 'i', 't')) return p->editorWindow != nullptr ? 1 : 0;
            if (index == fourCharCode('e', 'i', 'd', 'l')) return p->editIdles;
            if (index == fourCharCode('i', 'd', 'l', 'e')) return p->idles;
            return 0;
#ifdef TEST_PLUGIN_EDITOR
        case effEditGetRect: {
            static ERect rect{0, 0, 150, 400};
            *static_cast<ERect**>(ptr) = &rect;
            return 1;
        }
        case effEditOpen:
            p->editorWindow = ptr;
            p->host(e, audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
            return 1;
        case effEditClose: p->editorWindow = nullptr; return 0;
        case effEditIdle: ++p->editIdles; return 0;
        case effIdle: ++p->idles; return 0;
#endif
        case effGetVstVersion: return 2400;
        case effCanDo:
            if (!p->open) ++p->canDoBeforeOpen;
#ifdef TEST_PLUGIN_SYNTH
            if (std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0) return 1;
#endif
            return -1;
        case effGetChunk:
            *static_cast<void**>(ptr) = p->chunk.data();
            return static_cast<VstIntPtr>(p->chunk.size());
        case effSetChunk: {
            const auto* bytes = static_cast<const std::uint8_t*>(ptr);
            p->chunk.assign(bytes, bytes + value);
            return 0;
        }
        case effProcessEvents: {
            const auto* events = static_cast<const VstEvents*>(ptr);
            for (VstInt32 i = 0; i < events->numEvents; ++i) {
                const VstEvent* ev = events->events[i];
                if (ev->type == kVstSysExType) {
                    p->sysexBytes += reinterpret_cast<const VstMidiSysexEvent*>(ev)->dumpBytes;
                    continue;
                }
                if (ev->type != kVstMidiType) continue;
                const auto* midi = reinterpret_cast<const VstMidiEvent*>(ev);
                const int status = static_cast<std::uint8_t>(midi->midiData[0]) & 0xF0;
                const int channel = static_cast<std::uint8_t>(midi->midiData[0]) & 0x0F;
                if (status == 0xB0 && (midi->midiData[1] == 120 || midi->midiData[1] == 123)) ++p->allOff;
                if (status == 0xB0 && midi->midiData[1] == 17) p->switch17 = midi->midiData[2];
                if (status == 0xB0 && midi->midiData[1] == 10) {
                    ++p->pans;
                    p->pending.push_back({ev->deltaFrames, -1, 0, channel, midi->midiData[2]});
                }
                if (status == 0x90 || status == 0x80) {
                    const int velocity = status == 0x90 ? midi->midiData[2] : 0;
                    p->pending.push_back({ev->deltaFrames, midi->midiData[1], velocity, channel});
                    if (velocity > 0) ++p->notesOn;
                }
            }
            return 1;
        }
        default: return 0;
    }
}

void processReplacing(AEffect* e, float** in, float** out, VstInt32 frames) {
    Plugin* p = self(e);
    const float level = p->program == 0 ? 1.0f : 0.5f;
#ifdef TEST_PLUGIN_SYNTH
    (void)in;
    std::size_t next = 0;
    for (VstInt32 i = 0; i < frames; ++i) {
        for (; next < p->pending.size() && p->pending[next].frame <= i; ++next) {
            const auto& ev = p->pending[next];
            if (ev.pan >= 0) {
                p->channelPans[ev.channel] = ev.pan;
            } else if (ev.velocity > 0) {
                p->key = ev.key;
                p->velocity = ev.velocity;
                p->channel = ev.channel;
            } else if (ev.key == p->key && !p->hold) {
                p->key = -1;
            }
        }
        float left = 1.0f, right = 1.0f;
        if (const int pan = p->channelPans[p->channel]; pan >= 0) {
            const float angle = std::clamp((pan - 64) * 0.25f * 3.14159265f / 63.0f + 3.14159265f / 4.0f, 0.0f, 3.14159265f / 2.0f);
            left = std::cos(angle);
            right = std::sin(angle);
        }
        out[0][i] = p->key < 0 ? 0.0f : level * left * p->key / 128.0f;
        out[1][i] = p->key < 0 ? 0.0f : level * right * p->velocity / 128.0f;
    }
    p->pending.clear();
#else
    for (VstInt32 c = 0; c < e->numOutputs; ++c) {
        for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c < e->numInputs ? c : 0][i] * p->params[0] * 2.0f * level;
    }
#endif
}

void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    // The accumulating form adds to what the outputs hold.
    const auto n = static_cast<std::size_t>(frames);
    std::vector<float> mine(2 * n);
    float* own[2] = {mine.data(), mine.data() + n};
    processReplacing(e, in, own, frames);
    for (VstInt32 c = 0; c < e->numOutputs; ++c) {
        for (std::size_t i = 0; i < n; ++i) out[c][i] += own[c][i];
    }
}

void setParameter(AEffect* e, VstInt32 index, float value) {
    if (index >= 0 && index < 3) self(e)->params[index] = value;
}

float getParameter(AEffect* e, VstInt32 index) { return index >= 0 && index < 3 ? self(e)->params[index] : 0.0f; }

#ifdef TEST_PLUGIN_SPAWNS
void noteChild(pid_t pid) {
    const char* file = std::getenv("QVP3_TEST_PLUGIN_CHILDREN");
    if (file == nullptr) return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    dprintf(fd, "%d\n", static_cast<int>(pid));
    close(fd);
}

void startChildren() {
    // Detached: the middle process ends at once, the program lives on under init.
    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t server = fork();
        if (server == 0) {
            setsid();
            execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (server > 0) noteChild(server);
        _exit(0);
    }
    if (middle > 0) waitpid(middle, nullptr, 0);
    // A copy without exec keeps every descriptor of the loading process.
    const pid_t copy = fork();
    if (copy == 0) {
        sleep(30);
        _exit(0);
    }
    if (copy > 0) noteChild(copy);
}
#endif

AEffect* create(audioMasterCallback host) {
#ifdef TEST_PLUGIN_CHATTY
    std::printf("qvp3 chatty: loading\n");
    std::fflush(stdout);
    std::fprintf(stderr, "qvp3 chatty: a word on standard error\n");
#endif
#ifdef TEST_PLUGIN_SPAWNS
    startChildren();
#endif
#ifdef TEST_PLUGIN_CRASHES
    (void)host;
    std::raise(SIGSEGV);
    return nullptr;
#elif defined(TEST_PLUGIN_HANGS)
    (void)host;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#elif defined(TEST_PLUGIN_THROWS)
    (void)host;
    throw std::runtime_error("this plug-in does not start");
#else
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) < 2400) return nullptr;
#ifdef TEST_PLUGIN_BAD_MAGIC
    // A host never calls into an AEffect without the magic, so nothing could free it.
    static Plugin unowned;
    Plugin* p = &unowned;
#else
    auto* p = new Plugin;
#endif
    p->host = host;
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
#ifdef TEST_PLUGIN_BAD_MAGIC
    e.magic = fourCharCode('N', 'o', 'n', 'e');
#endif
    e.dispatcher = dispatcher;
    e.process = process;
    e.processReplacing = processReplacing;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 2;
    e.numParams = 3;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.uniqueID = fourCharCode('q', 'v', 't', TEST_PLUGIN_ID);
    e.version = 3;
    e.object = p;
#ifdef TEST_PLUGIN_SYNTH
    e.numInputs = 0;
    e.flags |= effFlagsIsSynth;
    host(&e, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
#endif
#ifdef TEST_PLUGIN_MONO
    e.numInputs = 1;
    e.numOutputs = 1;
#endif
#ifdef TEST_PLUGIN_CHUNKS
    e.flags |= effFlagsProgramChunks;
#endif
#ifdef TEST_PLUGIN_EDITOR
    e.flags |= effFlagsHasEditor;
#endif
    return &e;
#endif
}

}  // namespace

#ifdef TEST_PLUGIN_MAIN_ONLY
extern "C" __attribute__((visibility("default"))) AEffect* main_entry(audioMasterCallback host) __asm__("main");
extern "C" AEffect* main_entry(audioMasterCallback host) { return create(host); }
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) { return create(host); }
#endif
