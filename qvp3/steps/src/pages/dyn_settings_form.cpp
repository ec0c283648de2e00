/*
 * Builds a three-tab form over an entry's interpretation settings and keeps it in step with the
 * entry and the engine. There are three switches (dynamics, rhythms, trills), eight dynamic
 * levels, a length and a velocity box per articulation mark, and a trill speed. load copies the
 * entry's TuneSectionSet into the controls with loading_ set, so the change signals it triggers
 * are ignored. A user edit then goes through switchChanged or valueChanged: each checks
 * editReachesEntry, writes the entry's fields or INI lines, hands the result to the engine through
 * the project's pipeline, and marks the step dirty. levels_ and marks_ are filled in build order
 * and indexed in step with kLevels and kMarks.
 */
#include "dyn_settings_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>

#include "platform/ini_file.h"
#include "platform/text.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_steps/page_routines.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Play-option bits for engineSetPlayOption; the rhythms switch sends kOptionSwing.
constexpr std::uint32_t kOptionSwing = 0x08;
constexpr std::uint32_t kOptionTrills = 0x20;
constexpr std::uint32_t kOptionDynamics = 0x40;
// Group numbers that tell engineLoadSwitches which table it is given.
constexpr int kGroupArtic = 2;
constexpr int kGroupDynamic = 4;
constexpr int kGroupTrills = 5;

// Keys of the dynamic section, in the tab's row order; kLevelDefaults gives, at the same index,
// the value used when a key is missing or unreadable.
constexpr std::array<const char*, 8> kLevels = {"fff", "ff", "f", "mf", "mp", "p", "pp", "ppp"};
constexpr std::array<int, 8> kLevelDefaults = {127, 110, 90, 74, 62, 44, 22, 10};
// Keys of the articulation section; the mark's string ids and control ids follow this order.
constexpr std::array<const char*, 7> kMarks = {"Staccato",     "Staccatissimo", "Tenuto",  "StrongAccent",
                                               "NormalAccent", "StrongBeat",    "WeakBeat"};
constexpr int kTrillDefault = 8;

// std::stoi throws on text with no leading number or on an out-of-range value, and either gives
// the fallback. Trailing text is ignored, so "12x" gives 12.
int toInt(const std::string& s, int fallback) {
    try {
        return std::stoi(s);
    } catch (...) {
        return fallback;
    }
}

// Replaces the value of the first key that matches without regard to case, keeping that line's
// spelling and position; otherwise appends the key. Other lines are left as they are.
void setLine(IniSectionLines& lines, std::string_view key, std::string value) {
    for (auto& [k, v] : lines) {
        if (platform::equalsNoCase(k, key)) {
            v = std::move(value);
            return;
        }
    }
    lines.emplace_back(std::string(key), std::move(value));
}

QLabel* note(int id) {
    auto* label = new QLabel(stpText(id));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The pointer points into lines and is only valid until they change; the first match wins.
const std::string* stpDynLineValue(const IniSectionLines& lines, std::string_view key) {
    for (const auto& [k, v] : lines) {
        if (platform::equalsNoCase(k, key)) return &v;
    }
    return nullptr;
}

DynSettingsForm::DynSettingsForm(QWidget* parent, StepPage* page) : QWidget(parent), page_(page) {
    setMinimumSize(kDynFormWidth, kDynFormHeight);
    build();
}

QSpinBox* DynSettingsForm::spin(int id, int low, int high) {
    auto* box = new QSpinBox;
    qvp3ui::setControlId(*box, id);
    box->setRange(low, high);
    box->setMinimumWidth(80);
    // valueChanged also fires on programmatic setValue, so load relies on loading_ to keep its own
    // writes from storing.
    connect(box, &QSpinBox::valueChanged, this, [this] { valueChanged(); });
    return box;
}

QWidget* DynSettingsForm::dynamicsTab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* use = new QCheckBox(stpText(kStrUseDynamics));
    qvp3ui::setControlId(*use, kDynUseDynamics);
    connect(use, &QCheckBox::toggled, this, [this](bool on) { switchChanged(kDynUseDynamics, on); });
    layout->addWidget(use);
    layout->addWidget(note(kStrDynamicsNote));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        // Ids 1210 to 1217, pushed in kLevels order so levels_[i] matches kLevels[i].
        levels_.push_back(spin(kDynFirstLevel + static_cast<int>(i), 1, 127));
        form->addRow(QString::fromLatin1(kLevels[i]), levels_.back());
    }
    layout->addLayout(form);
    layout->addStretch();
    return tab;
}

QWidget* DynSettingsForm::articulationTab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* use = new QCheckBox(stpText(kStrUseRhythms));
    qvp3ui::setControlId(*use, kDynUseRhythms);
    connect(use, &QCheckBox::toggled, this, [this](bool on) { switchChanged(kDynUseRhythms, on); });
    layout->addWidget(use);
    layout->addWidget(note(kStrArticulationNote));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(stpText(kStrLength)), 0, 1);
    grid->addWidget(new QLabel(stpText(kStrVelocity)), 0, 2);
    for (std::size_t m = 0; m < kMarks.size(); ++m) {
        const int row = static_cast<int>(m) + 1;
        // Each mark takes two ids: mark 2 (Tenuto) gets 1224 for length and 1225 for velocity,
        // stored in marks_[4] and marks_[5].
        const int id = kDynFirstMark + 2 * static_cast<int>(m);
        grid->addWidget(new QLabel(stpText(kStrFirstMark + static_cast<int>(m))), row, 0);
        marks_.push_back(spin(id, -100, 100));
        grid->addWidget(marks_.back(), row, 1);
        // The first three raise the velocity by a percentage, the others set it.
        marks_.push_back(m < 3 ? spin(id + 1, -100, 127) : spin(id + 1, 0, 127));
        grid->addWidget(marks_.back(), row, 2);
    }
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    layout->addStretch();
    return tab;
}

QWidget* DynSettingsForm::trillsTab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* use = new QCheckBox(stpText(kStrUseTrills));
    qvp3ui::setControlId(*use, kDynUseTrills);
    connect(use, &QCheckBox::toggled, this, [this](bool on) { switchChanged(kDynUseTrills, on); });
    layout->addWidget(use);
    layout->addWidget(note(kStrTrillsNote));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // The trill speed is limited to 1 to 64.
    speed_ = spin(kDynTrillSpeed, 1, 64);
    form->addRow(stpText(kStrTrillSpeed), speed_);
    layout->addLayout(form);
    layout->addStretch();
    return tab;
}

void DynSettingsForm::build() {
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    qvp3ui::setControlId(*tabs, kDynTabs);
    tabs->addTab(dynamicsTab(), stpText(kStrTabDynamics));
    tabs->addTab(articulationTab(), stpText(kStrTabArticulation));
    tabs->addTab(trillsTab(), stpText(kStrTabTrills));
    layout->addWidget(tabs);
}

void DynSettingsForm::load(ProjectEntry* entry) {
    entry_ = entry;
    loading_ = true;
    // A null entry disables the form but leaves the last values showing.
    setEnabled(entry != nullptr);
    if (entry != nullptr) {
        const TuneSectionSet& sets = entry->tuneSections;
        // The entry's own switches: the engine is told of every change.
        qvp3ui::findControl<QCheckBox>(*this, kDynUseDynamics)->setChecked(sets.UseDynamic != 0);
        // The rhythms box reflects UseSwing, matching the option switchChanged sends.
        qvp3ui::findControl<QCheckBox>(*this, kDynUseRhythms)->setChecked(sets.UseSwing != 0);
        qvp3ui::findControl<QCheckBox>(*this, kDynUseTrills)->setChecked(sets.UseTrills != 0);
        for (std::size_t i = 0; i < kLevels.size(); ++i) {
            const std::string* v = stpDynLineValue(sets.dynamic, kLevels[i]);
            // A missing or unreadable level falls back to its default, so a missing "mf" shows 74.
            levels_[i]->setValue(v != nullptr ? toInt(*v, kLevelDefaults[i]) : kLevelDefaults[i]);
        }
        for (std::size_t m = 0; m < kMarks.size(); ++m) {
            const std::string* v = stpDynLineValue(sets.artic, kMarks[m]);
            // A missing mark reads as "100,0", giving length 100 and velocity 0. A value with no
            // comma, such as "80", gives length 80 and velocity 0, since substr(0, npos) takes the
            // whole string.
            const std::string pair = v != nullptr ? *v : std::string("100,0");
            const auto comma = pair.find(',');
            marks_[2 * m]->setValue(toInt(pair.substr(0, comma), 100));
            marks_[2 * m + 1]->setValue(comma == std::string::npos ? 0 : toInt(pair.substr(comma + 1), 0));
        }
        const std::string* speed = stpDynLineValue(sets.trills, "Speed");
        speed_->setValue(speed != nullptr ? toInt(*speed, kTrillDefault) : kTrillDefault);
    }
    // Cleared last, so only later user edits reach the entry.
    loading_ = false;
}

bool DynSettingsForm::editReachesEntry() {
    if (entry_ == nullptr) return false;
    // With no page, every edit reaches the entry. When the page shows another entry, the edit is
    // dropped and the page is asked to show its current entry again.
    if (page_ == nullptr || stpShownEntry(*page_) == entry_) return true;
    stpShowCurrentEntryLater(*page_);
    return false;
}

void DynSettingsForm::switchChanged(int id, bool on) {
    if (loading_ || !editReachesEntry()) return;
    // Any id other than the dynamics or rhythms switch is taken as the trills switch.
    const std::uint32_t option = id == kDynUseDynamics ? kOptionDynamics : id == kDynUseRhythms ? kOptionSwing : kOptionTrills;
    std::uint8_t TuneSectionSet::*use = id == kDynUseDynamics  ? &TuneSectionSet::UseDynamic
                                        : id == kDynUseRhythms ? &TuneSectionSet::UseSwing
                                                               : &TuneSectionSet::UseTrills;
    entry_->tuneSections.*use = on ? 1 : 0;
    // On sends the option's own bit; off sends kPlayOptionOff.
    entry_->project->pipeline().engineSetPlayOption(*entry_, option, on ? option : kPlayOptionOff);
    edited();
}

void DynSettingsForm::valueChanged() {
    if (loading_ || !editReachesEntry()) return;
    // Any spin change rewrites and resends all three tables, in dynamic, articulation, trills
    // order, not only the one edited.
    for (int group : {kGroupDynamic, kGroupArtic, kGroupTrills}) store(group);
    edited();
}

// The form's values of a group into the entry's lines, and to the engine.
void DynSettingsForm::store(int group) {
    TuneSectionSet& sets = entry_->tuneSections;
    IniSectionLines* lines = nullptr;
    std::string_view section;
    if (group == kGroupDynamic) {
        lines = &sets.dynamic;
        section = "ctDynamic";
        for (std::size_t i = 0; i < kLevels.size(); ++i) setLine(*lines, kLevels[i], std::to_string(levels_[i]->value()));
    } else if (group == kGroupArtic) {
        lines = &sets.artic;
        section = "ctArtic";
        for (std::size_t m = 0; m < kMarks.size(); ++m) {
            // Written as "length,velocity", the form load splits at the comma.
            setLine(*lines, kMarks[m],
                    std::to_string(marks_[2 * m]->value()) + "," + std::to_string(marks_[2 * m + 1]->value()));
        }
    } else {
        lines = &sets.trills;
        section = "ctTrills";
        setLine(*lines, "Speed", std::to_string(speed_->value()));
    }
    // A fresh document holds only this section, so the engine reads just the one table, such as
    // "Staccato=100,0" lines under ctArtic.
    platform::IniDocument document;
    document.writeSection(section, *lines);
    entry_->project->pipeline().engineLoadSwitches(*entry_, group, document, section);
}

void DynSettingsForm::edited() {
    // Without a host, nothing is marked dirty and the commands are not refreshed.
    if (StepPageHost* host = stpPageHost()) {
        prjMarkStepDirty(host->project());
        host->refreshCommands();
    }
}

}  // namespace qvp3
