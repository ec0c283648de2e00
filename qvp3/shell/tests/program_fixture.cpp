#include "program_fixture.h"

#include <QApplication>
#include <QTimer>

namespace qvp3::testing {

// Answers the next modal dialog once it is up, as a user would.
void whenModal(std::function<void(QDialog&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

}  // namespace qvp3::testing
