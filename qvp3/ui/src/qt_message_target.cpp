/*
 * Delivers posted and sent messages to a Qt object through its event queue. post queues a
 * MessageEvent. send and sendCall wrap the message in a shared Waiting record, queue a SentEvent
 * that carries it, and block in wait until dispatch answers it with the handler's result on the
 * receiver's thread. refuse, close and the SentEvent's destructor can also answer a waiter, and
 * only the first answer counts, so a sender is released whether the receiver answers, refuses,
 * closes or drops the event. mutex_ guards closed_, refused_ and waiting_.
 */
#include "qvp3_ui/qt_message_target.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>

namespace qvp3ui {

QEvent::Type messageEventType(platform::MessageId msg) {
    if (msg == platform::WM_COMMAND) return static_cast<QEvent::Type>(kCommandEventType);
    // Ids in the range Qt keeps for user events (1000 to 65535) become the event type itself, e.g.
    // 2524 gives type 2524; ids outside it share one system type, and WM_COMMAND gets its own.
    if (msg < 1000 || msg > 65535) return static_cast<QEvent::Type>(kSystemMessageEventType);
    return static_cast<QEvent::Type>(msg);
}

MessageEvent::MessageEvent(platform::MessageId m, platform::WParam w, platform::LParam l)
    : QEvent(messageEventType(m)), msg(m), wParam(w), lParam(l) {}

// One sender waiting for its answer; shared by the sender and its event, so
// whichever is left last frees it.
struct QtMessageTarget::Waiting {
    Waiting(platform::MessageId m, platform::WParam w, platform::LParam l, Call c, platform::LResult u)
        : msg(m), wParam(w), lParam(l), call(std::move(c)), unanswered(u) {}

    // The first answer counts; false when there was one already.
    bool answer(platform::LResult value) {
        std::lock_guard lock(mutex);
        if (done) return false;
        done = true;
        result = value;
        answeredSignal.notify_all();
        return true;
    }
    bool answered() {
        std::lock_guard lock(mutex);
        return done;
    }
    platform::LResult waitForAnswer() {
        std::unique_lock lock(mutex);
        answeredSignal.wait(lock, [this] { return done; });
        return result;
    }

    const platform::MessageId msg;
    const platform::WParam wParam;
    const platform::LParam lParam;
    const Call call;
    const platform::LResult unanswered;
    std::mutex mutex;
    std::condition_variable answeredSignal;
    bool done = false;
    platform::LResult result = 0;
};

namespace {

// A sent message's event: destroyed unhandled (the receiver refused it or
// went away), it answers its sender with the unanswered value.
class SentEvent : public MessageEvent {
public:
    explicit SentEvent(std::shared_ptr<QtMessageTarget::Waiting> w)
        : MessageEvent(w->msg, w->wParam, w->lParam), waiting(std::move(w)) {}
    // This also runs after dispatch has answered; answer then returns false and the handler's
    // result stays.
    ~SentEvent() override { waiting->answer(waiting->unanswered); }
    const std::shared_ptr<QtMessageTarget::Waiting> waiting;
};

}  // namespace

QtMessageTarget::QtMessageTarget(QObject* receiver, platform::MessageHandler handler)
    : receiver_(receiver), handler_(std::move(handler)) {}

QtMessageTarget::~QtMessageTarget() { close(); }

void QtMessageTarget::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Each blocked sender wakes with its unanswered value; closed_ makes later posts and sends
    // return at once.
    for (const auto& w : waiting_) w->answer(w->unanswered);
}

void QtMessageTarget::refuse(platform::MessageId msg, platform::LResult answer) {
    std::lock_guard lock(mutex_);
    // Each refuse adds one to the count and each accept takes one away, so the id stays refused
    // until the count reaches zero; the most recent answer given is the one returned.
    auto& [count, value] = refused_[msg];
    ++count;
    value = answer;
    for (const auto& w : waiting_) {
        // Senders already waiting for this id are released with the refusal answer.
        if (w->msg == msg) w->answer(answer);
    }
}

void QtMessageTarget::accept(platform::MessageId msg) {
    std::lock_guard lock(mutex_);
    auto it = refused_.find(msg);
    if (it != refused_.end() && --it->second.first <= 0) refused_.erase(it);
}

bool QtMessageTarget::post(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) {
    std::lock_guard lock(mutex_);
    if (closed_ || !receiver_) return false;
    QCoreApplication::postEvent(receiver_, new MessageEvent(msg, wParam, lParam));
    return true;
}

platform::LResult QtMessageTarget::send(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) {
    // A plain send answers 0 when it cannot be delivered.
    return wait(std::make_shared<Waiting>(msg, wParam, lParam, Call(), 0));
}

platform::LResult QtMessageTarget::sendCall(platform::MessageId msg, Call call, platform::LResult unanswered) {
    return wait(std::make_shared<Waiting>(msg, 0, 0, std::move(call), unanswered));
}

platform::LResult QtMessageTarget::wait(const std::shared_ptr<Waiting>& waiting) {
    bool direct = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !receiver_) return waiting->unanswered;
        direct = receiver_->thread() == QThread::currentThread();
        if (!direct) {
            // A refused id answers a cross-thread send at once with the stored value and queues
            // nothing; a direct call below ignores refused_ and still reaches the handler.
            if (auto it = refused_.find(waiting->msg); it != refused_.end()) return it->second.second;
            // The record is registered before the event is posted, so refuse and close can find it
            // even if the receiver's thread handles the event first.
            waiting_.push_back(waiting);
            QCoreApplication::postEvent(receiver_, new SentEvent(waiting));
        }
    }
    // From the receiver's own thread a send is a direct call.
    if (direct) {
        // For sendCall, the handler gets the address of the Call object in lParam instead of the
        // stored lParam.
        const platform::LParam lParam = waiting->call ? reinterpret_cast<platform::LParam>(&waiting->call) : waiting->lParam;
        return handler_ ? handler_(waiting->msg, waiting->wParam, lParam) : waiting->unanswered;
    }
    // This blocks with mutex_ released, so the receiver's thread can take the lock in dispatch,
    // refuse or close.
    const platform::LResult result = waiting->waitForAnswer();
    std::lock_guard lock(mutex_);
    // The SentEvent may still hold its share, so the record lives until both the sender and the
    // event have let go of it.
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), waiting), waiting_.end());
    return result;
}

bool QtMessageTarget::dispatch(QEvent* event) {
    auto* message = dynamic_cast<MessageEvent*>(event);
    if (!message) return false;
    auto* sent = dynamic_cast<SentEvent*>(event);
    {
        std::lock_guard lock(mutex_);
        // After close, every message event is swallowed without calling the handler.
        if (closed_) return true;
    }
    if (sent == nullptr) {
        if (handler_) handler_(message->msg, message->wParam, message->lParam);
        return true;
    }
    Waiting& w = *sent->waiting;
    // Answered already (refused meanwhile): nobody waits for it any more.
    if (w.answered()) return true;
    const platform::LParam lParam = w.call ? reinterpret_cast<platform::LParam>(&w.call) : w.lParam;
    // If refuse answered while the handler ran, this answer is dropped and the sender keeps the
    // refusal value.
    w.answer(handler_ ? handler_(w.msg, w.wParam, lParam) : w.unanswered);
    return true;
}

}  // namespace qvp3ui
