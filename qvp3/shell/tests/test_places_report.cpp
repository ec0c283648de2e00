// What the program tells a script that drives it (QVP3_PLACES): where each
// named control and each row of a named list is in its window, and what it
// shows.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

#include "qvp3_shell/places_report.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

struct Place {
    QString window;
    QRect rect;
    QString marks, text;
};

// The report's lines by name; a name reported twice fails the test.
std::map<QString, Place> parse(const QString& report) {
    std::map<QString, Place> places;
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ');
        EXPECT_GE(f.size(), 8) << line.toStdString();
        if (f.size() < 8) continue;
        Place place{f[0], QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()), f[6], f.mid(7).join(' ')};
        EXPECT_TRUE(places.emplace(f[1], place).second) << "twice: " << f[1].toStdString();
    }
    return places;
}

QStandardItem* checkable(const QString& text, bool on) {
    auto* item = new QStandardItem(text);
    item->setCheckable(true);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

TEST(PlacesReport, NamesEachShownControlAndRowInViewWithItsPlaceMarksAndText) {
    QWidget window;
    window.setObjectName("QVP3MAIN");
    window.setWindowTitle("qvp3 - Sample");
    auto* layout = new QVBoxLayout(&window);
    auto* toolbar = new QToolBar(&window);
    toolbar->addAction("&Start")->setObjectName("40077");  // its button is the toolbar's, unnamed
    layout->addWidget(toolbar);
    auto* off = new QPushButton("Off", &window);
    off->setObjectName("77");
    off->setEnabled(false);
    layout->addWidget(off);
    auto* hidden = new QLabel("hidden", &window);
    hidden->setObjectName("78");
    hidden->hide();
    layout->addWidget(new QLabel("nameless", &window));
    auto* tree = new QTreeView(&window);
    tree->setObjectName("2000");
    tree->setHeaderHidden(true);
    QStandardItemModel model;
    auto* score = new QStandardItem("Score");
    score->appendRow(checkable("Right hand", true));
    score->appendRow(checkable("Left\nhand", false));
    model.appendRow(score);
    auto* closed = new QStandardItem("Closed");
    closed->appendRow(new QStandardItem("Inside"));
    model.appendRow(closed);
    tree->setModel(&model);
    tree->expand(score->index());
    tree->setCurrentIndex(score->child(1)->index());
    layout->addWidget(tree);
    // A dialog of the window is a window of its own: its controls are in its own report.
    QDialog dialog(&window);
    auto* yes = new QPushButton("&Yes", &dialog);
    yes->setObjectName("6");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    tree->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([tree] { return tree->hasFocus(); }, 10000));

    const std::map<QString, Place> places = parse(appPlacesReport(window));
    for (const auto& [name, place] : places) {
        EXPECT_EQ(place.window, QString::number(window.winId())) << name.toStdString();
    }
    const auto at = [&](const char* name) {
        const auto it = places.find(name);
        return it != places.end() ? it->second : Place{};
    };
    EXPECT_EQ(at("QVP3MAIN").text, "qvp3 - Sample");
    EXPECT_EQ(at("QVP3MAIN").rect, QRect(QPoint(0, 0), window.size()));
    struct Case {
        const char* name;
        QString marks, text;
    };
    const Case cases[] = {{"40077", "e", "Start"},     {"77", "-", "Off"},       {"2000", "ef", ""},
                          {"2000:0", "e", "Score"},     {"2000:0.0", "ec", "Right hand"},
                          {"2000:0.1", "efs", "Left hand"},  // the current row, on one line
                          {"2000:0.0/check", "ec", "Right hand"}, {"2000:0.1/check", "efs", "Left hand"},
                          {"2000:1", "e", "Closed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(places.count(c.name), 1u);
        EXPECT_EQ(at(c.name).marks, c.marks);
        EXPECT_EQ(at(c.name).text, c.text);
    }
    // Hidden, nameless, in a collapsed branch, in another window: not here.
    for (const char* absent : {"78", "2000:1.0", "6"}) EXPECT_EQ(places.count(absent), 0u) << absent;
    EXPECT_EQ(places.size(), std::size(cases) + 1);

    // The places are where the window has them: a click in the middle of a
    // row's place lands on that row.
    EXPECT_EQ(at("77").rect, QRect(off->mapTo(&window, QPoint(0, 0)), off->size()));
    for (const char* row : {"2000:0", "2000:0.0", "2000:0.1", "2000:1"}) {
        const QRect place = at(row).rect;
        const QModelIndex hit = tree->indexAt(tree->viewport()->mapFrom(&window, place.center()));
        EXPECT_EQ(hit.data().toString().replace('\n', ' '), at(row).text) << row;
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A click on a row's check box switches it.
    const QPoint box = tree->viewport()->mapFrom(&window, at("2000:0.1/check").rect.center());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(score->child(1)->checkState(), Qt::Checked);
    EXPECT_FALSE(at("2000:0.1/check").rect.intersects(at("2000:0.0/check").rect));

    const Place dialogs = parse(appPlacesReport(dialog))["6"];
    EXPECT_EQ(dialogs.window, QString::number(dialog.winId()));
    EXPECT_EQ(dialogs.text, "&Yes");
}

}  // namespace
}  // namespace qvp3
