// A message box over the program's window gives the keyboard back when it
// closes: the window's keys work at once, without a click into the window.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "program_fixture.h"
#include "qvp3_project/neighbours.h"
#include "qvp3_shell/shell_neighbour.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

class BoxFocus : public testing::ProgramFixture {
protected:
    void openSample() {
        ASSERT_NO_FATAL_FAILURE(openSampleInWindow());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
        window->fileList()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->fileList()->hasFocus(); }, 10000));
    }
    // A box of the shell's message-box service, closed with `button` as the
    // user closes it.
    int showBox(int kind, int buttons, QMessageBox::StandardButton button) {
        qvp3ui::setBoxResponder({});
        bool seen = false;
        testing::whenModal([&](QDialog& dialog) {
            seen = true;
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (box != nullptr && box->button(button) != nullptr) box->button(button)->click();
            else dialog.reject();
        });
        const int answer = app().shellServices->appTextBox("A box over the window.", kind, buttons);
        EXPECT_TRUE(seen);
        return answer;
    }
};

// Ctrl+S, sent where the keyboard is after the box, saves; so does it after a question.
TEST_F(BoxFocus, AfterABoxTheWindowsKeysWorkAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openSample());
    const struct {
        int kind;
        int buttons;
        QMessageBox::StandardButton button;
    } cases[] = {{kBoxInformation, kMbOk, QMessageBox::Ok},
                 {kBoxWarning, kMbOk, QMessageBox::Ok},
                 {kBoxQuestion, kMbYesNo, QMessageBox::No}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        showBox(c.kind, c.buttons, c.button);
        // The window system hands the activation over as an event.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 10000))
            << "the keyboard went nowhere";
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, window->fileList()) << "the widget that had the focus has it again";
        EXPECT_EQ(QApplication::activeWindow(), window.get());
        project().saved = 0;
        window->updateCommands();
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([this] { return project().saved == 1; }, 10000)) << "Ctrl+S saved nothing";
    }
}

}  // namespace
}  // namespace qvp3
