// Controls that do more than their kind: transport buttons held as keys,
// number edits that select their row.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <vector>

#include "qvp3_shell/control_subclasses.h"
#include "qvp3_ui/number_edit_rows.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

TEST(TransportKeyButtons, HoldingAButtonIsHoldingItsKeyWhileTheProjectHasFiles) {
    platform::RecordingMessageTarget target;
    QWidget window;
    bool files = true;
    // The predicate is read on each press, so setting files to false later turns the buttons back
    // into plain ones.
    TransportKeyButtons keys(target, [&files] { return files; });
    QPushButton back(&window);
    QPushButton forward(&window);
    int clicks = 0;
    QObject::connect(&back, &QPushButton::clicked, [&clicks] { ++clicks; });
    keys.attach(back, Qt::Key_F5);
    keys.attach(forward, Qt::Key_F7);
    window.show();

    QTest::mousePress(&back, Qt::LeftButton);
    QTest::mouseRelease(&back, Qt::LeftButton);
    back.setFocus();
    QTest::keyPress(&forward, Qt::Key_Space);
    QTest::keyRelease(&forward, Qt::Key_Space);
    // A right click is not forwarded: the expected list holds only the two key down and up pairs,
    // F5 from the back button's mouse press and F7 from the forward button's space key.
    QTest::mouseClick(&forward, Qt::RightButton);
    using M = std::pair<platform::MessageId, platform::WParam>;
    std::vector<M> seen;
    for (const platform::RecordedMessage& m : target.messages()) {
        // Every forwarded message carries lParam 1, and wParam holds the attached key.
        EXPECT_EQ(m.lParam, 1);
        seen.emplace_back(m.msg, m.wParam);
    }
    EXPECT_EQ(seen, (std::vector<M>{{WM_KEYDOWN, Qt::Key_F5}, {WM_KEYUP, Qt::Key_F5},
                                    {WM_KEYDOWN, Qt::Key_F7}, {WM_KEYUP, Qt::Key_F7}}));
    EXPECT_EQ(clicks, 1);  // the button's own work is done as well

    // Without files the buttons are plain buttons.
    files = false;
    QTest::mouseClick(&back, Qt::LeftButton);
    // With no files, the click adds no message, so the count stays at four, while the clicked
    // signal still fires.
    EXPECT_EQ(target.count(), 4u);
    EXPECT_EQ(clicks, 2);
}

TEST(NumberEditRows, AnEditTakingTheFocusSelectsItsRowAlone) {
    QWidget page;
    QStandardItemModel model(5, 1);
    QTreeView list(&page);
    list.setModel(&model);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QLineEdit first(&page);
    QLineEdit edit(&page);
    // The predicate always returns true here, so the focus change is always acted on.
    qvp3ui::NumberEditRows rows(list, [] { return true; });
    rows.attach(edit, 3);
    page.show();
    page.activateWindow();
    // Rows 0 and 1 are selected beforehand, so the single selection checked below shows that they
    // were cleared.
    list.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
    list.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);

    // The focus moves from another edit, so the attached edit really receives it. processEventsFor
    // lets the focus events be delivered before the checks.
    first.setFocus();
    edit.setFocus();
    qvp3ui::testing::processEventsFor(10);
    ASSERT_TRUE(edit.hasFocus());
    EXPECT_EQ(edit.property(qvp3ui::kNumberRowProperty).toInt(), 3);
    const QModelIndexList selected = list.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 3);
    EXPECT_EQ(list.currentIndex().row(), 3);
}

}  // namespace
}  // namespace qvp3
