/*
 * Builds the program's Qt main window from a shared command table. One QAction is made per table
 * row, plus key-only actions for the step tabs. The menus, two toolbars, the file list's context
 * menu and the transport buttons all reuse those actions. Widgets are tagged with numeric control
 * ids so they can be found again with findControl. Commands from actions, buttons and signals go
 * to a MainCommands object built fresh over this window for each call. Platform messages come in
 * through a QtMessageTarget, which event() consults before Qt's own handling. Captions, tooltips
 * and shortcuts stay empty until retranslate fills them, so it runs after every build step.
 */
#include <array>

#include "qvp3_shell/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "qvp3_audio/output_device_model.h"
#include "qvp3_shell/app_state.h"
#include "qvp3_shell/main_commands.h"
#include "qvp3_shell/profile_bar_qt.h"
#include "qvp3_shell/shell_hosts_basic.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/qt_message_target.h"
#include "qvp3_ui/ui_utils.h"
#include "qvp3_project/string_ids.h"

namespace qvp3 {

namespace {

// Gives an empty string while no string module is loaded, so captions stay blank instead of
// dereferencing nothing.
QString langText(const AppState& app, int id) {
    return app.stringModule ? QString::fromStdString(app.stringModule->string(id)) : QString();
}

// A theme icon, else the style's picture of the same meaning.
QIcon commandIcon(const CommandRow& row) {
    // Built once, on the first call. An icon name that is neither in the theme nor in this map
    // gives a null icon.
    static const std::map<std::string_view, QStyle::StandardPixmap> fallbacks{
        {"document-new", QStyle::SP_FileIcon},        {"document-open", QStyle::SP_DialogOpenButton},
        {"document-save", QStyle::SP_DialogSaveButton}, {"document-close", QStyle::SP_DialogCloseButton},
        {"list-add", QStyle::SP_FileDialogNewFolder},  {"list-remove", QStyle::SP_TrashIcon},
        {"go-up", QStyle::SP_ArrowUp},                 {"go-down", QStyle::SP_ArrowDown},
        {"go-next", QStyle::SP_ArrowForward},          {"go-previous", QStyle::SP_ArrowBack},
        {"help-contents", QStyle::SP_DialogHelpButton}, {"application-exit", QStyle::SP_DialogCloseButton},
        {"system-search", QStyle::SP_FileDialogContentsView}, {"document-edit", QStyle::SP_FileDialogDetailedView},
        {"preferences-system", QStyle::SP_ComputerIcon}, {"document-properties", QStyle::SP_FileDialogInfoView},
        {"media-playback-start", QStyle::SP_MediaPlay}, {"media-playback-stop", QStyle::SP_MediaStop},
        {"media-skip-backward", QStyle::SP_MediaSkipBackward}, {"media-seek-backward", QStyle::SP_MediaSeekBackward},
        {"media-seek-forward", QStyle::SP_MediaSeekForward}, {"document-import", QStyle::SP_DialogApplyButton},
        {"edit-delete", QStyle::SP_TrashIcon},         {"view-list-details", QStyle::SP_FileDialogListView},
    };
    // A row with no icon name gets a null icon, so its action shows only text.
    if (row.icon.empty()) return {};
    QIcon icon = QIcon::fromTheme(QString::fromUtf8(row.icon.data(), static_cast<qsizetype>(row.icon.size())));
    if (!icon.isNull()) return icon;
    auto it = fallbacks.find(row.icon);
    return it != fallbacks.end() ? QApplication::style()->standardIcon(it->second) : QIcon();
}

// Tags the widget with a control id and hands it back, so creating, tagging and storing fit in one
// expression; later findControl lookups depend on these ids.
template <typename W>
W* named(W* widget, int id) {
    qvp3ui::setControlId(*widget, id);
    return widget;
}

}  // namespace

MainWindow::MainWindow(AppState& app) : app_(app) {
    // Created first so that event() can hand platform messages to onMessage as soon as
    // construction ends.
    target_ = std::make_unique<qvp3ui::QtMessageTarget>(
        this, [this](platform::MessageId m, platform::WParam w, platform::LParam l) { return onMessage(m, w, l); });
    setObjectName("QVP3MAIN");
    setWindowIcon(qvp3ui::appProgramIcon());
    setMinimumSize(1024, 768);
    setAcceptDrops(true);
    buildActions();
    buildMenus();
    buildToolbars();
    buildStatusBar();

    // Left pane is the file list area. The right pane holds the transport and profile bar side by
    // side, above the step tab.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("splitter");
    splitter_->addWidget(buildListArea());
    auto* right = new QWidget(splitter_);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* bars = new QHBoxLayout;
    // The transport gets three fifths of the row's width and the profile bar two fifths.
    bars->addWidget(buildTransport(), 3);
    bars->addWidget(buildProfileBar(), 2);
    rightLayout->addLayout(bars);
    rightLayout->addWidget(buildStepTab(), 1);
    // Without a project the step tab is hidden: the bars stay at the top
    // instead of spreading over the empty pane.
    rightLayout->addStretch(0);
    splitter_->addWidget(right);
    // These factors share out growth 1:3. The first split itself is set in resizeEvent.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 3);
    splitter_->setChildrenCollapsible(false);
    setCentralWidget(splitter_);
    // The basic hosts are defaults that setProjectListHost, setStepHost and setDialogs can
    // replace. The cast is valid because standInModel_ is the QStandardItemModel made in
    // buildListArea.
    listHost_ = std::make_unique<BasicProjectListHost>(*this, *static_cast<QStandardItemModel*>(standInModel_));
    stepHost_ = std::make_unique<BasicStepHost>(*this);
    dialogs_ = std::make_unique<BasicShellDialogs>(*this);

    retranslate();
    updateTitle();
    updateTransport();
    updateCommands();
    // commandEnabled takes whether the file list has focus, so every focus move re-evaluates all
    // commands.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateCommands(); });
    // Passes true only when the application becomes active; every other state counts as inactive.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        MainCommands(*this).onActivateApp(state == Qt::ApplicationActive);
    });
}

// The Qt wrappers whose pointers buildProfileBar published into app_.profiles are owned by this
// window. They are cleared here so the profiles object keeps no dangling pointers.
MainWindow::~MainWindow() {
    // The application outlives the window: its signals must not reach a half-destroyed one.
    disconnect(qApp, nullptr, this, nullptr);
    if (app_.profiles) {
        app_.profiles->profileList = nullptr;
        app_.profiles->barWindow = nullptr;
        app_.profiles->profileToolbar = nullptr;
    }
    target_->close();
}

platform::MessageTarget& MainWindow::target() { return *target_; }

// Gives null for an id with no action. Callers such as the toolbar and menu builders pass the
// result on unchecked.
QAction* MainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it != actions_.end() ? it->second : nullptr;
}

// An out-of-range Submenu value gives null, and buildMenus skips rows that map to no menu.
QMenu* MainWindow::submenu(Submenu which) const {
    const int i = static_cast<int>(which);
    return i >= 0 && i < kSubmenuCount ? submenus_[static_cast<std::size_t>(i)] : nullptr;
}

// Each action's object name is its command id in decimal, and its text stays empty until
// retranslate. The id is captured by value so every lambda runs its own command.
void MainWindow::buildActions() {
    for (const CommandRow& row : commandTable()) {
        auto* action = new QAction(commandIcon(row), QString(), this);
        action->setObjectName(QString::number(row.id));
        const int id = row.id;
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
        addAction(action);  // keys work while the action is in no menu
        actions_[row.id] = action;
    }
    // The step tabs, by key only.
    for (int id = cmd::kFirstStepTab; id <= cmd::kLastStepTab; ++id) {
        auto* action = new QAction(this);
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
        addAction(action);
        actions_[id] = action;
    }
}

// Submenus are made in enum order and named menu0, menu1 and so on. Their titles come from
// retranslate.
void MainWindow::buildMenus() {
    for (int i = 0; i < kSubmenuCount; ++i) {
        submenus_[static_cast<std::size_t>(i)] = menuBar()->addMenu(QString());
        submenus_[static_cast<std::size_t>(i)]->setObjectName(QStringLiteral("menu%1").arg(i));
    }
    for (const CommandRow& row : commandTable()) {
        QMenu* menu = submenu(row.menu);
        if (!menu) continue;
        // A separator is added only after existing items, so no menu starts with one.
        if (row.separatorBefore && !menu->isEmpty()) menu->addSeparator();
        menu->addAction(action(row.id));
    }
    QMenu* file = submenu(Submenu::File);
    // Just before these three menus open, MainCommands gets the chance to adjust their items.
    connect(file, &QMenu::aboutToShow, this, [this] { MainCommands(*this).initMenuPopup(Submenu::File); });
    connect(submenu(Submenu::Playback), &QMenu::aboutToShow, this,
            [this] { MainCommands(*this).initMenuPopup(Submenu::Playback); });
    connect(submenu(Submenu::Project), &QMenu::aboutToShow, this,
            [this] { MainCommands(*this).initMenuPopup(Submenu::Project); });
}

void MainWindow::buildToolbars() {
    auto* main = addToolBar(QString());
    main->setObjectName(qvp3ui::controlName(ctl::kRebar));
    main->setMovable(false);
    main->setIconSize(QSize(20, 20));
    auto* second = addToolBar(QString());
    second->setObjectName(kSecondToolbarName);
    second->setMovable(false);
    second->setIconSize(QSize(20, 20));
    // The main bar keeps the project's own commands together after Open,
    // which the menus' order would split; 0 is a separator.
    constexpr std::array kMainBar{cmd::kNewProject,   cmd::kOpenProject, cmd::kSave,           cmd::kProjectData,
                                  cmd::kCloseProject, 0,                 cmd::kAddFiles,       cmd::kSearch,
                                  cmd::kFileUp,       cmd::kFileDown,    cmd::kRemoveFile,     0,
                                  cmd::kExternalEditor, 0,               cmd::kSettings,       cmd::kHelp};
    // 0 in the array adds a separator; every other entry must be a command id with an action.
    for (const int id : kMainBar) {
        if (id == 0) {
            main->addSeparator();
        } else {
            main->addAction(action(id));
        }
    }
    // Only the rows marked for the second toolbar, in table order.
    for (const CommandRow& row : commandTable()) {
        if (row.toolbar != ToolbarRow::Second) continue;
        if (row.separatorBefore || second->actions().isEmpty()) second->addSeparator();
        second->addAction(action(row.id));
    }
}

// Part 0 is the bar's transient message. Parts 1 to kStatusPartsMax-1 are labels, so slot 0 of
// statusParts_ stays unused.
void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    qvp3ui::setControlId(*bar, ctl::kStatusBar);
    // Permanent widgets: the bar's message (part 0) would hide plain ones.
    // They take their width when the parts are set; the message keeps the rest.
    for (int part = 1; part < kStatusPartsMax; ++part) {
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("%1%2").arg(kStatusPartPrefix).arg(part));
        label->setVisible(false);
        bar->addPermanentWidget(label);
        statusParts_[static_cast<std::size_t>(part)] = label;
    }
    // Stays hidden until a conversion announces its total unit count.
    statusProgress_ = new QProgressBar(bar);
    statusProgress_->setObjectName(kStatusProgressName);
    statusProgress_->setMaximumWidth(240);
    statusProgress_->setVisible(false);
    bar->addPermanentWidget(statusProgress_);
}

// The count is clamped to 1..kStatusPartsMax, and every label part gets the bar's current width
// divided by that count. Example: a 900 px bar with 3 parts makes parts 1 and 2 each 300 px wide,
// and the message takes what remains. Hidden parts are cleared so that old text does not come back
// when they are shown again.
void MainWindow::setStatusParts(int parts) {
    statusPartCount_ = std::clamp(parts, 1, kStatusPartsMax);
    const int width = statusBar()->width() / statusPartCount_;
    for (int part = 1; part < kStatusPartsMax; ++part) {
        QLabel* label = statusParts_[static_cast<std::size_t>(part)];
        const bool shown = part < statusPartCount_;
        // Each part as wide as the first, which takes what the others leave.
        if (shown) label->setFixedWidth(width);
        label->setVisible(shown);
        if (!shown) label->clear();
    }
}

// Part 0 or below goes to the message area. Parts at or past kStatusPartsMax are ignored. A hidden
// part still takes the text.
void MainWindow::setStatusText(int part, const QString& text) {
    if (part <= 0) {
        statusBar()->showMessage(text);
        return;
    }
    if (part < kStatusPartsMax) statusParts_[static_cast<std::size_t>(part)]->setText(text);
}

QWidget* MainWindow::buildListArea() {
    auto* area = new QWidget(this);
    area->setObjectName("listArea");
    auto* layout = new QVBoxLayout(area);
    layout->addWidget(named(new QLabel(area), ctl::kListLabel));
    fileList_ = named(new QTreeView(area), ctl::kFileList);
    fileList_->setRootIsDecorated(false);
    fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
    fileList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileList_->setSortingEnabled(false);
    // Right-click shows these shared actions, so they follow the same enabled state as the menus.
    fileList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (int id : {cmd::kPlay, cmd::kStop, cmd::kFileUp, cmd::kFileDown, cmd::kRemoveFile, cmd::kExternalEditor})
        fileList_->addAction(action(id));
    standInModel_ = new QStandardItemModel(0, 3, this);
    fileList_->setModel(standInModel_);
    // Must follow setModel, because installing a model replaces the view's selection model.
    connectFileList();
    layout->addWidget(fileList_, 1);
    addPathCheck_ = named(new QCheckBox(area), ctl::kAddPathCheck);
    // The checkbox's control id doubles as a command id.
    connect(addPathCheck_, &QCheckBox::clicked, this, [this] { runCommand(ctl::kAddPathCheck); });
    layout->addWidget(addPathCheck_);
    // Layout order: caption A, progress A, caption B, progress B.
    for (int id : {ctl::kPlaceholderA, ctl::kListProgressA, ctl::kPlaceholderB, ctl::kListProgressB}) {
        if (id == ctl::kPlaceholderA || id == ctl::kPlaceholderB) {
            // The captions of the file count and the disc usage: shown by the
            // file list once it fills them.
            auto* caption = named(new QLabel(area), id);
            caption->setVisible(false);
            layout->addWidget(caption);
            continue;
        }
        auto* progress = named(new QProgressBar(area), id);
        // The bars' scale is 0 to 99.
        progress->setRange(0, 99);
        progress->setTextVisible(false);
        progress->setStyleSheet("QProgressBar { background: rgb(134,177,216); border: 1px solid rgb(56,98,135); }"
                                "QProgressBar::chunk { background: rgb(56,98,135); }");
        layout->addWidget(progress);
    }
    return area;
}

QWidget* MainWindow::buildTransport() {
    auto* panel = new QWidget(this);
    panel->setObjectName("transport");
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(named(new QLabel(panel), ctl::kTransportLabel));
    auto* buttons = new QHBoxLayout;
    // Holding a wind button is holding its key, once the project has files.
    auto* windKeys = new TransportKeyButtons(target(), [this] { return app_.project && app_.project->fileNum() > 0; }, panel);
    for (int id : {cmd::kPlay, cmd::kStop, cmd::kToStart, cmd::kBack, cmd::kForward}) {
        auto* button = new QPushButton(panel);
        qvp3ui::setControlId(*button, id);
        // The icon comes from the matching action, so these five ids must have actions from
        // buildActions.
        button->setIcon(action(id)->icon());
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(52, 36);
        button->setFocusPolicy(Qt::TabFocus);
        if (id == cmd::kBack || id == cmd::kForward) {
            // The wind buttons are not connected to clicked. Back holds F5 and Forward holds F7
            // instead.
            windKeys->attach(*button, id == cmd::kBack ? Qt::Key_F5 : Qt::Key_F7);
        } else {
            connect(button, &QPushButton::clicked, this, [this, id] { runCommand(id); });
        }
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    positionSlider_ = named(new QSlider(Qt::Horizontal, panel), ctl::kPositionSlider);
    // actionTriggered reports steps, pages and drag moves. On release, SliderNoAction is passed to
    // mark the end of a drag.
    connect(positionSlider_, &QSlider::actionTriggered, this,
            [this](int sliderAction) { MainCommands(*this).onPositionScroll(sliderAction); });
    connect(positionSlider_, &QSlider::sliderReleased, this,
            [this] { MainCommands(*this).onPositionScroll(QSlider::SliderNoAction); });
    layout->addWidget(positionSlider_);
    auto* displays = new QHBoxLayout;
    // Shown before any entry is selected.
    barDisplay_ = named(new QLabel("1 : 1", panel), ctl::kBarDisplay);
    timeDisplay_ = named(new QLabel("0:00:000", panel), ctl::kTimeDisplay);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(mono.pointSize() + 4);
    mono.setBold(true);
    for (QLabel* display : {barDisplay_, timeDisplay_}) {
        display->setFont(mono);
        display->setFrameShape(QFrame::StyledPanel);
        display->setFrameShadow(QFrame::Sunken);
        display->setAlignment(Qt::AlignCenter);
        // Wide enough for "000 : 00" in the enlarged bold fixed font, plus 16 px for padding and
        // frame.
        display->setMinimumWidth(QFontMetrics(mono).horizontalAdvance("000 : 00") + 16);
        display->setStyleSheet("background: rgb(229,251,255); color: rgb(56,98,135); padding: 2px 6px;");
    }
    midiOutList_ = named(new QComboBox(panel), ctl::kMidiOutList);
    // Filled once from the device list. The selected index is narrowed to int.
    for (const OutputDeviceEntry& out : app_.outputDevices->midiOuts)
        midiOutList_->addItem(QString::fromStdString(app_.outputDevices->MidiOutShownName(out.name)));
    midiOutList_->setCurrentIndex(static_cast<int>(app_.outputDevices->selectedMidiOut));
    // activated fires only on user choice, so setting the index in code does not run
    // onMidiOutChanged.
    connect(midiOutList_, &QComboBox::activated, this, [this] { MainCommands(*this).onMidiOutChanged(); });
    displays->setSpacing(8);
    displays->addWidget(barDisplay_);
    displays->addWidget(timeDisplay_);
    displays->addWidget(midiOutList_, 1);
    layout->addLayout(displays);
    return panel;
}

QWidget* MainWindow::buildProfileBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("profileBar");
    profileBar_ = bar;
    auto* layout = new QVBoxLayout(bar);
    layout->addWidget(named(new QLabel(bar), ctl::kProfileLabelA));
    layout->addWidget(named(new QLabel(bar), ctl::kProfileLabelB));
    auto* row = new QHBoxLayout;
    profileList_ = named(new QComboBox(bar), ctl::kProfileList);
    profileList_->setEditable(true);
    profileList_->setMinimumWidth(160);
    // A typed profile name is limited to 64 characters.
    profileList_->lineEdit()->setMaxLength(64);
    // A typed name is a new profile's name, never an item of the list.
    profileList_->setInsertPolicy(QComboBox::NoInsert);
    // eventFilter turns this line edit's focus and key events into profile edit steps.
    profileList_->lineEdit()->installEventFilter(this);
    row->addWidget(profileList_, 1);
    auto* tools = named(new QToolBar(bar), ctl::kProfileToolbar);
    tools->setIconSize(QSize(20, 20));
    for (const CommandRow& r : commandTable()) {
        if (r.toolbar == ToolbarRow::Profile) tools->addAction(action(r.id));
    }
    row->addWidget(tools);
    layout->addLayout(row);
    // Keeps app_.profiles->selectedIndex equal to the combo's index, which Qt reports as -1 when
    // nothing is current.
    connect(profileList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (app_.profiles) app_.profiles->selectedIndex = index;
    });
    // The window owns these wrappers. Their pointers go into app_.profiles and are cleared again
    // in the destructor.
    profileListWindow_ = std::make_unique<QtProfileList>(profileList_);
    profileBarWindow_ = std::make_unique<QtBarWindow>(bar);
    profileToolbarWindow_ = std::make_unique<QtBarWindow>(tools);
    app_.profiles->profileList = profileListWindow_.get();
    app_.profiles->barWindow = profileBarWindow_.get();
    app_.profiles->profileToolbar = profileToolbarWindow_.get();
    layout->addStretch(1);
    return bar;
}

QWidget* MainWindow::buildStepTab() {
    stepTab_ = new QTabWidget(this);
    stepTab_->setObjectName(kStepTabName);
    // One empty page per step. Tab texts come from retranslate, or from installed step pages.
    for (int step = 0; step < kStepCount; ++step) {
        auto* page = new QWidget(stepTab_);
        page->setObjectName(QStringLiteral("stepPage%1").arg(step));
        stepTab_->addTab(page, QString());
    }
    // tabBarClicked fires before the tab changes and gives -1 for a click outside any tab.
    // selectStep receives that raw index.
    connect(stepTab_, &QTabWidget::tabBarClicked, this,
            [this](int index) { MainCommands(*this).selectStep(index, true); });
    return stepTab_;
}

// Submenu i takes string kSubmenuTitleBase + i, and each action takes kMenuTextBase + its id,
// except kUpdateSettings. A shortcut is set only when the accelerator string parses to a non-empty
// sequence, so otherwise an action keeps any earlier one.
void MainWindow::retranslate() {
    for (int i = 0; i < kSubmenuCount; ++i)
        submenus_[static_cast<std::size_t>(i)]->setTitle(langText(app_, qvp3ui::kSubmenuTitleBase + i));
    for (auto& [id, act] : actions_) {
        const CommandRow* row = findCommand(id);
        act->setText(langText(app_, id == cmd::kUpdateSettings ? kStrUpdateSettingsMenu : qvp3ui::kMenuTextBase + id));
        if (row && row->tooltipId != 0) act->setToolTip(langText(app_, row->tooltipId));
        if (app_.stringModule) {
            QKeySequence keys = QKeySequence::fromString(QString::fromStdString(app_.stringModule->accelerator(id)));
            if (!keys.isEmpty()) act->setShortcut(keys);
        }
    }
    for (int id : {cmd::kPlay, cmd::kStop, cmd::kToStart, cmd::kBack, cmd::kForward}) {
        auto* button = qvp3ui::findControl<QPushButton>(*this, id);
        // The button tooltip is the action text without mnemonic markers, so "&Play" becomes
        // "Play".
        button->setToolTip(action(id)->text().remove('&'));
    }
    auto* list = static_cast<QStandardItemModel*>(standInModel_);
    list->setHorizontalHeaderLabels({langText(app_, qvp3::kStrFileListName), langText(app_, qvp3::kStrFileListKind),
                                     langText(app_, kStrPauseColumn)});
    qvp3ui::findControl<QLabel>(*this, ctl::kListLabel)->setText(langText(app_, qvp3::kStrListCaption));
    addPathCheck_->setText(langText(app_, qvp3::kStrAddPath));
    qvp3ui::findControl<QLabel>(*this, ctl::kTransportLabel)->setText(langText(app_, qvp3::kStrTransportCaption));
    qvp3ui::findControl<QLabel>(*this, ctl::kProfileLabelA)->setText(langText(app_, qvp3::kStrProfileCaption));
    qvp3ui::findControl<QLabel>(*this, ctl::kProfileLabelB)->setText(langText(app_, qvp3::kStrProfileStep));
    // The installed step pages name their own tabs.
    if (dynamic_cast<BasicStepHost*>(stepHost_.get()) == nullptr) return;
    for (int step = 0; step < kStepCount; ++step) stepTab_->setTabText(step, langText(app_, qvp3::kStrStepTabBase + step));
}

void MainWindow::setFileListModel(QAbstractItemModel* model) {
    fileList_->setModel(model ? model : standInModel_);
    connectFileList();
}

void MainWindow::connectFileList() {
    connect(fileList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { MainCommands(*this).onFileSelected(current.isValid() ? current.row() : -1); });
}

// Transport buttons follow the same rule as the actions. The add-path checkbox depends only on
// whether a project is open.
void MainWindow::updateCommands() {
    const bool listFocused = fileList_->hasFocus();
    for (auto& [id, act] : actions_) act->setEnabled(commandEnabled(app_, id, listFocused));
    for (int id : {cmd::kPlay, cmd::kStop, cmd::kToStart, cmd::kBack, cmd::kForward})
        qvp3ui::findControl<QPushButton>(*this, id)->setEnabled(commandEnabled(app_, id, listFocused));
    addPathCheck_->setEnabled(app_.projectOpen);
    if (stepHost_) stepHost_->showStepStates();
}

// Focus in starts a profile edit and focus out ends it. Return, Enter and Escape are consumed so
// the line edit and combo never see them. Every other event goes to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (profileList_ && watched == profileList_->lineEdit()) {
        if (e->type() == QEvent::FocusIn) MainCommands(*this).onProfileEdit(ProfileEdit::Begin);
        if (e->type() == QEvent::FocusOut) MainCommands(*this).onProfileEdit(ProfileEdit::FocusLeft);
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                MainCommands(*this).onProfileEdit(ProfileEdit::Return);
                return true;
            }
            if (key == Qt::Key_Escape) {
                MainCommands(*this).onProfileEdit(ProfileEdit::Escape);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

bool MainWindow::event(QEvent* e) {
    // Events arriving before target_ exists go straight to the base class.
    if (target_ && target_->dispatch(e)) return true;
    return QMainWindow::event(e);
}

// Runs once, at the first non-empty width. For example, 1200 px splits into 300 and 900. Later
// resizes keep whatever split the user set.
void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (splitterPlaced_ || e->size().width() <= 0) return;
    splitterPlaced_ = true;
    const int width = e->size().width();
    splitter_->setSizes({width / 4, width - width / 4});
}

// Draws the background picture over the central widget's area, stretched without keeping aspect.
// It is scaled to physical pixels: an 800x600 area at ratio 1.5 gives a 1200x900 pixmap, drawn at
// 800x600 logical size. The cached pixmap is rebuilt only when that pixel size changes.
void MainWindow::paintEvent(QPaintEvent* e) {
    QMainWindow::paintEvent(e);
    const QImage& picture = app_.backgroundImage;
    const QWidget* content = centralWidget();
    if (picture.isNull() || !content || content->geometry().isEmpty()) return;
    const QRect area = content->geometry();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
    if (background_.size() != pixels) {
        background_ = QPixmap::fromImage(picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        background_.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(area.topLeft(), background_);
}

// onClose returning false cancels the close. Otherwise onDestroy runs before the event is
// accepted.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (!MainCommands(*this).onClose()) {
        e->ignore();
        return;
    }
    MainCommands(*this).onDestroy();
    e->accept();
}

}  // namespace qvp3
