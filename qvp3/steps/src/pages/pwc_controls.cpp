/*
 * Builds the sound configuration page's controls in a dialog, connects their signals to the page's
 * callbacks, shows and hides them in groups, and places them on resize. pwcBuildControls puts a
 * PwcTabBar over a PwcTabArea that holds the credits, the sampler boxes, the sound tree with the
 * library boxes, and the effect group. Each control reports to the page's onCommand or onNotify
 * through a captured StepPage pointer, tagged with its control id. The show functions and
 * pwcLayout find controls by id or object name and skip any that are missing, so they do nothing
 * before pwcBuildControls has run. pwcLayout also stores the hint, icon, banner and note
 * rectangles in the page's PwcData for the page's own painting. The credits title asks the
 * synthesizer program for its version without blocking, and a process-wide map caches the answer.
 */
#include "pwc_controls.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <map>

#include "page_preview_link.h"
#include "qvp3_steps/page_events.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_page_host.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"

namespace qvp3::pwc {

namespace {

constexpr int kTabRowHeight = 30;
constexpr int kBoxWidth = 360;
constexpr int kRowHeight = 26;
constexpr int kToolbarWidth = 330;
constexpr int kLibraryColumn = 330;
// Object name that pwcPlayerWindowArea searches for, so it must stay unique within the page's
// window.
constexpr const char* kPlayerAreaName = "SamplePlayer";
// How long the synthesizer may take to tell its version.
constexpr int kSynthVersionWait = 10000;

// Images of the tabs, the toolbars and the tree (indices of the page's image list).
constexpr int kImageTabSynth = 1;
constexpr int kImageTabSampler = 3;
constexpr int kImageTabEffect = 21;
// Indices into pwcToolbarImage's list, not pwcImage's, so they may equal the tab images' numbers
// without meaning the same picture.
constexpr int kImageLoad = 1;
constexpr int kImagePlay = 3;
constexpr int kImageAdd = 7;
constexpr int kImageRemove = 9;
// The credits box's controls beside its title (105) and text (110).
constexpr int kCreditsSynthesizer = 106;
constexpr int kCreditsSounds = 107;
constexpr int kCreditsIcon = 111;
constexpr int kCreditsPicture = 112;

template <class Control>
Control* child(StepPage& page, int id) {
    return stpControl<Control>(page, id);
}

// Ids with no control, such as ids looked up before the build, are skipped without error.
void show(StepPage& page, std::initializer_list<int> ids, bool visible) {
    for (int id : ids) {
        if (QWidget* w = stpControl<QWidget>(page, id)) w->setVisible(visible);
    }
}

// The label is returned so that a caller can restyle it, as the no-instruments note is.
QLabel* newLabel(QWidget& parent, int id, int textId) {
    auto* label = stpNewControl<QLabel>(parent, id);
    label->setText(stpText(textId));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kPageLabelText);
    label->setPalette(palette);
    return label;
}

// An extended combo box of the page: a drop-down list with pictures.
QComboBox* newBox(StepPage& page, QWidget& parent, int id) {
    auto* box = stpNewControl<QComboBox>(parent, id);
    box->setMaxVisibleItems(12);
    StepPage* p = &page;
    // The box is the connection's context, so the handler goes away with the box; the page it
    // points to must outlive the box. onCommand is checked on every change, so it may be set after
    // the build. The index is not passed on, so the handler reads it from the box.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [p, box, id] {
        if (p->onCommand) p->onCommand(*p, id, box, kSelChange);
    });
    return box;
}

// A toolbar of two command buttons with text beside the picture; its
// commands reach the page's onCommand.
QToolBar* newToolbar(StepPage& page, QWidget& parent, int id, std::array<std::pair<int, int>, 2> buttons,
                     std::array<int, 2> images) {
    auto* toolbar = stpNewControl<QToolBar>(parent, id);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setIconSize(QSize(24, 24));
    StepPage* p = &page;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const auto [command, textId] = buttons[i];
        QAction* action = toolbar->addAction(pwcToolbarImage(images[i]), stpText(textId));
        // The command id becomes the action's name, which is how appSetToolbarButtonText finds the
        // action later.
        qvp3ui::setControlId(*action, command);
        QObject::connect(action, &QAction::triggered, toolbar, [p, command] {
            // A toolbar command carries no control and a zero code, unlike a box's kSelChange.
            if (p->onCommand) p->onCommand(*p, command, nullptr, 0);
        });
        // widgetForAction can return null, so the minimum size is set only when a button widget
        // exists.
        if (QWidget* button = toolbar->widgetForAction(action)) button->setMinimumSize(150, 26);
    }
    return toolbar;
}

// What each synthesizer program told of its version, asked on the window
// thread without waiting for it (the process reports when it ends).
std::map<std::filesystem::path, std::string>& synthVersions() {
    // A function-local static map shared by every title in the process. Entries are never removed,
    // so an answer, including an empty one, holds for the rest of the run.
    static std::map<std::filesystem::path, std::string> versions;
    return versions;
}

// The title names the version of the program that runs: asked once, shown
// when it has answered; a program that is missing or answers no version
// leaves the name alone rather than a version it is not.
void showSynthVersion(QLabel& title, const std::filesystem::path& program) {
    // The bare name shows at once, so the title is not empty while the program is being asked.
    title.setText(pwcSynthTitle({}));
    // A cached answer is shown without starting a process; a cached "" also gives the bare name.
    if (const std::optional<std::string> known = pwcKnownSynthVersion(program)) {
        title.setText(pwcSynthTitle(*known));
        return;
    }
    // Not the label's child: a widget deletes its children when it is no
    // longer a label, and a process ended then still reports to it.
    auto* process = new QProcess();
    // With standard input at the null device, a program that reads input gets end of file instead
    // of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    // With the channels merged, readAll sees the version whether the program prints it to stdout
    // or stderr.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QLabel* label = &title;
    // emplace keeps any entry that is already there, so the title shows the first answer stored
    // for this path, even when two titles asked at the same time.
    const auto told = [label, process, program](const std::string& version) {
        synthVersions().emplace(program, version);
        label->setText(pwcSynthTitle(synthVersions()[program]));
        process->deleteLater();
    };
    // The label is the context, so a result that arrives after the label is destroyed is dropped.
    QObject::connect(process, &QProcess::finished, label, [told, process] {
        told(pwcParseSynthVersion(process->readAll().toStdString()));
    });
    QObject::connect(process, &QProcess::errorOccurred, label, [told, process](QProcess::ProcessError error) {
        // A program that does not start never finishes; one that crashed reports both.
        if (error == QProcess::FailedToStart) told({});
    });
    // A title that goes first takes its question with it, unheard.
    QObject::connect(label, &QObject::destroyed, process, [process] {
        // Disconnecting first keeps signals emitted while the process is torn down from reaching
        // any handler.
        process->disconnect();
        delete process;
    });
    // A program that hangs is ended: its version stays unknown ("").
    QTimer::singleShot(kSynthVersionWait, process, [process] { process->kill(); });
    // Without a host, the program name is resolved by QProcess in the usual way for a name without
    // a directory.
    process->start(QString::fromStdString(program.string()), {QStringLiteral("-v")});
}

// The credits box's picture: a few keys of a keyboard in the page's blues.
QPixmap creditsPicture() {
    constexpr int kWhiteKeys = 7;
    constexpr int kKeyWidth = 12;
    constexpr int kHeight = 44;
    // 7 keys of 12 px give an 85 by 45 pixmap; the extra pixel keeps the right and bottom outlines
    // inside it.
    QPixmap picture(kWhiteKeys * kKeyWidth + 1, kHeight + 1);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(kPageNoteText);
    painter.setBrush(QColor(0xFF, 0xFB, 0xE5));
    for (int k = 0; k < kWhiteKeys; ++k) painter.drawRect(k * kKeyWidth, 0, kKeyWidth, kHeight);
    painter.setBrush(kPageNoteText);
    // Black keys are 8 px wide and centred on the key boundaries 1, 2, 4, 5 and 6 (there is none
    // at 3); their height is 44*3/5 = 26 px in integer division.
    for (int k : {1, 2, 4, 5, 6}) painter.drawRect(k * kKeyWidth - 4, 0, 8, kHeight * 3 / 5);
    return picture;
}

QWidget* newCredits(QWidget& parent) {
    auto* credits = new QWidget(&parent);
    // pwcShowCredits and pwcLayout find the credits by this object name.
    credits->setObjectName(kCreditsName);
    credits->setAutoFillBackground(true);
    QPalette palette = credits->palette();
    palette.setColor(QPalette::Window, kPageDisabledItem);
    palette.setColor(QPalette::WindowText, kPageNoteText);
    credits->setPalette(palette);
    auto* layout = new QVBoxLayout(credits);
    auto* title = new QLabel(credits);
    qvp3ui::setControlId(*title, 105);
    StepPageHost* host = stpPageHost();
    showSynthVersion(*title, host != nullptr ? host->softSynthProgram() : std::filesystem::path("timidity"));
    // The fourth argument makes the font italic as well as bold.
    QFont titleFont(QStringLiteral("Times"), 18, QFont::Bold, true);
    title->setFont(titleFont);
    auto* text = new QLabel(stpText(kStrCredits), credits);
    qvp3ui::setControlId(*text, 110);
    text->setWordWrap(true);
    QFont textFont = text->font();
    textFont.setBold(true);
    text->setFont(textFont);
    // The synthesizer's icon beside its title; under them, in an etched
    // frame, who made the synthesizer and its sounds, with a picture.
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(credits);
    qvp3ui::setControlId(*icon, kCreditsIcon);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
    head->addWidget(icon);
    head->addWidget(title, 1);
    auto* frame = new QFrame(credits);
    frame->setObjectName(QStringLiteral("creditsFrame"));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    auto* lines = new QVBoxLayout;
    // Two wrapped lines in the frame, each labelled with its control id and filled from its
    // language string.
    for (auto [id, stringId] : {std::pair{kCreditsSynthesizer, kStrCreditsSynthesizer}, {kCreditsSounds, kStrCreditsSounds}}) {
        auto* line = new QLabel(stpText(stringId), frame);
        qvp3ui::setControlId(*line, id);
        line->setWordWrap(true);
        lines->addWidget(line);
    }
    auto* picture = new QLabel(frame);
    qvp3ui::setControlId(*picture, kCreditsPicture);
    picture->setPixmap(creditsPicture());
    auto* inFrame = new QHBoxLayout(frame);
    inFrame->addLayout(lines, 1);
    inFrame->addWidget(picture, 0, Qt::AlignVCenter);
    layout->addLayout(head);
    layout->addWidget(frame);
    // The credits text gets stretch 1, so it takes whatever height the title and frame leave.
    layout->addWidget(text, 1);
    return credits;
}

void buildSoundTree(StepPage& page, QWidget& area) {
    auto* tree = stpNewControl<QTreeWidget>(area, kSoundTree);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    StepPage* p = &page;
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [p, tree](QTreeWidgetItem* item) {
        // The current item's pointer travels as the notify's integer value; it is null when the
        // current item is cleared.
        PageNotify notify{kSoundTree, kTreeSelChanged, tree, reinterpret_cast<std::intptr_t>(item)};
        if (p->onNotify) p->onNotify(*p, notify);
    });
    newLabel(area, kValueLabel, 99);
    auto* value = stpNewControl<QLabel>(area, kValue);
    value->setAlignment(Qt::AlignCenter);
    value->setFrameShape(QFrame::Panel);
    value->setFrameShadow(QFrame::Sunken);
    value->setAutoFillBackground(true);
    QPalette palette = value->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, kPageValueText);
    value->setPalette(palette);
    newLabel(area, kLibInstrumentLabel, kStrLibInstrumentLabel);
    newBox(page, area, kLibInstrumentBox);
    newLabel(area, kLibProgramLabel, kStrLibArticulationLabel);
    newBox(page, area, kLibProgramBox);
}

void buildEffectGroup(StepPage& page, QWidget& area) {
    newLabel(area, kEffectLabel, kStrEffectLabel);
    newBox(page, area, kEffectBox);
    auto* programs = stpNewControl<QTreeWidget>(area, kEffectPrograms);
    programs->setRootIsDecorated(false);
    programs->setSelectionMode(QAbstractItemView::SingleSelection);
    programs->setHeaderLabels({stpText(kStrEffectColumn)});
    StepPage* p = &page;
    QObject::connect(programs, &QTreeWidget::itemSelectionChanged, programs, [p, programs] {
        const QList<QTreeWidgetItem*> chosen = programs->selectedItems();
        // An emptied selection reports row -1.
        const int row = chosen.isEmpty() ? -1 : programs->indexOfTopLevelItem(chosen.front());
        PageNotify notify{kEffectPrograms, kListItemChanged, programs, row};
        if (p->onNotify) p->onNotify(*p, notify);
    });
    newToolbar(page, area, kEffectToolbar, {{{kCmdAddEffect, kStrAddEffect}, {kCmdRemoveEffect, kStrRemoveEffect}}},
               {kImageAdd, kImageRemove});
    auto* panel = stpNewControl<QScrollArea>(area, kEffectPanel);
    panel->setWidgetResizable(true);
    // -1 means no effect is shown yet; fillPanel replaces it with the effect's index.
    panel->setProperty("SelectedReverb", -1);
}

}  // namespace

// For example, "2.14.0" gives "TiMidity++ 2.14.0", and "" gives "TiMidity++".
QString pwcSynthTitle(const std::string& version) {
    return version.empty() ? QStringLiteral("TiMidity++")
                           : QStringLiteral("TiMidity++ %1").arg(QString::fromStdString(version));
}

// Trace: "TiMidity++ version 2.14.0\nCopyright" leaves "2.14.0\nCopyright" after the mark, and the
// cut at the newline gives "2.14.0". When no delimiter follows, substr keeps the rest. Only the
// first "version " counts.
std::string pwcParseSynthVersion(std::string_view output) {
    constexpr std::string_view kMark = "version ";
    const std::size_t at = output.find(kMark);
    if (at == std::string_view::npos) return {};
    std::string_view rest = output.substr(at + kMark.size());
    const std::size_t end = rest.find_first_of(" \t\r\n");
    rest = rest.substr(0, end);
    // A version starts with a digit: anything else is not one.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return {};
    return std::string(rest);
}

// nullopt only when the map has no entry for the path; a stored "" is returned as a known value.
std::optional<std::string> pwcKnownSynthVersion(const std::filesystem::path& program) {
    const auto found = synthVersions().find(program);
    if (found == synthVersions().end()) return std::nullopt;
    return found->second;
}

QIcon pwcImage(int image) {
    QStyle* style = QApplication::style();
    switch (image) {
    case 1: return style->standardIcon(QStyle::SP_ComputerIcon);          // the synthesizer; a second-standard instrument
    case 3: return style->standardIcon(QStyle::SP_MediaPlay);             // the sample player
    case 7: return style->standardIcon(QStyle::SP_DirHomeIcon);           // the sample library
    case 9: return style->standardIcon(QStyle::SP_FileIcon);              // a VST instrument; a melodic sound
    // Indices 11 and 15 share one icon.
    case 11:
    case 15: return style->standardIcon(QStyle::SP_MediaVolume);          // percussion sounds
    case 13: return style->standardIcon(QStyle::SP_ArrowRight);           // a program; a sound of a second kind
    case 21: return style->standardIcon(QStyle::SP_MediaSeekForward);     // the effect
    default: return style->standardIcon(QStyle::SP_FileIcon);
    }
}

QIcon pwcToolbarImage(int image) {
    QStyle* style = QApplication::style();
    switch (image) {
    case 1: return style->standardIcon(QStyle::SP_BrowserReload);   // load the instruments
    case 3: return style->standardIcon(QStyle::SP_MediaPlay);
    case 5: return style->standardIcon(QStyle::SP_MediaStop);
    case 7: return style->standardIcon(QStyle::SP_DialogOpenButton);  // add an effect
    case 9: return style->standardIcon(QStyle::SP_TrashIcon);         // remove it
    // An index not in the list gives an empty icon.
    default: return {};
    }
}

QIcon pwcInstrumentIcon() { return QApplication::style()->standardIcon(QStyle::SP_MediaVolume); }

PwcTabBar::PwcTabBar(StepPage& page, QWidget* parent) : QTabBar(parent), page_(page) {
    qvp3ui::setControlId(*this, kTabs);
    setDrawBase(false);
    setExpanding(false);
    // previous_ is updated before the page is told, so a handler that reads previous() gets the
    // tab being left.
    QObject::connect(this, &QTabBar::currentChanged, this, [this](int tab) {
        previous_ = current_;
        current_ = tab;
        PageNotify notify{kTabs, kTabSelChange, this, tab};
        if (page_.onNotify) page_.onNotify(page_, notify);
    });
}

// The blocker stops currentChanged, so the page is not notified and previous_ stays as it was.
// current_ is taken from currentIndex() so that the next real change records the right previous
// tab even when the index was ignored.
void PwcTabBar::selectQuietly(int tab) {
    const QSignalBlocker block(this);
    setCurrentIndex(tab);
    current_ = currentIndex();
    // An explicit repaint, since the page's onDrawItem draws the selected tab.
    update();
}

// The text is measured in bold and fixed margins totalling 39 px are added; for example, 60 px of
// text gives a 99 by 30 tab.
QSize PwcTabBar::tabSizeHint(int index) const {
    QFont bold = font();
    bold.setBold(true);
    const int text = QFontMetrics(bold).horizontalAdvance(tabText(index));
    return {text + 16 + 5 + 2 + 16, kTabRowHeight};
}

// Without onDrawItem the stock drawing is used; with it, only the page draws each tab, passing the
// tab's rectangle, whether it is current, and the bar's enabled state.
void PwcTabBar::paintEvent(QPaintEvent* event) {
    if (!page_.onDrawItem) {
        QTabBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    for (int i = 0; i < count(); ++i) {
        PageDrawItem item{kTabs, i, this, &painter, tabRect(i), i == currentIndex(), isEnabled()};
        page_.onDrawItem(page_, item);
    }
}

PwcTabArea::PwcTabArea(std::function<void(QPainter&)> paint, QWidget* parent)
    : QWidget(parent), paint_(std::move(paint)) {
    setObjectName(kTabAreaName);
}

void PwcTabArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPageGroupBackground);
    painter.setPen(kPageSeparator);
    // Adjusting by -1 keeps the border's right and bottom edges inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The page's painting goes over the background and under the child controls.
    if (paint_) paint_(painter);
}

void pwcBuildControls(StepPage& page, QWidget& dialog) {
    auto* bar = new PwcTabBar(page, &dialog);
    {
        // The blocker stops addTab's first currentChanged (to tab 0) from notifying the page while
        // it is still being built.
        const QSignalBlocker block(bar);
        bar->addTab(pwcImage(kImageTabSynth), stpText(kStrTabSynth));
        bar->addTab(pwcImage(kImageTabSampler), stpText(kStrTabSampler));
        bar->addTab(pwcImage(kImageTabEffect), stpText(kStrTabEffect));
    }
    StepPage* p = &page;
    auto* area = new PwcTabArea(
        [p](QPainter& painter) {
            // Nothing is painted before the page has a window.
            if (p->window != nullptr) stpPaintSampleLibBanner(*p, painter);
        },
        &dialog);
    newCredits(*area);
    newLabel(*area, kInstrumentLabel, 77);
    newBox(page, *area, kInstrumentBox);
    newLabel(*area, kOutputLabel, 78);
    newBox(page, *area, kOutputBox);
    QLabel* note = newLabel(*area, kNoInstrumentsNote, kStrNoInstruments);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The note's font and colour at normal weight: the light one reads too
    // faint on the page's blue, as does the labels' colour.
    QFont font = stpNoteFont();
    font.setWeight(QFont::Normal);
    note->setFont(font);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, kPageNoteText);
    note->setPalette(palette);
    // Hidden until pwcShowInstrumentNote finds the sampler box shown and empty.
    note->hide();
    auto* playerArea = new QWidget(area);
    playerArea->setObjectName(kPlayerAreaName);
    // The sound tree, the play toolbar and the effect group are all children of the area, so
    // pwcLayout's coordinates are relative to the area.
    buildSoundTree(page, *area);
    newToolbar(page, *area, kPlayToolbar, {{{kCmdRun, kStrLoadButton}, {kCmdToggle, kStrPlayButton}}},
               {kImageLoad, kImagePlay});
    buildEffectGroup(page, *area);
}

// findChild searches recursively, so it finds the area inside the tab area; it returns null before
// the build or without a window.
QWidget* pwcPlayerWindowArea(StepPage& page) {
    return page.window != nullptr ? page.window->findChild<QWidget*>(kPlayerAreaName) : nullptr;
}

void stpPwcShowSamplerGroup(StepPage& page, bool visible, bool toolbarShow, bool windowShow) {
    show(page, {kInstrumentBox, kInstrumentLabel, kOutputBox, kOutputLabel}, visible);
    pwcShowPlayToolbar(page, toolbarShow);
    if (QWidget* area = pwcPlayerWindowArea(page)) area->setVisible(windowShow);
    // Called last because the note depends on the box visibility set just above.
    pwcShowInstrumentNote(page);
}

void pwcShowInstrumentNote(StepPage& page) {
    auto* box = stpControl<QComboBox>(page, kInstrumentBox);
    auto* note = stpControl<QLabel>(page, kNoInstrumentsNote);
    if (box == nullptr || note == nullptr) return;
    // isHidden reads the widget's own hide flag, so the check works even while the window itself
    // is not shown.
    note->setVisible(!box->isHidden() && box->count() == 0);
    // Repaints the area so its painting can follow the note's change.
    if (QWidget* area = note->parentWidget()) area->update();
}

void stpPwcShowSampleLibGroup(StepPage& page, bool visible) {
    show(page, {kSoundTree, kValue, kValueLabel, kLibInstrumentBox, kLibInstrumentLabel, kLibProgramBox, kLibProgramLabel},
         visible);
}

void stpPwcShowEffectGroup(StepPage& page, bool visible) {
    show(page, {kEffectLabel, kEffectBox, kEffectPrograms, kEffectToolbar, kEffectPanel}, visible);
}

void pwcShowCredits(StepPage& page, bool visible) {
    if (page.window == nullptr) return;
    if (QWidget* credits = page.window->findChild<QWidget*>(kCreditsName)) credits->setVisible(visible);
}

void pwcShowPlayToolbar(StepPage& page, bool visible) { show(page, {kPlayToolbar}, visible); }

void appSetToolbarButtonText(StepPage& page, int textId, int command, int image) {
    if (page.window == nullptr) return;
    // The action is found by the name newToolbar gave it from the command id; an unknown command
    // changes nothing.
    QAction* action = page.window->findChild<QAction*>(qvp3ui::controlName(command));
    if (action == nullptr) return;
    action->setIcon(pwcToolbarImage(image));
    // A textId of 0 keeps the current text, but the icon is always replaced.
    if (textId != 0) action->setText(stpText(textId));
}

void pwcLayout(StepPage& page) {
    auto* data = stpData<PwcData>(page);
    if (page.window == nullptr || data == nullptr) return;
    QRect content;
    // Only the description's content rectangle is used; its bottom and right edges are then set to
    // 10 px inside the window.
    stpLayoutDescription(page, &content, nullptr);
    content.setBottom(page.window->height() - 10);
    content.setRight(page.window->width() - 10);
    auto* bar = page.window->findChild<PwcTabBar*>();
    auto* area = page.window->findChild<PwcTabArea*>(kTabAreaName);
    if (bar == nullptr || area == nullptr) return;
    bar->setGeometry(content.left(), content.top(), content.width(), kTabRowHeight);
    // The area is at least 200 px high, even in a smaller window.
    area->setGeometry(content.left(), content.top() + kTabRowHeight, content.width(),
                      std::max(content.height() - kTabRowHeight, 200));
    const int w = area->width();
    const int h = area->height();
    const auto place = [&page](int id, int x, int y, int width, int height) {
        if (QWidget* c = stpControl<QWidget>(page, id)) c->setGeometry(x, y, width, height);
    };
    if (QWidget* credits = page.window->findChild<QWidget*>(kCreditsName)) {
        // For example, an area 600 px wide gives credits min(560, 460) = 460 px wide, and one 400
        // px wide gives 360 px.
        credits->setGeometry(20, 20, std::min(w - 40, 460), std::min(h - 40, 260));
    }
    // The sampler: the instrument's icon left of its box, the play toolbar beside.
    data->iconRect = QRect(12, 40, 28, kRowHeight);
    place(kInstrumentLabel, 48, 16, kBoxWidth, 22);
    place(kInstrumentBox, 48, 40, kBoxWidth, kRowHeight);
    place(kOutputLabel, 48, 74, kBoxWidth, 22);
    place(kOutputBox, 48, 98, kBoxWidth, kRowHeight);
    place(kPlayToolbar, 48 + kBoxWidth + 20, 40, kToolbarWidth, 36);
    if (QWidget* playerArea = pwcPlayerWindowArea(page)) playerArea->setGeometry(12, 140, w - 24, h - 152);
    data->hintRect = QRect(12, 150, w - 24, 90);
    // Under the hint's icon, where the hint's text would be.
    place(kNoInstrumentsNote, 12, 190, w - 24, 80);
    // The sound tree and the library's boxes beside it; the notes below them.
    const int top = 140;
    // For example, h = 400 gives a 200 px tree, and h = 250 gives max(50, 80) = 80.
    const int treeHeight = std::max(h - top - 60, 80);
    place(kSoundTree, 12, top, 300, treeHeight);
    data->bannerRect = QRect(12, top + treeHeight + 8, 300, 40);
    const int x = kLibraryColumn;
    // The width is kept between 120 and 360 px; w = 600 gives 258, and w = 400 gives 120.
    const int width = std::max(std::min(w - x - 12, kBoxWidth), 120);
    place(kValueLabel, x, top, width, 22);
    place(kValue, x, top + 22, width, kRowHeight);
    place(kLibInstrumentLabel, x, top + 56, width, 22);
    place(kLibInstrumentBox, x, top + 78, width, kRowHeight);
    place(kLibProgramLabel, x, top + 112, width, 22);
    place(kLibProgramBox, x, top + 134, width, kRowHeight);
    // These rectangles are stored for the page's painting, not given to any control.
    data->noteRects[0] = QRect(x + 30, top + 184, width - 30, 56);
    data->noteRects[1] = QRect(x + 30, top + 248, width - 30, 56);
    // The effect: its box and programs, its toolbar and panel beside them.
    place(kEffectLabel, 12, 16, kBoxWidth, 22);
    place(kEffectBox, 12, 40, kBoxWidth, kRowHeight);
    // Below the play toolbar, which stays on this tab for the sample player.
    place(kEffectPrograms, 12, 74, kBoxWidth, std::max(h - 86, 60));
    place(kEffectToolbar, 48 + kBoxWidth + 20, 84, kToolbarWidth, 36);
    // The panel starts at x = 390 and fills the rest of the area, at least 100 by 60 px.
    place(kEffectPanel, kBoxWidth + 30, 128, std::max(w - kBoxWidth - 42, 100), std::max(h - 140, 60));
    if (auto* programs = stpControl<QTreeWidget>(page, kEffectPrograms)) {
        // The column title is set again on each layout from the current language string.
        programs->setHeaderLabels({stpText(kStrEffectColumn)});
    }
}

}  // namespace qvp3::pwc
