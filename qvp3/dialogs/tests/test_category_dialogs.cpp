// The two catalogue dialogs against projects written below a projects root.
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "dialog_fixture.h"
#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using testing::ProjectOnDisk;
using testing::catalogued;

// Fixture whose SetUp writes two catalogued projects below the fixture's projects root. Together
// they give the catalogue two ensembles, Brass and Choir, and the categories 2, 3 and 5, and the
// tree and list counts in the tests below rely on exactly these.
class CategoriesTest : public testing::DialogTest {
protected:
    // Provides the projects root and the open project that both dialogs are built from.
    ProjectOnDisk disk;
    void SetUp() override {
        DialogTest::SetUp();
        // Brass one: ensemble Brass, category 3, description Fanfares. The open-by-ensemble test
        // expects label 1025 to show this description once the project is chosen.
        catalogued(disk.root, "Brass one", "Brass", "3", "Fanfares");
        // Two categories joined by ";" and no description; the list test expects label 1025 to
        // show S157 for this project because nothing is stored.
        catalogued(disk.root, "Choir one", "Choir", "2;5", "");
    }
    // Selects the category items of these numbers, in this order.
    static void select(CategoriesDialog& dialog, std::initializer_list<int> numbers) {
        // The categories dialog's list view; the tests expect one row per instrument category,
        // kInstrumentCategoryCount in all.
        auto* list = control<QListView>(dialog, 1016);
        auto* model = list->model();
        for (const int n : numbers) {
            // Each row carries its category number under Qt::UserRole + 1, and the search from row
            // 0 stops at the first exact hit. An ASSERT inside this void helper returns from the
            // helper only, so the calling test goes on.
            const auto found = model->match(model->index(0, 0), Qt::UserRole + 1, n, 1, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << n;
            // Toggle rather than Select, so naming a number that is already selected turns it off;
            // the refusal test uses this to clear categories 3 and 7.
            list->selectionModel()->select(found.first(), QItemSelectionModel::Toggle);
        }
    }
};

// The row draws the picture of the main window's small image list that the
// image number names.
::testing::AssertionResult drawsImage(const QModelIndex& row, int image) {
    // Kept only for the failure messages.
    const std::string name = row.data().toString().toStdString();
    const QIcon icon = row.data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull()) return ::testing::AssertionFailure() << name << " draws no image";
    // QIcon has no equality, so both icons are rendered at 16 pixels and compared as images, pixel
    // by pixel.
    if (icon.pixmap(16).toImage() != qvp3ui::appSmallImage(image).pixmap(16).toImage()) {
        return ::testing::AssertionFailure() << name << " draws another image than " << image;
    }
    return ::testing::AssertionSuccess();
}

// The images in the three levels of a catalogue tree: root, its children, theirs.
void expectTreeImages(const QAbstractItemModel& model, int rootImage, int childImage, int grandchildImage) {
    // The tree has a single top-level row, the root, at row 0.
    const QModelIndex root = model.index(0, 0);
    EXPECT_TRUE(drawsImage(root, rootImage));
    // Without this an empty level would let the loops below pass without checking anything; as a
    // void helper it stops only itself.
    ASSERT_GT(model.rowCount(root), 0);
    for (int i = 0; i < model.rowCount(root); ++i) {
        const QModelIndex child = model.index(i, 0, root);
        EXPECT_TRUE(drawsImage(child, childImage));
        // Every child must have children too, or the grandchild image would go unchecked for it.
        ASSERT_GT(model.rowCount(child), 0) << child.data().toString().toStdString();
        for (int j = 0; j < model.rowCount(child); ++j) EXPECT_TRUE(drawsImage(model.index(j, 0, child), grandchildImage));
    }
}

// Categories dialog, both trees and the project list draw their images:
// ensembles 3, instrument categories 5, projects 7.
TEST_F(CategoriesTest, EveryRowDrawsItsImage) {
    {
        // Scoped so the categories dialog is destroyed before the open dialog is built on the same
        // project.
        CategoriesDialog dialog(disk.project);
        const QAbstractItemModel* model = control<QListView>(dialog, 1016)->model();
        ASSERT_EQ(model->rowCount(), kInstrumentCategoryCount);
        for (int row = 0; row < model->rowCount(); ++row) EXPECT_TRUE(drawsImage(model->index(row, 0), 5));
    }
    OpenCategoryDialog dialog(disk.project.shell());
    const QAbstractItemModel& tree = *control<QTreeView>(dialog, 1022)->model();
    // By ensemble the tree's root and its children both use image 3, and the categories below them
    // use 5.
    expectTreeImages(tree, 3, 3, 5);  // ensembles, then the categories each one's projects name
    // Button 1020 regroups the same tree by category, so the image order flips.
    click(dialog, 1020);
    expectTreeImages(tree, 5, 5, 3);  // categories, then the ensembles of their projects
    // Button 1021 switches to the flat project list, view 1023, and hides the tree.
    click(dialog, 1021);
    const QAbstractItemModel* list = control<QTreeView>(dialog, 1023)->model();
    ASSERT_EQ(list->rowCount(), 3);
    for (int row = 0; row < list->rowCount(); ++row) EXPECT_TRUE(drawsImage(list->index(row, 0), 7));
}

TEST_F(CategoriesTest, CategoriesAreStoredInListOrderWithTheEnsemble) {
    CategoriesDialog dialog(disk.project);
    auto* combo = control<QComboBox>(dialog, 1013);
    // One entry for each ensemble used in the catalogue: Brass and Choir.
    EXPECT_EQ(combo->count(), 2) << "the ensembles of the catalogue";
    // With no ensemble on the project the combo's radio starts checked; an ensemble unknown to the
    // catalogue checks 1009 instead, as the refusal test shows.
    EXPECT_TRUE(control<QRadioButton>(dialog, 1011)->isChecked());
    EXPECT_EQ(control<QListView>(dialog, 1016)->model()->rowCount(), kInstrumentCategoryCount);
    // Picked in the order 12, 1, 5.
    select(dialog, {12, 1, 5});
    // Written to the project while the dialog is still open, before OK, and ordered by list
    // position: 1;5;12.
    EXPECT_EQ(disk.project.CatInstrument, "1;5;12") << "in list order, whatever the order of clicking";
    // Label 1017 joins the chosen categories' texts with "; " in the same list order.
    EXPECT_EQ(control<QLabel>(dialog, 1017)->text(), "S60000; S60004; S60011");
    // Switches to typing the ensemble into line edit 1012 rather than choosing it from the combo.
    click(dialog, 1009);
    control<QLineEdit>(dialog, 1012)->setText("string quartet");
    click(dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The typed lower-case first letter is stored capitalised.
    EXPECT_EQ(disk.project.CatEnsemble, "String quartet");
    EXPECT_EQ(disk.project.catInstrumentSize(), 7);
}

TEST_F(CategoriesTest, RefusalsAndCancelLeaveTheProjectAsItWas) {
    // No catalogued project uses this ensemble, so the dialog must offer it as typed text.
    disk.project.CatEnsemble = "Lute consort";  // used by no project of the catalogue
    disk.project.CatInstrument = "3;7";
    {
        CategoriesDialog dialog(disk.project);
        EXPECT_TRUE(control<QRadioButton>(dialog, 1009)->isChecked());
        EXPECT_EQ(control<QLineEdit>(dialog, 1012)->text(), "Lute consort");
        // Both are selected already, so toggling them leaves no category selected.
        select(dialog, {3, 7});  // off again
        // First OK: refused, since no category is selected.
        click(dialog, 1);
        click(dialog, 1011);
        // Index -1 clears the combo, so no ensemble is chosen even though category 40 is selected
        // next.
        control<QComboBox>(dialog, 1013)->setCurrentIndex(-1);
        // Needs at least 40 categories; otherwise select's ASSERT fails.
        select(dialog, {40});
        click(dialog, 1);
        // One box for each of the two refused OKs, in the order they were refused.
        EXPECT_EQ(boxIds(), (std::vector<int>{167, 166}));
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
        // Cancel, after the dialog had already changed the project while it was open.
        click(dialog, 2);
    }
    // Cancel put back the values the dialog had changed while open.
    EXPECT_EQ(disk.project.CatInstrument, "3;7");
    EXPECT_EQ(disk.project.CatEnsemble, "Lute consort");
}

TEST_F(CategoriesTest, OpenByCategoryFindsProjectsInTreeAndList) {
    OpenCategoryDialog dialog(disk.project.shell());
    auto* tree = control<QTreeView>(dialog, 1022);
    auto* ok = control(dialog, 1);
    // OK stays disabled until the current row is a project row.
    EXPECT_FALSE(ok->isEnabled());
    // By ensemble: root, ensembles, then the projects under their categories.
    const QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(root.data().toString(), "S176");
    // One child per ensemble in the catalogue.
    ASSERT_EQ(model->rowCount(root), 2);
    const QModelIndex brass = model->index(0, 0, root);
    EXPECT_EQ(brass.data().toString(), "Brass");
    tree->setCurrentIndex(brass);
    // Rows above project level leave OK disabled.
    EXPECT_FALSE(ok->isEnabled()) << "a category is no project";
    const QModelIndex fanfares = model->index(0, 0, brass);
    EXPECT_EQ(fanfares.data().toString(), "S60002");
    // The first row below Brass is the one that enables OK and fills label 1025 with Brass one's
    // description.
    tree->setCurrentIndex(fanfares);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(control<QLabel>(dialog, 1025)->text(), "Fanfares");
    click(dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The chosen path is the project file, named after its folder with the .c-1 extension.
    EXPECT_EQ(dialog.chosenProject(), disk.root / "Brass one" / "Brass one.c-1");
}

TEST_F(CategoriesTest, OpenByInstrumentAndFromTheList) {
    OpenCategoryDialog dialog(disk.project.shell());
    click(dialog, 1020);
    auto* tree = control<QTreeView>(dialog, 1022);
    const QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(root.data().toString(), "S177");
    // The union of both projects' categories: 3 from Brass one, and 2 and 5 from Choir one.
    EXPECT_EQ(model->rowCount(root), 3) << "categories 2, 3 and 5";
    click(dialog, 1021);
    EXPECT_TRUE(tree->isHidden());
    auto* list = control<QTreeView>(dialog, 1023);
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_FALSE(control(dialog, 1)->isEnabled());
    // Called directly, as a double click would call it; with nothing chosen it shows box 175 and
    // the dialog stays open, since OK is clicked later.
    dialog.accept();  // as a double click would, with nothing chosen yet
    EXPECT_EQ(boxIds(), std::vector<int>{175});
    // Default match flags with one hit are enough to find the row whose display text is the
    // project name.
    const auto rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, "Choir one");
    ASSERT_FALSE(rows.isEmpty());
    list->setCurrentIndex(rows.first());
    // Choir one was catalogued with an empty description.
    EXPECT_EQ(control<QLabel>(dialog, 1025)->text(), "S157") << "no description stored";
    click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenProject(), disk.root / "Choir one" / "Choir one.c-1");
}

}  // namespace
}  // namespace qvp3
