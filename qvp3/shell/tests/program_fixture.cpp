#include "program_fixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace qvp3::testing {

namespace {

// Answers the next modal window of the kind once it is up, as a user would;
// a modal window of another kind under it is left alone.
template <class Window>
void whenModalOf(std::function<void(Window&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!window) return;
        timer->stop();
        timer->deleteLater();
        answer(*window);
    });
    timer->start();
}

}  // namespace

void whenModal(std::function<void(QDialog&)> answer) { whenModalOf<QDialog>(std::move(answer)); }

void whenBox(std::function<void(QMessageBox&)> answer) { whenModalOf<QMessageBox>(std::move(answer)); }

}  // namespace qvp3::testing
