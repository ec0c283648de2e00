// The export page's own handlers.
#include "page_brn.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "mp3_licence_dialog.h"
#include "page_conversion.h"
#include "page_toolbar.h"
#include "platform/files.h"
#include "qvp3_pipeline/disc_writer_lib.h"
#include "qvp3_project/mp3_config.h"
#include "qvp3_project/profile_contents.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/page_slots.h"
#include "qvp3_steps/page_workers.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/ui_utils.h"

namespace qvp3 {

namespace {

constexpr int kToolbarHeight = 40;
constexpr int kBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr int kSampleRates[] = {32000, 44100, 48000};
// The quality list's presets, in the order of their texts.
constexpr std::int32_t kPresets[] = {
    LQP_NOPRESET, LQP_LOW_QUALITY, LQP_NORMAL_QUALITY, LQP_FAST_STANDARD, LQP_STANDARD, LQP_FAST_MEDIUM,
    LQP_MEDIUM,   LQP_HIGH_QUALITY, LQP_VERYHIGH_QUALITY, LQP_FAST_EXTREME, LQP_EXTREME, LQP_INSANE,
    LQP_AM,       LQP_ABR,          LQP_CD,               LQP_CBR,          LQP_FM,      LQP_HIFI,
    LQP_VOICE,    LQP_STUDIO,       LQP_PHONE,            LQP_TAPE,
};
// The verification choices and the disc writer's levels they stand for.
constexpr std::pair<int, int> kVerifyChoices[] = {
    {kStrBrnVerifyNone, -1}, {kStrBrnVerifyQuick, 1}, {kStrBrnVerifyFull, 0}};
const QColor kGroupText{0xE5, 0xFB, 0xFF};
const QColor kGroupBackground{0x86, 0xB1, 0xD8};
const QColor kSliderDisabledFill{0xB4, 0xB4, 0xB4};
const QColor kSliderDisabledHandle{0xD4, 0xD4, 0xD4};

QWidget* panel(StepPage& page, const char* name) {
    return page.window != nullptr ? page.window->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

// The disc writer when the program has one running; null otherwise.
CDiscWriterLib* discWriter() {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return nullptr;
    const std::optional<ExportStepSetup> setup = host->exportStepSetup();
    CDiscWriterLib* lib = setup ? setup->discWriter : nullptr;
    return lib != nullptr && lib->loaded() && lib->setUp ? lib : nullptr;
}

int recorderCount() {
    std::int32_t count = 0;
    CDiscWriterLib* lib = discWriter();
    if (lib == nullptr || lib->cdGetDriveNumber(&count) < 0) return 0;
    return std::max(count, 0);
}

void markChanged() {
    if (StepPageHost* host = stpPageHost()) {
        prjMarkStepDirty(host->project());
        host->refreshCommands();
    }
}

Project* project() {
    StepPageHost* host = stpPageHost();
    return host != nullptr ? &host->project() : nullptr;
}

// The export job's reports, posted to the page's window.
class ExportPageView : public ExportStepView {
public:
    ExportPageView(StepPage& page, QWidget& window) : page_(&page), poster_(window) {}
    void enableMainWindow(bool enabled) override {
        poster_.post([enabled] {
            if (StepPageHost* host = stpPageHost()) {
                host->enableFileLists(enabled);
                host->enableEntryCommands(enabled);
                host->enableProjectCommands(enabled);
            }
        });
    }
    void showProgress(const ConversionStepBar& total, const ConversionStepBar& file) override {
        poster_.post([p = page_, total, file] {
            for (auto [id, bar] : {std::pair{kBrnTimeBar, total}, {kBrnTrackBar, file}}) {
                if (auto* widget = stpControl<QProgressBar>(*p, id)) {
                    widget->setRange(0, std::max(bar.maximum, 0));
                    widget->setValue(std::clamp(bar.position, 0, std::max(bar.maximum, 0)));
                }
            }
        });
    }
    void showRunButton(int stringId, int, int, bool) override {
        poster_.post([p = page_, stringId] {
            const bool idle = stringId == kStrRunButton;
            stpShowPageButton(*p, kCmdRun, idle ? kStrBrnRunButton : stringId,
                              idle ? PageButtonImage::Export : PageButtonImage::Cancel);
        });
    }
    void clearStatusList() override {
        poster_.post([p = page_] {
            if (auto* list = stpControl<QListWidget>(*p, kBrnStatusList)) list->clear();
        });
    }
    void addStatusLine(std::string_view line, bool replaceLast) override {
        poster_.post([p = page_, line = QString::fromStdString(std::string(line)), replaceLast] {
            auto* list = stpControl<QListWidget>(*p, kBrnStatusList);
            if (list == nullptr) return;
            if (replaceLast && list->count() > 0) {
                list->item(list->count() - 1)->setText(line);
            } else {
                list->addItem(line);
            }
            list->scrollToBottom();
        });
    }
    void enableRunButton(bool enabled) override {
        poster_.post([p = page_, enabled] { stpEnableToolbarButton(*p, kCmdRun, enabled); });
    }
    // Asked as every step's worker asks: through the shell, which brings the
    // question to the user.
    int askOverwrite(const std::filesystem::path&, std::string_view question) override {
        Project* p = project();
        return p != nullptr ? p->shell().appTextBox(question, kBoxQuestion, kMbYesNoCancel) : kIdCancel;
    }
    void stepEnded() override {
        poster_.post([] {
            if (StepPageHost* host = stpPageHost()) host->refreshCommands();
        });
    }

private:
    StepPage* page_;
    PagePoster poster_;
};

// The panel of the target a run takes: MP3 files (method -1, and a recorder
// that is gone) or a CD.
void showTargetPanel(StepPage& page, const Project& project) {
    const bool cd = cnvExportTarget(project, discWriter()) != kBurnMethodMp3;
    if (QWidget* mp3 = panel(page, kBrnMp3Panel)) mp3->setVisible(!cd);
    if (QWidget* burn = panel(page, kBrnCdPanel)) burn->setVisible(cd);
}

void onTarget(StepPage& page, int index) {
    Project* p = project();
    if (p == nullptr || index < 0) return;
    p->burnMethod = index - 1;
    showTargetPanel(page, *p);
    markChanged();
    stpBrnShowValues(page);
}

// Edits of the MP3 panel go into the project's encoder record. The panel
// edits the LAME form: a plain record written back would put its own fields
// over the rate, mode and bit rate just set, so it changes form first.
template <class F>
void editMp3(F change) {
    Project* p = project();
    if (p == nullptr) return;
    BE_CONFIG config = beReadConfig(p->mp3Config);
    beToLameConfig(config);
    change(config.LHV1);
    p->mp3Config = beWriteConfig(config);
    markChanged();
}

QCheckBox* addBox(QWidget& parent, QFormLayout& form, int id, std::function<void(bool)> changed) {
    auto* box = new QCheckBox(stpText(id), &parent);
    qvp3ui::setControlId(*box, id);
    QObject::connect(box, &QCheckBox::clicked, box, std::move(changed));
    form.addRow(box);
    return box;
}

QWidget* makeCdPanel(QWidget& dialog) {
    auto* cd = new QWidget(&dialog);
    cd->setObjectName(QString::fromLatin1(kBrnCdPanel));
    auto* form = new QFormLayout(cd);
    auto* speed = new QSpinBox(cd);
    qvp3ui::setControlId(*speed, kBrnSpeed);
    form->addRow(stpText(kStrBrnWriteSpeed), speed);
    QObject::connect(speed, &QSpinBox::valueChanged, speed, [speed](int value) {
        if (Project* p = project(); p != nullptr && speed->isEnabled() && p->burningSpeed != value) {
            p->burningSpeed = value;
            markChanged();
        }
    });
    auto* copies = new QSpinBox(cd);
    qvp3ui::setControlId(*copies, kBrnCopies);
    copies->setRange(1, 99);
    form->addRow(stpText(kStrBrnCopies), copies);
    QObject::connect(copies, &QSpinBox::valueChanged, copies, [](int value) {
        if (Project* p = project(); p != nullptr && p->cdCopies != value) {
            p->cdCopies = value;
            markChanged();
        }
    });
    addBox(*cd, *form, kBrnOpenTray, [](bool on) {
        if (Project* p = project()) p->openTray = on ? 1 : 0;
        markChanged();
    });
    addBox(*cd, *form, kBrnBurnProof, [](bool on) {
        if (Project* p = project()) p->burnProof = on ? 1 : 0;
        markChanged();
    });
    auto* verify = new QComboBox(cd);
    qvp3ui::setControlId(*verify, kBrnVerify);
    for (auto [id, level] : kVerifyChoices) verify->addItem(stpText(id), level);
    // The choices say what is compared: they take the panel's width, under their label.
    form->addRow(new QLabel(stpText(kBrnVerify), cd));
    form->addRow(verify);
    QObject::connect(verify, &QComboBox::activated, verify, [verify](int index) {
        const int level = verify->itemData(index).toInt();
        if (Project* p = project(); p != nullptr && p->burnVerification != level) {
            p->burnVerification = level;
            markChanged();
        }
    });
    return cd;
}

QComboBox* addCombo(QWidget& parent, QFormLayout& form, int id, const QStringList& items) {
    auto* combo = new QComboBox(&parent);
    qvp3ui::setControlId(*combo, id);
    combo->addItems(items);
    form.addRow(stpText(id), combo);
    return combo;
}

// The bit rate a VBR slider's position stands for, and the position of a
// stored rate: the next rate of the table up (as the encoder rounds), the
// last for one above them all.
int sliderBitrate(int index) { return kBitrates[std::clamp(index, 0, static_cast<int>(std::size(kBitrates)) - 1)]; }
int sliderIndex(std::uint32_t kbps) {
    const int wanted = static_cast<int>(std::min(kbps, 1000u));
    const auto at = std::lower_bound(std::begin(kBitrates), std::end(kBitrates), wanted);
    return static_cast<int>(std::min(at - std::begin(kBitrates), std::ssize(kBitrates) - 1));
}

// A slider over the table's positions: the rates the bit-rate list offers,
// never one between them that the encoder would quietly round.
QSlider* addSlider(QWidget& parent, QFormLayout& form, int id, int numberId) {
    auto* row = new QWidget(&parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    qvp3ui::setControlId(*slider, id);
    slider->setRange(0, static_cast<int>(std::size(kBitrates)) - 1);
    slider->setSingleStep(1);
    slider->setPageStep(2);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    // Disabled (while VBR is off), the handle and the filled groove go
    // grey: the window's palette has one set of colours for every state.
    QPalette palette = slider->palette();
    palette.setColor(QPalette::Disabled, QPalette::Highlight, kSliderDisabledFill);
    palette.setColor(QPalette::Disabled, QPalette::Button, kSliderDisabledHandle);
    slider->setPalette(palette);
    auto* number = new QLabel(row);
    qvp3ui::setControlId(*number, numberId);
    number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    layout->addWidget(slider);
    layout->addWidget(number);
    QObject::connect(slider, &QSlider::valueChanged, number, [number](int v) { number->setNum(sliderBitrate(v)); });
    form.addRow(stpText(id), row);
    return slider;
}

// Where the MP3 files go: the folder the project keeps, chosen by the user.
void addFolderRow(QWidget& parent, QFormLayout& form) {
    auto* row = new QWidget(&parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* folder = new QLineEdit(row);
    qvp3ui::setControlId(*folder, kBrnMp3Folder);
    folder->setReadOnly(true);
    // Room for a folder's name: the row goes below its label when need be.
    folder->setMinimumWidth(folder->fontMetrics().horizontalAdvance(QString(24, QLatin1Char('x'))));
    auto* choose = new QPushButton(stpText(kStrMp3ChooseFolder), row);
    qvp3ui::setControlId(*choose, kBrnChooseMp3Folder);
    layout->addWidget(folder, 1);
    layout->addWidget(choose);
    QObject::connect(choose, &QPushButton::clicked, choose, [folder] {
        StepPageHost* host = stpPageHost();
        if (host == nullptr) return;
        Project& p = host->project();
        const std::filesystem::path start = p.mp3Folder.empty() ? p.data.ProjectFolder : p.mp3Folder;
        const std::optional<std::filesystem::path> chosen = host->chooseMp3Folder(start);
        if (!chosen || chosen->empty() || *chosen == p.mp3Folder) return;
        p.mp3Folder = *chosen;
        folder->setText(QString::fromStdString(p.mp3Folder.string()));
        markChanged();
    });
    form.addRow(stpText(kStrMp3Folder), row);
}

// The encoder's version and licence, the encoder being the one the export uses.
void showLicence(QWidget* owner) {
    std::string library = kMp3EncoderLibrary;
    std::filesystem::path folder = platform::programFolder();
    if (StepPageHost* host = stpPageHost()) {
        if (const std::optional<ExportStepSetup> setup = host->exportStepSetup()) library = setup->mp3Library;
        if (!host->programFolder().empty()) folder = host->programFolder();
    }
    Mp3LicenceDialog dialog(owner, library, folder / kMp3LicenceFile);
    dialog.exec();
}

// The MP3 settings are more than a small window's page has room for: they
// scroll inside their place rather than run over the run button and the log.
QWidget* makeMp3Panel(QWidget& dialog) {
    auto* scroll = new QScrollArea(&dialog);
    scroll->setObjectName(QString::fromLatin1(kBrnMp3Panel));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* mp3 = new QWidget(scroll);
    mp3->setAutoFillBackground(false);
    auto* form = new QFormLayout(mp3);
    // A label that leaves its field no room puts it on the line below.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    QStringList rates, bitrates, modes;
    for (int rate : kSampleRates) rates << QString::number(rate);
    for (int rate : kBitrates) bitrates << QString::number(rate);
    for (int i = 0; i < 4; ++i) modes << stpText(kStrModeFirst + i);
    auto* rate = addCombo(*mp3, *form, kBrnSampleRate, rates);
    QObject::connect(rate, &QComboBox::activated, rate, [rate](int) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.dwSampleRate = rate->currentText().toUInt(); });
    });
    auto* bitrate = addCombo(*mp3, *form, kBrnBitrate, bitrates);
    QObject::connect(bitrate, &QComboBox::activated, bitrate, [bitrate](int) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.dwBitrate = bitrate->currentText().toUInt(); });
    });
    auto* mode = addCombo(*mp3, *form, kBrnMode, modes);
    QObject::connect(mode, &QComboBox::activated, mode, [](int index) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.nMode = index; });
    });
    auto* preset = addCombo(*mp3, *form, kBrnPreset, {});
    for (int i = 0; i < static_cast<int>(std::size(kPresets)); ++i) {
        preset->addItem(stpText(kStrMp3PresetFirst + i), kPresets[i]);
    }
    QObject::connect(preset, &QComboBox::activated, preset, [preset](int index) {
        const int value = preset->itemData(index).toInt();
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.nPreset = value; });
    });
    const std::pair<int, std::int32_t BE_CONFIG_FORMAT_LHV1::*> flags[] = {
        {kBrnCopyright, &BE_CONFIG_FORMAT_LHV1::bCopyright}, {kBrnCrc, &BE_CONFIG_FORMAT_LHV1::bCRC},
        {kBrnOriginal, &BE_CONFIG_FORMAT_LHV1::bOriginal},   {kBrnPrivate, &BE_CONFIG_FORMAT_LHV1::bPrivate},
        {kBrnNoReservoir, &BE_CONFIG_FORMAT_LHV1::bNoRes},   {kBrnVbr, &BE_CONFIG_FORMAT_LHV1::bEnableVBR},
    };
    for (auto [id, field] : flags) {
        addBox(*mp3, *form, id, [field, id, mp3](bool on) {
            editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.*field = on ? 1 : 0; });
            if (id == kBrnVbr && mp3->parentWidget() != nullptr) {
                if (StepPageHost* host = stpPageHost()) {
                    if (StepPage* page = stpGetPage(host->project(), kStepBrn)) stpBrnShowValues(*page);
                }
            }
        });
    }
    auto* quality = new QSpinBox(mp3);
    qvp3ui::setControlId(*quality, kBrnVbrQuality);
    quality->setRange(0, 9);
    form->addRow(stpText(kStrMp3VbrQuality), quality);
    QObject::connect(quality, &QSpinBox::valueChanged, quality, [](int value) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.nVBRQuality = value; });
    });
    QSlider* lowest = addSlider(*mp3, *form, kBrnVbrBitrate, kBrnVbrBitrateNumber);
    QSlider* highest = addSlider(*mp3, *form, kBrnVbrMaximum, kBrnVbrMaximumNumber);
    // Every change counts, whether the mouse, the keys or a click beside the
    // handle made it; the display sets the values with the signals blocked.
    // The lowest rate above the highest would have the encoder refuse the
    // settings: the other handle follows.
    QObject::connect(lowest, &QSlider::valueChanged, lowest, [highest](int value) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.dwBitrate = static_cast<std::uint32_t>(sliderBitrate(value)); });
        if (highest->value() < value) highest->setValue(value);
    });
    QObject::connect(highest, &QSlider::valueChanged, highest, [lowest](int value) {
        editMp3([&](BE_CONFIG_FORMAT_LHV1& c) { c.dwMaxBitrate = static_cast<std::uint32_t>(sliderBitrate(value)); });
        if (lowest->value() > value) lowest->setValue(value);
    });
    addFolderRow(*mp3, *form);
    // What the button below is about: the encoder is free software with a licence of its own.
    auto* note = new QLabel(stpText(kStrMp3EncoderNote), mp3);
    qvp3ui::setControlId(*note, kBrnEncoderNote);
    note->setWordWrap(true);
    form->addRow(note);
    auto* licence = new QPushButton(stpText(kStrMp3LicenceButton), mp3);
    qvp3ui::setControlId(*licence, kBrnLicence);
    QObject::connect(licence, &QPushButton::clicked, licence, [mp3] { showLicence(mp3->window()); });
    form->addRow(licence);
    scroll->setWidget(mp3);
    return scroll;
}

// The small image list's picture of both kinds of target.
constexpr int kImageExportTarget = 45;

void fillTargets(QComboBox& combo) {
    combo.clear();
    const int recorders = recorderCount();
    // A page about CDs and MP3 files that offers only MP3 files says why.
    const QIcon target = qvp3ui::appSmallImage(kImageExportTarget);
    combo.addItem(target, stpText(recorders > 0 ? kStrBrnMp3Target : kStrBrnMp3OnlyTarget), -1);
    CDiscWriterLib* lib = discWriter();
    for (int k = 0; k < recorders; ++k) {
        // The recorder's vendor and product; its number when it names none.
        char text[DISCWRITER_NAME_CHARS] = {};
        std::string name;
        if (lib != nullptr && lib->cdGetDriveName(k, text) >= 0) name = QString::fromUtf8(text).simplified().toStdString();
        if (name.empty()) name = "#" + std::to_string(k + 1);
        combo.addItem(target, QString::fromStdString(prfFormatString(qvp3ui::uiString(kStrBrnCdTarget), name)), k);
    }
}

StepPage::Result initDialog(StepPage& page, QWidget* dialog) {
    auto* brn = stpData<BrnData>(page);
    if (dialog == nullptr || brn == nullptr) return 0;
    auto* group = new QGroupBox(stpText(kStrBrnGroup), dialog);
    qvp3ui::setControlId(*group, kBrnGroupBox);
    auto* combo = new QComboBox(dialog);
    qvp3ui::setControlId(*combo, kBrnTargetCombo);
    fillTargets(*combo);
    StepPage* p = &page;
    QObject::connect(combo, &QComboBox::activated, combo, [p, combo] {
        if (p->onCommand) p->onCommand(*p, kBrnTargetCombo, combo, kComboSelectionChanged);
    });
    makeMp3Panel(*dialog);
    makeCdPanel(*dialog);
    for (int id : {kBrnTrackBar, kBrnTimeBar}) {
        auto* bar = new QProgressBar(dialog);
        qvp3ui::setControlId(*bar, id);
        bar->setTextVisible(false);
        stpColourProgressBar(*bar);
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    brn->trackBar = stpControl<QProgressBar>(page, kBrnTrackBar);
    brn->timeBar = stpControl<QProgressBar>(page, kBrnTimeBar);
    auto* status = new QListWidget(dialog);
    qvp3ui::setControlId(*status, kBrnStatusList);
    brn->statusList = status;
    // The list's one column has its title above it, as a header of its own.
    auto* header = new QHeaderView(Qt::Horizontal, dialog);
    header->setObjectName(QString::fromLatin1(kBrnStatusHeader));
    auto* columns = new QStandardItemModel(0, 1, header);
    columns->setHorizontalHeaderItem(0, new QStandardItem(stpText(kStrBrnStatusColumn)));
    header->setModel(columns);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(false);
    auto* toolbar = new QToolBar(dialog);
    qvp3ui::setControlId(*toolbar, kBrnToolbar);
    stpStylePageToolbar(*toolbar);
    stpAddPageButton(*toolbar, page, kCmdRun, kStrBrnRunButton, PageButtonImage::Export);
    auto view = std::make_unique<ExportPageView>(page, *dialog);
    brn->job.view = view.get();
    brn->job.exportView = view.get();
    brn->pageView = std::move(view);
    return 1;
}

void layout(StepPage& page) {
    if (page.window == nullptr) return;
    QRect content;
    stpLayoutDescription(page, &content, nullptr);
    const int width = page.window->width() - content.left() - 10;
    const int toolbarTop = page.window->height() - kToolbarHeight - 4;
    const QRect group(content.left(), content.top() + 30, std::min(360, width / 2), toolbarTop - 40 - content.top() - 30);
    if (auto* box = stpControl<QGroupBox>(page, kBrnGroupBox)) box->setGeometry(group);
    const int inner = group.width() - 20;
    if (auto* combo = stpControl<QComboBox>(page, kBrnTargetCombo)) {
        combo->setGeometry(group.left() + 10, group.top() + 30, inner, combo->sizeHint().height());
    }
    for (const char* name : {kBrnMp3Panel, kBrnCdPanel}) {
        if (QWidget* child = panel(page, name)) {
            child->setGeometry(group.left() + 10, group.top() + 70, inner, group.bottom() - group.top() - 80);
        }
    }
    const int right = group.right() + 20;
    const int rightWidth = page.window->width() - right - 10;
    int y = group.top();
    for (int id : {kBrnTrackBar, kBrnTimeBar}) {
        if (auto* bar = stpControl<QProgressBar>(page, id)) bar->setGeometry(right, y, rightWidth, 14);
        y += 20;
    }
    if (auto* header = page.window->findChild<QHeaderView*>(QString::fromLatin1(kBrnStatusHeader))) {
        const int height = header->sizeHint().height();
        header->setGeometry(right, y, rightWidth, height);
        y += height;
    }
    if (auto* list = stpControl<QListWidget>(page, kBrnStatusList)) {
        list->setGeometry(right, y, rightWidth, group.bottom() - y);
    }
    if (auto* toolbar = stpControl<QToolBar>(page, kBrnToolbar)) {
        toolbar->setGeometry(content.left(), toolbarTop, width, kToolbarHeight);
        for (QAction* action : toolbar->actions()) {
            if (QWidget* button = toolbar->widgetForAction(action)) button->setMinimumSize(120, 26);
        }
    }
}

StepPage::Result onCommand(StepPage& page, int id, QWidget* widget, int code) {
    if (id == kCmdRun) {
        if (page.onRun) page.onRun(page);
        return 1;
    }
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (id != kBrnTargetCombo || code != kComboSelectionChanged || combo == nullptr) return 0;
    onTarget(page, combo->currentIndex());
    return 1;
}

StepPage::Result onCtlColor(StepPage&, QPalette& palette, QWidget* widget) {
    if (widget == nullptr || qvp3ui::controlId(*widget) != kBrnGroupBox) return 0;
    palette.setColor(QPalette::WindowText, kGroupText);
    palette.setColor(QPalette::Window, kGroupBackground);
    return 1;
}

void getStatus(StepPage& page, Project& project, StepStatus& status) {
    // Several files selected name no single current file: the first one becomes it.
    if (StepPageHost* host = stpPageHost(); host != nullptr && host->selectedFileCount() > 1) project.currentEntry = 0;
    const auto* brn = stpData<BrnData>(page);
    if (brn != nullptr && brn->job.busy()) {
        status.state = -1;
        status.stringId = kStrStepBusy;
        status.show = 3;
    } else if ((project.dirty & kDirtyWaveDone) == 0) {
        status.state = 0;
        return;
    } else {
        status.state = -2;
        status.stringId = kStrBrnWavesChanged;
        status.show = 1;
    }
    status.text = project.shell().languageString(status.stringId);
}

StepPage::Result onShow(StepPage& page, bool shown) {
    const StepPage::Result result = stpFrameworkOnShow(page, shown);
    StepPageHost* host = stpPageHost();
    if (!shown || host == nullptr) return result;
    if (auto* combo = stpControl<QComboBox>(page, kBrnTargetCombo)) fillTargets(*combo);
    showTargetPanel(page, host->project());
    stpBrnShowValues(page);
    const ProjectEntry* entry = prjGetEntry(host->project(), -1);
    if (entry == nullptr || entry->isBusy()) return result;
    // The times of the WAV files the export takes, worked out as at the end
    // of a step: until then the total, the disc display and its warning are
    // the WAV step's estimate. The run waits for them (the notifier's report
    // frees it); a job still running works them out at its own end.
    const auto* brn = stpData<BrnData>(page);
    if (brn != nullptr && !brn->job.busy()) {
        stpEnableToolbarButton(page, kCmdRun, false);
        if (!stpStartNotifierThread(page)) stpEnableToolbarButton(page, kCmdRun, true);
    }
    host->refreshFileList();
    return result;
}

bool readProfile(StepPage& page, const std::filesystem::path&, std::int32_t, std::int32_t type, ProjectEntry* entry) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return false;
    ProfileIo io{host->project(), host->profileContext()};
    const bool read = prfReadExport(io, page, type, entry);
    if (read) {
        // A profile of the other target brings that target's panel.
        showTargetPanel(page, host->project());
        stpBrnShowValues(page);
    }
    return read;
}

bool writeProfile(StepPage& page, const std::filesystem::path&, std::int32_t type, ProjectEntry* entry) {
    StepPageHost* host = stpPageHost();
    if (host == nullptr) return false;
    ProfileIo io{host->project(), host->profileContext()};
    return prfWriteExport(io, page, type, entry);
}

// The fastest write speed of the open recorder as an x-factor: its
// capabilities page, else the fastest of the speeds it lists; 0 when neither
// answers.
int openRecorderMaxSpeed(CDiscWriterLib& lib) {
    std::int32_t fastest = 0;
    if (lib.cdGetMaxWriteSpeed(&fastest) >= 0 && fastest > 0) return fastest;
    fastest = 0;
    std::int32_t* list = nullptr;
    std::int32_t count = 0;
    if (lib.cdGetSuppWriteSpeeds(&list, &count) >= 0 && list != nullptr) {
        for (std::int32_t k = 0; k < count; ++k) fastest = std::max(fastest, list[k]);
    }
    std::free(list);
    return fastest;
}

// The CD panel against the chosen recorder: its speeds and burn-proof support.
void probeRecorder(StepPage& page, BrnData& brn, Project& project) {
    if (project.burnMethod < 0 || project.burnMethod == brn.probedDrive) return;
    brn.maxSpeed = 0;
    brn.burnProofSupported = false;
    CDiscWriterLib* lib = discWriter();
    const int recorders = recorderCount();
    if (lib != nullptr && recorders > 0 && project.burnMethod < recorders && lib->cdOpenDrive(project.burnMethod) >= 0) {
        brn.maxSpeed = openRecorderMaxSpeed(*lib);
        char proof = 0;
        brn.burnProofSupported = lib->cdCanBurnProof(&proof) >= 0 && proof != 0;
        lib->cdCloseDrive();
    }
    auto* speed = stpControl<QSpinBox>(page, kBrnSpeed);
    if (speed != nullptr) {
        // The range is the recorder's; the speed is the project's until the user moves it.
        const QSignalBlocker quiet(speed);
        speed->setEnabled(brn.maxSpeed > 0);
        speed->setRange(brn.maxSpeed > 0 ? 2 : 0, std::max(brn.maxSpeed, 0));
    }
    // A recorder that cannot be asked leaves the stored speed alone: the
    // export sets no speed without a recorder, and the project or profile
    // keeps its choice for the recorder it was made for.
    if (brn.maxSpeed > 0 && (project.burningSpeed <= 0 || project.burningSpeed > brn.maxSpeed)) {
        project.burningSpeed = brn.maxSpeed;
    }
    if (!brn.burnProofSupported) project.burnProof = 0;
    if (auto* proof = stpControl<QCheckBox>(page, kBrnBurnProof)) {
        proof->setEnabled(brn.burnProofSupported && recorders > 0);
    }
    brn.probedDrive = project.burnMethod;
}

void selectText(QComboBox* combo, const QString& value, const QString& fallback) {
    if (combo == nullptr) return;
    const int at = combo->findText(value);
    combo->setCurrentIndex(at >= 0 ? at : combo->findText(fallback));
}

// A field of the MP3 panel and its row's caption on or off together: a
// caption in full colour beside a disabled field reads as usable.
void enableRow(QWidget* field, bool on) {
    if (field == nullptr) return;
    field->setEnabled(on);
    QWidget* row = field->parentWidget() != nullptr && qobject_cast<QSlider*>(field) ? field->parentWidget() : field;
    auto* form = row->parentWidget() != nullptr ? qobject_cast<QFormLayout*>(row->parentWidget()->layout()) : nullptr;
    if (QWidget* caption = form != nullptr ? form->labelForField(row) : nullptr) caption->setEnabled(on);
}

void showMp3Values(StepPage& page, const Project& project) {
    // A plain record shows as the LAME form its first edit turns it into.
    BE_CONFIG config = beReadConfig(project.mp3Config);
    beToLameConfig(config);
    const BE_CONFIG_FORMAT_LHV1& c = config.LHV1;
    selectText(stpControl<QComboBox>(page, kBrnSampleRate), QString::number(c.dwSampleRate), QStringLiteral("44100"));
    selectText(stpControl<QComboBox>(page, kBrnBitrate), QString::number(c.dwBitrate), QStringLiteral("128"));
    if (auto* mode = stpControl<QComboBox>(page, kBrnMode)) mode->setCurrentIndex(std::clamp(c.nMode, 0, 3));
    for (auto [id, on] : {std::pair{kBrnCopyright, c.bCopyright}, {kBrnCrc, c.bCRC}, {kBrnOriginal, c.bOriginal},
                          {kBrnPrivate, c.bPrivate}, {kBrnNoReservoir, c.bNoRes}, {kBrnVbr, c.bEnableVBR}}) {
        if (auto* box = stpControl<QCheckBox>(page, id)) box->setChecked(on != 0);
    }
    if (auto* preset = stpControl<QComboBox>(page, kBrnPreset)) {
        const int at = preset->findData(c.nPreset);
        preset->setCurrentIndex(at >= 0 && at < static_cast<int>(std::size(kPresets)) ? at : -1);
    }
    const bool vbr = c.bEnableVBR != 0;
    enableRow(stpControl<QComboBox>(page, kBrnBitrate), !vbr);
    if (auto* quality = stpControl<QSpinBox>(page, kBrnVbrQuality)) {
        const QSignalBlocker quiet(quality);
        quality->setValue(std::clamp(c.nVBRQuality, 0, 9));
        enableRow(quality, vbr);
    }
    if (auto* folder = stpControl<QLineEdit>(page, kBrnMp3Folder)) {
        folder->setText(QString::fromStdString(project.mp3Folder.string()));
    }
    for (auto [id, value] : {std::pair{kBrnVbrBitrate, c.dwBitrate}, {kBrnVbrMaximum, c.dwMaxBitrate}}) {
        if (auto* slider = stpControl<QSlider>(page, id)) {
            const QSignalBlocker quiet(slider);
            slider->setValue(sliderIndex(value));
            enableRow(slider, vbr);
        }
    }
    // The rate the handle stands at: a stored one between the table's is
    // kept until the user moves the handle.
    for (auto [id, value] : {std::pair{kBrnVbrBitrateNumber, c.dwBitrate}, {kBrnVbrMaximumNumber, c.dwMaxBitrate}}) {
        if (auto* number = stpControl<QLabel>(page, id)) {
            number->setNum(sliderBitrate(sliderIndex(value)));
            number->setEnabled(vbr);
        }
    }
}

}  // namespace

bool stpBrnShowValues(StepPage& page) {
    auto* brn = stpData<BrnData>(page);
    Project* p = project();
    if (brn == nullptr || p == nullptr || page.window == nullptr) return false;
    if (auto* combo = stpControl<QComboBox>(page, kBrnTargetCombo)) {
        // A recorder that is no longer there shows as MP3 export, as the run
        // takes it; the project keeps its choice until the user picks another.
        const int index = cnvExportTarget(*p, discWriter()) + 1;
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : 0);
    }
    probeRecorder(page, *brn, *p);
    if (auto* speed = stpControl<QSpinBox>(page, kBrnSpeed); speed != nullptr && p->burningSpeed > 0) {
        const QSignalBlocker quiet(speed);
        speed->setValue(p->burningSpeed);
    }
    if (auto* copies = stpControl<QSpinBox>(page, kBrnCopies)) {
        const QSignalBlocker quiet(copies);
        copies->setValue(p->cdCopies);
    }
    if (auto* tray = stpControl<QCheckBox>(page, kBrnOpenTray)) tray->setChecked(p->openTray != 0);
    if (auto* proof = stpControl<QCheckBox>(page, kBrnBurnProof)) proof->setChecked(p->burnProof != 0);
    if (auto* verify = stpControl<QComboBox>(page, kBrnVerify)) {
        verify->setCurrentIndex(std::max(verify->findData(p->burnVerification), 0));
    }
    showMp3Values(page, *p);
    return true;
}

void stpFillBrnSlots(StepPage& page) {
    page.getStatus = getStatus;
    page.onCommand = onCommand;
    page.onCtlColor = onCtlColor;
    page.enableControls = [](StepPage& p, bool enable) { stpEnableToolbarButton(p, kCmdRun, enable); };
    page.onInitDialog = [](StepPage& p, QWidget* dialog, StepPage*) { return initDialog(p, dialog); };
    page.readProfile = readProfile;
    page.writeProfile = writeProfile;
    page.onShow = onShow;
    page.onSize = layout;
}

}  // namespace qvp3
