// The instrument graph: its own source and renderer around one instrument filter.
#include "qvp3_audio/dx_filter_graph.h"

#include <new>

namespace qvp3 {

// --- the source ------------------------------------------------------------------

HRESULT CDxNullSourceStream::GetMediaType(int position, DxMediaType& type) const {
    // Exactly one media type is offered, the one the stream was built with.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    type = type_;
    return S_OK;
}

HRESULT CDxNullSourceStream::DecideBufferSize(CDxAllocator& allocator) const {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    const HRESULT hr = allocator.SetProperties(kDxMaxBuffers, bufferBytes_, count, size);
    if (hr != S_OK) return hr;
    // The allocator may grant fewer or smaller buffers than asked for. Anything short of
    // kDxMaxBuffers buffers of bufferBytes_ each is refused.
    return count < kDxMaxBuffers || size < bufferBytes_ ? E_FAIL : S_OK;
}

HRESULT CDxNullSourceStream::DeliverBlock(CDxFilter& downstream, std::uint32_t frames, std::int64_t startTime,
                                          bool discontinuity) {
    // Blocks can only be delivered once SetAllocator has given the stream an allocator.
    if (allocator_ == nullptr) return VFW_E_NOT_COMMITTED;
    CDeferZeroFillMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(sample);
    if (hr != S_OK) return hr;
    sample->startTime = startTime;
    sample->discontinuity = discontinuity;
    // The data length is frames times the block alignment. For example, 256 frames at an
    // nBlockAlign of 8 give 2048 bytes.
    hr = sample->SetActualDataLength(frames * type_.format.nBlockAlign);
    if (hr == S_OK) {
        sample->GetPointer();  // the deferred fill: kDxFillValue over the block
        hr = downstream.Receive(*sample);
    }
    // The source drops its own reference whether or not Receive succeeded. A renderer that kept
    // the sample has taken its own.
    sample->Release();
    return hr;
}

// --- the renderer ------------------------------------------------------------------

HRESULT CDxBufRendererInputPin::SetMediaType(const DxMediaType& type) {
    // The fixed part of the wave format and the extra size; no extra bytes are kept.
    connected_ = type;
    connected_.format.extra.clear();
    return S_OK;
}

HRESULT CDxBufRendererInputPin::Receive(CDeferZeroFillMediaSample& sample) {
    // The new sample is referenced before the old one is dropped. If the same sample arrives
    // again, it is not released to zero in between.
    sample.AddRef();
    DropSample();
    kept_ = &sample;
    return S_OK;
}

void CDxBufRendererInputPin::DropSample() {
    if (kept_ != nullptr) kept_->Release();
    kept_ = nullptr;
}

// --- the graph ---------------------------------------------------------------------

CDxFilterGraph::CDxFilterGraph(HRESULT& hr) {
    // Construction reports an allocation failure through hr instead of letting it escape.
    try {
        allocator_ = std::make_unique<CDxAllocator>();
        hr = S_OK;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
}

CDxFilterGraph::~CDxFilterGraph() {
    // Stop takes the lock itself, so it is called before this guard is taken.
    Stop();
    std::lock_guard guard(lock_);
    TearDown();
}

HRESULT CDxFilterGraph::SetFilter(std::shared_ptr<CDxFilter> filter) {
    std::lock_guard guard(lock_);
    // Passing the filter already in use leaves a built graph as it is.
    if (filter == filter_) return S_OK;
    TearDown();
    filter_ = std::move(filter);
    return Rebuild();
}

HRESULT CDxFilterGraph::SetBlockFrames(std::uint32_t frames) {
    if (frames < 1) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    if (frames == blockFrames_) return S_OK;
    TearDown();
    blockFrames_ = frames;
    return Rebuild();
}

HRESULT CDxFilterGraph::SetSampleRate(std::uint32_t rate) {
    if (rate < 1) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    if (rate == sampleRate_) return S_OK;
    TearDown();
    sampleRate_ = rate;
    return Rebuild();
}

HRESULT CDxFilterGraph::Rebuild() {
    const HRESULT hr = Build();
    // A failed Build is undone, so no half-connected graph remains.
    if (hr != S_OK) TearDown();
    return hr;
}

HRESULT CDxFilterGraph::Build() {
    if (built_) return S_OK;
    if (!filter_ || !allocator_) return E_FAIL;
    const DxMediaType a = BuildMediaType(2, sampleRate_);
    try {
        renderer_ = std::make_unique<CDxBufRenderer>(a);
        // Source buffers are sized at eight bytes per frame; for example, 512 frames give
        // 4096-byte buffers.
        source_ = std::make_unique<CDxNullSource>(a, blockFrames_ * 8);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    renderer_->pin.SetAllocator(allocator_.get());
    // The shared allocator is sized and handed to both ends before the filter is connected, and
    // committed only after both connections succeed.
    HRESULT hr = source_->stream.DecideBufferSize(*allocator_);
    if (hr != S_OK) return hr;
    source_->stream.SetAllocator(allocator_.get());
    hr = filter_->ConnectInput(a);
    if (hr != S_OK) return hr;
    if ((hr = ConnectOutput()) != S_OK) return hr;
    if ((hr = allocator_->Commit()) != S_OK) return hr;
    built_ = true;
    // A graph rebuilt while running (after Run, before Stop) starts its filter again at once.
    return running_ ? filter_->Run() : S_OK;
}

HRESULT CDxFilterGraph::ConnectOutput() {
    // Stereo first; an instrument that has only one output is taken in mono.
    HRESULT hr = E_FAIL;
    for (const std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{1}}) {
        const DxMediaType type = BuildMediaType(channels, sampleRate_);
        if (renderer_->pin.CheckMediaType(type) != S_OK) continue;
        hr = filter_->ConnectOutput(type, renderer_->pin, *allocator_);
        if (hr == S_OK) return renderer_->pin.SetMediaType(type);
    }
    return hr;
}

void CDxFilterGraph::TearDown() {
    // The kept sample goes back before the allocator is decommitted below.
    if (renderer_) renderer_->pin.DropSample();
    source_.reset();
    if (filter_) {
        filter_->Stop();
        filter_->Disconnect();
    }
    renderer_.reset();
    if (allocator_) allocator_->Decommit();
    built_ = false;
}

HRESULT CDxFilterGraph::Run() {
    std::lock_guard guard(lock_);
    // The first block after Run is flagged as a discontinuity.
    discontinuity_ = true;
    running_ = true;
    return built_ ? filter_->Run() : S_OK;
}

// Without a graph there is nothing to pause or stop: the caller is told, not
// led to think an instrument stopped.
HRESULT CDxFilterGraph::Pause() {
    std::lock_guard guard(lock_);
    return built_ ? filter_->Pause() : E_FAIL;
}

HRESULT CDxFilterGraph::Stop() {
    std::lock_guard guard(lock_);
    running_ = false;
    return built_ ? filter_->Stop() : E_FAIL;
}

HRESULT CDxFilterGraph::RenderBlock(std::uint32_t frames, const float*& dataOut, std::uint32_t& framesOut) {
    // A render call never waits on a rebuild or a setting change; it returns VFW_E_WRONG_STATE,
    // and the caller can try again.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return VFW_E_WRONG_STATE;
    if (!built_) return E_FAIL;
    if (frames < 1 || frames > blockFrames_) return E_INVALIDARG;
    // The last block's buffer goes back first, so that two buffers serve the
    // instrument's input and its output.
    renderer_->pin.DropSample();
    // The start time is in units of 100 nanoseconds: at 48000 Hz, sample 48000 gives 10000000.
    const auto start = static_cast<std::int64_t>(nextSample_ * 10000000ull / sampleRate_);
    const HRESULT hr = source_->stream.DeliverBlock(*filter_, frames, start, discontinuity_);
    // On even when the delivery failed: the player counts the block as
    // silence and moves on, and the time stamps stay in step with it.
    nextSample_ += frames;
    discontinuity_ = false;
    if (hr != S_OK) return hr;
    CDeferZeroFillMediaSample* kept = renderer_->pin.kept();
    if (kept == nullptr) return E_FAIL;
    // The pointer belongs to the kept sample and is good until the next RenderBlock or teardown
    // drops it.
    dataOut = kept->GetPointer();
    // The frame count uses the renderer's connected format, which may be mono even though the
    // source was built stereo.
    framesOut = kept->GetActualDataLength() / renderer_->pin.connected().format.nBlockAlign;
    return S_OK;
}

std::uint16_t CDxFilterGraph::outputChannels() const {
    std::lock_guard guard(lock_);
    return built_ ? renderer_->pin.connected().format.nChannels : 0;
}

const CDeferZeroFillMediaSample* CDxFilterGraph::keptSample() const {
    std::lock_guard guard(lock_);
    return renderer_ ? renderer_->pin.kept() : nullptr;
}

}  // namespace qvp3
