/*
 * Edits a project's category: one ensemble, either typed as a new name or picked from those the
 * catalogue already lists, plus a set of instrument categories chosen in a multi-selection list.
 * The constructor builds the form, then loadProject fills the ensemble combo through the
 * EnsembleCombo adapter and selects the instruments stored in the project. Each selection change
 * writes the project's CatInstrument at once, so reject has to write back the value taken at
 * construction. accept stores the ensemble only after it has checked that at least one instrument
 * and a non-empty ensemble name are present.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_dialogs/dialog_support.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

namespace {

// Applies to typing, through the edit's maximum length, and again in accept, which cuts the text
// to this many characters.
constexpr int kMaxEnsembleChars = 63;
// Role under which each list item keeps its instrument category number, since the visible text is
// sorted and says nothing of the number.
constexpr int kCategoryRole = Qt::UserRole + 1;

// The combo box of existing ensembles, as the catalogue fills it.
class EnsembleCombo : public EnsembleListView {
public:
    explicit EnsembleCombo(QComboBox& combo) : combo_(combo) {}
    // The match is exact and case-sensitive, so "Brass" and "brass" count as two different
    // ensembles.
    bool contains(std::string_view text) const override {
        return combo_.findText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                               Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
    }
    void add(std::string_view text) override {
        combo_.addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }

private:
    QComboBox& combo_;
};

}  // namespace

// savedInstruments_ is taken before any selection change can rewrite CatInstrument; reject assigns
// it back.
CategoriesDialog::CategoriesDialog(Project& project, QWidget* parent)
    : QDialog(parent), project_(project), savedInstruments_(project.CatInstrument) {
    buildForm();
    // Runs after buildForm because it fills and checks the widgets that buildForm creates.
    loadProject();
    dlg::trackActivation(*this);
}

void CategoriesDialog::buildForm() {
    using dlg::makeControl;
    using dlg::text;
    setWindowTitle(text(kStrCategoriesCaption));
    auto* layout = new QVBoxLayout(this);
    auto* ensemble = makeControl<QGroupBox>(this, 1007, text(kStrEnsembleGroup));
    auto* ensembleLayout = new QGridLayout(ensemble);
    newEnsemble_ = makeControl<QRadioButton>(ensemble, 1009, text(kStrNewEnsemble));
    ensembleEdit_ = makeControl<QLineEdit>(ensemble, 1012);
    // Only limits typing; text set in code is cut again in accept.
    ensembleEdit_->setMaxLength(kMaxEnsembleChars);
    existingEnsemble_ = makeControl<QRadioButton>(ensemble, 1011, text(kStrExistingEnsemble));
    ensembleCombo_ = makeControl<QComboBox>(ensemble, 1013);
    ensembleLayout->addWidget(newEnsemble_, 0, 0);
    ensembleLayout->addWidget(ensembleEdit_, 0, 1);
    ensembleLayout->addWidget(existingEnsemble_, 1, 0);
    ensembleLayout->addWidget(ensembleCombo_, 1, 1);
    layout->addWidget(ensemble);

    auto* instruments = makeControl<QGroupBox>(this, 1014, text(kStrInstrumentGroup));
    auto* instrumentLayout = new QVBoxLayout(instruments);
    auto* explanation = makeControl<QLabel>(instruments, 1015, text(kStrExplanation));
    explanation->setWordWrap(true);
    dlg::setTextColour(*explanation, 0, 128, 0);
    instrumentLayout->addWidget(explanation);
    list_ = makeControl<QListView>(instruments, 1016);
    list_->setViewMode(QListView::ListMode);
    list_->setFlow(QListView::TopToBottom);
    list_->setWrapping(true);
    list_->setResizeMode(QListView::Adjust);
    // MultiSelection makes each click toggle one item without Ctrl, so several categories can be
    // picked with the mouse alone.
    list_->setSelectionMode(QAbstractItemView::MultiSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMinimumSize(520, 220);
    model_ = new QStandardItemModel(this);
    list_->setModel(model_);
    instrumentLayout->addWidget(list_);
    names_ = makeControl<QLabel>(instruments, 1017);
    names_->setWordWrap(true);
    names_->setMinimumHeight(36);
    // The white background is painted only because setTextColour also turns on auto-fill for the
    // label.
    dlg::setTextColour(*names_, 0, 0, 0, true);
    instrumentLayout->addWidget(names_);
    layout->addWidget(instruments);

    layout->addWidget(dlg::makeButtonRow(*this, "projekt_kategorien"));
    // The two radios decide which control is live: the edit for a new ensemble, the combo for an
    // existing one.
    connect(newEnsemble_, &QRadioButton::clicked, this, [this] { useNewEnsemble(true); });
    connect(existingEnsemble_, &QRadioButton::clicked, this, [this] { useNewEnsemble(false); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CategoriesDialog::onSelectionChanged);
}

// Enables one ensemble control, disables the other and moves focus to the enabled one; the cast
// gives both ternary branches one common type.
void CategoriesDialog::useNewEnsemble(bool useNew) {
    ensembleEdit_->setEnabled(useNew);
    ensembleCombo_->setEnabled(!useNew);
    (useNew ? static_cast<QWidget*>(ensembleEdit_) : ensembleCombo_)->setFocus();
}

void CategoriesDialog::loadProject() {
    // Existing-ensemble mode is the default; with an empty CatEnsemble the combo keeps its first
    // entry, if it has one.
    existingEnsemble_->setChecked(true);
    ensembleEdit_->setEnabled(false);
    EnsembleCombo combo(*ensembleCombo_);
    prjCatalogueByEnsemble(project_.shell(), combo);
    if (!project_.CatEnsemble.empty()) {
        const int found = ensembleCombo_->findText(QString::fromStdString(project_.CatEnsemble),
                                                   Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0) {
            ensembleCombo_->setCurrentIndex(found);
        } else {
            newEnsemble_->setChecked(true);
            ensembleEdit_->setEnabled(true);
            ensembleCombo_->setEnabled(false);
            ensembleEdit_->setText(QString::fromStdString(project_.CatEnsemble));
        }
    }
    for (int n = 1; n <= kInstrumentCategoryCount; ++n) {
        auto* item = new QStandardItem(dlg::text(kStrCategoryBase + n));
        item->setData(n, kCategoryRole);
        item->setData(kImageCategory, Qt::UserRole + 2);
        item->setIcon(qvp3ui::appSmallImage(kImageCategory));
        model_->appendRow(item);
    }
    // Sorting by text makes the order alphabetical rather than numeric, which is why the number
    // lives in kCategoryRole.
    model_->sort(0);
    QStringList names;
    if (project_.CatInstrument && !project_.CatInstrument->empty()) {
        // select() raises selectionChanged; without this guard onSelectionChanged would rewrite
        // CatInstrument while its own numbers are still being read.
        fillingCategories_ = true;
        bool first = true;
        for (const int number : prjCategoryNumbers(*project_.CatInstrument)) {
            // Looks up, from the first row, at most one item whose category number equals the
            // stored one; numbers without a list item are skipped.
            const QModelIndexList found = model_->match(model_->index(0, 0), kCategoryRole, number, 1, Qt::MatchExactly);
            if (found.isEmpty()) continue;
            list_->selectionModel()->select(found.first(), QItemSelectionModel::Select);
            names << found.first().data().toString();
            // Only the first stored category is scrolled into view.
            if (first) list_->scrollTo(found.first());
            first = false;
        }
        fillingCategories_ = false;
    }
    names_->setText(names.join(QStringLiteral("; ")));
}

// Rebuilds CatInstrument from every selected row. Example: selected rows carrying 5 and then 2 in
// list order give "5;2". With nothing selected the value is reset instead of being left as an
// empty string.
void CategoriesDialog::onSelectionChanged() {
    if (fillingCategories_) return;
    // Rebuilt in list order, whatever the order of clicking.
    std::string numbers;
    QStringList names;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, 0);
        if (!list_->selectionModel()->isSelected(index)) continue;
        if (!numbers.empty()) numbers += ';';
        numbers += std::to_string(index.data(kCategoryRole).toInt());
        names << index.data().toString();
    }
    if (numbers.empty()) {
        project_.CatInstrument.reset();
    } else {
        project_.CatInstrument = numbers;
    }
    names_->setText(names.join(QStringLiteral("; ")));
}

// Either failed check shows an information box and returns without closing, so the user can
// correct the entry. A new name is cut to 63 characters and its first letter is upper-cased, for
// example "brass band" becomes "Brass band".
void CategoriesDialog::accept() {
    if (project_.catInstrumentSize() == 0) {
        qvp3ui::appInfoBox(kStrNoInstrument);
        return;
    }
    QString ensemble;
    if (newEnsemble_->isChecked()) {
        ensemble = ensembleEdit_->text().left(kMaxEnsembleChars);
        if (!ensemble.isEmpty()) ensemble[0] = ensemble[0].toUpper();
    } else if (ensembleCombo_->currentIndex() >= 0) {
        ensemble = ensembleCombo_->currentText();
    }
    if (ensemble.isEmpty()) {
        qvp3ui::appInfoBox(kStrNoEnsemble);
        return;
    }
    project_.CatEnsemble = ensemble.toStdString();
    QDialog::accept();
}

// Undoes the selection changes that were written to the project while the dialog was open.
void CategoriesDialog::reject() {
    project_.CatInstrument = savedInstruments_;
    QDialog::reject();
}

// Returns 1 when the dialog was accepted and 0 otherwise.
int prjCategoriesDialog(QWidget* parent, Project& project) {
    CategoriesDialog dialog(project, parent);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace qvp3
