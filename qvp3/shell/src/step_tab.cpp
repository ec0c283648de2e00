#include "qvp3_shell/step_tab.h"

#include <QAction>
#include <QColor>
#include <QDesktopServices>
#include <QEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "qvp3_project/step_changes.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/ui_utils.h"
#include "step_page_dialog.h"

namespace qvp3 {

namespace {

// The page commands the main window forwards beside the toggle and the run.
constexpr int kCmdTempoRecord = 40075, kCmdTempoDeleteNew = 40076;
constexpr int kCmdAddEffect = 40078, kCmdRemoveEffect = 40079;
// The text of a step's tab once the step is done.
const QColor kDoneStepText(27, 154, 58);

std::string truncated(const std::string& text, int characters) {
    return QString::fromStdString(text).left(characters).toStdString();
}

// The texts and image of a page, as the step tab's creation loads them.
void loadPageTexts(StepPage& page, int step, const qvp3ui::LanguageModule& language) {
    const StepInfo& info = *stpStepInfo(step);
    page.title = truncated(language.string(info.titleId), kTitleChars);
    page.label = truncated(language.string(info.labelId), kLabelChars);
    page.headerImage = info.headerImage;
    const std::string description =
        step == kStepShv ? language.format(info.descriptionId, {std::int64_t{kShvDescriptionNumber},
                                                                std::string_view(language.string(kStrDynTitle))})
                         : language.string(info.descriptionId);
    page.description = truncated(description, kDescriptionChars);
    page.altDescription =
        info.altDescriptionId != 0 ? truncated(language.string(info.altDescriptionId), kDescriptionChars) : "";
}

}  // namespace

StepTab::StepTab(QTabWidget& tabs, Project& project) : QObject(&tabs), tabs_(tabs), project_(project) {
    shownStates_.fill(-1);
    openLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(&tabs_, &QTabWidget::currentChanged, this, [this](int index) { keepBarOnCurrentStep(index); });
    // The window handles a click itself (tabBarClicked comes before the bar moves).
    connect(&tabs_, &QTabWidget::tabBarClicked, this, [this] {
        clicked_ = true;
        QTimer::singleShot(0, this, [this] { clicked_ = false; });
    });
    tabs_.installEventFilter(this);
    tabs_.tabBar()->installEventFilter(this);
}

bool StepTab::eventFilter(QObject* watched, QEvent* event) {
    // The bar would step through the pages on a turn of the wheel, each step
    // change asking its questions; a step is changed on purpose only.
    if (watched == tabs_.tabBar() && event->type() == QEvent::Wheel) return true;
    if (watched == &tabs_ && event->type() == QEvent::FocusIn) {
        if (StepPageDialog* page = dialog(std::max(project_.currentStep, 0))) page->setFocus();
    }
    return QObject::eventFilter(watched, event);
}

StepTab::~StepTab() {
    destroyPages();
    if (pageHost_ && stpPageHost() == pageHost_.get()) stpSetPageHost(nullptr);
}

void StepTab::setPageHost(std::unique_ptr<StepPageHost> host) {
    pageHost_ = std::move(host);
    stpSetPageHost(pageHost_.get());
}

void StepTab::createPages(const qvp3ui::LanguageModule& language) {
    switching_ = true;  // the tab widget shows and hides while it is filled
    for (int step = 0; step < kStepCount; ++step) {
        StepPage* page = stpGetPage(project_, step);
        if (page == nullptr) continue;
        loadPageTexts(*page, step, language);
        auto* dialog = new StepPageDialog(*this, *page, &tabs_);
        dialog->setObjectName(QStringLiteral("stepPage%1").arg(step));
        stpAttachWindow(*page, dialog, &dialog->target());
        dialogs_[static_cast<std::size_t>(step)] = dialog;
        if (step < tabs_.count()) {
            QWidget* standIn = tabs_.widget(step);
            tabs_.removeTab(step);
            standIn->deleteLater();
        }
        tabs_.insertTab(step, dialog, QString::fromStdString(page->label));
        tabs_.setTabToolTip(step, QString::fromStdString(page->title));
        dialog->procedure(WM_INITDIALOG, 0, reinterpret_cast<platform::LParam>(page));
    }
    tabs_.setCurrentIndex(std::max(project_.currentStep, 0));
    switching_ = false;
    shownStates_.fill(-1);  // the tabs are new: their icons are set again
    showStepStates();
}

StepPage* StepTab::currentPage() { return stpGetPage(project_, project_.currentStep < 0 ? 0 : project_.currentStep); }

StepPageDialog* StepTab::dialog(int step) const {
    return step >= 0 && step < kStepCount ? dialogs_[static_cast<std::size_t>(step)] : nullptr;
}

void StepTab::layoutPages() {
    const int step = std::max(project_.currentStep, 0);
    if (shownStep_ >= 0 && shownStep_ != step) showPage(shownStep_, false);
    switching_ = true;
    tabs_.setCurrentIndex(step);
    switching_ = false;
    showPage(step, true);
}

void StepTab::showPage(int step, bool shown) {
    StepPageDialog* page = dialog(step);
    if (page == nullptr) return;
    shownStep_ = shown ? step : -1;
    // A page that is shown fills itself from the current entry.
    if (shown) followed_ = currentEntryNow();
    page->showWindow(shown);
}

StepTab::Followed StepTab::currentEntryNow() const {
    const ProjectEntry* entry = project_.currentEntry >= 0 && project_.currentEntry < project_.fileNum()
                                    ? &project_.entries[static_cast<std::size_t>(project_.currentEntry)]
                                    : nullptr;
    return {shownStep_, entry != nullptr ? project_.currentEntry : -1, entry, entry != nullptr ? entry->serial : 0};
}

void StepTab::followCurrentEntry() {
    if (shownStep_ < 0 || dialog(shownStep_) == nullptr) return;  // no page, or the pages are gone
    const Followed now = currentEntryNow();
    if (now == followed_) return;  // the page shows that entry already
    followed_ = now;
    if (StepPage* page = stpGetPage(project_, shownStep_)) stpNotifyPartChanged(*page, now.index);
}

platform::LResult StepTab::onCommand(int id, int) {
    StepPage* page = currentPage();
    if (page == nullptr) return 0;
    if (id == kCmdToggle && page->onToggle) page->onToggle(*page);
    if (id == kCmdRun && page->onRun) page->onRun(*page);
    // The tempo-curve page's record and delete, the sound page's add and
    // remove effect: to the page as its own toolbar sends them, on its step
    // and with a current entry only.
    const ProjectEntry* entry = prjGetEntry(project_, -1);
    const int step = project_.currentStep;
    const bool tempoCurve = (id == kCmdTempoRecord || id == kCmdTempoDeleteNew) && step == kStepTpp;
    const bool sound = (id == kCmdAddEffect || id == kCmdRemoveEffect) && step == kStepPwc;
    if ((!tempoCurve && !sound) || entry == nullptr || page->onCommand == nullptr) return 0;
    // A record sent from outside the page sets its button to what the entry records first.
    if (id == kCmdTempoRecord) {
        if (StepPageDialog* shown = dialog(step)) {
            if (auto* record = shown->findChild<QAction*>(qvp3ui::controlName(kCmdTempoRecord)))
                record->setChecked(entry->tempoCurve.record);
        }
    }
    page->onCommand(*page, id, nullptr, 0);
    return 0;
}

// The old page is hidden while it is still current, then the new step
// becomes current and its page is shown: each page hears of its own show.
void StepTab::switchTo(int step) {
    const int old = project_.currentStep;
    showPage(shownStep_ >= 0 ? shownStep_ : std::max(old, 0), false);
    project_.previousStep = old;
    project_.currentStep = step;
    switching_ = true;
    tabs_.setCurrentIndex(step);
    switching_ = false;
    showPage(step, true);
    if (StepPageDialog* shown = dialog(step)) shown->setFocus();
}

void StepTab::keepBarOnCurrentStep(int index) {
    if (switching_ || index == std::max(project_.currentStep, 0)) return;
    // The bar moved by itself: a click the main window has handled (or
    // refused), or a key of the bar's own, which goes the window's way. The
    // bar goes back to the current step first; the window moves it on.
    const bool key = !clicked_ && onBarKey;
    QTimer::singleShot(0, this, [this, key, index] {
        switching_ = true;
        tabs_.setCurrentIndex(std::max(project_.currentStep, 0));
        switching_ = false;
        if (key) onBarKey(index);
    });
}

void StepTab::selectStep(int step) {
    if (step < 0 || step >= kStepCount || step == project_.currentStep) return;
    // The step's measuring of the playing times sets the play features, as a step change does.
    const PlayTimesPause measuring(project_);
    if (!prjCanChangeStep(step, project_)) return;
    switchTo(step);
    updateStepMenuItems(step);
}

void StepTab::forwardCommand(int id, int code) { onCommand(id, code); }

bool StepTab::isToggleDisabled() {
    StepPage* page = currentPage();
    return page != nullptr && page->isToggleDisabled && page->isToggleDisabled(*page);
}

bool StepTab::isRunDisabled() {
    StepPage* page = currentPage();
    return page != nullptr && page->isRunDisabled && page->isRunDisabled(*page);
}

void StepTab::updateStepMenuItems(int step) {
    if (onStepMenuItems) onStepMenuItems(step);
}

void StepTab::stopAllWorkers() {
    for (auto& page : project_.stepPages) {
        if (!page) continue;
        stpStopNotifier(*page);
        if (auto* mdc = stpData<MdcData>(*page)) cnvMidiStepStop(mdc->job);
        if (auto* wvc = stpData<WvcData>(*page)) cnvWaveStepStop(wvc->job);
        if (auto* brn = stpData<BrnData>(*page)) cnvExportStepStop(brn->job);
    }
}

void StepTab::destroyPages() {
    stopAllWorkers();
    for (int step = 0; step < kStepCount; ++step) {
        StepPageDialog*& d = dialogs_[static_cast<std::size_t>(step)];
        if (d == nullptr) continue;
        if (StepPage* page = stpGetPage(project_, step)) stpAttachWindow(*page, nullptr, nullptr);
        d->hide();
        d->deleteLater();
        d = nullptr;
    }
}

// The PRC and MET pages hear when the program is activated or deactivated.
// Only the MIDI step renders scores; its bar moves whichever page is shown.
void StepTab::setPageProgress(int percent) {
    if (StepPage* page = stpGetPage(project_, kStepMdc)) stpShowRenderProgress(*page, percent);
}

void StepTab::showStepStates() {
    const int current = std::max(project_.currentStep, 0);
    for (int step = 0; step < kStepCount && step < tabs_.count(); ++step) {
        const StepPage* page = stpGetPage(project_, step);
        bool waiting = page != nullptr && page->pending;
        for (const ProjectEntry& entry : project_.entries) waiting = waiting || entry.pending[static_cast<std::size_t>(step)] != 0;
        const TabState state = waiting ? TabState::Waiting : step < current ? TabState::Done : TabState::Ahead;
        int& shown = shownStates_[static_cast<std::size_t>(step)];
        if (shown == static_cast<int>(state)) continue;  // the icons are set anew only on a change
        shown = static_cast<int>(state);
        // Only a waiting step carries an image; a step done is told by its
        // text's colour. The bar, which cannot show all 18 tabs at once, so
        // grows only by the few steps that wait, not by every step passed.
        tabs_.setTabIcon(step, state == TabState::Waiting ? qvp3ui::appSmallImage(qvp3ui::kImageStepWaiting) : QIcon());
        tabs_.tabBar()->setTabTextColor(step, state == TabState::Done ? kDoneStepText : QColor());
        tabs_.tabBar()->setTabData(step, shown);
    }
}

void StepTab::notifyActivation(bool active) {
    for (int step : {kStepPrc, kStepMet}) {
        if (StepPageDialog* d = dialog(step)) d->target().post(platform::WM_ENGINE_MODIFIED, active ? 1 : 0, 0);
    }
}

}  // namespace qvp3
