// Window messages as Qt events: the platform's MessageTarget for a receiver
// on the user-interface thread. A message's number is the event's type
// (numbers 1000..65535); WM_COMMAND has a type of its own carrying the
// command id and notification code, and the few system numbers below 1000
// share one type that carries their number. The parameters are copied into
// the event: a poster never hands the receiver a pointer into its own stack.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/message_target.h"

namespace qvp3ui {

inline constexpr int kCommandEventType = 1000;     // WM_COMMAND
inline constexpr int kSystemMessageEventType = 1001;  // other numbers below 1000

// The event type that carries a message number.
QEvent::Type messageEventType(platform::MessageId msg);

class MessageEvent : public QEvent {
public:
    MessageEvent(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam);
    platform::MessageId msg;
    platform::WParam wParam;
    platform::LParam lParam;
};

// WM_COMMAND's wParam of an id and a notification code.
constexpr platform::WParam makeCommandWParam(int id, int code) {
    return (static_cast<platform::WParam>(code & 0xFFFF) << 16) | static_cast<platform::WParam>(id & 0xFFFF);
}

// Delivers messages to a handler on the thread of the receiver object (the
// user-interface thread). post() queues an event; send() from the
// receiver's thread calls the handler at once, from any other thread it
// queues an event and waits until the receiver's thread has handled it.
// A waiting sender is always answered: with the handler's result, or with
// 0 (its "unanswered" value for sendCall) when the receiver refuses the
// event, goes away or the target is closed, at the moment that happens.
// After close(), or when the receiver is destroyed, posts return false and
// sends give their unanswered value.
class QtMessageTarget : public platform::MessageTarget {
public:
    using Call = std::function<platform::LResult()>;

    QtMessageTarget(QObject* receiver, platform::MessageHandler handler);
    ~QtMessageTarget() override;
    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    bool post(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override;
    platform::LResult send(platform::MessageId msg, platform::WParam wParam, platform::LParam lParam) override;
    // Sends msg with a call of its own, kept in the event with the arguments
    // it copied: the handler gets lParam = the Call's address (valid while it
    // handles the message) and answers with the call's result.
    platform::LResult sendCall(platform::MessageId msg, Call call, platform::LResult unanswered);
    // While refused (counted, for nested refusals), every sender of msg,
    // waiting or new, is answered at once with answer and its call never
    // runs: an owner that is about to wait for the senders' threads refuses
    // first, so none of them waits for it meanwhile.
    void refuse(platform::MessageId msg, platform::LResult answer);
    void accept(platform::MessageId msg);
    void close();

    // The receiver's event() hands message events here; true when handled.
    bool dispatch(QEvent* event);

    // A sender's wait, shared by the sender and its event (defined with them).
    struct Waiting;

private:
    platform::LResult wait(const std::shared_ptr<Waiting>& waiting);

    QPointer<QObject> receiver_;
    platform::MessageHandler handler_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Waiting>> waiting_;
    std::map<platform::MessageId, std::pair<int, platform::LResult>> refused_;  // count, answer
};

}  // namespace qvp3ui
