// The reverb that ships beside the program ("RuzozudoZav.so"): a VST 2
// effect whose sound is the LV2 reverb a Debian package installs (MDA
// Ambience, from mda-lv2), run through lilv. Its parameters are the reverb's
// control inputs (each 0..1 as a VST parameter, mapped onto the input's
// range), starting at their defaults; it has one program.
//
// Where the LV2 reverb is not installed (or asks for features we do not
// give) the entry point answers no effect: the program then reports the
// reverb as not loaded rather than offering one that leaves the mix dry.
#include <lilv/lilv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qvp3_audio/vst_abi.h"

using namespace qvp3::vst;

namespace {

constexpr const char* kReverbUri = "http://drobilla.net/plugins/mda/Ambience";
constexpr const char* kEffectName = "RuzozudoZav";
constexpr const char* kVendor = "Tavrena-software";
constexpr const char* kProgramName = "Ambience";
constexpr double kFirstRate = 44100.0;
// Where mda-lv2 installs the reverb's bundle.
constexpr const char* kPackageBundles[] = {"/usr/lib/lv2/mda.lv2/", "/usr/local/lib/lv2/mda.lv2/"};

struct Node {
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

struct Control {
    std::uint32_t port = 0;
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
};

struct Reverb {
    AEffect effect{};
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    double rate = kFirstRate;
    bool active = false;
    std::vector<std::uint32_t> inputs;   // audio input ports
    std::vector<std::uint32_t> outputs;  // audio output ports
    std::vector<Control> controls;
    // The control inputs' values, in the units of the reverb; the ports
    // point into it, so it never grows once the reverb is made.
    std::vector<float> values;

    ~Reverb() {
        release();
        if (world != nullptr) lilv_world_free(world);
    }
    void release() {
        if (instance == nullptr) return;
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        instance = nullptr;
        active = false;
    }
    // A fresh instance at the rate, its control inputs on their values.
    bool instantiate(double at) {
        release();
        instance = lilv_plugin_instantiate(plugin, at, nullptr);
        if (instance == nullptr) return false;
        rate = at;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            lilv_instance_connect_port(instance, controls[i].port, &values[i]);
        }
        return true;
    }
    void activate(bool on) {
        if (instance == nullptr || on == active) return;
        if (on) {
            lilv_instance_activate(instance);
        } else {
            lilv_instance_deactivate(instance);
        }
        active = on;
    }
};

Reverb* self(AEffect* e) { return static_cast<Reverb*>(e->object); }

void copyText(void* to, const std::string& text, std::size_t size) {
    if (to == nullptr || size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    static_cast<char*>(to)[n] = '\0';
}

bool validParam(const Reverb* r, VstInt32 index) {
    return index >= 0 && static_cast<std::size_t>(index) < r->controls.size();
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    Reverb* r = self(e);
    switch (opcode) {
        case effClose: delete r; return 0;
        case effSetSampleRate:
            // Another rate needs another instance; the old one's tail goes with it.
            if (opt > 0.0f && static_cast<double>(opt) != r->rate) {
                const bool wasActive = r->active;
                if (r->instantiate(opt)) r->activate(wasActive);
            }
            return 0;
        case effMainsChanged: r->activate(value != 0); return 0;
        case effGetProgram: return 0;
        case effGetProgramName: copyText(ptr, kProgramName, kVstMaxProgNameLen); return 0;
        case effGetProgramNameIndexed:
            if (index != 0) return 0;
            copyText(ptr, kProgramName, kVstMaxProgNameLen);
            return 1;
        case effGetParamName:
            if (validParam(r, index)) copyText(ptr, r->controls[static_cast<std::size_t>(index)].name, 32);
            return 0;
        case effGetParamLabel: copyText(ptr, "", kVstMaxParamStrLen); return 0;
        case effGetParamDisplay:
            if (validParam(r, index)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", static_cast<double>(r->values[static_cast<std::size_t>(index)]));
                copyText(ptr, text, kVstMaxParamStrLen);
            }
            return 0;
        case effCanBeAutomated: return validParam(r, index) ? 1 : 0;
        case effGetEffectName: copyText(ptr, kEffectName, kVstMaxEffectNameLen); return 1;
        case effGetProductString: copyText(ptr, kEffectName, kVstMaxProductStrLen); return 1;
        case effGetVendorString: copyText(ptr, kVendor, kVstMaxVendorStrLen); return 1;
        case effGetVendorVersion: return 1000;
        case effGetVstVersion: return 2400;
        case effGetPlugCategory: return 7;  // kPlugCategRoomFx
        case effCanDo: return -1;
        default: return 0;
    }
}

void processReplacing(AEffect* e, float** in, float** out, VstInt32 frames) {
    Reverb* r = self(e);
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    if (r->instance == nullptr) {
        for (int c = 0; c < 2; ++c) std::fill(out[c], out[c] + n, 0.0f);
        return;
    }
    // A host that runs it without switching it on still hears it.
    r->activate(true);
    for (std::size_t c = 0; c < r->inputs.size(); ++c) {
        lilv_instance_connect_port(r->instance, r->inputs[c], in[std::min<std::size_t>(c, 1)]);
    }
    for (std::size_t c = 0; c < r->outputs.size(); ++c) {
        lilv_instance_connect_port(r->instance, r->outputs[c], out[std::min<std::size_t>(c, 1)]);
    }
    lilv_instance_run(r->instance, static_cast<std::uint32_t>(frames));
    // A reverb with one output feeds both channels.
    if (r->outputs.size() == 1) std::copy(out[0], out[0] + n, out[1]);
}

void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    std::vector<float> mine(2 * n);
    float* own[2] = {mine.data(), mine.data() + n};
    processReplacing(e, in, own, frames);
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < n; ++i) out[c][i] += own[c][i];
    }
}

void setParameter(AEffect* e, VstInt32 index, float value) {
    Reverb* r = self(e);
    if (!validParam(r, index)) return;
    const Control& c = r->controls[static_cast<std::size_t>(index)];
    const float v = std::clamp(value, 0.0f, 1.0f);
    r->values[static_cast<std::size_t>(index)] = c.minimum + v * (c.maximum - c.minimum);
}

float getParameter(AEffect* e, VstInt32 index) {
    Reverb* r = self(e);
    if (!validParam(r, index)) return 0.0f;
    const Control& c = r->controls[static_cast<std::size_t>(index)];
    if (c.maximum <= c.minimum) return 0.0f;
    return (r->values[static_cast<std::size_t>(index)] - c.minimum) / (c.maximum - c.minimum);
}

// Sorts the reverb's ports; false when it has one we cannot feed (an input
// that is neither audio nor a control, no audio in or out, more than two of either).
bool classifyPorts(Reverb& r) {
    Node audio(lilv_new_uri(r.world, LILV_URI_AUDIO_PORT));
    Node control(lilv_new_uri(r.world, LILV_URI_CONTROL_PORT));
    Node input(lilv_new_uri(r.world, LILV_URI_INPUT_PORT));
    Node output(lilv_new_uri(r.world, LILV_URI_OUTPUT_PORT));
    Node optional(lilv_new_uri(r.world, "http://lv2plug.in/ns/lv2core#connectionOptional"));
    const std::uint32_t count = lilv_plugin_get_num_ports(r.plugin);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(r.plugin, minimum.data(), maximum.data(), defaults.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(r.plugin, i);
        const bool in = lilv_port_is_a(r.plugin, port, input.node);
        if (lilv_port_is_a(r.plugin, port, audio.node)) {
            (in ? r.inputs : r.outputs).push_back(i);
        } else if (lilv_port_is_a(r.plugin, port, control.node) && in) {
            Control c;
            c.port = i;
            Node name(lilv_port_get_name(r.plugin, port));
            c.name = name.node != nullptr ? lilv_node_as_string(name.node) : "";
            c.minimum = minimum[i] == minimum[i] ? minimum[i] : 0.0f;  // NaN when it gives none
            c.maximum = maximum[i] == maximum[i] ? maximum[i] : 1.0f;
            r.controls.push_back(c);
            r.values.push_back(defaults[i] == defaults[i] ? defaults[i] : c.minimum);
        } else if (!lilv_port_has_property(r.plugin, port, optional.node) && in) {
            return false;
        }
    }
    return !r.inputs.empty() && !r.outputs.empty() && r.inputs.size() <= 2 && r.outputs.size() <= 2;
}

AEffect* create() {
    auto* r = new (std::nothrow) Reverb;
    if (r == nullptr) return nullptr;
    r->world = lilv_world_new();
    if (r->world == nullptr) {
        delete r;
        return nullptr;
    }
    lilv_world_load_all(r->world);
    Node uri(lilv_new_uri(r->world, kReverbUri));
    r->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(r->world), uri.node);
    // An LV2_PATH of the user's own may leave out the system's folders: the
    // reverb is looked for where its package puts it all the same.
    for (const char* bundle : kPackageBundles) {
        if (r->plugin != nullptr) break;
        Node folder(lilv_new_file_uri(r->world, nullptr, bundle));
        if (folder.node == nullptr) continue;
        lilv_world_load_bundle(r->world, folder.node);
        r->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(r->world), uri.node);
    }
    bool usable = r->plugin != nullptr;
    if (usable) {
        LilvNodes* required = lilv_plugin_get_required_features(r->plugin);
        usable = lilv_nodes_size(required) == 0;
        lilv_nodes_free(required);
    }
    if (!usable || !classifyPorts(*r) || !r->instantiate(kFirstRate)) {
        delete r;
        return nullptr;
    }
    AEffect& e = r->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.process = process;
    e.processReplacing = processReplacing;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 1;
    e.numParams = static_cast<VstInt32>(r->controls.size());
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.uniqueID = fourCharCode('R', 'z', 'Z', 'v');
    e.version = 1;
    e.object = r;
    return &e;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) { return create(); }
