// How the step pages look in the program's own window: laid out when they
// are first shown, with no badge where none belongs, the tune-up page inside
// the page at 1280 x 800, and controls that look as enabled or disabled as
// they are.
#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QFormLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>
#include <string>

#include "program_fixture.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/page_look.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_steps/step_data.h"
#include "qvp3_steps/step_pages.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui_testing.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using qvp3ui::testing::processEventsFor;

// Where every control of a page stands, by its name.
std::map<std::string, std::string> placesOf(QWidget& page) {
    std::map<std::string, std::string> places;
    for (QWidget* w : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect r = w->geometry();
        if (!w->objectName().isEmpty()) {
            places[w->objectName().toStdString()] = QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        }
    }
    return places;
}

struct Language {
    const char* name;
    std::uint32_t code;
};

class PageLooksTest : public testing::ProgramFixture, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey).writeDword("Language", GetParam().code);
    }
    // The program as it starts, the sample project open on its first page.
    void openSample(QSize size) {
        start(0);
        appOpenStartProject(*window, {app().projectsRoot / "Sample" / "Sample.c-1"});
        ASSERT_TRUE(app().projectOpen);
        window->show();
        window->resize(size);
        processEventsFor(50);
    }
    bool goTo(int step) {
        window->runCommand(cmd::kFirstStepTab + step);
        processEventsFor(20);
        return project().currentStep == step;
    }
    // As the user picks a step: a click on its tab.
    bool clickTab(int step) {
        QTabWidget* tabs = nullptr;
        for (auto* t : window->findChildren<QTabWidget*>()) {
            if (t->count() == kStepCount) tabs = t;
        }
        if (tabs == nullptr) return false;
        QTabBar* bar = tabs->tabBar();
        // With wider fonts the bar scrolls: its arrows bring the tab into view
        // first, as a user would, so the click lands on the tab itself.
        const auto inView = [bar, step] {
            const QPoint centre = bar->tabRect(step).center();
            if (!bar->rect().contains(centre)) return false;
            for (auto* arrow : bar->findChildren<QToolButton*>()) {
                if (arrow->isVisible() && arrow->geometry().contains(centre)) return false;
            }
            return true;
        };
        for (int press = 0; press < 2 * kStepCount && !inView(); ++press) {
            const bool right = bar->tabRect(step).center().x() > bar->width() / 2;
            for (auto* arrow : bar->findChildren<QToolButton*>()) {
                if (arrow->isVisible() && arrow->arrowType() == (right ? Qt::RightArrow : Qt::LeftArrow)) {
                    QTest::mouseClick(arrow, Qt::LeftButton);
                }
            }
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(step).center());
        processEventsFor(20);
        return project().currentStep == step;
    }
    // The page stands as a resize lays it out; the export page's panels lie
    // inside their box and beside the log, not piled up at its top left.
    void expectLaidOut(int step) {
        StepPage& page = *stpGetPage(project(), step);
        ASSERT_NE(page.window, nullptr);
        const std::map<std::string, std::string> shown = placesOf(*page.window);
        if (page.onSize) page.onSize(page);
        EXPECT_EQ(shown, placesOf(*page.window)) << "step " << step << " is laid out as a resize lays it out";
        if (step != kStepBrn) return;
        QRect content;
        stpLayoutDescription(page, &content, nullptr);
        auto* group = stpControl<QWidget>(page, 19000);
        auto* log = stpControl<QWidget>(page, 19003);
        auto* toolbar = stpControl<QWidget>(page, 19004);
        ASSERT_TRUE(group && log && toolbar);
        EXPECT_GE(group->y(), content.top());
        EXPECT_FALSE(group->geometry().intersects(log->geometry()));
        EXPECT_FALSE(group->geometry().intersects(toolbar->geometry()));
        for (const char* panelName : {"BURNMP3", "BURNBURN"}) {
            auto* panel = page.window->findChild<QWidget*>(QString::fromLatin1(panelName));
            ASSERT_NE(panel, nullptr);
            if (panel->isVisible()) { EXPECT_TRUE(group->geometry().contains(panel->geometry())) << panelName; }
        }
    }
    // The window at the program's two sizes, back at the first.
    void shootAtBothSizes(const std::string& what) {
        for (QSize size : {QSize(1600, 1000), QSize(1280, 800)}) {
            window->resize(size);
            processEventsFor(50);
            qvp3ui::testing::saveScreenshot(*window, shot(what));
        }
    }
    std::string shot(const std::string& what) {
        return what + "_" + std::to_string(window->width()) + "x" + std::to_string(window->height()) + "_" +
               GetParam().name;
    }
};

// Each page, picked on its tab for the first time after the start, stands as
// a resize would lay it out: the tab control resizes only the page it shows,
// and that before the page is current.
TEST_P(PageLooksTest, EveryPageIsLaidOutWhenFirstShown) {
    openSample(QSize(1280, 800));
    for (int step = 1; step < kStepCount; ++step) {
        const std::string name = std::to_string(step);
        ASSERT_TRUE(clickTab(step)) << "step " << name;
        StepPage& page = *stpGetPage(project(), step);
        ASSERT_NE(page.window, nullptr);
        expectLaidOut(step);
        if (step == kStepMdc || step == kStepWvc) {
            // Converted, so that the steps after it may be shown.
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                return false;
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return !busy(); }, 120000)) << "the job of step " << name << " ended";
        }
        if (step != kStepBrn) continue;
        qvp3ui::testing::saveScreenshot(*window, shot("program_export_first_show"));
        window->resize(1600, 1000);
        processEventsFor(50);
        expectLaidOut(step);
        qvp3ui::testing::saveScreenshot(*window, shot("program_export_first_show"));
        window->resize(1280, 800);
        processEventsFor(50);
    }
}

int rowOf(const std::vector<std::string>& shown, const std::string& ending) {
    for (std::size_t row = 0; row < shown.size(); ++row) {
        if (shown[row].size() >= ending.size() && shown[row].ends_with(ending)) return static_cast<int>(row);
    }
    return -1;
}

// The part of the page where an icon stands shows the icon: every pixel the
// icon covers in full is the icon's, whatever fonts the machine has.
bool showsIcon(QWidget& page, const QRect& at, const QPixmap& icon) {
    const QImage expected = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = page.grab(at).toImage().convertToFormat(QImage::Format_ARGB32);
    if (shown.size() != expected.size()) return false;
    int compared = 0;
    for (int y = 0; y < at.height(); ++y) {
        for (int x = 0; x < at.width(); ++x) {
            const QColor b = expected.pixelColor(x, y);
            if (b.alpha() < 255) continue;
            const QColor a = shown.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 12) {
                return false;
            }
            ++compared;
        }
    }
    return compared > at.width() * at.height() / 3;
}

// The numbered header image stands only at the header's top left: a MIDI
// file on the percussion and interpretation pages shows the note icon right
// of the banner, a score on the velocity page a link to the interpretation
// step, which takes the user there.
TEST_P(PageLooksTest, BadgesStandWhereTheyBelongAndTheVelocityPageLinksAScore) {
    openSample(QSize(1280, 800));
    for (QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        window->resize(size);
        processEventsFor(20);
        const std::vector<std::string> shown = shownFiles();
        const int midi = rowOf(shown, ".mid");
        const int score = rowOf(shown, ".xml");
        ASSERT_GE(midi, 0);
        ASSERT_GE(score, 0);
        struct Case {
            int step;
            int row;
            int icon;
        };
        for (const Case c : {Case{kStepPrc, midi, kStepIconNote}, Case{kStepDyn, midi, kStepIconNote},
                             Case{kStepShv, score, kStepIconLink}}) {
            ASSERT_TRUE(goTo(c.step)) << c.step;
            makeCurrent(c.row);
            settleStep(c.step);
            StepPage& page = *stpGetPage(project(), c.step);
            page.window->repaint();
            const PageHeader header = stpMeasureHeader(page, page.window->rect(), prjGetEntry(project(), -1));
            QRect at;
            if (c.step == kStepShv) {
                const auto* block = stpData<StepDataBlock>(page);
                at = QRect(block->iconX, block->iconY, kStepIconSize, kStepIconSize);
                EXPECT_TRUE(page.window->rect().contains(at));
            } else {
                at = header.stepIcon;
                ASSERT_FALSE(at.isEmpty()) << "step " << c.step;
            }
            EXPECT_TRUE(showsIcon(*page.window, at, stpStepIcon(c.icon))) << "step " << c.step;
            qvp3ui::testing::saveScreenshot(*window, shot("program_page_icon_" + std::to_string(c.step)));
            if (c.step != kStepShv) continue;
            auto* list = page.window->findChild<QWidget*>(qvp3ui::controlName(11007));
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->isVisible()) << "a score has no staff list here";
            // The pointer over the link's caption, then a click.
            const QPoint caption(at.center().x(), at.bottom() + 12);
            QCursor::setPos(page.window->mapToGlobal(caption));
            QTest::mouseMove(page.window, caption);
            processEventsFor(10);
            QTest::mouseClick(page.window, Qt::LeftButton, {}, caption);
            EXPECT_TRUE(QTest::qWaitFor([&] { return project().currentStep == kStepDyn; }, 10000))
                << "the link goes to the interpretation step";
        }
    }
}

// Each page's header gives each of its parts a place of its own, at both of
// the program's sizes and in both languages: the step's image, the banner
// with the whole of its title, the step icon a MIDI file's percussion and
// interpretation pages show right of the banner, clear of its faded end,
// and the description and note under them; none of them lies outside the
// page or under one of the page's controls.
TEST_P(PageLooksTest, EveryPartOfAPagesHeaderHasAPlaceOfItsOwn) {
    openSample(QSize(1280, 800));
    const std::vector<std::string> shown = shownFiles();
    const int midi = rowOf(shown, ".mid");
    const int score = rowOf(shown, ".xml");
    ASSERT_GE(midi, 0);
    ASSERT_GE(score, 0);
    for (int step = 1; step < kStepCount; ++step) {
        ASSERT_TRUE(goTo(step)) << step;
        for (QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
            window->resize(size);
            processEventsFor(20);
            for (const int row : {midi, score}) {
                makeCurrent(row);
                settleStep(step);
                StepPage& page = *stpGetPage(project(), step);
                const QRect client = page.window->rect();
                const PageHeader header = stpMeasureHeader(page, client, prjGetEntry(project(), -1));
                const std::string where = "step " + std::to_string(step) + ", row " + std::to_string(row) + ", " +
                                          std::to_string(size.width()) + " wide";
                const bool midiShown = project().entries[static_cast<std::size_t>(row)].kind == EntryKind::Midi;
                EXPECT_EQ(!header.stepIcon.isEmpty(), midiShown && (step == kStepPrc || step == kStepDyn)) << where;
                std::vector<std::pair<const char*, QRect>> parts = {
                    {"image", header.image}, {"banner", header.banner}, {"description", header.descriptionRect}};
                if (!header.stepIcon.isEmpty()) parts.push_back({"step icon", header.stepIcon});
                if (!header.note.isEmpty()) parts.push_back({"note", header.note});
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    EXPECT_TRUE(client.contains(parts[i].second)) << where << ": " << parts[i].first;
                    for (std::size_t j = i + 1; j < parts.size(); ++j) {
                        EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                            << where << ": " << parts[i].first << " and " << parts[j].first;
                    }
                    for (QWidget* control : page.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                        if (!control->isVisible() || control->isWindow()) continue;
                        EXPECT_FALSE(control->geometry().intersects(parts[i].second))
                            << where << ": " << parts[i].first << " under " << control->objectName().toStdString();
                    }
                }
                if (!header.stepIcon.isEmpty()) {
                    EXPECT_GE(header.stepIcon.left() - header.banner.right(), 10) << where << ": a gap after the banner";
                }
                EXPECT_LE(QFontMetrics(stpTitleFont()).horizontalAdvance(QString::fromStdString(page.title)),
                          header.title.width())
                    << where << ": the whole title, " << page.title;
                if (step == kStepPrc && midiShown) {
                    page.window->repaint();
                    qvp3ui::testing::saveScreenshot(*window, shot("program_header_drums"));
                }
            }
        }
        if (step == kStepMdc || step == kStepWvc) {
            // Converted, so that the steps after it may be shown.
            StepPage& page = *stpGetPage(project(), step);
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                return false;
            };
            ASSERT_TRUE(QTest::qWaitFor([&] { return !busy(); }, 120000)) << "the job of step " << step << " ended";
        }
    }
}

// The tune-up page's chord panel fits the page at the program's sizes: each
// of its controls lies inside the page, where the user sees it.
TEST_P(PageLooksTest, TheTuneUpChordPanelFitsThePage) {
    openSample(QSize(1280, 800));
    ASSERT_TRUE(clickTab(kStepEin));
    StepPage& page = *stpGetPage(project(), kStepEin);
    settleStep(kStepEin);
    auto* tabs = page.window->findChild<QTabWidget*>(qvp3ui::controlName(15016));
    ASSERT_NE(tabs, nullptr);
    for (QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        window->resize(size);
        processEventsFor(50);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->tabBar()->setCurrentIndex(tab);
            processEventsFor(20);
            qvp3ui::testing::saveScreenshot(*window, shot("program_tune_up_tab" + std::to_string(tab)));
            QWidget* panel = tabs->currentWidget();
            for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!control->isVisibleTo(panel) || control->objectName().isEmpty()) continue;
                const QRect onPage(control->mapTo(page.window, QPoint(0, 0)), control->size());
                EXPECT_TRUE(page.window->rect().contains(onPage))
                    << control->objectName().toStdString() << " of tab " << tab << " at " << size.width() << "x"
                    << size.height();
            }
        }
    }
}

// The colour a control paints its caption with, for the state it is in.
QColor captionColour(const QWidget& control) {
    return control.palette().color(control.isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
}

// Check boxes of the MIDI, WAV and percussion pages and the MP3 panel's
// bit-rate sliders look as enabled or disabled as they are: an enabled
// caption in the page's label colour, a disabled one faded; a disabled
// slider without the colours of an enabled one.
TEST_P(PageLooksTest, ControlsLookAsEnabledAsTheyAre) {
    openSample(QSize(1280, 800));
    const int midi = rowOf(shownFiles(), ".mid");
    ASSERT_GE(midi, 0);
    auto expectLook = [&](StepPage& page, int id, const std::string& what) {
        auto* control = page.window->findChild<QWidget*>(qvp3ui::controlName(id));
        ASSERT_NE(control, nullptr) << what;
        const QColor enabled = control->palette().color(QPalette::Active, QPalette::WindowText);
        const QColor disabled = control->palette().color(QPalette::Disabled, QPalette::WindowText);
        EXPECT_EQ(enabled, kPageLabelText) << what;
        EXPECT_NE(disabled, enabled) << what << ": a disabled caption looks disabled";
        EXPECT_EQ(captionColour(*control), control->isEnabled() ? kPageLabelText : disabled) << what;
    };
    for (int step = 1; step < kStepCount; ++step) {
        ASSERT_TRUE(clickTab(step)) << step;
        StepPage& page = *stpGetPage(project(), step);
        if (step == kStepPrc) {
            makeCurrent(midi);
            settleStep(step);
            shootAtBothSizes("program_percussion_option");
            expectLook(page, 7004, "the percussion option");
        }
        if (step == kStepMdc || step == kStepWvc) {
            settleStep(step);
            shootAtBothSizes("program_conversion_boxes_" + std::to_string(step));
            const int first = step == kStepMdc ? 16000 : 18000;
            expectLook(page, first, "overwrite box of step " + std::to_string(step));
            expectLook(page, first + 1, "convert-all box of step " + std::to_string(step));
            window->runCommand(cmd::kRun);
            auto busy = [&] {
                if (auto* m = stpData<MdcData>(page)) return m->job.busy();
                if (auto* w = stpData<WvcData>(page)) return w->job.busy();
                return false;
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return !busy(); }, 120000));
        }
        if (step != kStepBrn) continue;
        settleStep(step);
        auto* target = stpControl<QComboBox>(page, 19007);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(target->currentIndex(), 0) << "MP3 files";
        // VBR off: the sliders of its rates are disabled.
        auto* vbr = page.window->findChild<QAbstractButton*>(qvp3ui::controlName(1334));
        ASSERT_NE(vbr, nullptr);
        if (vbr->isChecked()) vbr->click();
        processEventsFor(10);
        for (int id : {1336, 1339}) {
            auto* slider = page.window->findChild<QSlider*>(qvp3ui::controlName(id));
            ASSERT_NE(slider, nullptr);
            EXPECT_FALSE(slider->isEnabled()) << "VBR is off";
            auto* form = qobject_cast<QFormLayout*>(slider->parentWidget()->parentWidget()->layout());
            ASSERT_NE(form, nullptr);
            ASSERT_NE(form->labelForField(slider->parentWidget()), nullptr);
            EXPECT_FALSE(form->labelForField(slider->parentWidget())->isEnabled()) << "its caption with it";
            for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::Button}) {
                EXPECT_NE(slider->palette().color(QPalette::Disabled, role), slider->palette().color(QPalette::Active, role))
                    << id << " role " << role;
            }
        }
        auto* panel = page.window->findChild<QScrollArea*>(QStringLiteral("BURNMP3"));
        ASSERT_NE(panel, nullptr);
        panel->ensureWidgetVisible(page.window->findChild<QSlider*>(qvp3ui::controlName(1339)));
        processEventsFor(20);
        shootAtBothSizes("program_export_bitrate_sliders");
    }
}

INSTANTIATE_TEST_SUITE_P(, PageLooksTest, ::testing::Values(Language{"English", 6}, Language{"German", 1}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qvp3
