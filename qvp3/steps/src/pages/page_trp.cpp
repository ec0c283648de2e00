// The transposition page: the current entry moves by -12 to +12 semitones,
// and a MIDI entry may take its percussion along.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

#include "page_trp.h"
#include "page_preview_link.h"
#include "voice_pages_common.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

constexpr int kHeading = 3;
constexpr int kCaptionFormat = 4;  // "%s": one of the three below
constexpr int kAsWritten = 5;
constexpr int kLower = 6;
constexpr int kHigher = 7;
constexpr int kPercussionCaption = 330;
constexpr int kNote = 425;
constexpr int kEditWidth = 70;
constexpr int kRowHeight = 28;

// Shows "+3" for a step up: a musician reads the direction at a glance.
class SemitoneBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Positive values gain a plus sign: 3 shows "+3", while 0 and -5 show "0" and "-5".
    QString textFromValue(int value) const override {
        return value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value);
    }
    // QString::toInt accepts the leading plus, so "+3" reads back as 3; text it cannot parse gives
    // 0.
    int valueFromText(const QString& text) const override { return text.toInt(); }
};

// Picks the word by the sign alone, so -2 and -11 both give kLower, 0 gives kAsWritten and 5 gives
// kHigher; the word goes into format kCaptionFormat and is cut to 64 characters. Without a
// language module the caption is empty.
std::string captionText(int semitones) {
    const int argument = semitones < 0 ? kLower : semitones == 0 ? kAsWritten : kHigher;
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    if (language == nullptr) return {};
    const std::string word = language->string(argument);
    return QString::fromStdString(language->format(kCaptionFormat, {std::string_view(word)})).left(64).toStdString();
}

// Builds the caption, the up-down box and the percussion box as children of the dialog, each
// tagged with a control id so that stpControl can find it later. No values are filled here;
// stpTrpShowValues does that. Returns 1 once built, 0 without a dialog.
StepPage::Result onInitDialog(StepPage& page, QWidget* dialog, StepPage*) {
    if (dialog == nullptr) return 0;
    auto* caption = new QLabel(dialog);
    qvp3ui::setControlId(*caption, kTrpCaption);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setFont(stpDescriptionFont());

    auto* value = new SemitoneBox(dialog);
    qvp3ui::setControlId(*value, kTrpUpDown);
    value->setRange(kTrpLowest, kTrpHighest);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont itemFont = stpDescriptionFont();
    itemFont.setBold(true);
    value->setFont(itemFont);
    // A typed number counts once it is complete (Return or leaving the box),
    // so that "-1" on the way to "-12" transposes nothing; the arrows at once.
    value->setKeyboardTracking(false);
    // The spin box's inner line edit gets an id of its own and the page's value colour on white.
    if (auto* edit = value->findChild<QLineEdit*>()) {
        qvp3ui::setControlId(*edit, kTrpEdit);
        QPalette colours = edit->palette();
        colours.setColor(QPalette::Text, kPageValueText);
        colours.setColor(QPalette::Base, Qt::white);
        edit->setPalette(colours);
    }
    StepPage* self = &page;
    // The slot is looked up on each change, so whatever stpFillTrpSlots installed as onVScroll
    // handles it, and nothing happens while it is empty.
    QObject::connect(value, &QSpinBox::valueChanged, value, [self, value](int position) {
        if (self->onVScroll) self->onVScroll(*self, value, 0, position);
    });

    auto* percussion = new QCheckBox(QString::fromStdString(qvp3ui::uiString(kPercussionCaption)), dialog);
    qvp3ui::setControlId(*percussion, kTrpPercussionBox);
    percussion->setFont(stpDescriptionFont());
    // clicked fires only for user clicks, not for setChecked, so showing values never reaches
    // onCommand; code 0 is what onCommand accepts.
    QObject::connect(percussion, &QCheckBox::clicked, percussion, [self, percussion] {
        if (self->onCommand) self->onCommand(*self, kTrpPercussionBox, percussion, 0);
    });
    return 1;
}

// Places the controls from the description's content rect. With content at (20,10) and a right
// edge of 599: the box sits at (30,40), 70 by 28, its right edge is 99, so the caption starts at
// 120 and is max(180, 469) = 469 wide; the percussion box goes to y 88, min(320, 559) = 320 wide.
void onSize(StepPage& page) {
    auto* value = stpControl<QSpinBox>(page, kTrpUpDown);
    auto* caption = stpControl<QLabel>(page, kTrpCaption);
    auto* percussion = stpControl<QCheckBox>(page, kTrpPercussionBox);
    if (value == nullptr || caption == nullptr || percussion == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const int clientRight = page.window->rect().right();
    value->setGeometry(content.left() + 10, content.top() + 30, kEditWidth, kRowHeight);
    // The caption takes the rest of the row: a translation may need more than 180.
    const int captionLeft = value->geometry().right() + 21;
    caption->setGeometry(captionLeft, value->y(), std::max(180, clientRight - captionLeft - 10), kRowHeight);
    // On a window narrower than the box's left edge plus 10 this goes negative; the max below
    // keeps the width at 0.
    const int boxWidth = std::min(320, clientRight - value->x() - 10);
    percussion->setGeometry(content.left() + 10, value->geometry().bottom() + 21, std::max(boxWidth, 0), kRowHeight);
}

// Returns 1 only for the caption and the percussion box, giving them label text over a transparent
// background so the painted page shows through; every other control gets 0 and keeps its own
// colours.
StepPage::Result onCtlColor(StepPage&, QPalette& palette, QWidget* widget) {
    if (widget == nullptr) return 0;
    const int id = qvp3ui::controlId(*widget);
    if (id != kTrpCaption && id != kTrpPercussionBox) return 0;
    palette.setColor(QPalette::WindowText, kPageLabelText);
    palette.setColor(QPalette::Window, Qt::transparent);
    return 1;
}

// Draws the bold heading across the top of the body, elided with an ellipsis when too narrow, then
// the note icon and word-wrapped note below the percussion box. Positions come from the box's
// geometry, so the note follows wherever onSize put it, in a rect up to 240 pixels tall.
void onPaint(StepPage& page, QPainter& painter, const QRect& body) {
    const auto* percussion = stpControl<QCheckBox>(page, kTrpPercussionBox);
    if (page.window == nullptr || percussion == nullptr) return;
    QFont heading = stpDescriptionFont();
    heading.setBold(true);
    painter.setFont(heading);
    painter.setPen(kPageLabelText);
    const QRect headingRect(body.left(), body.top(), body.width(), painter.fontMetrics().height() + 4);
    painter.drawText(headingRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(QString::fromStdString(qvp3ui::uiString(kHeading)),
                                                      Qt::ElideRight, headingRect.width()));
    const QRect box = percussion->geometry();
    const QPixmap icon = voicepages::noteIcon();
    painter.drawPixmap(box.left() + 15, box.bottom() + 6, icon);
    painter.setFont(voicepages::noteFont());
    painter.setPen(kPageNoteText);
    const QRect note(QPoint(box.left() + icon.width() + 17, box.bottom() + 8),
                     QPoint(page.window->rect().right() - 10, box.bottom() + 240));
    painter.drawText(note, Qt::TextWordWrap, QString::fromStdString(qvp3ui::uiString(kNote)));
}

// Only the up-down box counts. Without a shown entry nothing is written; the page is asked to show
// the current entry later. Otherwise the value is clamped again, stored through the pipeline, and
// the caption is refreshed before the page is marked edited.
StepPage::Result onVScroll(StepPage& page, QWidget* upDown, int, int position) {
    if (upDown == nullptr || qvp3ui::controlId(*upDown) != kTrpUpDown) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    Project& project = stpPageHost()->project();
    project.pipeline().cnvEntrySetTranspose(*entry, std::clamp(position, kTrpLowest, kTrpHighest));
    stpTrpShowValues(page);
    stpPageEdited();
    return 0;
}

StepPage::Result onCommand(StepPage& page, int id, QWidget*, int code) {
    if (id != kTrpPercussionBox || code != 0) return 0;
    ProjectEntry* entry = stpShownEntry(page);
    if (entry == nullptr) {
        stpShowCurrentEntryLater(page);
        return 0;
    }
    // The flag flips between 0 and 1 from the entry's own value, not from the box, and the box is
    // then set to match it.
    entry->TransposePercussion = entry->TransposePercussion != 0 ? 0 : 1;
    if (auto* box = stpControl<QCheckBox>(page, kTrpPercussionBox)) box->setChecked(entry->TransposePercussion != 0);
    stpPageEdited();
    return 0;
}

}  // namespace

// The first voice's transposition stands for the entry, clamped to the page's range; an entry with
// no voices counts as 0.
int stpTrpTransposition(const ProjectEntry& entry) {
    return entry.voices.empty() ? 0 : std::clamp<int>(entry.voices.front().transposition, kTrpLowest, kTrpHighest);
}

// Refreshes the three controls from the current entry, and only while this is the transposition
// page and all three exist. Without an entry the value shows 0, the box is unticked and all three
// are disabled.
void stpTrpShowValues(StepPage& page) {
    auto* value = stpControl<QSpinBox>(page, kTrpUpDown);
    auto* caption = stpControl<QLabel>(page, kTrpCaption);
    auto* percussion = stpControl<QCheckBox>(page, kTrpPercussionBox);
    if (static_cast<int>(page.category) != kStepTrp || value == nullptr || caption == nullptr || percussion == nullptr) {
        return;
    }
    const ProjectEntry* entry = stpFillFromCurrentEntry(page);
    const int semitones = entry != nullptr ? stpTrpTransposition(*entry) : 0;
    {
        // Without the blocker, setValue would emit valueChanged and run onVScroll, storing the
        // shown value back and marking the page edited.
        const QSignalBlocker quiet(value);  // showing is no edit
        value->setValue(semitones);
    }
    caption->setText(QString::fromStdString(captionText(semitones)));
    percussion->setChecked(entry != nullptr && entry->TransposePercussion != 0);
    value->setEnabled(entry != nullptr);
    caption->setEnabled(entry != nullptr);
    // Taking percussion along is offered only for MIDI entries.
    percussion->setEnabled(entry != nullptr && entry->kind == EntryKind::Midi);
    caption->update();
    percussion->update();
}

// A part change and every show of the page refresh the values; onShow refreshes before handing
// over to the framework's own show handling.
void stpFillTrpSlots(StepPage& page) {
    page.onInitDialog = onInitDialog;
    page.onSize = onSize;
    page.onCtlColor = onCtlColor;
    page.onPaint = onPaint;
    page.onVScroll = onVScroll;
    page.onCommand = onCommand;
    page.onPartChanged = [](StepPage& p, std::intptr_t) -> StepPage::Result {
        stpTrpShowValues(p);
        return 0;
    };
    page.onShow = [](StepPage& p, bool shown) {
        if (shown) stpTrpShowValues(p);
        return stpFrameworkOnShow(p, shown);
    };
    stpInstallProfileSlots(page);
}

}  // namespace qvp3
