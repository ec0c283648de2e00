// The interpretation page: for a score, our form over the score engine's
// interpretation settings in a scrolling container; nothing for a MIDI file.
#include <QScrollArea>

#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "dyn_settings_form.h"
#include "vol_profile_slots.h"
#include "page_preview_link.h"

namespace qvp3 {

namespace {

// Finds the scrolling container by its control id on the page's window. It returns null before the
// page has a window, or before onInitDialog has made the container.
QScrollArea* container(StepPage& page) {
    return page.window != nullptr ? qvp3ui::findControl<QScrollArea>(*page.window, kDynContainer) : nullptr;
}
// The form is whatever widget the container holds. It is therefore null until makeForm has put one
// in, and the cast also yields null for any other kind of widget.
DynSettingsForm* form(StepPage& page) {
    QScrollArea* area = container(page);
    return area != nullptr ? dynamic_cast<DynSettingsForm*>(area->widget()) : nullptr;
}

// Only the empty, hidden container is made here. The form comes later from makeForm, because it
// needs an entry that is not busy. The dialog becomes the page's window if the page has none yet.
// Returns 0 without a dialog and 1 once the container is built.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    if (page.window == nullptr) page.window = dialog;
    auto* area = new QScrollArea(dialog);
    qvp3ui::setControlId(*area, kDynContainer);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setBackgroundRole(QPalette::Window);
    area->hide();
    return 1;
}

// The form is made once, on the first show with an entry that is not playing.
void makeForm(StepPage& page) {
    QScrollArea* area = container(page);
    const ProjectEntry* entry = stpCurrentEntry();
    if (area == nullptr || area->widget() != nullptr || entry == nullptr || entry->isBusy()) return;
    area->setWidget(new DynSettingsForm(area, &page));
}

// The order on show is: make the form, load the values, then run the framework's show. When no
// values were shown (no entry, a MIDI entry or no container), the profile bar is laid out disabled
// afterwards. The page is then resized so the container fits the new entry.
StepPage::Result onShow(StepPage& page, bool shown) {
    if (!shown) return stpFrameworkOnShow(page, false);
    makeForm(page);
    const bool values = stpDynShowControls(page);
    const StepPage::Result result = stpFrameworkOnShow(page, true);
    if (!values) {
        if (StepPageHost* host = stpPageHost()) host->layoutProfileBar(page, kProfileBarDisabled);
    }
    if (page.onSize) page.onSize(page);
    return result;
}

// Like a show, but without the framework call. The profile bar is disabled when no values were
// shown. Otherwise it is enabled or left empty, depending on whether the profile list got any
// items.
StepPage::Result onPartChanged(StepPage& page, std::intptr_t) {
    const bool values = stpDynShowControls(page);
    if (StepPageHost* host = stpPageHost()) {
        int mode = kProfileBarDisabled;
        if (values) mode = stpPageFillProfileList(page) ? kProfileBarEnabled : kProfileBarEmpty;
        host->layoutProfileBar(page, mode);
    }
    if (page.onSize) page.onSize(page);
    return 0;
}

void onSize(StepPage& page) {
    QScrollArea* area = container(page);
    if (area == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const ProjectEntry* entry = stpCurrentEntry();
    if (entry == nullptr) {
        area->hide();
        return;
    }
    // A MIDI entry leaves the geometry as it is, because stpDynShowControls has already hidden the
    // container.
    if (entry->kind == EntryKind::Midi) return;
    // The container stays inside the page; the form inside it never gets
    // smaller than its minimum, so a small page scrolls it.
    const QRect client = page.window->rect();
    // Example: with the content rect at left 20 and top 100, and the client rect ending at right
    // 800 and bottom 600, the area goes to x 20, y 105, width 770 and height 480. On a tiny page
    // each size is clamped at 0.
    const int top = content.top() + 5;
    area->setGeometry(content.left(), top, std::max(client.right() - 10 - content.left(), 0),
                      std::max(client.bottom() - 15 - top, 0));
}

}  // namespace

// False without an entry or a container, and false for a MIDI entry, which also hides the
// container. Callers take false to mean the profile bar must be disabled. If makeForm has not made
// the form yet, the container is shown empty.
bool stpDynShowControls(StepPage& page) {
    QScrollArea* area = container(page);
    ProjectEntry* entry = stpFillFromCurrentEntry(page);
    if (entry == nullptr || area == nullptr) return false;
    if (entry->kind == EntryKind::Midi) {
        area->hide();
        return false;
    }
    if (DynSettingsForm* settings = form(page)) settings->load(entry);
    area->show();
    return true;
}

// Only these four slots and the profile slots are set; every other slot of the page keeps what it
// had.
void stpFillDynSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onShow = onShow;
    page.onPartChanged = onPartChanged;
    page.onSize = onSize;
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
