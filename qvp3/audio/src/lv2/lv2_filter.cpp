// An LV2 instrument as the instrument graph's filter.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "qvp3_audio/lv2_instrument.h"

namespace qvp3 {
namespace {

// The size in bytes of the MIDI input sequence and of every atom port buffer. The buffers are
// stored as uint64_t, so 16384 bytes are 2048 words with 8-byte alignment.
constexpr std::size_t kEventBufferBytes = 16384;
// What an instrument is first made for, to know that its library loads; the
// graph makes it again only for another rate or longer blocks.
constexpr std::uint32_t kFirstRate = 44100;
constexpr std::uint32_t kFirstMaxFrames = 4096;

// Events marks the one atom input chosen to receive MIDI; other atom ports keep AtomIn or AtomOut.
// Unused ports are connected to null.
enum class PortKind { AudioIn, AudioOut, Control, Events, AtomIn, AtomOut, Cv, Unused };

// Owns one lilv node and frees it when the scope ends, so early returns in the port scan leak
// nothing.
struct Node {
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// A plug-in is refused when it requires any feature whose URI is not in this list.
bool supportedFeature(const char* uri) {
    static const char* const kSupported[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                             LV2_BUF_SIZE__boundedBlockLength, LV2_CORE__hardRTCapable,
                                             LV2_CORE__isLive, LV2_CORE__inPlaceBroken};
    return std::any_of(std::begin(kSupported), std::end(kSupported), [&](const char* s) { return std::strcmp(s, uri) == 0; });
}

}  // namespace

struct CDxLv2Filter::Impl {
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<PortKind> kinds;
    // Control ports are connected straight to these entries, so the plug-in reads its inputs from
    // here and writes any control outputs here.
    std::vector<float> controls;  // one value per port; defaults for the inputs
    // The control inputs' values as last set, by port: set from any thread
    // (a page's slider while the instrument plays) and copied into the
    // plug-in's own ports before each block, on the thread that renders.
    std::vector<std::atomic<float>> wanted;
    std::vector<std::pair<std::string, std::uint32_t>> controlInputs;  // symbol and port
    std::vector<Lv2ControlInput> controlInfo;  // the same inputs as the pages show them
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<std::vector<float>> cv;
    std::vector<std::vector<std::uint64_t>> atoms;  // 8-byte aligned atom buffers, one per atom port
    // The MIDI input sequence that QueueMidi appends to and Receive empties after each run.
    std::vector<std::uint64_t> events;
    // The latest frame queued in this block. New events never go earlier, which keeps the sequence
    // in time order.
    std::uint32_t lastFrame = 0;
    std::uint32_t maxFrames = 0;
    std::uint32_t midiEvent = 0, sequence = 0, chunk = 0, atomInt = 0, atomFloat = 0;
    // blockLength, shortestBlock and rate are the option values themselves: options points at
    // these fields, so they must stay where they are while the instance lives.
    std::int32_t blockLength = 0;
    std::int32_t shortestBlock = 1;
    float rate = 0.0f;
    // The last entry is left all zero to end the options list.
    LV2_Options_Option options[4]{};
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{};
    // The fourth feature is followed by a null entry that ends the array.
    const LV2_Feature* features[5]{};

    LV2_Atom_Sequence* sequenceIn() { return reinterpret_cast<LV2_Atom_Sequence*>(events.data()); }
};

// The steps run in order: find the plug-in, check its required features, classify ports, map
// URIDs, prepare the MIDI buffer, instantiate at the first rate and block length, then connect.
// Any failure returns null and explains it in problem.
std::shared_ptr<CDxLv2Filter> CDxLv2Filter::Create(std::shared_ptr<CLv2World> world, std::string_view uri,
                                                   std::string& problem) {
    const LilvPlugin* plugin = world ? world->FindPlugin(uri) : nullptr;
    if (plugin == nullptr) {
        problem = "not installed";
        return nullptr;
    }
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        // Each unsupported feature overwrites problem, so the last one found is the one reported.
        if (!supportedFeature(feature)) problem = std::string("needs ") + feature;
    }
    lilv_nodes_free(required);
    if (!problem.empty()) return nullptr;

    std::shared_ptr<CDxLv2Filter> filter(new CDxLv2Filter);
    filter->impl_ = std::make_unique<Impl>();
    filter->world_ = std::move(world);
    filter->uri_ = uri;
    Node name(lilv_plugin_get_name(plugin));
    filter->name_ = name.node != nullptr ? lilv_node_as_string(name.node) : filter->uri_;
    Impl& m = *filter->impl_;
    m.plugin = plugin;
    // Must come before Instantiate and ConnectPorts, which rely on the port kinds and the audio
    // port lists built here.
    if (!filter->ClassifyPorts(problem)) return nullptr;

    CLv2UridMap& urids = filter->world_->urids();
    m.midiEvent = urids.Map(LV2_MIDI__MidiEvent);
    m.sequence = urids.Map(LV2_ATOM__Sequence);
    m.chunk = urids.Map(LV2_ATOM__Chunk);
    m.atomInt = urids.Map(LV2_ATOM__Int);
    m.atomFloat = urids.Map(LV2_ATOM__Float);
    // Sized before ResetEvents, which writes the sequence header into this buffer.
    m.events.assign(kEventBufferBytes / sizeof(std::uint64_t), 0);
    filter->ResetEvents();
    m.maxFrames = kFirstMaxFrames;
    if (!filter->Instantiate(kFirstRate)) {
        problem = "does not load";
        return nullptr;
    }
    filter->ConnectPorts(m.maxFrames);
    return filter;
}

// Sorts every port into a PortKind and records the MIDI input, the audio ports and each control
// input with its range. lilv writes NaN for values a port does not declare, and those are replaced
// below. Returns false with a reason when a port kind is unknown, when nothing takes MIDI, or when
// there is no audio output.
bool CDxLv2Filter::ClassifyPorts(std::string& problem) {
    Impl& m = *impl_;
    const LilvPlugin* plugin = m.plugin;
    LilvWorld* w = world_->world();
    Node audio(lilv_new_uri(w, LV2_CORE__AudioPort)), control(lilv_new_uri(w, LV2_CORE__ControlPort));
    Node cvPort(lilv_new_uri(w, LV2_CORE__CVPort)), input(lilv_new_uri(w, LV2_CORE__InputPort));
    Node atom(lilv_new_uri(w, LV2_ATOM__AtomPort)), midi(lilv_new_uri(w, LV2_MIDI__MidiEvent));
    Node optional(lilv_new_uri(w, LV2_CORE__connectionOptional));
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    m.kinds.assign(ports, PortKind::Unused);
    m.controls.assign(ports, 0.0f);
    std::vector<float> minimum(ports, 0.0f), maximum(ports, 1.0f);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), m.controls.data());
    // std::atomic cannot be copied, so the vector is built at its full size and each element is
    // stored to inside the loop.
    m.wanted = std::vector<std::atomic<float>>(ports);
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool in = lilv_port_is_a(plugin, port, input.node);
        PortKind kind = PortKind::Unused;
        // A port without the input class counts as an output.
        if (lilv_port_is_a(plugin, port, audio.node)) kind = in ? PortKind::AudioIn : PortKind::AudioOut;
        else if (lilv_port_is_a(plugin, port, control.node)) kind = PortKind::Control;
        else if (lilv_port_is_a(plugin, port, cvPort.node)) kind = PortKind::Cv;
        else if (lilv_port_is_a(plugin, port, atom.node)) kind = in ? PortKind::AtomIn : PortKind::AtomOut;
        else if (!lilv_port_has_property(plugin, port, optional.node)) problem = "has a port of a kind we do not know";
        // The first atom input that takes MIDI gets the notes.
        if (kind == PortKind::AtomIn && !hasEventPort_ && lilv_port_supports_event(plugin, port, midi.node)) {
            kind = PortKind::Events;
            eventPort_ = p;
            hasEventPort_ = true;
        }
        if (kind == PortKind::AudioIn) inputPorts_.push_back(p);
        if (kind == PortKind::AudioOut) outputPorts_.push_back(p);
        // Undeclared defaults become 0, and wanted starts at the same value, so the first Receive
        // sends the defaults.
        if (std::isnan(m.controls[p])) m.controls[p] = 0.0f;
        m.wanted[p].store(m.controls[p], std::memory_order_relaxed);
        if (kind == PortKind::Control && in) {
            m.controlInputs.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), p);
            Node label(lilv_port_get_name(plugin, port));
            Lv2ControlInput info{m.controlInputs.back().first, label.node ? lilv_node_as_string(label.node) : "",
                                 std::isnan(minimum[p]) ? 0.0f : minimum[p], std::isnan(maximum[p]) ? 1.0f : maximum[p]};
            if (info.name.empty()) info.name = info.symbol;
            // A range with no width is widened by one, e.g. 0..0 becomes 0..1; a NaN bound has
            // already been replaced.
            if (!(info.maximum > info.minimum)) info.maximum = info.minimum + 1.0f;
            m.controlInfo.push_back(std::move(info));
        }
        m.kinds[p] = kind;
    }
    if (problem.empty() && !hasEventPort_) problem = "takes no MIDI";
    if (problem.empty() && outputPorts_.empty()) problem = "has no audio output";
    return problem.empty();
}

CDxLv2Filter::~CDxLv2Filter() { Release(); }

// Frees any previous instance, which also deactivates it, then creates a new one whose options
// carry the block length and rate. Ports are not connected here, so the caller must call
// ConnectPorts before any run. On failure rate_ is 0.
bool CDxLv2Filter::Instantiate(std::uint32_t rate) {
    Impl& m = *impl_;
    Release();
    CLv2UridMap& urids = world_->urids();
    m.blockLength = static_cast<std::int32_t>(m.maxFrames);
    m.rate = static_cast<float>(rate);
    const std::uint32_t maxLength = urids.Map(LV2_BUF_SIZE__maxBlockLength);
    const std::uint32_t minLength = urids.Map(LV2_BUF_SIZE__minBlockLength);
    const std::uint32_t sampleRate = urids.Map("http://lv2plug.in/ns/ext/parameters#sampleRate");
    m.options[0] = {LV2_OPTIONS_INSTANCE, 0, maxLength, sizeof(std::int32_t), m.atomInt, &m.blockLength};
    m.options[1] = {LV2_OPTIONS_INSTANCE, 0, minLength, sizeof(std::int32_t), m.atomInt, &m.shortestBlock};
    m.options[2] = {LV2_OPTIONS_INSTANCE, 0, sampleRate, sizeof(float), m.atomFloat, &m.rate};
    m.options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m.mapFeature = {LV2_URID__map, urids.mapFeatureData()};
    m.unmapFeature = {LV2_URID__unmap, urids.unmapFeatureData()};
    m.optionsFeature = {LV2_OPTIONS__options, m.options};
    m.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    m.features[0] = &m.mapFeature;
    m.features[1] = &m.unmapFeature;
    m.features[2] = &m.optionsFeature;
    m.features[3] = &m.boundedFeature;
    m.features[4] = nullptr;
    m.instance = lilv_plugin_instantiate(m.plugin, rate, m.features);
    rate_ = m.instance != nullptr ? rate : 0;
    return m.instance != nullptr;
}

// The rate is read before Instantiate's Release sets rate_ to 0. The activity state is saved first
// because Release stops the filter, and is restored after the new instance is connected and the
// MIDI queue is emptied.
bool CDxLv2Filter::Reset() {
    Impl& m = *impl_;
    if (m.instance == nullptr) return false;
    const bool wasActive = active_;
    if (!Instantiate(rate_)) return false;
    try {
        ConnectPorts(m.maxFrames);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    ResetEvents();
    if (wasActive) lilv_instance_activate(m.instance);
    active_ = wasActive;
    return true;
}

// Deactivates before freeing, and tolerates a missing impl_ or instance, so it can run repeatedly
// and from the destructor.
void CDxLv2Filter::Release() {
    Stop();
    if (impl_ && impl_->instance != nullptr) lilv_instance_free(impl_->instance);
    if (impl_) impl_->instance = nullptr;
    rate_ = 0;
}

// Allocates fresh audio, CV and atom buffers on every call, replacing those given before. Audio
// ports take their buffers in port order, matching the order of inputPorts_ and outputPorts_.
// Control and event ports point into controls and events, which stay in place.
void CDxLv2Filter::ConnectPorts(std::uint32_t maxFrames) {
    Impl& m = *impl_;
    m.inputs.assign(inputPorts_.size(), std::vector<float>(maxFrames, 0.0f));
    m.outputs.assign(outputPorts_.size(), std::vector<float>(maxFrames, 0.0f));
    m.cv.clear();
    m.atoms.clear();
    std::size_t in = 0, out = 0;
    for (std::uint32_t p = 0; p < m.kinds.size(); ++p) {
        void* data = nullptr;
        switch (m.kinds[p]) {
        case PortKind::AudioIn: data = m.inputs[in++].data(); break;
        case PortKind::AudioOut: data = m.outputs[out++].data(); break;
        case PortKind::Control: data = &m.controls[p]; break;
        case PortKind::Events: data = m.events.data(); break;
        case PortKind::Cv: data = m.cv.emplace_back(maxFrames, 0.0f).data(); break;
        case PortKind::AtomIn:
        case PortKind::AtomOut: {
            auto& buffer = m.atoms.emplace_back(kEventBufferBytes / sizeof(std::uint64_t), 0);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
            seq->atom.type = m.sequence;
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            data = buffer.data();
            break;
        }
        case PortKind::Unused: break;
        }
        lilv_instance_connect_port(m.instance, p, data);
    }
}

// Leaves an empty sequence holding only its body header, and resets lastFrame so the next block
// starts its times at 0.
void CDxLv2Filter::ResetEvents() {
    LV2_Atom_Sequence* seq = impl_->sequenceIn();
    seq->atom.type = impl_->sequence;
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    impl_->lastFrame = 0;
}

// The room check counts the atom header, the current body and the new event; a 3-byte note-on
// needs 16 + 8 = 24 bytes. An event earlier than one already queued is moved to that later frame.
// Returns false for an empty message or a full buffer.
bool CDxLv2Filter::QueueMidi(std::uint32_t frame, std::span<const std::uint8_t> message) {
    if (message.empty()) return false;
    Impl& m = *impl_;
    LV2_Atom_Sequence* seq = m.sequenceIn();
    const std::size_t need = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(static_cast<std::uint32_t>(message.size()));
    if (sizeof(LV2_Atom) + seq->atom.size + need > kEventBufferBytes) return false;
    m.lastFrame = std::max(m.lastFrame, frame);
    LV2_Atom_Event* ev = lv2_atom_sequence_end(&seq->body, seq->atom.size);
    ev->time.frames = m.lastFrame;
    ev->body.type = m.midiEvent;
    ev->body.size = static_cast<std::uint32_t>(message.size());
    std::memcpy(ev + 1, message.data(), message.size());
    seq->atom.size += static_cast<std::uint32_t>(need);
    return true;
}

// A changed rate sets rate_ to 0 and keeps the new one in impl_->rate, so the next ConnectOutput
// makes the instance again.
HRESULT CDxLv2Filter::ConnectInput(const DxMediaType& type) {
    if (audDxCheckMediaType(type) != S_OK) return E_INVALIDARG;
    inputBlockAlign_ = type.format.nBlockAlign;
    rate_ = rate_ == type.format.nSamplesPerSec ? rate_ : 0;  // another rate: made again on output
    impl_->rate = static_cast<float>(type.format.nSamplesPerSec);
    return S_OK;
}

// The output may not use more channels than the plug-in has audio outputs. The frame count comes
// from the allocator's buffer size, e.g. 32768 bytes give 4096 frames. The instance is made again
// when there is none, when the rate changed, or when blocks grow; m.maxFrames never shrinks.
HRESULT CDxLv2Filter::ConnectOutput(const DxMediaType& type, CDxBufRendererInputPin& downstream,
                                    CDxAllocator& allocator) {
    if (audDxCheckMediaType(type) != S_OK || type.format.nChannels > outputPorts_.size()) return E_INVALIDARG;
    std::uint32_t count = 0, size = 0;
    allocator.GetProperties(count, size);
    const std::uint32_t maxFrames = size / 8;
    if (maxFrames == 0) return E_FAIL;
    Impl& m = *impl_;
    const auto rate = static_cast<std::uint32_t>(m.rate);
    if (m.instance == nullptr || rate_ != rate || maxFrames > m.maxFrames) {
        m.maxFrames = std::max(maxFrames, m.maxFrames);
        if (!Instantiate(rate)) return E_FAIL;
        try {
            ConnectPorts(maxFrames);
        } catch (const std::bad_alloc&) {
            Release();
            return E_OUTOFMEMORY;
        }
    }
    outputChannels_ = type.format.nChannels;
    downstream_ = &downstream;
    allocator_ = &allocator;
    return S_OK;
}

// Once these are cleared, Receive refuses samples until the output is connected again.
void CDxLv2Filter::Disconnect() {
    downstream_ = nullptr;
    allocator_ = nullptr;
    outputChannels_ = 0;
}

// Activates only on the first Run after a stop, so repeated calls do nothing more.
HRESULT CDxLv2Filter::Run() {
    if (impl_->instance == nullptr) return E_FAIL;
    if (!active_) lilv_instance_activate(impl_->instance);
    active_ = true;
    return S_OK;
}

HRESULT CDxLv2Filter::Stop() {
    if (active_ && impl_ && impl_->instance != nullptr) lilv_instance_deactivate(impl_->instance);
    active_ = false;
    return S_OK;
}

// One rendered block per input sample: copy the input, clamp event times, reset atom ports, copy
// the control values in, run, empty the MIDI queue, then interleave the outputs into a new sample
// for downstream. If no buffer is available, the block is rendered but its output is dropped.
HRESULT CDxLv2Filter::Receive(CDeferZeroFillMediaSample& sample) {
    Impl& m = *impl_;
    if (!active_ || downstream_ == nullptr || allocator_ == nullptr) return VFW_E_NOT_RUNNING;
    // Frames are capped at the block length the instance was made for. A block align of 0 is
    // treated as 1 to avoid dividing by zero.
    const std::uint32_t frames = std::min(sample.GetActualDataLength() / std::max(inputBlockAlign_, 1u), m.maxFrames);
    const std::uint32_t channels = inputBlockAlign_ / 4;
    const float* in = sample.GetPointer();
    for (std::size_t k = 0; k < m.inputs.size() && channels > 0; ++k) {
        // Plug-in inputs beyond the sample's channels repeat the last channel; with a mono sample,
        // both inputs of a stereo plug-in get channel 0.
        const std::size_t c = std::min<std::size_t>(k, channels - 1);
        for (std::uint32_t i = 0; i < frames; ++i) m.inputs[k][i] = in[i * channels + c];
    }
    // Events beyond this block land on its last frame.
    LV2_ATOM_SEQUENCE_FOREACH(m.sequenceIn(), ev) {
        if (frames > 0 && ev->time.frames >= frames) ev->time.frames = frames - 1;
    }
    // a advances only on atom ports, in the same port order ConnectPorts used to create the atom
    // buffers.
    for (std::size_t a = 0, p = 0; p < m.kinds.size(); ++p) {
        if (m.kinds[p] != PortKind::AtomOut && m.kinds[p] != PortKind::AtomIn) continue;
        auto* atom = reinterpret_cast<LV2_Atom*>(m.atoms[a++].data());
        // An output gets its whole room again; an input stays an empty sequence.
        if (m.kinds[p] == PortKind::AtomOut) *atom = {static_cast<std::uint32_t>(kEventBufferBytes - sizeof(LV2_Atom)), m.chunk};
    }
    // The renderer picks up slider values set since the last block only here, just before the run.
    for (const auto& input : m.controlInputs) {
        m.controls[input.second] = m.wanted[input.second].load(std::memory_order_relaxed);
    }
    lilv_instance_run(m.instance, frames);
    ResetEvents();
    CDeferZeroFillMediaSample* out = nullptr;
    HRESULT hr = allocator_->GetBuffer(out);
    if (hr != S_OK) return hr;
    out->needsFill = false;  // every frame is written below
    out->SetActualDataLength(frames * outputChannels_ * 4);
    out->startTime = sample.startTime;
    out->discontinuity = sample.discontinuity;
    float* data = out->GetPointer();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Only the first outputChannels_ plug-in outputs are used, interleaved frame by frame.
        for (std::uint16_t c = 0; c < outputChannels_; ++c) data[i * outputChannels_ + c] = m.outputs[c][i];
    }
    hr = downstream_->Receive(*out);
    // Our reference to the buffer is dropped once downstream has had it.
    out->Release();
    return hr;
}

// --- state: the control inputs' values by port symbol ------------------------------

namespace {

// The four bytes that open every saved state; LoadState rejects any stream without them.
constexpr char kStateMagic[4] = {'Q', 'V', 'L', '2'};

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes four bytes from the front and moves the span past them. On a short input it returns false
// and leaves the span untouched.
bool getU32(std::span<const std::uint8_t>& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{in[static_cast<std::size_t>(i)]} << (8 * i);
    in = in.subspan(4);
    return true;
}

}  // namespace

// Values are taken from wanted rather than from the ports, so changes not yet rendered are saved
// too.
std::vector<std::uint8_t> CDxLv2Filter::SaveState() const {
    // "QVL2", the count, then per control input: symbol length, symbol, value (float bits), little-endian.
    std::vector<std::uint8_t> out(std::begin(kStateMagic), std::end(kStateMagic));
    putU32(out, static_cast<std::uint32_t>(impl_->controlInputs.size()));
    for (const auto& [symbol, port] : impl_->controlInputs) {
        putU32(out, static_cast<std::uint32_t>(symbol.size()));
        out.insert(out.end(), symbol.begin(), symbol.end());
        std::uint32_t bits = 0;
        const float value = impl_->wanted[port].load(std::memory_order_relaxed);
        std::memcpy(&bits, &value, sizeof bits);
        putU32(out, bits);
    }
    return out;
}

// An empty list is valid. Trailing bytes, a symbol length beyond the remaining bytes, or a
// non-finite value reject the whole stream. Symbols this plug-in does not have are skipped by
// SetControl.
bool CDxLv2Filter::LoadState(std::span<const std::uint8_t> stream) {
    // Read whole before anything is applied, so that a damaged stream changes nothing.
    if (stream.size() < 4 || !std::equal(std::begin(kStateMagic), std::end(kStateMagic), stream.begin())) return false;
    stream = stream.subspan(4);
    std::uint32_t count = 0;
    if (!getU32(stream, count)) return false;
    std::vector<std::pair<std::string, float>> values;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        std::uint32_t bits = 0;
        if (!getU32(stream, length) || length > stream.size()) return false;
        std::string symbol(stream.begin(), stream.begin() + length);
        stream = stream.subspan(length);
        if (!getU32(stream, bits)) return false;
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) return false;
        values.emplace_back(std::move(symbol), value);
    }
    if (!stream.empty()) return false;
    for (const auto& [symbol, value] : values) SetControl(symbol, value);
    return true;
}

// Linear search by symbol. The value is stored without clamping to the port's range and reaches
// the plug-in at the next Receive. Returns false for an unknown symbol.
bool CDxLv2Filter::SetControl(std::string_view symbol, float value) {
    for (const auto& [name, port] : impl_->controlInputs) {
        if (name == symbol) {
            impl_->wanted[port].store(value, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Returns a copy of the list, so callers may keep it.
std::vector<Lv2ControlInput> CDxLv2Filter::ControlInputs() const { return impl_->controlInfo; }

// Reports the last value set, which the plug-in may not have received yet.
std::optional<float> CDxLv2Filter::Control(std::string_view symbol) const {
    for (const auto& [name, port] : impl_->controlInputs) {
        if (name == symbol) return impl_->wanted[port].load(std::memory_order_relaxed);
    }
    return std::nullopt;
}

}  // namespace qvp3
