// The render worker.
#include "qvp3_audio/render_worker.h"

#include <system_error>

#include "platform/threads.h"

namespace qvp3 {

CWorkThread::~CWorkThread() { Stop(); }

bool CWorkThread::Start() {
    Stop();
    stopFlag_ = false;
    while (wake_.try_acquire()) {
    }
    try {
        running_ = true;
        thread_ = std::thread([this] {
            platform::setCurrentThreadPriority(platform::ThreadPriority::Highest);
            WorkThreadProc();
        });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

void CWorkThread::Stop() {
    if (!thread_.joinable()) return;
    stopFlag_ = true;
    wake_.release();
    thread_.join();
    stopFlag_ = false;
    running_ = false;
}

bool CWorkThread::accept(float** buffers, std::uint32_t frames, double elapsedMs, int taker) {
    if (host_ == nullptr || host_->OutputMode() == kOutputModeRenderToFile) {
        dropped_.fetch_add(1);
        return false;
    }
    int idle = kIdle;
    if (!state_.compare_exchange_strong(idle, taker)) {
        dropped_.fetch_add(1);
        return false;
    }
    elapsedMs_ = elapsedMs;
    buffers_ = buffers;
    frames_ = frames;
    channels_ = 2;
    accepted_.fetch_add(1);
    return true;
}

int CWorkThread::Trigger(float** buffers, std::uint32_t frames, double elapsedMs) {
    if (!running_.load()) {  // nobody would ever render it
        dropped_.fetch_add(1);
        return 0;
    }
    if (!accept(buffers, frames, elapsedMs, kQueued)) return 0;
    // The worker may have ended between the check above and the accept: then
    // nobody renders the block, and whoever sees it first gives it up.
    if (!running_.load()) {
        giveUpQueued();
        return 0;
    }
    wake_.release();
    return 1;
}

void CWorkThread::giveUpQueued() {
    int queued = kQueued;
    if (state_.compare_exchange_strong(queued, kIdle)) {
        accepted_.fetch_sub(1);
        dropped_.fetch_add(1);
    }
}

int CWorkThread::RenderNow(float** buffers, std::uint32_t frames, double elapsedMs) {
    if (!accept(buffers, frames, elapsedMs, kRendering)) return 0;
    RenderDirect();
    return 1;
}

void CWorkThread::RenderDirect() {
    if (host_->OutputMode() != kOutputModeRenderToFile) host_->RenderBlock(buffers_, frames_, channels_, elapsedMs_);
    state_ = kIdle;
}

void CWorkThread::WorkThreadProc() {
    while (!stopFlag_.load()) {
        wake_.acquire();
        if (stopFlag_.load()) break;
        int queued = kQueued;
        if (state_.compare_exchange_strong(queued, kRendering)) RenderDirect();
    }
    // A block accepted after the last look would stay busy for good, and a
    // device that waits for the render to finish before it closes would wait
    // forever: it is dropped. Trigger looks at running_ after its accept, so
    // one of the two sees the block.
    running_ = false;
    giveUpQueued();
}

}  // namespace qvp3
